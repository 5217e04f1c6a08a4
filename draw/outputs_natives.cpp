// OutputsArray natives: QVK::OutputsArray#resolved? and #add_dwim, which decide per pushed value
// whether it is stored as one primitive, spread into its elements, marked as an Array primitive,
// ignored or refused. Runs for every value a game pushes each tick, so the common cases are
// settled by class tests and at most one method call. Simulation thread (the VM's thread).
#include "draw/outputs_natives.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

namespace {

// Classes and names of the current VM; rewritten at every boot.
struct OutputsNatives {
    struct RClass* qvk;
    struct RClass* struct_class;   // NULL when the VM has no Struct
    struct RClass* open_entity;    // QVK::OpenEntity, NULL until the framework defines it
    struct RClass* enumerable;
    struct RClass* value_type;     // the framework's marker of plain values
    mrb_sym primitive_marker, draw_override, pending, mark_and_id, array_primitive, to_a, path, text, x;
};

OutputsNatives g_outputs;

constexpr int kMaxNesting = 256;  // nested Arrays deeper than this are refused (also catches cycles)

struct RClass* lookup(mrb_state* mrb, struct RClass* outer, const char* name) {
    if (outer == nullptr) return nullptr;
    const mrb_sym id = mrb_intern_cstr(mrb, name);
    if (!mrb_const_defined_at(mrb, mrb_obj_value(outer), id)) return nullptr;
    const mrb_value v = mrb_const_get(mrb, mrb_obj_value(outer), id);
    if (!mrb_class_p(v) && !mrb_module_p(v)) return nullptr;
    return mrb_class_ptr(v);
}

bool is_a(mrb_state* mrb, mrb_value v, struct RClass* klass) {
    return klass != nullptr && mrb_obj_is_kind_of(mrb, v, klass);
}

bool is_pending(mrb_value marker) { return mrb_symbol_p(marker) && mrb_symbol(marker) == g_outputs.pending; }

bool prim_is_primitive(mrb_state* mrb, mrb_value value) {
    if (mrb_hash_p(value)) return true;
    if (is_a(mrb, value, g_outputs.open_entity)) return true;
    if (is_a(mrb, value, g_outputs.struct_class)) return true;
    if (mrb_respond_to(mrb, value, g_outputs.draw_override)) return true;
    const mrb_value marker = mrb_funcall_argv(mrb, value, g_outputs.primitive_marker, 0, nullptr);
    return !mrb_nil_p(marker) && !is_pending(marker);
}

mrb_noreturn void raise_not_primitive(mrb_state* mrb, mrb_value candidate) {
    mrb_raisef(mrb, E_TYPE_ERROR,
               "~%C~ does not look like a rendering primitive.\n\n"
               "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
               "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, or ~:border~.\n"
               "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
               "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
               "- Object must implement ~draw_override~.\n",
               mrb_obj_class(mrb, candidate));
}

mrb_noreturn void raise_too_deep(mrb_state* mrb) {
    struct RClass* stack_error = lookup(mrb, mrb->object_class, "SystemStackError");
    mrb_raise(mrb, stack_error ? stack_error : E_RUNTIME_ERROR, "stack level too deep");
}

// Appends one value to a collection. A collection lives across ticks, so after the collector
// has marked it once it is black, and mrb_ary_push's per-element write barrier then hands every
// new value to the incremental marker on its own. A game pushing a thousand new Hashes a tick
// adds gray objects faster than the marker's share of each step takes them, the mark phase never
// ends and nothing is freed again. The array-wide barrier (the one Array#concat takes) turns the
// collection gray instead: it is rescanned once, whole, when the mark phase ends, and the
// per-element barrier has nothing left to do for the rest of the cycle.
void append(mrb_state* mrb, mrb_value self, mrb_value value) {
    mrb_write_barrier(mrb, mrb_basic_ptr(self));
    mrb_ary_push(mrb, self, value);
}

void outputs_add_dwim(mrb_state* mrb, mrb_value self, mrb_value value, int depth) {
    if (depth > kMaxNesting) raise_too_deep(mrb);
    if (mrb_nil_p(value)) return;

    mrb_value candidate = value;
    if (!mrb_hash_p(value) && !is_a(mrb, value, g_outputs.struct_class)) {
        if (is_a(mrb, value, g_outputs.value_type)) return;
        if (mrb_array_p(value)) {
            if (RARRAY_LEN(value) == 0) return;
        } else if (is_a(mrb, value, g_outputs.enumerable)) {
            candidate = mrb_funcall_argv(mrb, value, g_outputs.to_a, 0, nullptr);
            if (mrb_nil_p(candidate) || (mrb_array_p(candidate) && RARRAY_LEN(candidate) == 0)) return;
        }
    }

    if (prim_is_primitive(mrb, candidate)) {
        append(mrb, self, value);
        return;
    }

    if (mrb_array_p(candidate)) {
        const mrb_value elements =
            mrb_array_p(value) ? value : mrb_funcall_argv(mrb, value, g_outputs.to_a, 0, nullptr);
        if (!mrb_array_p(elements)) return;
        bool all_primitive = true;
        for (mrb_int i = 0; i < RARRAY_LEN(elements); ++i) {
            const int arena = mrb_gc_arena_save(mrb);
            const bool primitive = prim_is_primitive(mrb, mrb_ary_ref(mrb, elements, i));
            mrb_gc_arena_restore(mrb, arena);
            if (!primitive) {
                all_primitive = false;
                break;
            }
        }
        if (all_primitive) {
            mrb_ary_concat(mrb, self, elements);
            return;
        }
        const mrb_value shaped = mrb_funcall_argv(mrb, self, g_outputs.array_primitive, 1, &candidate);
        if (!mrb_test(shaped)) {
            // The length is read on every pass: the elements' own pushes may not shorten it, but a
            // script that does so only ends the walk early.
            for (mrb_int i = 0; i < RARRAY_LEN(elements); ++i) {
                const int arena = mrb_gc_arena_save(mrb);
                outputs_add_dwim(mrb, self, mrb_ary_ref(mrb, elements, i), depth + 1);
                mrb_gc_arena_restore(mrb, arena);
            }
        } else {
            mrb_funcall_argv(mrb, self, g_outputs.mark_and_id, 1, &candidate);
            append(mrb, self, candidate);
        }
        return;
    }

    if (mrb_hash_p(candidate) ||
        !mrb_nil_p(mrb_funcall_argv(mrb, candidate, g_outputs.primitive_marker, 0, nullptr)) ||
        mrb_respond_to(mrb, candidate, g_outputs.draw_override) || mrb_respond_to(mrb, candidate, g_outputs.text) ||
        mrb_respond_to(mrb, candidate, g_outputs.path) || mrb_respond_to(mrb, candidate, g_outputs.x)) {
        append(mrb, self, value);
        return;
    }
    raise_not_primitive(mrb, candidate);
}

mrb_value outputs_native_resolved_p(mrb_state* mrb, mrb_value) {
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    return mrb_bool_value(prim_is_primitive(mrb, value));
}

mrb_value outputs_native_add_dwim(mrb_state* mrb, mrb_value self) {
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    outputs_add_dwim(mrb, self, value, 0);
    return self;
}

}  // namespace

