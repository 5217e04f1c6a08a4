// Primitive drawing on the real offscreen renderer: solids and their mappings, blending,
// sprites from a 2x2 fixture image (tiles, sources, flips, rotation), the checkerboard of a
// missing image, a render target drawn as a sprite, label alignment, lines and triangles.
// Sparse pixel checks with a tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "executor_test_helpers.h"
#include "render/draw_primitives.h"
#include "render/font.h"

using namespace exec_test;

namespace {

// Each case sets all eight tile and source fields of a fresh sprite, then compares the rectangle
// render_sprite_source returns for a texture of tw by th pixels at scale factor f. A width or
// height of -1 stands for the whole texture extent. The tile fields count y from the top, the
// source fields from the bottom.
const Rgba kRed = {255, 0, 0, 255};
const Rgba kGreen = {0, 255, 0, 255};
const Rgba kBlue = {0, 0, 255, 255};
const Rgba kWhite = {255, 255, 255, 255};
const Rgba kBlack = {0, 0, 0, 255};
const Rgba kNavy = {0, 0, 64, 255};

// ---- pure mapping and source arithmetic ----

TEST(DrawSpriteSource, TileAndSourceForms) {
    struct Case {
        const char* name;
        float tile_x, tile_y, tile_w, tile_h, source_x, source_y, source_w, source_h, f;
        int tw, th;
        SpriteSource want;
    };
    // Worked: source_y 10 and source_h 20 in a 64-high texture give sy = 64 - 10 - 20 = 34. The
    // 175 variant multiplies by 1.75, so source_x 4 and width 8 become sx 7 and sw 14, and sy =
    // 112 - 14 = 98. In the last two cases only the given height is scaled, 1 times 2 is 2, while
    // the whole width stays 4.
    const Case cases[] = {
        {"whole image", 0, 0, -1, -1, 0, 0, -1, -1, 1.0f, 64, 64, {0, 0, 64, 64}},
        {"source_y counts from the bottom", 0, 0, -1, -1, 0, 10, -1, 20, 1.0f, 64, 64, {0, 34, 64, 20}},
        {"tile_y counts from the top", 0, 10, 8, 20, 0, 0, -1, -1, 1.0f, 64, 64, {0, 10, 8, 20}},
        {"175 variant scales the source", 0, 0, -1, -1, 4, 0, 8, 8, 1.75f, 112, 112, {7, 112 - 14, 14, 14}},
        {"tile height scales when the width is whole", 0, 0, -1, 1, 0, 0, -1, -1, 2.0f, 4, 4, {0, 0, 4, 2}},
        {"source height scales when the width is whole", 0, 0, -1, -1, 0, 1, -1, 1, 2.0f, 4, 4, {0, 0, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSprite s = sprite("x", 0, 0, 1, 1);
        s.tile_x = c.tile_x;
        s.tile_y = c.tile_y;
        s.tile_w = c.tile_w;
        s.tile_h = c.tile_h;
        s.source_x = c.source_x;
        s.source_y = c.source_y;
        s.source_w = c.source_w;
        s.source_h = c.source_h;
        const SpriteSource got = render_sprite_source(s, c.f, c.tw, c.th);
        EXPECT_FLOAT_EQ(got.sx, c.want.sx);
        EXPECT_FLOAT_EQ(got.sy, c.want.sy);
        EXPECT_FLOAT_EQ(got.sw, c.want.sw);
        EXPECT_FLOAT_EQ(got.sh, c.want.sh);
    }
}

// With a negative explicit size the pixel size comes from the first argument: 0 gives 22 pixels
// and 1.4 gives 24. A positive second argument such as 40 is used as given.
TEST(DrawLabelLayout, SizesAndAnchorFactors) {
    EXPECT_FLOAT_EQ(render_label_pixel_size(0.0f, -1.0f), 22.0f);
    EXPECT_FLOAT_EQ(render_label_pixel_size(1.4f, -1.0f), 24.0f);
    EXPECT_FLOAT_EQ(render_label_pixel_size(1.4f, 40.0f), 40.0f);
    RenderLabel l = label("x", 0, 0);
    // Alignments 0, 1, 2 give horizontal factors 0, 0.5, 1, and vertical alignments 2, 1, 0 give
    // vertical factors 0, 0.5, 1. In the last case the given anchors override both enums, even the
    // vertical value 7: anchor_x 0.25 is used as is, while anchor_y 0.25 becomes a vertical factor
    // of 1 - 0.25 = 0.75.
    const struct { int align, valign, ax_given; float ax; int ay_given; float ay, h, v; } cases[] = {
        {0, 2, 0, 0, 0, 0, 0.0f, 0.0f}, {1, 1, 0, 0, 0, 0, 0.5f, 0.5f}, {2, 0, 0, 0, 0, 0, 1.0f, 1.0f},
        {2, 7, 1, 0.25f, 1, 0.25f, 0.25f, 0.75f},
    };
    // One label serves every case because each case overwrites all six alignment and anchor fields
    // before the factors are read.
    for (const auto& c : cases) {
        l.alignment_enum = c.align;
        l.vertical_alignment_enum = c.valign;
        l.anchor_x_given = c.ax_given;
        l.anchor_x = c.ax;
        l.anchor_y_given = c.ay_given;
        l.anchor_y = c.ay;
        EXPECT_FLOAT_EQ(render_label_h_factor(l), c.h);
        EXPECT_FLOAT_EQ(render_label_v_factor(l), c.v);
    }
}

TEST(DrawMapping, BlendModesAndChannelsClamp) {
    EXPECT_EQ(render_sdl_blend_mode(0), SDL_BLENDMODE_NONE);
    EXPECT_EQ(render_sdl_blend_mode(1), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(render_sdl_blend_mode(2), SDL_BLENDMODE_ADD);
    EXPECT_EQ(render_sdl_blend_mode(3), SDL_BLENDMODE_MOD);
    EXPECT_EQ(render_sdl_blend_mode(4), SDL_BLENDMODE_MUL);
    // An unknown mode such as 9 falls back to ordinary alpha blending.
    EXPECT_EQ(render_sdl_blend_mode(9), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(render_clamp_channel(300), 255);
    EXPECT_EQ(render_clamp_channel(-5), 0);
    // NaN converts to 0, values beyond the int range saturate at INT32_MAX, and conversion
    // truncates toward zero, so -2.7 gives -2 rather than -3.
    EXPECT_EQ(render_float_to_int(NAN), 0);
    EXPECT_EQ(render_float_to_int(1e20f), 2147483647);
    EXPECT_EQ(render_float_to_int(-2.7f), -2);
}

// ---- pixels ----

class DrawTest : public ExecutorFixture {};

// Checks the corners just inside a screen rectangle and the points just outside it.
void expect_rect(const Pixels& px, int x0, int y0, int x1, int y1, Rgba inside, Rgba outside) {
    const int in[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto& p : in) EXPECT_TRUE(near(px.at(p[0], p[1]), inside)) << "inside " << p[0] << "," << p[1];
    // Each outside point is one pixel past an edge: left of the top-left corner, right of the
    // bottom-right, above the top-left and below the bottom-right.
    const int out[4][2] = {{x0 - 1, y0}, {x1 + 1, y1}, {x0, y0 - 1}, {x1, y1 + 1}};
    for (const auto& p : out) EXPECT_TRUE(near(px.at(p[0], p[1]), outside)) << "outside " << p[0] << "," << p[1];
}

TEST_F(DrawTest, SolidFillsExactlyItsPixelsWithGridYUp) {
    Stream s;
    // grid() with no arguments puts the origin at the bottom-left of the 720-row canvas. The red
    // solid is at x 100, y 100 and measures 200 by 100.
    s.grid().batch(1).screen(kNavy).rect(solid(100, 100, 200, 100, 255, 0, 0)).end();
    const Pixels px = run(s);
    // Worked: a width of 200 covers columns 100..299. Grid y 200 is row 720 - 200 = 520, and grid
    // y 100 ends on row 720 - 100 - 1 = 619.
    ASSERT_FALSE(px.data.empty());
    // Grid y 100..200 is screen rows 520..619.
    expect_rect(px, 100, 520, 299, 619, kRed, kNavy);
}

TEST_F(DrawTest, AnchorsNegativeSizesAndCentredOrigin) {
    struct Case {
        const char* name;
        float origin_y;  // set-grid origin: 720 bottom-left, 360 centred
        RenderRect r;
        int x0, y0, x1, y1;  // expected screen pixels, inclusive
    };
    // Rows for the grid y range lo..hi run from 720 - hi to 720 - lo - 1. Anchors 0.5 move the
    // 100x50 solid to x 350..450 and y 275..325, which is rows 395..444. A height of -50 covers y
    // 250..300, rows 420..469. With the centred origin, grid (0, 0) lands on screen (640, 360), so
    // the 10x10 solid fills columns 640..649 and rows 350..359.
    const Case cases[] = {
        {"anchors 0.5 centre on the point", 720, solid(400, 300, 100, 50, 255, 0, 0, 255, 1, 0.5f, 0.5f), 350, 395,
         449, 444},
        {"negative width extends left", 720, solid(400, 300, -100, 50, 255, 0, 0), 300, 370, 399, 419},
        {"negative height hangs from y", 720, solid(400, 300, 100, -50, 255, 0, 0), 400, 420, 499, 469},
        {"anchor_x 1 puts the right edge on x", 720, solid(400, 300, 100, 50, 255, 0, 0, 255, 1, 1.0f, 0.0f), 300,
         370, 399, 419},
        {"centred origin", 360, solid(0, 0, 10, 10, 255, 0, 0), 640, 350, 649, 359},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        s.grid(c.origin_y == 360 ? 640.0f : 0.0f, c.origin_y).batch(1).screen(kNavy).rect(c.r).end();
        const Pixels px = run(s);
        ASSERT_FALSE(px.data.empty());
        expect_rect(px, c.x0, c.y0, c.x1, c.y1, kRed, kNavy);
    }
}

TEST_F(DrawTest, BlendModes) {
    struct Case {
        const char* name;
        Rgba background;
        RenderRect r;
        Rgba want;
    };
    // Worked: red at alpha 128 over blue gives about 255*128/255 = 128 red and 255*127/255 = 127
    // blue. Additive 100 red onto 100 green gives (100, 100, 0). Modulate multiplies per channel:
    // 200*128/255 is about 100, 100*255/255 = 100 and 50*0 = 0.
    const Case cases[] = {
        {"alpha", kBlue, solid(0, 0, 50, 50, 255, 0, 0, 128, 1), {128, 0, 127, 255}},
        {"additive", {0, 100, 0, 255}, solid(0, 0, 50, 50, 100, 0, 0, 255, 2), {100, 100, 0, 255}},
        {"none ignores alpha", kBlue, solid(0, 0, 50, 50, 255, 0, 0, 10, 0), {255, 0, 0, 255}},
        {"modulate", {200, 100, 50, 255}, solid(0, 0, 50, 50, 128, 255, 0, 255, 3), {100, 100, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        s.grid().batch(1).screen(c.background).rect(c.r).end();
        const Pixels px = run(s);
        ASSERT_FALSE(px.data.empty());
        // (25, 695) lies inside the 50x50 solid, whose rows are 670..719, and (60, 695) lies just
        // right of it. The tolerance of 3 absorbs rounding in the blend arithmetic.
        EXPECT_TRUE(near(px.at(25, 695), c.want, 3));
        EXPECT_TRUE(near(px.at(60, 695), c.background, 3));
    }
}

TEST_F(DrawTest, NothingHasSizeBeforeTheFirstSetGrid) {
    Stream s;
    // The stream has no grid command, so once grid_set is cleared the full-canvas red solid has no
    // size and the screen keeps the navy clear.
    s.batch(1).screen(kNavy).rect(solid(0, 0, 1280, 720, 255, 0, 0)).end();
    render_set_screenshot_dir(ctx, render_test::game_dir().c_str());  // clears grid_set
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(640, 360), kNavy));
}

class DrawSpriteTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        // Rows from the top: red, green / blue, white.
        write_png("sprites/quad.png", {kRed, kGreen, kBlue, kWhite}, 2, 2);
    }
};

TEST_F(DrawSpriteTest, FixtureCornersUnderTilesSourcesFlipsAndAngle) {
    struct Case {
        const char* name;
        void (*edit)(RenderSprite&);
        Rgba tl, tr, bl, br;
    };
    // Tile fields count from the top, so a 1x1 tile at tile_x 1 is the green top-right texel.
    // Source fields count from the bottom, so a 1x1 source at 0,0 is the blue bottom-left texel,
    // and source_y 1 with height 1 is the top row stretched over the full height. With g and b at
    // 0, red stays red, green and blue turn black and white turns red.
    const Case cases[] = {
        {"plain", [](RenderSprite&) {}, kRed, kGreen, kBlue, kWhite},
        {"tile top-right pixel",
         [](RenderSprite& s) {
             s.tile_x = 1;
             s.tile_w = 1;
             s.tile_h = 1;
         },
         kGreen, kGreen, kGreen, kGreen},
        {"source bottom-left pixel",
         [](RenderSprite& s) {
             s.source_w = 1;
             s.source_h = 1;
         },
         kBlue, kBlue, kBlue, kBlue},
        {"source top row from the bottom edge",
         [](RenderSprite& s) {
             s.source_y = 1;
             s.source_h = 1;
         },
         kRed, kGreen, kRed, kGreen},
        {"flip horizontally", [](RenderSprite& s) { s.flip_horizontally = 1; }, kGreen, kRed, kWhite, kBlue},
        {"flip vertically", [](RenderSprite& s) { s.flip_vertically = 1; }, kBlue, kWhite, kRed, kGreen},
        {"angle 90 turns counter-clockwise", [](RenderSprite& s) { s.angle = 90; }, kGreen, kWhite, kRed, kBlue},
        {"colour modulation", [](RenderSprite& s) { s.g = 0; s.b = 0; }, kRed, kBlack, kBlack, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 100x100 sprite at grid (100, 100), so each texel covers a 50x50 quadrant of the
        // screen.
        RenderSprite sp = sprite("sprites/quad.png", 100, 100, 100, 100);
        c.edit(sp);
        Stream s;
        s.grid().batch(1).screen(kNavy).spr(sp).end();
        const Pixels px = run(s);
        ASSERT_FALSE(px.data.empty());
        // Screen rectangle 100..199 x 520..619; sample the middle of each quadrant.
        EXPECT_TRUE(near(px.at(125, 545), c.tl)) << "top left";
        EXPECT_TRUE(near(px.at(175, 545), c.tr)) << "top right";
        EXPECT_TRUE(near(px.at(125, 595), c.bl)) << "bottom left";
        EXPECT_TRUE(near(px.at(175, 595), c.br)) << "bottom right";
        EXPECT_TRUE(near(px.at(99, 545), kNavy)) << "outside";
    }
}

TEST_F(DrawSpriteTest, ScaleQualityComesFromEveryRecord) {
    // The middle column of the 100-pixel quad falls between the two texel columns.
    RenderSprite sp = sprite("sprites/quad.png", 100, 100, 100, 100);
    // With scale quality 1 the sprite is sampled smoothly. Column 150 is the boundary between the
    // red and green texel columns, so its colour mixes both, with each channel above 60.
    sp.scale_quality_enum = 1;
    Stream smooth;
    smooth.grid().batch(1).screen(kNavy).spr(sp).end();
    Pixels px = run(smooth);
    ASSERT_FALSE(px.data.empty());
    const Rgba mixed = px.at(150, 545);
    EXPECT_GT(mixed.r, 60);
    EXPECT_GT(mixed.g, 60);

    sp.scale_quality_enum = 0;  // the same as game_metadata.scale_quality, and still applied
    Stream sharp;
    sharp.grid().batch(1).screen(kNavy).spr(sp).end();
    // With scale quality 0 the texels do not mix: columns 100..149 are red and columns 150..199
    // are green.
    px = run(sharp);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(149, 545), kRed));
    EXPECT_TRUE(near(px.at(150, 545), kGreen));
}

// One image drawn by many records in a row: each record's own colour and alpha reach the screen,
// also after the same image, another image or another primitive came between.
TEST_F(DrawSpriteTest, ConsecutiveRecordsOfOneImageKeepTheirOwnState) {
    struct Case {
        const char* name;
        void (*edit)(RenderSprite&);
        Rgba tl, br;
    };
    // Half alpha over navy gives half of each texel plus half of navy's 64 blue: red becomes (128,
    // 0, 32) and white becomes (128, 128, 160). With r and b at 0, the red texel turns black and
    // the white texel turns green.
    const Case cases[] = {
        {"plain", [](RenderSprite&) {}, kRed, kWhite},
        {"colour modulation", [](RenderSprite& s) { s.g = 0; s.b = 0; }, kRed, kRed},
        {"half alpha", [](RenderSprite& s) { s.a = 128; }, {128, 0, 32, 255}, {128, 128, 160, 255}},
        {"plain again", [](RenderSprite&) {}, kRed, kWhite},
        {"green only", [](RenderSprite& s) { s.r = 0; s.b = 0; }, kBlack, kGreen},
        {"other image between", [](RenderSprite& s) { s.r = 0; s.b = 0; }, kBlack, kGreen},
        {"solid between", [](RenderSprite& s) { s.r = 0; s.b = 0; }, kBlack, kGreen},
        {"plain after", [](RenderSprite&) {}, kRed, kWhite},
    };
    Stream s;
    s.grid().batch(1).screen(kNavy);
    // All eight records go into one screen pass, so they run back to back. Sprite i sits at grid x
    // 100 + 150*(i%4) and grid y 100 + 200*(i/4).
    for (int i = 0; i < 8; ++i) {
        const Case& c = cases[i];
        // Before the two named cases, one more record goes in first: a 10x10 'pixel' sprite at the
        // origin, or a blue solid at grid y 20. The quad record then follows a different image or
        // a different primitive.
        if (std::string(c.name) == "other image between") s.spr(sprite("pixel", 0, 0, 10, 10));
        if (std::string(c.name) == "solid between") s.rect(solid(0, 20, 10, 10, 0, 0, 255));
        RenderSprite sp = sprite("sprites/quad.png", 100.0f + 150.0f * (i % 4), 100.0f + 200.0f * (i / 4), 100, 100);
        c.edit(sp);
        s.spr(sp);
    }
    s.end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(cases[i].name);
        // Worked: the second row at grid y 300 has its top at row 720 - 300 - 100 = 320, which is
        // 520 - 200.
        const int x = 100 + 150 * (i % 4), top = 520 - 200 * (i / 4);  // the grid's y points up
        EXPECT_TRUE(near(px.at(x + 25, top + 25), cases[i].tl)) << "top left";
        EXPECT_TRUE(near(px.at(x + 75, top + 75), cases[i].br)) << "bottom right";
    }
    // The 'pixel' sprite covers rows 710..719 and the solid at grid y 20..30 covers rows 690..699.
    EXPECT_TRUE(near(px.at(5, 715), kWhite)) << "the other image";
    EXPECT_TRUE(near(px.at(5, 695), kBlue)) << "the solid";
}

// One image drawn by many records in a row, each naming its own part of it: every record draws
// its own source, whether the record before named the same one, another one or nothing to draw.
TEST_F(DrawSpriteTest, ConsecutiveRecordsOfOneImageKeepTheirOwnSource) {
    struct Case {
        const char* name;
        void (*edit)(RenderSprite&);
        Rgba tl, br;
    };
    // The 200 variant doubles the 0.5 tile fields into tile_x 1 and a 1x1 tile, which is the green
    // top-right texel. Under the 100 variant the same fields name less than a texel and nothing is
    // drawn. source_h 1 with source_y left at 0 is the bottom row, blue and white.
    const Case cases[] = {
        {"plain", [](RenderSprite&) {}, kRed, kWhite},
        {"tile top-right pixel", [](RenderSprite& s) { s.tile_x = 1; s.tile_w = 1; s.tile_h = 1; }, kGreen, kGreen},
        {"the same tile again", [](RenderSprite& s) { s.tile_x = 1; s.tile_w = 1; s.tile_h = 1; }, kGreen, kGreen},
        {"source bottom-left pixel", [](RenderSprite& s) { s.source_w = 1; s.source_h = 1; }, kBlue, kBlue},
        {"the whole image named as a tile", [](RenderSprite& s) { s.tile_w = 2; s.tile_h = 2; }, kRed, kWhite},
        {"half-size tile of the 200 variant",
         [](RenderSprite& s) { s.tile_x = 0.5f; s.tile_w = 0.5f; s.tile_h = 0.5f; s.texture_scale_enum = 200; },
         kGreen, kGreen},
        {"the same fields of the 100 variant name less than a texel",
         [](RenderSprite& s) { s.tile_x = 0.5f; s.tile_w = 0.5f; s.tile_h = 0.5f; }, kNavy, kNavy},
        {"a tile right of the image", [](RenderSprite& s) { s.tile_x = 2; s.tile_w = 1; }, kNavy, kNavy},
        {"plain after nothing", [](RenderSprite&) {}, kRed, kWhite},
        {"bottom row", [](RenderSprite& s) { s.source_h = 1; }, kBlue, kWhite},
    };
    constexpr int kCount = sizeof cases / sizeof cases[0];
    Stream s;
    s.grid().batch(1).screen(kNavy);
    for (int i = 0; i < kCount; ++i) {
        // Five sprites to a row at 150-pixel steps, so the ten cases fill two rows.
        RenderSprite sp = sprite("sprites/quad.png", 100.0f + 150.0f * (i % 5), 100.0f + 200.0f * (i / 5), 100, 100);
        cases[i].edit(sp);
        s.spr(sp);
    }
    s.end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(cases[i].name);
        const int x = 100 + 150 * (i % 5), top = 520 - 200 * (i / 5);  // the grid's y points up
        EXPECT_TRUE(near(px.at(x + 25, top + 25), cases[i].tl)) << "top left";
        EXPECT_TRUE(near(px.at(x + 75, top + 75), cases[i].br)) << "bottom right";
    }
}

