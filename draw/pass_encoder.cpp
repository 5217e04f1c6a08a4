// Pass encoding and primitive dispatch (see pass_encoder.h). Simulation thread only.
// Every script call here is an engine-to-script call: one that raises yields nil and the walk
// goes on; the exception stays pending until the step's encoding ends (the sprite readers set it
// aside, and report and clear a sprite's own). Reads game_metadata.hd_letterbox through the context.
#include "draw/pass_encoder.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstring>

#include "draw/ffi_draw.h"
#include "draw/render_stream.h"
#include "engine/msgbuf.h"
#include "script_host/mruby_compat.h"
#include "script_host/name_cache.h"

int32_t grid_moved_tick = 0;

namespace {

// Top-level records written while the pass batch is open wait here until it is closed.
struct HeldRecords {
    bool batch_open;
    MessageBuffer* held;  // made on first use, kept for later steps unless it grew large
};
HeldRecords g_held;

// Appends the held records to the step's buffer. Their string fields are padded from the start of
// the held buffer and every record is a whole number of words, so they stay aligned. A held record
// that could not be kept fails the step's buffer: the step is dropped, as for any failed buffer,
// rather than shown without it.
void write_held_records(MessageBuffer* buffer) {
    MessageBuffer* held = g_held.held;
    if (!held) return;
    if (held->failed) {
        if (buffer) buffer->failed = 1;
    } else if (held->length > 0 && msgbuf_reserve(buffer, held->length)) {
        std::memcpy(buffer->data + buffer->length, held->data, held->length);
        buffer->length += held->length;
    }
    if (held->capacity > MSGBUF_POOL_MAX_KEPT_CAPACITY) {
        msgbuf_destroy(held);
        g_held.held = nullptr;
        return;
    }
    held->length = 0;
    held->read_pos = 0;
    held->failed = 0;
}

mrb_value call0(mrb_state* mrb, mrb_value object, mrb_sym name) { return draw_call(mrb, object, name, 0, nullptr); }
mrb_value call1(mrb_state* mrb, mrb_value object, mrb_sym name, mrb_value arg) {
    return draw_call(mrb, object, name, 1, &arg);
}

bool is_a(mrb_state* mrb, mrb_value item, struct RClass* klass) {
    return klass != nullptr && mrb_obj_is_kind_of(mrb, item, klass);
}

// An object that defines draw_override draws itself through the FFI::Draw object.
bool draw_overridden(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item) {
    if (!mrb_respond_to(mrb, item, g_names.draw_override)) return false;
    call1(mrb, item, g_names.draw_override, ctx.target.ffi_draw);
    return true;
}

// Calls an attribute method only when the object answers it (nil otherwise).
mrb_value call_if(mrb_state* mrb, mrb_value object, mrb_sym name) {
    return mrb_respond_to(mrb, object, name) ? call0(mrb, object, name) : mrb_nil_value();
}

RenderStr name_field(mrb_state* mrb, mrb_value name) {
    if (mrb_string_p(name)) return RenderStr{RSTRING_PTR(name), static_cast<int64_t>(RSTRING_LEN(name))};
    if (mrb_symbol_p(name)) {
        mrb_int length = 0;
        const char* text = mrb_sym_name_len(mrb, mrb_symbol(name), &length);
        if (text) return RenderStr{text, static_cast<int64_t>(length)};
    }
    return RenderStr{nullptr, 0};
}

mrb_value element(mrb_state* mrb, mrb_value array, mrb_int index) {
    (void)mrb;  // mrb_ary_ref may not use it
    return mrb_array_p(array) ? mrb_ary_ref(mrb, array, index) : mrb_nil_value();
}

enum ItemHandler { HANDLE_DRAW_SOLID, HANDLE_SPRITE, HANDLE_PRIMITIVE, HANDLE_LABEL, HANDLE_LINE, HANDLE_DRAW_BORDER,
                   HANDLE_DRAW_PRIMITIVE };

struct Collection {
    mrb_sym NameCache::* name;
    ItemHandler handler;
    bool debug;  // not walked in a production run
};

// Everything solid first, each static twin right after its per-tick collection.
constexpr Collection kCollections[] = {
    {&NameCache::solids, HANDLE_DRAW_SOLID, false},
    {&NameCache::static_solids, HANDLE_DRAW_SOLID, false},
    {&NameCache::sprites, HANDLE_SPRITE, false},
    {&NameCache::static_sprites, HANDLE_SPRITE, false},
    {&NameCache::primitives, HANDLE_PRIMITIVE, false},
    {&NameCache::static_primitives, HANDLE_PRIMITIVE, false},
    {&NameCache::labels, HANDLE_LABEL, false},
    {&NameCache::static_labels, HANDLE_LABEL, false},
    {&NameCache::lines, HANDLE_LINE, false},
    {&NameCache::static_lines, HANDLE_LINE, false},
    {&NameCache::borders, HANDLE_DRAW_BORDER, false},
    {&NameCache::static_borders, HANDLE_DRAW_BORDER, false},
    {&NameCache::debug, HANDLE_DRAW_PRIMITIVE, true},
    {&NameCache::static_debug, HANDLE_DRAW_PRIMITIVE, true},
    {&NameCache::reserved, HANDLE_DRAW_PRIMITIVE, false},
    {&NameCache::static_reserved, HANDLE_DRAW_PRIMITIVE, false},
};

void emit_item(mrb_state* mrb, const PassEncodeContext& ctx, ItemHandler handler, mrb_value item) {
    switch (handler) {
        case HANDLE_SPRITE:
            frame_emit_sprite(mrb, ctx, item);
            return;
        case HANDLE_LABEL:
            frame_emit_label(mrb, ctx, item);
            return;
        default:
            break;
    }
    if (mrb_nil_p(item)) return;  // the other collections skip nil items
    switch (handler) {
        case HANDLE_DRAW_SOLID:
            call1(mrb, ctx.runtime, g_names.draw_solid, item);
            break;
        case HANDLE_PRIMITIVE:
            frame_emit_primitive(mrb, ctx, item);
            break;
        case HANDLE_LINE:
            frame_emit_line(mrb, ctx, item);
            break;
        case HANDLE_DRAW_BORDER:
            call1(mrb, ctx.runtime, g_names.draw_border, item);
            break;
        default:
            call1(mrb, ctx.runtime, g_names.draw_primitive, item);
            break;
    }
}

// A run of attr_sprite (or StrictEntity) objects of one class in a sprite collection asks once
// whether that class answers draw_override: between two of them only the instance-variable reader
// ran, which runs no Ruby while no exception is pending, so no method can have been defined
// meanwhile. Any other item, or a pending exception, ends the run. (The question walks every
// ancestor's method table, which costs more than reading the sprite.)
struct OverrideRun {
    struct RClass* klass = nullptr;  // the run's class, known not to answer draw_override
};

void emit_sprite_in_run(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item, OverrideRun* run) {
    if (mrb_nil_p(item) || mrb_hash_p(item) || mrb->exc || is_a(mrb, item, ctx.open_entity_class) ||
        !(is_a(mrb, item, ctx.attr_sprite_module) || is_a(mrb, item, ctx.strict_entity_class))) {
        run->klass = nullptr;
        frame_emit_sprite(mrb, ctx, item);
        return;
    }
    struct RClass* klass = mrb_class(mrb, item);
    if (run->klass != klass) {
        run->klass = nullptr;
        if (draw_overridden(mrb, ctx, item)) return;
        run->klass = klass;
    }
    prim_sprite_from_ivars(mrb, ctx.target, item);
    if (mrb->exc) run->klass = nullptr;
}

void walk_collections(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value pass) {
    for (const Collection& collection : kCollections) {
        if (collection.debug && ctx.production) continue;
        const mrb_value items = call0(mrb, pass, g_names.*collection.name);
        if (!mrb_array_p(items)) continue;
        // The length is read once; items removed meanwhile read as nil.
        const mrb_int length = RARRAY_LEN(items);
        OverrideRun run;
        for (mrb_int index = 0; index < length; ++index) {
            const int arena = mrb_gc_arena_save(mrb);
            if (collection.handler == HANDLE_SPRITE) {
                emit_sprite_in_run(mrb, ctx, mrb_ary_ref(mrb, items, index), &run);
            } else {
                emit_item(mrb, ctx, collection.handler, mrb_ary_ref(mrb, items, index));
            }
            mrb_gc_arena_restore(mrb, arena);
        }
    }
}

void encode_pass(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value pass) {
    const mrb_value runtime = ctx.runtime;
    const mrb_value target = call1(mrb, runtime, g_names.target, pass);
    const mrb_value transient = call1(mrb, runtime, g_names.render_transient, pass);
    const mrb_value width = call1(mrb, runtime, g_names.render_width, pass);
    const mrb_value height = call1(mrb, runtime, g_names.render_height, pass);
    const mrb_value bg = call0(mrb, pass, g_names.background_color);
    const mrb_value clear = call0(mrb, pass, g_names.clear_before_render);

    // The first step (published tick 0) keeps the outputs' own colour.
    const bool letterbox =
        ctx.hd_letterbox && is_a(mrb, pass, ctx.top_level_outputs_class) && ctx.tick_count_copy != 0;

    RenderPassHeader header;
    if (letterbox) {
        header.r = header.g = header.b = 0;
        header.a = 255;
    } else {
        // A missing element is 0: a three-element colour clears with alpha 0.
        header.r = draw_value_i32_or(element(mrb, bg, 0), 0);
        header.g = draw_value_i32_or(element(mrb, bg, 1), 0);
        header.b = draw_value_i32_or(element(mrb, bg, 2), 0);
        header.a = draw_value_i32_or(element(mrb, bg, 3), 0);
    }
    header.target = name_field(mrb, target);
    header.w = draw_value_i32_or(width, 0);
    header.h = draw_value_i32_or(height, 0);
    header.transient = mrb_test(transient) ? 1 : 0;
    header.clear = mrb_test(clear) ? 1 : 0;
    rstream_write_pass_header(ctx.target.buffer, header);

    if (letterbox) {
        // The last set-grid this thread wrote decides, not the render thread's flag, which can be a
        // frame old.
        const bool centred = ffi_draw_origin_will_be_centered(ctx.orientation_w >= ctx.orientation_h, ctx.origin_centered);
        const int32_t x = centred ? -(ctx.orientation_w / 2) : 0;
        const int32_t y = centred ? -(ctx.orientation_h / 2) : 0;
        const mrb_value nil = mrb_nil_value();
        const RectValues solid{mrb_fixnum_value(x),         mrb_fixnum_value(y),         mrb_fixnum_value(ctx.orientation_w),
                               mrb_fixnum_value(ctx.orientation_h), element(mrb, bg, 0), element(mrb, bg, 1),
                               element(mrb, bg, 2),         mrb_fixnum_value(255),       nil,
                               nil,                         nil};
        rcmd_write_solid(mrb, ctx.target.buffer, solid);
    }

    // A game that defines primitives(pass) on the runtime takes over each pass's primitives.
    if (mrb_respond_to(mrb, runtime, g_names.primitives)) {
        call1(mrb, runtime, g_names.primitives, pass);
    } else {
        walk_collections(mrb, ctx, pass);
    }
    rstream_write_end_pass(ctx.target.buffer);
}

}  // namespace

