// Audio hash sync: one pass reconciles the runtime's `audio` hash with the sound layer. It starts a
// source for every new entry, pushes each entry's playback keys into its running source, writes the
// play position back, removes entries whose sound ended and stops every source no entry owns.
// Simulation thread only (the VM's owner); also run from script through
// QVKRuntime#update_simulation_audio_state.
//
// Handles: an entry's `cptr` carries the registry id of its source, never a raw pointer, and a
// source belongs to the one entry object that started it. A stale, foreign or copied handle counts
// as absent, so a copied entry starts its own sound and nothing is stopped twice. Every step that
// touches script values runs under a protected call per entry; a source is on the live list or on
// this pass's kept list at every moment, so an exception never loses one.
#include "audio/audio_sync.h"

#include "audio/audio.h"
#include "script_host/mruby_compat.h"
#include "script_host/name_cache.h"
#include "services/ffi.h"
#include "services/ffi_state.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

namespace {

#define AUDIO_KEYS(X)                                                                                  \
    X(input) X(x) X(y) X(z) X(playtime) X(gain) X(pitch) X(looping) X(paused) X(cptr) X(length)      \
    X(playlength)

struct AudioKeys {
#define AUDIO_KEY_FIELD(name) mrb_value name;
    AUDIO_KEYS(AUDIO_KEY_FIELD)
#undef AUDIO_KEY_FIELD
};

struct SyncState {
    mrb_state* mrb;     // VM of the running pass (the generator needs it)
    bool running;       // a pass is under way: a nested pass (from a callable) does nothing
    uint32_t pass;      // number of the running pass, marks the sources it claimed
    AudioKeys keys;     // symbols of the current VM, interned at registration
    bool keys_ready;
};

SyncState g_sync;

constexpr uint32_t MAX_SAMPLES = (1u << 30) / sizeof(float);  // bound on one sample array

// ---- conversions -------------------------------------------------------------------------------

float number_or(mrb_value v, float otherwise)
{
    if (mrb_float_p(v)) return static_cast<float>(mrb_float(v));
    if (mrb_integer_p(v)) return static_cast<float>(mrb_integer(v));
    return otherwise;
}

uint32_t count_value(mrb_value v)
{
    double d = 0.0;
    if (mrb_integer_p(v)) d = static_cast<double>(mrb_integer(v));
    else if (mrb_float_p(v)) d = mrb_float(v);
    if (!(d > 0.0)) return 0;
    return d >= 4294967295.0 ? 0xffffffffu : static_cast<uint32_t>(d);
}

mrb_value word_to_value(uint64_t word)
{
    mrb_value v;
    static_assert(sizeof(v) == sizeof(word), "one word per script value");
    std::memcpy(&v, &word, sizeof(v));
    return v;
}

uint64_t value_to_word(mrb_value v)
{
    uint64_t word;
    std::memcpy(&word, &v, sizeof(word));
    return word;
}

// Reads the playback keys of an entry into a description or a running source; for a generated
// stream also the callable, so a running stream picks up a new one every pass.
void read_entry(mrb_state* mrb, mrb_value entry, AudioSource* source)
{
    const AudioKeys& k = g_sync.keys;
    source->x = number_or(mrb_hash_get(mrb, entry, k.x), 0.0f);
    source->y = number_or(mrb_hash_get(mrb, entry, k.y), 0.0f);
    source->z = number_or(mrb_hash_get(mrb, entry, k.z), 0.0f);
    source->playtime = number_or(mrb_hash_get(mrb, entry, k.playtime), 0.0f);
    mrb_value gain = mrb_hash_get(mrb, entry, k.gain);
    source->gain = mrb_nil_p(gain) ? 1.0f : number_or(gain, 0.0f);
    mrb_value pitch = mrb_hash_get(mrb, entry, k.pitch);
    source->pitch = mrb_nil_p(pitch) ? 1.0f : number_or(pitch, 0.0f);
    source->looping = mrb_test(mrb_hash_get(mrb, entry, k.looping)) ? 1 : 0;
    source->paused = mrb_test(mrb_hash_get(mrb, entry, k.paused)) ? 1 : 0;
    if (source->input_type == AUDIO_INPUT_DYNAMIC) {
        mrb_value callable = mrb_nil_value();
        mrb_value input = mrb_hash_get(mrb, entry, k.input);
        if (mrb_array_p(input) && RARRAY_LEN(input) >= 3) callable = RARRAY_PTR(input)[2];
        mrb_gc_protect(mrb, callable);  // alive for this pass even if the callable drops its entry
        source->callable = value_to_word(callable);
    }
}

// ---- the kept list -----------------------------------------------------------------------------

void kept_push(AudioSource** kept, AudioSource* source)
{
    source->next = nullptr;
    source->prev = *kept;
    if (*kept) (*kept)->next = source;
    *kept = source;
}

void kept_unlink(AudioSource** kept, AudioSource* source)
{
    if (*kept == source) *kept = source->prev;
    if (source->next) source->next->prev = source->prev;
    if (source->prev) source->prev->next = source->next;
    source->next = nullptr;
    source->prev = nullptr;
}

// The source leaves the live list for this pass's kept list; from here on it survives the pass.
void claim(AudioSource** kept, AudioSource* source)
{
    audio_live_unlink(source);
    kept_push(kept, source);
    source->sync_mark = g_sync.pass;
}

// ---- one entry ---------------------------------------------------------------------------------

struct EntryWork {
    mrb_value audio;
    mrb_value key;
    float volume;
    AudioSource** kept;
};

// Builds a description from a new entry's input. Returns false for input that cannot be played;
// *samples receives the static sample array (the caller frees it).
bool describe(mrb_state* mrb, mrb_value input, AudioSource* d, float** samples, char** path)
{
    if (mrb_string_p(input)) {
        mrb_int length = RSTRING_LEN(input);
        const char* bytes = RSTRING_PTR(input);
        if (std::memchr(bytes, '\0', static_cast<size_t>(length))) return false;
        *path = static_cast<char*>(SDL_malloc(static_cast<size_t>(length) + 1));
        if (!*path) return false;
        std::memcpy(*path, bytes, static_cast<size_t>(length));
        (*path)[length] = '\0';
        d->input_type = AUDIO_INPUT_FILE;
        d->input = *path;
        return true;
    }
    if (!mrb_array_p(input)) return false;
    mrb_int n = RARRAY_LEN(input);
    d->channels = count_value(n > 0 ? RARRAY_PTR(input)[0] : mrb_nil_value());
    d->rate = count_value(n > 1 ? RARRAY_PTR(input)[1] : mrb_nil_value());
    mrb_value third = n > 2 ? RARRAY_PTR(input)[2] : mrb_nil_value();
    if (mrb_array_p(third)) {
        d->input_type = AUDIO_INPUT_STATIC;
        mrb_int count = RARRAY_LEN(third);
        if (count > static_cast<mrb_int>(MAX_SAMPLES)) count = MAX_SAMPLES;
        // Stereo input of odd length is cut to whole frames.
        if (d->channels == 2) count -= count % 2;
        *samples = static_cast<float*>(SDL_malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(float)));
        if (!*samples) return false;
        const mrb_value* elements = RARRAY_PTR(third);
        for (mrb_int i = 0; i < count; ++i) (*samples)[i] = number_or(elements[i], 0.0f);
        d->input = *samples;
        d->data.samples.count = static_cast<uint32_t>(count);
        return true;
    }
    if (mrb_respond_to(mrb, third, g_names.call)) {
        d->input_type = AUDIO_INPUT_DYNAMIC;
        d->input = reinterpret_cast<const void*>(&audio_generator_call);
        return true;
    }
    return false;
}

