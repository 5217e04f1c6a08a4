// Shared set-up for the render tests: a real renderer on SDL's offscreen driver, a temp
// game directory mounted in the virtual file system holding "font.ttf", the game_metadata
// cvars the renderer reads, and pixel read-back of any texture.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cvar.h"
#include "render/render_context.h"
#include "render/texture_cache.h"

namespace render_test {

inline std::string& game_dir() {
    static std::string dir;
    return dir;
}

inline void write_game_file(const std::string& rel, const void* data, size_t size) {
    std::filesystem::path p = std::filesystem::path(game_dir()) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write((const char*)data, (std::streamsize)size);
}

inline void remove_game_file(const std::string& rel) {
    std::filesystem::remove(std::filesystem::path(game_dir()) / rel);
}

inline const char* test_font_path() {
    const char* p = getenv("VELMOR_TEST_FONT");
    return p && *p ? p : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// The renderer reads these through the registry; registering them here (unlocked, newest
// first) shadows any locked copies another suite registered.
inline void register_metadata_cvars() {
    struct Row { const char* name; CvarType type; const char* value; };
    const Row rows[] = {
        {"game_metadata.hd", CVAR_TYPE_BOOL, "false"},
        {"game_metadata.highdpi", CVAR_TYPE_BOOL, "false"},
        {"game_metadata.hd_max_scale", CVAR_TYPE_INT, "0"},
        {"game_metadata.hd_letterbox", CVAR_TYPE_BOOL, "true"},
        {"game_metadata.scale_quality", CVAR_TYPE_INT, "0"},
        {"game_metadata.icon", CVAR_TYPE_STRING, ""},
        {"game_metadata.gametitle", CVAR_TYPE_STRING, "render tests"},
        {"game_metadata.orientation_current", CVAR_TYPE_STRING, "landscape"},
        {"game_metadata.orientation_both", CVAR_TYPE_BOOL, "false"},
        {"game_metadata.orientation_on_startup", CVAR_TYPE_STRING, "landscape"},
    };
    for (const Row& r : rows) ASSERT_TRUE(cvar_register(r.name, r.type, "render test", nullptr, r.value));
}

// One context for the whole test program; made on first use, torn down at exit.
class RenderEnvironment : public ::testing::Environment {
public:
    static RenderContext* ctx;
    static void ensure() {
        if (ctx) return;
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        if (!PHYSFS_isInit()) {
            ASSERT_NE(PHYSFS_init(nullptr), 0);
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        game_dir() = tmpl;
        std::filesystem::copy_file(test_font_path(), std::filesystem::path(tmpl) / "font.ttf");
        ASSERT_NE(PHYSFS_mount(tmpl.c_str(), nullptr, 0), 0);
        register_metadata_cvars();
        ASSERT_TRUE(renderer_register_cvars());
        ASSERT_TRUE(cvar_set("renderer.vsync", "false"));
        ASSERT_TRUE(cvar_set("renderer.start_headless", "true"));
        ctx = render_context_create(true, false);
        ASSERT_NE(ctx, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (!ctx) return;
        render_context_destroy(ctx);
        ctx = nullptr;
        // Other tests of the same process may have shut the file system down or remounted it since.
        if (PHYSFS_isInit() && PHYSFS_getMountPoint(game_dir().c_str())) PHYSFS_unmount(game_dir().c_str());
        std::filesystem::remove_all(game_dir());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};
inline RenderContext* RenderEnvironment::ctx = nullptr;
inline ::testing::Environment* const g_render_env = ::testing::AddGlobalTestEnvironment(new RenderEnvironment);

// Copies a texture 1:1 (no blending) onto a new transparent target and reads it back as
// R, G, B, A bytes.
inline std::vector<uint8_t> read_texture(RenderContext* ctx, SDL_Texture* tex, int w, int h) {
    std::vector<uint8_t> out;
    SDL_Texture* target = texture_create_target(ctx, w, h);
    if (!target) return out;
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(tex, &mode);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
    SDL_Texture* previous = SDL_GetRenderTarget(ctx->renderer);
    SDL_SetRenderTarget(ctx->renderer, target);
    SDL_Rect r = {0, 0, w, h};
    SDL_RenderCopy(ctx->renderer, tex, &r, &r);
    SDL_SetRenderTarget(ctx->renderer, previous);
    SDL_SetTextureBlendMode(tex, mode);
    uint8_t* px = render_read_pixels(ctx, target, 0, 0, w, h);
    if (px) out.assign(px, px + (size_t)w * h * 4);
    free(px);
    SDL_DestroyTexture(target);
    return out;
}

inline uint32_t pixel_at(const std::vector<uint8_t>& px, int w, int x, int y) {
    size_t i = ((size_t)y * w + x) * 4;
    return (uint32_t)px[i] | (uint32_t)px[i + 1] << 8 | (uint32_t)px[i + 2] << 16 | (uint32_t)px[i + 3] << 24;
}

}  // namespace render_test
