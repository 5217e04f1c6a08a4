// Layout arithmetic of the logical canvas on the renderer output: HD scale steps, the
// texture resolution class, letterbox offsets and the requested window size.
// Pure functions (no SDL window needed); any thread.
#pragma once

#include <cstdint>

enum {
    ORIENTATION_LANDSCAPE_W = 1280,
    ORIENTATION_LANDSCAPE_H = 720,
};

// Everything the HD layout depends on, read from the platform and the cvars by the caller.
struct LayoutInput {
    int window_w, window_h;           // window size in points
    int output_w, output_h;           // renderer output in pixels
    int orientation_w, orientation_h; // logical canvas size
    int hd_max_scale;                 // game_metadata.hd_max_scale (0 or less: no snapping)
};

struct RenderLayout {
    int window_w, window_h;
    int orientation_w, orientation_h;
    int output_w, output_h;
    float scale_x, scale_y;
    float high_dpi_scale;
    float native_scale;
    int texture_scale_enum;
    float logical_w, logical_h;
    int native_offset_x, native_offset_y;
    float render_scale;
    int offset_x, offset_y;
    int allscreen_w, allscreen_h;
    int allscreen_offset_x, allscreen_offset_y;
    // The ratios the single-precision scales stand for (0.8f is 0.800000011920929, 0.8 here): what
    // the script's grid rounds its pixel and point sizes from.
    double native_scale_exact, render_scale_exact, high_dpi_scale_exact;
};

RenderLayout layout_compute(const LayoutInput& in);                 // the HD layout arithmetic
float layout_snap_scale(float native_scale, int hd_max_scale);      // render scale from native scale and the cap
int layout_texture_scale_enum(float render_scale);                  // TextureScaleEnum for a render scale
float layout_texture_scale_factor(int texture_scale_enum, float render_scale);  // 100 -> 1.0 ... 400 -> 4.0; else render_scale
void layout_requested_window_size(int w0, int h0, bool have_bounds, int bounds_w, int bounds_h,
                                  int* out_w, int* out_h);          // window size fitted to the display bounds
