// The render context on SDL's offscreen driver: driver choice, the non-HD and HD layouts
// on the live window, orientation toggling and the renderer cvars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/cvar.h"
#include "render/frame_pacing.h"
#include "render/render_context.h"
#include "render_test_env.h"

using render_test::RenderEnvironment;

namespace {

// Every test shares the one context that RenderEnvironment::ensure provides, so anything a test
// changes is visible to the tests after it.
class RenderContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        RenderEnvironment::ensure();
        ctx = RenderEnvironment::ctx;
        ASSERT_NE(ctx, nullptr);
    }
    // TearDown undoes what the tests change: HD off, no cap, landscape. It applies the orientation
    // before restoring the 1280x720 window and recomputing the layout, so the next test starts
    // from the landscape layout.
    void TearDown() override {
        if (!ctx) return;
        cvar_set_unlocked("game_metadata.hd", "false");
        cvar_set_unlocked("game_metadata.hd_max_scale", "0");
        cvar_set_unlocked("game_metadata.orientation_current", "landscape");
        render_apply_orientation(ctx);
        SDL_SetWindowSize(ctx->window, 1280, 720);
        render_layout_update(ctx);
    }
    // Resizes the window and waits for the renderer to report that output size.
    bool resize(int w, int h) {
        // SDL_PumpEvents lets the resize reach the renderer before the output size is read back. A
        // false return means the driver did not adopt the size.
        SDL_SetWindowSize(ctx->window, w, h);
        SDL_PumpEvents();
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(ctx->renderer, &ow, &oh);
        return ow == w && oh == h;
    }
    RenderContext* ctx = nullptr;
};

TEST_F(RenderContextTest, CreatedWithRealGlRendererAndBuiltIns) {
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(ctx->renderer, &info), 0);
    // The renderer name is only checked when SDL_RENDER_DRIVER does not force a driver.
    const char* forced = getenv("SDL_RENDER_DRIVER");
    if (!forced || !*forced) {
        EXPECT_TRUE(strcmp(info.name, "opengl") == 0 || strcmp(info.name, "opengles2") == 0) << info.name;
    }
    EXPECT_NE(ctx->fallback_texture, nullptr);
    EXPECT_EQ(ctx->white_texture, nullptr);  // made by the first draw that needs it, once
    // The white texture is created on the first request, and the repeat call must return the same
    // pointer.
    SDL_Texture* white = render_white_texture(ctx);
    EXPECT_NE(white, nullptr);
    EXPECT_EQ(render_white_texture(ctx), white);
    EXPECT_NE(ctx->default_font, nullptr);
    EXPECT_GT(ctx->max_texture_w, 0);
    EXPECT_EQ(ctx->tick_count_copy[0], -1);
    EXPECT_EQ(ctx->tick_count_copy[1], -1);
    EXPECT_EQ(ctx->keyboard_focus, 1);
    EXPECT_EQ(ctx->mouse_focus, 1);
    // SDL_RegisterEvents returns (Uint32)-1 on failure, so this checks that the user event types
    // were registered.
    EXPECT_NE(ctx->user_event_types[0], (Uint32)-1);
    EXPECT_NE(ctx->command_queue, nullptr);
    EXPECT_NE(ctx->event_queue, nullptr);
}

// A GL driver that falls behind must not be handed more than two unfinished frames; the software
// renderer draws at present and needs no bound.
TEST_F(RenderContextTest, GlRendererBoundsFramesInFlight) {
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(ctx->renderer, &info), 0);
    // Comparing six characters accepts both "opengl" and "opengles2".
    if (strncmp(info.name, "opengl", 6) != 0) GTEST_SKIP() << "renderer " << info.name;
    ASSERT_NE(ctx->frame_pacing, nullptr) << "the GL renderer was given no frame pacing";
    // The twelve presents are compared against FRAME_PACING_IN_FLIGHT. After each present, at
    // least the frame just submitted is pending, and never more than FRAME_PACING_IN_FLIGHT.
    for (int frame = 0; frame < 12; ++frame) {
        SDL_SetRenderDrawColor(ctx->renderer, (Uint8)(frame * 20), 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
        SDL_Rect r = {frame * 10, 10, 50, 50};
        SDL_SetRenderDrawColor(ctx->renderer, 0, 255, 0, 255);
        SDL_RenderFillRect(ctx->renderer, &r);
        SDL_RenderPresent(ctx->renderer);
        frame_pacing_after_present(ctx->frame_pacing);
        EXPECT_GE(frame_pacing_pending(ctx->frame_pacing), 1);
        EXPECT_LE(frame_pacing_pending(ctx->frame_pacing), FRAME_PACING_IN_FLIGHT);
    }

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* software = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(software, nullptr);
    // No frame pacing is created for the software renderer, and both pacing calls accept the
    // resulting null, with a pending count of 0.
    EXPECT_EQ(frame_pacing_create(software), nullptr);
    frame_pacing_after_present(nullptr);
    EXPECT_EQ(frame_pacing_pending(nullptr), 0);
    SDL_DestroyRenderer(software);
    SDL_FreeSurface(surface);
}

TEST_F(RenderContextTest, PreferDriverDoesNothingOnceTheHintIsSet) {
    // The hint is set before the call; the preferred driver must not override a choice already
    // made.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    renderer_prefer_driver("software");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_DRIVER), "opengl");
}

