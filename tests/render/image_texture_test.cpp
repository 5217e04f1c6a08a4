// Images through the virtual file system and the texture cache on a real renderer: PNG
// fixtures decoded and read back from textures, the missing-image checkerboard and its
// memory, render targets that start transparent, PNG output decoded again, and headers that
// claim more pixels than their file holds.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cvar.h"
#include "engine/log.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/texture_cache.h"
#include "render_test_env.h"

using render_test::RenderEnvironment;
using render_test::pixel_at;
using render_test::read_texture;
using render_test::write_game_file;

namespace {

std::vector<uint8_t> make_png(const std::vector<uint8_t>& data, unsigned w, unsigned h, LodePNGColorType type,
                              unsigned depth) {
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode_memory(&out, &size, data.data(), w, h, type, depth), 0u);
    std::vector<uint8_t> png(out, out + size);
    free(out);
    return png;
}

// 4x3 RGBA with distinct colours and alpha values, including fully transparent.
std::vector<uint8_t> fixture_pixels() {
    std::vector<uint8_t> px(4 * 3 * 4);
    for (size_t i = 0; i < 12; i++) {
        px[i * 4 + 0] = (uint8_t)(i * 20 + 5);
        px[i * 4 + 1] = (uint8_t)(250 - i * 17);
        px[i * 4 + 2] = (uint8_t)(i * 7 + 100);
        px[i * 4 + 3] = (uint8_t)(i == 5 ? 0 : 255 - i * 10);
    }
    return px;
}

class RenderImages : public ::testing::Test {
protected:
    void SetUp() override {
        RenderEnvironment::ensure();
        ctx = RenderEnvironment::ctx;
        ASSERT_NE(ctx, nullptr);
    }
    RenderContext* ctx = nullptr;
};

TEST_F(RenderImages, PngFixtureDecodesThroughVfsIntoTexture) {
    std::vector<uint8_t> px = fixture_pixels();
    std::vector<uint8_t> png = make_png(px, 4, 3, LCT_RGBA, 8);
    write_game_file("sprites/fixture.png", png.data(), png.size());

    int w = -1, h = -1;
    uint8_t* decoded = image_load_rgba("sprites/fixture.png", &w, &h);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(memcmp(decoded, px.data(), px.size()), 0);
    image_free(decoded);

    TextureRef ref = texture_get(ctx, "sprites/fixture.png");
    ASSERT_NE(ref.texture, nullptr);
    ASSERT_NE(ref.entry, nullptr);
    EXPECT_NE(ref.texture, ctx->fallback_texture);
    EXPECT_EQ(ref.w, 4);
    EXPECT_EQ(ref.h, 3);
    std::vector<uint8_t> back = read_texture(ctx, ref.texture, 4, 3);
    ASSERT_EQ(back.size(), px.size());
    EXPECT_EQ(back, px);

    // Same entry, same texture: decoded once, handed out at a stable address.
    TextureRef again = texture_get(ctx, "sprites/fixture.png");
    EXPECT_EQ(again.entry, ref.entry);
    EXPECT_EQ(again.texture, ref.texture);
}

TEST_F(RenderImages, BuiltInNamesUseWhiteTextureWithoutEntries) {
    for (const char* name : {"pixel", "solid"}) {
        TextureRef ref = texture_get(ctx, name);
        EXPECT_NE(ref.texture, nullptr);
        EXPECT_EQ(ref.texture, ctx->white_texture);
        EXPECT_EQ(ref.entry, nullptr);
        EXPECT_EQ(ref.w, 1280);
        bool in_table = false;
        for (TextureEntry* e = ctx->texture_table[render_name_hash(name)]; e; e = e->next) {
            in_table = in_table || strcmp(e->name, name) == 0;
        }
        EXPECT_FALSE(in_table) << name;
    }
    std::vector<uint8_t> white = read_texture(ctx, ctx->white_texture, 8, 8);
    ASSERT_FALSE(white.empty());
    EXPECT_EQ(pixel_at(white, 8, 3, 5), 0xFFFFFFFFu);
}

TEST_F(RenderImages, FrameworkLogoIsBuiltInAndNeverTheMissingImagePattern) {
    // Its name can be no game file: nothing is looked up, nothing enters the table, nothing misses.
    TextureRef ref = texture_get(ctx, RENDER_LOGO_NAME);
    ASSERT_NE(ref.texture, nullptr);
    EXPECT_EQ(ref.texture, ctx->logo_texture);
    EXPECT_NE(ref.texture, ctx->fallback_texture);
    EXPECT_EQ(ref.entry, nullptr);
    EXPECT_EQ(ref.w, RENDER_LOGO_SIZE);
    bool in_table = false;
    for (TextureEntry* e = ctx->texture_table[render_name_hash(RENDER_LOGO_NAME)]; e; e = e->next) {
        in_table = in_table || strcmp(e->name, RENDER_LOGO_NAME) == 0;
    }
    EXPECT_FALSE(in_table);

    // A blue badge with rounded corners (transparent outside) and a white mark.
    const int n = RENDER_LOGO_SIZE;
    std::vector<uint8_t> px = read_texture(ctx, ctx->logo_texture, n, n);
    ASSERT_EQ(px.size(), (size_t)n * n * 4);
    const uint32_t blue = 0xFFF8AA5Eu, white = 0xFFFFFFFFu;
    const struct { int x, y; uint32_t colour; } points[] = {
        {0, 0, 0u}, {n - 1, n - 1, 0u}, {6, 6, 0u}, {12, 64, blue}, {64, 12, blue}, {64, 120, blue},
        {64, 95, white}, {36, 36, white}, {92, 36, white},
    };
    for (const auto& p : points) {
        const uint32_t got = pixel_at(px, n, p.x, p.y);
        if (p.colour == 0u) EXPECT_EQ(got >> 24, 0u) << p.x << "," << p.y;
        else EXPECT_EQ(got, p.colour) << p.x << "," << p.y;
    }
}

