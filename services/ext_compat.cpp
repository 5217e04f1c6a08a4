// Functions of the extension API that the engine supplies itself: mruby names that mruby 3.1 keeps
// only as macros, inline functions or an unbuilt gem (the error gem's protect/ensure/rescue, here on
// the core's mrb_protect_error), and the engine's vmx_* helpers. Called by extensions on the
// simulation thread; the pixel upload refuses any other thread.
#include "services/ext_api.h"

#include "draw/pass_encoder.h"
#include "draw/render_stream.h"
#include "engine/log.h"
#include "engine/msgbuf.h"
#include "script_host/simulation.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/numeric.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Carries an extension's body callback and its argument through the single void* that
// mrb_protect_error passes along. Each wrapper below keeps it on its own stack for the length of
// the protected call only.
struct ProtectCall {
    mrb_func_t body;
    mrb_value data;
};

// Adapts mrb_protect_error's (mrb, void*) callback shape to the extension's mrb_func_t, which
// takes its argument as an mrb_value.
mrb_value protect_body(mrb_state* mrb, void* user)
{
    const ProtectCall* call = static_cast<const ProtectCall*>(user);
    return call->body(mrb, call->data);
}

// Immediate values get fixed names in type-error messages, so an integer reads as "Fixnum". Every
// other value is named through mrb_obj_classname.
const char* class_name_for_message(mrb_state* mrb, mrb_value value)
{
    if (mrb_nil_p(value)) return "nil";
    if (mrb_integer_p(value)) return "Fixnum";
    if (mrb_symbol_p(value)) return "Symbol";
    return mrb_obj_classname(mrb, value);
}

// Resolves a top-level constant and walks its superclass chain up to Exception. If a script has
// rebound the name to a non-class (RuntimeError = 5, say) or to a class outside Exception, k ends
// null and "exception corrupted" is raised instead of a bad class being returned.
struct RClass* exception_class(mrb_state* mrb, const char* name)
{
    mrb_value c = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), mrb_intern_cstr(mrb, name));
    struct RClass* k = mrb_class_p(c) ? mrb_class_ptr(c) : nullptr;
    while (k && k != mrb->eException_class) k = k->super;
    if (!k) mrb_raise(mrb, mrb->eException_class, "exception corrupted");
    return mrb_class_ptr(c);
}

}  // namespace

extern "C" {

// ---- mruby names that 3.1 no longer links ---------------------------------------------------------

mrb_value vmx_compat_mrb_convert_to_integer(mrb_state* mrb, mrb_value value, mrb_int base)
{
    // Strings parse in the given base with badcheck on, so trailing junk raises: ("ff", 16) gives
    // 255. A nonzero base for any non-string raises ArgumentError. A float goes through
    // mrb_float_to_integer, and anything else must already convert through mrb_ensure_int_type.
    if (mrb_string_p(value)) return mrb_str_to_integer(mrb, value, base, TRUE);
    if (base != 0) mrb_raise(mrb, E_ARGUMENT_ERROR, "base specified for non string value");
    if (mrb_float_p(value)) return mrb_float_to_integer(mrb, value);
    return mrb_ensure_int_type(mrb, value);
}

mrb_value vmx_compat_mrb_Integer(mrb_state* mrb, mrb_value value)
{
    return vmx_compat_mrb_convert_to_integer(mrb, value, 0);
}

mrb_value vmx_compat_mrb_Float(mrb_state* mrb, mrb_value value)
{
    return mrb_ensure_float_type(mrb, value);
}

mrb_value vmx_compat_mrb_ary_ref(mrb_state*, mrb_value array, mrb_int n)
{
    // mrb_ary_entry counts a negative n from the end and answers nil when n is out of range.
    return mrb_ary_entry(array, n);
}

double vmx_compat_mrb_cstr_to_dbl(mrb_state* mrb, const char* text, mrb_bool badcheck)
{
    // Each call allocates a fresh mruby String just to parse the text.
    return mrb_str_to_dbl(mrb, mrb_str_new_cstr(mrb, text), badcheck);
}

mrb_value vmx_compat_mrb_cstr_to_inum(mrb_state* mrb, const char* text, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, mrb_str_new_cstr(mrb, text), base, badcheck);
}

