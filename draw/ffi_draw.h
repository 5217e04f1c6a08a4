// FFI::Draw: the script's native writers of window, cursor, grid, screenshot and primitive records.
// Simulation thread (and the main thread during boot).
#pragma once

#include <mruby.h>

void ffi_draw_register(mrb_state* mrb);   // defines FFI::Draw and its native methods
