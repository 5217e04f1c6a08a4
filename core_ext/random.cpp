// The script VM's random numbers: MT19937 (reference seeding, tempering and [0, 1] real output)
// behind `Random`, `Random::DEFAULT`, `Kernel#rand`/`srand` and `Array#shuffle`/`shuffle!`/`sample`.
// Replays depend on this sequence being exactly the reference one for a given seed.
// Thread that owns the VM; no cvars.
#include "core_ext/random.h"

#include "script_host/mruby_compat.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// Offset of the word each twist mixes in: word k takes word k + MT_SHIFT, wrapping past the end of
// the MT_WORDS-word table.
constexpr int32_t MT_SHIFT = 397;
constexpr uint32_t MT_MATRIX_A = 0x9908b0dfu;
constexpr uint32_t MT_UPPER_MASK = 0x80000000u;
constexpr uint32_t MT_LOWER_MASK = 0x7fffffffu;

const mrb_data_type mt_state_type = {"$mrb_i_mt_state", mrb_free};

// Builds one new word from the top bit of upper and the low 31 bits of lower, shifted right once
// and XORed with far, plus MT_MATRIX_A when that combined value is odd.
uint32_t mt_twist(uint32_t upper, uint32_t lower, uint32_t far)
{
    uint32_t y = (upper & MT_UPPER_MASK) | (lower & MT_LOWER_MASK);
    return far ^ (y >> 1) ^ ((y & 1u) ? MT_MATRIX_A : 0u);
}

// Refills all MT_WORDS words in place, in three runs so that no index leaves the table. The first
// run reads ahead at k + MT_SHIFT, the second wraps to k + MT_SHIFT - MT_WORDS, and the last word
// pairs with mt[0]. Later words read earlier ones that are already replaced, so the order matters.
void mt_regenerate(MtState* state)
{
    uint32_t* mt = state->mt;
    int32_t k = 0;
    for (; k < MT_WORDS - MT_SHIFT; k++) mt[k] = mt_twist(mt[k], mt[k + 1], mt[k + MT_SHIFT]);
    for (; k < MT_WORDS - 1; k++) mt[k] = mt_twist(mt[k], mt[k + 1], mt[k + MT_SHIFT - MT_WORDS]);
    mt[MT_WORDS - 1] = mt_twist(mt[MT_WORDS - 1], mt[0], mt[MT_SHIFT - 1]);
    state->mti = 0;
}

}  // namespace

// Zeros every field, has_seed included, and marks the table unseeded so that the first draw seeds
// it with MT_DEFAULT_SEED.
void mt_state_reset(MtState* state)
{
    std::memset(state, 0, sizeof(*state));
    state->mti = MT_UNSEEDED;
}