TEST_F(RenderImages, MissingImageDrawsCheckerboardAndLoadsOnceItsFileAppears) {
    const char* path = "sprites/late.png";
    TextureRef ref = texture_get(ctx, path);
    EXPECT_EQ(ref.texture, ctx->fallback_texture);
    EXPECT_EQ(ref.entry, nullptr);
    EXPECT_EQ(ref.w, 256);
    EXPECT_EQ(ref.h, 256);

    std::vector<uint8_t> px = read_texture(ctx, ctx->fallback_texture, 256, 256);
    ASSERT_EQ(px.size(), 256u * 256u * 4u);
    const uint32_t red = 0xFF0000FFu, white = 0xFFFFFFFFu, black = 0xFF000000u;
    const struct { int x, y; uint32_t colour; } points[] = {
        {0, 0, red}, {255, 100, red}, {100, 255, red}, {0, 100, red},
        {1, 1, white}, {16, 15, white}, {17, 1, black}, {1, 16, black}, {17, 16, white}, {33, 20, black},
    };
    for (const auto& p : points) EXPECT_EQ(pixel_at(px, 256, p.x, p.y), p.colour) << p.x << "," << p.y;

    // The file appears later: within the second after the last look, still the checkerboard.
    std::vector<uint8_t> png = make_png(fixture_pixels(), 4, 3, LCT_RGBA, 8);
    write_game_file(path, png.data(), png.size());
    TextureEntry* e = texture_entry_get(ctx, path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->missing, 1);
    EXPECT_EQ(e->missing_exists, 0);
    e->missing_checked_at = SDL_GetTicks();
    EXPECT_EQ(texture_get(ctx, path).texture, ctx->fallback_texture);
    EXPECT_EQ(e->w, 0);
    EXPECT_EQ(e->decode_count, 1u);

    // Once that second is over the file is looked at again; it is there now, so it loads.
    e->missing_checked_at = SDL_GetTicks() - TEXTURE_MISSING_CHECK_MS;
    TextureRef loaded = texture_get(ctx, path);
    EXPECT_NE(loaded.texture, ctx->fallback_texture);
    EXPECT_EQ(loaded.entry, e);
    EXPECT_EQ(loaded.w, 4);
    EXPECT_EQ(e->missing, 0);
    EXPECT_EQ(read_texture(ctx, loaded.texture, 4, 3), fixture_pixels());
}

TEST_F(RenderImages, UnreadableImageIsDecodedAgainOnlyWhenItsFileChanges) {
    const char* path = "sprites/broken.png";
    const char junk[] = "not a png at all";
    write_game_file(path, junk, sizeof junk);
    EXPECT_EQ(texture_get(ctx, path).texture, ctx->fallback_texture);
    TextureEntry* e = texture_entry_get(ctx, path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->missing_exists, 1);
    EXPECT_EQ(e->missing_size, static_cast<int64_t>(sizeof junk));

    EXPECT_EQ(e->decode_count, 1u);

    // Unchanged after a second: looked at, not decoded again.
    e->missing_checked_at = SDL_GetTicks() - TEXTURE_MISSING_CHECK_MS;
    EXPECT_EQ(texture_get(ctx, path).texture, ctx->fallback_texture);
    EXPECT_EQ(e->missing, 1);
    EXPECT_EQ(e->decode_count, 1u);

    // Replaced by a real image (another size): decoded and drawn.
    std::vector<uint8_t> png = make_png(fixture_pixels(), 4, 3, LCT_RGBA, 8);
    write_game_file(path, png.data(), png.size());
    e->missing_checked_at = SDL_GetTicks() - TEXTURE_MISSING_CHECK_MS;
    EXPECT_EQ(texture_get(ctx, path).w, 4);
    EXPECT_EQ(e->decode_count, 2u);
}

TEST_F(RenderImages, UnloadDropsTextureAndNextUseLoadsAgain) {
    std::vector<uint8_t> a = fixture_pixels();
    std::vector<uint8_t> png = make_png(a, 4, 3, LCT_RGBA, 8);
    write_game_file("sprites/swap.png", png.data(), png.size());
    TextureRef first = texture_get(ctx, "sprites/swap.png");
    ASSERT_NE(first.entry, nullptr);
    first.entry->boundary_warned = 1;

    std::vector<uint8_t> b(2 * 2 * 4, 0x80);
    png = make_png(b, 2, 2, LCT_RGBA, 8);
    write_game_file("sprites/swap.png", png.data(), png.size());
    EXPECT_EQ(texture_get(ctx, "sprites/swap.png").w, 4);  // cached until unloaded
    texture_unload(ctx, "sprites/swap.png");
    EXPECT_EQ(first.entry->texture, nullptr);
    TextureRef second = texture_get(ctx, "sprites/swap.png");
    EXPECT_EQ(second.entry, first.entry);
    EXPECT_EQ(second.w, 2);
    EXPECT_EQ(second.entry->boundary_warned, 0);
    EXPECT_EQ(read_texture(ctx, second.texture, 2, 2), b);
}

