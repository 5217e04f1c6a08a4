// Simulation thread and step. Simulation thread only.
// STAND-IN: the simulation step (events to scripts, tick, encoding, hand-off, logs) replaces this.
// Until then the thread keeps the 60 Hz schedule, drains the render thread's event batches,
// publishes the log, and stops on the platform quit event.
#include "script_host/simulation.h"

#include <SDL.h>

#include "engine/frame_sync.h"
#include "engine/janitor.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "render/render_context.h"

static RenderContext* g_sim_ctx = nullptr;
static int32_t g_sim_tick = 0;

static bool drain_events_for_quit()
{
    bool quit = false;
    while (MessageBuffer* batch = msgqueue_pop(g_sim_ctx->event_queue)) {
        uint64_t count = 0;
        if (batch->length >= sizeof count) SDL_memcpy(&count, batch->data, sizeof count);
        uint64_t room = (batch->length - sizeof count) / sizeof(SDL_Event);
        if (count > room) count = 0;
        for (uint64_t i = 0; i < count; ++i) {
            SDL_Event ev;
            SDL_memcpy(&ev, batch->data + sizeof count + i * sizeof(SDL_Event), sizeof ev);
            if (ev.type == SDL_QUIT) quit = true;
        }
        msgbuf_release(batch);
    }
    return quit;
}

bool simulation_step()
{
    if (g_frame_sync.in_background.load()) return true;
    bool quit = drain_events_for_quit();
    LogEntry* logs = log_take_pending();
    if (logs && !janitor_submit(log_publish_job, logs, JANITOR_TARGET_LAST_WORKER, 0)) {
        log_write_entries(logs);
        log_free_entries(logs);
    }
    ++g_sim_tick;
    g_frame_sync.global_tick.store(g_sim_tick);
    return !quit;
}

int simulation_thread_main(void* render_context)
{
    g_sim_ctx = static_cast<RenderContext*>(render_context);
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    const Uint64 freq = SDL_GetPerformanceFrequency();
    const Uint64 step = freq / 60;
    const Uint64 ms = freq / 1000;
    Uint64 next = SDL_GetPerformanceCounter();
    if (g_frame_sync.quit.load()) {
        g_frame_sync.quit.store(1);
        return 0;
    }
    for (;;) {
        if (g_frame_sync.yield_once.load() == 1) {
            g_frame_sync.yield_once.store(0);
            SDL_Delay(1);
        }
        if (!simulation_step()) {
            g_frame_sync.quit.store(1);
            return 0;
        }
        if (g_frame_sync.clock_rebase.load()) {
            next = SDL_GetPerformanceCounter() - ms;
            g_frame_sync.clock_rebase.store(0);
        } else {
            next += step;
        }
        // Sleep in 1 ms slices while at least 2 ms remain, then spin to the slot.
        for (Uint64 c = SDL_GetPerformanceCounter(); c < next && next - c >= 2 * ms; c = SDL_GetPerformanceCounter()) {
            SDL_Delay(1);
        }
        while (SDL_GetPerformanceCounter() < next) {
        }
        if (g_frame_sync.quit.load()) {
            g_frame_sync.quit.store(1);
            return 0;
        }
    }
}
