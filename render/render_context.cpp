// Render context creation and destruction, render driver choice, orientation and the
// layout of the logical canvas on the window. Main thread; layout fields are published
// with atomic stores for the simulation thread.
// Cvars: renderer.*, webserver.* (registered here); game_metadata.hd, highdpi, hd_max_scale,
// scale_quality, icon, gametitle, orientation_current, orientation_both, orientation_on_startup.
#include "render/render_context.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <new>
#include <string>
#include <thread>

#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/printable.h"
#include "engine/msgbuf.h"
#include "render/font.h"
#include "render/frame_pacing.h"
#include "render/image.h"
#include "render/texture_cache.h"

RendererCvars renderer_cvars;

namespace {

const char* const kProControllerMapping =
    "05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,"
    "leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5,"
    "righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,guide:b9,start:h0.6";

// game_metadata.* values are read as snapshots: the registry may replace strings meanwhile.
int meta_int(const char* name, int fallback) { return cvar_get_int(name, fallback); }

// Copies the text out before cvar_value_free, so the returned string stays valid whatever the
// registry does later. A missing cvar, a non-string type or a null text all give the fallback.
std::string meta_string(const char* name, const char* fallback) {
    CvarValue v = {};
    if (!cvar_get_value(name, &v)) return fallback;
    std::string result = (v.type == CVAR_TYPE_STRING && v.text) ? v.text : fallback;
    cvar_value_free(&v);
    return result;
}

// Only the exact lowercase text "portrait" counts. Any other value, including an empty or misspelt
// one, is treated as landscape.
bool is_portrait(const std::string& orientation) { return orientation == "portrait"; }

// Static ABGR8888 texture with alpha blending; null on failure (texture destroyed).
SDL_Texture* make_builtin_texture(SDL_Renderer* renderer, int size, const void* pixels) {
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size, size);
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    // The pitch is size * 4 because each ABGR8888 pixel is four bytes, and the texture is square.
    // A failed upload destroys the texture so the caller never gets a half-made one.
    if (SDL_UpdateTexture(t, nullptr, pixels, size * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

void set_window_icon(SDL_Window* window) {
    std::string icon = meta_string("game_metadata.icon", "");
    // An empty icon name means no icon is set and nothing is logged.
    if (icon.empty()) return;
    int w = 0, h = 0;
    ImageFailure failure;
    uint8_t* pixels = image_load_rgba_why(icon.c_str(), &w, &h, &failure);
    if (!pixels) {
        // Most games have no icon of their own: the default's absence is no news.
        if (failure.kind != IMAGE_FAILED_MISSING || icon != "metadata/icon.png") {
            log_warn("Engine", "Couldn't load the window icon '%s' (icon in metadata/game_metadata.txt): the file %s. %s",
                     text_shown(icon.c_str()).c_str(), failure.reason, failure.advice);
        }
        return;
    }
    // The surface points into pixels without owning them, so it is freed before image_free
    // releases the buffer. A failed surface leaves the window without an icon.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, 4 * w, SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
    image_free(pixels);
}

// Each field goes into its own atomic, so a reader on the simulation thread can see a mix of old
// and new values while this runs. Logical sizes are truncated from float, so 1280.7 becomes 1280.
void store_layout(RenderContext* ctx, const RenderLayout& l) {
    ctx->window_w = l.window_w;
    ctx->window_h = l.window_h;
    ctx->logical_w = (int)l.logical_w;
    ctx->logical_h = (int)l.logical_h;
    ctx->allscreen_w_px = l.allscreen_w;
    ctx->allscreen_h_px = l.allscreen_h;
    ctx->allscreen_offset_x = l.allscreen_offset_x;
    ctx->allscreen_offset_y = l.allscreen_offset_y;
    ctx->output_w = l.output_w;
    ctx->output_h = l.output_h;
    ctx->native_scale = l.native_scale;
    ctx->native_offset_x = l.native_offset_x;
    ctx->native_offset_y = l.native_offset_y;
    ctx->texture_scale_enum = l.texture_scale_enum;
    ctx->render_scale = l.render_scale;
    ctx->offset_x = l.offset_x;
    ctx->offset_y = l.offset_y;
    ctx->high_dpi_scale = l.high_dpi_scale;
    ctx->native_scale_exact = l.native_scale_exact;
    ctx->render_scale_exact = l.render_scale_exact;
    ctx->high_dpi_scale_exact = l.high_dpi_scale_exact;
}

}  // namespace

bool renderer_register_cvars() {
    RendererCvars& c = renderer_cvars;
    // The registrations are chained with &&, so the first failure skips every later one and
    // returns false. allowed_hosts and remote_control pass null storage and live only in the
    // registry. target_memory_mb is bounded to 0..1048576 and the port to 1..65535.
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display", &c.fullscreen, false) &&
           cvar_register_bool("renderer.borderless", "True if non-fullscreen windows should be borderless",
                              &c.borderless, false) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup",
                              &c.start_headless, false) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting", &c.vsync, true) &&
           cvar_register_uint("renderer.background_sleep",
                              "Milliseconds to sleep per frame when in the background (zero to disable)",
                              &c.background_sleep, 50) &&
           cvar_register_uint_bounded("renderer.target_memory_mb",
                                      "Megabytes of render targets kept; past it the least recently drawn are freed "
                                      "(zero: no limit)",
                                      &c.target_memory_mb, 1024, 0, 1u << 20) &&
           image_register_cvars() &&
           cvar_register_uint_bounded("webserver.port", "Port the webserver will listen on if enabled (1 to 65535)",
                                      &c.webserver_port, 9001, 1, 65535) &&
           cvar_register_bool("webserver.enabled", "If True, the web server will be started in dev mode.",
                              &c.webserver_enabled, false) &&
           cvar_register_bool("webserver.remote_clients",
                              "If True, the web server will respond to http requests other than local host.",
                              &c.webserver_remote_clients, false) &&
           cvar_register_string("webserver.allowed_hosts",
                                "Host names the web server answers besides localhost (and, with remote clients, "
                                "IP addresses and this machine's name), separated by commas or blanks",
                                nullptr, "") &&
           cvar_register_bool("webserver.remote_control",
                              "If True, other machines may use the web server's eval, code edit and update, reset, "
                              "record and replay routes.",
                              nullptr, false);
}

void renderer_prefer_driver(const char* name) {
    const char* current = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // Does nothing for a null name or an already non-empty hint, so the first matching call wins
    // and a user-set SDL_RENDER_DRIVER overrides every call. When no driver matches, the hint
    // stays unset for a later call.
    if (!name || (current && *current)) return;
    int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; i++) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name) continue;
        // The name is matched case-insensitively, and the hint receives the driver's own spelling.
        if (SDL_strcasecmp(info.name, name) == 0) {
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, info.name);
            log_info("Engine", "Render Driver: %s", info.name);
            return;
        }
    }
}

