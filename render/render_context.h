// The render context: window, renderer, built-in textures, caches, the two queues
// between the main and simulation threads, and the layout of the logical canvas.
// Owned and changed by the main thread; fields the simulation thread reads or writes
// are 32-bit atomics; cache_lock serialises the texture and font tables.
// Reads cvars renderer.* and game_metadata.{hd,highdpi,hd_max_scale,scale_quality,icon,
// gametitle,orientation_current,orientation_both,orientation_on_startup}.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/fileutil.h"
#include "render/glyph_atlas.h"
#include "render/layout.h"

struct MessageQueue;
struct MessageBuffer;
struct TextureEntry;
struct CursorEntry;
struct Font;
struct FontEntry;
struct TouchFinger;
struct FramePacing;

enum {
    RENDER_TEXTURE_BUCKETS = 256,
    RENDER_FONT_BUCKETS = 256,
    RENDER_CURSOR_BUCKETS = 16,
    RENDER_FALLBACK_SIZE = 256,    // checkerboard drawn for images that cannot be loaded
    RENDER_WHITE_SIZE = 1280,      // opaque white behind "pixel" and "solid"
    RENDER_LOGO_SIZE = 128,        // the framework's own logo (console, notices)
};

// The path under which sprites draw the framework's logo. The colon makes it a name no game file can
// have (the virtual file system refuses colons), so it never loads from disk and never misses.
constexpr const char RENDER_LOGO_NAME[] = "velmor:logo";

// Storage of the renderer.* and webserver.* cvars (bound at registration).
struct RendererCvars {
    int32_t fullscreen;
    int32_t borderless;
    int32_t start_headless;
    int32_t vsync;
    uint32_t background_sleep;
    uint32_t target_memory_mb;      // render-target textures kept before the least recently used go; 0: no limit
    uint32_t webserver_port;
    int32_t webserver_enabled;
    int32_t webserver_remote_clients;
};

struct RenderContext {
    MessageQueue* command_queue;            // command buffers from the simulation thread
    MessageQueue* event_queue;              // EventBatch buffers to the simulation thread
    MessageBuffer* kept_buffer;             // newest command buffer already run, kept for replay
    SDL_Window* window;
    SDL_Renderer* renderer;
    FramePacing* frame_pacing;              // null unless the GL renderer has sync objects
    SDL_Texture* screen_target;             // always null: targets the window
    SDL_Texture* fallback_texture;          // 256x256 checkerboard
    SDL_Texture* white_texture;             // 1280x1280 opaque white, made on first use
    int white_texture_tried;                // render_white_texture tried to make it
    int warmed_up;                          // render_warm_up ran (it runs once)
    SDL_Texture* logo_texture;              // RENDER_LOGO_SIZE square, drawn for RENDER_LOGO_NAME
    SDL_Texture* capture_texture;           // made on first use by the executor
    SDL_Texture* edge_column;               // 1 x (largest texture side) and its transpose: render targets'
    SDL_Texture* edge_row;                  // last column and row pass through them (texture_target_end_drawing)
    // The GL render drivers' glCopyTexSubImage2D and glGetError (null under other drivers): render
    // targets copy the part in use into their views with them (texture_target_end_drawing).
    void (*gl_copy_tex_sub_image)(unsigned int, int, int, int, int, int, int, int);
    unsigned int (*gl_get_error)();
    CursorEntry* cursor_table[RENDER_CURSOR_BUCKETS];
    TextureEntry* texture_table[RENDER_TEXTURE_BUCKETS];
    Font* default_font;                     // "font.ttf"
    GlyphBudget glyph_budget;               // main thread: glyphs this frame may still make (every font's)
    FontEntry* font_table[RENDER_FONT_BUCKETS];
    Uint32 window_id;
    std::atomic<float> high_dpi_scale;      // output width / window width
    std::atomic<float> render_scale;        // output pixels per logical unit
    std::atomic<int> offset_x, offset_y;    // canvas position at render_scale, output pixels
    std::atomic<int> native_offset_x, native_offset_y;
    std::atomic<int> allscreen_offset_x, allscreen_offset_y;
    std::atomic<int> logical_w, logical_h;  // logical canvas size
    std::atomic<int> output_w, output_h;    // size last given to SDL_RenderSetLogicalSize
    std::atomic<int> window_w, window_h;    // window points in HD mode, else orientation size
    std::atomic<float> native_scale;
    std::atomic<int> texture_scale_enum;    // TextureScaleEnum read by the sprite encoders
    std::atomic<double> native_scale_exact, render_scale_exact, high_dpi_scale_exact;  // the ratios the scales stand for, reported to scripts
    int created_window_w, created_window_h; // start-up log only
    std::atomic<int> orientation_w, orientation_h;  // 1280x720 or 720x1280
    std::atomic<int> allscreen_w_px, allscreen_h_px;
    int max_texture_w, max_texture_h;       // renderer limit, 0 replaced by 2048
    std::atomic<int> keyboard_focus, mouse_focus;   // written by the simulation step
    int screen_unpainted;
    std::atomic<int> landscape;
    Uint8 clear_rgb[3];
    int grid_origin_x, grid_origin_y;
    int draw_origin_x, draw_origin_y;
    std::atomic<int> grid_set;
    std::atomic<int> origin_centered;
    FpsMeter fps_meter;                     // main-thread frame rate
    std::atomic<int> render_fps;            // published frame rate
    TouchFinger* touch_list;                // simulation thread only
    int touch_next_id;
    std::atomic<int> layout_dirty;          // set by layout updates, cleared by the simulation step
    int frames_rendered;
    uint64_t target_use_clock;              // main thread: counts executed buffers; render targets record it on use
    uint64_t target_bytes;                  // main thread: bytes of every render-target texture (4 per pixel)
    std::atomic<int> tick_count_copy[2];    // runtime tick count, global tick count; -1 at start
    int dev_mode;
    Uint32 user_event_types[3];
    int poll_app_events;
    std::mutex cache_lock;                  // texture and font tables, across threads
};

extern RendererCvars renderer_cvars;                                // bound storage of the renderer cvars

bool renderer_register_cvars();                                     // the eleven renderer/webserver cvars; false at first failure
// Called once while the context is made, as soon as the window and the renderer exist (before the
// built-in textures, the font and the layout): start-up opens the audio device from here.
using RenderMadeHook = void (*)(void* user);
RenderContext* render_context_create(bool dev_mode, bool poll_app_events, RenderMadeHook renderer_made = nullptr,
                                     void* user = nullptr);  // null with the SDL error set
void render_context_destroy(RenderContext* ctx);                    // frees everything; null ignored
SDL_Texture* render_white_texture(RenderContext* ctx);             // render thread: the 1280x1280 white texture, made on
                                                                    // first use; null when it could not be made
void render_warm_up(RenderContext* ctx);                            // the driver's textured and solid drawing built now, nothing drawn; once
void renderer_prefer_driver(const char* name);                      // sets SDL_RENDER_DRIVER unless already set
void render_apply_orientation(RenderContext* ctx);                  // landscape, orientation size, hint
void render_toggle_orientation(RenderContext* ctx);                 // flips game_metadata.orientation_current
void render_layout_update(RenderContext* ctx);                      // recomputes layout, sets SDL logical size
RenderLayout render_compute_layout(RenderContext* ctx);             // HD layout from the live window; no side effects
void render_make_fallback_pixels(Uint32* pixels);                   // fills 256x256 ABGR8888 checkerboard
void render_make_logo_pixels(Uint32* pixels);                       // fills the ABGR8888 logo, RENDER_LOGO_SIZE square
