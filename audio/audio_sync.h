// Audio hash sync: once per simulation step (and from script), the runtime's `audio` hash drives the
// sound layer. Simulation thread only.
#pragma once

#include <mruby.h>

#include <cstdint>

void audio_sync(mrb_state* mrb, mrb_value runtime);              // one pass over runtime.audio; a nested call does nothing
void audio_sync_register_natives(mrb_state* mrb);                // QVKRuntime#update_simulation_audio_state; interns the entry keys
float* audio_generator_call(void* user, uint32_t* out_count);    // AudioGenerator of callable input: samples of one `call`, NULL at the end
