// Render frame: the main thread's half of every frame. Polls platform events straight into an
// EventBatch (u64 count, then 56-byte event records as polled), runs the command buffers the
// simulation queued, replays the kept buffer when none arrived, presents and measures the rate.
// A frame is due when the simulation published a new tick, or when it waits for this thread.
// Main thread only; shares FrameSync and the two message queues with the simulation thread.
// Cvars: renderer.background_sleep, game_metadata.orientation_both, orientation_current.
#include "render/render_frame.h"

#include <SDL.h>

#include <cstring>

#include "engine/bench_timing.h"
#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/frame_sync.h"
#include "engine/msgbuf.h"
#include "render/executor.h"
#include "render/font.h"
#include "render/frame_pacing.h"
#include "render/render_context.h"

static_assert(sizeof(SDL_Event) == EVENT_RECORD_SIZE, "EventBatch records are SDL_Event unions");

namespace {

int32_t g_last_tick_seen = -2;
uint32_t g_last_loading_frame_at;  // SDL_GetTicks of the last frame drawn while the game loads

bool meta_bool(const char* name) {
    CvarValue v = {};
    if (!cvar_get_value(name, &v)) return false;
    bool result = (v.type == CVAR_TYPE_BOOL || v.type == CVAR_TYPE_INT) && v.i32 != 0;
    cvar_value_free(&v);
    return result;
}

void window_size_changed(RenderContext* ctx) {
    if (meta_bool("game_metadata.orientation_both") && ctx->window) {
        int w = 0, h = 0;
        SDL_GetWindowSize(ctx->window, &w, &h);
        if (h > 0) {
            const float ratio = (float)w / (float)h;
            const bool landscape = ctx->landscape.load() != 0;
            if (ratio < 0.8f && landscape) cvar_set_unlocked("game_metadata.orientation_current", "portrait");
            else if (ratio > 0.8f && !landscape) cvar_set_unlocked("game_metadata.orientation_current", "landscape");
        }
        render_apply_orientation(ctx);
    }
    render_layout_update(ctx);
}

void react_to_event(RenderContext* ctx, const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_APP_WILLENTERBACKGROUND:
            g_frame_sync.in_background.store(1);
            g_frame_sync.clock_rebase.store(0);
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            g_frame_sync.in_background.store(0);
            g_frame_sync.clock_rebase.store(1);
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.windowID == ctx->window_id && ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                window_size_changed(ctx);
            }
            break;
        default:
            break;
    }
}

// Runs the newest (or kept) buffer in full and keeps it for replay.
void run_and_keep(RenderContext* ctx, MessageBuffer* buffer, bool replay) {
    ctx->screen_unpainted = 1;
    render_run_commands(ctx, buffer, false, replay);
    if (ctx->screen_unpainted) {
        // No screen pass painted this frame: show the last clear colour, not stale video memory.
        SDL_SetRenderDrawColor(ctx->renderer, ctx->clear_rgb[0], ctx->clear_rgb[1], ctx->clear_rgb[2], 255);
        SDL_RenderClear(ctx->renderer);
    }
    buffer->read_pos = 0;
    ctx->kept_buffer = buffer;
}

void run_command_buffers(RenderContext* ctx) {
    const int n = msgqueue_count(ctx->command_queue);
    MessageBuffer* newest = nullptr;
    if (n >= 1) {
        for (int i = 0; i < n; ++i) {
            MessageBuffer* buffer = msgqueue_pop(ctx->command_queue);
            if (!buffer) break;
            if (newest) {
                render_run_commands(ctx, newest, true, false);
                msgbuf_release(newest);
            }
            newest = buffer;
        }
    }
    if (newest) {
        msgbuf_release(ctx->kept_buffer);
        ctx->kept_buffer = nullptr;
        run_and_keep(ctx, newest, false);
    } else if (ctx->kept_buffer) {
        MessageBuffer* kept = ctx->kept_buffer;
        ctx->kept_buffer = nullptr;
        run_and_keep(ctx, kept, true);
    } else {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
    }
}

// The pause of a window without keyboard focus saves drawing, not ticks: it ends early once the
// simulation waits for this thread to take its buffers.
void background_sleep(RenderContext* ctx, uint32_t ms) {
    const uint32_t start = SDL_GetTicks();
    while (SDL_GetTicks() - start < ms && msgqueue_waiting(ctx->command_queue) == 0) SDL_Delay(1);
}

}  // namespace

MessageBuffer* render_poll_events(RenderContext* ctx) {
    if (!ctx) return nullptr;
    MessageBuffer* batch = msgbuf_acquire();
    if (!batch) return nullptr;  // events stay with the platform until the next frame
    uint64_t count = 0;
    msgbuf_write_i32(batch, 0);  // the u64 count, written once polling is done
    msgbuf_write_i32(batch, 0);
    // Each event is polled straight into the batch; offsets stay multiples of 8 for the union.
    while (msgbuf_reserve(batch, EVENT_RECORD_SIZE)) {
        SDL_Event* slot = reinterpret_cast<SDL_Event*>(batch->data + batch->length);
        if (!SDL_PollEvent(slot)) break;
        batch->length += EVENT_RECORD_SIZE;
        ++count;
        react_to_event(ctx, *slot);
    }
    if (batch->failed || count == 0) {
        msgbuf_release(batch);
        return nullptr;
    }
    std::memcpy(batch->data, &count, sizeof count);
    return batch;
}

void render_frame(RenderContext* ctx) {
    if (!ctx || !ctx->renderer) return;
    const int32_t tick = g_frame_sync.global_tick.load();
    // Nothing new from the simulation: do not spin. While the game is still loading (global tick
    // -1) frames go on at about 60 a second, so events are polled and the window stays responsive
    // without taking time from the loading simulation. A simulation waiting for this thread to take
    // its buffers gets its frame, new tick or not (a step whose tick the runtime's clock refused
    // queues a buffer too).
    const bool loading = tick < 0;
    const uint32_t now = SDL_GetTicks();
    if (!g_frame_sync.in_background.load() && tick == g_last_tick_seen &&
        msgqueue_waiting(ctx->command_queue) == 0 &&
        (!loading || now - g_last_loading_frame_at < RENDER_LOADING_FRAME_MS)) {
        SDL_Delay(1);
        return;
    }
    if (loading) g_last_loading_frame_at = now;

    bench_frame_mark(BENCH_FRAME_BEGIN);
    if (MessageBuffer* batch = render_poll_events(ctx)) msgqueue_push(ctx->event_queue, batch);

    bench_frame_mark(BENCH_FRAME_RUN);
    SDL_SetRenderTarget(ctx->renderer, ctx->screen_target);
    font_frame_begin(ctx);
    run_command_buffers(ctx);
    bench_frame_mark(BENCH_FRAME_PRESENT);
    SDL_RenderPresent(ctx->renderer);
    frame_pacing_after_present(ctx->frame_pacing);
    bench_frame_done(tick);

    const uint32_t sleep_ms = renderer_cvars.background_sleep;
    if (sleep_ms != 0 && ctx->keyboard_focus.load() == 0) background_sleep(ctx, sleep_ms);

    ctx->frames_rendered++;
    ctx->render_fps = (int)fps_meter_update(&ctx->fps_meter);
    g_last_tick_seen = tick;
}
