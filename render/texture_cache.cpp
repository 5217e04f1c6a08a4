// Texture and cursor tables of the render context. The texture table is shared with the
// simulation thread (calcspritebox) under cache_lock; image decoding and texture creation
// happen outside the lock, on the main thread, which alone creates and destroys textures.
#include "render/texture_cache.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <physfs.h>

#include "engine/log.h"
#include "engine/printable.h"
#include "render/image.h"
#include "render/render_context.h"

namespace {

TextureRef builtin_ref(SDL_Texture* texture, int size) {
    TextureRef r = {};
    r.texture = texture;
    r.w = r.tex_w = size;
    r.h = r.tex_h = size;
    return r;
}

// The side of a texture the renderer makes itself and draws for that name, 0 for any other name:
// those names never reach the table, so sprites and measuring agree on them.
int builtin_size(const RenderContext* ctx, const char* path) {
    if (strcmp(path, "pixel") == 0 || strcmp(path, "solid") == 0) return RENDER_WHITE_SIZE;
    if (strcmp(path, RENDER_LOGO_NAME) == 0 && ctx->logo_texture) return RENDER_LOGO_SIZE;
    return 0;
}

TextureRef entry_ref(const TextureEntry* e) {
    TextureRef r = {};
    r.is_render_target = e->is_render_target;
    r.texture = e->texture;
    r.entry = const_cast<TextureEntry*>(e);
    r.w = e->w;
    r.h = e->h;
    r.tex_w = e->is_render_target ? e->cap_w : e->w;
    r.tex_h = e->is_render_target ? e->cap_h : e->h;
    if (e->view && e->view_w == e->w && e->view_h == e->h) {
        // Draws of a target sample its view, the part in use in a texture of its own size.
        r.texture = e->view;
        r.tex_w = e->view_w;
        r.tex_h = e->view_h;
    }
    r.scale = e->scale;
    return r;
}

bool has_problem_chars(const char* s) {
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (isspace(c) || isupper(c)) return true;
    }
    return false;
}

void warn_path_characters(const char* path) {
    char* suggestion = SDL_strdup(path);
    if (!suggestion) return;
    for (char* p = suggestion; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (isspace(c)) *p = '-';
        else if (isupper(c)) *p = (char)tolower(c);
    }
    log_warn("Engine",
             "* WARNING: File path contains problematic characters.\n  To ensure cross-platform support, it is "
             "STRONGLY recommended\n  that file names be all lowercase with no spaces.\n\n  Consider renaming:\n"
             "    =%s=\n  to\n    =%s=",
             path, suggestion);
    SDL_free(suggestion);
}

// Static ABGR8888 texture with alpha blending holding the pixels; null on any failure.
SDL_Texture* make_static_texture(SDL_Renderer* renderer, int w, int h, const void* rgba) {
    if (!renderer || !texture_bytes_ok(w, h)) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(t, nullptr, rgba, 4 * w) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

// A pixel array of an entry's name that was not uploaded, as texture_note_refused_pixel_array noted it.
struct RefusedPixels {
    int noted;
    int64_t count;
    int w, h;
};

// A name without a directory or an extension is how render targets and pixel arrays are named
// (path: :minimap); image files have an extension.
bool looks_like_texture_name(const char* path) { return !strchr(path, '/') && !strchr(path, '.'); }

// Why a sprite's image is drawn as the placeholder, and what brings the image: a file that is not there
// yet is told apart from one that is there but cannot be used, and a name that no render target or
// pixel array has given a texture yet from a missing file.
void warn_not_loaded(const char* name, const ImageFailure& failure, const RefusedPixels& refused) {
    // The game's own text (a file name it gave or a listing found): shown escaped.
    const std::string shown = text_shown(name);
    const char* path = shown.c_str();
    if (failure.kind == IMAGE_FAILED_MISSING && refused.noted) {
        log_warn("Engine",
                 "Couldn't load image '%s': the pixel array :%s was not uploaded: it holds %lld pixels, but its w x h "
                 "is %d x %d = %lld. Drawing the placeholder until it is uploaded. Give args.pixel_array(:%s).pixels "
                 "exactly w x h Integers, one per pixel, rows from the top.",
                 path, path, (long long)refused.count, refused.w, refused.h, (long long)refused.w * refused.h, path);
        return;
    }
    if (failure.kind == IMAGE_FAILED_MISSING && looks_like_texture_name(name)) {
        log_warn("Engine",
                 "Couldn't load image '%s': no render target or pixel array named :%s has been drawn yet, and no file "
                 "'%s' exists. Drawing the placeholder until there is one. A sprite with path: :%s draws the render "
                 "target args.outputs[:%s]: set its w and h and draw into it in this tick or an earlier one (or fill "
                 "args.pixel_array(:%s)); check the name's spelling.",
                 path, path, path, path, path, path);
        return;
    }
    if (failure.kind == IMAGE_FAILED_MISSING) {
        log_warn("Engine",
                 "Couldn't load image '%s': the file does not exist. Drawing the placeholder until it does. %s", path,
                 failure.advice);
        return;
    }
    log_warn("Engine", "Couldn't load image '%s': the file %s. Drawing the placeholder until the file changes. %s",
             path, failure.reason, failure.advice);
}

// What a missing image's file looks like now: there or not, its size and modification time.
struct FileStamp {
    int exists;
    int64_t size, mtime;
};

FileStamp file_stamp(const char* path) {
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st) || st.filetype != PHYSFS_FILETYPE_REGULAR) return FileStamp{0, 0, 0};
    return FileStamp{1, st.filesize, st.modtime};
}

