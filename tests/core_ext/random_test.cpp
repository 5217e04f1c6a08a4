// The random generator against the standard library's MT19937 (same reference seeding and
// tempering), and the script methods built on it in a bare VM.
#include "core_ext/random.h"
#include "script_host/mruby_compat.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <SDL2/SDL.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// Adapter for script_protect: the script source travels through the void* argument.
mrb_value load_body(mrb_state* mrb, void* source)
{
    return mrb_load_string(mrb, static_cast<const char*>(source));
}

// Each test gets a fresh VM. The bundled random definitions are removed and this module's are
// registered in their place, so scripts reach only the code under test.
class RandomVm : public ::testing::Test {
protected:
    mrb_state* mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        random_gem_remove(mrb);
        random_register(mrb);
    }
    void TearDown() override { mrb_close(mrb); }

    mrb_value run(const char* source)
    {
        mrb_value out;
        // On a raise, out holds the exception; its text is reported and nil is returned, so the
        // caller's type checks fail as well.
        if (!script_protect(mrb, load_body, const_cast<char*>(source), &out)) {
            char* text = script_exception_text(mrb, out);
            ADD_FAILURE() << source << " raised " << (text ? text : "?");
            SDL_free(text);
            return mrb_nil_value();
        }
        return out;
    }
    int64_t run_int(const char* source)
    {
        mrb_value v = run(source);
        EXPECT_TRUE(mrb_integer_p(v)) << source;
        // -1 is returned only after the type expectation has already failed.
        return mrb_integer_p(v) ? mrb_integer(v) : -1;
    }
    std::vector<int64_t> run_ints(const char* source)
    {
        std::vector<int64_t> out;
        mrb_value v = run(source);
        EXPECT_TRUE(mrb_array_p(v)) << source;
        if (!mrb_array_p(v)) return out;
        for (mrb_int i = 0; i < RARRAY_LEN(v); i++) out.push_back(mrb_integer(RARRAY_PTR(v)[i]));
        return out;
    }
    // "Class: message" of what the source raised, or "" when it did not raise.
    std::string run_error(const char* source)
    {
        mrb_value out;
        if (script_protect(mrb, load_body, const_cast<char*>(source), &out)) return "";
        mrb_value message = mrb_funcall(mrb, out, "message", 0);
        // The class name comes from the exception object, and the text from its message method.
        return std::string(mrb_obj_classname(mrb, out)) + ": " + std::string(RSTRING_PTR(message), RSTRING_LEN(message));
    }
};

// Fisher-Yates as the generator's shuffle does it, driven by the reference generator.
std::vector<int64_t> reference_shuffle(std::vector<int64_t> items, uint32_t seed)
{
    // Seeded like the generator under test, the loop swaps slot i-1 with slot ref() % i, from the
    // last slot down to slot 1. Five items take four draws, reduced mod 5, 4, 3 and 2.
    std::mt19937 ref(seed);
    for (size_t i = items.size(); i > 1; i--) std::swap(items[i - 1], items[ref() % i]);
    return items;
}

}  // namespace

TEST(RandomGenerator, MatchesReferenceSequenceAcrossRegenerations)
{
    // The seeds include both 32-bit extremes and 5489, the standard default seed.
    const uint32_t seeds[] = {0u, 1u, 42u, 5489u, 0xFFFFFFFFu};
    for (uint32_t seed : seeds) {
        MtState state;
        mt_state_reset(&state);
        mt_init_genrand(&state, seed);
        std::mt19937 ref(seed);
        // 1500 draws outrun the 624-word state, so the comparison crosses more than one
        // regeneration.
        for (int i = 0; i < 1500; i++) {
            uint32_t expected = ref();
            // Odd draws compare raw integers. Even draws compare real1, the same 32-bit draw
            // scaled by 1/(2^32−1), so both 0 and 1 can come out.
            if (i % 2) {
                ASSERT_EQ(mt_genrand_int32(&state), expected) << "seed " << seed << " draw " << i;
            } else {
                ASSERT_EQ(mt_genrand_real1(&state), expected * (1.0 / 4294967295.0)) << "seed " << seed << " draw " << i;
            }
        }
    }
}

TEST(RandomGenerator, UnseededStateUsesDefaultSeedAndClockSeedAddsFirstDraw)
{
    MtState state;
    mt_state_reset(&state);
    // A reset state that was never seeded gives the same first draw as the default-seeded
    // reference.
    EXPECT_EQ(mt_genrand_int32(&state), std::mt19937()());

    mt_state_reset(&state);
    int64_t before = std::time(nullptr);
    // A nullptr seed source gives a seed of the clock plus the first draw of a default-seeded
    // generator, so it must lie between the two clock readings plus that draw.
    int64_t seed = random_seed_state(&state, nullptr);
    int64_t after = std::time(nullptr);
    int64_t first = std::mt19937()();
    EXPECT_GE(seed, before + first);
    EXPECT_LE(seed, after + first);
    // The state is then seeded with the low 32 bits of that seed.
    EXPECT_EQ(mt_genrand_int32(&state), std::mt19937(uint32_t(seed))());
}

