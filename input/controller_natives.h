// Script bindings of the controller subsystem (FFI::Misc controller natives, stick angles).
#pragma once

#include <mruby.h>

void controller_register_natives(mrb_state* mrb);  // after the framework ran; FFI::Misc must exist
