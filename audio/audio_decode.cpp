// Sound file decoding from memory. The decoders are tried on the whole file by content, in the order
// WAV, Ogg Vorbis, MP3; the name of the file plays no part. Any thread; no shared state except the
// one-time mpg123 library set-up.
#include "audio/audio_decode.h"

#include <SDL2/SDL.h>
#include <mpg123.h>

#include <climits>
#include <cstring>
#include <vector>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace {

// Growable sample block in SDL memory; refuses to pass AUDIO_DECODE_MAX_BYTES.
struct SampleBlock {
    uint8_t* data = nullptr;
    size_t used = 0;
    size_t capacity = 0;
};

bool block_reserve(SampleBlock* block, size_t extra)
{
    if (extra > AUDIO_DECODE_MAX_BYTES || block->used > AUDIO_DECODE_MAX_BYTES - extra) return false;
    size_t need = block->used + extra;
    if (need <= block->capacity) return true;
    size_t capacity = block->capacity ? block->capacity : 65536;
    while (capacity < need) capacity *= 2;
    if (capacity > AUDIO_DECODE_MAX_BYTES) capacity = AUDIO_DECODE_MAX_BYTES;
    auto* grown = static_cast<uint8_t*>(SDL_realloc(block->data, capacity));
    if (!grown) return false;
    block->data = grown;
    block->capacity = capacity;
    return true;
}

// Every RIFF chunk must fit in the file: the WAV loader allocates a chunk's declared length before
// it reads, so a small file could ask for gigabytes.
bool riff_chunks_fit(const uint8_t* bytes, size_t size)
{
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return true;
    size_t pos = 12;
    while (size - pos >= 8) {
        uint32_t length = uint32_t(bytes[pos + 4]) | uint32_t(bytes[pos + 5]) << 8 | uint32_t(bytes[pos + 6]) << 16 |
                          uint32_t(bytes[pos + 7]) << 24;
        if (length > size - pos - 8) return false;
        pos += 8 + size_t(length) + (length & 1);
        if (pos > size) break;
    }
    return true;
}

bool decode_wav(const void* bytes, size_t size, bool float_ok, AudioDecoded* out)
{
    if (size > INT_MAX) return false;
    if (!riff_chunks_fit(static_cast<const uint8_t*>(bytes), size)) return false;
    SDL_RWops* stream = SDL_RWFromConstMem(bytes, static_cast<int>(size));
    if (!stream) return false;
    SDL_AudioSpec wav_format;
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(stream, 1, &wav_format, &samples, &length)) return false;
    uint32_t bits = 0;
    if (wav_format.format == AUDIO_S16LSB) bits = 16;
    else if (wav_format.format == AUDIO_U8) bits = 8;
    else if (wav_format.format == AUDIO_F32LSB && float_ok) bits = 32;
    if (bits == 0 || (wav_format.channels != 1 && wav_format.channels != 2) || wav_format.freq <= 0 || length > AUDIO_DECODE_MAX_BYTES) {
        SDL_FreeWAV(samples);
        return false;
    }
    // Keep one allocator for every decoder's output.
    void* copy = SDL_malloc(length ? length : 1);
    if (!copy) {
        SDL_FreeWAV(samples);
        return false;
    }
    if (length) std::memcpy(copy, samples, length);
    SDL_FreeWAV(samples);
    *out = {AUDIO_FILE_WAV, copy, length, bits, wav_format.channels, static_cast<uint32_t>(wav_format.freq)};
    return true;
}

uint32_t read_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The Vorbis comment header's lengths must fit inside its packet: the decoder allocates and copies
// by them unchecked (a length of 0xffffffff writes outside its memory).
bool vorbis_comments_fit(const std::vector<uint8_t>& packet)
{
    if (packet.size() < 7 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) return true;
    size_t at = 7, end = packet.size();
    auto take_length = [&](uint32_t* value) {
        if (end - at < 4) return false;
        *value = read_le32(packet.data() + at);
        at += 4;
        return true;
    };
    uint32_t vendor = 0, count = 0;
    if (!take_length(&vendor) || vendor > end - at) return false;
    at += vendor;
    if (!take_length(&count) || count > (end - at) / 4) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!take_length(&length) || length > end - at) return false;
        at += length;
    }
    return true;
}

// Walks the Ogg pages up to the end of the second packet (the comment header) and checks it.
bool ogg_comment_header_sound(const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> packet;
    int packet_index = 0;
    size_t pos = 0;
    while (size - pos >= 27) {
        if (std::memcmp(bytes + pos, "OggS", 4) != 0) return false;
        size_t segments = bytes[pos + 26];
        size_t data = pos + 27 + segments;
        if (data > size) return false;
        for (size_t i = 0; i < segments; ++i) {
            size_t lace = bytes[pos + 27 + i];
            if (lace > size - data) return false;
            if (packet_index == 1) packet.insert(packet.end(), bytes + data, bytes + data + lace);
            data += lace;
            if (lace < 255) {
                if (packet_index == 1) return vorbis_comments_fit(packet);
                ++packet_index;
            }
        }
        pos = data;
    }
    return false;
}