mrb_value vmx_compat_mrb_str_to_inum(mrb_state* mrb, mrb_value text, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, text, base, badcheck);
}

mrb_value vmx_compat_mrb_fixnum_to_str(mrb_state* mrb, mrb_value value, mrb_int base)
{
    return mrb_integer_to_str(mrb, value, base);
}

mrb_value vmx_compat_mrb_flo_to_fixnum(mrb_state* mrb, mrb_value value)
{
    return mrb_float_to_integer(mrb, value);
}

int vmx_compat_mrb_float_to_cstr(mrb_state*, char* buffer, size_t size, const char* format, mrb_float value)
{
    // Returns snprintf's count, which is the length the full text needs; the buffer holds a
    // truncated copy when size is smaller.
    return std::snprintf(buffer, size, format, static_cast<double>(value));
}

mrb_float vmx_compat_mrb_to_flo(mrb_state* mrb, mrb_value value)
{
    return mrb_as_float(mrb, value);
}

mrb_value vmx_compat_mrb_to_int(mrb_state* mrb, mrb_value value)
{
    return mrb_ensure_int_type(mrb, value);
}

mrb_value vmx_compat_mrb_to_str(mrb_state* mrb, mrb_value value)
{
    return mrb_ensure_string_type(mrb, value);
}

mrb_value vmx_compat_mrb_string_type(mrb_state* mrb, mrb_value value)
{
    return mrb_ensure_string_type(mrb, value);
}

mrb_value vmx_compat_mrb_word_boxing_int_value(mrb_state* mrb, mrb_int value)
{
    return mrb_int_value(mrb, value);
}

mrb_value vmx_compat_mrb_protect(mrb_state* mrb, mrb_func_t body, mrb_value data, mrb_bool* state)
{
    ProtectCall call = {body, data};
    mrb_bool error = FALSE;
    // On failure, result is the exception object, not a body value. The flag reaches the caller
    // only if state is non-null.
    mrb_value result = mrb_protect_error(mrb, protect_body, &call, &error);
    if (state) *state = error;
    return result;
}

mrb_value vmx_compat_mrb_ensure(mrb_state* mrb, mrb_func_t body, mrb_value body_data, mrb_func_t ensure,
                                mrb_value ensure_data)
{
    ProtectCall call = {body, body_data};
    mrb_bool error = FALSE;
    mrb_value result = mrb_protect_error(mrb, protect_body, &call, &error);
    // The ensure callback runs whether or not the body raised. The body's exception is re-raised
    // only after it, so cleanup always precedes propagation.
    ensure(mrb, ensure_data);
    if (error) mrb_exc_raise(mrb, result);
    return result;
}

mrb_value vmx_compat_mrb_rescue_exceptions(mrb_state* mrb, mrb_func_t body, mrb_value body_data, mrb_func_t rescue,
                                           mrb_value rescue_data, mrb_int count, struct RClass** classes)
{
    ProtectCall call = {body, body_data};
    mrb_bool error = FALSE;
    mrb_value result = mrb_protect_error(mrb, protect_body, &call, &error);
    if (!error) return result;
    // The classes are tested in order, and the first kind_of match hands control to rescue, whose
    // value replaces the result. With count 0, or no match, the exception is raised again.
    for (mrb_int i = 0; i < count; i++) {
        if (mrb_obj_is_kind_of(mrb, result, classes[i])) return rescue(mrb, rescue_data);
    }
    mrb_exc_raise(mrb, result);
    // Only satisfies the return type, since mrb_exc_raise does not return.
    return mrb_nil_value();
}

mrb_value vmx_compat_mrb_rescue(mrb_state* mrb, mrb_func_t body, mrb_value body_data, mrb_func_t rescue,
                                mrb_value rescue_data)
{
    // Catches StandardError and its subclasses, as a bare Ruby rescue does; other Exception
    // descendants propagate.
    struct RClass* standard = mrb->eStandardError_class;
    return vmx_compat_mrb_rescue_exceptions(mrb, body, body_data, rescue, rescue_data, 1, &standard);
}

