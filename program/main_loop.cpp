// Main-thread loop and shutdown: renders frames while the simulation thread runs, then tears the
// engine down in a fixed order. Main thread; FrameSync is the only state shared with the simulation.
#include "program/main_loop.h"

#include <SDL.h>
#include <physfs.h>

#include <cstdlib>

#include "audio/audio.h"
#include "devtools/httpd.h"
#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/frame_sync.h"
#include "engine/janitor.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "engine/process.h"
#include "engine/quit_watchdog.h"
#include "input/controllers.h"
#include "program/startup.h"
#include "render/frame_pacing.h"
#include "render/render_context.h"
#include "render/render_frame.h"
#include "script_host/script_host.h"
#include "script_host/simulation.h"
#include "services/httpc.h"

int render_release_buffer(MessageBuffer* buffer)
{
    msgbuf_release(buffer);
    return 1;
}

void engine_main_loop()
{
    g_frame_sync.clock_rebase.store(0);
    g_frame_sync.in_background.store(0);
    g_frame_sync.a11y_activation.store(0);
    g_frame_sync.quit.store(0);

    RenderContext* ctx = g_render_context;
    quit_watchdog_start();
    render_frame(ctx);

    SDL_Thread* sim = SDL_CreateThread(simulation_thread_main, "simulation", ctx);
    if (!sim) startup_fail("Couldn't create simulation thread: %s", SDL_GetError());
    // The simulation's first step only notes the time and the next one loads the game: the driver's
    // drawing code is built meanwhile instead of in the game's first frame (uncapped, start-up did).
    render_warm_up(ctx);

    while (g_frame_sync.quit.load() == 0) {
        render_frame(ctx);
        janitor_pump();
        quit_watchdog_poll();
    }
    if (g_bench_timing_on) {
        // Benchmarks: the time at which every frame the run presented has been drawn.
        frame_pacing_finish(ctx->renderer);
        bench_drained_mark();
    }
    SDL_WaitThread(sim, nullptr);
    quit_watchdog_disarm();

    render_frame(ctx);
    render_release_buffer(ctx->kept_buffer);
    ctx->kept_buffer = nullptr;

    engine_shutdown();
    std::exit(engine_exit_code());
}

void engine_shutdown()
{
    // The runtime hears about the end while the window and the audio device still exist.
    if (script_host_has_vm()) script_host_quit();
    httpc_shutdown();
    if (script_host_has_vm()) script_host_quit_bang();
    audio_quit();
    render_context_destroy(g_render_context);
    g_render_context = nullptr;
    httpd_stop();
    controller_close_all();
    janitor_shutdown();
    msgbuf_pool_shutdown();
    cvar_shutdown();
    log_shutdown();
    SDL_Quit();
    if (PHYSFS_isInit()) PHYSFS_deinit();
}
