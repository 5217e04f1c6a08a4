// zlib compression and capped, growing decompression. Any thread; no state.
#include "services/zlib_codec.h"

#include <zlib.h>

#include <climits>
#include <cstring>

size_t zlib_compress_bound(size_t length)
{
    // compressBound takes a uLong; ours is computed in 64 bits the same way with room to spare.
    return length + length / 1000 + (length >> 12) + (length >> 14) + (length >> 25) + 64;
}

bool zlib_compress_into(const void* data, size_t length, void* out, size_t capacity, size_t* produced)
{
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (deflateInit(&s, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    unsigned char* dst = static_cast<unsigned char*>(out);
    size_t in_left = length;
    size_t out_left = capacity;
    int status = Z_OK;
    // avail_in/avail_out are 32-bit: feed both in chunks.
    while (status == Z_OK || status == Z_BUF_ERROR) {
        uInt in_chunk = in_left > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(in_left);
        uInt out_chunk = out_left > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(out_left);
        if (out_chunk == 0) break;
        s.next_in = const_cast<unsigned char*>(in);
        s.avail_in = in_chunk;
        s.next_out = dst;
        s.avail_out = out_chunk;
        int flush = in_left == in_chunk ? Z_FINISH : Z_NO_FLUSH;
        status = deflate(&s, flush);
        size_t consumed = in_chunk - s.avail_in;
        size_t written = out_chunk - s.avail_out;
        in += consumed;
        in_left -= consumed;
        dst += written;
        out_left -= written;
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR && consumed == 0 && written == 0) break;
    }
    deflateEnd(&s);
    if (status != Z_STREAM_END) return false;
    *produced = capacity - out_left;
    return true;
}

bool zlib_uncompress_with(const void* data, size_t length, size_t max_output, ZlibGrowFn grow, void* ctx,
                          void** out, size_t* produced)
{
    *out = nullptr;
    *produced = 0;
    z_stream s;
    std::memset(&s, 0, sizeof s);
    if (inflateInit(&s) != Z_OK) return false;

    // Start from a guess of four times the input and double while more comes, never past the cap.
    size_t capacity = length > max_output / 4 ? max_output : length * 4;
    if (capacity < 256) capacity = max_output < 256 ? max_output : 256;
    void* block = grow(ctx, nullptr, capacity ? capacity : 1);
    if (!block) {
        inflateEnd(&s);
        return false;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    size_t in_left = length;
    size_t used = 0;
    bool ok = false;
    for (;;) {
        if (used == capacity) {
            if (capacity >= max_output) break;  // more output than allowed
            size_t next = capacity > max_output / 2 ? max_output : capacity * 2;
            void* bigger = grow(ctx, block, next);
            if (!bigger) break;
            block = bigger;
            capacity = next;
        }
        uInt in_chunk = in_left > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(in_left);
        size_t room = capacity - used;
        uInt out_chunk = room > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<uInt>(room);
        s.next_in = const_cast<unsigned char*>(in);
        s.avail_in = in_chunk;
        s.next_out = static_cast<unsigned char*>(block) + used;
        s.avail_out = out_chunk;
        int status = inflate(&s, Z_NO_FLUSH);
        size_t consumed = in_chunk - s.avail_in;
        size_t written = out_chunk - s.avail_out;
        in += consumed;
        in_left -= consumed;
        used += written;
        if (status == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (status == Z_OK) continue;
        // Z_BUF_ERROR: no progress was possible. With room left that means the input ended early.
        if (status == Z_BUF_ERROR && used == capacity) continue;
        break;  // Z_DATA_ERROR, Z_MEM_ERROR, Z_NEED_DICT, or truncated input
    }
    inflateEnd(&s);
    if (!ok) {
        grow(ctx, block, 0);
        return false;
    }
    *out = block;
    *produced = used;
    return true;
}
