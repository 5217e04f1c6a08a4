// Render frame. Main thread only.
// STAND-IN: the render frame and command executor replace this. Until then a frame polls the
// platform events into an EventBatch for the simulation thread, keeps the newest command buffer
// (releasing older ones unread), clears the screen and presents.
#include "render/render_frame.h"

#include <SDL.h>

#include "engine/frame_sync.h"
#include "engine/msgbuf.h"
#include "render/render_context.h"

static int32_t g_last_rendered_tick = -2;

static void poll_events(RenderContext* ctx)
{
    MessageBuffer* batch = nullptr;
    uint64_t count = 0;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (!batch) {
            batch = msgbuf_acquire();
            if (!batch) return;
            msgbuf_write_i32(batch, 0);
            msgbuf_write_i32(batch, 0);
        }
        if (!msgbuf_reserve(batch, sizeof ev)) break;
        SDL_memcpy(batch->data + batch->length, &ev, sizeof ev);
        batch->length += sizeof ev;
        ++count;
    }
    if (!batch) return;
    SDL_memcpy(batch->data, &count, sizeof count);
    msgqueue_push(ctx->event_queue, batch);
}

void render_frame(RenderContext* ctx)
{
    int32_t tick = g_frame_sync.global_tick.load();
    if (!g_frame_sync.in_background.load() && tick == g_last_rendered_tick) {
        SDL_Delay(1);
        return;
    }
    g_last_rendered_tick = tick;
    poll_events(ctx);
    while (MessageBuffer* buffer = msgqueue_pop(ctx->command_queue)) {
        msgbuf_release(ctx->kept_buffer);
        ctx->kept_buffer = buffer;
    }
    if (ctx->renderer) {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
        SDL_RenderPresent(ctx->renderer);
    }
}