bool same_stamp(const TextureEntry* e, const FileStamp& stamp) {
    return e->missing_exists == stamp.exists && e->missing_size == stamp.size && e->missing_mtime == stamp.mtime;
}

// What a render target holds is its whole texture, the capacity, not the part in use, and its view.
uint64_t view_bytes_of(const TextureEntry* e) { return e->view ? (uint64_t)e->view_w * (uint64_t)e->view_h * 4u : 0; }
uint64_t target_bytes_of(const TextureEntry* e) {
    return (uint64_t)e->cap_w * (uint64_t)e->cap_h * 4u + view_bytes_of(e);
}

void subtract_target_bytes(RenderContext* ctx, uint64_t bytes) {
    ctx->target_bytes = ctx->target_bytes > bytes ? ctx->target_bytes - bytes : 0;
}

// An entry's textures taken away, for the caller to destroy outside the lock.
struct TakenTextures {
    SDL_Texture* texture;
    SDL_Texture* view;
};

void destroy_taken(const TakenTextures& taken) {
    if (taken.texture) SDL_DestroyTexture(taken.texture);
    if (taken.view) SDL_DestroyTexture(taken.view);
}

// Takes the view away from a render target's entry, keeping the byte total. Caller holds cache_lock.
SDL_Texture* take_view_locked(RenderContext* ctx, TextureEntry* e) {
    SDL_Texture* view = e->view;
    subtract_target_bytes(ctx, view_bytes_of(e));
    e->view = nullptr;
    e->view_w = e->view_h = 0;
    return view;
}

// Takes the textures away from an entry and keeps the render targets' byte total. Caller holds cache_lock.
TakenTextures take_texture_locked(RenderContext* ctx, TextureEntry* e) {
    TakenTextures taken = {e->texture, nullptr};
    if (taken.texture && e->is_render_target) subtract_target_bytes(ctx, (uint64_t)e->cap_w * (uint64_t)e->cap_h * 4u);
    taken.view = take_view_locked(ctx, e);
    e->texture = nullptr;
    e->w = e->h = 0;
    e->cap_w = e->cap_h = 0;
    e->is_render_target = 0;
    return taken;
}

}  // namespace

uint8_t render_name_hash(const char* name) {
    // Only the low 8 bits of h are kept, so unsigned 8-bit arithmetic gives the same buckets.
    uint8_t h = (uint8_t)5381;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) h = (uint8_t)((h * 33u) ^ *p);
    return h;
}

bool texture_bytes_ok(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= 65536 && h <= 65536 && w * h * 4 <= ((int64_t)1 << TEXTURE_MAX_BYTES_LOG2);
}

