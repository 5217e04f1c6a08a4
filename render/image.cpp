// Image loading through PhysicsFS with stb_image, header-only size reads, and PNG output
// with LodePNG. Called on the main thread (textures, cursors, icon) and on the simulation
// thread (load_image, calcspritebox); every call opens its own file handle. An image not loaded says
// why: missing, unreadable, refused before decoding (empty, too large, or claiming more pixels than its
// file can hold), or refused by the decoder in its own words (stb_image's failure reason, which is per
// thread, and for a PNG LodePNG's error text too).
#include "render/image.h"

#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stb_image.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "engine/quit_watchdog.h"

namespace {

// Bound storage of renderer.slow_image_ms, read on any thread.
uint32_t g_slow_image_ms = IMAGE_SLOW_MS_DEFAULT;

const char kSlowAdvice[] = "Large images take long to decode: scale the image down, or split it into smaller ones.";

// One image being read, named for the quit watchdog while it is (its last line then names it rather
// than the game), and logged when it took renderer.slow_image_ms or more; the watchdog says so once
// that long has passed while it still runs.
class ImageWatch {
public:
    // doing: "loading the image"; told: the same to begin a sentence.
    ImageWatch(const char* doing, const char* told, const char* path) : doing_(doing), told_(told), path_(path ? path : "")
    {
        char what[QUIT_WATCHDOG_BUSY_TEXT];
        snprintf(what, sizeof what, "%s '%.200s'", doing_, path_);
        token_ = quit_watchdog_busy_begin(what, kSlowAdvice, slow_ms());
        start_ = SDL_GetTicks64();
    }
    ImageWatch(const ImageWatch&) = delete;
    ImageWatch& operator=(const ImageWatch&) = delete;

    void sized(int w, int h)
    {
        w_ = w;
        h_ = h;
        char what[QUIT_WATCHDOG_BUSY_TEXT];
        snprintf(what, sizeof what, "%s '%.200s' (%dx%d)", doing_, path_, w, h);
        quit_watchdog_busy_rename(token_, what);
    }

    ~ImageWatch()
    {
        quit_watchdog_busy_end(token_);
        const uint64_t took = SDL_GetTicks64() - start_;
        const uint32_t slow = slow_ms();
        if (slow == 0 || took < slow) return;
        char size[48] = "";
        if (w_ > 0 && h_ > 0) {
            snprintf(size, sizeof size, " (%dx%d, %.0f MiB of pixels)", w_, h_,
                     static_cast<double>(w_) * h_ * 4 / (1024.0 * 1024.0));
        }
        log_info("Engine", "%s '%s'%s took %.1f s: the game waited for it. %s", told_, text_shown(path_).c_str(), size,
                 static_cast<double>(took) / 1000.0, kSlowAdvice);
    }

private:
    static uint32_t slow_ms() { return __atomic_load_n(&g_slow_image_ms, __ATOMIC_RELAXED); }

    const char* doing_;
    const char* told_;
    const char* path_;
    int token_ = -1;
    uint64_t start_ = 0;
    int w_ = 0;
    int h_ = 0;
};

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
    int64_t got = vfs_file_read((VfsFile*)user, data, (uint64_t)size);
    return got < 0 ? 0 : (int)got;
}

void vfs_stbi_skip(void* user, int n) {
    VfsFile* f = (VfsFile*)user;
    int64_t pos = vfs_file_tell(f);
    if (pos < 0) return;
    int64_t target = pos + n;
    vfs_file_seek(f, (uint64_t)(target < 0 ? 0 : target));
}

int vfs_stbi_eof(void* user) {
    return vfs_file_eof((VfsFile*)user) ? 1 : 0;
}

