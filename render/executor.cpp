// Command executor: runs one render command buffer, read only through the render stream
// reader. Top-level commands change the window, cursors, textures and cvars; pass batches
// draw into the screen, named render targets and the capture texture; screenshots read the
// captured frame back and write PNG files; letterbox bars close a buffer read to its end.
// Main thread only; the screenshot directory is also written by a simulation-thread reboot.
// Cvars: game_metadata.hd_letterbox, scale_quality, hd_max_scale (read and written); renderer.target_memory_mb.
#include "render/executor.h"

#include <SDL.h>
#include <physfs.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "draw/render_stream.h"
#include "draw/texture_atlas.h"
#include "platform/open_url.h"
#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "render/draw_primitives.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/texture_cache.h"

namespace {

// Written by every VM boot, which may run on the simulation thread while frames render.
struct ScreenshotDir {
    std::mutex lock;
    std::string dir;
};
ScreenshotDir g_screenshot_dir;

uint32_t g_mouse_grab_log_count = 0;
uint32_t g_empty_screenshot_log_count = 0;
uint32_t g_refused_screenshot_log_count = 0;
uint32_t g_unwritten_screenshot_log_count = 0;
uint32_t g_target_fail_log_count = 0;

// One pass batch while it runs.
struct BatchState {
    int32_t count;
    int32_t index;          // pass being run
    bool capture;           // the last pass still goes to the capture texture
    bool rerun;             // the next PASS step is the capture pass read again for the screen
    bool capture_pass;      // the open pass draws into the capture texture
    uint64_t pass_start;    // read position of the open pass's header
    TextureEntry* target;   // the named render target the open pass draws into, or null
    PassDrawState draw;
};

struct Executor {
    RenderContext* ctx;
    MessageBuffer* buffer;
    RenderStreamReader reader;
    bool catch_up;
    bool replay;
    BatchState batch;
    SpriteTextureMemo sprites;  // valid only between consecutive sprite records
    std::shared_ptr<const TextureAtlasVariants> variants;  // HD images by layout, held for the run
};

bool meta_bool(const char* name) { return cvar_get_int(name, 0) != 0; }

void set_meta_int(const char* name, int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    cvar_set_unlocked(name, text);
}

void centre_window(SDL_Window* window, int display) {
    if (display < 0) display = 0;
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

void centre_window(SDL_Window* window) { centre_window(window, SDL_GetWindowDisplayIndex(window)); }

SDL_Texture* current_target(RenderContext* ctx) { return SDL_GetRenderTarget(ctx->renderer); }

void target_screen_with_origin(RenderContext* ctx) {
    SDL_SetRenderTarget(ctx->renderer, ctx->screen_target);
    ctx->draw_origin_x = ctx->grid_origin_x;
    const int lh = ctx->logical_h.load();
    ctx->draw_origin_y = ctx->origin_centered.load() ? lh / 2 : lh;
}

void clear_target(RenderContext* ctx, int32_t r, int32_t g, int32_t b, int32_t a) {
    SDL_SetRenderDrawColor(ctx->renderer, render_clamp_channel(r), render_clamp_channel(g), render_clamp_channel(b),
                           render_clamp_channel(a));
    SDL_RenderClear(ctx->renderer);
}

// The capture texture matches the output it stands in for; a resized output gets a new one.
SDL_Texture* capture_texture(RenderContext* ctx) {
    const int w = ctx->output_w.load(), h = ctx->output_h.load();
    if (ctx->capture_texture) {
        int tw = 0, th = 0;
        if (SDL_QueryTexture(ctx->capture_texture, nullptr, nullptr, &tw, &th) == 0 && tw == w && th == h) {
            return ctx->capture_texture;
        }
        if (current_target(ctx) == ctx->capture_texture) SDL_SetRenderTarget(ctx->renderer, ctx->screen_target);
        SDL_DestroyTexture(ctx->capture_texture);
        ctx->capture_texture = nullptr;
    }
    ctx->capture_texture = texture_create_target(ctx, w, h);
    return ctx->capture_texture;
}

// ---- window and cursor commands ----

void window_scale(RenderContext* ctx, const RenderWindowScale& s) {
    int w = 0, h = 0;
    if (!ctx->window || !render_window_scale_size(s.scale, s.aspect_w, s.aspect_h, &w, &h)) return;
    SDL_SetWindowSize(ctx->window, w, h);
    centre_window(ctx->window);
    render_layout_update(ctx);
}

void next_display(RenderContext* ctx) {
    if (!ctx->window) return;
    const int count = SDL_GetNumVideoDisplays();
    if (count <= 0) return;
    int index = SDL_GetWindowDisplayIndex(ctx->window);
    index = index < 0 ? 0 : (index + 1) % count;
    SDL_DisplayMode mode;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(ctx->window, &ww, &wh);
    if (SDL_GetCurrentDisplayMode(index, &mode) == 0 && (mode.w < ww || mode.h < wh)) {
        SDL_SetWindowSize(ctx->window, mode.w, mode.h);
    }
    centre_window(ctx->window, index);
    render_layout_update(ctx);
}

void mouse_grab(RenderContext* ctx, int32_t mode) {
    if (!ctx->window) return;
    switch (mode) {
        case 0:
            SDL_SetRelativeMouseMode(SDL_FALSE);
            SDL_SetWindowGrab(ctx->window, SDL_FALSE);
            break;
        case 1:
            SDL_SetRelativeMouseMode(SDL_FALSE);
            SDL_SetWindowGrab(ctx->window, SDL_TRUE);
            break;
        case 2:
            SDL_SetWindowGrab(ctx->window, SDL_FALSE);
            SDL_SetRelativeMouseMode(SDL_TRUE);
            break;
        default:
            log_ratelimited(&g_mouse_grab_log_count, "Engine", LOG_LEVEL_ERROR,
                            "App tried to set an invalid mouse grab value of %d, ignoring", mode);
            break;
    }
}

void set_system_cursor(RenderContext* ctx, const RenderStr& name) {
    if (!name.data) return;
    static const struct { const char* name; int id; } kCursors[] = {
        {"arrow", SDL_SYSTEM_CURSOR_ARROW}, {"ibeam", SDL_SYSTEM_CURSOR_IBEAM},
        {"wait", SDL_SYSTEM_CURSOR_WAIT},   {"hand", SDL_SYSTEM_CURSOR_HAND},
    };
    for (const auto& c : kCursors) {
        if (strcmp(name.data, c.name) == 0) {
            SDL_SetCursor(cursor_get_system(ctx, c.id));
            return;
        }
    }
}

void upload_pixel_array(RenderContext* ctx, const RenderPixelArray& p) {
    if (!p.name.data || p.name.length == 0 || p.w <= 0 || p.h <= 0 || !p.pixels) return;
    texture_entry_upload_pixels(ctx, p.name.data, p.w, p.h, p.pixels);
}

void screenshot(RenderContext* ctx, const RenderScreenshot& s) {
    if (const char* why = render_screenshot_path_refusal(s.path.data, s.path.length)) {
        log_ratelimited(&g_refused_screenshot_log_count, "Engine", LOG_LEVEL_WARN,
                        "Screenshot '%s' not saved: the path %s. Give args.outputs.screenshots a path relative "
                        "to the game directory, such as \"screenshots/frame.png\".",
                        s.path.data ? s.path.data : "", why);
        return;
    }
    if (!ctx->capture_texture) return;
    int tex_w = 0, tex_h = 0;
    if (SDL_QueryTexture(ctx->capture_texture, nullptr, nullptr, &tex_w, &tex_h) != 0) return;
    const ScreenshotRect rect = render_screenshot_rect(ctx, s.x, s.y, s.w, s.h, tex_w, tex_h);
    if (rect.w == 0) {
        log_ratelimited(&g_empty_screenshot_log_count, "Engine", LOG_LEVEL_WARN,
                        "Screenshot '%s' skipped: the rectangle x %g, y %g, w %g, h %g holds no pixel of the "
                        "screen. Give args.outputs.screenshots a rectangle that lies on the screen.",
                        s.path.data, (double)s.x, (double)s.y, (double)s.w, (double)s.h);
        return;
    }
    uint8_t* pixels = render_read_pixels(ctx, ctx->capture_texture, rect.x, rect.y, rect.w, rect.h);
    SDL_SetRenderTarget(ctx->renderer, ctx->screen_target);
    if (!pixels) return;
    const int64_t count = (int64_t)rect.w * rect.h;
    if (s.a != 255 && count > 0) render_colour_key(pixels, count, s.tolerance, s.r, s.g, s.b, s.a);
    size_t png_size = 0;
    uint8_t* png = image_encode_png(pixels, rect.w, rect.h, rect.w, rect.h, &png_size);
    free(pixels);
    if (!png) return;
    std::string dir;
    {
        std::lock_guard<std::mutex> guard(g_screenshot_dir.lock);
        dir = g_screenshot_dir.dir;
    }
    if (dir.empty()) {
        const char* write_dir = PHYSFS_isInit() ? PHYSFS_getWriteDir() : nullptr;
        if (write_dir) dir = write_dir;
    }
    int error = 0;
    if (!dir.empty() && !native_store_file_n(false, dir.c_str(), s.path.data, (size_t)s.path.length, png, png_size,
                                             &error)) {
        log_ratelimited(&g_unwritten_screenshot_log_count, "Engine", LOG_LEVEL_WARN,
                        "Screenshot '%s' not saved: writing it below the game directory %s failed: %s. Give "
                        "args.outputs.screenshots the path of a file there, such as \"screenshots/frame.png\".",
                        s.path.data, dir.c_str(), native_store_error_text(error));
    }
    image_free(png);
}

void set_grid(RenderContext* ctx, const RenderSetGrid& g) {
    ctx->grid_origin_x = render_float_to_int(g.origin_x);
    ctx->grid_origin_y = render_float_to_int(g.origin_y);
    ctx->origin_centered = ctx->grid_origin_y == (ctx->landscape.load() ? 360 : 640) ? 1 : 0;
    ctx->grid_set = 1;
    ctx->layout_dirty = 1;
}

void run_command(Executor& ex, const RenderRecord& rec) {
    RenderContext* ctx = ex.ctx;
    // A replayed buffer already ran: only what keeps the picture and the title is applied again.
    if (ex.replay && rec.op != RENDER_OP_SET_GRID && rec.op != RENDER_OP_WINDOW_TITLE) return;
    SDL_Window* window = ctx->window;
    switch (rec.op) {
        case RENDER_OP_SCREENSHOT: screenshot(ctx, rec.screenshot); break;
        case RENDER_OP_SET_GRID: set_grid(ctx, rec.set_grid); break;
        case RENDER_OP_UNLOAD_SPRITE:
            if (rec.text.data && rec.text.length > 0) texture_unload(ctx, rec.text.data);
            break;
        case RENDER_OP_SHOW_CURSOR: SDL_ShowCursor(rec.value != 0 ? SDL_ENABLE : SDL_DISABLE); break;
        case RENDER_OP_FULLSCREEN:
            if (window) SDL_SetWindowFullscreen(window, rec.value != 0 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            break;
        case RENDER_OP_WINDOW_SCALE: window_scale(ctx, rec.window_scale); break;
        case RENDER_OP_UPLOAD_PIXEL_ARRAY: upload_pixel_array(ctx, rec.pixel_array); break;
        case RENDER_OP_OPEN_URL:
            if (rec.text.data && rec.text.length > 0) platform_open_url(rec.text.data);
            break;
        case RENDER_OP_SET_CURSOR:
            SDL_SetCursor(rec.set_cursor.path.data ? cursor_get_image(ctx, rec.set_cursor.path.data,
                                                                      rec.set_cursor.hot_x, rec.set_cursor.hot_y)
                                                   : SDL_GetDefaultCursor());
            break;
        case RENDER_OP_SET_SYSTEM_CURSOR: set_system_cursor(ctx, rec.text); break;
        case RENDER_OP_MOUSE_GRAB: mouse_grab(ctx, rec.value); break;
        case RENDER_OP_WINDOW_TITLE:
            if (window) SDL_SetWindowTitle(window, rec.text.data ? rec.text.data : "");
            break;
        case RENDER_OP_NEXT_DISPLAY: next_display(ctx); break;
        case RENDER_OP_MAXIMIZE_WINDOW:
            if (!window) break;
            SDL_MaximizeWindow(window);
            render_layout_update(ctx);
            break;
        case RENDER_OP_TOGGLE_ORIENTATION:
            if (!window) break;
            render_toggle_orientation(ctx);
            SDL_SetWindowSize(window, ctx->orientation_w.load(), ctx->orientation_h.load());
            centre_window(window);
            render_layout_update(ctx);
            break;
        case RENDER_OP_SCALE_QUALITY:
            set_meta_int("game_metadata.scale_quality", rec.value);
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, rec.value == 2 ? "2" : rec.value == 1 ? "1" : "0");
            break;
        case RENDER_OP_HD_MAX_SCALE:
            set_meta_int("game_metadata.hd_max_scale", rec.value);
            render_layout_update(ctx);
            break;
        case RENDER_OP_HD_LETTERBOX:
            cvar_set_unlocked("game_metadata.hd_letterbox", meta_bool("game_metadata.hd_letterbox") ? "false" : "true");
            render_layout_update(ctx);
            break;
        case RENDER_OP_TOGGLE_ORIENTATION_NO_RESIZE:
            if (!window) break;
            render_toggle_orientation(ctx);
            render_layout_update(ctx);
            break;
        case RENDER_OP_WINDOW_SIZE:
            if (!window) break;
            SDL_SetWindowSize(window, rec.pair.first, rec.pair.second);
            centre_window(window);
            render_layout_update(ctx);
            break;
        case RENDER_OP_WINDOW_POSITION:
            if (!window) break;
            SDL_SetWindowPosition(window, rec.pair.first, rec.pair.second);
            render_layout_update(ctx);
            break;
        case RENDER_OP_RAISE_WINDOW:
            if (window) SDL_RaiseWindow(window);
            break;
        default:  // A11Y_NODES: the reader skips the nodes
            break;
    }
}

// ---- pass batch ----

void begin_pass(Executor& ex, const RenderPassHeader& h) {
    RenderContext* ctx = ex.ctx;
    BatchState& b = ex.batch;
    ctx->draw_origin_x = ctx->grid_origin_x;
    ctx->draw_origin_y = ctx->grid_origin_y;
    b.capture_pass = false;
    b.draw.to_render_target = 0;
    b.draw.skip = 0;
    b.target = nullptr;
    b.draw.variants = ex.variants.get();

    SDL_Texture* target = ctx->screen_target;
    bool have_target = true;
    if (b.capture && b.index == b.count - 1) {
        target = capture_texture(ctx);
        if (target) b.capture_pass = true;
        else b.capture = false;  // the frame is drawn without capture
    }
    if (!b.capture_pass && h.target.data) {
        const float rs = ctx->render_scale.load();
        const int tw = render_float_to_int((float)h.w * rs), th = render_float_to_int((float)h.h * rs);
        TextureEntry* e = texture_entry_render_target(ctx, h.target.data, tw, th, rs);
        if (e && e->texture) {
            target = e->texture;
            b.target = e;
            b.draw.to_render_target = 1;
            e->last_use = ctx->target_use_clock;
        } else {
            log_ratelimited(&g_target_fail_log_count, "Render", LOG_LEVEL_ERROR,
                            "Render target '%s' of %dx%d pixels could not be made (the renderer's largest texture "
                            "is %dx%d%s): its pass is skipped. Give args.outputs[...] a smaller w and h.",
                            h.target.data, tw, th, ctx->max_texture_w, ctx->max_texture_h,
                            texture_bytes_ok(tw, th) ? "" : ", and at most 1 GiB");
            have_target = false;
            b.draw.skip = 1;
        }
    }
    if (ex.catch_up && have_target && target == ctx->screen_target) b.draw.skip = 1;

    if (have_target && target != current_target(ctx)) {
        SDL_SetRenderTarget(ctx->renderer, target);
        const bool centred = ctx->origin_centered.load() != 0;
        ctx->draw_origin_x = centred ? h.w / 2 : ctx->grid_origin_x;
        ctx->draw_origin_y = centred ? h.h / 2 : h.h;
    }

    if (!b.draw.skip) {
        if (target == ctx->screen_target) {
            clear_target(ctx, h.r, h.g, h.b, h.a);
            ctx->screen_unpainted = 0;
            ctx->clear_rgb[0] = render_clamp_channel(h.r);
            ctx->clear_rgb[1] = render_clamp_channel(h.g);
            ctx->clear_rgb[2] = render_clamp_channel(h.b);
        } else if (h.clear != 0) {
            clear_target(ctx, h.r, h.g, h.b, h.a);
        }
    }
    b.draw.draw_origin_x = ctx->draw_origin_x;
    b.draw.draw_origin_y = ctx->draw_origin_y;
}

void draw_primitive(Executor& ex, const RenderRecord& rec) {
    const PassDrawState& st = ex.batch.draw;
    if (rec.op != RENDER_OP_SPRITE) ex.sprites.valid = false;
    switch (rec.op) {
        case RENDER_OP_SOLID: render_draw_solid(ex.ctx, st, rec.rect); break;
        case RENDER_OP_BORDER: render_draw_border(ex.ctx, st, rec.rect); break;
        case RENDER_OP_SPRITE: render_draw_sprite(ex.ctx, st, rec.sprite, &ex.sprites); break;
        case RENDER_OP_LABEL: render_draw_label(ex.ctx, st, rec.label); break;
        case RENDER_OP_LINE: render_draw_line(ex.ctx, st, rec.line); break;
        case RENDER_OP_TRIANGLE: render_draw_triangle(ex.ctx, st, rec.triangle); break;
        default: break;
    }
}

void end_pass(Executor& ex) {
    BatchState& b = ex.batch;
    if (b.target) {
        texture_target_end_drawing(ex.ctx, b.target);
        b.target = nullptr;
    }
    if (!b.capture_pass) return;
    // The captured pass is drawn again, from its header, as the screen pass.
    ex.buffer->read_pos = b.pass_start;
    ex.reader.passes_left++;
    b.capture = false;
    b.capture_pass = false;
    b.rerun = true;
}

void letterbox_bars(RenderContext* ctx) {
    if (!meta_bool("game_metadata.hd_letterbox")) return;
    const float rs = ctx->render_scale.load();
    const int ow = ctx->output_w.load(), oh = ctx->output_h.load();
    const int ox = ctx->offset_x.load(), oy = ctx->offset_y.load();
    const int gap_x = ow - render_float_to_int((float)ctx->orientation_w.load() * rs + 2.0f * (float)ox);
    const int gap_y = oh - render_float_to_int((float)ctx->orientation_h.load() * rs + 2.0f * (float)oy);
    const float side = gap_x == 0 ? (float)ox : std::fabs((float)gap_x) * 0.5f + (float)ox;
    const float top = gap_y == 0 ? (float)oy : std::fabs((float)gap_y) * 0.5f + (float)oy;
    const SDL_FRect bars[4] = {
        {0.0f, 0.0f, side, (float)oh},
        {0.0f, (float)oh - top, (float)ow, top},
        {(float)ow - side, 0.0f, side, (float)oh},
        {0.0f, 0.0f, (float)ow, top},
    };
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_NONE);
    for (const SDL_FRect& bar : bars) {
        if (bar.w > 0.0f && bar.h > 0.0f) SDL_RenderFillRectF(ctx->renderer, &bar);
    }
}

}  // namespace