TEST_F(RenderImages, NamesInOneBucketAreBothFound) {
    // Find two different names that share a bucket, then check each maps to its own entry.
    std::string first = "n0", second;
    for (int i = 1; second.empty(); i++) {
        std::string candidate = "n" + std::to_string(i);
        if (render_name_hash(candidate.c_str()) == render_name_hash(first.c_str())) second = candidate;
    }
    TextureEntry* a = texture_entry_get(ctx, first.c_str());
    TextureEntry* b = texture_entry_get(ctx, second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(texture_entry_get(ctx, first.c_str()), a);
    EXPECT_EQ(texture_entry_get(ctx, second.c_str()), b);
    EXPECT_EQ(render_name_hash(""), 5);
}

TEST_F(RenderImages, RenderTargetsStartTransparentWhenMadeOrResized) {
    TextureEntry* e = texture_entry_render_target(ctx, "rt", 8, 8, 1.5f);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->is_render_target, 1);
    EXPECT_FLOAT_EQ(e->scale, 1.5f);
    std::vector<uint8_t> zero8(8 * 8 * 4, 0);
    EXPECT_EQ(read_texture(ctx, e->texture, 8, 8), zero8);

    SDL_SetRenderTarget(ctx->renderer, e->texture);
    SDL_SetRenderDrawColor(ctx->renderer, 10, 20, 30, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    EXPECT_EQ(pixel_at(read_texture(ctx, e->texture, 8, 8), 8, 4, 4), 0xFF1E140Au);

    // Same size keeps the drawn texture; a new size starts transparent again.
    EXPECT_EQ(pixel_at(read_texture(ctx, texture_entry_render_target(ctx, "rt", 8, 8, 1.5f)->texture, 8, 8), 8, 1, 1),
              0xFF1E140Au);
    TextureEntry* resized = texture_entry_render_target(ctx, "rt", 16, 12, 1.5f);
    ASSERT_EQ(resized, e);
    EXPECT_EQ(e->w, 16);
    EXPECT_EQ(read_texture(ctx, e->texture, 16, 12), std::vector<uint8_t>(16 * 12 * 4, 0));
}

// A render target's texture grows in steps and only when outgrown, so a target resized every tick
// gives the render driver few texture sizes; the memory counted is the texture's.
TEST_F(RenderImages, RenderTargetTexturesGrowInStepsAndCountWhatTheyHold) {
    const struct { int n, limit, capacity; } steps[] = {
        {1, 16384, 64},      {64, 16384, 64},       {65, 16384, 96},       {97, 16384, 128},
        {300, 16384, 384},   {385, 16384, 512},     {1500, 16384, 1536},   {12289, 16384, 16384},
        {16384, 16384, 16384}, {16385, 16384, 16385}, {100, 50, 100},      {40, 50, 40},
    };
    for (const auto& s : steps) EXPECT_EQ(texture_target_capacity(s.n, s.limit), s.capacity) << s.n << " " << s.limit;

    texture_table_free(ctx);  // no target of an earlier test is counted
    TextureEntry* e = texture_entry_render_target(ctx, "steps", 300, 300, 1.0f);
    ASSERT_NE(e, nullptr);
    SDL_Texture* first = e->texture;
    int tw = 0, th = 0;
    SDL_QueryTexture(first, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 384);
    EXPECT_EQ(th, 384);
    EXPECT_EQ(ctx->target_bytes, uint64_t(384 * 384 * 4));
    const int within[][2] = {{301, 300}, {384, 10}, {1, 1}, {200, 384}, {300, 300}};
    for (const auto& size : within) {
        ASSERT_EQ(texture_entry_render_target(ctx, "steps", size[0], size[1], 1.0f), e);
        EXPECT_EQ(e->texture, first) << size[0] << "x" << size[1];
        EXPECT_EQ(e->w, size[0]);
        EXPECT_EQ(e->h, size[1]);
        EXPECT_EQ(ctx->target_bytes, uint64_t(384 * 384 * 4));
    }
    ASSERT_EQ(texture_entry_render_target(ctx, "steps", 385, 20, 1.0f), e);  // outgrown on one side only
    SDL_QueryTexture(e->texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 512);
    EXPECT_EQ(th, 384);
    EXPECT_EQ(ctx->target_bytes, uint64_t(512 * 384 * 4));
    texture_unload(ctx, "steps");
    EXPECT_EQ(ctx->target_bytes, 0u);
}

// Under the GL drivers a target larger than its texture's steps is sampled from a copy of exactly its
// size, made after each drawing: its pixels the right way up, counted with the texture, remade when
// the size changes and freed with the target.
TEST_F(RenderImages, RenderTargetsAreSampledFromACopyOfTheirOwnSize) {
    texture_table_free(ctx);  // no target of an earlier test is counted
    const int sizes[][2] = {{300, 200}, {301, 190}, {384, 384}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        TextureEntry* e = texture_entry_render_target(ctx, "copied", w, h, 1.0f);
        ASSERT_NE(e, nullptr);
        // Opaque blue, a red top row and a green left column, then what SDL's target draws past the part in use.
        SDL_SetRenderTarget(ctx->renderer, e->texture);
        SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_NONE);
        const SDL_Rect blue = {0, 0, w, h}, red = {0, 0, w, 1}, green = {0, 0, 1, h}, beyond = {w, 0, 10, h + 10};
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 255, 255);
        SDL_RenderFillRect(ctx->renderer, &blue);
        SDL_SetRenderDrawColor(ctx->renderer, 255, 0, 0, 255);
        SDL_RenderFillRect(ctx->renderer, &red);
        SDL_SetRenderDrawColor(ctx->renderer, 0, 255, 0, 255);
        SDL_RenderFillRect(ctx->renderer, &green);
        SDL_SetRenderDrawColor(ctx->renderer, 255, 255, 0, 255);
        SDL_RenderFillRect(ctx->renderer, &beyond);
        texture_target_end_drawing(ctx, e);
        SDL_SetRenderTarget(ctx->renderer, nullptr);
        const uint64_t texture_bytes = uint64_t(e->cap_w) * e->cap_h * 4;
        const TextureRef ref = texture_get(ctx, "copied");
        if (!ctx->gl_copy_tex_sub_image || (e->cap_w == w && e->cap_h == h)) {
            // No GL driver, or the texture is the target's own size: drawn from directly.
            EXPECT_EQ(e->view, nullptr) << w << "x" << h;
            EXPECT_EQ(ref.texture, e->texture);
            EXPECT_EQ(ctx->target_bytes, texture_bytes);
            continue;
        }
        ASSERT_NE(e->view, nullptr) << w << "x" << h;
        EXPECT_EQ(ref.texture, e->view);
        int vw = 0, vh = 0;
        SDL_QueryTexture(e->view, nullptr, nullptr, &vw, &vh);
        EXPECT_EQ(vw, w);
        EXPECT_EQ(vh, h);
        EXPECT_EQ(ref.tex_w, w);
        EXPECT_EQ(ref.tex_h, h);
        EXPECT_EQ(ctx->target_bytes, texture_bytes + uint64_t(w) * h * 4);
        const std::vector<uint8_t> px = read_texture(ctx, e->view, w, h);
        ASSERT_EQ(px.size(), size_t(w) * h * 4);
        EXPECT_EQ(pixel_at(px, w, 0, 0), 0xFF00FF00u);          // the left column over the top row
        EXPECT_EQ(pixel_at(px, w, w - 1, 0), 0xFF0000FFu);      // top row, last column: red
        EXPECT_EQ(pixel_at(px, w, w - 1, h - 1), 0xFFFF0000u);  // bottom right: blue, not what lies beyond
        EXPECT_EQ(pixel_at(px, w, 0, h - 1), 0xFF00FF00u);
    }
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    texture_unload(ctx, "copied");
    EXPECT_EQ(ctx->target_bytes, 0u);
}