mrb_value sync_entry(mrb_state* mrb, void* userdata)
{
    auto* work = static_cast<EntryWork*>(userdata);
    const AudioKeys& k = g_sync.keys;
    mrb_value entry = mrb_hash_get(mrb, work->audio, work->key);
    if (!mrb_hash_p(entry) || mrb_frozen_p(mrb_obj_ptr(entry))) {
        mrb_hash_delete_key(mrb, work->audio, work->key);
        return mrb_nil_value();
    }
    uintptr_t owner = reinterpret_cast<uintptr_t>(mrb_obj_ptr(entry));

    AudioSource* source = nullptr;
    mrb_value cptr = mrb_hash_get(mrb, entry, k.cptr);
    if (!mrb_nil_p(cptr)) {
        struct RClass* cptr_class = ffi_state()->cptr_class;
        if (!cptr_class || !mrb_obj_is_kind_of(mrb, cptr, cptr_class)) {
            mrb_hash_delete_key(mrb, work->audio, work->key);
            return mrb_nil_value();
        }
        uint64_t handle = reinterpret_cast<uintptr_t>(ffi_cptr_get(mrb, cptr));
        source = audio_source_lookup(handle);
        if (source && source->owner == owner && source->sync_mark == g_sync.pass) {
            return mrb_nil_value();  // the same entry under a second key: already done this pass
        }
        if (source && source->owner != owner) source = nullptr;  // a copied handle: this entry has none
    }

    if (source) {
        claim(work->kept, source);
        read_entry(mrb, entry, source);
        audio_update_source(source, work->volume);
    } else {
        mrb_value input = mrb_hash_get(mrb, entry, k.input);
        AudioSource description;
        std::memset(&description, 0, sizeof(description));
        float* samples = nullptr;
        char* path = nullptr;
        bool ok = describe(mrb, input, &description, &samples, &path);
        if (ok) {
            read_entry(mrb, entry, &description);
            description.applied_playtime = 0.0f;
            // While starting, the generator reads the callable from the description.
            if (description.input_type == AUDIO_INPUT_DYNAMIC) description.data.user = &description.callable;
            source = audio_play_source(&description, work->volume);
        }
        SDL_free(samples);
        SDL_free(path);
        if (!source) {
            mrb_hash_delete_key(mrb, work->audio, work->key);
            return mrb_nil_value();
        }
        if (source->input_type == AUDIO_INPUT_DYNAMIC) source->data.user = &source->callable;
        source->owner = owner;
        claim(work->kept, source);
        mrb_hash_set(mrb, entry, k.cptr, ffi_cptr_new(mrb, reinterpret_cast<void*>(static_cast<uintptr_t>(source->handle))));
        mrb_hash_set(mrb, entry, k.length, mrb_float_value(mrb, source->length));
        mrb_hash_set(mrb, entry, k.playlength, mrb_float_value(mrb, source->length));
    }

    mrb_hash_set(mrb, entry, k.playtime, mrb_float_value(mrb, source->applied_playtime));
    if (source->finished) {
        bool looping = source->looping != 0;
        kept_unlink(work->kept, source);
        audio_stop_source(source);
        mrb_hash_delete_key(mrb, entry, k.cptr);
        if (!looping) mrb_hash_delete_key(mrb, work->audio, work->key);
    }
    return mrb_nil_value();
}

