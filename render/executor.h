// Command executor: runs one render command buffer on the main thread. Window, cursor and
// texture commands are applied directly; pass batches draw into the screen, named render
// targets or the capture texture; screenshots are read back and written as PNG files;
// letterbox bars close the buffer. Main thread only, except render_set_screenshot_dir.
#pragma once

#include <cstdint>

struct RenderContext;
struct MessageBuffer;

// A screenshot rectangle in capture-texture pixels.
struct ScreenshotRect {
    int x, y, w, h;
};

void render_run_commands(RenderContext* ctx, MessageBuffer* buffer, bool catch_up, bool replay);  // one buffer from its read position
void render_set_screenshot_dir(RenderContext* ctx, const char* game_dir);  // screenshots go below game_dir; grid_set = 0 (any thread)
float render_window_scale_snap(float scale);                               // largest scale step not above scale; 0.1 below 0.25
bool render_window_scale_size(float scale, int32_t aspect_w, int32_t aspect_h, int* out_w, int* out_h);  // window size; false for aspect_w <= 0
// Grid rectangle to capture-texture pixels, cut to limit_w x limit_h; all zero when nothing is inside.
ScreenshotRect render_screenshot_rect(const RenderContext* ctx, float x, float y, float w, float h, int limit_w,
                                      int limit_h);
void render_colour_key(uint8_t* rgba, int64_t pixel_count, int32_t tolerance, int32_t r, int32_t g, int32_t b,
                       int32_t a);                                        // pixels near the key colour get alpha a
const char* render_screenshot_path_refusal(const char* path, int64_t length);  // why a path is refused; nullptr when fine
