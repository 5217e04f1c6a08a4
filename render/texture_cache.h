// Texture table (sprite paths, render targets, pixel arrays by name) and cursor table of
// the render context. Lookups of the texture table may come from the simulation thread
// (calcspritebox) and are serialised by RenderContext::cache_lock; textures and cursors
// are created, drawn and destroyed on the main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>

struct RenderContext;

// One per name asked for; lives at a stable address until the context is destroyed, except a
// render target's, which goes when the target is evicted (texture_trim_targets, between buffers).
struct TextureEntry {
    char* name;               // the key, compared exactly
    SDL_Texture* texture;     // null until loaded or created, and after an unload or failed load
    int is_render_target;     // texture made as a render target by a pass
    int w, h;                 // size in pixels of what is drawn: the texture's, or the part of a render target in use
    int cap_w, cap_h;         // render targets: the texture's own size, the capacity w and h are drawn within
    SDL_Texture* view;        // render targets under a GL driver: the part in use copied into a texture of its
    int view_w, view_h;       // own size after each pass, which sprites and triangles draw from; null otherwise
    int boundary_warned;      // sprite boundary warning already logged
    float scale;              // render_scale when a render target was made; 0 for images
    int missing;              // image failed to load: decoded again only when its file changed
    int missing_warned;       // the missing-image warning was logged since the last unload
    uint32_t missing_checked_at;  // SDL_GetTicks of the last look at a missing image's file
    int missing_exists;       // what that look saw: whether the file was there, its size and mtime
    int64_t missing_size, missing_mtime;
    uint32_t decode_count;    // images decoded for this name so far
    int probe;                // calcspritebox's decode before any draw: 0 none, 1 the image loads, 2 it does not
    int probe_w, probe_h;     // the size it found (probe 1)
    uint32_t probe_checked_at;    // SDL_GetTicks of the last look at the probed file
    int probe_exists;         // what the probe saw of the file: there or not, its size and mtime
    int64_t probe_size, probe_mtime;
    uint32_t probe_count;     // files decoded for calcspritebox so far
    int refused_pixels;       // a pixel array of this name was not uploaded, its pixel count not w x h:
    int64_t refused_count;    // how many pixels it held, and the w and h it gave (until one uploads)
    int refused_w, refused_h;
    uint64_t last_use;        // render targets: RenderContext::target_use_clock when last drawn into or from
    int evict;                // chosen by texture_trim_targets while it runs
    TextureEntry* next;       // bucket chain
};

struct TextureRef {
    int is_render_target;
    SDL_Texture* texture;
    TextureEntry* entry;      // null for the built-in textures
    int w, h;                 // the part drawn from (the render target's size in use)
    int tex_w, tex_h;         // the drawn texture's size: a render target's own may exceed w, h; its view is w x h
    float scale;              // meaningful for render targets only
};

struct CursorEntry {
    char* name;
    SDL_Cursor* cursor;       // null until made
    CursorEntry* next;
};

enum {
    TEXTURE_MAX_BYTES_LOG2 = 30,   // textures, uploads and pixel reads above 1 GiB are refused
};