uint64_t image_min_data_bytes(const uint8_t* head, size_t n, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t W = (uint64_t)w, H = (uint64_t)h, pixels = W * H;
    auto starts = [&](const char* magic, size_t len) { return n >= len && memcmp(head, magic, len) == 0; };
    auto u16le = [&](size_t at) { return at + 2 <= n ? (uint64_t)head[at] | (uint64_t)head[at + 1] << 8 : 0; };
    auto u16be = [&](size_t at) { return at + 2 <= n ? (uint64_t)head[at] << 8 | (uint64_t)head[at + 1] : 0; };
    auto ceil_div = [](uint64_t a, uint64_t b) { return (a + b - 1) / b; };
    if (starts("\x89PNG", 4)) {
        // Rows of filter byte + packed samples, deflated: deflate's best is one 258-byte match per
        // two bits (1032:1).
        static const uint64_t samples[7] = {1, 0, 3, 1, 2, 0, 4};
        const uint64_t colour = n > 25 ? head[25] : 0, depth = n > 24 && head[24] ? head[24] : 1;
        const uint64_t per_pixel = colour < 7 && samples[colour] ? samples[colour] * depth : depth;
        return ceil_div(H * (1 + ceil_div(W * per_pixel, 8)), 1032);
    }
    if (starts("\xff\xd8", 2)) {
        // Every 8x8 block of the largest component costs at least one bit (its DC value).
        return ceil_div(ceil_div(W, 8) * ceil_div(H, 8), 8);
    }
    if (starts("GIF8", 4)) {
        // An LZW code of 12 bits stands for at most 4096 pixels.
        return ceil_div(pixels * 12, 4096 * 8);
    }
    if (starts("BM", 2)) {
        // Uncompressed rows (run-length BMPs are not decoded); the bit count sits after the header size.
        const uint64_t header = n >= 18 ? (uint64_t)head[14] | (uint64_t)head[15] << 8 : 0;
        uint64_t bits = header == 12 ? u16le(24) : u16le(28);
        if (bits == 0) bits = 1;
        return H * ceil_div(W * bits, 8);
    }
    if (starts("8BPS", 4)) {
        // Per channel and row: a 2-byte length, then runs of at most 128 bytes in 2 bytes each.
        uint64_t channels = u16be(12);
        if (channels == 0) channels = 1;
        return H * channels * 2 * (1 + ceil_div(W, 128));
    }
    if (starts("\x53\x80\xf6\x34", 4)) {
        // Runs stop at the end of a row and hold at most 65535 pixels in 4 bytes.
        return H * 4 * ceil_div(W, 65535);
    }
    if (starts("P5", 2) || starts("P6", 2)) return pixels * (head[1] == '6' ? 3 : 1);
    if (starts("#?RADIANCE\n", 11) || starts("#?RGBE\n", 7)) {
        // Rows 8 to 32767 wide may run-length encode each of the 4 components in runs of at most 127.
        if (W < 8 || W >= 32768) return pixels * 4;
        return H * (4 + 4 * 2 * ceil_div(W, 127));
    }
    if (n >= 18) {
        // TGA has no magic: its image type and pixel size from the fixed header.
        const uint8_t type = head[2];
        const uint64_t bytes = ceil_div(head[16] ? head[16] : 8, 8);
        if (type == 1 || type == 2 || type == 3) return pixels * bytes;
        if (type == 9 || type == 10 || type == 11) return ceil_div(pixels, 128) * (1 + bytes);  // runs of 128
    }
    return 0;
}

bool image_size_ok(int64_t w, int64_t h) {
    // The pixel count is bounded too: a small file may claim 32768x32768 (4 GiB decoded), more than
    // any texture may hold (texture_bytes_ok), and decoding it would only be thrown away.
    return w > 0 && h > 0 && w <= IMAGE_MAX_DIMENSION && h <= IMAGE_MAX_DIMENSION && w * h * 4 <= IMAGE_MAX_BYTES;
}