bool decode_ogg(const void* bytes, size_t size, AudioDecoded* out)
{
    if (size > INT_MAX) return false;
    if (!ogg_comment_header_sound(static_cast<const uint8_t*>(bytes), size)) return false;
    // The decoder works inside one arena of ours: its set-up sizes come from the file, and its own
    // heap use leaks on some malformed headers. A file that needs more gets a larger arena.
    stb_vorbis* vorbis = nullptr;
    char* arena = nullptr;
    for (int arena_size = 256 * 1024; arena_size <= 16 * 1024 * 1024 && !vorbis; arena_size *= 4) {
        SDL_free(arena);
        arena = static_cast<char*>(SDL_malloc(static_cast<size_t>(arena_size)));
        if (!arena) return false;
        stb_vorbis_alloc alloc = {arena, arena_size};
        int error = 0;
        vorbis = stb_vorbis_open_memory(static_cast<const unsigned char*>(bytes), static_cast<int>(size), &error, &alloc);
        if (!vorbis && error != VORBIS_outofmem) break;
    }
    if (!vorbis) {
        SDL_free(arena);
        return false;
    }
    stb_vorbis_info info = stb_vorbis_get_info(vorbis);
    bool ok = (info.channels == 1 || info.channels == 2) && info.sample_rate > 0;
    SampleBlock block;
    const size_t chunk_frames = 4096;
    while (ok) {
        size_t chunk_bytes = chunk_frames * static_cast<size_t>(info.channels) * 2;
        if (!block_reserve(&block, chunk_bytes)) {
            ok = false;
            break;
        }
        int frames = stb_vorbis_get_frame_short_interleaved(vorbis, info.channels,
                                                            reinterpret_cast<short*>(block.data + block.used),
                                                            static_cast<int>(chunk_frames) * info.channels);
        if (frames <= 0) break;
        block.used += static_cast<size_t>(frames) * static_cast<size_t>(info.channels) * 2;
    }
    stb_vorbis_close(vorbis);
    SDL_free(arena);
    if (!ok || block.used == 0) {
        SDL_free(block.data);
        return false;
    }
    *out = {AUDIO_FILE_OGG, block.data, static_cast<uint32_t>(block.used), 16, static_cast<uint32_t>(info.channels),
            info.sample_rate};
    return true;
}

bool mpg123_ready()
{
    static int state = 0;  // 0 unknown, 1 ready, -1 failed
    if (state == 0) state = mpg123_init() == MPG123_OK ? 1 : -1;
    return state == 1;
}

bool decode_mp3(const void* bytes, size_t size, AudioDecoded* out)
{
    if (!mpg123_ready()) return false;
    int error = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &error);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0);
    // Float output only, at whatever rate and channel count the stream has.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    SampleBlock block;
    long rate = 0;
    int channels = 0;
    bool ok = mpg123_open_feed(mh) == MPG123_OK &&
              mpg123_feed(mh, static_cast<const unsigned char*>(bytes), size) == MPG123_OK;
    while (ok) {
        if (!block_reserve(&block, 32768)) {
            ok = false;
            break;
        }
        size_t done = 0;
        int result = mpg123_read(mh, block.data + block.used, 32768, &done);
        if (result == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int new_channels = 0, encoding = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &encoding);
            // A stream that changes its layout midway ends where it changed.
            if (channels != 0 && (new_rate != rate || new_channels != channels)) break;
            if (encoding != MPG123_ENC_FLOAT_32 || (new_channels != 1 && new_channels != 2) || new_rate <= 0) {
                ok = false;
                break;
            }
            rate = new_rate;
            channels = new_channels;
            continue;
        }
        if (channels != 0) block.used += done;
        if (result != MPG123_OK) break;  // MPG123_NEED_MORE: the whole file was fed; DONE or an error
    }
    mpg123_delete(mh);
    size_t frame_bytes = static_cast<size_t>(channels) * 4;
    if (ok && frame_bytes) block.used -= block.used % frame_bytes;
    if (!ok || channels == 0 || block.used == 0) {
        SDL_free(block.data);
        return false;
    }
    *out = {AUDIO_FILE_MP3, block.data, static_cast<uint32_t>(block.used), 32, static_cast<uint32_t>(channels),
            static_cast<uint32_t>(rate)};
    return true;
}

}  // namespace

bool audio_decode(const void* bytes, size_t size, bool float_ok, AudioDecoded* out)
{
    *out = {};
    if (!bytes || size == 0) return false;
    if (decode_wav(bytes, size, float_ok, out)) return true;
    if (decode_ogg(bytes, size, out)) return true;
    if (float_ok && decode_mp3(bytes, size, out)) return true;
    *out = {};
    return false;
}

void audio_decoded_free(AudioDecoded* decoded)
{
    SDL_free(decoded->data);
    *decoded = {};
}