// The named entry of a bucket chain, made (zeroed, name copied) and put in front when missing.
template <typename Entry>
static Entry* bucket_find_or_insert(Entry** bucket, const char* name) {
    for (Entry* e = *bucket; e; e = e->next) {
        if (strcmp(e->name, name) == 0) return e;
    }
    Entry* e = new (std::nothrow) Entry();
    if (!e) return nullptr;
    e->name = SDL_strdup(name);
    if (!e->name) {
        delete e;
        return nullptr;
    }
    e->next = *bucket;
    *bucket = e;
    return e;
}

TextureEntry* texture_entry_get_locked(RenderContext* ctx, const char* name) {
    if (!ctx || !name) return nullptr;
    return bucket_find_or_insert(&ctx->texture_table[render_name_hash(name)], name);
}

TextureEntry* texture_entry_get(RenderContext* ctx, const char* name) {
    if (!ctx || !name) return nullptr;
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    return texture_entry_get_locked(ctx, name);
}

TextureRef texture_get(RenderContext* ctx, const char* path) {
    if (!ctx) return TextureRef{};
    TextureRef fallback = builtin_ref(ctx->fallback_texture, RENDER_FALLBACK_SIZE);
    if (!path) return fallback;
    if (const int size = builtin_size(ctx, path)) {
        return builtin_ref(size == RENDER_WHITE_SIZE ? render_white_texture(ctx) : ctx->logo_texture, size);
    }
    TextureEntry* e;
    bool was_missing;
    RefusedPixels refused = {};
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        e = texture_entry_get_locked(ctx, path);
        if (!e) return fallback;
        if (e->texture) return entry_ref(e);
        was_missing = e->missing != 0;
    }

    // An image that failed to load is drawn as the placeholder; while it is drawn its file is
    // looked at (a stat, no decode) at most once a second, and decoded again only when it
    // appeared or changed, so a file written while the game runs shows up without a restart.
    // The stamp fields are read and written by this thread only.
    FileStamp stamp = {};
    if (was_missing) {
        const uint32_t now = SDL_GetTicks();
        if (now - e->missing_checked_at < TEXTURE_MISSING_CHECK_MS) return fallback;
        e->missing_checked_at = now;
        stamp = file_stamp(path);
        if (same_stamp(e, stamp)) return fallback;
    } else {
        stamp = file_stamp(path);
    }

    // Decode and upload without the lock; only this thread changes entry textures.
    if (ctx->dev_mode && has_problem_chars(path)) warn_path_characters(path);
    int w = 0, h = 0;
    e->decode_count++;
    ImageFailure failure;
    uint8_t* pixels = image_load_rgba_why(path, &w, &h, &failure);
    SDL_Texture* texture = nullptr;
    if (pixels) {
        if (ctx->dev_mode && (w > 4000 || h > 4000)) {
            log_warn("Engine",
                     "* WARNING: Texture size exceeds what Android can handle.\n  The texture with path =%s= has "
                     "dimensions that are larger than 1600x1600  and WILL NOT render on Android devices in HD Mode.",
                     path);
        }
        texture = make_static_texture(ctx->renderer, w, h, pixels);
        image_free(pixels);
        if (!texture) {
            failure.kind = IMAGE_FAILED_UNDECODABLE;
            failure.advice = "Scale the image down.";
            snprintf(failure.reason, sizeof failure.reason, "was decoded, but no %dx%d texture could be made for it (%s)",
                     w, h, SDL_GetError());
        }
    }

    bool warn_missing = false;
    TextureRef result = fallback;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        e->texture = texture;
        e->w = texture ? w : 0;
        e->h = texture ? h : 0;
        e->is_render_target = 0;
        e->scale = 0.0f;
        e->boundary_warned = 0;
        if (texture) {
            e->missing = 0;
            result = entry_ref(e);
        } else {
            e->missing = 1;
            e->missing_checked_at = SDL_GetTicks();
            e->missing_exists = stamp.exists;
            e->missing_size = stamp.size;
            e->missing_mtime = stamp.mtime;
            // Once per file: again only when a changed file still fails or a pixel array of the name
            // was refused anew.
            warn_missing = !e->missing_warned || was_missing;
            e->missing_warned = 1;
            refused = RefusedPixels{e->refused_pixels, e->refused_count, e->refused_w, e->refused_h};
        }
    }
    if (warn_missing) warn_not_loaded(path, failure, refused);
    return result;
}