void frame_emit_sprite(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item) {
    if (mrb_nil_p(item)) return;
    if (mrb_hash_p(item)) {
        prim_sprite_from_hash(mrb, ctx.target, item);
    } else if (is_a(mrb, item, ctx.open_entity_class)) {
        prim_sprite_from_hash(mrb, ctx.target, mrb_iv_get(mrb, item, g_names.iv_hash));  // not a Hash: nothing
    } else if (is_a(mrb, item, ctx.attr_sprite_module) || is_a(mrb, item, ctx.strict_entity_class)) {
        if (!draw_overridden(mrb, ctx, item)) prim_sprite_from_ivars(mrb, ctx.target, item);
    } else if (mrb_array_p(item)) {
        call1(mrb, ctx.runtime, g_names.draw_sprite, item);
    } else {
        prim_sprite_from_methods(mrb, ctx.target, item);
    }
}

void frame_emit_label(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item) {
    if (mrb_nil_p(item)) return;
    MessageBuffer* buffer = ctx.target.buffer;
    if (mrb_hash_p(item)) {
        prim_label_from_hash(mrb, buffer, item);
    } else if (is_a(mrb, item, ctx.open_entity_class)) {
        prim_label_from_hash(mrb, buffer, call0(mrb, item, g_names.as_hash));
    } else if (mrb_array_p(item)) {
        call1(mrb, ctx.runtime, g_names.draw_label, item);
    } else if (!draw_overridden(mrb, ctx, item)) {
        LabelValues v;
        v.x = call0(mrb, item, g_names.x);
        v.y = call0(mrb, item, g_names.y);
        v.z = call_if(mrb, item, g_names.z);
        v.text = call0(mrb, item, g_names.text);
        v.font = call0(mrb, item, g_names.font);
        v.size_enum = call0(mrb, item, g_names.size_enum);
        v.alignment_enum = call0(mrb, item, g_names.alignment_enum);
        v.r = call0(mrb, item, g_names.r);
        v.g = call0(mrb, item, g_names.g);
        v.b = call0(mrb, item, g_names.b);
        v.a = call0(mrb, item, g_names.a);
        v.vertical_alignment_enum = call0(mrb, item, g_names.vertical_alignment_enum);
        v.blendmode_enum = call0(mrb, item, g_names.blendmode_enum);
        v.size_px = call0(mrb, item, g_names.size_px);
        v.anchor_x = call0(mrb, item, g_names.anchor_x);
        v.anchor_y = call0(mrb, item, g_names.anchor_y);
        rcmd_write_label(mrb, buffer, v);
    }
}

