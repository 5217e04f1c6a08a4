// Audio hash sync: once per simulation step, the runtime's `audio` hash drives the sound layer.
// Simulation thread only.
#pragma once

#include <mruby.h>

void audio_sync(mrb_state* mrb, mrb_value runtime);  // starts, updates and stops sources from runtime.audio
void audio_sync_register_natives(mrb_state* mrb);    // QVKRuntime#update_simulation_audio_state
