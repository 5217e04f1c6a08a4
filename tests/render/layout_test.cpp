// Layout arithmetic: render scale snapping and caps, texture scale classes, letterbox
// offsets, requested window sizes, in landscape and portrait.
#include <gtest/gtest.h>

#include "render/layout.h"

namespace {

// One row of the landscape and portrait layout table. The output size is passed as both window and
// output size, so these rows never involve a high DPI factor. An hd_max_scale of 0 leaves the
// native scale unsnapped, as the "uncapped keeps odd native" row shows. texture_scale_enum is a
// percentage class such as 100, 125 or 400.
struct LayoutCase {
    const char* what;
    int output_w, output_h;
    int orientation_w, orientation_h;
    int hd_max_scale;
    float native_scale, render_scale;
    int texture_scale_enum;
    int offset_x, offset_y;
    int native_offset_x, native_offset_y;
};

// Ultrawide example: min(2560/1280, 1080/720) gives native 1.5. The 1920-wide canvas leaves 640
// spare columns, so offset_x is 320. Capped at 100, a 1280x720 canvas sits in 1920x1080 at offsets
// 320 and 180, while the native offsets stay 0. Portrait on a landscape output: min(1920/720,
// 1080/1280) is 0.84375. That gives a 607.5-wide canvas and (1920-607.5)/2 = 656.25, truncated to
// 656. Snapped to 0.75, the 540x960 canvas gives offsets 690 and 60.
TEST(RenderLayout, HdLayoutTable) {
    const LayoutCase cases[] = {
        {"1080p landscape", 1920, 1080, 1280, 720, 0, 1.5f, 1.5f, 150, 0, 0, 0, 0},
        {"ultrawide: pillarbox", 2560, 1080, 1280, 720, 0, 1.5f, 1.5f, 150, 320, 0, 320, 0},
        {"1080p capped at 100", 1920, 1080, 1280, 720, 100, 1.5f, 1.0f, 100, 320, 180, 0, 0},
        {"1440p uncapped", 2560, 1440, 1280, 720, 0, 2.0f, 2.0f, 200, 0, 0, 0, 0},
        {"1440p capped at 150", 2560, 1440, 1280, 720, 150, 2.0f, 1.5f, 150, 320, 180, 0, 0},
        {"native 4.6 capped at 400", 5888, 3312, 1280, 720, 400, 4.6f, 4.0f, 400, 384, 216, 0, 0},
        {"native 4.6 with unknown cap 500", 5888, 3312, 1280, 720, 500, 4.6f, 4.5f, 400, 64, 36, 0, 0},
        {"native 0.2 snaps to 0.1 (inexact in single precision)", 256, 144, 1280, 720, 100, 0.2f, 0.1f, 100, 64, 36, 0, 0},
        {"native 1.3 snaps to 1.25", 1664, 936, 1280, 720, 300, 1.3f, 1.25f, 125, 32, 18, 0, 0},
        {"uncapped keeps odd native", 1664, 936, 1280, 720, 0, 1.3f, 1.3f, 125, 0, 0, 0, 0},
        {"portrait 1080x1920", 1080, 1920, 720, 1280, 0, 1.5f, 1.5f, 150, 0, 0, 0, 0},
        {"portrait on landscape output", 1920, 1080, 720, 1280, 0, 0.84375f, 0.84375f, 100, 656, 0, 656, 0},
        {"portrait snapped to 0.75", 1920, 1080, 720, 1280, 200, 0.84375f, 0.75f, 100, 690, 60, 656, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // LayoutInput order, as used here and below: window w/h, output w/h, orientation w/h, then
        // the HD cap.
        LayoutInput in = {c.output_w, c.output_h, c.output_w, c.output_h, c.orientation_w, c.orientation_h,
                          c.hd_max_scale};
        RenderLayout l = layout_compute(in);
        // native_scale is compared with a tolerance because ratios such as 0.84375 or 4.6 come
        // from a float division.
        EXPECT_NEAR(l.native_scale, c.native_scale, 1e-5);
        EXPECT_FLOAT_EQ(l.render_scale, c.render_scale);
        EXPECT_EQ(l.texture_scale_enum, c.texture_scale_enum);
        EXPECT_EQ(l.offset_x, c.offset_x);
        EXPECT_EQ(l.offset_y, c.offset_y);
        EXPECT_EQ(l.native_offset_x, c.native_offset_x);
        EXPECT_EQ(l.native_offset_y, c.native_offset_y);
        // The allscreen area spans the whole output width and shares the canvas's horizontal
        // offset, and the logical size is always the orientation size, whatever the scale.
        EXPECT_EQ(l.allscreen_offset_x, l.offset_x);
        EXPECT_EQ(l.allscreen_w, c.output_w);
        EXPECT_EQ(l.logical_w, (float)c.orientation_w);
        EXPECT_EQ(l.logical_h, (float)c.orientation_h);
    }
}

// The offsets and the scales reported to scripts come from the ratio a scale stands for, not from
// its single-precision value: 0.8f * 1024 is a hair above 1024 and 0.1f * 1280 above 128, which
// truncated or rounded up is a pixel off.
TEST(RenderLayout, ExactScalesAndWholeOffsets) {
    // Scales here are doubles compared exactly against the *_exact fields. Example: 1920x1000
    // uncapped gives 1000/720 ≈ 1.389, a 1777.8-wide canvas and offset 71. Snapped to 1.25, the
    // 1600x900 canvas gives offsets 160 and 50.
    const struct {
        const char* what;
        int window_w, output_w, output_h, orientation_w, orientation_h, hd_max_scale;
        double native_scale, render_scale, high_dpi_scale;
        int offset_x, offset_y, native_offset_x, native_offset_y;
    } cases[] = {
        {"headless 1024x576", 1024, 1024, 576, 1280, 720, 0, 0.8, 0.8, 1.0, 0, 0, 0, 0},
        {"two spare columns at 0.8", 1026, 1026, 576, 1280, 720, 0, 0.8, 0.8, 1.0, 1, 0, 1, 0},
        {"two spare rows at 0.8", 1024, 1024, 578, 1280, 720, 0, 0.8, 0.8, 1.0, 0, 1, 0, 1},
        {"0.1 step centres the 128x72 canvas", 256, 256, 144, 1280, 720, 100, 0.2, 0.1, 1.0, 64, 36, 0, 0},
        {"1920x1000 uncapped", 1920, 1920, 1000, 1280, 720, 0, 1000.0 / 720, 1000.0 / 720, 1.0, 71, 0, 71, 0},
        {"1920x1000 snapped", 1920, 1920, 1000, 1280, 720, 400, 1000.0 / 720, 1.25, 1.0, 160, 50, 71, 0},
        {"high DPI 2x", 1280, 2560, 1440, 1280, 720, 0, 2.0, 2.0, 2.0, 0, 0, 0, 0},
        {"portrait at 0.8", 576, 576, 1026, 720, 1280, 0, 0.8, 0.8, 1.0, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The window height is derived from the output aspect. For the 2x row that is
        // 1440*1280/2560 = 720, so only the high DPI row has a window smaller than its output.
        const RenderLayout l = layout_compute(LayoutInput{c.window_w, c.output_h * c.window_w / c.output_w, c.output_w,
                                                          c.output_h, c.orientation_w, c.orientation_h, c.hd_max_scale});
        // EXPECT_EQ on doubles: each exact value must equal the ratio bit for bit, not merely be
        // close to it.
        EXPECT_EQ(l.native_scale_exact, c.native_scale);
        EXPECT_EQ(l.render_scale_exact, c.render_scale);
        EXPECT_EQ(l.high_dpi_scale_exact, c.high_dpi_scale);
        EXPECT_FLOAT_EQ(l.render_scale, (float)c.render_scale);  // the renderer's own scale is unchanged
        EXPECT_EQ(l.offset_x, c.offset_x);
        EXPECT_EQ(l.offset_y, c.offset_y);
        EXPECT_EQ(l.native_offset_x, c.native_offset_x);
        EXPECT_EQ(l.native_offset_y, c.native_offset_y);
    }
}

// A 1280x720 window backed by 2560x1440 output pixels gives a 2.0 high DPI scale. The render scale
// is also 2.0 because the output is twice the canvas.
TEST(RenderLayout, HighDpiScaleIsOutputOverWindow) {
    RenderLayout l = layout_compute(LayoutInput{1280, 720, 2560, 1440, 1280, 720, 0});
    EXPECT_FLOAT_EQ(l.high_dpi_scale, 2.0f);
    EXPECT_FLOAT_EQ(l.render_scale, 2.0f);
}

// The class is the largest one not above the scale: 1.2499 stays at 100 and 3.99 stays at 300.
// There is no 225 class, so 2.25 maps to 200. Below 1.0 the class floors at 100, and above 4.0 it
// clamps to 400.
TEST(RenderLayout, TextureScaleEnumBoundaries) {
    const struct { float scale; int expected; } cases[] = {
        {0.1f, 100}, {1.0f, 100}, {1.2499f, 100}, {1.25f, 125}, {1.5f, 150}, {1.75f, 175},
        {1.99f, 175}, {2.0f, 200}, {2.25f, 200}, {2.5f, 250}, {3.0f, 300}, {3.99f, 300}, {4.0f, 400}, {5.0f, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(layout_texture_scale_enum(c.scale), c.expected) << c.scale;
}

TEST(RenderLayout, SnapAboveLargestStepAndCapsTable) {
    // A cap that is no known class still snaps 7.3 down to the largest step, 5.0.
    EXPECT_FLOAT_EQ(layout_snap_scale(7.3f, 1), 5.0f);        // any positive unknown cap: snap, no cap
    EXPECT_FLOAT_EQ(layout_snap_scale(7.3f, 250), 2.5f);
    // Both limits apply here: 2.2 exceeds the 175 cap, so the result is 1.75.
    EXPECT_FLOAT_EQ(layout_snap_scale(2.2f, 175), 1.75f);
    EXPECT_FLOAT_EQ(layout_snap_scale(1.1f, 400), 1.0f);      // cap above the snapped value changes nothing
    EXPECT_FLOAT_EQ(layout_snap_scale(0.3f, -5), 0.3f);       // negative cap: no snapping
}

// An all-zero window and output must not divide into NaN. The scales come out as 0, and the
// texture class falls to its 100 floor.
TEST(RenderLayout, DegenerateOutputGivesZeroNotNaN) {
    RenderLayout l = layout_compute(LayoutInput{0, 0, 0, 0, 1280, 720, 0});
    EXPECT_EQ(l.native_scale, 0.0f);
    EXPECT_EQ(l.high_dpi_scale, 0.0f);
    EXPECT_EQ(l.offset_x, 0);
    EXPECT_EQ(l.texture_scale_enum, 100);
}

TEST(RenderLayout, TextureScaleFactor) {
    const struct { int e; float f; } cases[] = {{100, 1.0f}, {125, 1.25f}, {150, 1.5f}, {175, 1.75f},
                                                {200, 2.0f}, {250, 2.5f},  {300, 3.0f}, {400, 4.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(layout_texture_scale_factor(c.e, 9.0f), c.f) << c.e;
    EXPECT_FLOAT_EQ(layout_texture_scale_factor(333, 1.7f), 1.7f);
}

// The canvas is kept when it fits the bounds. Otherwise one side is clamped and the other is
// derived from the aspect, truncated. Example: 1024 wide gives 1024*720/1280 = 576. A height of
// 600 gives 600*1280/720 = 1066.7, truncated to 1066. Portrait at 1080 high gives 607.5, truncated
// to 607.
TEST(RenderLayout, RequestedWindowSizeTable) {
    const struct {
        const char* what;
        int w0, h0;
        bool have_bounds;
        int bw, bh;
        int w, h;
    } cases[] = {
        {"large display keeps canvas", 1280, 720, true, 2560, 1440, 1280, 720},
        {"exact 1280x720 display", 1280, 720, true, 1280, 720, 1280, 720},
        {"narrow display: width then aspect", 1280, 720, true, 1024, 768, 1024, 576},
        {"short display: height then aspect", 1280, 720, true, 1920, 600, 1066, 600},
        {"no bounds", 1280, 720, false, 0, 0, 1280, 720},
        {"portrait on a short display", 720, 1280, true, 1920, 1080, 607, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The -1 starting values would show if either output pointer were left unwritten.
        int w = -1, h = -1;
        layout_requested_window_size(c.w0, c.h0, c.have_bounds, c.bw, c.bh, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

}  // namespace