void render_apply_orientation(RenderContext* ctx) {
    if (!ctx) return;
    // Sets a 720x1280 canvas in portrait and 1280x720 otherwise. Only the logical size is reset
    // here; the other layout fields wait for render_layout_update.
    bool portrait = is_portrait(meta_string("game_metadata.orientation_current", "landscape"));
    SDL_SetHint(SDL_HINT_ORIENTATIONS, portrait ? "Portrait" : "LandscapeRight,LandscapeLeft");
    ctx->landscape = portrait ? 0 : 1;
    ctx->orientation_w = portrait ? ORIENTATION_LANDSCAPE_H : ORIENTATION_LANDSCAPE_W;
    ctx->orientation_h = portrait ? ORIENTATION_LANDSCAPE_W : ORIENTATION_LANDSCAPE_H;
    // With both orientations allowed, the hint is rewritten to list all three, with the startup
    // orientation first.
    if (meta_int("game_metadata.orientation_both", 0)) {
        bool start_portrait = is_portrait(meta_string("game_metadata.orientation_on_startup", "landscape"));
        SDL_SetHint(SDL_HINT_ORIENTATIONS, start_portrait ? "Portrait,LandscapeRight,LandscapeLeft"
                                                          : "LandscapeRight,LandscapeLeft,Portrait");
    }
    // Explicit loads are needed because assigning one std::atomic from another would pick the
    // deleted copy assignment.
    ctx->logical_w = ctx->orientation_w.load();
    ctx->logical_h = ctx->orientation_h.load();
}

