// Frames in flight: after each present the main thread waits until the frame before last has
// been drawn by the GL driver, so a driver that falls behind cannot queue frames (and the memory
// each one holds) without limit. Main thread only; GL renderers with sync objects only.
#pragma once
#include <SDL.h>

constexpr int FRAME_PACING_IN_FLIGHT = 2;          // presented frames the driver may still be drawing
constexpr unsigned long long FRAME_PACING_WAIT_NS = 1000000000ull;  // longest wait for one frame

struct FramePacing;

FramePacing* frame_pacing_create(SDL_Renderer* renderer);   // null when the renderer has no GL sync objects
void frame_pacing_destroy(FramePacing* pacing);             // deletes pending fences; null ignored
void frame_pacing_after_present(FramePacing* pacing);       // fences this frame, waits for the oldest; null ignored
int frame_pacing_pending(const FramePacing* pacing);        // fences not yet waited for; 0 for null
void frame_pacing_finish(SDL_Renderer* renderer);           // benchmarks: returns once every presented frame is
                                                            // drawn (glFinish on a GL renderer)
