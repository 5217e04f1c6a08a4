// Image decoding from the virtual file system into 8-bit RGBA, header-only size reads,
// and PNG encoding of RGBA pixels. Reentrant: any thread. A file that exists but is not loaded is
// logged with the reason (rate-limited), or the reason is handed to the caller. A read that takes
// renderer.slow_image_ms or longer is logged (with the file, its size and the time) whatever the
// outcome, and while it runs the quit watchdog knows what the engine is doing.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixels are R, G, B, A bytes (ABGR8888 on little-endian), rows top to bottom, no gaps.
enum {
    IMAGE_MAX_DIMENSION = 32768,   // larger images are refused before any allocation
    IMAGE_SLOW_MS_DEFAULT = 1000,  // renderer.slow_image_ms
    IMAGE_SLOW_MS_MAX = 3600000,
};

bool image_register_cvars();       // renderer.slow_image_ms

// Why image_load_rgba_why gave no pixels.
enum ImageFailureKind {
    IMAGE_FAILED_NOTHING,       // it loaded
    IMAGE_FAILED_MISSING,       // no file at the path
    IMAGE_FAILED_UNREADABLE,    // something is there that cannot be opened (a directory, no permission)
    IMAGE_FAILED_UNDECODABLE,   // a decoder refused the file: damaged, cut short, or in no format it reads
    IMAGE_FAILED_SIZE,          // its header claims an empty size, or more than an image may have
    IMAGE_FAILED_CLAIM,         // its header claims more pixels than the file can hold
    IMAGE_FAILED_KINDS
};
struct ImageFailure {
    int kind;                   // ImageFailureKind
    char reason[640];           // what is wrong, to follow "Image 'path' " ("cannot be decoded as PNG ...")
    const char* advice;         // what to do about it, one sentence (static text)
};

uint8_t* image_load_rgba(const char* path, int* out_w, int* out_h);  // decoded pixels (free with image_free) or null;
                                                                      // logs why a file there was not loaded (rate-limited)
uint8_t* image_load_rgba_why(const char* path, int* out_w, int* out_h,
                             ImageFailure* failure);                  // the same, logging nothing: why goes to failure
bool image_read_size(const char* path, int* out_w, int* out_h);      // header only; false (0, 0) when not an image or its size fails image_size_ok
uint8_t* image_encode_png(const uint8_t* pixels, int w, int h, int new_w, int new_h,
                          size_t* out_size);                          // PNG bytes (free with image_free) or null
void image_free(void* data);                                          // frees results of this file's functions
constexpr int64_t IMAGE_MAX_BYTES = int64_t(1) << 30;              // decoded RGBA bytes, as for textures
bool image_size_ok(int64_t w, int64_t h);                             // positive, within IMAGE_MAX_DIMENSION and IMAGE_MAX_BYTES
uint64_t image_min_data_bytes(const uint8_t* head, size_t n, int64_t w, int64_t h);  // fewest bytes a file whose first n bytes are head needs for w x h pixels; 0 unknown

int vfs_stbi_read(void* user, char* data, int size);                 // stb_image read callback (VfsFile*)
void vfs_stbi_skip(void* user, int n);                                // stb_image skip callback
int vfs_stbi_eof(void* user);                                         // stb_image end-of-file callback
