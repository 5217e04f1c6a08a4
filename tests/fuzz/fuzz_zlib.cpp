// libFuzzer target: capped, growing decompression of arbitrary bytes, and compression of the result
// read back to the same bytes. No script VM.
#include "services/zlib_codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void* grow(void*, void* old_block, size_t capacity)
{
    if (capacity == 0) {
        std::free(old_block);
        return nullptr;
    }
    return std::realloc(old_block, capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    void* out = nullptr;
    size_t produced = 0;
    // A small cap keeps every input's cost bounded, as the engine's cap does for games.
    if (zlib_uncompress_with(data, size, 1u << 22, grow, nullptr, &out, &produced)) {
        std::vector<unsigned char> packed(zlib_compress_bound(produced));
        size_t packed_len = 0;
        if (!zlib_compress_into(out, produced, packed.data(), packed.size(), &packed_len)) __builtin_trap();
        void* again = nullptr;
        size_t again_len = 0;
        if (!zlib_uncompress_with(packed.data(), packed_len, 1u << 22, grow, nullptr, &again, &again_len)) __builtin_trap();
        if (again_len != produced || std::memcmp(again, out, produced) != 0) __builtin_trap();
        std::free(again);
        std::free(out);
    }
    return 0;
}