TEST_F(RenderImages, AbsurdSizesAreRefusedBeforeAllocating) {
    EXPECT_EQ(texture_create_target(ctx, 0, 10), nullptr);
    EXPECT_EQ(texture_create_target(ctx, -4, 10), nullptr);
    EXPECT_EQ(texture_create_target(ctx, 1 << 20, 1 << 20), nullptr);
    EXPECT_EQ(render_read_pixels(ctx, nullptr, 0, 0, 70000, 70000), nullptr);
    uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(texture_entry_upload_pixels(ctx, "pa", 0, 1, px), nullptr);
    size_t size = 7;
    EXPECT_EQ(image_encode_png(px, 1, 0, 0, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(RenderImages, PixelArrayUploadReadsBackAndResizes) {
    std::vector<uint8_t> px = fixture_pixels();
    TextureEntry* e = texture_entry_upload_pixels(ctx, "pixels", 4, 3, px.data());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(read_texture(ctx, e->texture, 4, 3), px);
    std::vector<uint8_t> small(2 * 2 * 4, 0x33);
    ASSERT_EQ(texture_entry_upload_pixels(ctx, "pixels", 2, 2, small.data()), e);
    EXPECT_EQ(e->w, 2);
    EXPECT_EQ(read_texture(ctx, e->texture, 2, 2), small);
}

TEST(RenderImageCodec, PngOutputDecodesByteForByteAndRescales) {
    std::vector<uint8_t> px = fixture_pixels();
    size_t size = 0;
    uint8_t* png = image_encode_png(px.data(), 4, 3, 0, 0, &size);
    ASSERT_NE(png, nullptr);
    unsigned char* decoded = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32(&decoded, &w, &h, png, size), 0u);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + w * h * 4), px);
    free(decoded);
    image_free(png);

    const struct { int new_w, new_h; unsigned w, h; } cases[] = {{0, 0, 2, 2}, {4, 4, 4, 4}, {2, 4, 2, 2}, {6, 0, 2, 2}};
    std::vector<uint8_t> two(2 * 2 * 4, 0xC8);
    for (const auto& c : cases) {
        png = image_encode_png(two.data(), 2, 2, c.new_w, c.new_h, &size);
        ASSERT_NE(png, nullptr);
        ASSERT_EQ(lodepng_decode32(&decoded, &w, &h, png, size), 0u);
        EXPECT_EQ(w, c.w) << c.new_w << "x" << c.new_h;
        EXPECT_EQ(h, c.h) << c.new_w << "x" << c.new_h;
        EXPECT_EQ(decoded[0], 0xC8);   // a uniform image stays uniform when scaled
        EXPECT_EQ(decoded[w * h * 4 - 1], 0xC8);
        free(decoded);
        image_free(png);
    }
}

TEST_F(RenderImages, GreyAndSixteenBitPngsComeBackAsRgba8) {
    std::vector<uint8_t> grey = {0, 77, 200, 255};
    std::vector<uint8_t> png = make_png(grey, 2, 2, LCT_GREY, 8);
    write_game_file("img/grey.png", png.data(), png.size());
    int w = 0, h = 0;
    uint8_t* px = image_load_rgba("img/grey.png", &w, &h);
    ASSERT_NE(px, nullptr);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(px[i * 4 + 0], grey[i]);
        EXPECT_EQ(px[i * 4 + 1], grey[i]);
        EXPECT_EQ(px[i * 4 + 2], grey[i]);
        EXPECT_EQ(px[i * 4 + 3], 255);
    }
    image_free(px);

    // One 16-bit RGBA pixel, big-endian samples: the high bytes survive.
    std::vector<uint8_t> deep = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF, 0xFE, 0x01};
    png = make_png(deep, 1, 1, LCT_RGBA, 16);
    write_game_file("img/deep.png", png.data(), png.size());
    px = image_load_rgba("img/deep.png", &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0x12);
    EXPECT_EQ(px[1], 0xAB);
    EXPECT_EQ(px[2], 0x00);
    EXPECT_EQ(px[3], 0xFE);
    image_free(px);
}

