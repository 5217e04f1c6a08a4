// Sound layer over OpenAL: the playback device and context, decoded sound files cached by path and
// shared by every source that plays them, sources of three input kinds, the per-tick update of a
// running source and the teardown. audio_init and audio_quit run on the main thread before the
// simulation thread starts and after it ended; everything else runs on the simulation thread
// inside the audio sync. When no playback device opens, OpenAL Soft's loopback device is rendered
// by our own thread (the mix is discarded), so sounds still start, play and end in real time.
#include "audio/audio.h"

#include "audio/audio_decode.h"
#include "engine/fileutil.h"
#include "engine/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Trace extension entry points; the ones the implementation does not offer do nothing.
typedef void (*TraceDeviceLabelFn)(ALCdevice*, const ALCchar*);
typedef void (*TraceContextLabelFn)(ALCcontext*, const ALCchar*);
typedef void (*TracePushScopeFn)(const ALchar*);
typedef void (*TracePopScopeFn)();
typedef void (*TraceMessageFn)(const ALchar*);
typedef void (*TraceObjectLabelFn)(ALuint, const ALchar*);

void trace_device_label_none(ALCdevice*, const ALCchar*) {}
void trace_context_label_none(ALCcontext*, const ALCchar*) {}
void trace_push_scope_none(const ALchar*) {}
void trace_pop_scope_none() {}
void trace_message_none(const ALchar*) {}
void trace_object_label_none(ALuint, const ALchar*) {}

struct LoopbackRenderer {
    SDL_Thread* thread;
    std::atomic<int> quit;
    LPALCRENDERSAMPLESSOFT render;
};

struct Slot {
    AudioSource* source;
    uint32_t generation;
};

struct AudioState {
    ALCdevice* device;
    ALCcontext* context;
    bool float_ok;
    ALenum format_mono_float;
    ALenum format_stereo_float;
    AudioSource* live_head;
    AudioBuffer* cache;
    TraceDeviceLabelFn trace_device_label = trace_device_label_none;
    TraceContextLabelFn trace_context_label = trace_context_label_none;
    TracePushScopeFn trace_push_scope = trace_push_scope_none;
    TracePopScopeFn trace_pop_scope = trace_pop_scope_none;
    TraceMessageFn trace_message = trace_message_none;
    TraceObjectLabelFn trace_buffer_label = trace_object_label_none;
    TraceObjectLabelFn trace_source_label = trace_object_label_none;
    LoopbackRenderer loopback;
    AudioTraceHook hook;
    void* hook_user;
    const char* scopes[8];
    int scope_depth;
};

AudioState g_audio;
std::vector<Slot> g_slots;          // registry of live sources; a handle names a slot and its generation
std::vector<uint32_t> g_free_slots;

constexpr int LOOPBACK_RATE = 44100;
constexpr int LOOPBACK_FRAMES = 512;

// ---- tracing -----------------------------------------------------------------------------------

void trace_push(const char* scope)
{
    g_audio.trace_push_scope(scope);
    if (g_audio.scope_depth < 8) g_audio.scopes[g_audio.scope_depth] = scope;
    ++g_audio.scope_depth;
}

void trace_pop()
{
    g_audio.trace_pop_scope();
    if (g_audio.scope_depth > 0) --g_audio.scope_depth;
}

void trace(const char* message)
{
    g_audio.trace_message(message);
    if (g_audio.hook) {
        int depth = g_audio.scope_depth;
        const char* scope = depth > 0 && depth <= 8 ? g_audio.scopes[depth - 1] : "";
        g_audio.hook(scope, message, g_audio.hook_user);
    }
}

// ---- source registry ---------------------------------------------------------------------------

uint64_t registry_add(AudioSource* source)
{
    uint32_t index;
    if (!g_free_slots.empty()) {
        index = g_free_slots.back();
        g_free_slots.pop_back();
    } else {
        index = static_cast<uint32_t>(g_slots.size());
        g_slots.push_back({nullptr, 0});
    }
    Slot& slot = g_slots[index];
    slot.source = source;
    ++slot.generation;
    return (static_cast<uint64_t>(slot.generation) << 32) | (index + 1u);
}

