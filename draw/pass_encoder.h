// Pass encoding: turns every outputs object the tick filled (render targets, then the screen)
// into the pass batch of the step's command buffer, walking each object's sixteen collections in
// their fixed order and handing every item to the encoder that fits its kind. Simulation thread
// only, once per step after the tick. The caller fills PassEncodeContext from the script host,
// the render context (read without a lock; a value one frame old is fine) and game_metadata.
#pragma once

#include <mruby.h>

#include <cstdint>

#include "draw/encoders.h"

// The global tick copy current when a set-grid call last moved the origin away from the centre
// the render context knows; compared with the published tick to place the letterbox solid.
extern int32_t grid_moved_tick;

struct PassEncodeContext {
    DrawTarget target;                   // buffer, texture scale, scale quality, FFI::Draw object
    mrb_value runtime;                   // the runtime object ($qvk)
    struct RClass* open_entity_class;    // QVK::OpenEntity (NULL: none)
    struct RClass* strict_entity_class;  // QVK::StrictEntity (NULL: none)
    struct RClass* attr_sprite_module;   // AttrSprite (NULL: none)
    struct RClass* top_level_outputs_class;  // the screen's outputs class (NULL: no pass is the screen)
    bool production;                     // debug collections are not drawn
    bool hd_letterbox;                   // game_metadata.hd_letterbox
    int32_t orientation_w, orientation_h;  // logical canvas size
    bool origin_centered;                // render context's flag
    int32_t tick_count_copy;             // global tick copy published by the previous step
};

// Where the window, cursor, grid, title, accessibility, upload, URL and screenshot records of
// FFI::Draw go: the step's buffer, except while encode_passes has its pass batch open (a
// draw_override or the game's primitives method may call them), when they are held back and
// written after the batch and its screenshots, in call order, so no pass is cut by them.
// NULL when no step is open.
MessageBuffer* top_level_command_buffer();
bool pass_batch_open();                                                      // encode_passes is writing its passes: primitives land in one

void encode_passes(mrb_state* mrb, const PassEncodeContext& ctx);            // pixel arrays, the batch, screenshots; clears a pending exception at the end
void frame_emit_sprite(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item);     // sprites and :sprite primitives
void frame_emit_label(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item);      // labels and :label primitives
void frame_emit_line(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item);       // lines and :line primitives
void frame_emit_primitive(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item);  // primitives: by primitive_marker
