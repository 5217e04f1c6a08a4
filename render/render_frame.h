// Render frame: one turn of the main thread's drawing: platform events into an EventBatch, the
// queued command buffers executed, the frame presented. Main thread only.
#pragma once

struct RenderContext;

void render_frame(RenderContext* ctx);   // polls events, runs queued command buffers, presents