void registry_remove(uint64_t handle)
{
    uint32_t index = static_cast<uint32_t>(handle & 0xffffffffu) - 1u;
    if (index >= g_slots.size() || g_slots[index].source == nullptr) return;
    g_slots[index].source = nullptr;
    g_free_slots.push_back(index);
}

// ---- device ------------------------------------------------------------------------------------

int loopback_main(void*)
{
    static float mix[LOOPBACK_FRAMES * 2];
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    uint64_t frames_done = 0;
    while (!g_audio.loopback.quit.load()) {
        uint64_t due = (SDL_GetPerformanceCounter() - start) * LOOPBACK_RATE / freq;
        // After a stall the mix falls behind instead of racing to catch up, as a real device's
        // underrun does: sounds never run ahead of the clock.
        if (due - frames_done > 4 * LOOPBACK_FRAMES && due > frames_done) frames_done = due - LOOPBACK_FRAMES;
        if (frames_done >= due) {
            SDL_Delay(2);
            continue;
        }
        g_audio.loopback.render(g_audio.device, mix, LOOPBACK_FRAMES);
        frames_done += LOOPBACK_FRAMES;
    }
    return 0;
}

void stop_loopback()
{
    if (!g_audio.loopback.thread) return;
    g_audio.loopback.quit.store(1);
    SDL_WaitThread(g_audio.loopback.thread, nullptr);
    g_audio.loopback.thread = nullptr;
}

// Opens OpenAL Soft's loopback device and renders it in real time on our own thread.
bool open_loopback()
{
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !render) return false;
    g_audio.device = open(nullptr);
    if (!g_audio.device) return false;
    const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                            ALC_FREQUENCY, LOOPBACK_RATE, 0};
    g_audio.context = alcCreateContext(g_audio.device, attrs);
    if (!g_audio.context) return false;
    g_audio.loopback.render = render;
    g_audio.loopback.quit.store(0);
    g_audio.loopback.thread = SDL_CreateThread(loopback_main, "audio loopback", nullptr);
    // A process that exits without audio_quit (a failed start-up, a test) must stop the renderer
    // before OpenAL's own teardown destroys the locks the renderer takes. Handlers registered now
    // run before the libraries' destructors.
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(stop_loopback) == 0;
    return g_audio.loopback.thread != nullptr;
}

void close_device()
{
    stop_loopback();
    if (g_audio.context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(g_audio.context);
    }
    if (g_audio.device) alcCloseDevice(g_audio.device);
    g_audio.context = nullptr;
    g_audio.device = nullptr;
}

template <typename Fn>
Fn al_entry(const char* name, Fn none)
{
    void* p = alGetProcAddress(name);
    return p ? reinterpret_cast<Fn>(p) : none;
}

template <typename Fn>
Fn alc_entry(const char* name, Fn none)
{
    void* p = alcGetProcAddress(g_audio.device, name);
    return p ? reinterpret_cast<Fn>(p) : none;
}

// ---- buffers -----------------------------------------------------------------------------------

ALenum al_format(uint32_t bits, uint32_t channels)
{
    if (bits == 8) return channels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    if (bits == 16) return channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    return channels == 2 ? g_audio.format_stereo_float : g_audio.format_mono_float;
}

// "sounds/a.wav" -> "sounds/", "a.wav" -> ""
char* path_directory(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    size_t length = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    auto* dir = static_cast<char*>(SDL_malloc(length + 1));
    if (!dir) return nullptr;
    std::memcpy(dir, path, length);
    dir[length] = '\0';
    return dir;
}