// The overhang warning belongs to the first record that draws such a source, even when a record
// of the same source that had nothing to draw (no width) came just before it.
TEST_F(DrawSpriteTest, OverhangAfterAnEmptyRecordOfTheSameSourceStillWarns) {
    // The fixture's entry is looked up directly so that its warning flag can be reset before this
    // test runs.
    TextureEntry* e = texture_entry_get(ctx, "sprites/quad.png");
    ASSERT_NE(e, nullptr);
    e->boundary_warned = 0;
    // Width 0 leaves nothing to draw, yet tile_x 1 with tile_w 2 still overhangs the 2-wide image
    // by one column.
    RenderSprite empty = sprite("sprites/quad.png", 100, 100, 0, 100);
    empty.tile_x = 1;
    empty.tile_w = 2;  // one column past the right edge
    empty.tile_h = 1;
    Stream first;
    first.grid().batch(1).screen(kNavy).spr(empty).end();
    ASSERT_FALSE(run(first).data.empty());
    EXPECT_EQ(e->boundary_warned, 0) << "a record with nothing to draw does not warn";

    RenderSprite drawn = empty;
    drawn.w = 100;
    Stream both;
    // The empty record runs first in the same pass, so the drawn record is the first of this
    // source that draws, and the flag must still become 1.
    both.grid().batch(1).screen(kNavy).spr(empty).spr(drawn).end();
    const Pixels px = run(both);
    ASSERT_FALSE(px.data.empty());
    // (125, 570) is in the left quarter of the sprite, where the green texel inside the image is
    // drawn.
    EXPECT_TRUE(near(px.at(125, 570), kGreen));
    EXPECT_EQ(e->boundary_warned, 1);
}