// Each word comes from the one before it and its index, with uint32_t arithmetic wrapping modulo
// 2^32. Setting mti to MT_WORDS makes the next draw regenerate before it reads.
void mt_init_genrand(MtState* state, uint32_t seed)
{
    state->mt[0] = seed;
    for (int32_t i = 1; i < MT_WORDS; i++) {
        uint32_t prev = state->mt[i - 1];
        state->mt[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
    }
    state->mti = MT_WORDS;
}

uint32_t mt_genrand_int32(MtState* state)
{
    // A used-up or never-seeded table both land here; the unseeded case is caught only because
    // MT_UNSEEDED compares at least MT_WORDS.
    if (state->mti >= MT_WORDS) {
        if (state->mti == MT_UNSEEDED) mt_init_genrand(state, MT_DEFAULT_SEED);
        mt_regenerate(state);
    }
    // Each word is read once, then tempered by four shift-and-mask steps; the result is also kept
    // in gen.i.
    uint32_t y = state->mt[state->mti++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    state->gen.i = y;
    return y;
}

double mt_genrand_real1(MtState* state)
{
    // Scales by 1/(2^32 - 1), so both ends are reachable: word 0 gives 0.0 and word 4294967295
    // gives 1.0.
    double value = mt_genrand_int32(state) * (1.0 / 4294967295.0);
    state->gen.f = value;
    return value;
}

// Returns the 64-bit value used so that srand can report it, but only its low 32 bits reach the
// generator: seeds 5 and 5 + 2^32 give the same sequence. The clock path also draws once from the
// state's current stream.
int64_t random_seed_state(MtState* state, const int64_t* seed)
{
    int64_t used;
    if (seed) {
        used = *seed;
    } else {
        // Two unseeded instances made in the same second start alike; replays always pass a seed.
        used = static_cast<int64_t>(std::time(nullptr)) + mt_genrand_int32(state);
        // Keeps the reported seed non-negative; INT64_MIN has no positive counterpart, so it maps
        // to INT64_MAX.
        if (used < 0) used = (used == INT64_MIN) ? INT64_MAX : -used;
    }
    mt_init_genrand(state, static_cast<uint32_t>(static_cast<uint64_t>(used)));
    return used;
}

// ---- script side -------------------------------------------------------------------------

namespace {

// nil is absent; Integer as is; Float truncated (saturating, NaN 0); negatives by absolute value.
bool random_arg_to_int(mrb_state* mrb, mrb_value value, mrb_int* out)
{
    if (mrb_nil_p(value)) return false;
    mrb_int n;
    if (mrb_integer_p(value)) {
        n = mrb_integer(value);
    } else if (mrb_float_p(value)) {
        double d = mrb_float(value);
        if (std::isnan(d)) n = 0;
        else if (d >= 9223372036854775807.0) n = MRB_INT_MAX;
        else if (d <= -9223372036854775808.0) n = MRB_INT_MIN;
        else n = static_cast<mrb_int>(d);
    } else {
        mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y to Integer", value);
    }
    // Example: -7 and 7.9 both yield 7, and -7.9 truncates to -7 and then becomes 7.
    if (n < 0) n = (n == MRB_INT_MIN) ? MRB_INT_MAX : -n;
    *out = n;
    return true;
}

// An instance made by `allocate` raises the VM's data-type error; one whose re-initialisation
// ran out of memory has no record and gets a fresh, never-seeded one.
MtState* random_state_of(mrb_state* mrb, mrb_value random)
{
    MtState* state = static_cast<MtState*>(mrb_data_get_ptr(mrb, random, &mt_state_type));
    // The replacement is attached before returning, so every caller gets a usable state; its
    // has_seed is false, so the next draw seeds it from the clock.
    if (!state) {
        state = static_cast<MtState*>(mrb_malloc(mrb, sizeof(MtState)));
        mt_state_reset(state);
        mrb_data_init(random, state, &mt_state_type);
    }
    return state;
}

// Random and its DEFAULT constant are looked up on every call rather than cached, so a reassigned
// DEFAULT takes effect at once.
MtState* random_default_state(mrb_state* mrb)
{
    struct RClass* random_class = mrb_class_get(mrb, "Random");
    mrb_value def = mrb_const_get(mrb, mrb_obj_value(random_class), mrb_intern_lit(mrb, "DEFAULT"));
    return random_state_of(mrb, def);
}

// A nil or absent random argument means Random::DEFAULT; anything else must be a Random.
MtState* random_state_or_default(mrb_state* mrb, mrb_value random)
{
    return mrb_nil_p(random) ? random_default_state(mrb) : random_state_of(mrb, random);
}

// Seeding is lazy, on the first draw, shuffle or sample, and the seed is recorded so that a later
// srand can return it.
void random_ensure_seeded(MtState* state)
{
    if (state->has_seed) return;
    state->seed = random_seed_state(state, nullptr);
    state->has_seed = true;
}

mrb_value random_draw(mrb_state* mrb, MtState* state, mrb_value max_arg)
{
    mrb_int max = 0;
    bool has_max = random_arg_to_int(mrb, max_arg, &max);
    random_ensure_seeded(state);
    // A max of 0, or none, gives a Float in [0, 1]. Otherwise the raw 32-bit draw modulo max gives
    // an Integer in [0, max). Example: rand(-6) becomes 6, and a draw of 20 gives 20 % 6 = 2.
    if (has_max && max != 0) {
        uint64_t value = mt_genrand_int32(state) % static_cast<uint64_t>(max);
        return mrb_int_value(mrb, static_cast<mrb_int>(value));
    }
    return mrb_float_value(mrb, mt_genrand_real1(state));
}

// Returns the seed in force before, or nil if the state was never seeded. The argument is
// converted before any state changes, so a bad one raises and leaves the generator untouched.
mrb_value random_reseed(mrb_state* mrb, MtState* state, mrb_value seed_arg)
{
    mrb_int seed = 0;
    bool has_seed = random_arg_to_int(mrb, seed_arg, &seed);
    int64_t seed64 = seed;
    mrb_value previous = state->has_seed ? mrb_int_value(mrb, state->seed) : mrb_nil_value();
    state->seed = random_seed_state(state, has_seed ? &seed64 : nullptr);
    state->has_seed = true;
    return previous;
}

void random_shuffle_in_place(mrb_state* mrb, mrb_value ary, MtState* state)
{
    random_ensure_seeded(state);
    // Readies the array for writing before items is taken, so the swaps write into the buffer the
    // array now owns.
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
    mrb_value* items = RARRAY_PTR(ary);
    // Fisher-Yates from the end: slot i-1 swaps with a drawn index in [0, i), down to i = 2, so an
    // n-element array uses n-1 draws.
    for (mrb_int i = RARRAY_LEN(ary); i > 1; i--) {
        mrb_int j = static_cast<mrb_int>(mt_genrand_int32(state) % static_cast<uint64_t>(i));
        mrb_value tmp = items[i - 1];
        items[i - 1] = items[j];
        items[j] = tmp;
    }
}

mrb_value random_native_initialize(mrb_state* mrb, mrb_value self)
{
    mrb_value seed_arg = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed_arg);
    mrb_int seed = 0;
    bool has_seed = random_arg_to_int(mrb, seed_arg, &seed);

    // The seed is converted before the record is touched, so a bad argument raises with the old
    // state intact. DATA_PTR is cleared before the free, so a raising allocation leaves no
    // dangling record; random_state_of then supplies a fresh one.
    MtState* old = static_cast<MtState*>(mrb_data_check_get_ptr(mrb, self, &mt_state_type));
    DATA_PTR(self) = nullptr;
    if (old) mrb_free(mrb, old);
    MtState* state = static_cast<MtState*>(mrb_malloc(mrb, sizeof(MtState)));
    mt_state_reset(state);
    mrb_data_init(self, state, &mt_state_type);

    // Every initialize seeds at once, so a new Random always has has_seed set; without a seed it
    // uses the clock plus a draw from the reset table.
    int64_t seed64 = seed;
    state->seed = random_seed_state(state, has_seed ? &seed64 : nullptr);
    state->has_seed = true;
    return self;
}

// dup and clone copy the generator, seed and all: the copy draws the numbers the original draws
// next. Called on a Random that is in use, it puts that one back where the given one stands, which
// is how a run of tests hands the game its Random::DEFAULT as it was.
mrb_value random_native_initialize_copy(mrb_state* mrb, mrb_value self)
{
    mrb_value source;
    mrb_get_args(mrb, "o", &source);
    // Copying a Random onto itself returns at once, before any type check.
    if (mrb_obj_equal(mrb, self, source)) return self;
    if (!mrb_obj_is_kind_of(mrb, source, mrb_class_get(mrb, "Random"))) {
        mrb_raisef(mrb, E_TYPE_ERROR, "can't copy the state of %Y into a Random", source);
    }
    // Taken by value and whole: table, read position, seed and has_seed. The copy then continues
    // exactly the same stream.
    const MtState from = *random_state_of(mrb, source);
    // The copy that dup makes has no record yet.
    MtState* to = static_cast<MtState*>(mrb_data_check_get_ptr(mrb, self, &mt_state_type));
    if (!to) {
        to = static_cast<MtState*>(mrb_malloc(mrb, sizeof(MtState)));
        mrb_data_init(self, to, &mt_state_type);
    }
    *to = from;
    return self;
}

mrb_value random_native_rand(mrb_state* mrb, mrb_value self)
{
    mrb_value max = mrb_nil_value();
    mrb_get_args(mrb, "|o", &max);
    return random_draw(mrb, random_state_of(mrb, self), max);
}

mrb_value random_native_srand(mrb_state* mrb, mrb_value self)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_reseed(mrb, random_state_of(mrb, self), seed);
}

// Backs both Random.rand and Kernel#rand, which share Random::DEFAULT's state, so calls to either
// advance one stream.
mrb_value random_native_default_rand(mrb_state* mrb, mrb_value)
{
    mrb_value max = mrb_nil_value();
    mrb_get_args(mrb, "|o", &max);
    return random_draw(mrb, random_default_state(mrb), max);
}

// Backs both Random.srand and Kernel#srand, reseeding Random::DEFAULT and returning its previous
// seed.
mrb_value random_native_default_srand(mrb_state* mrb, mrb_value)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_reseed(mrb, random_default_state(mrb), seed);
}