AudioBuffer* cachenew_buffer(const char* path)
{
    trace_push("cachenew_buffer");
    trace("Load new audio file:");
    trace(path);
    auto* entry = static_cast<AudioBuffer*>(SDL_calloc(1, sizeof(AudioBuffer)));
    char* copy = entry ? SDL_strdup(path) : nullptr;
    if (!copy) {
        SDL_free(entry);
        trace("Out of memory!");
        trace_pop();
        return nullptr;
    }
    entry->path = copy;

    size_t size = 0;
    char* bytes = vfs_read_all(path, &size);
    AudioDecoded decoded{};
    bool ok = bytes && audio_decode(bytes, size, g_audio.float_ok, &decoded);
    SDL_free(bytes);
    if (!ok) {
        trace("Unsupported or corrupted audio file.");
        SDL_free(entry->path);
        SDL_free(entry);
        trace_pop();
        return nullptr;
    }
    if (decoded.kind == AUDIO_FILE_WAV) {
        if (decoded.rate > 44100) {
            char* dir = path_directory(path);
            log_error("Engine",
                      "* ERROR: Invalid sample rate for =%s=.\nFile =%s= has a sample rate of %dHz, please resample to "
                      "44100Hz.\nYou can use ~ffmpeg~ to resample audio.\n#+begin_src\n  ffmpeg -i %s -ar 44100 "
                      "%soutput.wav\n#+end_src",
                      path, path, static_cast<int>(decoded.rate), path, dir ? dir : "");
            SDL_free(dir);
        }
        trace("Loaded a .wav file");
    } else if (decoded.kind == AUDIO_FILE_OGG) {
        trace("Loaded an .ogg file");
    } else {
        trace("Loaded an .mp3 file");
    }

    alGetError();
    ALuint name = 0;
    alGenBuffers(1, &name);
    if (alGetError() == AL_NO_ERROR && name != 0) {
        g_audio.trace_buffer_label(name, path);
        alBufferData(name, al_format(decoded.bits, decoded.channels), decoded.data, static_cast<ALsizei>(decoded.size),
                     static_cast<ALsizei>(decoded.rate));
        entry->al_buffer = name;
    } else {
        trace("Failed to generate AL buffer!");
    }
    entry->size = decoded.size;
    entry->bits = decoded.bits;
    entry->channels = decoded.channels;
    entry->rate = decoded.rate;
    audio_decoded_free(&decoded);
    entry->next = g_audio.cache;
    g_audio.cache = entry;
    trace_pop();
    return entry;
}

AudioBuffer* get_buffer(const char* path)
{
    if (!path) return nullptr;
    for (AudioBuffer* entry = g_audio.cache; entry; entry = entry->next) {
        if (std::strcmp(entry->path, path) == 0) return entry->al_buffer ? entry : nullptr;
    }
    AudioBuffer* entry = cachenew_buffer(path);
    return entry && entry->al_buffer ? entry : nullptr;
}

// ---- sources -----------------------------------------------------------------------------------

// Clamps the requested position and applies it. A position at or past the end of a sound that does
// not loop is its end: nothing is applied (OpenAL would refuse the offset and keep playing) and the
// caller stops the sound. A looping sound goes to 0, and a generated stream, which has no length,
// always seeks to 0. True when the position is the end.
bool seek(AudioSource* source)
{
    float t = source->playtime;
    if (!(t >= 0.0f)) t = 0.0f;
    bool ended = false;
    if (t >= source->length) {
        if (source->looping || source->length <= 0.0f) {
            t = 0.0f;
        } else {
            t = source->length;
            ended = true;
        }
    }
    source->playtime = t;
    source->applied_playtime = t;
    if (!ended) alSourcef(source->al_source, AL_SEC_OFFSET, t);
    return ended;
}

// A sound started at its end waits there unplayed: the next update either moves it (a seek) or ends it.
bool waits_at_end(const AudioSource* source)
{
    return source->input_type != AUDIO_INPUT_DYNAMIC && !source->looping &&
           source->applied_playtime >= source->length;
}

bool needs_seek(const AudioSource* source)
{
    return !(source->playtime == source->applied_playtime);  // NaN differs from everything
}

void apply_parameters(AudioSource* source, float volume)
{
    alSource3f(source->al_source, AL_POSITION, source->x, 0.0f, source->y);
    alSourcef(source->al_source, AL_GAIN, volume * source->gain);
    alSourcef(source->al_source, AL_PITCH, source->pitch);
}

void link_live(AudioSource* source)
{
    source->next = nullptr;
    source->prev = g_audio.live_head;
    if (g_audio.live_head) g_audio.live_head->next = source;
    g_audio.live_head = source;
}

bool procedural_params_sound(const AudioSource* d)
{
    return g_audio.float_ok && d->input && (d->channels == 1 || d->channels == 2) && d->rate != 0;
}