TEST_F(DrawSpriteTest, SourceRightOfTheImageDrawsNothing) {
    RenderSprite sp = sprite("sprites/quad.png", 100, 100, 100, 100);
    // tile_x 2 starts at the right edge of the 2-wide image, so the tile names no texel and the
    // middle of the sprite stays navy.
    sp.tile_x = 2;
    sp.tile_w = 1;
    Stream s;
    s.grid().batch(1).screen(kNavy).spr(sp).end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(150, 570), kNavy));
}

TEST_F(DrawSpriteTest, OverhangingSourceStretchesAndWarnsOnce) {
    TextureEntry* e = texture_entry_get(ctx, "sprites/quad.png");
    ASSERT_NE(e, nullptr);
    e->boundary_warned = 0;
    RenderSprite sp = sprite("sprites/quad.png", 100, 100, 100, 100);
    sp.tile_x = 1;
    sp.tile_w = 2;  // one column past the right edge
    sp.tile_h = 1;
    Stream s;
    s.grid().batch(1).screen(kNavy).spr(sp).end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    EXPECT_TRUE(near(px.at(125, 570), kGreen)) << "the texel inside the image is drawn";
    EXPECT_EQ(e->boundary_warned, 1);
}

TEST_F(DrawSpriteTest, MissingImageDrawsTheCheckerboard) {
    Stream s;
    // The file does not exist, so a 256x256 sprite shows the placeholder at one screen pixel per
    // placeholder pixel.
    s.grid().batch(1).screen(kNavy).spr(sprite("sprites/not-there.png", 100, 100, 256, 256)).end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    // 256x256 placeholder at 1:1: screen x 100..355, y 364..619; red frame, 16-pixel squares.
    EXPECT_TRUE(near(px.at(100, 400), kRed));
    // Row 369 is five rows below the top edge at 364. The first square inside the frame (x 105) is
    // white, and one square to the right (x 121) or one square down (y 385) is black.
    EXPECT_TRUE(near(px.at(105, 369), kWhite));
    EXPECT_TRUE(near(px.at(121, 369), kBlack));
    EXPECT_TRUE(near(px.at(105, 385), kBlack));
}