void render_toggle_orientation(RenderContext* ctx) {
    if (!ctx) return;
    bool portrait = is_portrait(meta_string("game_metadata.orientation_current", "landscape"));
    // Only the cvar and the orientation fields change here; scales and offsets keep their old
    // values until render_layout_update runs.
    cvar_set_unlocked("game_metadata.orientation_current", portrait ? "landscape" : "portrait");
    render_apply_orientation(ctx);
}

RenderLayout render_compute_layout(RenderContext* ctx) {
    LayoutInput in = {};
    // A null context, or a missing window or renderer, leaves those sizes at zero, and
    // layout_compute receives them as they are.
    if (ctx) {
        if (ctx->window) SDL_GetWindowSize(ctx->window, &in.window_w, &in.window_h);
        if (ctx->renderer) SDL_GetRendererOutputSize(ctx->renderer, &in.output_w, &in.output_h);
        in.orientation_w = ctx->orientation_w;
        in.orientation_h = ctx->orientation_h;
    }
    in.hd_max_scale = meta_int("game_metadata.hd_max_scale", 0);
    return layout_compute(in);
}

void render_layout_update(RenderContext* ctx) {
    if (!ctx) return;
    // In HD mode the SDL logical size is the output pixel size, so one logical unit is one output
    // pixel. The canvas is placed through render_scale and the offsets.
    if (meta_int("game_metadata.hd", 0)) {
        RenderLayout l = render_compute_layout(ctx);
        store_layout(ctx, l);
        if (ctx->renderer) SDL_RenderSetLogicalSize(ctx->renderer, l.output_w, l.output_h);
    } else {
        // Zero-initialised, so every offset stays 0. Every size is the orientation size with unit
        // scales and texture scale 100, so SDL itself scales the canvas to the window.
        RenderLayout l = {};
        l.window_w = l.output_w = l.allscreen_w = ctx->orientation_w;
        l.window_h = l.output_h = l.allscreen_h = ctx->orientation_h;
        l.logical_w = (float)ctx->orientation_w;
        l.logical_h = (float)ctx->orientation_h;
        l.native_scale = l.render_scale = l.high_dpi_scale = 1.0f;
        l.native_scale_exact = l.render_scale_exact = l.high_dpi_scale_exact = 1.0;
        l.texture_scale_enum = 100;
        store_layout(ctx, l);
        if (ctx->renderer) SDL_RenderSetLogicalSize(ctx->renderer, l.output_w, l.output_h);
    }
    // Set after every store. With the default sequentially consistent atomics, a thread that sees
    // the flag also sees the stored layout.
    ctx->layout_dirty = 1;
}

namespace {

// Distance from (px, py) to the segment from (ax, ay) to (bx, by).
float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    // t is the point's projection as a fraction along the segment, clamped to [0,1] so points past
    // an end measure to that end. Example: (64,32) against (34,32)-(64,98) gives t = 900/5256,
    // about 0.171.
    float t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return SDL_sqrtf(ex * ex + ey * ey);
}

// Whether (px, py) lies inside the square from lo to hi with corners rounded by radius r.
bool inside_rounded_square(float px, float py, float lo, float hi, float r) {
    if (px < lo || px > hi || py < lo || py > hi) return false;
    // Clamps the point into the square shrunk by r. Along the flat edges the distance is then 0,
    // and only the corners test the circle. Example: lo=4, r=24, point (5,5) clamps to (28,28);
    // distance² is 1058, more than 576, so it is outside.
    const float cx = px < lo + r ? lo + r : px > hi - r ? hi - r : px;
    const float cy = py < lo + r ? lo + r : py > hi - r ? hi - r : py;
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

}  // namespace