// One block from a generated stream's generator, in a new SDL_malloc'd array; NULL when the stream
// is over. Stereo input of odd length is cut to whole frames. Only NULL ends the stream: an empty
// block is queued like any other (the game had nothing to give this time) and the stream goes on.
float* make_block(AudioSource* source, uint32_t* count)
{
    trace_push("fill_procedural_buffer");
    *count = 0;
    float* samples = nullptr;
    if (!g_audio.float_ok) {
        trace("uhoh, no float32 support!");
    } else if (source->input_type != AUDIO_INPUT_DYNAMIC) {
        trace("uhoh, not a procedural source!");
    } else {
        auto generator = reinterpret_cast<AudioGenerator>(const_cast<void*>(source->input));
        samples = generator(source->data.user, count);
        *count -= *count % source->channels;
        if (!samples) trace("Procedural callback returned NULL, we're done.");
    }
    trace_pop();
    return samples;
}

// Uploads a made block into the buffer, frees the block and queues the buffer on the source.
void queue_block(AudioSource* source, ALuint buffer, float* samples, uint32_t count)
{
    alBufferData(buffer, al_format(32, source->channels), samples, static_cast<ALsizei>(count * 4u),
                 static_cast<ALsizei>(source->rate));
    SDL_free(samples);
    alSourceQueueBuffers(source->al_source, 1, &buffer);
}

void stream_over(AudioSource* source)
{
    trace("Procedural buffer says stop. Marking source as draining so we don't queue more.");
    source->draining = 1;
}

// Gives a generated stream new blocks for the buffers it played; answers the state to go on with
// (paused for a stream that ran dry: the caller starts it again).
// A stream whose queue runs dry stops, and OpenAL then counts every buffer on it as played, also one
// queued after the stop. So the blocks are made first, while the source plays on (the game's
// callable may take longer than the queue lasts), and handed over together; a source found stopped
// after that played everything queued before them and starts again from the new blocks alone.
// Otherwise the next pass would take a block that never sounded off the queue with the played ones.
ALint refill_stream(AudioSource* source, ALint state)
{
    ALuint al = source->al_source;
    ALint processed = 0;
    alGetSourcei(al, AL_BUFFERS_PROCESSED, &processed);
    float* blocks[2] = {nullptr, nullptr};
    uint32_t counts[2] = {0, 0};
    ALint made = 0;
    while (made < processed && made < 2) {
        blocks[made] = make_block(source, &counts[made]);
        if (!blocks[made]) {
            stream_over(source);
            break;
        }
        ++made;
    }
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(al, 1, &buffer);
        if (i < made) queue_block(source, buffer, blocks[i], counts[i]);
    }
    if (made == 0) return state;

    ALint now = AL_INITIAL;
    alGetSourcei(al, AL_SOURCE_STATE, &now);
    if (now != AL_STOPPED) return now;
    trace("Streaming source appears to have suffered buffer queue starvation.");
    // The buffers ahead of the new blocks played before the stop: they take the blocks after them.
    ALint queued = 0;
    alGetSourcei(al, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = made; i < queued; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(al, 1, &buffer);
        if (source->draining) continue;
        uint32_t count = 0;
        float* samples = make_block(source, &count);
        if (samples) queue_block(source, buffer, samples, count);
        else stream_over(source);
    }
    return AL_PAUSED;
}

}  // namespace

