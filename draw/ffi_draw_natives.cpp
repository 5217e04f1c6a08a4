// FFI::Draw natives: each method reads its arguments, converts them and appends one record to
// current_command_buffer (nothing when no step is open or the buffer failed). Primitive methods
// are meant for draw_override bodies and the framework's draw methods while a pass is open; the
// top-level ones (window, cursor, grid, accessibility, uploads, screenshots) may be called at any
// time in a step and go through top_level_command_buffer, which keeps them out of an open pass.
// Simulation thread; the main thread during start-up and boot. Reads cvar game_metadata.scale_quality.
#include "draw/ffi_draw.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include <cmath>
#include <cstring>

#include "draw/encoders.h"
#include "draw/pass_encoder.h"
#include "draw/render_stream.h"
#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "render/render_context.h"
#include "render/texture_cache.h"
#include "script_host/mruby_compat.h"
#include "services/ffi_state.h"

namespace {

// The last set-grid record this process wrote: what the render context will hold once it has run
// every buffer written so far.
struct LastGrid {
    bool written;
    float origin_x, origin_y;
};

LastGrid g_last_grid;

constexpr int kMaxPixelArrayPixels = 16384 * 16384;  // refuses absurd sizes before allocating

// ---- argument checks (they raise, so they run before any work) ----

void check_argc(mrb_state* mrb, mrb_int argc, int expected) {
    if (argc != expected) mrb_argnum_error(mrb, argc, expected, expected);
}

void check_string(mrb_state* mrb, mrb_value v) {
    if (!mrb_string_p(v)) mrb_raisef(mrb, E_TYPE_ERROR, "%C cannot be converted to String", mrb_obj_class(mrb, v));
}

void check_string_or_nil(mrb_state* mrb, mrb_value v) {
    if (!mrb_nil_p(v)) check_string(mrb, v);
}

// Integer arguments take an Integer (low 32 bits) or a Float truncated; anything else raises.
int32_t integer_arg(mrb_state* mrb, mrb_value v) {
    if (!mrb_integer_p(v) && !mrb_float_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%C cannot be converted to Integer", mrb_obj_class(mrb, v));
    }
    return draw_value_i32_or(v, 0);
}

// Float arguments take any number.
float float_arg(mrb_state* mrb, mrb_value v) {
    if (!mrb_integer_p(v) && !mrb_float_p(v)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "%C cannot be converted to Float", mrb_obj_class(mrb, v));
    }
    return draw_value_f32_or(v, 0.0f);
}

RenderStr string_field(mrb_value v) {
    if (!mrb_string_p(v)) return RenderStr{nullptr, 0};
    return RenderStr{RSTRING_PTR(v), static_cast<int64_t>(RSTRING_LEN(v))};
}

const mrb_value* args_exactly(mrb_state* mrb, int expected) {
    const mrb_value* argv = nullptr;
    mrb_int argc = 0;
    mrb_get_args(mrb, "*", &argv, &argc);
    check_argc(mrb, argc, expected);
    return argv;
}

int32_t scale_quality_cvar() { return cvar_get_int("game_metadata.scale_quality", 0); }

DrawTarget draw_target(mrb_value self) {
    const RenderContext* ctx = ffi_state()->render_context;
    DrawTarget target;
    target.buffer = current_command_buffer;
    target.texture_scale_enum = ctx ? ctx->texture_scale_enum.load() : TEXTURE_SCALE_100;
    target.scale_quality = scale_quality_cvar();
    target.ffi_draw = self;
    return target;
}

// ---- primitives ----

// A primitive record written while no pass is open (a drawing call made from tick) lands at the
// top level of the stream, where the renderer stops reading: the rest of that frame is not drawn
// and its screenshots are not taken. The record is still written, as the stream defines, but the
// first time in a run the log says which call did it, where, and what to do instead.
bool g_told_outside_pass;

