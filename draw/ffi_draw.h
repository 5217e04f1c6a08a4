// FFI::Draw: the script's native writers of window, cursor, grid, screenshot and primitive records.
// Simulation thread (and the main thread during start-up and boot, before the simulation thread runs).
#pragma once

#include <mruby.h>

#include <cstdint>

struct MessageBuffer;
struct RenderContext;

void ffi_draw_register(mrb_state* mrb);   // defines FFI::Draw and its 47 native methods (every VM boot)

// RENDER_OP_SET_GRID with the grid-moved bookkeeping; start-up writes its first record through it.
// ctx NULL: no bookkeeping. Returns false when nothing was written (no buffer, failed buffer).
bool ffi_draw_write_set_grid(MessageBuffer* buffer, RenderContext* ctx, float origin_x, float origin_y,
                             int32_t y_direction);

// Whether the origin will be centred once the render thread has run every set-grid record written
// so far (the executor's rule on the last written origin_y); render_context_flag when none was written.
bool ffi_draw_origin_will_be_centered(bool landscape, bool render_context_flag);
void ffi_draw_forget_grid();              // drops the remembered set-grid (tests)