bool audio_init()
{
    g_audio.device = alcOpenDevice(nullptr);
    g_audio.context = g_audio.device ? alcCreateContext(g_audio.device, nullptr) : nullptr;
    if (!g_audio.context) {
        close_device();
        if (!open_loopback()) {
            close_device();
            return false;
        }
        log_info("Engine", "No audio playback device; sound is mixed and discarded.");
    }
    alcMakeContextCurrent(g_audio.context);

    g_audio.float_ok = alIsExtensionPresent("AL_EXT_FLOAT32");
    if (g_audio.float_ok) {
        g_audio.format_mono_float = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        g_audio.format_stereo_float = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    if (alcIsExtensionPresent(g_audio.device, "ALC_EXT_trace_info")) {
        g_audio.trace_device_label = alc_entry<TraceDeviceLabelFn>("alcTraceDeviceLabel", trace_device_label_none);
        g_audio.trace_context_label = alc_entry<TraceContextLabelFn>("alcTraceContextLabel", trace_context_label_none);
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        g_audio.trace_push_scope = al_entry<TracePushScopeFn>("alTracePushScope", trace_push_scope_none);
        g_audio.trace_pop_scope = al_entry<TracePopScopeFn>("alTracePopScope", trace_pop_scope_none);
        g_audio.trace_message = al_entry<TraceMessageFn>("alTraceMessage", trace_message_none);
        g_audio.trace_buffer_label = al_entry<TraceObjectLabelFn>("alTraceBufferLabel", trace_object_label_none);
        g_audio.trace_source_label = al_entry<TraceObjectLabelFn>("alTraceSourceLabel", trace_object_label_none);
    }
    g_audio.trace_device_label(g_audio.device, "Main output device");
    g_audio.trace_context_label(g_audio.context, "Main output context");
    return true;
}

AudioSource* audio_play_source(const AudioSource* description, float volume)
{
    trace_push("audio_play_source");
    AudioBuffer* buffer = nullptr;
    switch (description->input_type) {
    case AUDIO_INPUT_FILE:
        trace("audio from a file");
        buffer = get_buffer(static_cast<const char*>(description->input));
        if (!buffer) {
            trace("get_buffer failed!");
            trace_pop();
            return nullptr;
        }
        break;
    case AUDIO_INPUT_STATIC:
    case AUDIO_INPUT_DYNAMIC:
        trace(description->input_type == AUDIO_INPUT_STATIC ? "static procedural audio" : "dynamic procedural audio");
        if (!procedural_params_sound(description)) {
            trace("bogus params supplied");
            trace_pop();
            return nullptr;
        }
        break;
    default:
        trace("unknown audio source input type?!");
        trace_pop();
        return nullptr;
    }

    auto* source = static_cast<AudioSource*>(SDL_malloc(sizeof(AudioSource)));
    if (!source) {
        trace("Out of memory!");
        trace_pop();
        return nullptr;
    }
    *source = *description;
    alGetError();
    alGenSources(1, &source->al_source);
    if (alGetError() != AL_NO_ERROR) {
        trace("Failed to generate AL source!");
        SDL_free(source);
        trace_pop();
        return nullptr;
    }
    source->finished = 0;

    switch (source->input_type) {
    case AUDIO_INPUT_FILE:
        source->input = buffer->path;
        ++buffer->refcount;
        source->data.buffer = buffer;
        alSourcei(source->al_source, AL_BUFFER, static_cast<ALint>(buffer->al_buffer));
        alSourcei(source->al_source, AL_LOOPING, AL_FALSE);
        source->channels = buffer->channels;
        source->rate = buffer->rate;
        source->length = static_cast<float>(buffer->size / (buffer->channels * buffer->bits / 8)) /
                         static_cast<float>(buffer->rate);
        break;
    case AUDIO_INPUT_STATIC: {
        ALuint name = 0;
        alGenBuffers(1, &name);
        alBufferData(name, al_format(32, source->channels), source->input,
                     static_cast<ALsizei>(source->data.samples.count * 4u), static_cast<ALsizei>(source->rate));
        source->data.samples.al_buffer = name;
        source->length = static_cast<float>(source->data.samples.count / source->channels) /
                         static_cast<float>(source->rate);
        alSourcei(source->al_source, AL_BUFFER, static_cast<ALint>(name));
        alSourcei(source->al_source, AL_LOOPING, AL_FALSE);
        break;
    }
    case AUDIO_INPUT_DYNAMIC:
        alGenBuffers(2, source->al_buffers);
        source->draining = 0;
        source->length = 0.0f;
        if (!fill_procedural_buffer(source, source->al_buffers[0])) {
            trace("Failed to fill first procedural buffer!");
            source->paused = 1;
            source->finished = 1;
        } else if (!fill_procedural_buffer(source, source->al_buffers[1])) {
            trace("Failed to fill second procedural buffer!");
            source->draining = 1;
        }
        break;
    }

    apply_parameters(source, volume);
    // A start position at or past the end is kept unplayed, not ended: the audio hash starts a new
    // entry silently and moves it back to 0 with the next pass.
    bool at_end = needs_seek(source) && seek(source);
    if (!source->paused && !source->finished && !at_end) alSourcePlay(source->al_source);

    source->handle = registry_add(source);
    link_live(source);
    trace_pop();
    return source;
}

int fill_procedural_buffer(AudioSource* source, uint32_t al_buffer)
{
    uint32_t count = 0;
    float* samples = make_block(source, &count);
    if (!samples) return 0;
    queue_block(source, al_buffer, samples, count);
    return 1;
}

void audio_update_source(AudioSource* source, float volume)
{
    trace_push("audio_update_source");
    ALuint al = source->al_source;
    if (source->input_type != AUDIO_INPUT_DYNAMIC) alSourcei(al, AL_LOOPING, AL_FALSE);
    if (needs_seek(source) && seek(source)) {
        alSourceStop(al);
        trace("Marking source as finished.");
        source->finished = 1;
        trace_pop();
        return;
    }
    apply_parameters(source, volume);
    ALint state = AL_INITIAL;
    alGetSourcei(al, AL_SOURCE_STATE, &state);
    if (source->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(al);
        } else if (state == AL_STOPPED) {
            trace("Marking source as finished.");
            source->finished = 1;
        }
    } else {
        if (source->input_type == AUDIO_INPUT_DYNAMIC && !source->draining) {
            state = refill_stream(source, state);
        }
        if (state == AL_INITIAL && waits_at_end(source)) {
            trace("Marking source as finished.");
            source->finished = 1;
        } else if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(al);
        } else if (state == AL_STOPPED) {
            trace("Marking source as finished.");
            source->finished = 1;
        }
    }
    ALfloat offset = 0.0f;
    alGetSourcef(al, AL_SEC_OFFSET, &offset);
    source->applied_playtime = offset;
    source->playtime = offset;
    trace_pop();
}