void outputs_register_natives(mrb_state* mrb) {
    OutputsNatives& n = g_outputs;
    n.qvk = lookup(mrb, mrb->object_class, "QVK");
    n.struct_class = lookup(mrb, mrb->object_class, "Struct");
    n.open_entity = lookup(mrb, n.qvk, "OpenEntity");
    n.enumerable = lookup(mrb, mrb->object_class, "Enumerable");
    n.value_type = lookup(mrb, mrb->object_class, "ValueType");
    n.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    n.draw_override = mrb_intern_lit(mrb, "draw_override");
    n.pending = mrb_intern_lit(mrb, "pending");
    n.mark_and_id = mrb_intern_lit(mrb, "mark_and_id!");
    n.array_primitive = mrb_intern_lit(mrb, "array_primitive?");
    n.to_a = mrb_intern_lit(mrb, "to_a");
    n.path = mrb_intern_lit(mrb, "path");
    n.text = mrb_intern_lit(mrb, "text");
    n.x = mrb_intern_lit(mrb, "x");

    struct RClass* outputs_array = lookup(mrb, n.qvk, "OutputsArray");
    if (outputs_array == nullptr) return;  // a framework without the outputs model
    mrb_define_method(mrb, outputs_array, "resolved?", outputs_native_resolved_p, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, outputs_array, "add_dwim", outputs_native_add_dwim, MRB_ARGS_REQ(1));
}
