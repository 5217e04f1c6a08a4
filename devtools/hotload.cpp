// Native hot reload. Simulation thread only.
// STAND-IN: the native synchronous reload of changed script files replaces this; until then the
// runtime's request to reload synchronously does nothing.
#include "devtools/hotload.h"

#include <mruby/class.h>

static mrb_value hotload_native_reload_synchronously(mrb_state*, mrb_value)
{
    return mrb_nil_value();
}

void hotload_register_natives(mrb_state* mrb)
{
    struct RClass* runtime = mrb_class_get(mrb, "QVKRuntime");
    mrb_define_method(mrb, runtime, "reload_requested_ruby_files_synchronously", hotload_native_reload_synchronously,
                      MRB_ARGS_NONE());
}
