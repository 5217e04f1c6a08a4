// Platform events to script: the RawEvent Hash (raw_event) and the event bridge's dispatch into
// the runtime's CBridge methods. Simulation thread.
#pragma once

#include <SDL.h>
#include <mruby.h>

struct ScriptHost;
struct RenderContext;

void input_intern_event_symbols(mrb_state* mrb);                 // event-name cache, once per VM boot
void input_send_raw_event(RenderContext* ctx, const SDL_Event* event, ScriptHost* host);  // runtime.raw_event(Hash)
void input_dispatch_event(ScriptHost* host, RenderContext* ctx, const SDL_Event* event);  // raw_event, then the event's bridge call
void input_event_release(SDL_Event* event);                      // frees what the platform handed over with the event (dropped text)
void input_last_mouse(int* x, int* y, int* rel_x, int* rel_y);   // last converted mouse position and raw motion