bool texture_drawn_size(RenderContext* ctx, const char* path, int* w, int* h) {
    if (!ctx || !path) return false;
    if (const int size = builtin_size(ctx, path)) {
        *w = *h = size;
        return true;
    }
    std::unique_lock<std::mutex> lock(ctx->cache_lock);
    TextureEntry* e = texture_entry_get_locked(ctx, path);
    if (!e) return false;
    if (!e->texture && !e->missing && !(e->probe && SDL_GetTicks() - e->probe_checked_at < TEXTURE_MISSING_CHECK_MS)) {
        // Not drawn yet, and not probed or not looked at for a while: the file is looked at, and decoded
        // only when it is new or changed, without the lock (the main thread draws meanwhile).
        int probe = e->probe, probe_w = e->probe_w, probe_h = e->probe_h;
        bool decoded = false;
        FileStamp seen = {e->probe_exists, e->probe_size, e->probe_mtime};
        lock.unlock();
        const FileStamp stamp = file_stamp(path);
        if (!probe || seen.exists != stamp.exists || seen.size != stamp.size || seen.mtime != stamp.mtime) {
            int dw = 0, dh = 0;
            ImageFailure failure;
            uint8_t* pixels = stamp.exists ? image_load_rgba_why(path, &dw, &dh, &failure) : nullptr;
            image_free(pixels);
            decoded = stamp.exists != 0;
            // An image the renderer cannot hold in one texture is drawn as the placeholder too.
            const bool fits = texture_bytes_ok(dw, dh) && dw <= ctx->max_texture_w && dh <= ctx->max_texture_h;
            probe = pixels && fits ? 1 : 2;
            probe_w = dw;
            probe_h = dh;
            seen = stamp;
        }
        lock.lock();
        e = texture_entry_get_locked(ctx, path);
        if (!e) return false;
        e->probe = probe;
        e->probe_w = probe_w;
        e->probe_h = probe_h;
        e->probe_exists = seen.exists;
        e->probe_size = seen.size;
        e->probe_mtime = seen.mtime;
        e->probe_checked_at = SDL_GetTicks();
        if (decoded) e->probe_count++;
    }
    // A texture a draw made, meanwhile too, answers first.
    if (e->texture && e->is_render_target && e->scale > 0.0f) {
        // A target is made at the render scale; sprites take its source rectangle in grid units.
        *w = (int)std::lround((float)e->w / e->scale);
        *h = (int)std::lround((float)e->h / e->scale);
    } else if (e->texture) {
        *w = e->w;
        *h = e->h;
    } else if (e->missing || e->probe != 1) {
        *w = *h = RENDER_FALLBACK_SIZE;
    } else {
        *w = e->probe_w;
        *h = e->probe_h;
    }
    return true;
}

void texture_unload(RenderContext* ctx, const char* path) {
    if (!ctx || !path || !*path) return;
    TakenTextures doomed = {};
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        TextureEntry* e = texture_entry_get_locked(ctx, path);
        if (!e) return;
        doomed = take_texture_locked(ctx, e);
        e->missing = 0;
        e->missing_warned = 0;
        e->probe = 0;
    }
    destroy_taken(doomed);
}

void texture_forget_missing(RenderContext* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    for (TextureEntry* bucket : ctx->texture_table) {
        for (TextureEntry* e = bucket; e; e = e->next) {
            e->missing = 0;
            e->missing_warned = 0;
            e->probe = 0;
        }
    }
}

void texture_table_free(RenderContext* ctx) {
    if (!ctx) return;
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    for (TextureEntry*& bucket : ctx->texture_table) {
        TextureEntry* e = bucket;
        while (e) {
            TextureEntry* next = e->next;
            if (e->texture) SDL_DestroyTexture(e->texture);
            if (e->view) SDL_DestroyTexture(e->view);
            SDL_free(e->name);
            delete e;
            e = next;
        }
        bucket = nullptr;
    }
    ctx->target_bytes = 0;
}

