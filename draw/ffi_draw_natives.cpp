// FFI::Draw natives. Simulation thread (and the main thread during boot).
// STAND-IN: the FFI::Draw native methods (window, cursor, grid, screenshot and primitive records)
// replace this; until then the class exists so the runtime can make its drawing object.
#include "draw/ffi_draw.h"

#include <mruby/class.h>

void ffi_draw_register(mrb_state* mrb)
{
    struct RClass* ffi = mrb_module_get(mrb, "FFI");
    mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
}
