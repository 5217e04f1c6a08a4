// The zlib format (RFC 1950) over the system's zlib: a one-call compressor with the library's
// bound, and a streaming decompressor whose output grows per call up to a cap, so bad or hostile
// data can neither loop nor allocate without bound. No script values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ZLIB_UNCOMPRESS_MAX = 256u * 1024u * 1024u;  // a larger result answers nothing

size_t zlib_compress_bound(size_t length);  // room one call of zlib_compress_into may need (64-bit, never overflows)
bool zlib_compress_into(const void* data, size_t length, void* out, size_t capacity, size_t* produced);  // default level; false on failure

// Decompresses into a buffer from grow(ctx, old, new_capacity) (realloc-like: answers the new block
// or nullptr, keeps the old on failure). *out is the final block (the caller frees it the way grow
// allocates), *produced its used length. False for data that is not valid and complete zlib data,
// for a result beyond max_output bytes, and when grow fails; *out is then nullptr (freed through grow(ctx, old, 0)).
typedef void* (*ZlibGrowFn)(void* ctx, void* old_block, size_t new_capacity);
bool zlib_uncompress_with(const void* data, size_t length, size_t max_output, ZlibGrowFn grow, void* ctx,
                          void** out, size_t* produced);