namespace {

// The whole of a render-target texture made transparent; the renderer's target and draw state are
// left as they were.
bool clear_target_texture(RenderContext* ctx, SDL_Texture* t) {
    SDL_Texture* previous = SDL_GetRenderTarget(ctx->renderer);
    Uint8 r, g, b, a;
    SDL_GetRenderDrawColor(ctx->renderer, &r, &g, &b, &a);
    SDL_BlendMode mode;
    SDL_GetRenderDrawBlendMode(ctx->renderer, &mode);
    bool ok = SDL_SetRenderTarget(ctx->renderer, t) == 0;
    if (ok) {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 0);
        ok = SDL_RenderClear(ctx->renderer) == 0;
    }
    SDL_SetRenderTarget(ctx->renderer, previous);
    SDL_SetRenderDrawColor(ctx->renderer, r, g, b, a);
    SDL_SetRenderDrawBlendMode(ctx->renderer, mode);
    return ok;
}

// A 1 x side or side x 1 strip the edge copies pass through; null when it cannot be made.
SDL_Texture* edge_strip(RenderContext* ctx, SDL_Texture** slot, int w, int h) {
    if (*slot) return *slot;
    *slot = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (*slot) {
        SDL_SetTextureBlendMode(*slot, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(*slot, SDL_ScaleModeNearest);
    }
    return *slot;
}

// Copies the n x 1 or 1 x n run of t's pixels at (from_x, from_y) to (to_x, to_y) of t through a strip.
// A texture cannot be drawn into itself; the strips keep the render drivers' texture sizes to two.
void copy_run(RenderContext* ctx, SDL_Texture* t, SDL_Texture* strip, int n, bool column, int from_x, int from_y,
              int to_x, int to_y) {
    const int w = column ? 1 : n, h = column ? n : 1;
    const SDL_Rect from = {from_x, from_y, w, h}, in_strip = {0, 0, w, h}, to = {to_x, to_y, w, h};
    SDL_SetRenderTarget(ctx->renderer, strip);
    SDL_RenderCopy(ctx->renderer, t, &from, &in_strip);
    SDL_SetRenderTarget(ctx->renderer, t);
    SDL_RenderCopy(ctx->renderer, strip, &in_strip, &to);
}

void drop_view(RenderContext* ctx, TextureEntry* e) {
    if (!e->view) return;  // only this thread sets it
    SDL_Texture* view = nullptr;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        view = take_view_locked(ctx, e);
    }
    if (view) SDL_DestroyTexture(view);
}

constexpr unsigned int kGlTexture2D = 0x0DE1;  // GL_TEXTURE_2D
constexpr unsigned int kGlNoError = 0;

// Copies the part of the target in use, drawn by now into its texture, into the entry's view (made at
// the target's size when it has none of that size): the GL driver copies from the framebuffer it
// draws the target through, which stays bound while the target is the renderer's. The view is a
// plain texture, so the driver keeps nothing per size for it. False, and no view, where that cannot
// be done: another render driver, no memory, or a GL error.
bool refresh_view(RenderContext* ctx, TextureEntry* e) {
    if (!ctx->gl_copy_tex_sub_image || !ctx->gl_get_error) return false;
    if (e->view && (e->view_w != e->w || e->view_h != e->h)) drop_view(ctx, e);
    if (!e->view) {
        SDL_Texture* view =
            SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, e->w, e->h);
        if (!view) return false;
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        e->view = view;
        e->view_w = e->w;
        e->view_h = e->h;
        ctx->target_bytes += view_bytes_of(e);
    }
    // The pass's draws reach the target's texture before the copy reads it.
    SDL_RenderFlush(ctx->renderer);
    float tw = 0.0f, th = 0.0f;
    if (SDL_GL_BindTexture(e->view, &tw, &th) != 0) {
        drop_view(ctx, e);
        return false;
    }
    // 1.0: the view is a 2D texture of exactly its size (no rectangle texture, no power-of-two padding).
    bool ok = tw == 1.0f && th == 1.0f;
    if (ok) {
        int stale = 0;  // errors of earlier calls are not this copy's
        while (stale++ < 16 && ctx->gl_get_error() != kGlNoError) continue;
        ctx->gl_copy_tex_sub_image(kGlTexture2D, 0, 0, 0, 0, 0, e->w, e->h);
        ok = ctx->gl_get_error() == kGlNoError;
    }
    SDL_GL_UnbindTexture(e->view);
    if (!ok) drop_view(ctx, e);
    return ok;
}

}  // namespace