void render_make_logo_pixels(Uint32* pixels) {
    // A blue rounded square with a white V, edges smoothed by 4x4 samples per pixel. Rows from the
    // top; bytes R, G, B, A in memory (little-endian ABGR8888 values).
    const int n = RENDER_LOGO_SIZE;
    // Each pixel takes 16 subsamples at quarter offsets. Alpha is the share inside the rounded
    // square (4 to n-4, radius 24): 8 of 16 gives 8*255/16 = 127. Colour blends from the badge
    // towards white by the share of badge samples within 9 units of either V stroke.
    const float badge[3] = {94.0f, 170.0f, 248.0f};
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            int in_badge = 0, in_mark = 0;
            for (int sy = 0; sy < 4; sy++) {
                for (int sx = 0; sx < 4; sx++) {
                    const float px = x + (sx + 0.5f) / 4.0f, py = y + (sy + 0.5f) / 4.0f;
                    if (!inside_rounded_square(px, py, 4.0f, n - 4.0f, 24.0f)) continue;
                    in_badge++;
                    const float d = SDL_min(segment_distance(px, py, 34.0f, 32.0f, 64.0f, 98.0f),
                                            segment_distance(px, py, 64.0f, 98.0f, 94.0f, 32.0f));
                    if (d <= 9.0f) in_mark++;
                }
            }
            // Divided by the badge samples, not by 16, so edge pixels keep full colour and only
            // their alpha fades.
            const float mark = in_badge ? (float)in_mark / in_badge : 0.0f;
            Uint32 rgb[3];
            // The + 0.5 rounds to nearest before truncation. Example: a channel of 94 at mark 0.5
            // gives 94 + 80.5 + 0.5 = 175.
            for (int c = 0; c < 3; c++) rgb[c] = (Uint32)(badge[c] + (255.0f - badge[c]) * mark + 0.5f);
            const Uint32 alpha = (Uint32)(in_badge * 255 / 16);
            pixels[(size_t)y * n + x] = rgb[0] | rgb[1] << 8 | rgb[2] << 16 | alpha << 24;
        }
    }
}

void render_make_fallback_pixels(Uint32* pixels) {
    // Bytes R, G, B, A in memory: these are little-endian ABGR8888 values.
    const Uint32 white = 0xFFFFFFFFu, black = 0xFF000000u, red = 0xFF0000FFu;
    const int n = RENDER_FALLBACK_SIZE;
    for (int r = 0; r < n; r++) {
        // The phase flips every 16 rows through bit 4 of r. Column 0 always takes the base, and
        // columns 1..16, 17..32 and so on alternate from the opposite colour. Example: row 20 has
        // a white base, so columns 1..16 are black.
        Uint32 base = (r & 16) ? white : black;
        Uint32 opposite = base == white ? black : white;
        Uint32* row = pixels + (size_t)r * n;
        row[0] = base;
        for (int c = 1; c < n; c++) row[c] = (((c - 1) / 16) % 2 == 0) ? opposite : base;
    }
    // A one-pixel red border is drawn over all four edges after the checkerboard, replacing those
    // pixels.
    for (int i = 0; i < n; i++) {
        pixels[i] = red;
        pixels[(size_t)(n - 1) * n + i] = red;
        pixels[(size_t)i * n] = red;
        pixels[(size_t)i * n + n - 1] = red;
    }
}

namespace {

// The built-in textures' pixels and the default font's file, made and read on another thread while
// the window and the renderer are made (SDL compiles its shaders then: most of start-up). Whatever
// path leaves render_context_create waits for the thread and frees what was not taken.
struct BuiltinsAhead {
    Uint32* fallback = nullptr;
    std::vector<Uint32> logo;
    FontFile font;
    std::thread thread;

    // The join comes first so the worker has stopped writing before anything is freed. A
    // still-joinable std::thread at destruction would call std::terminate.
    ~BuiltinsAhead() {
        if (thread.joinable()) thread.join();
        free(fallback);
        util_free(font.data);
    }
};

}  // namespace