TEST_F(RenderImages, SizeReadsAndMissingFilesLeaveOutputs) {
    std::vector<uint8_t> png = make_png(fixture_pixels(), 4, 3, LCT_RGBA, 8);
    write_game_file("img/size.png", png.data(), png.size());
    int w = -1, h = -1;
    EXPECT_TRUE(image_read_size("img/size.png", &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);

    const char text[] = "not an image at all";
    write_game_file("img/text.png", text, sizeof text);
    w = h = -1;
    EXPECT_FALSE(image_read_size("img/text.png", &w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = h = 9;
    EXPECT_FALSE(image_read_size("img/nope.png", &w, &h));
    EXPECT_EQ(image_load_rgba("img/nope.png", &w, &h), nullptr);
    EXPECT_EQ(image_load_rgba("img/text.png", &w, &h), nullptr);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 9);
}

}  // namespace

// A small file may claim any size in its header: sizes whose decoded pixels exceed what a texture
// may hold are refused before anything is decoded.
TEST(ImageSize, BoundedInSidesAndBytes) {
    const struct { int64_t w, h; bool ok; } cases[] = {
        {1, 1, true}, {16384, 16384, true}, {32768, 8192, true}, {32768, 8193, false},
        {32768, 32768, false}, {32769, 1, false}, {0, 5, false}, {5, -1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(image_size_ok(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

namespace {

void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}
void put_le16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put_le16(b, at, v & 0xFFFF);
    put_le16(b, at + 2, v >> 16);
}
void collect(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), (const uint8_t*)data, (const uint8_t*)data + size);
}

// A flat grey PNG deflated as tightly as zlib can (level 9): near deflate's best ratio.
std::vector<uint8_t> tight_png(uint32_t w, uint32_t h) {
    std::vector<uint8_t> raw((size_t)h * (1 + w), 0x80);
    for (uint32_t y = 0; y < h; y++) raw[(size_t)y * (1 + w)] = 0;  // filter: none
    uLongf packed_size = compressBound(raw.size());
    std::vector<uint8_t> packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9), Z_OK);
    packed.resize(packed_size);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    auto chunk = [&](const char* kind, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> head(8);
        put_be32(head, 0, (uint32_t)body.size());
        memcpy(head.data() + 4, kind, 4);
        png.insert(png.end(), head.begin(), head.end());
        png.insert(png.end(), body.begin(), body.end());
        uLong crc = crc32(crc32(0, (const Bytef*)kind, 4), body.data(), (uInt)body.size());
        std::vector<uint8_t> tail(4);
        put_be32(tail, 0, (uint32_t)crc);
        png.insert(png.end(), tail.begin(), tail.end());
    };
    std::vector<uint8_t> ihdr(13, 0);
    put_be32(ihdr, 0, w);
    put_be32(ihdr, 4, h);
    ihdr[8] = 8;  // 8-bit grey
    chunk("IHDR", ihdr);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// Uncompressed 8-bit grey (type 3) or run-length encoded grey (type 11) TGA of one flat colour, the
// runs as long as the format allows (128 pixels).
std::vector<uint8_t> flat_tga(uint32_t w, uint32_t h, bool rle) {
    std::vector<uint8_t> t(18, 0);
    t[2] = rle ? 11 : 3;
    put_le16(t, 12, w);
    put_le16(t, 14, h);
    t[16] = 8;
    t[17] = 0x20;  // top-left origin
    size_t left = (size_t)w * h;
    while (left > 0) {
        if (!rle) {
            t.push_back(0x80);
            left--;
            continue;
        }
        size_t run = left < 128 ? left : 128;
        t.push_back((uint8_t)(0x80 | (run - 1)));
        t.push_back(0x80);
        left -= run;
    }
    return t;
}

std::vector<uint8_t> pnm(uint32_t w, uint32_t h, size_t data_bytes) {
    char head[64];
    int n = snprintf(head, sizeof head, "P6\n%u %u\n255\n", w, h);
    std::vector<uint8_t> b(head, head + n);
    b.resize(b.size() + data_bytes, 0x40);
    return b;
}

std::vector<uint8_t> hdr_with_size(const std::vector<uint8_t>& hdr, uint32_t w, uint32_t h) {
    // The size line "-Y h +X w" follows the blank line that ends the header.
    std::string text(hdr.begin(), hdr.end());
    size_t line = text.find("\n\n") + 2;
    size_t end = text.find('\n', line);
    std::string size_line = "-Y " + std::to_string(h) + " +X " + std::to_string(w);
    text.replace(line, end - line, size_line);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string pending_log() {
    std::string text;
    LogEntry* list = log_take_pending();
    for (LogEntry* e = list; e; e = e->next) text += std::string(e->message) + "\n";
    log_free_entries(list);
    return text;
}

}  // namespace

// stb_image reads past the end of a file as zeros, so a few bytes whose header claims a huge image
// would be decoded in full (minutes and gigabytes). Each format's genuine images load, the tightest
// packed ones included, and the same header claiming far more pixels than the file holds, more than
// an image may have, or none, is refused with a log line saying why, before anything is decoded.
TEST_F(RenderImages, ClaimsTheFileCannotHoldAreRefusedInEveryFormat) {
    cvar_set("log.stdout", "false");
    ASSERT_EQ(log_start(), 1);
    const int W = 16000, H = 16000;  // within the decoded-size bound: only the file's length refuses it

    std::vector<uint8_t> grey(64 * 64, 0x80);
    std::vector<uint8_t> jpg, hdr, bmp;
    ASSERT_NE(stbi_write_jpg_to_func(collect, &jpg, 64, 64, 1, grey.data(), 90), 0);
    std::vector<float> light(512 * 16 * 3, 0.5f);
    ASSERT_NE(stbi_write_hdr_to_func(collect, &hdr, 512, 16, 3, light.data()), 0);  // run-length rows
    ASSERT_NE(stbi_write_bmp_to_func(collect, &bmp, 64, 64, 1, grey.data()), 0);
    std::vector<uint8_t> rgba_png, rgba(16 * 16 * 4, 0x80);
    ASSERT_NE(stbi_write_png_to_func(collect, &rgba_png, 16, 16, 4, rgba.data(), 16 * 4), 0);
    // The smallest GIF: one white pixel.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
    // PSD: 3 channels of 8 bits, RGB, no colour data, resources or layers, raw pixels.
    std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8, 0, 3};
    psd.insert(psd.end(), 12, 0);  // three empty sections
    psd.insert(psd.end(), {0, 0});  // raw
    psd.insert(psd.end(), 3 * 64, 0x80);

    auto be_size = [](size_t w_at, size_t h_at) {
        return [=](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
            put_be32(b, w_at, w);
            put_be32(b, h_at, h);
            return b;
        };
    };
    auto jpeg_size = [](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
        for (size_t i = 2; i + 9 < b.size(); i++) {
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // baseline frame header: height, then width
                b[i + 5] = (uint8_t)(h >> 8), b[i + 6] = (uint8_t)h, b[i + 7] = (uint8_t)(w >> 8), b[i + 8] = (uint8_t)w;
                break;
            }
        }
        return b;
    };
    auto gif_size = [](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
        put_le16(b, 6, w);
        put_le16(b, 8, h);
        return b;
    };
    auto bmp_size = [](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
        put_le32(b, 18, w);
        put_le32(b, 22, h);
        return b;
    };
    auto tga_size = [](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
        put_le16(b, 12, w);
        put_le16(b, 14, h);
        return b;
    };
    using Resize = std::function<std::vector<uint8_t>(std::vector<uint8_t>, uint32_t, uint32_t)>;
    const struct {
        const char* name;
        std::vector<uint8_t> genuine;
        int w, h;
        Resize resize;
    } cases[] = {
        {"tight.png", tight_png(2048, 2048), 2048, 2048, be_size(16, 20)},
        {"rgba.png", rgba_png, 16, 16, be_size(16, 20)},
        {"flat.jpg", jpg, 64, 64, jpeg_size},
        {"dot.gif", gif, 1, 1, gif_size},
        {"grey.bmp", bmp, 64, 64, bmp_size},
        {"raw.tga", flat_tga(64, 64, false), 64, 64, tga_size},
        {"runs.tga", flat_tga(1024, 1024, true), 1024, 1024, tga_size},
        {"grey.psd", psd, 8, 8, be_size(18, 14)},
        {"light.hdr", hdr, 512, 16, hdr_with_size},
        {"plain.ppm", pnm(8, 8, 8 * 8 * 3), 8, 8, [](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
             return pnm(w, h, b.size() - pnm(0, 0, 0).size());
         }},
    };
    for (const auto& c : cases) {
        const std::string genuine = std::string("claims/") + c.name, forged = std::string("claims/big-") + c.name;
        write_game_file(genuine.c_str(), c.genuine.data(), c.genuine.size());
        int w = 0, h = 0;
        uint8_t* px = image_load_rgba(genuine.c_str(), &w, &h);
        EXPECT_NE(px, nullptr) << c.name << " (" << c.genuine.size() << " bytes) should load";
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
        image_free(px);
        EXPECT_EQ(pending_log().find("cannot hold"), std::string::npos) << c.name;

        std::vector<uint8_t> big = c.resize(c.genuine, W, H);
        write_game_file(forged.c_str(), big.data(), big.size());
        ASSERT_TRUE(image_read_size(forged.c_str(), &w, &h)) << c.name;
        ASSERT_EQ(w, W) << c.name << ": the forged header is read as claiming " << W << "x" << H;
        EXPECT_EQ(image_load_rgba(forged.c_str(), &w, &h), nullptr) << c.name;
        const std::string logged = pending_log();
        EXPECT_NE(logged.find("Image '" + forged + "' claims 16000x16000 pixels, but its " + std::to_string(big.size()) +
                              " bytes cannot hold them"),
                  std::string::npos)
            << c.name << ": " << logged;

        // A claim beyond the size limit is refused naming the limit and the size, whichever reader
        // (ours or stb_image's own header check) meets it first.
        const std::string huge = std::string("claims/huge-") + c.name;
        big = c.resize(c.genuine, 32768, 32768);
        write_game_file(huge.c_str(), big.data(), big.size());
        EXPECT_EQ(image_load_rgba(huge.c_str(), &w, &h), nullptr) << c.name;
        const std::string refused = pending_log();
        EXPECT_NE(refused.find("Image '" + huge + "' claims 32768x32768 pixels, more than an image may have (32768 per "
                               "side, 1024 MiB decoded): not loaded."),
                  std::string::npos)
            << c.name << ": " << refused;

        // A claim of 0x0 is refused as an empty size, not as too large. stb_image does not identify a
        // JPEG or TGA header of 0x0 at all: no size is claimed there, and the header is refused.
        const std::string empty = std::string("claims/empty-") + c.name;
        big = c.resize(c.genuine, 0, 0);
        write_game_file(empty.c_str(), big.data(), big.size());
        // A header read tells no size for what will not load, whatever the format: none for an empty
        // claim, none for one beyond the limit.
        w = h = -1;
        EXPECT_FALSE(image_read_size(empty.c_str(), &w, &h)) << c.name << " read as " << w << "x" << h;
        EXPECT_EQ(w, 0) << c.name;
        EXPECT_EQ(h, 0) << c.name;
        w = h = -1;
        EXPECT_FALSE(image_read_size(huge.c_str(), &w, &h)) << c.name << " read as " << w << "x" << h;
        EXPECT_EQ(image_load_rgba(empty.c_str(), &w, &h), nullptr) << c.name;
        const std::string said = pending_log();
        if (strstr(c.name, ".jpg") || strstr(c.name, ".tga")) {
            EXPECT_EQ(said.find("' claims "), std::string::npos) << c.name << ": " << said;
            EXPECT_NE(said.find("Image '" + empty + "' "), std::string::npos) << c.name << ": " << said;
            EXPECT_NE(said.find(": not loaded."), std::string::npos) << c.name << ": " << said;
        } else {
            EXPECT_NE(said.find("Image '" + empty + "' claims 0x0 pixels, an empty size: not loaded."),
                      std::string::npos)
                << c.name << ": " << said;
        }
    }
    // A file shorter than its own header: stb_image reads the missing bytes as zeros, and so does the check.
    std::vector<uint8_t> cut = tga_size(flat_tga(1, 1, true), 12047, 3855);
    cut.resize(17);
    write_game_file("claims/cut.tga", cut.data(), cut.size());
    int w = 0, h = 0;
    EXPECT_EQ(image_load_rgba("claims/cut.tga", &w, &h), nullptr);
    EXPECT_NE(pending_log().find("Image 'claims/cut.tga' claims 12047x3855 pixels, but its 17 bytes"), std::string::npos);
    log_shutdown();
}

