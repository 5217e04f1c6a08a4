// Audio hash sync. Simulation thread only.
// STAND-IN: the audio hash sync (sources started, updated and stopped from the runtime's `audio`
// hash) replaces this; until then the engine is silent and the runtime's audio hash is not read.
#include "audio/audio_sync.h"

#include <mruby/class.h>

static mrb_value audio_native_update_simulation_audio_state(mrb_state*, mrb_value)
{
    return mrb_nil_value();
}

void audio_sync(mrb_state*, mrb_value) {}

void audio_sync_register_natives(mrb_state* mrb)
{
    struct RClass* runtime = mrb_class_get(mrb, "QVKRuntime");
    mrb_define_method(mrb, runtime, "update_simulation_audio_state", audio_native_update_simulation_audio_state,
                      MRB_ARGS_NONE());
}