mrb_value random_native_shuffle_bang(mrb_state* mrb, mrb_value self)
{
    mrb_value random = mrb_nil_value();
    mrb_get_args(mrb, "|o", &random);
    // Arrays of 0 or 1 elements return before any state is looked up or seeded, so they consume no
    // draws.
    if (RARRAY_LEN(self) <= 1) return self;
    random_shuffle_in_place(mrb, self, random_state_or_default(mrb, random));
    return self;
}

mrb_value random_native_shuffle(mrb_state* mrb, mrb_value self)
{
    mrb_value random = mrb_nil_value();
    mrb_get_args(mrb, "|o", &random);
    // A new array of the same elements; self keeps its order, and even a short copy is returned as
    // a new object.
    mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(self), RARRAY_PTR(self));
    if (RARRAY_LEN(copy) <= 1) return copy;
    random_shuffle_in_place(mrb, copy, random_state_or_default(mrb, random));
    return copy;
}

mrb_value random_native_sample(mrb_state* mrb, mrb_value self)
{
    mrb_value count_arg = mrb_nil_value();
    mrb_value random = mrb_nil_value();
    mrb_get_args(mrb, "|oo", &count_arg, &random);
    mrb_int count = 0;
    // An explicit nil count behaves as no count and returns one element rather than an array.
    bool has_count = !mrb_nil_p(count_arg);
    if (has_count) {
        count = mrb_as_int(mrb, count_arg);
        if (count < 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "negative sample number");
    }
    MtState* state = random_state_or_default(mrb, random);
    random_ensure_seeded(state);
    // One draw is spent and discarded before any pick on every call that passes the argument
    // checks, even for an empty array or a count of zero.
    mt_genrand_int32(state);

    mrb_int len = RARRAY_LEN(self);
    if (!has_count) {
        if (len == 0) return mrb_nil_value();
        // A single element returns without a further draw.
        if (len == 1) return RARRAY_PTR(self)[0];
        return RARRAY_PTR(self)[mt_genrand_int32(state) % static_cast<uint64_t>(len)];
    }
    // A count above the length is capped, so sample(10) on 3 elements returns all 3 in drawn
    // order.
    if (count > len) count = len;
    mrb_value result = mrb_ary_new_capa(mrb, count);
    // A GC-owned byte string marks drawn indexes, so a raise while filling leaks nothing.
    mrb_value seen = mrb_str_new(mrb, nullptr, len);
    std::memset(RSTRING_PTR(seen), 0, static_cast<size_t>(len));
    // Redraws until an unseen index turns up. taken rises only on a new index, so the loop stops
    // after exactly count distinct picks.
    for (mrb_int taken = 0; taken < count;) {
        mrb_int index = static_cast<mrb_int>(mt_genrand_int32(state) % static_cast<uint64_t>(len));
        if (RSTRING_PTR(seen)[index]) continue;
        RSTRING_PTR(seen)[index] = 1;
        mrb_ary_push(mrb, result, RARRAY_PTR(self)[index]);
        taken++;
    }
    return result;
}

