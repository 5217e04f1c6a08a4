// Primitive encoders: turn script values (Hashes, instance variables, attribute methods, raw
// arguments) into render command stream records, with the engine's defaults, the alpha gate and
// triangle detection in one place. Simulation thread only (the VM's thread). Every record is
// built from values read beforehand and written whole, so a script call that raises can never
// leave half a record behind. Reads the name cache; defaults come from the DrawTarget.
#pragma once

#include <mruby.h>

#include <cstdint>

#include "draw/texture_atlas.h"

struct MessageBuffer;

// Where records go and the engine state that fills their defaults.
struct DrawTarget {
    MessageBuffer* buffer;        // NULL or failed: nothing is written, values are still read
    int32_t texture_scale_enum;   // the render context's current TextureScaleEnum (100 outside HD)
    int32_t scale_quality;        // game_metadata.scale_quality: a sprite's default scale quality
    mrb_value ffi_draw;           // the runtime's FFI::Draw object, handed to draw_override
};

// The sprite attribute list, in encoder order.
enum SpriteAttr : int {
    SPRITE_X, SPRITE_Y, SPRITE_W, SPRITE_H, SPRITE_PATH, SPRITE_ANGLE, SPRITE_A, SPRITE_R, SPRITE_G, SPRITE_B,
    SPRITE_TILE_X, SPRITE_TILE_Y, SPRITE_TILE_W, SPRITE_TILE_H, SPRITE_FLIP_HORIZONTALLY, SPRITE_FLIP_VERTICALLY,
    SPRITE_ANGLE_ANCHOR_X, SPRITE_ANGLE_ANCHOR_Y, SPRITE_SOURCE_X, SPRITE_SOURCE_Y, SPRITE_SOURCE_W, SPRITE_SOURCE_H,
    SPRITE_BLENDMODE_ENUM, SPRITE_ANCHOR_X, SPRITE_ANCHOR_Y, SPRITE_SCALE_QUALITY_ENUM,
    SPRITE_ATTR_COUNT,
};

// The triangle attribute list, in encoder order.
enum TriangleAttr : int {
    TRIANGLE_X, TRIANGLE_Y, TRIANGLE_X2, TRIANGLE_Y2, TRIANGLE_X3, TRIANGLE_Y3, TRIANGLE_R, TRIANGLE_G, TRIANGLE_B,
    TRIANGLE_A, TRIANGLE_PATH, TRIANGLE_SOURCE_X, TRIANGLE_SOURCE_Y, TRIANGLE_SOURCE_X2, TRIANGLE_SOURCE_Y2,
    TRIANGLE_SOURCE_X3, TRIANGLE_SOURCE_Y3, TRIANGLE_BLENDMODE_ENUM, TRIANGLE_R2, TRIANGLE_G2, TRIANGLE_B2,
    TRIANGLE_A2, TRIANGLE_R3, TRIANGLE_G3, TRIANGLE_B3, TRIANGLE_A3,
    TRIANGLE_ATTR_COUNT,
};

struct SpriteValues {
    mrb_value v[SPRITE_ATTR_COUNT];     // nil when absent; flips count as true unless nil or false
};

struct TriangleValues {
    mrb_value v[TRIANGLE_ATTR_COUNT];   // nil when absent
};

struct RectValues {
    mrb_value x, y, w, h, r, g, b, a, blendmode_enum, anchor_x, anchor_y;
};

struct LabelValues {
    mrb_value x, y, z, text, font, size_enum, alignment_enum, r, g, b, a, vertical_alignment_enum, blendmode_enum,
        size_px, anchor_x, anchor_y;
};

struct LineValues {
    mrb_value x, y, w, h, x2, y2, r, g, b, a, blendmode_enum;
};

// Field conversions: Integer low 32 bits / Float truncated toward zero, saturating, NaN 0;
// any number narrowed to float32; everything else takes the fallback.
int32_t draw_value_i32_or(mrb_value value, int32_t fallback);          // int field
float draw_value_f32_or(mrb_value value, float fallback);              // float field
bool draw_alpha_gate(mrb_value a, int32_t* alpha);                     // false: write nothing; nil passes as 255

mrb_value draw_call(mrb_state* mrb, mrb_value object, mrb_sym name, mrb_int argc, const mrb_value* argv);  // engine-to-script call; runs even while an exception is pending; nil when it raised (that exception then stays pending)
void sprite_values_init(SpriteValues* values);                         // every attribute nil
void triangle_values_init(TriangleValues* values);                     // every attribute nil
TextureAtlasLookup atlas_lookup(mrb_state* mrb, mrb_value path);       // Strings only, up to the first NUL

void rcmd_write_sprite(mrb_state* mrb, const DrawTarget& target, const TextureAtlasLookup& atlas, const SpriteValues& s);  // RENDER_OP_SPRITE
void rcmd_write_triangle(mrb_state* mrb, const DrawTarget& target, const TextureAtlasLookup& atlas, const TriangleValues& t);  // RENDER_OP_TRIANGLE
void rcmd_write_rect(mrb_state* mrb, MessageBuffer* buffer, int32_t op, const RectValues& rect);  // SOLID or BORDER, alpha gated
void rcmd_write_solid(mrb_state* mrb, MessageBuffer* buffer, const RectValues& rect);  // RENDER_OP_SOLID
void rcmd_write_label(mrb_state* mrb, MessageBuffer* buffer, const LabelValues& label);  // RENDER_OP_LABEL (may call text.to_s)
void rcmd_write_line(mrb_state* mrb, MessageBuffer* buffer, const LineValues& line);  // RENDER_OP_LINE, no alpha gate
void rcmd_write_a11y_nodes(mrb_state* mrb, MessageBuffer* buffer, mrb_value nodes);  // RENDER_OP_A11Y_NODES from an Array of Hashes

// A sprite that cannot be read (a method it lacks or one that raises, a Hash default that raises)
// is skipped alone and logged once per class and failure; an exception an earlier item left
// pending drops no sprite.
void draw_sprite_reports_forget(mrb_state* mrb);                                            // a new VM, after the framework loaded: its classes are logged afresh
void prim_sprite_from_hash(mrb_state* mrb, const DrawTarget& target, mrb_value hash);       // Hash walked once; :source_x3 makes a triangle
void prim_sprite_from_ivars(mrb_state* mrb, const DrawTarget& target, mrb_value object);    // @-variables; @source_x3 makes a triangle
void prim_sprite_from_methods(mrb_state* mrb, const DrawTarget& target, mrb_value object);  // draw_override, else attribute calls; nil w and h make a triangle
void prim_line_from_hash(mrb_state* mrb, MessageBuffer* buffer, mrb_value hash);            // Hash#[] reads, then rcmd_write_line
void prim_label_from_hash(mrb_state* mrb, MessageBuffer* buffer, mrb_value hash);           // Hash#[] reads, then rcmd_write_label