// Addressable copies of the inline value constructors.
mrb_value vmx_compat_mrb_obj_value(void* p) { return mrb_obj_value(p); }
mrb_value vmx_compat_mrb_nil_value() { return mrb_nil_value(); }
mrb_value vmx_compat_mrb_int_value(mrb_state* mrb, mrb_int i) { return mrb_int_value(mrb, i); }
mrb_value vmx_compat_mrb_float_value(mrb_state* mrb, mrb_float f) { return mrb_float_value(mrb, f); }
mrb_value vmx_compat_mrb_symbol_value(mrb_sym s) { return mrb_symbol_value(s); }

// ---- engine helpers ---------------------------------------------------------------------------------

void vmx_free_foreign_object(mrb_state*, void* record)
{
    ForeignObject* object = static_cast<ForeignObject*>(record);
    // A null record is accepted and ignored.
    if (!object) return;
    // Only a kind-1 record marked owned also frees the memory it points to. Every other record
    // releases just itself.
    if (object->kind == 1 && object->owned) std::free(object->pointer);
    std::free(object);
}

void vmx_typecheck_float(mrb_state* mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_FLOAT);
}

void vmx_typecheck_int(mrb_state* mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_INTEGER);
}

void vmx_typecheck_bool(mrb_state* mrb, mrb_value value)
{
    // nil is accepted as well as true and false.
    if (mrb_nil_p(value) || mrb_false_p(value) || mrb_true_p(value)) return;
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected true or false)", class_name_for_message(mrb, value));
}

mrb_value vmx_float_value(mrb_state* mrb, double value)
{
    return mrb_float_value(mrb, value);
}

struct RClass* vmx_getruntime_error(mrb_state* mrb)
{
    return exception_class(mrb, "RuntimeError");
}

struct RClass* vmx_getargument_error(mrb_state* mrb)
{
    return exception_class(mrb, "ArgumentError");
}

void vmx_typecheck_aggregate(mrb_state* mrb, mrb_value value, struct RClass* expected_class,
                             const mrb_data_type* expected_type)
{
    // Types match by struct_name text, not by pointer identity, so a data type declared separately
    // in an extension with the same name passes. A missing name on either side always fails.
    if (mrb_data_p(value) && DATA_TYPE(value) && expected_type && DATA_TYPE(value)->struct_name &&
        expected_type->struct_name && SDL_strcmp(DATA_TYPE(value)->struct_name, expected_type->struct_name) == 0) {
        return;
    }
    // expected_class feeds only the message, and "?" stands in when it is null.
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", class_name_for_message(mrb, value),
               expected_class ? mrb_class_name(mrb, expected_class) : "?");
}

// Only the simulation thread fills the command buffer; a call from any other thread, or between
// steps, does nothing.
void vmx_upload_pixel_array(const char* name, int w, int h, const void* rgba)
{
    // Negative sizes are rejected, but a zero width or height passes through to the stream.
    if (!simulation_thread_is_current() || !name || !rgba || w < 0 || h < 0) return;
    MessageBuffer* buffer = top_level_command_buffer();  // held back while a pass is being encoded
    if (!buffer) return;
    RenderPixelArray pixels = {};
    // The name length excludes the terminator; rgba is handed over as a pointer together with w
    // and h.
    pixels.name = RenderStr{name, static_cast<int64_t>(SDL_strlen(name))};
    pixels.w = w;
    pixels.h = h;
    pixels.pixels = static_cast<const uint8_t*>(rgba);
    rstream_write_pixel_array(buffer, pixels);
}

void vmx_compat_vmx_log_write(const char* subsystem, uint32_t level, const char* message)
{
    vmx_log_write(subsystem, level, message);
}

// The variadic signature lets this one definition fill its table slot whatever arguments an
// extension passes. It always answers null, as do the three Android accessors below.
void* vmx_load_image(...)
{
    return nullptr;
}

void vmx_free_image(...) {}

void* vmx_android_get_jni_env() { return nullptr; }
void* vmx_android_get_sdl_activity() { return nullptr; }
void* vmx_android_get_bridge() { return nullptr; }

}  // extern "C"
