// Platform events to script: the RawEvent Hash and the event bridge dispatch. Simulation thread.
#pragma once

#include <SDL.h>
#include <mruby.h>

struct ScriptHost;

void input_intern_event_symbols(mrb_state* mrb);                // event-name cache, once per VM boot
void input_dispatch_event(ScriptHost* host, const SDL_Event* event);  // raw_event, then the event's bridge call
void input_last_mouse(int* x, int* y, int* rel_x, int* rel_y);      // last mouse position and motion (logical)
