// Shared set-up of the fuzz targets: the virtual file system over a private temporary directory
// (fuzz inputs that are files are written there), the engine's cvars, and an offscreen render
// context with the test font as "font.ttf". Made once per fuzzing process.
#pragma once

#include <SDL.h>
#include <physfs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/msgbuf.h"
#include "render/render_context.h"

namespace fuzz_env {

inline std::string& dir() {
    static std::string d;
    return d;
}

// The virtual file system, mounted over a fresh temporary directory; logging and cvars are up.
inline void files() {
    if (!dir().empty()) return;
    char tmpl[] = "/tmp/velmor-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir() = tmpl;
    if (!PHYSFS_isInit() && !PHYSFS_init(nullptr)) abort();
    if (!PHYSFS_mount(tmpl, nullptr, 0)) abort();
    if (!PHYSFS_setWriteDir(tmpl)) abort();
    log_start();
    msgbuf_pool_init();
}

// Log entries wait for a simulation step that never comes here: drop them after every input.
inline void drain_log() { log_free_entries(log_take_pending()); }

// Writes the input as the file rel below the mounted directory.
inline void put(const char* rel, const uint8_t* data, size_t size) {
    files();
    const std::string path = dir() + "/" + rel;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// An offscreen render context (headless window) with the test font as the default font.
inline RenderContext* render() {
    static RenderContext* ctx = nullptr;
    if (ctx) return ctx;
    files();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) abort();
    const char* font = getenv("VELMOR_TEST_FONT");
    if (!font) font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    FILE* in = fopen(font, "rb");
    if (!in) abort();
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    fclose(in);
    put("font.ttf", (const uint8_t*)bytes.data(), bytes.size());
    if (!metadata_register_cvars() || !renderer_register_cvars()) abort();
    cvar_set("renderer.vsync", "false");
    cvar_set("renderer.start_headless", "true");
    ctx = render_context_create(true, false);
    if (!ctx) abort();
    return ctx;
}

}  // namespace fuzz_env