// The step buffer's length before a primitive call, or -1 when a record it writes would be harmless.
int64_t outside_pass_mark() {
    if (g_told_outside_pass || current_command_buffer == nullptr || pass_batch_open()) return -1;
    return static_cast<int64_t>(current_command_buffer->length);
}

void tell_if_written_outside_pass(mrb_state* mrb, int64_t mark) {
    if (mark < 0 || current_command_buffer == nullptr ||
        static_cast<int64_t>(current_command_buffer->length) <= mark) {
        return;
    }
    g_told_outside_pass = true;
    const mrb_value site = script_game_call_site(mrb);
    const int site_length = static_cast<int>(RSTRING_LEN(site));
    log_warn("Draw",
             "* WARNING: ~ffi_draw.%s~ was called outside the frame's drawing, at %.*s: the renderer stops "
             "at what it wrote, so nothing after it is drawn this frame and the frame's screenshots are not "
             "taken. Put what you draw in ~args.outputs~ (or draw it with the ffi_draw handed to a "
             "~draw_override~ method of an object in ~args.outputs~). (Said once a run.)",
             mrb_sym_name(mrb, mrb_get_mid(mrb)), site_length, RSTRING_PTR(site));
}

// draw_solid(_2, _3) and draw_border(_2, _3): x, y, w, h, r, g, b, a [, blendmode_enum [, anchor_x, anchor_y]].
mrb_value rect_native(mrb_state* mrb, int32_t op, int expected) {
    const mrb_value* a = args_exactly(mrb, expected);
    const mrb_value nil = mrb_nil_value();
    RectValues v{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nil, nil, nil};
    if (expected >= 9) v.blendmode_enum = a[8];
    if (expected >= 11) {
        v.anchor_x = a[9];
        v.anchor_y = a[10];
    }
    const int64_t mark = outside_pass_mark();
    rcmd_write_rect(mrb, current_command_buffer, op, v);
    tell_if_written_outside_pass(mrb, mark);
    return nil;
}

mrb_value ffi_draw_native_draw_solid(mrb_state* mrb, mrb_value) { return rect_native(mrb, RENDER_OP_SOLID, 8); }
mrb_value ffi_draw_native_draw_solid_2(mrb_state* mrb, mrb_value) { return rect_native(mrb, RENDER_OP_SOLID, 9); }
mrb_value ffi_draw_native_draw_solid_3(mrb_state* mrb, mrb_value) { return rect_native(mrb, RENDER_OP_SOLID, 11); }
mrb_value ffi_draw_native_draw_border(mrb_state* mrb, mrb_value) { return rect_native(mrb, RENDER_OP_BORDER, 8); }
mrb_value ffi_draw_native_draw_border_2(mrb_state* mrb, mrb_value) { return rect_native(mrb, RENDER_OP_BORDER, 9); }
mrb_value ffi_draw_native_draw_border_3(mrb_state* mrb, mrb_value) { return rect_native(mrb, RENDER_OP_BORDER, 11); }