SDL_Texture* texture_create_target(RenderContext* ctx, int w, int h) {
    if (!ctx || !ctx->renderer || !texture_bytes_ok(w, h)) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    // Video memory of a new texture is undefined: clear it so an unclearing pass starts transparent.
    if (!clear_target_texture(ctx, t)) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

int texture_target_capacity(int n, int limit) {
    if (n <= 64) return 64 <= limit ? 64 : n;
    int step = 64;
    while (step < n) {
        // 64, 96, 128, 192 ...: every power of two and one and a half times it.
        const int half_up = step + step / 2;
        step = (step & (step - 1)) == 0 ? half_up : (step / 3) * 4;
    }
    return step <= limit ? step : n;
}

TextureEntry* texture_entry_render_target(RenderContext* ctx, const char* name, int w, int h, float scale) {
    if (!ctx || !name || !*name) return nullptr;
    TextureEntry* e = texture_entry_get(ctx, name);
    if (!e) return nullptr;
    TakenTextures doomed = {};
    SDL_Texture* kept = nullptr;
    int cap_w = 0, cap_h = 0;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        if (e->texture && e->is_render_target) {
            if (e->w == w && e->h == h) return e;
            if (w <= e->cap_w && h <= e->cap_h) kept = e->texture;
            // Capacity only grows while the target lives, so a size that goes back and forth makes no new texture.
            cap_w = e->cap_w;
            cap_h = e->cap_h;
        }
        if (!kept) doomed = take_texture_locked(ctx, e);
    }
    if (kept) {
        // A resized target starts transparent, as a new texture does.
        if (texture_bytes_ok(w, h) && clear_target_texture(ctx, kept)) {
            std::lock_guard<std::mutex> guard(ctx->cache_lock);
            e->w = w;
            e->h = h;
            e->scale = scale;
            return e;
        }
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        doomed = take_texture_locked(ctx, e);
    }
    destroy_taken(doomed);
    if (!texture_bytes_ok(w, h)) return nullptr;
    cap_w = std::max(cap_w, texture_target_capacity(w, ctx->max_texture_w));
    cap_h = std::max(cap_h, texture_target_capacity(h, ctx->max_texture_h));
    SDL_Texture* t = texture_create_target(ctx, cap_w, cap_h);
    if (!t && (cap_w != w || cap_h != h)) {
        // No room for the larger texture: one of the exact size, as before the steps.
        cap_w = w;
        cap_h = h;
        t = texture_create_target(ctx, w, h);
    }
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    if (!t) return nullptr;
    e->texture = t;
    e->is_render_target = 1;
    e->w = w;
    e->h = h;
    e->cap_w = cap_w;
    e->cap_h = cap_h;
    e->scale = scale;
    e->missing = 0;
    ctx->target_bytes += target_bytes_of(e);
    return e;
}

void texture_target_end_drawing(RenderContext* ctx, TextureEntry* e) {
    if (!ctx || !e || !e->texture) return;
    const bool column = e->cap_w > e->w, row = e->cap_h > e->h;
    if (!column && !row) {
        // The texture is the target's own size: draws sample it.
        drop_view(ctx, e);
        return;
    }
    if (refresh_view(ctx, e)) return;
    const int side = std::max(ctx->max_texture_w, ctx->max_texture_h);
    SDL_Texture* t = e->texture;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    SDL_SetTextureColorMod(t, 255, 255, 255);
    SDL_SetTextureAlphaMod(t, 255);
    SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
    // Runs longer than a strip go in pieces; the column first, so the row takes the corner with it.
    if (column) {
        if (SDL_Texture* strip = edge_strip(ctx, &ctx->edge_column, 1, side)) {
            for (int y = 0; y < e->h; y += side) copy_run(ctx, t, strip, std::min(side, e->h - y), true, e->w - 1, y, e->w, y);
        }
    }
    if (row) {
        if (SDL_Texture* strip = edge_strip(ctx, &ctx->edge_row, side, 1)) {
            const int n = e->w + (column ? 1 : 0);
            for (int x = 0; x < n; x += side) copy_run(ctx, t, strip, std::min(side, n - x), false, x, e->h - 1, x, e->h);
        }
    }
    // Sprites set their own blend mode, tint and filter before they draw the target.
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
}

void texture_target_scratch_free(RenderContext* ctx) {
    if (!ctx) return;
    if (ctx->edge_column) SDL_DestroyTexture(ctx->edge_column);
    if (ctx->edge_row) SDL_DestroyTexture(ctx->edge_row);
    ctx->edge_column = ctx->edge_row = nullptr;
}

