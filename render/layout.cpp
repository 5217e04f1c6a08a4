// Layout arithmetic of the logical canvas on the renderer output (see layout.h).
// Single precision where the layout is defined in it; offsets in whole numbers from the exact
// scale, truncated. Pure; any thread.
#include "render/layout.h"

#include <cmath>

namespace {

const float kScaleSteps[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f,
                             2.5f, 3.0f, 3.5f, 4.0f, 4.25f, 4.5f, 4.75f, 5.0f};

struct ScaleCap {
    int max_scale;
    float cap;
};
const ScaleCap kScaleCaps[] = {{100, 1.0f}, {125, 1.25f}, {150, 1.5f}, {175, 1.75f},
                               {200, 2.0f}, {250, 2.5f},  {300, 3.0f}, {400, 4.0f}};

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return (int)v;
}

float safe_div(float a, float b) { return b != 0.0f ? a / b : 0.0f; }

// A scale as the exact ratio it stands for: output pixels over canvas points, or a snapped step in
// hundredths. The float scale is a hair off most ratios (0.8f is 0.800000011920929), and a length
// truncated or rounded up from it lands a pixel off whenever the true value is whole: a 1026x576
// output centres the 1024-pixel canvas 0 pixels from the left instead of 1.
struct ScaleRatio {
    int64_t num, den;  // den 0: scale 0
};

double ratio_value(ScaleRatio r) { return r.den != 0 ? (double)r.num / (double)r.den : 0.0; }

ScaleRatio native_ratio(const LayoutInput& in) {
    if (in.orientation_w <= 0 || in.orientation_h <= 0) return ScaleRatio{0, 0};
    const ScaleRatio x{in.output_w, in.orientation_w};
    const ScaleRatio y{in.output_h, in.orientation_h};
    return x.num * y.den < y.num * x.den ? x : y;
}

// (output - scale * canvas) / 2 in whole pixels, truncated toward zero like the float formula.
int centred_offset(int output, int canvas, ScaleRatio r) {
    if (r.den == 0) return output / 2;
    return (int)(((int64_t)output * r.den - r.num * (int64_t)canvas) / (2 * r.den));
}

}  // namespace

float layout_snap_scale(float native_scale, int hd_max_scale) {
    if (hd_max_scale <= 0) return native_scale;
    float scale = 0.1f;
    if (native_scale >= 0.25f) {
        for (float step : kScaleSteps) {
            if (step <= native_scale) scale = step;
        }
    }
    for (const ScaleCap& c : kScaleCaps) {
        if (c.max_scale == hd_max_scale && scale > c.cap) scale = c.cap;
    }
    return scale;
}

int layout_texture_scale_enum(float render_scale) {
    if (render_scale < 1.25f) return 100;
    if (render_scale < 1.5f) return 125;
    if (render_scale < 1.75f) return 150;
    if (render_scale < 2.0f) return 175;
    if (render_scale < 2.5f) return 200;
    if (render_scale < 3.0f) return 250;
    if (render_scale < 4.0f) return 300;
    return 400;
}

float layout_texture_scale_factor(int texture_scale_enum, float render_scale) {
    switch (texture_scale_enum) {
        case 100: return 1.0f;
        case 125: return 1.25f;
        case 150: return 1.5f;
        case 175: return 1.75f;
        case 200: return 2.0f;
        case 250: return 2.5f;
        case 300: return 3.0f;
        case 400: return 4.0f;
        default: return render_scale;
    }
}

RenderLayout layout_compute(const LayoutInput& in) {
    RenderLayout l = {};
    l.window_w = in.window_w;
    l.window_h = in.window_h;
    l.orientation_w = in.orientation_w;
    l.orientation_h = in.orientation_h;
    l.output_w = in.output_w;
    l.output_h = in.output_h;
    l.scale_x = safe_div((float)in.output_w, (float)in.orientation_w);
    l.scale_y = safe_div((float)in.output_h, (float)in.orientation_h);
    l.native_scale = l.scale_x < l.scale_y ? l.scale_x : l.scale_y;
    l.high_dpi_scale = safe_div((float)in.output_w, (float)in.window_w);
    l.render_scale = layout_snap_scale(l.native_scale, in.hd_max_scale);
    l.texture_scale_enum = layout_texture_scale_enum(l.render_scale);
    // Every snapped scale and cap is a whole number of hundredths.
    const ScaleRatio native = native_ratio(in);
    const ScaleRatio render =
        in.hd_max_scale <= 0 ? native : ScaleRatio{(int64_t)std::lround(l.render_scale * 100.0), 100};
    l.native_scale_exact = ratio_value(native);
    l.render_scale_exact = ratio_value(render);
    l.high_dpi_scale_exact = in.window_w != 0 ? (double)in.output_w / in.window_w : 0.0;
    l.native_offset_x = centred_offset(in.output_w, in.orientation_w, native);
    l.native_offset_y = centred_offset(in.output_h, in.orientation_h, native);
    l.offset_x = centred_offset(in.output_w, in.orientation_w, render);
    l.offset_y = centred_offset(in.output_h, in.orientation_h, render);
    l.logical_w = (float)in.orientation_w;
    l.logical_h = (float)in.orientation_h;
    l.allscreen_w = in.output_w;
    l.allscreen_h = in.output_h;
    l.allscreen_offset_x = l.offset_x;
    l.allscreen_offset_y = l.offset_y;
    return l;
}

void layout_requested_window_size(int w0, int h0, bool have_bounds, int bounds_w, int bounds_h,
                                  int* out_w, int* out_h) {
    int w = w0, h = h0;
    if (have_bounds && w0 > 0 && h0 > 0) {
        // Narrower display: keep the aspect from the width; then check the height the same way.
        if (!(bounds_w > w0)) {
            w = bounds_w;
            h = trunc_to_int((float)bounds_w / ((float)w0 / (float)h0));
        }
        if (!(bounds_h > h) && w > 0) {
            w = trunc_to_int((float)bounds_h / ((float)h / (float)w));
            h = bounds_h;
        }
    }
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
}
