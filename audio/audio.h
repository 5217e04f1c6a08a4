// Sound layer over OpenAL: the device, the shared buffer cache of decoded files and the sources of
// the three input kinds (file, static samples, generated stream). Main thread for init and quit;
// every other call comes from the audio sync on the simulation thread. No script values here.
#pragma once

#include <cstdint>

enum AudioInputType : uint32_t {
    AUDIO_INPUT_FILE = 0,     // a path in the virtual file system (WAV, Ogg Vorbis or MP3)
    AUDIO_INPUT_STATIC = 1,   // interleaved float samples copied once into one OpenAL buffer
    AUDIO_INPUT_DYNAMIC = 2,  // an AudioGenerator asked for more whenever one of two buffers was played
};

// Returns a new SDL_malloc'd array of interleaved float samples (count = samples of all channels),
// or NULL when the stream is over. The caller frees the array.
typedef float* (*AudioGenerator)(void* user, uint32_t* out_count);

struct AudioBuffer {
    char* path;          // owned copy, the cache key
    uint32_t al_buffer;  // 0 when generating the OpenAL buffer failed
    int refcount;        // FILE sources using it
    uint32_t size;       // decoded bytes
    uint32_t bits;       // 8, 16 or 32 (float)
    uint32_t channels;
    uint32_t rate;
    AudioBuffer* next;
};

// One playing sound. A caller fills a zeroed record as a description; audio_play_source copies it.
struct AudioSource {
    AudioInputType input_type;
    const void* input;  // FILE: path; STATIC: float samples (read while starting); DYNAMIC: AudioGenerator
    union {
        AudioBuffer* buffer;  // FILE
        struct {
            uint32_t count;      // samples of all channels together
            uint32_t al_buffer;  // the source's own buffer once started
        } samples;               // STATIC
        void* user;              // DYNAMIC: the generator's user data
    } data;
    uint64_t callable;        // DYNAMIC: the script value (mrb_value word) asked for samples; owned by the sync
    int draining;             // DYNAMIC: the generator stopped; nothing more is queued
    uint32_t al_buffers[2];   // DYNAMIC
    uint32_t channels, rate;  // 1 or 2; frames per second
    float length;             // seconds (0 for DYNAMIC)
    float x, y, z;            // OpenAL gets (x, 0, y); z is kept, not heard
    float gain, pitch;
    float playtime;           // requested position, seconds
    float applied_playtime;   // position last applied to or read back from OpenAL
    uint32_t looping, paused;
    int finished;             // OpenAL reported the source stopped
    uint32_t al_source;
    AudioSource* next;        // towards newer sources (NULL at the head)
    AudioSource* prev;        // towards older sources
    uint64_t handle;          // registry id that script handles carry (never reused)
    uintptr_t owner;          // identity of the one audio entry that owns the source (set by the sync)
    uint32_t sync_mark;       // number of the last sync pass that claimed it (set by the sync)
};

bool audio_init();   // opens the device and context (loopback device on our own thread as fallback); false is fatal
void audio_quit();   // stops every source, frees buffers, closes the device

AudioSource* audio_play_source(const AudioSource* description, float volume);  // NULL when the start failed
void audio_update_source(AudioSource* source, float volume);                  // applies fields, refills, reads the position back
void audio_stop_source(AudioSource* source);                                  // stops, unlinks from the live list, frees; NULL does nothing
int fill_procedural_buffer(AudioSource* source, uint32_t al_buffer);           // 1 when a generated block was queued

AudioSource* audio_live_head();                   // newest started source, linked by prev towards older ones
void audio_live_set_head(AudioSource* head);      // the sync replaces the list once per pass
void audio_live_unlink(AudioSource* source);      // takes a source off the live list (it stays allocated)
AudioSource* audio_source_lookup(uint64_t handle);  // the live source with that handle, or NULL (stale or unknown)

const AudioBuffer* audio_buffer_cache();          // newest cached file first
bool audio_float_supported();                     // AL_EXT_FLOAT32 present

// Test hook: receives every trace message (the operation's scope and the text) besides the trace
// extension. NULL removes it.
typedef void (*AudioTraceHook)(const char* scope, const char* message, void* user);
void audio_set_trace_hook(AudioTraceHook hook, void* user);
