// Glyph cache and text measurement with a real TrueType font (DejaVu Sans) on a real
// renderer: glyphs cached once per size, atlas contents and gutters, measuring against the
// drawn extent, missing code points, kerning, and pixel sizes that must draw nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/fileutil.h"
#include "render/font.h"
#include "render/glyph_atlas.h"
#include "render/render_context.h"
#include "render_test_env.h"

using render_test::RenderEnvironment;
using render_test::read_texture;

namespace {

int glyph_count(const Font* f) {
    int n = 0;
    for (const GlyphNode* b : f->cache->buckets)
        for (const GlyphNode* g = b; g; g = g->next) n++;
    return n;
}

int page_count(const Font* f) {
    int n = 0;
    for (const AtlasPage* p = f->cache->pages; p; p = p->next) n++;
    return n;
}

class RenderFonts : public ::testing::Test {
protected:
    void SetUp() override {
        RenderEnvironment::ensure();
        ctx = RenderEnvironment::ctx;
        ASSERT_NE(ctx, nullptr);
        font = font_load(ctx->renderer, "font.ttf");   // a private font: counts start at zero
        ASSERT_NE(font, nullptr) << SDL_GetError();
    }
    void TearDown() override { font_free(font); }

    // Pen walk of the measuring formula: truncated advances plus kerning.
    float pen_width(const char* text, float size) {
        float k = font_scale(font, size);
        float w = 0;
        const char* c = text;
        uint32_t cp = utf8_decode_next(&c);
        while (cp) {
            uint32_t next = utf8_decode_next(&c);
            const Glyph* g = glyph_get(font, cp, size);
            if (g) w += std::trunc(g->advance);
            int i1 = stbtt_FindGlyphIndex(&font->info, (int)cp);
            int i2 = next ? stbtt_FindGlyphIndex(&font->info, (int)next) : 0;
            if (i1 && i2) w += (float)stbtt_GetGlyphKernAdvance(&font->info, i1, i2) * k;
            cp = next;
        }
        return w;
    }

    RenderContext* ctx = nullptr;
    Font* font = nullptr;
};

TEST_F(RenderFonts, SameGlyphCachedOncePerSize) {
    const Glyph* a32 = glyph_get(font, 'A', 32.0f);
    ASSERT_NE(a32, nullptr);
    EXPECT_EQ(glyph_get(font, 'A', 32.0f), a32);
    EXPECT_EQ(glyph_count(font), 1);
    const Glyph* a48 = glyph_get(font, 'A', 48.0f);
    ASSERT_NE(a48, nullptr);
    EXPECT_NE(a48, a32);
    EXPECT_EQ(glyph_count(font), 2);
    EXPECT_EQ(page_count(font), 1);
    EXPECT_GT(a48->h, a32->h);
    EXPECT_GT(a48->advance, a32->advance);
    EXPECT_EQ(a32->page, a48->page);
}

TEST_F(RenderFonts, AtlasHoldsCoverageWithClearGutters) {
    const Glyph* g = glyph_get(font, 'M', 40.0f);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->page, nullptr);
    ASSERT_GT(g->w, 4);
    int span_w = g->x + g->w + 1, span_h = g->y + g->h + 1;
    std::vector<uint8_t> px = read_texture(ctx, g->page, span_w, span_h);
    ASSERT_FALSE(px.empty());
    auto alpha = [&](int x, int y) { return px[((size_t)y * span_w + x) * 4 + 3]; };
    int inked = 0;
    for (int y = g->y; y < g->y + g->h; y++)
        for (int x = g->x; x < g->x + g->w; x++) inked += alpha(x, y) > 0;
    EXPECT_GT(inked, g->w * g->h / 8);
    for (int x = g->x - 1; x <= g->x + g->w; x++) {
        EXPECT_EQ(alpha(x, g->y - 1), 0);
        EXPECT_EQ(alpha(x, g->y + g->h), 0);
    }
    // Glyph pixels are white; only alpha carries coverage.
    EXPECT_EQ(px[((size_t)(g->y + g->h / 2) * span_w + g->x) * 4], 255);
}

TEST_F(RenderFonts, BatchPackingNeverOverlaps) {
    std::vector<uint32_t> cps;
    for (uint32_t c = 33; c < 127; c++) cps.push_back(c);
    glyph_rasterize(font, 57.5f, cps.data(), (int)cps.size());
    std::vector<const Glyph*> gs;
    for (uint32_t c : cps) {
        const Glyph* g = glyph_get(font, c, 57.5f);
        ASSERT_NE(g, nullptr) << c;
        gs.push_back(g);
    }
    EXPECT_EQ(glyph_count(font), (int)cps.size());   // glyph_get after the batch rasterised nothing new
    for (size_t i = 0; i < gs.size(); i++) {
        const Glyph* a = gs[i];
        EXPECT_GE(a->x, 1);
        EXPECT_LE(a->x + a->w + 1, font->cache->page_w);
        EXPECT_LE(a->y + a->h + 1, font->cache->page_h);
        for (size_t j = i + 1; j < gs.size(); j++) {
            const Glyph* b = gs[j];
            if (a->page != b->page) continue;
            bool apart = a->x + a->w + 1 <= b->x - 1 || b->x + b->w + 1 <= a->x - 1 ||
                         a->y + a->h + 1 <= b->y - 1 || b->y + b->h + 1 <= a->y - 1;
            EXPECT_TRUE(apart) << cps[i] << " overlaps " << cps[j];
        }
    }
}