namespace {

// A PNG made of the given chunks, each with its length and CRC.
std::vector<uint8_t> png_of(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    for (const auto& c : chunks) {
        std::vector<uint8_t> head(8);
        put_be32(head, 0, (uint32_t)c.second.size());
        memcpy(head.data() + 4, c.first.data(), 4);
        png.insert(png.end(), head.begin(), head.end());
        png.insert(png.end(), c.second.begin(), c.second.end());
        uLong crc = crc32(0, (const Bytef*)c.first.data(), 4);
        if (!c.second.empty()) crc = crc32(crc, c.second.data(), (uInt)c.second.size());
        std::vector<uint8_t> tail(4);
        put_be32(tail, 0, (uint32_t)crc);
        png.insert(png.end(), tail.begin(), tail.end());
    }
    return png;
}

std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

}  // namespace

// A file that is there but is not loaded says why, in the decoders' own words or our checks' (a PNG
// in LodePNG's too), and a missing file is told apart from it.
TEST_F(RenderImages, RefusedImagesSayWhy) {
    std::vector<uint8_t> grey(64 * 64 * 3);
    for (size_t i = 0; i < grey.size(); i++) grey[i] = (uint8_t)(i * 31 + i / 64);
    std::vector<uint8_t> png, jpg, bmp, tga, hdr, gif;
    ASSERT_NE(stbi_write_png_to_func(collect, &png, 64, 64, 3, grey.data(), 64 * 3), 0);
    ASSERT_NE(stbi_write_jpg_to_func(collect, &jpg, 64, 64, 3, grey.data(), 90), 0);
    ASSERT_NE(stbi_write_bmp_to_func(collect, &bmp, 64, 64, 3, grey.data()), 0);
    ASSERT_NE(stbi_write_tga_to_func(collect, &tga, 64, 64, 3, grey.data()), 0);
    std::vector<float> light(64 * 64 * 3, 0.5f);
    ASSERT_NE(stbi_write_hdr_to_func(collect, &hdr, 64, 64, 3, light.data()), 0);
    const std::vector<uint8_t> dot = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};
    std::vector<uint8_t> lzw = dot;
    lzw[29] = 13;  // an LZW code size beyond the format's 12 bits
    std::vector<uint8_t> ihdr(13, 0);
    put_be32(ihdr, 0, 64);
    put_be32(ihdr, 4, 64);
    ihdr[8] = 8;  // 8-bit grey
    std::vector<uint8_t> garbage(200);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (uint8_t)(i * 151 + 7);
    std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8, 0, 3};
    psd.insert(psd.end(), 12, 0);
    psd.insert(psd.end(), {0, 7});  // a compression the format does not have
    psd.insert(psd.end(), 3 * 64, 0x80);
    const std::string text = "not an image at all";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<const char*> said;   // each in the reason
    } cases[] = {
        {"cut.png", cut(png, png.size() / 2),
         {"cannot be decoded as PNG: its data is damaged or cut short (", "stb_image says \"outofdata\", LodePNG says \""}},
        {"zlib.png", png_of({{"IHDR", ihdr}, {"IDAT", garbage}, {"IEND", {}}}),
         {"its data is damaged", "stb_image says \"bad zlib header\", LodePNG says \"invalid FCHECK in zlib header\""}},
        {"chunks.png", png_of({{"IDAT", garbage}, {"IHDR", ihdr}, {"IEND", {}}}),
         {"cannot be decoded as PNG: its header is damaged or cut short (257 bytes; LodePNG says \"header chunk must"}},
        {"cut.jpg", cut(jpg, 300), {"cannot be decoded as JPEG: its data is damaged or cut short (300 bytes)"}},
        {"cut.bmp", cut(bmp, 40), {"claims 64x64 pixels, but its 40 bytes cannot hold them"}},
        {"lzw.gif", lzw, {"cannot be decoded as GIF: its data is damaged or cut short (35 bytes"}},
        {"cut.tga", cut(tga, 12), {"has no header of a format the engine reads"}},
        {"cut.hdr", cut(hdr, 40), {"cannot be decoded as HDR: its header is damaged or cut short (40 bytes)"}},
        {"bad.psd", psd, {"cannot be decoded as PSD: its data is damaged or cut short", "the decoder says \"bad compression\""}},
        {"cut.pic", {0x53, 0x80, 0xf6, 0x34, 'P', 'I', 'C', 'T'},
         {"is cut short: its 8 bytes end inside the PIC header, before the image's size (the first 92 bytes)"}},
        {"cut.ppm", pnm(4, 4, 10), {"claims 4x4 pixels, but its 21 bytes cannot hold them"}},
        {"six.gif", {'G', 'I', 'F', '8', '9', 'a'},
         {"is cut short: its 6 bytes end inside the GIF header, before the image's size (the first 10 bytes), so it "
          "holds no image"}},
        {"cut.gif", cut(dot, 8), {"is cut short: its 8 bytes end inside the GIF header"}},
        {"head.png", cut(png, 22), {"is cut short: its 22 bytes end inside the PNG header, before the image's size"}},
        {"text.png", std::vector<uint8_t>(text.begin(), text.end()),
         {"has no header of a format the engine reads (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PIC or binary PNM)"}},
        {"empty.png", {}, {"is empty (0 bytes)"}},
    };
    for (const auto& c : cases) {
        const std::string path = std::string("why/") + c.name;
        write_game_file(path, c.bytes.data(), c.bytes.size());
        int w = 7, h = 7;
        ImageFailure why;
        EXPECT_EQ(image_load_rgba_why(path.c_str(), &w, &h, &why), nullptr) << c.name;
        EXPECT_EQ(w, 7) << c.name;
        EXPECT_TRUE(why.kind == IMAGE_FAILED_UNDECODABLE || why.kind == IMAGE_FAILED_CLAIM) << c.name << ": " << why.kind;
        for (const char* s : c.said) EXPECT_NE(std::string(why.reason).find(s), std::string::npos) << c.name << ": " << why.reason;
        EXPECT_GT(strlen(why.advice), 10u) << c.name;
    }

    ImageFailure why;
    EXPECT_EQ(image_load_rgba_why("why/none.png", nullptr, nullptr, &why), nullptr);
    EXPECT_EQ(why.kind, IMAGE_FAILED_MISSING);
    EXPECT_EQ(image_load_rgba_why("why", nullptr, nullptr, &why), nullptr);
    EXPECT_EQ(why.kind, IMAGE_FAILED_UNREADABLE);
    EXPECT_STREQ(why.reason, "is a directory");
}