struct NativeDef {
    const char* name;
    mrb_func_t func;
    mrb_aspec aspec;
};

}  // namespace

// Takes rand, srand, shuffle, shuffle! and sample off Kernel and Array, and removes the Random
// constant from Object only when it is defined there.
void random_gem_remove(mrb_state* mrb)
{
    struct RClass* array = mrb->array_class;
    struct RClass* kernel = mrb->kernel_module;
    const struct {
        struct RClass* owner;
        const char* name;
    } methods[] = {
        {kernel, "rand"}, {kernel, "srand"}, {array, "shuffle"}, {array, "shuffle!"}, {array, "sample"},
    };
    for (const auto& m : methods) {
        script_remove_method(mrb, m.owner, mrb_intern_cstr(mrb, m.name));
    }
    mrb_value object = mrb_obj_value(mrb->object_class);
    mrb_sym random = mrb_intern_lit(mrb, "Random");
    if (mrb_const_defined_at(mrb, object, random)) mrb_const_remove(mrb, object, random);
}

void random_register(mrb_state* mrb)
{
    struct RClass* random = mrb_define_class(mrb, "Random", mrb->object_class);
    // Instances are data objects, so each can carry the MtState record that initialize attaches.
    MRB_SET_INSTANCE_TT(random, MRB_TT_DATA);

    static const NativeDef instance_methods[] = {
        {"initialize", random_native_initialize, MRB_ARGS_OPT(1)},
        {"initialize_copy", random_native_initialize_copy, MRB_ARGS_REQ(1)},
        {"rand",       random_native_rand,       MRB_ARGS_OPT(1)},
        {"srand",      random_native_srand,      MRB_ARGS_OPT(1)},
    };
    for (const NativeDef& d : instance_methods) mrb_define_method(mrb, random, d.name, d.func, d.aspec);
    mrb_define_class_method(mrb, random, "rand",  random_native_default_rand,  MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, random, "srand", random_native_default_srand, MRB_ARGS_OPT(1));
    // As module functions, rand and srand work both as Kernel.rand and as bare calls inside any
    // object.
    mrb_define_module_function(mrb, mrb->kernel_module, "rand",  random_native_default_rand,  MRB_ARGS_OPT(1));
    mrb_define_module_function(mrb, mrb->kernel_module, "srand", random_native_default_srand, MRB_ARGS_OPT(1));

    static const NativeDef array_methods[] = {
        {"shuffle",  random_native_shuffle,      MRB_ARGS_OPT(1)},
        {"shuffle!", random_native_shuffle_bang, MRB_ARGS_OPT(1)},
        {"sample",   random_native_sample,       MRB_ARGS_OPT(2)},
    };
    for (const NativeDef& d : array_methods) mrb_define_method(mrb, mrb->array_class, d.name, d.func, d.aspec);

    // Built through Random.new after initialize is defined, so DEFAULT gets its own record, seeded
    // from the clock.
    mrb_define_const(mrb, random, "DEFAULT", mrb_obj_new(mrb, random, 0, nullptr));
}