TEST_F(RenderFonts, MeasureMatchesPenWalkAndDrawnExtent) {
    const char* text = "Hello, AVWorld";
    const float size = 32.0f;
    float w = 0, h = 0;
    text_measure(font, text, size, &w, &h);
    EXPECT_FLOAT_EQ(w, pen_width(text, size));
    float k = font_scale(font, size);
    EXPECT_FLOAT_EQ(h, (font->ascender - font->descender + font->line_gap) * k);

    // Draw the glyphs where the label drawer puts them and find the inked columns.
    const int tw = 400, th = 64;
    SDL_Texture* target = texture_create_target(ctx, tw, th);
    ASSERT_NE(target, nullptr);
    SDL_SetRenderTarget(ctx->renderer, target);
    float pen = 0;
    int baseline = (int)(font->ascender * k);
    const char* c = text;
    uint32_t cp = utf8_decode_next(&c);
    while (cp) {
        uint32_t next = utf8_decode_next(&c);
        const Glyph* g = glyph_get(font, cp, size);
        ASSERT_NE(g, nullptr);
        if (g->page && g->w > 0) {
            SDL_Rect src = {g->x, g->y, g->w, g->h};
            SDL_Rect dst = {(int)(pen + g->x0), baseline + (int)g->y0, g->w, g->h};
            SDL_RenderCopy(ctx->renderer, g->page, &src, &dst);
        }
        pen += std::trunc(g->advance);
        int i1 = stbtt_FindGlyphIndex(&font->info, (int)cp);
        int i2 = next ? stbtt_FindGlyphIndex(&font->info, (int)next) : 0;
        if (i1 && i2) pen += (float)stbtt_GetGlyphKernAdvance(&font->info, i1, i2) * k;
        cp = next;
    }
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    std::vector<uint8_t> px = read_texture(ctx, target, tw, th);
    SDL_DestroyTexture(target);
    int right = -1, left = tw;
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
            if (px[((size_t)y * tw + x) * 4 + 3] > 0) {
                if (x > right) right = x;
                if (x < left) left = x;
            }
    ASSERT_GE(right, 0);
    EXPECT_LE(left, 4);
    // The last glyph ends within its right side bearing of the measured width.
    EXPECT_LE(right, (int)w + 1);
    EXPECT_GE(right, (int)(w - size * 0.25f));
}

TEST_F(RenderFonts, MissingCodePointsAreSkippedAndNotCached) {
    const uint32_t cjk = 0x4E00;   // not in DejaVu Sans
    int before = glyph_count(font);
    EXPECT_EQ(glyph_get(font, cjk, 24.0f), nullptr);
    EXPECT_EQ(glyph_count(font), before);
    float with = 0, a = 0, b = 0;
    text_measure(font, "A\xE4\xB8\x80" "B", 24.0f, &with, nullptr);
    text_measure(font, "A", 24.0f, &a, nullptr);
    text_measure(font, "B", 24.0f, &b, nullptr);
    EXPECT_FLOAT_EQ(with, a + b);
    // Invalid UTF-8 measures like a missing glyph.
    float bad = 0;
    text_measure_fine(font, "A\xC0\x80" "B", 24.0f, &bad, nullptr);
    float fa = 0, fb = 0;
    text_measure_fine(font, "A", 24.0f, &fa, nullptr);
    text_measure_fine(font, "B", 24.0f, &fb, nullptr);
    EXPECT_NEAR(bad, fa + fb, 1e-4);
}

TEST_F(RenderFonts, SpaceTakesATwoByTwoPlaceAndAdvances) {
    const Glyph* g = glyph_get(font, ' ', 30.0f);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->w, 0);
    EXPECT_EQ(g->h, 0);
    EXPECT_GT(g->advance, 5.0f);
    EXPECT_NE(g->page, nullptr);
    ASSERT_EQ(page_count(font), 1);
    const Skyline& s = font->cache->pages->skyline;
    ASSERT_GE(s.nodes.size(), 1u);
    EXPECT_EQ(s.nodes[0].x, 0);
    EXPECT_EQ(s.nodes[0].y, 2);
    EXPECT_EQ(s.nodes[0].width, 2);
}

// A glyph too large for a page is made smaller, on a texture of its own, and its box is the size it
// is drawn at: a 2000 px W is drawn as wide as the font says, from a bitmap that fits a page.
TEST_F(RenderFonts, GlyphLargerThanAPageIsMadeSmallerAndDrawnAtItsSize) {
    const float k = font_scale(font, 2000.0f);
    const int index = stbtt_FindGlyphIndex(&font->info, 'W');
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&font->info, index, k, k, &x0, &y0, &x1, &y1);
    ASSERT_GT(x1 - x0, 1022) << "the full-size W is wider than a page";

    const Glyph* g = glyph_get(font, 'W', 2000.0f);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->page, nullptr);
    EXPECT_LE(g->w, font->cache->page_w);
    EXPECT_LE(g->h, font->cache->page_h);
    EXPECT_NEAR(g->x0, (float)x0, 4.0f);
    EXPECT_NEAR(g->x1, (float)x1, 4.0f);
    EXPECT_NEAR(g->y0, (float)y0, 4.0f);
    EXPECT_NEAR(g->y1, (float)y1, 4.0f);
    EXPECT_GT(g->advance, 1000.0f);
    ASSERT_EQ(page_count(font), 1);
    EXPECT_TRUE(font->cache->pages->single);
    int tw = 0, th = 0;
    SDL_QueryTexture(g->page, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, g->w);
    EXPECT_EQ(th, g->h);
    // The bitmap is the W: ink along its top edge at both outer strokes, none in the middle of the bottom.
    const std::vector<uint8_t> px = read_texture(ctx, g->page, g->w, g->h);
    ASSERT_FALSE(px.empty());
    auto alpha = [&](int x, int y) { return px[((size_t)y * g->w + x) * 4 + 3]; };
    EXPECT_GT(alpha(g->w / 20, 2), 128);
    EXPECT_GT(alpha(g->w - 1 - g->w / 20, 2), 128);
    EXPECT_EQ(alpha(g->w / 2, g->h - 3), 0);
    // A second glyph of its size has a texture of its own too; the first stays.
    const Glyph* m = glyph_get(font, 'M', 2000.0f);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->page, g->page);
    EXPECT_EQ(glyph_get(font, 'W', 2000.0f), g);
}