float render_window_scale_snap(float scale) {
    static const float kSteps[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f};
    float snapped = 0.1f;
    for (float step : kSteps) {
        if (scale >= step) snapped = step;
    }
    return snapped;
}

bool render_window_scale_size(float scale, int32_t aspect_w, int32_t aspect_h, int* out_w, int* out_h) {
    // A damaged buffer must not divide by zero; the writer never sends such an aspect.
    if (aspect_w <= 0) return false;
    const float q = render_window_scale_snap(scale);
    *out_w = render_float_to_int(q * 1280.0f);
    *out_h = render_float_to_int((float)((1280 / aspect_w) * (int64_t)aspect_h) * q);
    return true;
}

namespace {

// One axis of a capture rectangle: the pixels that [start, start + length) touches, cut to
// [0, limit). The edges are rounded outward, so a rectangle that ends inside a pixel takes that
// pixel: a shot of the canvas at a scale that leaves it a fraction of a pixel wide is as wide as the
// canvas's whole pixels (the grid's w_px), and a shot of the allscreen rect is the window. An edge
// within a ten-thousandth of a pixel boundary is on it: the coordinates arrive in single precision,
// so 0.4 at scale 2.5 is a hair above pixel 1, not in pixel 1. Works in doubles, so far-off or
// infinite values neither saturate nor overflow; NaN, no length or nothing inside gives length 0.
void clip_span(double start, double length, int limit, int* out_start, int* out_length) {
    constexpr double kOnBoundary = 1e-4;
    *out_start = 0;
    *out_length = 0;
    if (!(length > 0.0)) return;
    const double end = std::ceil(start + length - kOnBoundary);
    start = std::floor(start + kOnBoundary);
    if (std::isnan(start) || std::isnan(end)) return;
    const double lo = start > 0.0 ? start : 0.0;
    const double hi = end < (double)limit ? end : (double)limit;
    if (!(hi > lo)) return;
    *out_start = (int)lo;
    *out_length = (int)hi - (int)lo;
}

}  // namespace