// A sprite whose image is not loaded says so once per file, telling a file not there yet from one that
// is there and cannot be used, with the reason; a changed file that still fails says so again.
TEST_F(RenderImages, ASpriteImageNotLoadedIsReportedOncePerFileWithTheReason) {
    cvar_set("log.stdout", "false");
    ASSERT_EQ(log_start(), 1);
    pending_log();
    const char* path = "why/sprite.png";
    TextureEntry* e = texture_entry_get(ctx, path);
    ASSERT_NE(e, nullptr);
    auto draw = [&]() {
        e->missing_checked_at = SDL_GetTicks() - TEXTURE_MISSING_CHECK_MS;
        return texture_get(ctx, path).texture;
    };

    EXPECT_EQ(draw(), ctx->fallback_texture);
    EXPECT_NE(pending_log().find("Couldn't load image 'why/sprite.png': the file does not exist. Drawing the "
                                 "placeholder until it does. Check the path: it is relative to the game directory"),
              std::string::npos);
    EXPECT_EQ(draw(), ctx->fallback_texture);
    EXPECT_EQ(pending_log(), "") << "the same missing file is reported once";

    std::vector<uint8_t> png = make_png(fixture_pixels(), 4, 3, LCT_RGBA, 8);
    const std::vector<uint8_t> half(png.begin(), png.begin() + (long)png.size() / 2);
    write_game_file(path, half.data(), half.size());
    EXPECT_EQ(draw(), ctx->fallback_texture);
    const std::string said = pending_log();
    EXPECT_NE(said.find("Couldn't load image 'why/sprite.png': the file cannot be decoded as PNG: its data is damaged "
                        "or cut short (" + std::to_string(half.size()) + " bytes; "),
              std::string::npos) << said;
    EXPECT_NE(said.find("Drawing the placeholder until the file changes. Save or export it again from its editor."),
              std::string::npos) << said;
    EXPECT_EQ(said.find("does not exist"), std::string::npos) << said;
    EXPECT_EQ(draw(), ctx->fallback_texture);
    EXPECT_EQ(pending_log(), "") << "the same damaged file is reported once";

    write_game_file(path, png.data(), png.size());
    EXPECT_NE(draw(), ctx->fallback_texture);
    EXPECT_EQ(pending_log(), "");
    log_shutdown();
}

