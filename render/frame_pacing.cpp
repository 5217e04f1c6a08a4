// Frames in flight, bounded with GL sync objects. A GL driver queues presented frames and keeps
// each one's vertex data and binned geometry until it has drawn it; a software rasteriser on a
// busy machine falls behind the 60 frames a second the simulation asks for, and its queue (and
// the process's memory) then grows to the driver's own cap, gigabytes for a scene of thousands of
// rotated sprites. Waiting here for the frame before last keeps at most two frames queued, as a
// vsynced swap chain would. Main thread only, with the renderer's GL context current, which
// SDL_RenderPresent leaves so.
#include "render/frame_pacing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/log.h"

namespace {

// GL sync object entry points and values (GL 3.2, ARB_sync, OpenGL ES 3.0); declared here so
// the renderer needs no GL header of its own.
using GLsyncHandle = void*;
using FenceSyncFn = GLsyncHandle (*)(unsigned int condition, unsigned int flags);
using ClientWaitSyncFn = unsigned int (*)(GLsyncHandle sync, unsigned int flags, uint64_t timeout);
using DeleteSyncFn = void (*)(GLsyncHandle sync);
using GetStringFn = const unsigned char* (*)(unsigned int name);

constexpr unsigned int GL_VERSION_NAME = 0x1F02;
constexpr unsigned int GL_SYNC_GPU_COMMANDS_COMPLETE = 0x9117;
constexpr unsigned int GL_SYNC_FLUSH_COMMANDS_BIT = 0x00000001;
constexpr unsigned int GL_TIMEOUT_EXPIRED = 0x911B;
constexpr unsigned int GL_WAIT_FAILED = 0x911D;

// Whether the current context has sync objects: desktop GL 3.2 or ARB_sync, or OpenGL ES 3.0.
bool context_has_sync(GetStringFn get_string) {
    const char* version = get_string ? (const char*)get_string(GL_VERSION_NAME) : nullptr;
    if (!version) return false;
    int major = 0, minor = 0;
    const char* es = "OpenGL ES ";
    if (std::strncmp(version, es, std::strlen(es)) == 0) {
        return std::sscanf(version + std::strlen(es), "%d.%d", &major, &minor) == 2 && major >= 3;
    }
    if (std::sscanf(version, "%d.%d", &major, &minor) == 2 && (major > 3 || (major == 3 && minor >= 2))) return true;
    return SDL_GL_ExtensionSupported("GL_ARB_sync") == SDL_TRUE;
}

}  // namespace

struct FramePacing {
    FenceSyncFn fence_sync;
    ClientWaitSyncFn client_wait_sync;
    DeleteSyncFn delete_sync;
    GLsyncHandle fences[FRAME_PACING_IN_FLIGHT];  // oldest at index 0
    int pending;
};

FramePacing* frame_pacing_create(SDL_Renderer* renderer) {
    SDL_RendererInfo info = {};
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return nullptr;
    if (std::strncmp(info.name, "opengl", 6) != 0) return nullptr;  // "opengl", "opengles2"
    if (!SDL_GL_GetCurrentContext()) return nullptr;
    auto get_string = (GetStringFn)SDL_GL_GetProcAddress("glGetString");
    if (!context_has_sync(get_string)) {
        log_info("Render", "Frames in flight: not bounded (the GL context has no sync objects)");
        return nullptr;
    }
    FramePacing pacing = {};
    pacing.fence_sync = (FenceSyncFn)SDL_GL_GetProcAddress("glFenceSync");
    pacing.client_wait_sync = (ClientWaitSyncFn)SDL_GL_GetProcAddress("glClientWaitSync");
    pacing.delete_sync = (DeleteSyncFn)SDL_GL_GetProcAddress("glDeleteSync");
    if (!pacing.fence_sync || !pacing.client_wait_sync || !pacing.delete_sync) return nullptr;
    FramePacing* result = new (std::nothrow) FramePacing(pacing);
    if (result) log_info("Render", "Frames in flight: at most %d (GL sync objects)", FRAME_PACING_IN_FLIGHT);
    return result;
}

void frame_pacing_destroy(FramePacing* pacing) {
    if (!pacing) return;
    for (int i = 0; i < pacing->pending; ++i) pacing->delete_sync(pacing->fences[i]);
    delete pacing;
}

void frame_pacing_after_present(FramePacing* pacing) {
    if (!pacing) return;
    if (pacing->pending == FRAME_PACING_IN_FLIGHT) {
        GLsyncHandle oldest = pacing->fences[0];
        // A frame the driver has not drawn within the wait is let go: pacing is a bound on memory,
        // never a reason to hang the window.
        const unsigned int status =
            pacing->client_wait_sync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, FRAME_PACING_WAIT_NS);
        if (status == GL_WAIT_FAILED || status == GL_TIMEOUT_EXPIRED) {
            log_debug("Render", "Frame pacing: the driver did not finish a frame (status 0x%x)", status);
        }
        pacing->delete_sync(oldest);
        for (int i = 1; i < pacing->pending; ++i) pacing->fences[i - 1] = pacing->fences[i];
        pacing->pending--;
    }
    GLsyncHandle fence = pacing->fence_sync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence) pacing->fences[pacing->pending++] = fence;
}

int frame_pacing_pending(const FramePacing* pacing) { return pacing ? pacing->pending : 0; }

void frame_pacing_finish(SDL_Renderer* renderer) {
    if (!renderer) return;
    SDL_RenderFlush(renderer);
    if (!SDL_GL_GetCurrentContext()) return;
    using FinishFn = void (*)(void);
    auto finish = (FinishFn)SDL_GL_GetProcAddress("glFinish");
    if (finish) finish();
}