TextureEntry* texture_entry_upload_pixels(RenderContext* ctx, const char* name, int w, int h, const void* rgba) {
    if (!ctx || !name || !*name || !rgba || !texture_bytes_ok(w, h)) return nullptr;
    TextureEntry* e = texture_entry_get(ctx, name);
    if (!e) return nullptr;
    SDL_Texture* t = nullptr;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        if (e->texture && !e->is_render_target && e->w == w && e->h == h) t = e->texture;
    }
    if (t && SDL_UpdateTexture(t, nullptr, rgba, 4 * w) == 0) return e;
    TakenTextures doomed = {};
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        doomed = take_texture_locked(ctx, e);
    }
    destroy_taken(doomed);
    t = make_static_texture(ctx->renderer, w, h, rgba);
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    if (!t) return nullptr;
    e->texture = t;
    e->w = w;
    e->h = h;
    e->scale = 0.0f;
    e->missing = 0;
    e->refused_pixels = 0;
    return e;
}

void texture_note_refused_pixel_array(RenderContext* ctx, const char* name, int64_t count, int w, int h) {
    if (!ctx || !name || !*name) return;
    std::lock_guard<std::mutex> guard(ctx->cache_lock);
    TextureEntry* e = texture_entry_get_locked(ctx, name);
    if (!e) return;
    if (e->refused_pixels && e->refused_count == count && e->refused_w == w && e->refused_h == h) return;
    e->refused_pixels = 1;
    e->refused_count = count;
    e->refused_w = w;
    e->refused_h = h;
    // A placeholder already told for this name is told again, now with this cause, at its next draw.
    e->missing = 0;
    e->missing_warned = 0;
}

uint8_t* render_read_pixels(RenderContext* ctx, SDL_Texture* target, int x, int y, int w, int h) {
    if (!ctx || !ctx->renderer || !texture_bytes_ok(w, h)) return nullptr;
    // Zeroed: the platform reads only the part inside the target and leaves the rest untouched.
    uint8_t* pixels = (uint8_t*)calloc((size_t)w * (size_t)h, 4);
    if (!pixels) return nullptr;
    SDL_Texture* previous = SDL_GetRenderTarget(ctx->renderer);
    SDL_Rect rect = {x, y, w, h};
    bool ok = SDL_SetRenderTarget(ctx->renderer, target) == 0 &&
              SDL_RenderReadPixels(ctx->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, 4 * w) == 0;
    SDL_SetRenderTarget(ctx->renderer, previous);
    if (!ok) {
        free(pixels);
        return nullptr;
    }
    return pixels;
}

CursorEntry* cursor_entry_get(RenderContext* ctx, const char* name) {
    if (!ctx || !name) return nullptr;
    return bucket_find_or_insert(&ctx->cursor_table[render_name_hash(name) & 15], name);
}

SDL_Cursor* cursor_get_image(RenderContext* ctx, const char* path, int hot_x, int hot_y) {
    CursorEntry* e = path ? cursor_entry_get(ctx, path) : nullptr;
    if (!e) return SDL_GetDefaultCursor();
    if (e->cursor) return e->cursor;
    int w = 0, h = 0;
    uint8_t* pixels = image_load_rgba(path, &w, &h);
    if (!pixels) return SDL_GetDefaultCursor();
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, 4 * w, SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        e->cursor = SDL_CreateColorCursor(s, hot_x, hot_y);
        SDL_FreeSurface(s);
    }
    image_free(pixels);
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