TEST_F(DrawSpriteTest, PixelArrayUploadDrawsAsASprite) {
    const uint8_t pixels[8] = {255, 0, 0, 255, 0, 255, 0, 255};  // red, green
    Stream s;
    // The array is written before the grid and registered as 'pa', 2 wide and 1 high, so a sprite
    // can name it like an image file.
    rstream_write_pixel_array(s.get(), RenderPixelArray{str("pa"), 2, 1, pixels});
    s.grid().batch(1).screen(kNavy).spr(sprite("pa", 0, 0, 100, 100)).end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    // The 100x100 sprite at the origin covers rows 620..719. Its left half shows the first pixel
    // and its right half the second.
    EXPECT_TRUE(near(px.at(25, 670), kRed));
    EXPECT_TRUE(near(px.at(75, 670), kGreen));
}

TEST_F(DrawTest, RenderTargetDrawnAsASprite) {
    Stream s;
    // Two passes in one batch: the first draws into the 100x100 target 'rt', cleared green, and
    // the second draws that target on the screen.
    s.grid().batch(2);
    s.pass("rt", 100, 100, kGreen).rect(solid(0, 0, 50, 50, 255, 0, 0)).end();
    s.screen(kNavy).spr(sprite("rt", 300, 300, 100, 100)).end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    // Sprite at screen 300..399 x 320..419; the target's bottom-left quarter is red.
    EXPECT_TRUE(near(px.at(325, 395), kRed));
    EXPECT_TRUE(near(px.at(375, 395), kGreen));
    // (375, 395) and (325, 345) fall in the other quarters, which stay green from the target's
    // clear.
    EXPECT_TRUE(near(px.at(325, 345), kGreen));
    EXPECT_TRUE(near(px.at(299, 395), kNavy));
}

