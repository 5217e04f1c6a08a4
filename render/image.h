// Image decoding from the virtual file system into 8-bit RGBA, header-only size reads,
// and PNG encoding of RGBA pixels. Reentrant: any thread; no shared state. Images refused before
// decoding are logged (rate-limited).
#pragma once

#include <cstddef>
#include <cstdint>

// Pixels are R, G, B, A bytes (ABGR8888 on little-endian), rows top to bottom, no gaps.
enum {
    IMAGE_MAX_DIMENSION = 32768,   // larger images are refused before any allocation
};

uint8_t* image_load_rgba(const char* path, int* out_w, int* out_h);  // decoded pixels (free with image_free) or null
bool image_read_size(const char* path, int* out_w, int* out_h);      // header only; false (0, 0) when not an image or its size fails image_size_ok
uint8_t* image_encode_png(const uint8_t* pixels, int w, int h, int new_w, int new_h,
                          size_t* out_size);                          // PNG bytes (free with image_free) or null
void image_free(void* data);                                          // frees results of this file's functions
constexpr int64_t IMAGE_MAX_BYTES = int64_t(1) << 30;              // decoded RGBA bytes, as for textures
bool image_size_ok(int64_t w, int64_t h);                             // positive, within IMAGE_MAX_DIMENSION and IMAGE_MAX_BYTES
uint64_t image_min_data_bytes(const uint8_t* head, size_t n, int64_t w, int64_t h);  // fewest bytes a file whose first n bytes are head needs for w x h pixels; 0 unknown

int vfs_stbi_read(void* user, char* data, int size);                 // stb_image read callback (PHYSFS_File*)
void vfs_stbi_skip(void* user, int n);                                // stb_image skip callback
int vfs_stbi_eof(void* user);                                         // stb_image end-of-file callback