TEST_F(RenderFonts, BadPixelSizesDrawAndMeasureNothing) {
    const float sizes[] = {0.0f, -12.0f, NAN, INFINITY, 1e9f};
    for (float s : sizes) {
        EXPECT_EQ(glyph_get(font, 'A', s), nullptr) << s;
        float w = -1, h = -1;
        text_measure(font, "Hello", s, &w, &h);
        EXPECT_EQ(w, 0.0f);
        EXPECT_EQ(h, 0.0f);
        text_measure_fine(font, "Hello", s, &w, &h);
        EXPECT_EQ(w, 0.0f);
    }
    uint32_t cp = 'Q';
    glyph_rasterize(font, -3.0f, &cp, 1);
    EXPECT_EQ(glyph_count(font), 0);
    EXPECT_EQ(page_count(font), 0);
}

TEST_F(RenderFonts, EmptyTextHasLineHeightAndKerningNarrowsAV) {
    float w = -1, h = 0;
    text_measure(font, "", 20.0f, &w, &h);
    EXPECT_EQ(w, 0.0f);
    EXPECT_FLOAT_EQ(h, (font->ascender - font->descender + font->line_gap) * font_scale(font, 20.0f));
    float av = 0, a = 0, v = 0;
    text_measure_fine(font, "AV", 40.0f, &av, nullptr);
    text_measure_fine(font, "A", 40.0f, &a, nullptr);
    text_measure_fine(font, "V", 40.0f, &v, nullptr);
    EXPECT_LT(av, a + v);
    // Fine measuring is the same walk in hundredths of a pixel.
    float coarse = 0;
    text_measure(font, "AV", 40.0f, &coarse, nullptr);
    EXPECT_NEAR(coarse, av, 2.0f);
}

