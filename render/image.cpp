// Image loading through PhysicsFS with stb_image, header-only size reads, and PNG output
// with LodePNG. Called on the main thread (textures, cursors, icon) and on the simulation
// thread (load_image, calcspritebox); every call opens its own file handle.
#include "render/image.h"

#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stb_image.h>

#include <cstdlib>
#include <cstring>

namespace {

stbi_io_callbacks vfs_callbacks() {
    stbi_io_callbacks cb;
    cb.read = vfs_stbi_read;
    cb.skip = vfs_stbi_skip;
    cb.eof = vfs_stbi_eof;
    return cb;
}

}  // namespace

int vfs_stbi_read(void* user, char* data, int size) {
    if (size <= 0) return 0;
    PHYSFS_sint64 got = PHYSFS_readBytes((PHYSFS_File*)user, data, (PHYSFS_uint64)size);
    return got < 0 ? 0 : (int)got;
}

void vfs_stbi_skip(void* user, int n) {
    PHYSFS_File* f = (PHYSFS_File*)user;
    PHYSFS_sint64 pos = PHYSFS_tell(f);
    if (pos < 0) return;
    PHYSFS_sint64 target = pos + n;
    PHYSFS_seek(f, (PHYSFS_uint64)(target < 0 ? 0 : target));
}

int vfs_stbi_eof(void* user) {
    return PHYSFS_eof((PHYSFS_File*)user) ? 1 : 0;
}

bool image_size_ok(int64_t w, int64_t h) {
    // The pixel count is bounded too: a small file may claim 32768x32768 (4 GiB decoded), more than
    // any texture may hold (texture_bytes_ok), and decoding it would only be thrown away.
    return w > 0 && h > 0 && w <= IMAGE_MAX_DIMENSION && h <= IMAGE_MAX_DIMENSION && w * h * 4 <= IMAGE_MAX_BYTES;
}

uint8_t* image_load_rgba(const char* path, int* out_w, int* out_h) {
    if (!path) return nullptr;
    PHYSFS_File* f = PHYSFS_openRead(path);
    if (!f) return nullptr;
    stbi_io_callbacks cb = vfs_callbacks();
    // Refuse absurd dimensions from the header before stb_image allocates for them.
    int w = 0, h = 0, comp = 0;
    bool ok = stbi_info_from_callbacks(&cb, f, &w, &h, &comp) && image_size_ok(w, h);
    uint8_t* pixels = nullptr;
    if (ok && PHYSFS_seek(f, 0)) {
        // 16-bit images come back reduced to their high bytes by stb_image's 8-bit path.
        pixels = stbi_load_from_callbacks(&cb, f, &w, &h, &comp, 4);
    }
    PHYSFS_close(f);
    if (!pixels) return nullptr;
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    return pixels;
}

bool image_read_size(const char* path, int* out_w, int* out_h) {
    if (!path) return false;
    PHYSFS_File* f = PHYSFS_openRead(path);
    if (!f) return false;
    stbi_io_callbacks cb = vfs_callbacks();
    int w = 0, h = 0, comp = 0;
    bool ok = stbi_info_from_callbacks(&cb, f, &w, &h, &comp) != 0;
    PHYSFS_close(f);
    if (!ok) w = h = 0;
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    return ok;
}

uint8_t* image_encode_png(const uint8_t* pixels, int w, int h, int new_w, int new_h, size_t* out_size) {
    if (out_size) *out_size = 0;
    if (!pixels || !image_size_ok(w, h)) return nullptr;
    bool rescale = new_w != 0 && new_h != 0 && new_w != w && new_h != h;
    if (rescale && !image_size_ok(new_w, new_h)) return nullptr;

    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom((void*)pixels, w, h, 32, 4 * w,
                                                          SDL_PIXELFORMAT_ABGR8888);
    if (!src) return nullptr;
    SDL_Surface* dst = nullptr;
    if (rescale) {
        dst = SDL_CreateRGBSurfaceWithFormat(0, new_w, new_h, 32, SDL_PIXELFORMAT_ABGR8888);
        // A straight copy of the channels, alpha included, not a blend over the new surface.
        if (!dst || SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE) != 0 ||
            SDL_BlitScaled(src, nullptr, dst, nullptr) != 0) {
            SDL_FreeSurface(dst);
            SDL_FreeSurface(src);
            return nullptr;
        }
    }
    SDL_Surface* img = dst ? dst : src;
    // LodePNG wants packed rows; a surface's pitch may be padded.
    size_t row = (size_t)img->w * 4;
    uint8_t* packed = (uint8_t*)malloc(row * (size_t)img->h);
    uint8_t* png = nullptr;
    size_t png_size = 0;
    if (packed) {
        for (int y = 0; y < img->h; y++) {
            memcpy(packed + row * (size_t)y, (const uint8_t*)img->pixels + (size_t)img->pitch * (size_t)y, row);
        }
        unsigned char* out = nullptr;
        if (lodepng_encode32(&out, &png_size, packed, (unsigned)img->w, (unsigned)img->h) == 0) {
            png = out;
        } else {
            free(out);
            png_size = 0;
        }
        free(packed);
    }
    SDL_FreeSurface(dst);
    SDL_FreeSurface(src);
    if (png && out_size) *out_size = png_size;
    return png;
}

void image_free(void* data) {
    free(data);  // stb_image and LodePNG both allocate with malloc
}
