// Main-thread loop and shutdown: renders frames while the simulation thread runs, then tears the
// engine down in a fixed order. Main thread; FrameSync is the only state shared with the simulation.
#include "program/main_loop.h"

#include <SDL.h>
#include <physfs.h>

#include "audio/audio.h"
#include "devtools/httpd.h"
#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/fileutil.h"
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

// A request waiting at the development server when the engine is ended by force gets its 503
// instead of a connection reset.
static void answer_waiting_requests()
{
    httpd_answer_at_forced_end(300);
}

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
    quit_watchdog_at_forced_end(answer_waiting_requests);
    quit_watchdog_main_loop();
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
    // From here on the watchdog times the shutdown: whatever stalls in it (a game's shutdown method
    // that never returns, a standard output nobody reads) the process still ends.
    quit_watchdog_shutdown_step("the last frame");
    if (g_bench_timing_on) {
        // Benchmarks: the time at which every frame the run presented has been drawn.
        frame_pacing_finish(ctx->renderer);
        bench_drained_mark();
    }
    SDL_WaitThread(sim, nullptr);

    render_frame(ctx);
    render_release_buffer(ctx->kept_buffer);
    ctx->kept_buffer = nullptr;

    engine_shutdown();
    quit_watchdog_shutdown_step("the process's exit");
    quit_watchdog_exit(engine_exit_code());
}

void engine_shutdown()
{
    // The runtime hears about the end while the window and the audio device still exist.
    quit_watchdog_shutdown_step("the game's shutdown method");
    if (script_host_has_vm()) script_host_quit();
    quit_watchdog_shutdown_step("the HTTP client");
    httpc_shutdown();
    quit_watchdog_shutdown_step("the runtime's last work (recording, console history)");
    if (script_host_has_vm()) script_host_quit_bang();
    quit_watchdog_shutdown_step("audio");
    audio_quit();
    quit_watchdog_shutdown_step("the window");
    render_context_destroy(g_render_context);
    g_render_context = nullptr;
    quit_watchdog_shutdown_step("the development server");
    httpd_stop();
    quit_watchdog_shutdown_step("the controllers");
    controller_close_all();
    quit_watchdog_shutdown_step("the janitor");
    janitor_shutdown();
    msgbuf_pool_shutdown();
    cvar_shutdown();
    quit_watchdog_shutdown_step("the log");
    // The development logs first, so that what their bound left out is counted in them.
    native_append_kept_close();
    log_shutdown();
    quit_watchdog_shutdown_step("SDL");
    SDL_Quit();
    if (PHYSFS_isInit()) PHYSFS_deinit();
}