TEST_F(RandomVm, SrandThenRandFollowsTheSeed)
{
    std::mt19937 ref(42);
    std::vector<int64_t> expected;
    for (int i = 0; i < 5; i++) expected.push_back(ref() % 100);
    EXPECT_EQ(run_ints("srand(42); Array.new(5) { rand(100) }"), expected);
    // srand answers the previous seed, both as a Kernel call and on Random.
    EXPECT_EQ(run_int("srand(42); srand(7)"), 42);
    EXPECT_EQ(run_int("Random.srand(8); Random.srand(9)"), 8);
    // An integer max gives the next 32-bit draw mod max.
    EXPECT_EQ(run_int("Random.new(1).rand(100)"), int64_t(std::mt19937(1)() % 100));

    // The default instance is seeded from the clock at VM open; srand answers that seed.
    EXPECT_TRUE(mrb_integer_p(run("srand(3)")));
}

TEST_F(RandomVm, ArgumentConversionTable)
{
    // Each row: a script, the seed the reference generator uses, and the modulus for its first
    // draw. A negative max or seed counts by its absolute value, floats truncate (2.9 gives 2, 3.7
    // gives 3), a seed of 2**32 + 7 keeps its low 32 bits, 7, and a modulus of 2**40 leaves the
    // 32-bit draw unchanged.
    const struct {
        const char* source;
        uint32_t seed;
        uint64_t modulus;
    } cases[] = {
        {"srand(9); rand(-6)",                  9, 6},
        {"srand(9); rand(2.9)",                 9, 2},
        {"srand(9); rand(-2.9)",                9, 2},
        {"srand(9); rand(1)",                   9, 1},
        {"srand(9); rand(2**40)",               9, uint64_t(1) << 40},
        {"Random.new(-5).rand(1000)",           5, 1000},
        {"Random.new(3.7).rand(1000)",          3, 1000},
        {"Random.new(2**32 + 7).rand(1000)",    7, 1000},
        {"Random.srand(11); Random.rand(17)",  11, 17},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_int(c.source), int64_t(std::mt19937(c.seed)() % c.modulus)) << c.source;
    }
}

TEST_F(RandomVm, ZeroOrAbsentMaxGivesClosedUnitFloat)
{
    const char* sources[] = {"srand(13); rand", "srand(13); rand(0)", "srand(13); rand(nil)", "srand(13); rand(0.5)"};
    // A draw divided by 2^32−1 lies in the closed interval [0, 1]. 0.5 truncates to 0, so it takes
    // the float path too.
    double expected = std::mt19937(13)() / 4294967295.0;
    for (const char* source : sources) {
        mrb_value v = run(source);
        ASSERT_TRUE(mrb_float_p(v)) << source;
        EXPECT_NEAR(mrb_float(v), expected, 1e-12) << source;
    }
}

TEST_F(RandomVm, ErrorsTable)
{
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"rand('x')",                "TypeError: can't convert String to Integer"},
        {"srand(:a)",                "TypeError: can't convert Symbol to Integer"},
        {"Random.new([])",           "TypeError: can't convert Array to Integer"},
        {"Random.new(1).rand(true)", "TypeError: can't convert true to Integer"},
        {"[1, 2].sample(-1)",        "ArgumentError: negative sample number"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_error(c.source), c.error) << c.source;

    // rfind(prefix, 0) == 0 only checks that the text starts with the class name.
    EXPECT_EQ(run_error("[1, 2].shuffle(5)").rfind("TypeError: ", 0), 0u);
    EXPECT_EQ(run_error("[1, 2].freeze.shuffle!").rfind("FrozenError: ", 0), 0u);
}

TEST_F(RandomVm, DupCopiesTheGeneratorAndInitializeCopyPutsOneBack)
{
    // One draw is skipped for g.rand(10), the same draw taken before the dup.
    std::mt19937 ref(5);
    ref();
    const int64_t next = ref() % 1000, after = ref() % 1000;
    // The copy draws what the original draws next; drawing from one leaves the other where it was.
    EXPECT_EQ(run_ints("g = Random.new(5); g.rand(10); c = g.dup; [c.rand(1000), c.rand(1000), g.rand(1000), "
                       "g.rand(1000)]"),
              (std::vector<int64_t>{next, after, next, after}));
    // A generator put back where a copy of it stands draws on from there, with the seed it had.
    EXPECT_EQ(run_ints("srand(5); rand(10); kept = Random::DEFAULT.dup; srand(7); 9.times { rand }; "
                       "Random::DEFAULT.send(:initialize_copy, kept); [rand(1000), rand(1000), srand(1)]"),
              (std::vector<int64_t>{next, after, 5}));
    // Copying the state from anything but a Random raises TypeError.
    EXPECT_EQ(run_error("Random.new(1).send(:initialize_copy, 5)"), "TypeError: can't copy the state of Integer into a Random");
}