// calcspritebox's size is the size of what is drawn: a texture's once drawn, and before that what a
// decode of the file finds, so an image whose header is whole but whose data is not answers the
// checkerboard's 256x256. The file is decoded once, and again only when it changed.
TEST_F(RenderImages, DrawnSizeIsWhatIsDrawnAndEachFileIsDecodedOnce) {
    std::vector<uint8_t> noise(64 * 64 * 3);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(i * 131 + i / 7);
    std::vector<uint8_t> png, bmp;
    ASSERT_NE(stbi_write_png_to_func(collect, &png, 64, 64, 3, noise.data(), 64 * 3), 0);
    ASSERT_NE(stbi_write_bmp_to_func(collect, &bmp, 64, 64, 3, noise.data()), 0);
    std::vector<uint8_t> ihdr(13, 0);
    put_be32(ihdr, 0, 64);
    put_be32(ihdr, 4, 64);
    ihdr[8] = 8;
    std::vector<uint8_t> garbage(200);
    for (size_t i = 0; i < garbage.size(); i++) garbage[i] = (uint8_t)(i * 151 + 7);
    // 64x64 GIFs: one cut inside its colour table, one whose pixel data the decoder refuses (an LZW
    // code size beyond the format's 12 bits). A GIF cut where its pixel data begins loads (the decoder
    // fills what is missing): that one is drawn, at its size.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 64, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                      0xFF, 0x2C, 0, 0, 0, 0, 64, 0, 64, 0, 0, 2};
    std::vector<uint8_t> lzw = gif;
    lzw.back() = 13;
    lzw.insert(lzw.end(), {2, 0x44, 1, 0, 0x3B});
    const std::vector<uint8_t> good = make_png(fixture_pixels(), 4, 3, LCT_RGBA, 8);
    // One pixel wider than the renderer's textures may be.
    const unsigned wide_w = (unsigned)ctx->max_texture_w + 1;
    const std::vector<uint8_t> wide = make_png(std::vector<uint8_t>(wide_w * 4, 0x80), wide_w, 1, LCT_RGBA, 8);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int w, h;
        bool loads;
    } cases[] = {
        {"zlib.png", png_of({{"IHDR", ihdr}, {"IDAT", garbage}, {"IEND", {}}}), 256, 256, false},
        {"cut.png", cut(png, png.size() / 2), 256, 256, false},
        {"table.gif", cut(gif, 14), 256, 256, false},
        {"lzw.gif", lzw, 256, 256, false},
        {"data.gif", gif, 64, 64, true},
        {"cut.bmp", cut(bmp, 100), 256, 256, false},
        {"six.gif", {'G', 'I', 'F', '8', '9', 'a'}, 256, 256, false},
        {"good.png", good, 4, 3, true},
        {"wide.png", wide, 256, 256, false},
    };
    for (const auto& c : cases) {
        const std::string path = std::string("drawn/") + c.name;
        write_game_file(path, c.bytes.data(), c.bytes.size());
        int w = 0, h = 0;
        for (int call = 0; call < 50; call++) {
            ASSERT_TRUE(texture_drawn_size(ctx, path.c_str(), &w, &h)) << c.name;
            EXPECT_EQ(w, c.w) << c.name << " before the draw, call " << call;
            EXPECT_EQ(h, c.h) << c.name << " before the draw, call " << call;
        }
        TextureEntry* e = texture_entry_get(ctx, path.c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->probe_count, 1u) << c.name;
        TextureRef drawn = texture_get(ctx, path.c_str());
        EXPECT_EQ(drawn.texture != ctx->fallback_texture, c.loads) << c.name;
        EXPECT_EQ(drawn.w, c.w) << c.name;
        EXPECT_EQ(drawn.h, c.h) << c.name;
        ASSERT_TRUE(texture_drawn_size(ctx, path.c_str(), &w, &h));
        EXPECT_EQ(w, c.w) << c.name << " after the draw";
        EXPECT_EQ(h, c.h) << c.name << " after the draw";
    }
    int w = 0, h = 0;
    ASSERT_TRUE(texture_drawn_size(ctx, "drawn/never-there.png", &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(texture_entry_get(ctx, "drawn/never-there.png")->probe_count, 0u);

    // A file not drawn yet that changes is decoded again once it is looked at (at most once a second).
    const char* path = "drawn/changing.png";
    write_game_file(path, garbage.data(), garbage.size());
    ASSERT_TRUE(texture_drawn_size(ctx, path, &w, &h));
    EXPECT_EQ(w, 256);
    write_game_file(path, good.data(), good.size());
    TextureEntry* e = texture_entry_get(ctx, path);
    ASSERT_TRUE(texture_drawn_size(ctx, path, &w, &h));
    EXPECT_EQ(w, 256) << "looked at again within the second";
    e->probe_checked_at = SDL_GetTicks() - TEXTURE_MISSING_CHECK_MS;
    ASSERT_TRUE(texture_drawn_size(ctx, path, &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    e->probe_checked_at = SDL_GetTicks() - TEXTURE_MISSING_CHECK_MS;
    ASSERT_TRUE(texture_drawn_size(ctx, path, &w, &h));
    EXPECT_EQ(e->probe_count, 2u) << "an unchanged file is not decoded again";
}