RenderContext* render_context_create(bool dev_mode, bool poll_app_events, RenderMadeHook renderer_made, void* user) {
    RenderContext* ctx = new (std::nothrow) RenderContext();
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    BuiltinsAhead ahead;
    // Both buffers are allocated before the thread starts, so this failure can return with no
    // thread to join.
    ahead.fallback = (Uint32*)malloc((size_t)RENDER_FALLBACK_SIZE * RENDER_FALLBACK_SIZE * 4);
    if (!ahead.fallback) {
        delete ctx;
        SDL_OutOfMemory();
        return nullptr;
    }
    ahead.logo.resize((size_t)RENDER_LOGO_SIZE * RENDER_LOGO_SIZE);
    // The worker touches only ahead, never ctx, so it may keep running while the window is made,
    // or while fail() destroys the context. ahead outlives it because its destructor joins on
    // every return.
    ahead.thread = std::thread([&ahead] {
        render_make_fallback_pixels(ahead.fallback);
        render_make_logo_pixels(ahead.logo.data());
        font_file_read(kDefaultFontPath, &ahead.font);
    });
    // Copies the error text first because the teardown's SDL calls may overwrite it. Returns null
    // so each call site can write return fail().
    auto fail = [ctx]() -> RenderContext* {
        // Keep the cause readable after the teardown's own SDL calls.
        std::string cause = SDL_GetError();
        render_context_destroy(ctx);
        SDL_SetError("%s", cause.c_str());
        return nullptr;
    };
    // -1 marks that no tick count has been published yet.
    ctx->tick_count_copy[0] = -1;
    ctx->tick_count_copy[1] = -1;

    ctx->command_queue = msgqueue_create();
    ctx->event_queue = msgqueue_create();
    if (!ctx->command_queue || !ctx->event_queue) {
        SDL_SetError("Couldn't create the render message queues");
        return fail();
    }

    // Linux: OpenGL first, then OpenGL ES 2; a set SDL_RENDER_DRIVER hint wins over both.
    renderer_prefer_driver("opengl");
    renderer_prefer_driver("opengles2");

    SDL_SetHint("SDL_ANDROID_TRAP_BACK_BUTTON", "1");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "1");
    SDL_SetHint("SDL_IOS_HIDE_HOME_INDICATOR", "1");

    // The orientation fixes the canvas size used for the requested window size below. The scales
    // stay at unit values until render_layout_update near the end.
    render_apply_orientation(ctx);
    ctx->native_scale = 1.0f;
    ctx->texture_scale_enum = 100;
    ctx->layout_dirty = 0;

    int quality = meta_int("game_metadata.scale_quality", 0);
    // Values 1 and 2 pass through; any other value maps to "0".
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, quality == 2 ? "2" : quality == 1 ? "1" : "0");

    int req_w = 0, req_h = 0;
    SDL_Rect bounds;
    // Display 0's bounds. When the query fails, have_bounds tells layout_requested_window_size to
    // ignore them.
    bool have_bounds = SDL_GetDisplayBounds(0, &bounds) == 0;
    layout_requested_window_size(ctx->orientation_w, ctx->orientation_h, have_bounds, bounds.w, bounds.h, &req_w,
                                 &req_h);

    bool hd = meta_int("game_metadata.hd", 0) != 0;
    // HighDPI takes effect only together with HD; highdpi set alone adds no
    // SDL_WINDOW_ALLOW_HIGHDPI.
    bool highdpi = hd && meta_int("game_metadata.highdpi", 0) != 0;
    // Fullscreen desktop windows are not marked resizable. Every window starts hidden and is shown
    // only once a renderer exists.
    Uint32 flags = renderer_cvars.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    if (renderer_cvars.borderless) flags |= SDL_WINDOW_BORDERLESS;
    flags |= SDL_WINDOW_HIDDEN;
    if (highdpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;

    SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");
    std::string title = meta_string("game_metadata.gametitle", "");
    ctx->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, req_w, req_h, flags);
    if (!ctx->window) return fail();
    bench_startup_mark("window");
    ctx->window_id = SDL_GetWindowID(ctx->window);
    // The created size may differ from the request; it is kept for the start-up log.
    SDL_GetWindowSize(ctx->window, &ctx->created_window_w, &ctx->created_window_h);
    set_window_icon(ctx->window);

    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    // Tries vsync plus acceleration only when the vsync cvar is set, then acceleration alone, then
    // any renderer. Creation fails only when all of these fail.
    if (renderer_cvars.vsync) {
        ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!ctx->renderer) ctx->renderer = SDL_CreateRenderer(ctx->window, -1, SDL_RENDERER_ACCELERATED);
    if (!ctx->renderer) ctx->renderer = SDL_CreateRenderer(ctx->window, -1, 0);
    if (!ctx->renderer) return fail();

    if (!renderer_cvars.start_headless) SDL_ShowWindow(ctx->window);
    // One black clear and present, so a shown window has defined contents before the first frame.
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);
    ctx->frame_pacing = frame_pacing_create(ctx->renderer);
    bench_startup_mark("renderer");
    // Runs with the renderer ready and the window possibly shown, but before the built-in
    // textures, the font and the layout exist.
    if (renderer_made) renderer_made(user);

    SDL_RendererInfo info = {};
    SDL_GetRendererInfo(ctx->renderer, &info);
    // The six-character prefix matches both GL drivers, and a current GL context is also required.
    if (info.name && strncmp(info.name, "opengl", 6) == 0 && SDL_GL_GetCurrentContext()) {  // "opengl", "opengles2"
        ctx->gl_copy_tex_sub_image =
            (void (*)(unsigned int, int, int, int, int, int, int, int))SDL_GL_GetProcAddress("glCopyTexSubImage2D");
        ctx->gl_get_error = (unsigned int (*)())SDL_GL_GetProcAddress("glGetError");
        // The copy function is never kept without glGetError.
        if (!ctx->gl_get_error) ctx->gl_copy_tex_sub_image = nullptr;
    }
    // A reported limit of 0 is replaced by 2048.
    ctx->max_texture_w = info.max_texture_width ? info.max_texture_width : 2048;
    ctx->max_texture_h = info.max_texture_height ? info.max_texture_height : 2048;

    int win_w = 0, win_h = 0;
    SDL_GetWindowSize(ctx->window, &win_w, &win_h);
    // A temporary logical size for SDL_RenderSetLogicalSize below; render_layout_update replaces
    // it.
    ctx->logical_w = win_w;
    ctx->logical_h = win_h;

    // The worker writes the pixels and the font data, so they may be read only after this join.
    ahead.thread.join();
    ctx->fallback_texture = make_builtin_texture(ctx->renderer, RENDER_FALLBACK_SIZE, ahead.fallback);
    if (!ctx->fallback_texture) return fail();
    ctx->logo_texture = make_builtin_texture(ctx->renderer, RENDER_LOGO_SIZE, ahead.logo.data());
    if (!ctx->logo_texture) return fail();
    // The white texture (6.5 MB) is made by the first draw that needs it: render_white_texture.

    bench_startup_mark("builtin textures");
    ctx->default_font = font_load_read(ctx->renderer, kDefaultFontPath, &ahead.font);
    if (!ctx->default_font) return fail();
    // Ties the default font's glyph cache to the context's per-frame glyph budget.
    ctx->default_font->cache->budget = &ctx->glyph_budget;
    bench_startup_mark("font");

    SDL_RenderSetLogicalSize(ctx->renderer, ctx->logical_w, ctx->logical_h);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;

    // Computes the real layout, sets the logical size again and raises layout_dirty.
    render_layout_update(ctx);

    SDL_GameControllerAddMapping(kProControllerMapping);

    ctx->dev_mode = dev_mode ? 1 : 0;
    ctx->poll_app_events = poll_app_events ? 1 : 0;
    // Three separate registrations, each yielding its own user event type.
    for (Uint32& type : ctx->user_event_types) type = SDL_RegisterEvents(1);

    const char* video = SDL_GetCurrentVideoDriver();
    log_info("Render", "SDL video backend: %s", video ? video : "(none)");
    log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "(unknown)");
    log_info("Render", "Window size: %dx%d (requested %dx%d)", ctx->created_window_w, ctx->created_window_h, req_w,
             req_h);
    log_info("Render", "Fullscreen Desktop mode: %s", renderer_cvars.fullscreen ? "yes" : "no");
    log_info("Render", "HD: %s", hd ? "yes" : "no");
    log_info("Render", "HighDPI: %s", highdpi ? "yes" : "no");
    log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", ctx->max_texture_w, ctx->max_texture_h,
             info.max_texture_width, info.max_texture_height);
    log_info("Render", "Logical render size: %dx%d", ctx->logical_w.load(), ctx->logical_h.load());
    log_info("Render", "Native render size: %dx%d", ctx->output_w.load(), ctx->output_h.load());
    return ctx;
}