// The draw_sprite family takes the sprite attribute list in encoder order, cut after `expected`.
mrb_value sprite_native(mrb_state* mrb, mrb_value self, int expected) {
    const mrb_value* a = args_exactly(mrb, expected);
    check_string(mrb, a[SPRITE_PATH]);
    SpriteValues s;
    sprite_values_init(&s);
    for (int i = 0; i < expected; ++i) s.v[i] = a[i];
    const DrawTarget target = draw_target(self);
    const int64_t mark = outside_pass_mark();
    rcmd_write_sprite(mrb, target, atlas_lookup(mrb, s.v[SPRITE_PATH]), s);
    tell_if_written_outside_pass(mrb, mark);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_draw_sprite(mrb_state* mrb, mrb_value self) { return sprite_native(mrb, self, 5); }
mrb_value ffi_draw_native_draw_sprite_2(mrb_state* mrb, mrb_value self) { return sprite_native(mrb, self, 7); }
mrb_value ffi_draw_native_draw_sprite_3(mrb_state* mrb, mrb_value self) { return sprite_native(mrb, self, 22); }
mrb_value ffi_draw_native_draw_sprite_4(mrb_state* mrb, mrb_value self) { return sprite_native(mrb, self, 23); }
mrb_value ffi_draw_native_draw_sprite_5(mrb_state* mrb, mrb_value self) { return sprite_native(mrb, self, 25); }
mrb_value ffi_draw_native_draw_sprite_6(mrb_state* mrb, mrb_value self) { return sprite_native(mrb, self, 26); }

mrb_value ffi_draw_native_draw_sprite_hash(mrb_state* mrb, mrb_value self) {
    mrb_value hash;
    mrb_get_args(mrb, "o", &hash);
    const DrawTarget target = draw_target(self);
    const int64_t mark = outside_pass_mark();
    prim_sprite_from_hash(mrb, target, hash);
    tell_if_written_outside_pass(mrb, mark);
    return mrb_nil_value();
}

// draw_label(_2 .. _5): x, y, text, size_enum, alignment_enum, r, g, b, a, font
// [, vertical_alignment_enum [, blendmode_enum [, size_px [, anchor_x, anchor_y]]]].
mrb_value label_native(mrb_state* mrb, int expected) {
    const mrb_value* a = args_exactly(mrb, expected);
    check_string(mrb, a[2]);
    const mrb_value nil = mrb_nil_value();
    LabelValues v;
    v.x = a[0];
    v.y = a[1];
    v.z = nil;
    v.text = a[2];
    v.size_enum = a[3];
    v.alignment_enum = a[4];
    v.r = a[5];
    v.g = a[6];
    v.b = a[7];
    v.a = a[8];
    v.font = mrb_string_p(a[9]) ? a[9] : nil;  // anything but a String names the default font
    v.vertical_alignment_enum = expected >= 11 ? a[10] : nil;
    v.blendmode_enum = expected >= 12 ? a[11] : nil;
    v.size_px = expected >= 13 ? a[12] : nil;
    v.anchor_x = expected >= 15 ? a[13] : nil;
    v.anchor_y = expected >= 15 ? a[14] : nil;
    const int64_t mark = outside_pass_mark();
    rcmd_write_label(mrb, current_command_buffer, v);
    tell_if_written_outside_pass(mrb, mark);
    return nil;
}

mrb_value ffi_draw_native_draw_label(mrb_state* mrb, mrb_value) { return label_native(mrb, 10); }
mrb_value ffi_draw_native_draw_label_2(mrb_state* mrb, mrb_value) { return label_native(mrb, 11); }
mrb_value ffi_draw_native_draw_label_3(mrb_state* mrb, mrb_value) { return label_native(mrb, 12); }
mrb_value ffi_draw_native_draw_label_4(mrb_state* mrb, mrb_value) { return label_native(mrb, 13); }
mrb_value ffi_draw_native_draw_label_5(mrb_state* mrb, mrb_value) { return label_native(mrb, 15); }

// draw_line(_2): x, y, x2, y2, r, g, b, a [, blendmode_enum]. Unlike the line encoder, gated on alpha.
mrb_value line_native(mrb_state* mrb, int expected) {
    const mrb_value* a = args_exactly(mrb, expected);
    const mrb_value nil = mrb_nil_value();
    int32_t alpha = 0;
    if (!draw_alpha_gate(a[7], &alpha)) return nil;
    LineValues v{a[0], a[1], nil, nil, a[2], a[3], a[4], a[5], a[6], a[7], expected >= 9 ? a[8] : nil};
    const int64_t mark = outside_pass_mark();
    rcmd_write_line(mrb, current_command_buffer, v);
    tell_if_written_outside_pass(mrb, mark);
    return nil;
}

mrb_value ffi_draw_native_draw_line(mrb_state* mrb, mrb_value) { return line_native(mrb, 8); }
mrb_value ffi_draw_native_draw_line_2(mrb_state* mrb, mrb_value) { return line_native(mrb, 9); }

// draw_triangle(_2): the triangle attribute list in encoder order, cut after `expected`. Written
// without an atlas lookup; colours default to white with a path and to black without one.
mrb_value triangle_native(mrb_state* mrb, mrb_value self, int expected) {
    const mrb_value* a = args_exactly(mrb, expected);
    check_string_or_nil(mrb, a[TRIANGLE_PATH]);
    TriangleValues t;
    triangle_values_init(&t);
    for (int i = 0; i < expected; ++i) t.v[i] = a[i];
    if (mrb_nil_p(t.v[TRIANGLE_PATH])) {
        // The encoder's vertex fallback carries these to vertices 2 and 3.
        for (int i = TRIANGLE_R; i <= TRIANGLE_B; ++i) {
            if (mrb_nil_p(t.v[i])) t.v[i] = mrb_fixnum_value(0);
        }
    }
    DrawTarget target = draw_target(self);
    const int64_t mark = outside_pass_mark();
    rcmd_write_triangle(mrb, target, TextureAtlasLookup{false, nullptr}, t);
    tell_if_written_outside_pass(mrb, mark);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_draw_triangle(mrb_state* mrb, mrb_value self) { return triangle_native(mrb, self, 18); }
mrb_value ffi_draw_native_draw_triangle_2(mrb_state* mrb, mrb_value self) { return triangle_native(mrb, self, 26); }

// draw_screenshot: path, then the other sprite arguments in draw_sprite_6 order; the angle carries
// the colour-key tolerance. Tile, flip, anchor and source arguments are read and ignored.
mrb_value ffi_draw_native_draw_screenshot(mrb_state* mrb, mrb_value) {
    const mrb_value* a = args_exactly(mrb, 22);
    check_string(mrb, a[0]);
    RenderScreenshot shot;
    shot.path = string_field(a[0]);
    shot.x = draw_value_f32_or(a[1], 0.0f);
    shot.y = draw_value_f32_or(a[2], 0.0f);
    shot.w = draw_value_f32_or(a[3], 0.0f);
    shot.h = draw_value_f32_or(a[4], 0.0f);
    shot.tolerance = draw_value_i32_or(a[5], 0);
    shot.a = draw_value_i32_or(a[6], 0);
    shot.r = draw_value_i32_or(a[7], 0);
    shot.g = draw_value_i32_or(a[8], 0);
    shot.b = draw_value_i32_or(a[9], 0);
    rstream_write_screenshot(top_level_command_buffer(), shot);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_draw_a11ys(mrb_state* mrb, mrb_value) {
    const mrb_value* a = args_exactly(mrb, 1);
    rcmd_write_a11y_nodes(mrb, top_level_command_buffer(), a[0]);
    return mrb_nil_value();
}

// ---- window, cursor and other top-level records ----

mrb_value ffi_draw_native_set_grid(mrb_state* mrb, mrb_value) {
    mrb_value ox, oy, dir;
    mrb_get_args(mrb, "ooo", &ox, &oy, &dir);
    const float origin_x = float_arg(mrb, ox);
    const float origin_y = float_arg(mrb, oy);
    const int32_t y_direction = integer_arg(mrb, dir);
    ffi_draw_write_set_grid(top_level_command_buffer(), ffi_state()->render_context, origin_x, origin_y,
                            y_direction);
    return mrb_nil_value();
}

mrb_value text_op(mrb_state* mrb, int32_t op) {
    mrb_value text;
    mrb_get_args(mrb, "S", &text);
    rstream_write_text_op(top_level_command_buffer(), op, string_field(text));
    return mrb_nil_value();
}

mrb_value ffi_draw_native_unload_sprite(mrb_state* mrb, mrb_value) { return text_op(mrb, RENDER_OP_UNLOAD_SPRITE); }
mrb_value ffi_draw_native_set_system_cursor(mrb_state* mrb, mrb_value) {
    return text_op(mrb, RENDER_OP_SET_SYSTEM_CURSOR);
}
mrb_value ffi_draw_native_set_window_title(mrb_state* mrb, mrb_value) { return text_op(mrb, RENDER_OP_WINDOW_TITLE); }
mrb_value ffi_draw_native_openurl(mrb_state* mrb, mrb_value) { return text_op(mrb, RENDER_OP_OPEN_URL); }

mrb_value ffi_draw_native_set_cursor(mrb_state* mrb, mrb_value) {
    mrb_value path, hx, hy;
    mrb_get_args(mrb, "ooo", &path, &hx, &hy);
    check_string_or_nil(mrb, path);
    RenderSetCursor cursor;
    cursor.path = string_field(path);
    cursor.hot_x = integer_arg(mrb, hx);
    cursor.hot_y = integer_arg(mrb, hy);
    rstream_write_set_cursor(top_level_command_buffer(), cursor);
    return mrb_nil_value();
}

mrb_value flag_op(mrb_state* mrb, int32_t op) {
    mrb_value on;
    mrb_get_args(mrb, "o", &on);
    rstream_write_value_op(top_level_command_buffer(), op, mrb_test(on) ? 1 : 0);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_toggle_cursor(mrb_state* mrb, mrb_value) { return flag_op(mrb, RENDER_OP_SHOW_CURSOR); }
mrb_value ffi_draw_native_toggle_fullscreen(mrb_state* mrb, mrb_value) { return flag_op(mrb, RENDER_OP_FULLSCREEN); }

mrb_value bare_op(mrb_state* mrb, int32_t op) {
    mrb_get_args(mrb, "");
    rstream_write_op(top_level_command_buffer(), op);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_raise_window(mrb_state* mrb, mrb_value) { return bare_op(mrb, RENDER_OP_RAISE_WINDOW); }
mrb_value ffi_draw_native_move_window_to_next_display(mrb_state* mrb, mrb_value) {
    return bare_op(mrb, RENDER_OP_NEXT_DISPLAY);
}
mrb_value ffi_draw_native_maximize_window(mrb_state* mrb, mrb_value) { return bare_op(mrb, RENDER_OP_MAXIMIZE_WINDOW); }
mrb_value ffi_draw_native_toggle_orientation(mrb_state* mrb, mrb_value) {
    return bare_op(mrb, RENDER_OP_TOGGLE_ORIENTATION);
}
mrb_value ffi_draw_native_toggle_orientation_no_resize(mrb_state* mrb, mrb_value) {
    return bare_op(mrb, RENDER_OP_TOGGLE_ORIENTATION_NO_RESIZE);
}
mrb_value ffi_draw_native_toggle_hd_letterbox(mrb_state* mrb, mrb_value) { return bare_op(mrb, RENDER_OP_HD_LETTERBOX); }

mrb_value ffi_draw_native_set_mouse_grab(mrb_state* mrb, mrb_value) {
    mrb_value mode;
    mrb_get_args(mrb, "o", &mode);
    rstream_write_value_op(top_level_command_buffer(), RENDER_OP_MOUSE_GRAB, integer_arg(mrb, mode));
    return mrb_nil_value();
}

mrb_value ffi_draw_native_set_window_scale(mrb_state* mrb, mrb_value) {
    mrb_value scale, aw = mrb_nil_value(), ah = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &scale, &aw, &ah);
    RenderWindowScale ws;
    ws.scale = draw_value_f32_or(scale, 1.0f);
    ws.aspect_w = draw_value_i32_or(aw, 0);
    ws.aspect_h = draw_value_i32_or(ah, 0);
    if (ws.aspect_w == 0) ws.aspect_w = 16;
    if (ws.aspect_h == 0) ws.aspect_h = 9;
    rstream_write_window_scale(top_level_command_buffer(), ws);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_set_window_size(mrb_state* mrb, mrb_value) {
    mrb_value w, h;
    mrb_get_args(mrb, "oo", &w, &h);
    int32_t iw = draw_value_i32_or(w, 0);
    int32_t ih = draw_value_i32_or(h, 0);
    if (iw == 0) iw = 1280;
    if (ih == 0) ih = 720;
    rstream_write_pair_op(top_level_command_buffer(), RENDER_OP_WINDOW_SIZE, iw, ih);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_set_window_position(mrb_state* mrb, mrb_value) {
    mrb_value x, y;
    mrb_get_args(mrb, "oo", &x, &y);
    rstream_write_pair_op(top_level_command_buffer(), RENDER_OP_WINDOW_POSITION, draw_value_i32_or(x, 0),
                          draw_value_i32_or(y, 0));
    return mrb_nil_value();
}

mrb_value ffi_draw_native_set_scale_quality(mrb_state* mrb, mrb_value) {
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    const int32_t quality = draw_value_i32_or(value, 0);
    if (quality < 0 || quality > 2) mrb_raise(mrb, E_ARGUMENT_ERROR, "Invalid scale quality. Must be 0, 1, or 2.");
    rstream_write_value_op(top_level_command_buffer(), RENDER_OP_SCALE_QUALITY, quality);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_set_hd_max_scale(mrb_state* mrb, mrb_value) {
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    rstream_write_value_op(top_level_command_buffer(), RENDER_OP_HD_MAX_SCALE, draw_value_i32_or(value, 0));
    return mrb_nil_value();
}

// The Array is converted whole before anything is written; an Array holding fewer than w*h
// elements, a negative or absurd size, or no memory for the block writes nothing.
mrb_value ffi_draw_native_upload_pixel_array(mrb_state* mrb, mrb_value) {
    mrb_value name, wv, hv, pixels;
    mrb_get_args(mrb, "SooA", &name, &wv, &hv, &pixels);
    const int32_t w = integer_arg(mrb, wv);
    const int32_t h = integer_arg(mrb, hv);
    if (w < 0 || h < 0) return mrb_nil_value();
    const int64_t count = static_cast<int64_t>(w) * static_cast<int64_t>(h);
    if (count > kMaxPixelArrayPixels || count > static_cast<int64_t>(RARRAY_LEN(pixels))) return mrb_nil_value();
    {
        uint32_t* block = static_cast<uint32_t*>(SDL_malloc(static_cast<size_t>(count > 0 ? count : 1) * 4));
        if (block == nullptr) return mrb_nil_value();
        const mrb_value* elements = RARRAY_PTR(pixels);
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t word = static_cast<uint32_t>(draw_value_i32_or(elements[i], 0));
            // 0xAABBGGRR little-endian: the bytes are R, G, B, A.
            uint8_t* p = reinterpret_cast<uint8_t*>(block + i);
            p[0] = static_cast<uint8_t>(word);
            p[1] = static_cast<uint8_t>(word >> 8);
            p[2] = static_cast<uint8_t>(word >> 16);
            p[3] = static_cast<uint8_t>(word >> 24);
        }
        RenderPixelArray record;
        record.name = string_field(name);
        record.w = w;
        record.h = h;
        record.pixels = reinterpret_cast<const uint8_t*>(block);
        rstream_write_pixel_array(top_level_command_buffer(), record);
        SDL_free(block);
    }
    return mrb_nil_value();
}

// A pixel array the framework did not upload because its pixel count is not w x h: the renderer
// notes it, so a sprite drawing that name as the placeholder names the cause.
mrb_value ffi_draw_native_note_pixel_array_not_uploaded(mrb_state* mrb, mrb_value) {
    mrb_value name, countv, wv, hv;
    mrb_get_args(mrb, "Sooo", &name, &countv, &wv, &hv);
    const int64_t count = mrb_integer_p(countv) ? static_cast<int64_t>(mrb_integer(countv)) : 0;
    texture_note_refused_pixel_array(ffi_state()->render_context, mrb_string_value_cstr(mrb, &name), count,
                                     integer_arg(mrb, wv), integer_arg(mrb, hv));
    return mrb_nil_value();
}

mrb_value push_render_event(mrb_state* mrb, Uint32 type) {
    mrb_get_args(mrb, "");
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    SDL_PushEvent(&event);
    return mrb_nil_value();
}

mrb_value ffi_draw_native_simulate_render_targets_reset(mrb_state* mrb, mrb_value) {
    return push_render_event(mrb, SDL_RENDER_TARGETS_RESET);
}
mrb_value ffi_draw_native_simulate_render_device_reset(mrb_state* mrb, mrb_value) {
    return push_render_event(mrb, SDL_RENDER_DEVICE_RESET);
}

struct NativeDef {
    const char* name;
    mrb_func_t func;
    mrb_aspec aspec;
};

const NativeDef kNatives[] = {
    {"draw_solid",                    ffi_draw_native_draw_solid,                    MRB_ARGS_REQ(8)},
    {"draw_solid_2",                  ffi_draw_native_draw_solid_2,                  MRB_ARGS_REQ(9)},
    {"draw_solid_3",                  ffi_draw_native_draw_solid_3,                  MRB_ARGS_REQ(11)},
    {"draw_border",                   ffi_draw_native_draw_border,                   MRB_ARGS_REQ(8)},
    {"draw_border_2",                 ffi_draw_native_draw_border_2,                 MRB_ARGS_REQ(9)},
    {"draw_border_3",                 ffi_draw_native_draw_border_3,                 MRB_ARGS_REQ(11)},
    {"draw_sprite",                   ffi_draw_native_draw_sprite,                   MRB_ARGS_REQ(5)},
    {"draw_sprite_2",                 ffi_draw_native_draw_sprite_2,                 MRB_ARGS_REQ(7)},
    {"draw_sprite_3",                 ffi_draw_native_draw_sprite_3,                 MRB_ARGS_REQ(22)},
    {"draw_sprite_4",                 ffi_draw_native_draw_sprite_4,                 MRB_ARGS_REQ(23)},
    {"draw_sprite_5",                 ffi_draw_native_draw_sprite_5,                 MRB_ARGS_REQ(25)},
    {"draw_sprite_6",                 ffi_draw_native_draw_sprite_6,                 MRB_ARGS_REQ(26)},
    {"draw_sprite_hash",              ffi_draw_native_draw_sprite_hash,              MRB_ARGS_REQ(1)},
    {"draw_label",                    ffi_draw_native_draw_label,                    MRB_ARGS_REQ(10)},
    {"draw_label_2",                  ffi_draw_native_draw_label_2,                  MRB_ARGS_REQ(11)},
    {"draw_label_3",                  ffi_draw_native_draw_label_3,                  MRB_ARGS_REQ(12)},
    {"draw_label_4",                  ffi_draw_native_draw_label_4,                  MRB_ARGS_REQ(13)},
    {"draw_label_5",                  ffi_draw_native_draw_label_5,                  MRB_ARGS_REQ(15)},
    {"draw_line",                     ffi_draw_native_draw_line,                     MRB_ARGS_REQ(8)},
    {"draw_line_2",                   ffi_draw_native_draw_line_2,                   MRB_ARGS_REQ(9)},
    {"draw_triangle",                 ffi_draw_native_draw_triangle,                 MRB_ARGS_REQ(18)},
    {"draw_triangle_2",               ffi_draw_native_draw_triangle_2,               MRB_ARGS_REQ(26)},
    {"draw_screenshot",               ffi_draw_native_draw_screenshot,               MRB_ARGS_REQ(22)},
    {"draw_a11ys",                    ffi_draw_native_draw_a11ys,                    MRB_ARGS_REQ(1)},
    {"set_grid",                      ffi_draw_native_set_grid,                      MRB_ARGS_REQ(3)},
    {"unload_sprite",                 ffi_draw_native_unload_sprite,                 MRB_ARGS_REQ(1)},
    {"set_cursor",                    ffi_draw_native_set_cursor,                    MRB_ARGS_REQ(3)},
    {"set_system_cursor",             ffi_draw_native_set_system_cursor,             MRB_ARGS_REQ(1)},
    {"toggle_cursor",                 ffi_draw_native_toggle_cursor,                 MRB_ARGS_REQ(1)},
    {"raise_window",                  ffi_draw_native_raise_window,                  MRB_ARGS_NONE()},
    {"set_mouse_grab",                ffi_draw_native_set_mouse_grab,                MRB_ARGS_REQ(1)},
    {"toggle_fullscreen",             ffi_draw_native_toggle_fullscreen,             MRB_ARGS_REQ(1)},
    {"set_window_scale",              ffi_draw_native_set_window_scale,              MRB_ARGS_ARG(1, 2)},
    {"set_window_size",               ffi_draw_native_set_window_size,               MRB_ARGS_REQ(2)},
    {"set_window_position",           ffi_draw_native_set_window_position,           MRB_ARGS_REQ(2)},
    {"set_window_title",              ffi_draw_native_set_window_title,              MRB_ARGS_REQ(1)},
    {"move_window_to_next_display",   ffi_draw_native_move_window_to_next_display,   MRB_ARGS_NONE()},
    {"maximize_window",               ffi_draw_native_maximize_window,               MRB_ARGS_NONE()},
    {"toggle_orientation",            ffi_draw_native_toggle_orientation,            MRB_ARGS_NONE()},
    {"toggle_orientation_no_resize",  ffi_draw_native_toggle_orientation_no_resize,  MRB_ARGS_NONE()},
    {"set_scale_quality",             ffi_draw_native_set_scale_quality,             MRB_ARGS_REQ(1)},
    {"set_hd_max_scale",              ffi_draw_native_set_hd_max_scale,              MRB_ARGS_REQ(1)},
    {"toggle_hd_letterbox",           ffi_draw_native_toggle_hd_letterbox,           MRB_ARGS_NONE()},
    {"upload_pixel_array",            ffi_draw_native_upload_pixel_array,            MRB_ARGS_REQ(4)},
    {"note_pixel_array_not_uploaded", ffi_draw_native_note_pixel_array_not_uploaded, MRB_ARGS_REQ(4)},
    {"openurl",                       ffi_draw_native_openurl,                       MRB_ARGS_REQ(1)},
    {"simulate_render_targets_reset", ffi_draw_native_simulate_render_targets_reset, MRB_ARGS_NONE()},
    {"simulate_render_device_reset",  ffi_draw_native_simulate_render_device_reset,  MRB_ARGS_NONE()},
};

}  // namespace

bool ffi_draw_write_set_grid(MessageBuffer* buffer, RenderContext* ctx, float origin_x, float origin_y,
                             int32_t y_direction) {
    if (ctx != nullptr) {
        // The centre the render context knows: half the logical width while its origin is centred.
        const float centre_x = ctx->origin_centered.load() ? (ctx->landscape.load() ? 640.0f : 360.0f) : 0.0f;
        if (std::fabs(centre_x - origin_x) > 0.01f) grid_moved_tick = ctx->tick_count_copy[1].load();
    }
    const RenderSetGrid grid{origin_x, origin_y, y_direction};
    if (!rstream_write_set_grid(buffer, grid)) return false;
    g_last_grid = LastGrid{true, origin_x, origin_y};
    return true;
}

bool ffi_draw_origin_will_be_centered(bool landscape, bool render_context_flag) {
    if (!g_last_grid.written) return render_context_flag;
    // The executor's rule: the origin is centred when the truncated origin_y is half the canvas height.
    const float y = g_last_grid.origin_y;
    if (!(y == y) || y >= 2147483647.0f || y <= -2147483648.0f) return false;
    return static_cast<int32_t>(y) == (landscape ? 360 : 640);
}

void ffi_draw_forget_grid() { g_last_grid = LastGrid{false, 0.0f, 0.0f}; }

void ffi_draw_register(mrb_state* mrb) {
    draw_sprite_reports_forget(mrb);  // the last VM's classes are gone; their addresses may come back
    struct RClass* ffi = mrb_define_module(mrb, "FFI");
    struct RClass* draw = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    for (const NativeDef& d : kNatives) mrb_define_method(mrb, draw, d.name, d.func, d.aspec);
}