void audio_stop_source(AudioSource* source)
{
    if (!source) return;
    trace_push("audio_stop_source");
    audio_live_unlink(source);
    registry_remove(source->handle);
    alSourceStop(source->al_source);
    alSourcei(source->al_source, AL_BUFFER, 0);
    alDeleteSources(1, &source->al_source);
    switch (source->input_type) {
    case AUDIO_INPUT_DYNAMIC: alDeleteBuffers(2, source->al_buffers); break;
    case AUDIO_INPUT_STATIC: alDeleteBuffers(1, &source->data.samples.al_buffer); break;
    case AUDIO_INPUT_FILE:
        if (source->data.buffer) --source->data.buffer->refcount;
        break;
    }
    SDL_free(source);
    trace_pop();
}

void audio_quit()
{
    trace_push("audio_quit");
    if (g_audio.context) alListenerf(AL_GAIN, 0.0f);
    while (g_audio.live_head) audio_stop_source(g_audio.live_head);
    for (AudioBuffer* entry = g_audio.cache; entry;) {
        AudioBuffer* next = entry->next;
        if (entry->al_buffer) alDeleteBuffers(1, &entry->al_buffer);
        SDL_free(entry->path);
        SDL_free(entry);
        entry = next;
    }
    g_audio.cache = nullptr;
    trace_pop();
    close_device();
    g_audio.float_ok = false;
    g_audio.format_mono_float = 0;
    g_audio.format_stereo_float = 0;
}

AudioSource* audio_live_head()
{
    return g_audio.live_head;
}

void audio_live_set_head(AudioSource* head)
{
    g_audio.live_head = head;
}

void audio_live_unlink(AudioSource* source)
{
    if (g_audio.live_head == source) g_audio.live_head = source->prev;
    if (source->next) source->next->prev = source->prev;
    if (source->prev) source->prev->next = source->next;
    source->next = nullptr;
    source->prev = nullptr;
}

AudioSource* audio_source_lookup(uint64_t handle)
{
    uint32_t index = static_cast<uint32_t>(handle & 0xffffffffu) - 1u;
    if (index >= g_slots.size()) return nullptr;
    const Slot& slot = g_slots[index];
    return slot.source && slot.generation == static_cast<uint32_t>(handle >> 32) ? slot.source : nullptr;
}

const AudioBuffer* audio_buffer_cache()
{
    return g_audio.cache;
}

bool audio_float_supported()
{
    return g_audio.float_ok;
}

void audio_set_trace_hook(AudioTraceHook hook, void* user)
{
    g_audio.hook = hook;
    g_audio.hook_user = user;
}
