// Render frame: one turn of the main thread's drawing: platform events into an EventBatch for
// the simulation thread, the queued command buffers executed (older ones caught up, the newest
// in full, the kept one replayed when nothing new arrived), the frame presented and counted.
// Main thread only.
#pragma once

#include <cstdint>

struct RenderContext;
struct MessageBuffer;

constexpr uint64_t EVENT_RECORD_SIZE = 56;   // one platform event record of an EventBatch
constexpr uint32_t RENDER_LOADING_FRAME_MS = 16;  // frame spacing while the game loads (global tick -1)

void render_frame(RenderContext* ctx);                 // one main-thread frame; null context does nothing
MessageBuffer* render_poll_events(RenderContext* ctx); // polls every pending event into a new EventBatch; null when none
