// Platform events to script. Simulation thread only.
// STAND-IN: the RawEvent conversion and the event bridge (keys, mouse, text, touch, controllers)
// replace this; until then events reach no script method (the simulation step itself still turns
// the platform quit event into the quit request).
#include "input/events.h"

void input_intern_event_symbols(mrb_state*) {}

void input_dispatch_event(ScriptHost*, const SDL_Event*) {}

void input_last_mouse(int* x, int* y, int* rel_x, int* rel_y)
{
    *x = *y = *rel_x = *rel_y = 0;
}