void frame_emit_line(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item) {
    if (mrb_nil_p(item)) return;
    MessageBuffer* buffer = ctx.target.buffer;
    if (mrb_hash_p(item)) {
        prim_line_from_hash(mrb, buffer, item);
    } else if (is_a(mrb, item, ctx.open_entity_class)) {
        prim_line_from_hash(mrb, buffer, call0(mrb, item, g_names.as_hash));
    } else if (mrb_array_p(item)) {
        call1(mrb, ctx.runtime, g_names.draw_line, item);
    } else if (!draw_overridden(mrb, ctx, item)) {
        LineValues v;
        v.x = call0(mrb, item, g_names.x);
        v.y = call0(mrb, item, g_names.y);
        v.w = call0(mrb, item, g_names.w);
        v.h = call0(mrb, item, g_names.h);
        v.x2 = call0(mrb, item, g_names.x2);
        v.y2 = call0(mrb, item, g_names.y2);
        v.r = call0(mrb, item, g_names.r);
        v.g = call0(mrb, item, g_names.g);
        v.b = call0(mrb, item, g_names.b);
        v.a = call0(mrb, item, g_names.a);
        v.blendmode_enum = call0(mrb, item, g_names.blendmode_enum);
        rcmd_write_line(mrb, buffer, v);
    }
}