TEST_F(RenderFonts, UnknownFontPathFallsBackAndIsRemembered) {
    Font* f = font_get(ctx, "fonts/later.ttf");
    EXPECT_EQ(f, ctx->default_font);
    render_test::write_game_file("fonts/later.ttf", font->data, 64);  // would be "bogus" if it were read again
    std::filesystem::copy_file(render_test::test_font_path(),
                               std::filesystem::path(render_test::game_dir()) / "fonts/later.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(font_get(ctx, "fonts/later.ttf"), ctx->default_font);
    EXPECT_EQ(font_get(ctx, nullptr), ctx->default_font);
    // The default font's own path is the font start-up loaded, not a second copy of its file.
    EXPECT_EQ(font_get(ctx, "font.ttf"), ctx->default_font);

    std::filesystem::copy_file(render_test::test_font_path(),
                               std::filesystem::path(render_test::game_dir()) / "fonts/real.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    Font* real = font_get(ctx, "fonts/real.ttf");
    ASSERT_NE(real, nullptr);
    EXPECT_NE(real, ctx->default_font);
    EXPECT_EQ(font_get(ctx, "fonts/real.ttf"), real);
}

TEST_F(RenderFonts, LoadErrorsNameTheCause) {
    EXPECT_EQ(font_load(ctx->renderer, "fonts/none.ttf"), nullptr);
    EXPECT_EQ(strncmp(SDL_GetError(), "Couldn't load 'fonts/none.ttf': ", 32), 0) << SDL_GetError();
    const char junk[] = "this is not a font file, only some words of text";
    render_test::write_game_file("fonts/junk.ttf", junk, sizeof junk);
    EXPECT_EQ(font_load(ctx->renderer, "fonts/junk.ttf"), nullptr);
    EXPECT_STREQ(SDL_GetError(), "Font 'fonts/junk.ttf' is bogus or corrupt");
}

// Damaged copies of the test font: each breaks one structure the TrueType library reads without
// checking; every one is refused as bogus instead of being read past its end or aborting.
namespace damage {

using Bytes = std::vector<unsigned char>;

uint32_t be32(const Bytes& f, size_t at) {
    return ((uint32_t)f[at] << 24) | ((uint32_t)f[at + 1] << 16) | ((uint32_t)f[at + 2] << 8) | f[at + 3];
}
uint32_t be16(const Bytes& f, size_t at) { return (uint32_t)((f[at] << 8) | f[at + 1]); }
void put16(Bytes& f, size_t at, uint32_t v) {
    f[at] = (unsigned char)(v >> 8);
    f[at + 1] = (unsigned char)v;
}
void put32(Bytes& f, size_t at, uint32_t v) {
    put16(f, at, v >> 16);
    put16(f, at + 2, v & 0xFFFF);
}
// File offset of a table (the font must have it).
size_t table(const Bytes& f, const char* tag) {
    for (uint32_t i = 0; i < be16(f, 4); ++i) {
        if (memcmp(&f[12 + 16 * i], tag, 4) == 0) return be32(f, 12 + 16 * i + 8);
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}
size_t table_length_field(const Bytes& f, const char* tag) {
    for (uint32_t i = 0; i < be16(f, 4); ++i) {
        if (memcmp(&f[12 + 16 * i], tag, 4) == 0) return 12 + 16 * i + 12;
    }
    return 0;
}
// Offset of the loca entry of glyph g (the test font uses long offsets when head says so).
size_t loca_entry(const Bytes& f, uint32_t g) {
    const bool long_offsets = be16(f, table(f, "head") + 50) == 1;
    return table(f, "loca") + (long_offsets ? 4 : 2) * g;
}
uint32_t glyph_offset(const Bytes& f, uint32_t g) {
    const bool long_offsets = be16(f, table(f, "head") + 50) == 1;
    return long_offsets ? be32(f, loca_entry(f, g)) : be16(f, loca_entry(f, g)) * 2;
}
// The first glyph of the font with a non-empty outline of the given kind.
uint32_t first_glyph(const Bytes& f, bool composite) {
    const uint32_t count = be16(f, table(f, "maxp") + 4);
    for (uint32_t g = 0; g < count; ++g) {
        if (glyph_offset(f, g) == glyph_offset(f, g + 1)) continue;
        const int16_t contours = (int16_t)be16(f, table(f, "glyf") + glyph_offset(f, g));
        if ((contours < 0) == composite) return g;
    }
    ADD_FAILURE() << "no glyph of that kind";
    return 0;
}

// Compact (CFF) outlines: the end of the INDEX at `at`, the top dict's byte range, and where the
// operands of a DICT operator start (fontTools writes offsets as 5-byte integers).
size_t cff_index_end(const Bytes& f, size_t at) {
    const uint32_t count = be16(f, at);
    if (count == 0) return at + 2;
    const uint32_t size = f[at + 2];
    uint32_t last = 0;
    for (uint32_t i = 0; i < size; ++i) last = (last << 8) | f[at + 3 + count * size + i];
    return at + 3 + (count + 1) * size + last - 1;
}
void cff_top_dict(const Bytes& f, size_t* start, size_t* end) {
    const size_t cff = table(f, "CFF ");
    const size_t index = cff_index_end(f, cff + f[cff + 2]);  // after the name INDEX
    const uint32_t size = f[index + 2];
    auto offset = [&](uint32_t i) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < size; ++k) v = (v << 8) | f[index + 3 + i * size + k];
        return v;
    };
    const size_t data = index + 3 + 2 * size - 1;
    *start = data + offset(0);
    *end = data + offset(1);
}
size_t cff_operands(const Bytes& f, int op) {
    size_t start = 0, end = 0;
    cff_top_dict(f, &start, &end);
    for (size_t p = start, operands = start; p < end;) {
        const uint8_t b0 = f[p];
        if (b0 == 28) p += 3;
        else if (b0 == 29) p += 5;
        else if (b0 == 30) {
            while ((f[++p] & 0xF) != 0xF && (f[p] >> 4) != 0xF) {}
            ++p;
        } else if (b0 >= 32 && b0 <= 246) p += 1;
        else if (b0 >= 247 && b0 != 255) p += 2;
        else {
            const int found = b0 == 12 ? 0x100 | f[p + 1] : b0;
            p += b0 == 12 ? 2 : 1;
            if (found == op) return operands;
            operands = p;
        }
    }
    ADD_FAILURE() << "no top dict operator " << op;
    return 0;
}

// An integer DICT operand: its value, and its length in bytes.
int64_t cff_int_at(const Bytes& f, size_t at, size_t* length = nullptr) {
    const uint8_t b0 = f[at];
    size_t n = 1;
    int64_t v = 0;
    if (b0 >= 32 && b0 <= 246) v = b0 - 139;
    else if (b0 >= 247 && b0 <= 250) n = 2, v = (b0 - 247) * 256 + f[at + 1] + 108;
    else if (b0 >= 251 && b0 <= 254) n = 2, v = -(b0 - 251) * 256 - f[at + 1] - 108;
    else if (b0 == 28) n = 3, v = (int16_t)be16(f, at + 1);
    else if (b0 == 29) n = 5, v = (int32_t)be32(f, at + 1);
    else ADD_FAILURE() << "no integer operand at " << at;
    if (length) *length = n;
    return v;
}
// Rewrites the integer operand at `at` to the largest value its encoding length holds.
int64_t cff_put_largest(Bytes& f, size_t at) {
    size_t n = 0;
    cff_int_at(f, at, &n);
    if (n == 1) f[at] = 246;
    else if (n == 2) f[at] = 250, f[at + 1] = 255;
    else if (n == 3) put16(f, at + 1, 0x7FFF);
    else put32(f, at + 1, 0x7FFFFFFF);
    return cff_int_at(f, at);
}
size_t cff_length(const Bytes& f) { return be32(f, table_length_field(f, "CFF ")); }
size_t fdselect_of(const Bytes& f) { return table(f, "CFF ") + (size_t)cff_int_at(f, cff_operands(f, 0x125)); }

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace damage

// Made at build time from the test font by tests/render/make_cff_fonts.py.
std::string cff_font(const char* name) { return std::string(VELMOR_CFF_TEST_FONTS) + "/" + name; }

TEST_F(RenderFonts, CompactOutlineFontsLoadAndDrawLikeTheirTrueTypeSource) {
    // Plain charstrings, outlines in local and global subroutines, and a CID-keyed font whose
    // glyphs call subroutines of the font dict FDSelect picks for them.
    for (const char* name : {"cff.otf", "cff_subrs.otf", "cff_cid.otf"}) {
        SCOPED_TRACE(name);
        const damage::Bytes bytes = damage::read_file(cff_font(name));
        ASSERT_FALSE(bytes.empty());
        render_test::write_game_file(std::string("fonts/") + name, bytes.data(), bytes.size());
        Font* cff = font_load(ctx->renderer, (std::string("fonts/") + name).c_str());
        ASSERT_NE(cff, nullptr) << SDL_GetError();
        for (uint32_t cp : {(uint32_t)'A', (uint32_t)'g', (uint32_t)'?'}) {
            const Glyph* want = glyph_get(font, cp, 40.0f);
            const Glyph* got = glyph_get(cff, cp, 40.0f);
            ASSERT_NE(want, nullptr);
            ASSERT_NE(got, nullptr) << cp;
            ASSERT_NE(got->page, nullptr) << cp;
            EXPECT_EQ(got->advance, want->advance) << cp;
            EXPECT_NEAR(got->w, want->w, 1) << cp;
            EXPECT_NEAR(got->h, want->h, 1) << cp;
            EXPECT_NEAR(got->y0, want->y0, 1) << cp;
            // The same outline in cubic form covers (nearly) the same pixels.
            auto ink = [&](const Glyph* g) {
                const int span_w = g->x + g->w, span_h = g->y + g->h;
                std::vector<uint8_t> px = read_texture(ctx, g->page, span_w, span_h);
                int64_t sum = 0;
                for (int y = g->y; y < span_h; y++)
                    for (int x = g->x; x < span_w; x++) sum += px[((size_t)y * span_w + x) * 4 + 3];
                return (double)sum;
            };
            const double want_ink = ink(want);
            EXPECT_GT(want_ink, 0.0);
            EXPECT_NEAR(ink(got), want_ink, want_ink * 0.03) << cp;
        }
        // Not in the font: missing, as in a TrueType font.
        EXPECT_EQ(glyph_get(cff, 'Z', 40.0f), nullptr);
        if (std::string(name) != "cff_cid.otf") {  // the CID font carries no kerning
            float want_w = 0, want_h = 0, got_w = 0, got_h = 0;
            text_measure(font, "AVag1 ?", 40.0f, &want_w, &want_h);
            text_measure(cff, "AVag1 ?", 40.0f, &got_w, &got_h);
            EXPECT_EQ(got_w, want_w);
        }
        font_free(cff);
    }
}

TEST_F(RenderFonts, DamagedCompactOutlineFontsAreRefusedAsBogus) {
    using namespace damage;
    static Bytes good, subrs, cid;
    good = read_file(cff_font("cff.otf"));
    subrs = read_file(cff_font("cff_subrs.otf"));
    cid = read_file(cff_font("cff_cid.otf"));
    ASSERT_FALSE(good.empty() || subrs.empty() || cid.empty());
    struct Case {
        const char* what;
        const Bytes* from;
        void (*damage)(Bytes&);
    } cases[] = {
        {"CFF table shorter than its INDEXes", &good, [](Bytes& f) { put32(f, table_length_field(f, "CFF "), 12); }},
        {"name INDEX with 5-byte offsets", &good,
         [](Bytes& f) {
             const size_t cff = table(f, "CFF ");
             f[cff + f[cff + 2] + 2] = 5;
         }},
        {"charstrings INDEX past the table", &good,
         [](Bytes& f) { ASSERT_GT(cff_put_largest(f, cff_operands(f, 17)), (int64_t)cff_length(f)); }},
        {"a real number as the charstrings offset", &good,
         [](Bytes& f) {
             const size_t at = cff_operands(f, 17);
             ASSERT_EQ(f[at] >= 247 && f[at] <= 250, true);  // two bytes: room for the real 1.0
             f[at] = 30;
             f[at + 1] = 0x1F;
         }},
        {"private dict past the table", &subrs,
         [](Bytes& f) {
             size_t size_length = 0;
             const size_t at = cff_operands(f, 18);  // size, then offset
             ASSERT_GT(cff_int_at(f, at, &size_length), 0);
             ASSERT_GT(cff_put_largest(f, at + size_length), (int64_t)cff_length(f));
         }},
        {"FDSelect naming a font dict that does not exist", &cid,
         [](Bytes& f) {
             ASSERT_EQ(f[fdselect_of(f)], 3);
             f[fdselect_of(f) + 5] = 7;  // the first range's font dict
         }},
        {"FDSelect leaving the last glyphs to no font dict", &cid,
         [](Bytes& f) {
             ASSERT_EQ(be16(f, fdselect_of(f) + 1), 2u);  // two ranges, then the end sentinel
             put16(f, fdselect_of(f) + 9, 5);
         }},
    };
    for (const Case& c : cases) {
        Bytes bad = *c.from;
        c.damage(bad);
        render_test::write_game_file("fonts/damaged.otf", bad.data(), bad.size());
        Font* font = font_load(ctx->renderer, "fonts/damaged.otf");
        EXPECT_EQ(font, nullptr) << c.what;
        if (font) font_free(font);
        else EXPECT_STREQ(SDL_GetError(), "Font 'fonts/damaged.otf' is bogus or corrupt") << c.what;
    }
    // Well-formed structures, hostile charstrings: a hint mask whose bytes run past the end of the
    // charstring (the library asserts), and subroutines nested ten deep that call each other nine
    // times each (the library would spend minutes on one glyph).
    for (const char* name : {"bad_hintmask.otf", "bad_subr_bomb.otf"}) {
        const Bytes bytes = read_file(cff_font(name));
        ASSERT_FALSE(bytes.empty()) << name;
        render_test::write_game_file(std::string("fonts/") + name, bytes.data(), bytes.size());
        Font* font = font_load(ctx->renderer, (std::string("fonts/") + name).c_str());
        EXPECT_EQ(font, nullptr) << name;
        if (font) font_free(font);
    }
}

TEST_F(RenderFonts, DamagedFontsAreRefusedAsBogus) {
    using namespace damage;
    size_t length = 0;
    char* raw = vfs_read_all("font.ttf", &length);
    ASSERT_NE(raw, nullptr);
    const Bytes good(raw, raw + length);
    util_free(raw);

    struct Case {
        const char* what;
        void (*damage)(Bytes&);
    } cases[] = {
        {"truncated to half", [](Bytes& f) { f.resize(f.size() / 2); }},
        {"no outlines at all (glyf renamed, no CFF table)",
         [](Bytes& f) { memcpy(&f[table_length_field(f, "glyf") - 12], "glyF", 4); }},
        {"cmap encoding records past the table",
         [](Bytes& f) { put32(f, table_length_field(f, "cmap"), 6); }},
        {"every cmap subtable in format 2",
         [](Bytes& f) {
             const size_t cmap = table(f, "cmap");
             for (uint32_t i = 0; i < be16(f, cmap + 2); ++i) put16(f, cmap + be32(f, cmap + 4 + 8 * i + 4), 2);
         }},
        {"cmap format 4 search range lies",
         [](Bytes& f) {
             // Every encoding record is pointed at the format 4 subtable, whose header then lies.
             const size_t cmap = table(f, "cmap");
             uint32_t format4 = 0;
             for (uint32_t i = 0; i < be16(f, cmap + 2); ++i) {
                 const uint32_t at = be32(f, cmap + 4 + 8 * i + 4);
                 if (be16(f, cmap + at) == 4) format4 = at;
             }
             ASSERT_NE(format4, 0u);
             for (uint32_t i = 0; i < be16(f, cmap + 2); ++i) put32(f, cmap + 4 + 8 * i + 4, format4);
             put16(f, cmap + format4 + 8, 0xFFFE);
         }},
        {"cmap format 0 longer than the file",
         [](Bytes& f) {
             // A byte-per-code-point table appended to the file that claims 65,535 bytes.
             const size_t cmap = table(f, "cmap");
             const uint32_t at = (uint32_t)(f.size() - cmap);
             f.resize(f.size() + 6 + 256, 0);
             put16(f, cmap + at, 0);
             put16(f, cmap + at + 2, 0xFFFF);
             for (uint32_t i = 0; i < be16(f, cmap + 2); ++i) put32(f, cmap + 4 + 8 * i + 4, at);
         }},
        {"no long horizontal metrics", [](Bytes& f) { put16(f, table(f, "hhea") + 34, 0); }},
        {"more horizontal metrics than hmtx holds", [](Bytes& f) { put16(f, table(f, "hhea") + 34, 0xFFFF); }},
        {"loca past the end of glyf",
         [](Bytes& f) {
             const uint32_t g = first_glyph(f, false) + 1;
             if (be16(f, table(f, "head") + 50) == 1) put32(f, loca_entry(f, g), 0x7FFFFFF0u);
             else put16(f, loca_entry(f, g), 0xFFF0);
         }},
        {"outline with more points than its bytes",
         [](Bytes& f) {
             const size_t glyph = table(f, "glyf") + glyph_offset(f, first_glyph(f, false));
             const uint32_t contours = be16(f, glyph);
             put16(f, glyph + 10 + 2 * (contours - 1), 0xFFF0);
         }},
        {"contour ends out of order",
         [](Bytes& f) {
             const uint32_t count = be16(f, table(f, "maxp") + 4);
             for (uint32_t g = 0; g < count; ++g) {
                 const size_t glyph = table(f, "glyf") + glyph_offset(f, g);
                 if (glyph_offset(f, g) != glyph_offset(f, g + 1) && (int16_t)be16(f, glyph) >= 2) {
                     put16(f, glyph + 10 + 2, 0);
                     return;
                 }
             }
         }},
        {"composite glyph that contains itself",
         [](Bytes& f) {
             const uint32_t g = first_glyph(f, true);
             put16(f, table(f, "glyf") + glyph_offset(f, g) + 12, g);
         }},
        {"composite component out of range",
         [](Bytes& f) { put16(f, table(f, "glyf") + glyph_offset(f, first_glyph(f, true)) + 12, 0xFFFF); }},
        {"GPOS lookup list past the table", [](Bytes& f) { put16(f, table(f, "GPOS") + 8, 0xFFFF); }},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.damage(bad);
        render_test::write_game_file("fonts/damaged.ttf", bad.data(), bad.size());
        Font* font = font_load(ctx->renderer, "fonts/damaged.ttf");
        EXPECT_EQ(font, nullptr) << c.what;
        if (font) font_free(font);
        else EXPECT_STREQ(SDL_GetError(), "Font 'fonts/damaged.ttf' is bogus or corrupt") << c.what;
    }
    render_test::write_game_file("fonts/undamaged.ttf", good.data(), good.size());
    Font* font = font_load(ctx->renderer, "fonts/undamaged.ttf");
    ASSERT_NE(font, nullptr) << "the undamaged copy loads";
    font_free(font);
}

TEST(RenderGlyphAtlas, SkylinePrefersLowestTopThenNarrowerNode) {
    Skyline s;
    skyline_init(&s, 100);
    SkylineSpot a = skyline_find(s, 30, 20, 100, 100);
    ASSERT_TRUE(a.found);
    EXPECT_EQ(a.x, 0);
    skyline_insert(&s, a, 30, 20);
    SkylineSpot b = skyline_find(s, 30, 10, 100, 100);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(b.x, 30);
    EXPECT_EQ(b.y, 0);
    skyline_insert(&s, b, 30, 10);
    // Nodes now: {0,20,30} {30,10,30} {60,0,40}. A 40-wide rect fits at x 60 on the floor.
    SkylineSpot c = skyline_find(s, 40, 5, 100, 100);
    EXPECT_EQ(c.x, 60);
    EXPECT_EQ(c.y, 0);
    skyline_insert(&s, c, 40, 10);
    // {30,10,30} and {60,10,40} merge into one node.
    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.nodes[1].x, 30);
    EXPECT_EQ(s.nodes[1].width, 70);
    // Too tall for what is left, too wide for the page.
    EXPECT_FALSE(skyline_find(s, 10, 95, 100, 100).found);
    EXPECT_FALSE(skyline_find(s, 101, 1, 100, 100).found);
    // A rect spanning several nodes sits on the highest of them and trims the rest.
    SkylineSpot d = skyline_find(s, 50, 5, 100, 100);
    ASSERT_TRUE(d.found);
    EXPECT_EQ(d.x, 30);
    EXPECT_EQ(d.y, 10);
    skyline_insert(&s, d, 50, 5);
    ASSERT_EQ(s.nodes.size(), 3u);
    EXPECT_EQ(s.nodes[2].x, 80);
    EXPECT_EQ(s.nodes[2].width, 20);
}

TEST(RenderGlyphAtlas, KeysSeparateSizesAndBucketsStayInRange) {
    EXPECT_EQ(glyph_key('A', 16.0f), ((uint64_t)'A' << 32) | 160000u);
    EXPECT_NE(glyph_key('A', 16.0f), glyph_key('A', 16.5f));
    for (uint32_t cp = 0; cp < 2000; cp += 7) EXPECT_LT(glyph_bucket(glyph_key(cp, 24.0f)), 32u);
}

// A label whose size drifts every frame reuses glyphs at nearby sizes, and however many sizes are
// drawn, one a frame, the cache keeps its kept pages: the least recently used page that no recent
// frame drew from is recycled, and its glyphs come back when drawn again.
// A glyph header whose box is inverted (its maximum below its minimum) is damage the loader does not
// see: such a glyph advances and draws nothing, at a page's size and beyond, instead of asking for a
// bitmap of negative sides (whose byte count wraps to gigabytes).
TEST_F(RenderFonts, GlyphWithAnInvertedBoxAdvancesAndDrawsNothing) {
    using namespace damage;
    size_t length = 0;
    char* raw = vfs_read_all("font.ttf", &length);
    ASSERT_NE(raw, nullptr);
    Bytes f(raw, raw + length);
    util_free(raw);
    const uint32_t count = be16(f, table(f, "maxp") + 4);
    for (uint32_t g = 0; g < count; ++g) {
        if (glyph_offset(f, g) == glyph_offset(f, g + 1)) continue;
        const size_t header = table(f, "glyf") + glyph_offset(f, g);
        // xMin, yMin, xMax, yMax: each maximum set 3000 units below its minimum.
        put16(f, header + 6, (be16(f, header + 2) - 3000) & 0xFFFF);
        put16(f, header + 8, (be16(f, header + 4) - 3000) & 0xFFFF);
    }
    render_test::write_game_file("fonts/inverted.ttf", f.data(), f.size());
    Font* inverted = font_load(ctx->renderer, "fonts/inverted.ttf");
    ASSERT_NE(inverted, nullptr) << "the damage lies in the boxes only";
    for (float size : {22.0f, 97.5f, 2000.0f}) {
        const Glyph* g = glyph_get(inverted, 'W', size);
        ASSERT_NE(g, nullptr) << size;
        EXPECT_EQ(g->w, 0) << size;
        EXPECT_EQ(g->h, 0) << size;
        EXPECT_GT(g->advance, 0.0f) << size;
    }
    font_free(inverted);
}

TEST_F(RenderFonts, GlyphCacheStaysBoundedUnderChangingSizes) {
    GlyphBudget budget;
    font->cache->budget = &budget;
    font_budget_begin(&budget);
    const Glyph* a = glyph_get(font, 'A', 20.0f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(glyph_get(font, 'A', 20.001f), a) << "a drift below the size step is the same glyph";
    EXPECT_NE(glyph_get(font, 'A', 20.5f), a);

    int max_pages = 0;
    for (int i = 0; i < 600; i++) {
        const float size = 40.0f + (float)i;  // 40 .. 639 px: far more than the kept pages hold
        font_budget_begin(&budget);
        font_trim_idle_pages(font);
        ASSERT_NE(glyph_get(font, 'W', size), nullptr) << size;
        max_pages = std::max(max_pages, page_count(font));
        EXPECT_LE(font->cache->page_count, FONT_KEPT_ATLAS_PAGES);
    }
    EXPECT_EQ(max_pages, FONT_KEPT_ATLAS_PAGES);
    EXPECT_EQ(budget.extra_pages, 0);
    EXPECT_EQ(page_count(font), font->cache->page_count);
    EXPECT_LT(glyph_count(font), 600) << "glyphs of recycled pages are gone";

    // The first glyphs' page was recycled long ago: they are rasterised again, on a live page.
    font_budget_begin(&budget);
    const Glyph* again = glyph_get(font, 'A', 20.0f);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->page, nullptr);
    bool live = false;
    for (const AtlasPage* p = font->cache->pages; p; p = p->next) live = live || p->texture == again->page;
    EXPECT_TRUE(live);
    font->cache->budget = nullptr;
}

// Glyphs at many large sizes would hold one frame for seconds: a frame makes at most its budget of
// glyph pixels (a recycled page's clear counting its area), the rest wait uncached for the frames
// after, and their advances are known without making them.
TEST_F(RenderFonts, AFrameMakesGlyphsWithinItsBudgetAndLeavesTheRestForTheNext) {
    GlyphBudget budget;
    font->cache->budget = &budget;
    font_budget_begin(&budget);
    EXPECT_EQ(budget.pixels_left, FONT_FRAME_GLYPH_PIXELS);

    int64_t made = 0;
    float waiting = 0.0f;
    for (float size = 300.0f; size < 1000.0f; size += 10.0f) {
        const Glyph* g = glyph_get(font, 'W', size);
        if (!g) {
            waiting = size;
            break;
        }
        made += (int64_t)g->w * g->h;
    }
    ASSERT_GT(waiting, 0.0f) << "the budget never ran out";
    EXPECT_LE(made + (int64_t)font->cache->page_count * font->cache->page_w * font->cache->page_h,
              FONT_FRAME_GLYPH_PIXELS + (int64_t)font->cache->page_w * font->cache->page_h)
        << "glyphs and page clears stay within the budget, a page's clear past it at most";
    EXPECT_EQ(budget.deferred, 1u);
    const int cached = glyph_count(font);

    // Waiting is not missing: its advance is the one the made glyph will have, and nothing is cached.
    float advance = 0.0f;
    ASSERT_TRUE(glyph_advance(font, 'W', waiting, &advance));
    EXPECT_EQ(glyph_count(font), cached);
    EXPECT_EQ(glyph_get(font, 'W', waiting), nullptr) << "made within a spent budget";
    EXPECT_FALSE(glyph_advance(font, 0x4E2D, waiting, &advance)) << "a code point the font lacks has no advance";

    // A glyph with nothing to draw costs nothing; one too large for a page costs its smaller bitmap.
    EXPECT_NE(glyph_get(font, ' ', waiting), nullptr);
    EXPECT_EQ(glyph_get(font, 'W', 2000.0f), nullptr);
    EXPECT_EQ(budget.deferred, 3u) << "the waiting W twice, the large W once";

    font_budget_begin(&budget);
    const Glyph* g = glyph_get(font, 'W', waiting);
    ASSERT_NE(g, nullptr) << "the next frame makes it";
    EXPECT_NE(g->page, nullptr);
    EXPECT_FLOAT_EQ(g->advance, advance);
    EXPECT_EQ(budget.deferred, 0u);
    EXPECT_LT(budget.pixels_left, FONT_FRAME_GLYPH_PIXELS);
    font->cache->budget = nullptr;
}

// A frame that needs more glyphs of one font than its kept pages hold: a small label drawn every
// frame keeps its glyph where it is (no glyph the frame draws gives its place to another), the large
// label's glyphs come over a few frames and then stay, so the frames after make nothing. Extra pages
// that frames stop drawing from are freed after a while; with no page left to add, the glyphs that
// do not fit are refused and counted, and the drawn ones stay.
TEST_F(RenderFonts, AFrameNeedingMoreThanTheKeptPagesKeepsEveryGlyphItDraws) {
    GlyphBudget budget;
    font->cache->budget = &budget;
    const std::string big = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct Frame {
        const Glyph* small;
        int missing;
    };
    auto frame = [&](bool with_big) {
        font_budget_begin(&budget);
        font_trim_idle_pages(font);
        Frame f = {glyph_get(font, 'e', 20.0f), 0};
        if (with_big) {
            for (char c : big) f.missing += glyph_get(font, (uint32_t)c, 500.0f) == nullptr;
        }
        // Still cached at the end of the frame: the same glyph, not one made again.
        EXPECT_EQ(glyph_get(font, 'e', 20.0f), f.small);
        return f;
    };

    const Glyph* small = frame(false).small;
    ASSERT_NE(small, nullptr);
    const Glyph before = *small;
    int frames = 0;
    for (int missing = -1; missing != 0 && frames < 30; frames++) {
        const Frame f = frame(true);
        EXPECT_EQ(f.small, small) << "frame " << frames;
        missing = f.missing;
    }
    ASSERT_LT(frames, 30) << "the large label never came whole";
    EXPECT_GT(font->cache->page_count, FONT_KEPT_ATLAS_PAGES);
    EXPECT_EQ(budget.extra_pages, font->cache->page_count - FONT_KEPT_ATLAS_PAGES);
    EXPECT_EQ(budget.refused, 0u);
    const Frame settled = frame(true);
    EXPECT_EQ(settled.missing, 0);
    EXPECT_EQ(budget.pixels_left, FONT_FRAME_GLYPH_PIXELS) << "a settled frame makes nothing";
    EXPECT_EQ(small->page, before.page);
    EXPECT_EQ(small->x, before.x);
    EXPECT_EQ(small->y, before.y);

    // The small glyph's pixels are its own: nothing was packed over it.
    glyph_get(font, 'e', 20.0f);
    std::vector<uint8_t> px = read_texture(ctx, small->page, small->x + small->w + 1, small->y + small->h + 1);
    ASSERT_FALSE(px.empty());
    int inked = 0;
    for (int y = small->y; y < small->y + small->h; y++)
        for (int x = small->x; x < small->x + small->w; x++) inked += px[((size_t)y * (small->x + small->w + 1) + x) * 4 + 3] > 0;
    EXPECT_GT(inked, small->w * small->h / 4);

    // Without the large label the extra pages go after FONT_IDLE_PAGE_FRAMES frames; the small glyph stays.
    for (int i = 0; i < FONT_IDLE_PAGE_FRAMES + 2; i++) EXPECT_EQ(frame(false).small, small);
    EXPECT_EQ(font->cache->page_count, FONT_KEPT_ATLAS_PAGES);
    EXPECT_EQ(budget.extra_pages, 0);

    // Other fonts hold every extra page: what the kept pages cannot hold is refused, the rest drawn.
    budget.extra_pages = FONT_EXTRA_ATLAS_PAGES;
    Frame full = {};
    for (int i = 0; i < 10; i++) {
        full = frame(true);
        EXPECT_EQ(full.small, small);
    }
    EXPECT_GT(full.missing, 0);
    EXPECT_LT(full.missing, (int)big.size());
    EXPECT_EQ(budget.refused, (uint64_t)full.missing);
    EXPECT_EQ(budget.deferred, 0u);
    EXPECT_EQ(font->cache->page_count, FONT_KEPT_ATLAS_PAGES);
    font->cache->budget = nullptr;
}

}  // namespace