void render_context_destroy(RenderContext* ctx) {
    if (!ctx) return;
    // Tables, the font and the textures are released before SDL_DestroyRenderer, which frees the
    // renderer's textures itself. The renderer goes before its window, and the queues are released
    // last.
    font_table_free(ctx->font_table);
    texture_table_free(ctx);
    cursor_table_free(ctx->cursor_table);
    font_free(ctx->default_font);
    ctx->default_font = nullptr;
    if (ctx->fallback_texture) SDL_DestroyTexture(ctx->fallback_texture);
    if (ctx->white_texture) SDL_DestroyTexture(ctx->white_texture);
    if (ctx->logo_texture) SDL_DestroyTexture(ctx->logo_texture);
    if (ctx->capture_texture) SDL_DestroyTexture(ctx->capture_texture);
    texture_target_scratch_free(ctx);
    frame_pacing_destroy(ctx->frame_pacing);
    ctx->frame_pacing = nullptr;
    if (ctx->renderer) SDL_DestroyRenderer(ctx->renderer);
    if (ctx->window) SDL_DestroyWindow(ctx->window);
    msgbuf_release(ctx->kept_buffer);
    msgqueue_release(ctx->command_queue);
    msgqueue_release(ctx->event_queue);
    delete ctx;
}

SDL_Texture* render_white_texture(RenderContext* ctx)
{
    // Made at most once. After a failure, white_texture_tried makes every later call return null
    // without retrying.
    if (ctx->white_texture || ctx->white_texture_tried) return ctx->white_texture;
    ctx->white_texture_tried = 1;
    // 1280 * 1280 * 4 is 6,553,600 bytes; a memset of 255 makes each channel, alpha included,
    // fully set.
    const size_t bytes = (size_t)RENDER_WHITE_SIZE * RENDER_WHITE_SIZE * 4;
    void* white = malloc(bytes);
    if (white) {
        memset(white, 255, bytes);
        ctx->white_texture = make_builtin_texture(ctx->renderer, RENDER_WHITE_SIZE, white);
        free(white);
    }
    return ctx->white_texture;
}

