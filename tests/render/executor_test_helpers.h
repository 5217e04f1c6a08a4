// Helpers for the executor and primitive-drawing tests: command buffers built with the render
// stream writers, records with the writers' defaults, fixture images and screen read-back.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "draw/render_stream.h"
#include "engine/cvar.h"
#include "engine/msgbuf.h"
#include "render/executor.h"
#include "render/render_context.h"
#include "render/texture_cache.h"
#include "render_test_env.h"

namespace exec_test {

using render_test::RenderEnvironment;

constexpr int kW = 1280;
constexpr int kH = 720;

inline RenderStr str(const char* s) { return RenderStr{s, s ? (int64_t)strlen(s) : 0}; }

struct Rgba {
    uint8_t r, g, b, a;
};

inline RenderRect solid(float x, float y, float w, float h, int r, int g, int b, int a = 255, int blend = 1,
                        float ax = 0.0f, float ay = 0.0f) {
    RenderRect s = {};
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.r = r;
    s.g = g;
    s.b = b;
    s.a = a;
    s.blendmode_enum = blend;
    s.anchor_x = ax;
    s.anchor_y = ay;
    return s;
}

// A sprite record with the writers' defaults for everything but path and rectangle.
inline RenderSprite sprite(const char* path, float x, float y, float w, float h) {
    RenderSprite s = {};
    s.path = str(path);
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.r = s.g = s.b = s.a = 255;
    s.tile_w = s.tile_h = -1.0f;
    s.source_w = s.source_h = -1.0f;
    s.angle_anchor_x = s.angle_anchor_y = 0.5f;
    s.blendmode_enum = 1;
    s.texture_scale_enum = 100;
    return s;
}

inline RenderLabel label(const char* text, float x, float y) {
    RenderLabel l = {};
    l.x = x;
    l.y = y;
    l.text = str(text);
    l.font = RenderStr{nullptr, 0};
    l.r = l.g = l.b = 255;
    l.a = 255;
    l.vertical_alignment_enum = 2;
    l.blendmode_enum = 1;
    l.size_px = -1.0f;
    return l;
}

// A command buffer under construction; owns it until take().
class Stream {
public:
    Stream() {
        b_ = msgbuf_create();
        rstream_write_header(b_);
    }
    ~Stream() { msgbuf_destroy(b_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    MessageBuffer* get() { return b_; }
    MessageBuffer* take() {
        MessageBuffer* b = b_;
        b_ = nullptr;
        return b;
    }
    Stream& grid(float ox = 0.0f, float oy = (float)kH) {
        rstream_write_set_grid(b_, RenderSetGrid{ox, oy, -1});
        return *this;
    }
    Stream& batch(int count, int capture = 0) {
        rstream_write_draw_passes(b_, count, capture);
        return *this;
    }
    Stream& pass(const char* target, int w, int h, Rgba c, int clear = 1, int transient = 0) {
        RenderPassHeader p = {};
        p.transient = transient;
        p.r = c.r;
        p.g = c.g;
        p.b = c.b;
        p.a = c.a;
        p.target = str(target);
        p.w = w;
        p.h = h;
        p.clear = clear;
        rstream_write_pass_header(b_, p);
        return *this;
    }
    Stream& screen(Rgba c) { return pass(nullptr, kW, kH, c); }
    Stream& end() {
        rstream_write_end_pass(b_);
        return *this;
    }
    Stream& rect(const RenderRect& r, int op = RENDER_OP_SOLID) {
        rstream_write_rect(b_, op, r);
        return *this;
    }
    Stream& spr(const RenderSprite& s) {
        rstream_write_sprite(b_, s);
        return *this;
    }
    Stream& lab(const RenderLabel& l) {
        rstream_write_label(b_, l);
        return *this;
    }
    Stream& line(const RenderLine& l) {
        rstream_write_line(b_, l);
        return *this;
    }
    Stream& tri(const RenderTriangle& t) {
        rstream_write_triangle(b_, t);
        return *this;
    }
    Stream& shot(const char* path, float x, float y, float w, float h, int tol = 0, int r = 0, int g = 0, int b = 0,
                 int a = 255) {
        RenderScreenshot s = {};
        s.path = str(path);
        s.x = x;
        s.y = y;
        s.w = w;
        s.h = h;
        s.tolerance = tol;
        s.r = r;
        s.g = g;
        s.b = b;
        s.a = a;
        rstream_write_screenshot(b_, s);
        return *this;
    }

private:
    MessageBuffer* b_;
};

// Encodes RGBA pixels as PNG into the mounted game directory.
inline void write_png(const std::string& rel, const std::vector<Rgba>& pixels, unsigned w, unsigned h) {
    unsigned char* png = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode32(&png, &size, reinterpret_cast<const unsigned char*>(pixels.data()), w, h), 0u);
    render_test::write_game_file(rel, png, size);
    free(png);
}

// The current screen (back buffer) or any texture, as R, G, B, A bytes.
struct Pixels {
    std::vector<uint8_t> data;
    int w = 0, h = 0;
    Rgba at(int x, int y) const {
        const size_t i = ((size_t)y * w + x) * 4;
        return Rgba{data[i], data[i + 1], data[i + 2], data[i + 3]};
    }
};

inline Pixels read_screen(RenderContext* ctx) {
    Pixels p;
    p.w = ctx->output_w;
    p.h = ctx->output_h;
    uint8_t* px = render_read_pixels(ctx, nullptr, 0, 0, p.w, p.h);
    if (px) p.data.assign(px, px + (size_t)p.w * p.h * 4);
    free(px);
    return p;
}

inline Pixels read_texture(RenderContext* ctx, SDL_Texture* t) {
    Pixels p;
    SDL_QueryTexture(t, nullptr, nullptr, &p.w, &p.h);
    uint8_t* px = render_read_pixels(ctx, t, 0, 0, p.w, p.h);
    if (px) p.data.assign(px, px + (size_t)p.w * p.h * 4);
    free(px);
    return p;
}

inline ::testing::AssertionResult near(Rgba got, Rgba want, int tolerance = 3, bool check_alpha = false) {
    const int d[4] = {got.r - want.r, got.g - want.g, got.b - want.b, check_alpha ? got.a - want.a : 0};
    for (int v : d) {
        if (v > tolerance || v < -tolerance) {
            return ::testing::AssertionFailure() << "got (" << +got.r << "," << +got.g << "," << +got.b << ","
                                                 << +got.a << ") want (" << +want.r << "," << +want.g << ","
                                                 << +want.b << "," << +want.a << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Common fixture: the shared context at 1280x720 without HD, drawing on the screen.
class ExecutorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RenderEnvironment::ensure();
        ctx = RenderEnvironment::ctx;
        ASSERT_NE(ctx, nullptr);
        cvar_set_unlocked("game_metadata.hd", "false");
        cvar_set_unlocked("game_metadata.hd_max_scale", "0");
        SDL_SetWindowSize(ctx->window, kW, kH);
        SDL_PumpEvents();
        render_layout_update(ctx);
        SDL_SetRenderTarget(ctx->renderer, nullptr);
        render_set_screenshot_dir(ctx, render_test::game_dir().c_str());
    }
    void TearDown() override {
        if (!ctx) return;
        cvar_set_unlocked("game_metadata.hd", "false");
        cvar_set_unlocked("game_metadata.hd_max_scale", "0");
        SDL_SetWindowSize(ctx->window, kW, kH);
        SDL_PumpEvents();
        render_layout_update(ctx);
        SDL_SetRenderTarget(ctx->renderer, nullptr);
    }
    // Runs a buffer in full and reads the screen back before anything is presented.
    Pixels run(Stream& s, bool catch_up = false, bool replay = false) {
        render_run_commands(ctx, s.get(), catch_up, replay);
        return read_screen(ctx);
    }
    RenderContext* ctx = nullptr;
};

}  // namespace exec_test