uint8_t render_name_hash(const char* name);                               // shared texture/font bucket hash
TextureEntry* texture_entry_get(RenderContext* ctx, const char* name);    // find or add; takes cache_lock
TextureEntry* texture_entry_get_locked(RenderContext* ctx, const char* name);  // same; caller holds cache_lock
TextureRef texture_get(RenderContext* ctx, const char* path);             // drawable for a sprite path (main thread)
// The size of what is drawn for a sprite path (calcspritebox, any thread): the texture's once there
// is one, 256x256 for the placeholder of an image that failed to load, and before the first draw
// what a decode of the file finds (the placeholder's size when it fails), kept until the file changes
// (looked at no more often than TEXTURE_MISSING_CHECK_MS) or the path is unloaded. False when no
// entry can be made.
bool texture_drawn_size(RenderContext* ctx, const char* path, int* w, int* h);
enum { TEXTURE_MISSING_CHECK_MS = 1000 };                                 // a missing image's file is looked at this often while drawn
void texture_unload(RenderContext* ctx, const char* path);                // drop texture and missing memory (main thread)
void texture_forget_missing(RenderContext* ctx);                          // every missing image is tried again
void texture_table_free(RenderContext* ctx);                              // destroys every entry (main thread)
bool texture_bytes_ok(int64_t w, int64_t h);                              // positive, 4*w*h within the byte bound
SDL_Texture* texture_create_target(RenderContext* ctx, int w, int h);     // ABGR8888 render target, cleared transparent
// A render target of w x h pixels in use, or null. Its texture is larger in steps (see
// texture_target_capacity) and is made anew only when the size outgrows it: the GL render drivers keep
// one framebuffer per texture size they have drawn into for the renderer's life, each holding on to
// the last texture it had, so every new size would keep a texture's memory. A size change clears the
// whole texture to transparent, as a new one starts. What is drawn past the part in use lands in the
// rest of the texture, which nothing reads but the edge copies of texture_target_end_drawing.
TextureEntry* texture_entry_render_target(RenderContext* ctx, const char* name, int w, int h, float scale);
// The capacity of one side of a render target for n pixels: n rounded up to the next of 64, 96, 128,
// 192, 256, 384 ... (a power of two or one and a half times one), at most limit (the renderer's
// largest texture side), n itself when above it.
int texture_target_capacity(int n, int limit);
// After drawing into the target, when its texture is larger than the part in use. Under the GL render
// drivers the part is copied into the entry's view, a texture of exactly the target's size (no render
// target, so the drivers keep nothing per size for it): what draws of the target sample is then what
// an image of those pixels gives, texel for texel, under any filter and at any scale (a GL sampler
// rounds a texture coordinate that falls on a texel border by the texture's own size). Elsewhere, or
// when the copy cannot be made, the column right of the part in use and the row below it repeat its
// last column and row, so a filtered draw of the target reads at its right and bottom edges what the
// edge of a texture of its exact size gives (the edge pixels), not the unused rest. The renderer's
// target is the render target afterwards, its whole texture the viewport.
void texture_target_end_drawing(RenderContext* ctx, TextureEntry* e);
void texture_target_scratch_free(RenderContext* ctx);                     // the edge copies' strips (context teardown)
TextureEntry* texture_entry_upload_pixels(RenderContext* ctx, const char* name, int w, int h,
                                          const void* rgba);              // pixel array into a streaming texture
// A pixel array of that name that was not uploaded because it holds count pixels, not w x h (any
// thread). A sprite that then draws the name as the placeholder says so instead of looking for a file;
// a note that differs from the last one is told again. An upload of the name clears it.
void texture_note_refused_pixel_array(RenderContext* ctx, const char* name, int64_t count, int w, int h);
void texture_mark_used(RenderContext* ctx, const TextureRef& ref);          // a render target drawn from (main thread)
// Render targets stay until the game draws into them again, however long it takes. Only when
// their textures together pass limit_bytes are the least recently used ones freed (texture, name
// and node), never one the buffer now running has used, and the log names each. 0: no limit.
// Main thread, between buffers.
void texture_trim_targets(RenderContext* ctx, uint64_t limit_bytes);
uint64_t texture_target_limit_bytes();                                    // renderer.target_memory_mb in bytes; 0: no limit
uint8_t* render_read_pixels(RenderContext* ctx, SDL_Texture* target, int x, int y, int w, int h);  // RGBA copy (free()) or null

CursorEntry* cursor_entry_get(RenderContext* ctx, const char* name);      // find or add (main thread)
SDL_Cursor* cursor_get_image(RenderContext* ctx, const char* path, int hot_x, int hot_y);  // colour cursor; default on failure
SDL_Cursor* cursor_get_system(RenderContext* ctx, int id);                // system cursor "$JXVQM$%d"; default on failure
void cursor_table_free(CursorEntry** table);                              // every cursor, name and node (16 buckets)