SDL_Cursor* cursor_get_system(RenderContext* ctx, int id) {
    char key[32];
    snprintf(key, sizeof key, "$JXVQM$%d", id);
    CursorEntry* e = cursor_entry_get(ctx, key);
    if (!e) return SDL_GetDefaultCursor();
    if (!e->cursor) e->cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

void cursor_table_free(CursorEntry** table) {
    if (!table) return;
    for (int i = 0; i < 16; i++) {
        CursorEntry* e = table[i];
        while (e) {
            CursorEntry* next = e->next;
            if (e->cursor) SDL_FreeCursor(e->cursor);
            SDL_free(e->name);
            delete e;
            e = next;
        }
        table[i] = nullptr;
    }
}

void texture_mark_used(RenderContext* ctx, const TextureRef& ref) {
    if (ctx && ref.entry && ref.is_render_target) ref.entry->last_use = ctx->target_use_clock;
}

uint64_t texture_target_limit_bytes() { return (uint64_t)renderer_cvars.target_memory_mb << 20; }

namespace {

// What the trims freed since the last log line. A game that makes a new target every tick evicts
// one every tick: the log gets one line a second at most, naming the first few.
struct EvictionLog {
    bool logged_once;
    uint64_t last_ms;
    uint32_t count;
    uint64_t bytes;
    std::string names;
    uint32_t named;
};
EvictionLog g_eviction_log;
constexpr uint32_t kEvictionNamesPerLine = 8;
constexpr uint64_t kEvictionLogGapMs = 1000;

double mib(uint64_t bytes) { return (double)bytes / (1024.0 * 1024.0); }

void note_eviction(const TextureEntry* e) {
    EvictionLog& l = g_eviction_log;
    const uint64_t bytes = target_bytes_of(e);
    l.count++;
    l.bytes += bytes;
    if (l.named >= kEvictionNamesPerLine) return;
    char size[64];
    snprintf(size, sizeof size, "' (%dx%d, %.2f MiB)", e->w, e->h, mib(bytes));
    if (l.named > 0) l.names += ", ";
    l.names += "'";
    l.names += e->name;
    l.names += size;
    l.named++;
}

void flush_eviction_log(uint64_t limit_bytes) {
    EvictionLog& l = g_eviction_log;
    if (l.count == 0) return;
    const uint64_t now = SDL_GetTicks64();
    if (l.logged_once && now - l.last_ms < kEvictionLogGapMs) return;
    char more[96] = "";
    if (l.count > l.named) snprintf(more, sizeof more, " and %u more", l.count - l.named);
    log_warn("Render",
             "Freed %u render target%s (%.2f MiB in all) to keep render targets within renderer.target_memory_mb "
             "(%.0f MiB): %s%s, the least recently drawn. A freed target draws as the placeholder until the game "
             "draws into it again; set renderer.target_memory_mb higher in metadata/cvars.txt to keep more.",
             l.count, l.count == 1 ? "" : "s", mib(l.bytes), mib(limit_bytes), l.names.c_str(), more);
    l = EvictionLog{true, now, 0, 0, std::string(), 0};
}

}  // namespace

void texture_trim_targets(RenderContext* ctx, uint64_t limit_bytes) {
    if (!ctx) return;
    if (limit_bytes == 0 || ctx->target_bytes <= limit_bytes) {
        flush_eviction_log(limit_bytes);
        return;
    }
    std::vector<TakenTextures> doomed;
    {
        std::lock_guard<std::mutex> guard(ctx->cache_lock);
        // Oldest use first; what the running buffer drew into or from is not a candidate.
        std::vector<TextureEntry*> candidates;
        for (TextureEntry* bucket : ctx->texture_table) {
            for (TextureEntry* e = bucket; e; e = e->next) {
                if (e->is_render_target && e->texture && e->last_use < ctx->target_use_clock) candidates.push_back(e);
            }
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const TextureEntry* a, const TextureEntry* b) { return a->last_use < b->last_use; });
        uint64_t total = ctx->target_bytes;
        for (TextureEntry* e : candidates) {
            if (total <= limit_bytes) break;
            const uint64_t bytes = target_bytes_of(e);
            total = total > bytes ? total - bytes : 0;
            e->evict = 1;
        }
        // Texture, name and node go: a game that names a new target every tick must not keep a
        // node per name. Only the main thread keeps entry pointers, and none across buffers.
        for (TextureEntry*& bucket : ctx->texture_table) {
            for (TextureEntry** link = &bucket; *link;) {
                TextureEntry* e = *link;
                if (!e->evict) {
                    link = &e->next;
                    continue;
                }
                *link = e->next;
                note_eviction(e);
                doomed.push_back(take_texture_locked(ctx, e));
                SDL_free(e->name);
                delete e;
            }
        }
    }
    for (const TakenTextures& taken : doomed) destroy_taken(taken);
    flush_eviction_log(limit_bytes);
}