void render_warm_up(RenderContext* ctx)
{
    // Drivers build their drawing code for a kind of draw the first time one is drawn (Mesa's software
    // rasteriser compiles it, tens of milliseconds): one textured and one solid draw at alpha 0 here,
    // while the game boots or loads, take that work out of the game's first frame. Blending at alpha 0 leaves
    // every pixel as it was, and every frame clears the screen first anyway.
    if (!ctx || !ctx->renderer || ctx->warmed_up) return;
    ctx->warmed_up = 1;
    SDL_Renderer* r = ctx->renderer;
    Uint8 cr = 0, cg = 0, cb = 0, ca = 0;
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
    // The draw colour, blend mode and texture alpha are saved and restored, so later draws are
    // unaffected.
    SDL_GetRenderDrawColor(r, &cr, &cg, &cb, &ca);
    SDL_GetRenderDrawBlendMode(r, &blend);
    int w = 0, h = 0;
    SDL_RenderGetLogicalSize(r, &w, &h);
    // With no logical size set, h is 0 and the rectangle lies just above the canvas.
    const SDL_FRect dst = {0.0f, (float)h - 16.0f, 16.0f, 16.0f};  // the bottom-left corner
    // The fallback texture is made like every loaded image: ABGR8888, static, alpha blending.
    if (SDL_Texture* t = ctx->fallback_texture) {
        Uint8 alpha = 255;
        SDL_GetTextureAlphaMod(t, &alpha);
        SDL_SetTextureAlphaMod(t, 0);
        SDL_RenderCopyExF(r, t, nullptr, &dst, 0.0, nullptr, SDL_FLIP_NONE);
        // Submits the queued draw to the driver now, while the alpha mod is still 0, rather than
        // leaving it in SDL's batch.
        SDL_RenderFlush(r);
        SDL_SetTextureAlphaMod(t, alpha);
    }
    // A solid fill at alpha 0 with blending, to build the untextured drawing path as well.
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_RenderFillRectF(r, &dst);
    SDL_RenderFlush(r);
    SDL_SetRenderDrawColor(r, cr, cg, cb, ca);
    SDL_SetRenderDrawBlendMode(r, blend);
}