// Bounding box of pixels brighter than the background in a region of the screen.
struct Ink {
    // x1 starts at -1, so any() is false until a pixel is found. The huge x0 and y0 give way to
    // the first pixel's coordinates.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool any() const { return x1 >= 0; }
    float cx() const { return (x0 + x1) / 2.0f; }
};

Ink find_ink(const Pixels& px, int rx0, int ry0, int rx1, int ry1) {
    Ink ink;
    // The region is inclusive and clamped to the image, so a region reaching past an edge never
    // reads outside the pixels.
    for (int y = std::max(0, ry0); y <= std::min(px.h - 1, ry1); ++y) {
        for (int x = std::max(0, rx0); x <= std::min(px.w - 1, rx1); ++x) {
            // Only a red channel above 128 counts as ink. That is enough for the light text on
            // black that the label tests draw.
            if (px.at(x, y).r > 128) {
                ink.x0 = std::min(ink.x0, x);
                ink.x1 = std::max(ink.x1, x);
                ink.y0 = std::min(ink.y0, y);
                ink.y1 = std::max(ink.y1, y);
            }
        }
    }
    return ink;
}

TEST_F(DrawTest, LabelInkFollowsItsAlignment) {
    struct Case {
        const char* name;
        int align, valign;
    };
    const Case cases[] = {{"left top", 0, 2}, {"centre middle", 1, 1}, {"right bottom", 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four 40-pixel capitals at (640, 360) on black. The search region reaches 300 columns to
        // either side and 100 rows above and below.
        RenderLabel l = label("HHHH", 640, 360);
        l.size_px = 40;
        l.alignment_enum = c.align;
        l.vertical_alignment_enum = c.valign;
        Stream s;
        s.grid().batch(1).screen(kBlack).lab(l).end();
        const Pixels px = run(s);
        ASSERT_FALSE(px.data.empty());
        const Ink ink = find_ink(px, 340, 260, 940, 460);
        ASSERT_TRUE(ink.any());
        const int width = ink.x1 - ink.x0;
        EXPECT_GT(width, 60);   // four 40-pixel capitals
        EXPECT_LT(width, 140);
        // y 360 in the grid is screen row 360.
        if (c.align == 0) {
            // Left alignment puts the ink's left edge at x 640, right alignment puts its right
            // edge there, and centre alignment puts its middle there. The tolerance leaves room
            // for space beside the glyph shapes.
            EXPECT_NEAR(ink.x0, 640, 6);
        } else if (c.align == 1) {
            EXPECT_NEAR(ink.cx(), 640.0f, 3.0f);
        } else {
            EXPECT_NEAR(ink.x1, 640, 6);
        }
        if (c.valign == 2) {
            // Top alignment (2) starts the ink within the 20 rows below row 360, middle (1) spans
            // row 360, and bottom (0) ends the ink within the 20 rows above it.
            EXPECT_GE(ink.y0, 360);
            EXPECT_LT(ink.y0, 360 + 20);
        }
        if (c.valign == 1) {
            EXPECT_LT(ink.y0, 360);
            EXPECT_GT(ink.y1, 360);
        }
        if (c.valign == 0) {
            EXPECT_LE(ink.y1, 360);
            EXPECT_GT(ink.y1, 360 - 20);
        }
    }
}

// A glyph left for a later frame by the glyph budget is not drawn, but keeps its place: the glyph
// after it is drawn where it stands in the whole label, and the next frame draws both.
TEST_F(DrawTest, LabelGlyphsLeftForTheNextFrameKeepTheirPlace) {
    const float size = 61.25f;  // a size no other test draws: nothing of it is cached yet
    RenderLabel l = label("HI", 400, 360);
    l.size_px = size;
    l.alignment_enum = 2;  // right-aligned: the width measured covers the waiting glyph too
    ASSERT_NE(glyph_get(ctx->default_font, 'I', size), nullptr);
    // No pixels left in the budget means no new glyph can be made in this frame. The deferred
    // count starts from 0.
    ctx->glyph_budget.pixels_left = 0;
    ctx->glyph_budget.deferred = 0;
    Stream partial;
    partial.grid().batch(1).screen(kBlack).lab(l).end();
    const Ink waiting = find_ink(run(partial), 0, 200, 1280, 520);
    EXPECT_EQ(ctx->glyph_budget.deferred, 1u) << "the H waits";

    // A fresh budget for the next frame, after which the whole label is expected to draw.
    font_budget_begin(&ctx->glyph_budget);
    Stream whole;
    whole.grid().batch(1).screen(kBlack).lab(l).end();
    const Ink ink = find_ink(run(whole), 0, 200, 1280, 520);
    // The budget is reset before any assertion, so a failure here leaves no limit on later tests.
    ctx->glyph_budget = GlyphBudget{};
    ASSERT_TRUE(waiting.any());
    ASSERT_TRUE(ink.any());
    EXPECT_EQ(waiting.x1, ink.x1) << "the I stands where it does in the whole label";
    // The H stands left of the I, so the whole label's ink starts more than 20 columns further
    // left than the partial frame's ink.
    EXPECT_GT(waiting.x0 - ink.x0, 20) << "only the I was drawn while the H waited";
}

TEST_F(DrawTest, LineAndSolidTriangle) {
    RenderLine line = {};
    line.x = 100;
    line.y = 100;
    line.x2 = 300;
    line.y2 = 100;
    line.r = 255;
    line.a = 255;
    line.blendmode_enum = 1;

    // Base from (500, 100) to (700, 100) and apex at (600, 300). Every vertex is opaque green,
    // textured with the 'pixel' image at the 100 variant.
    RenderTriangle t = {};
    t.x = 500;
    t.y = 100;
    t.x2 = 700;
    t.y2 = 100;
    t.x3 = 600;
    t.y3 = 300;
    t.g = t.g2 = t.g3 = 255;
    t.a = t.a2 = t.a3 = 255;
    t.path = str("pixel");
    t.blendmode_enum = 1;
    t.texture_scale_enum = 100;

    // A red-tinted "pixel" sprite first: the triangle must not inherit its modulation.
    RenderSprite tint = sprite("pixel", 0, 0, 10, 10);
    tint.g = tint.b = 0;

    Stream s;
    s.grid().batch(1).screen(kNavy).spr(tint).line(line).tri(t).end();
    const Pixels px = run(s);
    ASSERT_FALSE(px.data.empty());
    // Grid y 100 falls on the boundary between rows 619 and 620, so a one-pixel line may land on
    // either.
    const bool on_line = near(px.at(200, 620), kRed) || near(px.at(200, 619), kRed);
    EXPECT_TRUE(on_line);
    EXPECT_TRUE(near(px.at(200, 610), kNavy));
    // Worked: the centroid's grid y is (100 + 100 + 300) / 3, about 166.7, which is row 720 -
    // 166.7, about 553.3.
    EXPECT_TRUE(near(px.at(600, 554), kGreen));   // centroid
    EXPECT_TRUE(near(px.at(600, 610), kGreen));   // near the base
    // At row 450, which is grid y 270, the triangle is only 30 wide (x 585..615), so x 520 lies
    // outside it.
    EXPECT_TRUE(near(px.at(520, 450), kNavy));    // left of the apex
    EXPECT_TRUE(near(px.at(5, 715), kRed));
}

TEST_F(DrawTest, TriangleBlendsWithItsOwnModeAndClampedColours) {
    struct Case {
        const char* name;
        int blend, alpha;
        Rgba want;
    };
    // Red clamps to 255, green clamps to 0 and blue is 0. At alpha 128 over blue that gives about
    // (128, 0, 127), while additive red onto full blue gives (255, 0, 255).
    const Case cases[] = {{"alpha", 1, 128, {128, 0, 127, 255}}, {"additive", 2, 255, {255, 0, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderTriangle t = {};
        t.x2 = 400;
        t.y3 = 400;
        t.r = t.r2 = t.r3 = 300;  // clamped to 255
        t.g = t.g2 = t.g3 = -5;   // clamped to 0
        t.a = t.a2 = t.a3 = c.alpha;
        t.path = str("pixel");
        t.blendmode_enum = c.blend;
        t.texture_scale_enum = 100;
        // An unblended sprite of the same texture first: the triangle must not inherit its mode.
        RenderSprite opaque = sprite("pixel", 1000, 0, 10, 10);
        opaque.blendmode_enum = 0;
        Stream s;
        s.grid().batch(1).screen(kBlue).spr(opaque).tri(t).end();
        const Pixels px = run(s);
        ASSERT_FALSE(px.data.empty());
        // Grid (50, 50) is row 720 - 50 = 670, inside the right-angled triangle at the origin.
        EXPECT_TRUE(near(px.at(50, 670), c.want));
    }
}

}  // namespace