namespace {

// Texts are cut to the reason's room rather than failing.
void set_failure(ImageFailure* f, int kind, const char* advice, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void set_failure(ImageFailure* f, int kind, const char* advice, const char* format, ...) {
    f->kind = kind;
    f->advice = advice;
    va_list ap;
    va_start(ap, format);
    vsnprintf(f->reason, sizeof f->reason, format, ap);
    va_end(ap);
}

const char* const kSaveAgain = "Save or export it again from its editor.";
const char* const kFormats = "PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PIC or binary PNM";

// A size image_size_ok refuses: an empty one (a side of 0) or one beyond the limits.
void refused_size(ImageFailure* f, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) {
        set_failure(f, IMAGE_FAILED_SIZE, "The file is damaged; save the image again from its editor.",
                    "claims %lldx%lld pixels, an empty size", (long long)w, (long long)h);
        return;
    }
    set_failure(f, IMAGE_FAILED_SIZE, "Scale the image down, or split it into several images.",
                "claims %lldx%lld pixels, more than an image may have (%d per side, %lld MiB decoded)", (long long)w,
                (long long)h, (int)IMAGE_MAX_DIMENSION, (long long)(IMAGE_MAX_BYTES >> 20));
}

// The file's format by its first bytes (by_magic set), else by its name's extension (TGA has no magic);
// null: neither.
const char* format_name(const uint8_t* head, size_t n, const char* path, bool* by_magic) {
    auto starts = [&](const char* magic, size_t len) { return n >= len && memcmp(head, magic, len) == 0; };
    static const struct { const char* magic; size_t len; const char* name; } magics[] = {
        {"\x89PNG", 4, "PNG"}, {"\xff\xd8", 2, "JPEG"}, {"GIF8", 4, "GIF"}, {"BM", 2, "BMP"}, {"8BPS", 4, "PSD"},
        {"\x53\x80\xf6\x34", 4, "PIC"}, {"#?RADIANCE\n", 11, "HDR"}, {"#?RGBE\n", 7, "HDR"}, {"P5", 2, "PNM"},
        {"P6", 2, "PNM"},
    };
    *by_magic = true;
    for (const auto& m : magics) {
        if (starts(m.magic, m.len)) return m.name;
    }
    *by_magic = false;
    const char* dot = strrchr(path, '.');
    if (!dot || strchr(dot, '/')) return nullptr;
    static const char* const by_extension[][2] = {
        {".png", "PNG"}, {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".gif", "GIF"}, {".bmp", "BMP"}, {".tga", "TGA"},
        {".psd", "PSD"}, {".pic", "PIC"}, {".hdr", "HDR"}, {".pnm", "PNM"}, {".ppm", "PNM"}, {".pgm", "PNM"},
    };
    for (const auto& e : by_extension) {
        if (SDL_strcasecmp(dot, e[0]) == 0) return e[1];
    }
    return nullptr;
}

// stb_image keeps its last reason per thread and sets it while it probes for a file's format, and some
// of its decoders stop without a reason of their own: a probe's words after a failed decode are not the
// decoder's.
bool probe_reason(const char* reason) {
    static const char* const probes[] = {"bad png sig", "unknown image type", "not GIF", "not PSD", "not BMP", "no SOI"};
    for (const char* p : probes) {
        if (strcmp(reason, p) == 0) return true;
    }
    return false;
}

// LodePNG's reading of a PNG stb_image refused, for its more telling words ("invalid CRC", "chunk
// length too large ..."): null when it reads the file too or the file is too large to try.
const char* lodepng_reason(VfsFile* f, int64_t length) {
    constexpr int64_t kMaxFile = 64 << 20;
    constexpr uint64_t kMaxDecoded = 64 << 20;
    if (length <= 0 || length > kMaxFile || !vfs_file_seek(f, 0)) return nullptr;
    unsigned char* data = (unsigned char*)malloc((size_t)length);
    if (!data) return nullptr;
    const char* why = nullptr;
    if (vfs_file_read(f, data, (uint64_t)length) == length) {
        LodePNGState state;
        lodepng_state_init(&state);
        unsigned w = 0, h = 0;
        unsigned error = lodepng_inspect(&w, &h, &state, data, (size_t)length);
        const uint64_t decoded = (uint64_t)w * h * 4;
        // The header's claim must fit the file, as for stb_image: a few bytes claiming millions of
        // pixels are not decoded to find out why they are refused.
        const uint64_t need = image_min_data_bytes(data, (size_t)length, w, h);
        if (!error && decoded <= kMaxDecoded && need <= (uint64_t)length) {
            state.info_raw.colortype = LCT_RGBA;
            state.info_raw.bitdepth = 8;
            state.decoder.zlibsettings.max_output_size = (size_t)(decoded + (uint64_t)h * 16 + 1024);
            unsigned char* pixels = nullptr;
            error = lodepng_decode(&pixels, &w, &h, &state, data, (size_t)length);
            free(pixels);
        }
        if (error) why = lodepng_error_text(error);
        lodepng_state_cleanup(&state);
    }
    free(data);
    return why;
}

// A refusal by the decoder of a file that was opened: its header (header_read false) or its data. Says
// what the file is and gives the decoders' own words.
void undecodable(ImageFailure* f, const char* path, VfsFile* file, bool header_read) {
    const char* stb = stbi_failure_reason();
    if (!stb) stb = "";
    PHYSFS_Stat st;
    if (PHYSFS_stat(path, &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        set_failure(f, IMAGE_FAILED_UNREADABLE, "Give the path of the image file inside it.", "is a directory");
        return;
    }
    const int64_t length = vfs_file_length(file);
    if (length == 0) {
        set_failure(f, IMAGE_FAILED_UNDECODABLE, kSaveAgain, "is empty (0 bytes)");
        return;
    }
    uint8_t head[16] = {0};
    const int64_t got = vfs_file_seek(file, 0) ? vfs_file_read(file, head, sizeof head) : -1;
    bool by_magic = false;
    const char* format = format_name(head, got > 0 ? (size_t)got : 0, path, &by_magic);
    // A name alone does not make a header: only a file the decoder took for an image is judged by it.
    if (!format || (!by_magic && !header_read)) {
        set_failure(f, IMAGE_FAILED_UNDECODABLE, "Save it again from its editor, as PNG.",
                    "has no header of a format the engine reads (%s)", kFormats);
        return;
    }
    const char* lode = strcmp(format, "PNG") == 0 && by_magic ? lodepng_reason(file, length) : nullptr;
    char words[256] = "";
    if (header_read && !probe_reason(stb) && *stb && lode) {
        snprintf(words, sizeof words, "; stb_image says \"%s\", LodePNG says \"%s\"", stb, lode);
    } else if (header_read && !probe_reason(stb) && *stb) {
        snprintf(words, sizeof words, "; the decoder says \"%s\"", stb);
    } else if (lode) {
        snprintf(words, sizeof words, "; LodePNG says \"%s\"", lode);
    }
    set_failure(f, IMAGE_FAILED_UNDECODABLE, kSaveAgain, "cannot be decoded as %s: its %s is damaged or cut short (%lld bytes%s)",
                format, header_read ? "data" : "header", (long long)length, words);
}

// stb_image's own header check refuses a PNG with a side of 0, or an RGB or RGBA one of more than 2^30
// samples, without telling its size: the size its header claims, read here so the refusal can say why.
bool unread_claim(ImageFailure* f, VfsFile* file) {
    uint8_t head[24];
    if (!vfs_file_seek(file, 0) || vfs_file_read(file, head, sizeof head) != (int64_t)sizeof head) return false;
    if (memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || memcmp(head + 12, "IHDR", 4) != 0) return false;
    auto be32 = [&](size_t at) {
        return (int64_t)head[at] << 24 | (int64_t)head[at + 1] << 16 | (int64_t)head[at + 2] << 8 | (int64_t)head[at + 3];
    };
    const int64_t w = be32(16), h = be32(20);
    if (image_size_ok(w, h)) return false;
    refused_size(f, w, h);
    return true;
}

// Where the image's width and height end in a header of fixed layout: the bytes a file must have for
// its header to tell a size. 0 for formats whose size is not at a fixed place (JPEG, HDR, PNM).
size_t size_fields_end(const uint8_t* head, size_t n, const char* format) {
    if (strcmp(format, "PNG") == 0) return 24;   // signature, IHDR length and type, width, height
    if (strcmp(format, "GIF") == 0) return 10;   // signature, version, width, height
    if (strcmp(format, "BMP") == 0) {
        // The file header, then the info header's size: 12 (16-bit sides) or more (32-bit ones).
        const uint32_t info = n >= 18 ? (uint32_t)head[14] | (uint32_t)head[15] << 8 : 0;
        return info == 12 ? 22 : 26;
    }
    if (strcmp(format, "PSD") == 0) return 22;
    if (strcmp(format, "PIC") == 0) return 92;
    if (strcmp(format, "TGA") == 0) return 16;
    return 0;
}

// A file that ends before its header tells the image's size holds no image: stb_image reads the
// missing bytes as zeros and would take them for a size of its own ("0x0").
// identified: the decoder took the file for an image, so a format known by the name's extension
// alone (TGA has no magic) counts too; otherwise only one known by its first bytes.
bool cut_in_header(ImageFailure* f, const char* path, const uint8_t* head, size_t got, int64_t length,
                   bool identified) {
    bool by_magic = false;
    const char* format = format_name(head, got, path, &by_magic);
    const size_t end = format && (by_magic || identified) ? size_fields_end(head, got, format) : 0;
    if (length <= 0 || (uint64_t)length >= end) return false;
    if (f) {
        set_failure(f, IMAGE_FAILED_UNDECODABLE, kSaveAgain,
                    "is cut short: its %lld bytes end inside the %s header, before the image's size (the first %zu "
                    "bytes), so it holds no image",
                    (long long)length, format, end);
    }
    return true;
}

// A file the decoder did not identify that begins like an image and ends inside its header.
bool cut_short(ImageFailure* f, const char* path, VfsFile* file) {
    uint8_t head[32] = {0};
    const int64_t got = vfs_file_seek(file, 0) ? vfs_file_read(file, head, sizeof head) : -1;
    return got >= 0 && cut_in_header(f, path, head, (size_t)got, vfs_file_length(file), false);
}

// Whether the header's claim is one the file can hold; says why not. stb_image reads past the end of
// a file as zeros, so a few bytes claiming a huge image would be decoded in full.
bool claim_fits(ImageFailure* f, const char* path, VfsFile* file, int w, int h) {
    // Bytes past the end read as zeros, as stb_image reads them: a file shorter than its header is
    // judged by the header stb_image sees.
    uint8_t head[32] = {0};
    const int64_t length = vfs_file_length(file);
    const int64_t got = vfs_file_seek(file, 0) ? vfs_file_read(file, head, sizeof head) : -1;
    if (got >= 0 && cut_in_header(f, path, head, (size_t)got, length, true)) return false;
    if (!image_size_ok(w, h)) {
        refused_size(f, w, h);
        return false;
    }
    const uint64_t need = got < 0 ? 0 : image_min_data_bytes(head, sizeof head, w, h);
    if (got >= 0 && length >= 0 && (uint64_t)length >= need) return true;
    set_failure(f, IMAGE_FAILED_CLAIM, "The file is damaged or was made to look larger than it is.",
                "claims %dx%d pixels, but its %lld bytes cannot hold them (at least %llu bytes of pixel data are needed)",
                w, h, (long long)length, (unsigned long long)need);
    return false;
}

// Nothing could be opened at the path: no file, or something that is no readable file.
void unopened(ImageFailure* f, const char* path, const VfsReadError& why) {
    if (why.problem == VFS_READ_MISSING) {
        set_failure(f, IMAGE_FAILED_MISSING, "Check the path: it is relative to the game directory, and case matters.",
                    "does not exist");
        return;
    }
    PHYSFS_Stat st;
    if (PHYSFS_stat(path, &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        set_failure(f, IMAGE_FAILED_UNREADABLE, "Give the path of the image file inside it.", "is a directory");
        return;
    }
    if (why.problem == VFS_READ_NOT_FILE) {
        // A named pipe would wait for a writer, a device might never end: neither is opened.
        set_failure(f, IMAGE_FAILED_UNREADABLE, "Put an image file at that path.", "cannot be read: %s", why.text);
        return;
    }
    set_failure(f, IMAGE_FAILED_UNREADABLE, "Check that the file can be read (its permissions).",
                "exists but cannot be opened (%s)", why.text[0] ? why.text : "no reason given");
}

}  // namespace

bool image_register_cvars() {
    return cvar_register_uint_bounded("renderer.slow_image_ms",
                                      "Milliseconds after which loading an image is logged as slow, while it runs "
                                      "and when it ends (0: never)",
                                      &g_slow_image_ms, IMAGE_SLOW_MS_DEFAULT, 0, IMAGE_SLOW_MS_MAX);
}

uint8_t* image_load_rgba_why(const char* path, int* out_w, int* out_h, ImageFailure* failure) {
    ImageFailure local;
    ImageFailure* f = failure ? failure : &local;
    set_failure(f, IMAGE_FAILED_NOTHING, "", "%s", "");
    if (!path) {
        set_failure(f, IMAGE_FAILED_MISSING, "Give the sprite a path.", "has no path");
        return nullptr;
    }
    ImageWatch watch("loading the image", "Loading the image", path);
    VfsReadError why;
    VfsFile* file = vfs_open_read(path, &why);
    if (!file) {
        unopened(f, path, why);
        return nullptr;
    }
    stbi_io_callbacks cb = vfs_callbacks();
    // Refuse absurd dimensions, and claims the file is too short for, before stb_image allocates.
    int w = 0, h = 0, comp = 0;
    bool ok = stbi_info_from_callbacks(&cb, file, &w, &h, &comp);
    if (ok) watch.sized(w, h);
    if (!ok && !cut_short(f, path, file) && !unread_claim(f, file)) undecodable(f, path, file, false);
    ok = ok && claim_fits(f, path, file, w, h);
    uint8_t* pixels = nullptr;
    if (ok && vfs_file_seek(file, 0)) {
        // 16-bit images come back reduced to their high bytes by stb_image's 8-bit path.
        pixels = stbi_load_from_callbacks(&cb, file, &w, &h, &comp, 4);
        if (!pixels) undecodable(f, path, file, true);
    }
    vfs_file_close(file);
    if (!pixels) return nullptr;
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    return pixels;
}

uint8_t* image_load_rgba(const char* path, int* out_w, int* out_h) {
    static uint32_t refused_logs[IMAGE_FAILED_KINDS] = {};
    ImageFailure failure;
    uint8_t* pixels = image_load_rgba_why(path, out_w, out_h, &failure);
    // A missing file is the caller's to report: callers that probe for files expect silence.
    if (!pixels && failure.kind != IMAGE_FAILED_MISSING && failure.kind > 0 && failure.kind < IMAGE_FAILED_KINDS) {
        log_ratelimited(&refused_logs[failure.kind], "Engine", LOG_LEVEL_WARN, "Image '%s' %s: not loaded. %s",
                        text_shown(path).c_str(), failure.reason, failure.advice);
    }
    return pixels;
}

bool image_read_size(const char* path, int* out_w, int* out_h) {
    if (!path) return false;
    ImageWatch watch("reading the size of the image", "Reading the size of the image", path);
    VfsFile* f = vfs_open_read(path);
    if (!f) return false;
    stbi_io_callbacks cb = vfs_callbacks();
    int w = 0, h = 0, comp = 0;
    bool ok = stbi_info_from_callbacks(&cb, f, &w, &h, &comp) != 0;
    if (ok) {
        // A file cut inside its header tells no size, whatever the zeros past its end would say.
        uint8_t head[32] = {0};
        const int64_t got = vfs_file_seek(f, 0) ? vfs_file_read(f, head, sizeof head) : -1;
        ok = got >= 0 && !cut_in_header(nullptr, path, head, (size_t)got, vfs_file_length(f), true);
    }
    vfs_file_close(f);
    // A header claiming no pixels, or more than any image may have, is refused when the image loads
    // (the checkerboard is drawn instead): it tells no size either. stb_image lets some formats
    // (BMP, GIF, PNM, PSD) claim 0x0 and refuses that in others, so the check is made here.
    if (ok && !image_size_ok(w, h)) ok = false;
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
