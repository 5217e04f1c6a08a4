// Native hot reload: the runtime's synchronous reload of changed script files. Simulation thread.
#pragma once

#include <mruby.h>

void hotload_register_natives(mrb_state* mrb);   // QVKRuntime#reload_requested_ruby_files_synchronously