TEST_F(RenderContextTest, WithoutHdSdlLetterboxesTheFixedCanvas) {
    cvar_set_unlocked("game_metadata.hd", "false");
    // The resize result is not checked because, without HD, the expected values do not depend on
    // the window's output.
    resize(1000, 900);
    // Clearing the flag first proves that render_layout_update itself sets it.
    ctx->layout_dirty = 0;
    render_layout_update(ctx);
    EXPECT_EQ(ctx->layout_dirty, 1);
    EXPECT_FLOAT_EQ(ctx->render_scale, 1.0f);
    EXPECT_EQ(ctx->texture_scale_enum, 100);
    // Without HD the context reports the fixed 1280x720 canvas at scale 1 with no offsets, and
    // SDL's logical size does the letterboxing.
    EXPECT_EQ(ctx->output_w, 1280);
    EXPECT_EQ(ctx->output_h, 720);
    EXPECT_EQ(ctx->offset_x, 0);
    EXPECT_EQ(ctx->offset_y, 0);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(ctx->renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);
}

TEST_F(RenderContextTest, HdLayoutFollowsTheWindowOutput) {
    cvar_set_unlocked("game_metadata.hd", "true");
    const struct { int w, h, max_scale; float scale; int tse, ox, oy; } cases[] = {
        {1920, 1080, 0, 1.5f, 150, 0, 0},
        {2560, 1080, 0, 1.5f, 150, 320, 0},
        {1920, 1080, 100, 1.0f, 100, 320, 180},
    };
    for (const auto& c : cases) {
        // HD results depend on the real output size, so the test is skipped if the offscreen
        // driver ignores the resize.
        if (!resize(c.w, c.h)) GTEST_SKIP() << "offscreen driver did not resize the output";
        // The cap is written before the layout update so that update reads it. The expected values
        // match the corresponding layout_test rows.
        cvar_set_unlocked("game_metadata.hd_max_scale", std::to_string(c.max_scale).c_str());
        render_layout_update(ctx);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_FLOAT_EQ(ctx->render_scale, c.scale);
        EXPECT_EQ(ctx->texture_scale_enum, c.tse);
        EXPECT_EQ(ctx->offset_x, c.ox);
        EXPECT_EQ(ctx->offset_y, c.oy);
        EXPECT_EQ(ctx->output_w, c.w);
        EXPECT_EQ(ctx->logical_w, 1280);
        int lw = 0, lh = 0;
        SDL_RenderGetLogicalSize(ctx->renderer, &lw, &lh);
        EXPECT_EQ(lw, c.w);   // HD draws in output pixels
        EXPECT_EQ(lh, c.h);
    }
}

TEST_F(RenderContextTest, ToggleOrientationTwiceReturnsToStart) {
    ASSERT_EQ(ctx->landscape, 1);
    render_toggle_orientation(ctx);
    EXPECT_EQ(ctx->landscape, 0);
    EXPECT_EQ(ctx->orientation_w, 720);
    EXPECT_EQ(ctx->orientation_h, 1280);
    EXPECT_EQ(ctx->logical_w, 720);
    // cvar_copy_string returns a copy that the caller must release with SDL_free.
    char* current = cvar_copy_string("game_metadata.orientation_current");
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current, "portrait");
    SDL_free(current);
    // The orientation hint names only the current orientation, and landscape lists both landscape
    // directions.
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "Portrait");
    render_toggle_orientation(ctx);
    EXPECT_EQ(ctx->landscape, 1);
    EXPECT_EQ(ctx->orientation_w, 1280);
    EXPECT_EQ(ctx->orientation_h, 720);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "LandscapeRight,LandscapeLeft");
}

TEST_F(RenderContextTest, BothOrientationsHintStartsWithTheStartupOne) {
    // With both orientations allowed, the hint lists all three orientations, starting with the
    // startup orientation.
    cvar_set_unlocked("game_metadata.orientation_both", "true");
    cvar_set_unlocked("game_metadata.orientation_on_startup", "portrait");
    render_apply_orientation(ctx);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "Portrait,LandscapeRight,LandscapeLeft");
    cvar_set_unlocked("game_metadata.orientation_on_startup", "landscape");
    render_apply_orientation(ctx);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "LandscapeRight,LandscapeLeft,Portrait");
    // TearDown does not reset orientation_both, so the test restores it itself.
    cvar_set_unlocked("game_metadata.orientation_both", "false");
}

TEST_F(RenderContextTest, RendererCvarsRegisteredWithDefaults) {
    const struct { const char* name; CvarType type; } rows[] = {
        {"renderer.fullscreen", CVAR_TYPE_BOOL}, {"renderer.borderless", CVAR_TYPE_BOOL},
        {"renderer.start_headless", CVAR_TYPE_BOOL}, {"renderer.vsync", CVAR_TYPE_BOOL},
        {"renderer.background_sleep", CVAR_TYPE_UINT}, {"renderer.target_memory_mb", CVAR_TYPE_UINT},
        {"webserver.port", CVAR_TYPE_UINT},
        {"webserver.enabled", CVAR_TYPE_BOOL}, {"webserver.remote_clients", CVAR_TYPE_BOOL},
    };
    for (const auto& r : rows) {
        // type is zeroed first so that the comparison does not read an unset value if the lookup
        // fails.
        CvarType type = (CvarType)0;
        EXPECT_NE(cvar_lookup(r.name, &type, nullptr), nullptr) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
    }
    EXPECT_EQ(renderer_cvars.background_sleep, 50u);
    EXPECT_EQ(renderer_cvars.target_memory_mb, 1024u);
    EXPECT_EQ(renderer_cvars.webserver_port, 9001u);
    // The lookup returns the address of the field in renderer_cvars, so the registry and the
    // struct share the same storage.
    EXPECT_EQ(cvar_lookup("renderer.background_sleep", nullptr, nullptr), &renderer_cvars.background_sleep);
}

}  // namespace