struct ValueCall {
    mrb_value recv;
    mrb_sym method;
};

void stop_all_live()
{
    while (AudioSource* source = audio_live_head()) audio_stop_source(source);
}

mrb_value audio_native_update_simulation_audio_state(mrb_state* mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    audio_sync(mrb, self);
    return mrb_nil_value();
}

}  // namespace

float* audio_generator_call(void* user, uint32_t* out_count)
{
    *out_count = 0;
    mrb_state* mrb = g_sync.mrb;
    if (!mrb || !user) return nullptr;
    mrb_value callable = word_to_value(*static_cast<uint64_t*>(user));
    if (!mrb_respond_to(mrb, callable, g_names.call)) return nullptr;
    int arena = mrb_gc_arena_save(mrb);
    mrb_value result;
    bool returned = script_call_checked(mrb, callable, g_names.call, 0, nullptr, &result);
    float* samples = nullptr;
    if (returned && mrb_array_p(result)) {
        mrb_int count = RARRAY_LEN(result);
        if (count > static_cast<mrb_int>(MAX_SAMPLES)) count = MAX_SAMPLES;
        samples = static_cast<float*>(SDL_malloc(static_cast<size_t>(count > 0 ? count : 1) * sizeof(float)));
        if (samples) {
            const mrb_value* elements = RARRAY_PTR(result);
            for (mrb_int i = 0; i < count; ++i) samples[i] = number_or(elements[i], 0.0f);
            *out_count = static_cast<uint32_t>(count);
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    return samples;
}

void audio_sync(mrb_state* mrb, mrb_value runtime)
{
    if (g_sync.running || !mrb || !g_sync.keys_ready) return;
    mrb_value audio;
    if (!script_call_checked(mrb, runtime, g_names.audio, 0, nullptr, &audio)) return;  // keep everything
    if (!mrb_hash_p(audio)) {
        stop_all_live();
        return;
    }
    g_sync.running = true;
    g_sync.mrb = mrb;
    ++g_sync.pass;
    if (g_sync.pass == 0) g_sync.pass = 1;  // 0 marks a source no pass claimed yet

    int arena = mrb_gc_arena_save(mrb);
    mrb_value keys = mrb_hash_keys(mrb, audio);
    mrb_value volume_value;
    float volume = 1.0f;
    if (script_call_checked(mrb, audio, g_names.volume, 0, nullptr, &volume_value))
        volume = number_or(volume_value, 1.0f);
    int entry_arena = mrb_gc_arena_save(mrb);

    AudioSource* kept = nullptr;
    bool disturbed = false;
    for (mrb_int i = 0; i < RARRAY_LEN(keys); ++i) {
        EntryWork work = {audio, RARRAY_PTR(keys)[i], volume, &kept};
        mrb_value error;
        if (!script_protect(mrb, sync_entry, &work, &error)) {
            script_log_exception(mrb, "audio_sync", error);
            disturbed = true;
        }
        mrb_gc_arena_restore(mrb, entry_arena);
    }

    // A pass that could not read every entry stops nothing it did not see ended.
    if (disturbed) {
        while (AudioSource* source = audio_live_head()) {
            audio_live_unlink(source);
            kept_push(&kept, source);
        }
    }
    stop_all_live();
    audio_live_set_head(kept);
    mrb_gc_arena_restore(mrb, arena);
    g_sync.running = false;
}

void audio_sync_register_natives(mrb_state* mrb)
{
#define AUDIO_KEY_INTERN(name) g_sync.keys.name = mrb_symbol_value(mrb_intern_lit(mrb, #name));
    AUDIO_KEYS(AUDIO_KEY_INTERN)
#undef AUDIO_KEY_INTERN
    g_sync.keys_ready = true;
    struct RClass* runtime = mrb_class_get(mrb, "QVKRuntime");
    mrb_define_method(mrb, runtime, "update_simulation_audio_state", audio_native_update_simulation_audio_state,
                      MRB_ARGS_NONE());
}