ScreenshotRect render_screenshot_rect(const RenderContext* ctx, float x, float y, float w, float h, int limit_w,
                                      int limit_h) {
    ScreenshotRect r{0, 0, 0, 0};
    if (!ctx->grid_set.load()) return r;
    // The ratio the scale stands for, as the grid sizes the canvas from it: at 1000 / 720 the
    // single-precision scale makes the 720-point canvas 999.99994 pixels high.
    const double rs = ctx->render_scale_exact.load();
    const double xp = (double)x + ctx->draw_origin_x;
    const double yp = (double)ctx->draw_origin_y - y;
    const double left = ctx->offset_x.load() + (w < 0 ? xp + w : xp) * rs;
    const double top = ctx->offset_y.load() + (h > 0 ? yp - h : yp) * rs;
    clip_span(left, std::fabs((double)w) * rs, limit_w, &r.x, &r.w);
    clip_span(top, std::fabs((double)h) * rs, limit_h, &r.y, &r.h);
    if (r.w == 0 || r.h == 0) r = ScreenshotRect{0, 0, 0, 0};
    return r;
}

void render_colour_key(uint8_t* rgba, int64_t pixel_count, int32_t tolerance, int32_t r, int32_t g, int32_t b,
                       int32_t a) {
    const int kr = render_clamp_channel(r), kg = render_clamp_channel(g), kb = render_clamp_channel(b);
    const Uint8 alpha = render_clamp_channel(a);
    for (int64_t i = 0; i < pixel_count; ++i) {
        uint8_t* p = rgba + i * 4;
        if (std::abs(p[0] - kr) <= tolerance && std::abs(p[1] - kg) <= tolerance && std::abs(p[2] - kb) <= tolerance) {
            p[3] = alpha;
        }
    }
}