TEST_F(RandomVm, ShuffleFollowsFisherYatesOnTheGivenGenerator)
{
    EXPECT_EQ(run_ints("[1, 2, 3, 4, 5].shuffle(Random.new(1))"), reference_shuffle({1, 2, 3, 4, 5}, 1));
    EXPECT_EQ(run_ints("srand(3); (1..10).to_a.shuffle"), reference_shuffle({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3));
    // shuffle leaves its receiver unchanged, while shuffle! returns the receiver itself.
    EXPECT_EQ(run_ints("a = [1, 2, 3, 4, 5]; a.shuffle(Random.new(2)); a"), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(mrb_true_p(run("a = [1, 2, 3]; a.shuffle!(Random.new(2)).equal?(a)")));
    EXPECT_EQ(run_ints("a = [4, 5, 6, 7]; a.shuffle!(Random.new(6)); a"), reference_shuffle({4, 5, 6, 7}, 6));

    // Short arrays never look at the argument, and a frozen short array is left alone.
    EXPECT_TRUE(mrb_true_p(run("[].shuffle!('x') == [] && [7].shuffle('x') == [7] && [7].freeze.shuffle! == [7]")));
}

TEST_F(RandomVm, NativeSampleDrawsDistinctIndexesAfterOneDiscardedDraw)
{
    // The reference skips one draw first, then draws indexes mod the length, passing over ones
    // already taken, until three distinct items are found.
    std::mt19937 ref(4);
    ref();
    std::vector<int64_t> items = {10, 20, 30, 40, 50};
    std::vector<int64_t> expected;
    std::vector<bool> taken(items.size());
    while (expected.size() < 3) {
        size_t index = ref() % items.size();
        if (taken[index]) continue;
        taken[index] = true;
        expected.push_back(items[index]);
    }
    EXPECT_EQ(run_ints("[10, 20, 30, 40, 50].sample(3, Random.new(4))"), expected);

    std::mt19937 single(4);
    single();
    // A nil count returns one element: one draw is skipped, and the next mod 3 picks it.
    EXPECT_EQ(run_int("[10, 20, 30].sample(nil, Random.new(4))"), (std::vector<int64_t>{10, 20, 30}[single() % 3]));
    // Asking for more than the length returns each element once.
    EXPECT_EQ(run_ints("(1..5).to_a.sample(9, Random.new(4)).sort"), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(mrb_true_p(run("[].sample.nil? && [7].sample == 7 && [].sample(2) == []")));
}

TEST_F(RandomVm, InstancesOwnTheirStateAndReseed)
{
    // An instance's srand answers that instance's previous seed.
    EXPECT_EQ(run_int("Random.new(5).srand(6)"), 5);
    EXPECT_TRUE(mrb_true_p(run("r = Random.new(5); a = r.rand(1000); r.srand(5); a == r.rand(1000)")));
    EXPECT_TRUE(mrb_true_p(run("r = Random.new(5); r.send(:initialize, 8); r.srand == 8")));
    EXPECT_TRUE(mrb_true_p(run("Random::DEFAULT.is_a?(Random)")));
    // An allocated but uninitialized Random has no state, so rand raises TypeError.
    EXPECT_EQ(run_error("Random.allocate.rand(10)").rfind("TypeError: ", 0), 0u);
}

// Once the bundled gem is removed, none of the six names exist. After register, Random,
// Array#sample and the private Integer#rand are back.
TEST(RandomGemRemoval, LeavesNoBundledDefinitionsBehind)
{
    mrb_state* mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    random_gem_remove(mrb);
    mrb_value v = mrb_load_string(mrb,
                                  "[Object.const_defined?(:Random), Kernel.instance_methods.include?(:rand),"
                                  " Kernel.instance_methods.include?(:srand), [].respond_to?(:shuffle),"
                                  " [].respond_to?(:shuffle!), [].respond_to?(:sample)]");
    // A null exc means the load raised nothing.
    ASSERT_EQ(mrb->exc, nullptr);
    ASSERT_TRUE(mrb_array_p(v));
    for (mrb_int i = 0; i < RARRAY_LEN(v); i++) EXPECT_TRUE(mrb_false_p(RARRAY_PTR(v)[i])) << "entry " << i;
    random_register(mrb);
    // The true argument lets respond_to? see private methods, and rand is private on Integer.
    v = mrb_load_string(mrb, "[Object.const_defined?(:Random), [].respond_to?(:sample), 1.respond_to?(:rand, true)]");
    ASSERT_EQ(mrb->exc, nullptr);
    for (mrb_int i = 0; i < RARRAY_LEN(v); i++) EXPECT_TRUE(mrb_true_p(RARRAY_PTR(v)[i])) << "entry " << i;
    mrb_close(mrb);
}
