// Fuzz target: the sound file decoders (WAV, Ogg Vorbis, MP3) over bytes from memory, with and
// without float output, the way the buffer cache hands them a game's sound file.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "audio/audio_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool float_ok : {true, false}) {
        AudioDecoded out;
        if (audio_decode(data, size, float_ok, &out)) {
            // Touch the whole block: a size that lies about the data shows up here.
            volatile uint8_t sum = 0;
            const auto* bytes = static_cast<const uint8_t*>(out.data);
            for (uint32_t i = 0; i < out.size; ++i) sum = uint8_t(sum + bytes[i]);
            (void)sum;
        }
        audio_decoded_free(&out);
    }
    return 0;
}