const char* render_screenshot_path_refusal(const char* path, int64_t length) {
    if (!path || length <= 0) return "is empty";
    if (path[0] == '/') return "is absolute (it begins with \"/\")";
    if (memchr(path, '\0', (size_t)length)) return "holds a NUL character";
    int64_t start = 0;
    for (int64_t i = 0; i <= length; ++i) {
        if (i == length || path[i] == '/') {
            if (i - start == 2 && path[start] == '.' && path[start + 1] == '.') {
                return "climbs out of the game directory with \"..\"";
            }
            start = i + 1;
        }
    }
    return nullptr;
}

void render_set_screenshot_dir(RenderContext* ctx, const char* game_dir) {
    {
        std::lock_guard<std::mutex> guard(g_screenshot_dir.lock);
        g_screenshot_dir.dir = game_dir ? game_dir : "";
    }
    if (ctx) ctx->grid_set = 0;
}

void render_run_commands(RenderContext* ctx, MessageBuffer* buffer, bool catch_up, bool replay) {
    if (!ctx || !ctx->renderer) return;
    if (!buffer) {
        letterbox_bars(ctx);
        return;
    }
    ctx->target_use_clock++;  // what this buffer draws into or from is spared by the trim below
    Executor ex = {};
    ex.ctx = ctx;
    ex.buffer = buffer;
    ex.catch_up = catch_up;
    ex.replay = replay;
    ex.variants = texture_atlas_variants();

    if (rstream_reader_begin(&ex.reader, buffer)) {
        for (bool running = true; running;) {
            const uint64_t before = buffer->read_pos;
            const RenderStreamStep step = rstream_reader_next(&ex.reader);
            if (step != RSTREAM_STEP_PRIMITIVE) ex.sprites.valid = false;
            switch (step) {
                case RSTREAM_STEP_STOP: running = false; break;
                case RSTREAM_STEP_COMMAND: run_command(ex, ex.reader.record); break;
                case RSTREAM_STEP_BATCH:
                    ex.batch = BatchState{};
                    ex.batch.count = ex.reader.pass_count;
                    ex.batch.index = -1;
                    ex.batch.capture = ex.reader.capture != 0;
                    break;
                case RSTREAM_STEP_PASS:
                    if (ex.batch.rerun) ex.batch.rerun = false;
                    else ex.batch.index++;
                    ex.batch.pass_start = before;
                    begin_pass(ex, ex.reader.pass);
                    break;
                case RSTREAM_STEP_PRIMITIVE: draw_primitive(ex, ex.reader.record); break;
                case RSTREAM_STEP_PASS_END: end_pass(ex); break;
                case RSTREAM_STEP_BATCH_END:
                    if (current_target(ctx) != ctx->screen_target) target_screen_with_origin(ctx);
                    break;
            }
        }
    }

    // A buffer that ended inside a render-target pass must not leave the next one drawing there.
    if (current_target(ctx) != ctx->screen_target) target_screen_with_origin(ctx);
    // Only a buffer read to its end (or cut short) gets bars; a stray top-level primitive ends it bare.
    if (buffer->failed || msgbuf_at_end(buffer)) letterbox_bars(ctx);

    // Render targets keep their pixels however long the game leaves them; only past the memory
    // limit do the least recently used go.
    texture_trim_targets(ctx, texture_target_limit_bytes());
}
