// Sound file decoding from memory: WAV (SDL), Ogg Vorbis (stb_vorbis) and MP3 (mpg123) into one
// block of interleaved samples ready for an OpenAL buffer. Pure functions over bytes: any thread,
// no OpenAL, no script values; the input is outside data and every size is bounded before use.
#pragma once

#include <cstddef>
#include <cstdint>

enum AudioFileKind : uint32_t {
    AUDIO_FILE_NONE = 0,
    AUDIO_FILE_WAV = 1,
    AUDIO_FILE_OGG = 2,
    AUDIO_FILE_MP3 = 3,
};

struct AudioDecoded {
    AudioFileKind kind;  // which decoder took the file
    void* data;          // interleaved samples: u8, s16 little-endian or f32 (bits 8, 16, 32)
    uint32_t size;       // bytes of data
    uint32_t bits;       // 8, 16 or 32 (float)
    uint32_t channels;   // 1 or 2
    uint32_t rate;       // frames per second
};

constexpr uint32_t AUDIO_DECODE_MAX_BYTES = 1u << 30;  // decoded data above this is refused

bool audio_decode(const void* bytes, size_t size, bool float_ok, AudioDecoded* out);  // tries WAV, Ogg, MP3 in turn; false (out zeroed) when none decodes
void audio_decoded_free(AudioDecoded* decoded);                                       // frees the samples; zeroes the record