void frame_emit_primitive(mrb_state* mrb, const PassEncodeContext& ctx, mrb_value item) {
    if (mrb_hash_p(item)) {
        const mrb_value marker = call0(mrb, item, g_names.primitive_marker);
        const mrb_sym kind = mrb_symbol_p(marker) ? mrb_symbol(marker) : 0;
        if (kind != 0 && kind == g_names.sprite) {
            frame_emit_sprite(mrb, ctx, item);
        } else if (kind != 0 && kind == g_names.label) {
            frame_emit_label(mrb, ctx, item);
        } else if (kind != 0 && kind == g_names.line) {
            frame_emit_line(mrb, ctx, item);
        } else {
            call1(mrb, ctx.runtime, g_names.draw_primitive, item);
        }
        return;
    }
    if (!draw_overridden(mrb, ctx, item)) call1(mrb, ctx.runtime, g_names.draw_primitive, item);
}

bool pass_batch_open() { return g_held.batch_open; }

MessageBuffer* top_level_command_buffer() {
    MessageBuffer* step = current_command_buffer;
    if (!step || !g_held.batch_open) return step;
    if (!g_held.held) g_held.held = msgbuf_create();
    if (!g_held.held) {
        step->failed = 1;  // the record cannot be kept: the step is dropped, see write_held_records
        return step;
    }
    return g_held.held;
}

void encode_passes(mrb_state* mrb, const PassEncodeContext& ctx) {
    const mrb_value runtime = ctx.runtime;
    call0(mrb, runtime, g_names.pixel_arrays);

    // The batch's three words are written together once both script answers are in, so nothing a
    // script writes meanwhile can land between them.
    const mrb_value passes = call0(mrb, runtime, g_names.passes);
    const mrb_value shot = call0(mrb, runtime, g_names.take_screenshot);
    const mrb_int length = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    const int32_t count = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
    rstream_write_draw_passes(ctx.target.buffer, count, mrb_test(shot) ? 1 : 0);

    g_held.batch_open = true;
    for (int32_t index = 0; index < count; ++index) {
        const int arena = mrb_gc_arena_save(mrb);
        encode_pass(mrb, ctx, mrb_ary_ref(mrb, passes, index));  // nil when the list became shorter
        mrb_gc_arena_restore(mrb, arena);
    }
    g_held.batch_open = false;
    if (mrb_test(shot)) call0(mrb, runtime, g_names.draw_screenshots);
    write_held_records(ctx.target.buffer);

    // The sprite encoder has seen this step's pending exception; log it once and start the next
    // step clean.
    if (mrb->exc) {
        const mrb_value exception = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        script_log_exception(mrb, "output encoding", exception);
    }
}
