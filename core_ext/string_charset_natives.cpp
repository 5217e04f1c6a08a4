// The String methods that take character sets, over bytes with the rules of core_ext/charset.h:
//   count(set, ...)  delete(set, ...)  delete!(set, ...)  squeeze(set, ...)  squeeze!(set, ...)
//   tr(from, to)  tr!(from, to)  tr_s(from, to)  tr_s!(from, to)
// Several sets name the bytes all of them hold. The interpreter's own count, delete and squeeze
// dropped the last byte of a range ("abc".count("a-c") was 2) and took one set only; its tr_s
// left what followed a squeezed run untranslated ("hello".tr_s("a-y", "b-z") was "ifmo"). Registered at every VM boot after the
// framework; runs on the thread that owns the VM. Reads no cvars.
#include "core_ext/core_ext.h"
#include "core_ext/charset.h"

#include <mruby.h>
#include <mruby/string.h>

#include <cstdio>

namespace {

// Raises the ArgumentError of a range whose start is above its end.
mrb_noreturn void charset_raise_range(mrb_state* mrb, const CharsetError& error)
{
    char range[24];
    const auto shown = [](unsigned char b) { return b >= 0x20 && b < 0x7f; };
    if (shown(error.from) && shown(error.to)) {
        std::snprintf(range, sizeof range, "%c-%c", error.from, error.to);
    } else {
        std::snprintf(range, sizeof range, "\\x%02X-\\x%02X", error.from, error.to);
    }
    char message[192];
    std::snprintf(message, sizeof message,
                  "invalid range \"%s\" in string transliteration: a range goes from the lower byte to the "
                  "higher (\"a-c\"); write \"\\\\-\" for a - itself",
                  range);
    mrb_raise(mrb, E_ARGUMENT_ERROR, message);
}

// The intersection of the sets the arguments name (each must be a String).
void charset_from_args(mrb_state* mrb, Charset* set, const mrb_value* argv, mrb_int argc)
{
    charset_all(set);
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value spec = mrb_ensure_string_type(mrb, argv[i]);
        CharsetError error;
        if (!charset_intersect(set, RSTRING_PTR(spec), static_cast<size_t>(RSTRING_LEN(spec)), &error)) {
            charset_raise_range(mrb, error);
        }
    }
}

// Reads one or more set arguments (none when none_allowed); raises as a call with too few does.
void charset_args(mrb_state* mrb, Charset* set, bool none_allowed)
{
    const mrb_value* argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc == 0 && !none_allowed) mrb_raise(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given 0, expected 1+)");
    charset_from_args(mrb, set, argv, argc);
}

// The receiver's bytes made writable in place (FrozenError when frozen).
char* charset_writable(mrb_state* mrb, mrb_value str)
{
    mrb_str_modify(mrb, mrb_str_ptr(str));
    return RSTRING_PTR(str);
}

// Deletes (squeeze false) or squeezes the set's bytes in str; false when nothing changed.
bool charset_cut(mrb_state* mrb, mrb_value str, const Charset& set, bool squeeze)
{
    char* bytes = charset_writable(mrb, str);
    const size_t len = static_cast<size_t>(RSTRING_LEN(str));
    const size_t kept = squeeze ? charset_squeeze(set, bytes, len) : charset_delete(set, bytes, len);
    if (kept == len) return false;
    mrb_str_resize(mrb, str, static_cast<mrb_int>(kept));
    return true;
}

// tr (squeeze false) or tr_s on str in place; false when no byte of str was in the from set.
bool charset_tr(mrb_state* mrb, mrb_value str, bool squeeze)
{
    mrb_value from, to;
    mrb_get_args(mrb, "SS", &from, &to);
    if (RSTRING_LEN(from) == 0 || RSTRING_LEN(str) == 0) return false;
    if (RSTRING_LEN(to) == 0) {
        // Translating to nothing deletes.
        Charset set;
        charset_from_args(mrb, &set, &from, 1);
        return charset_cut(mrb, str, set, false);
    }
    int16_t table[256];
    CharsetError error;
    if (!charset_translation(table, RSTRING_PTR(from), static_cast<size_t>(RSTRING_LEN(from)), RSTRING_PTR(to),
                             static_cast<size_t>(RSTRING_LEN(to)), &error)) {
        charset_raise_range(mrb, error);
    }
    char* bytes = charset_writable(mrb, str);
    const size_t len = static_cast<size_t>(RSTRING_LEN(str));
    bool translated = false;
    const size_t kept = charset_translate(table, squeeze, bytes, len, &translated);
    if (kept != len) mrb_str_resize(mrb, str, static_cast<mrb_int>(kept));
    return translated;
}

mrb_value string_native_count(mrb_state* mrb, mrb_value self)
{
    Charset set;
    charset_args(mrb, &set, false);
    return mrb_int_value(mrb, static_cast<mrb_int>(charset_count(set, RSTRING_PTR(self),
                                                                 static_cast<size_t>(RSTRING_LEN(self)))));
}

mrb_value string_native_delete(mrb_state* mrb, mrb_value self)
{
    Charset set;
    charset_args(mrb, &set, false);
    mrb_value copy = mrb_str_dup(mrb, self);
    charset_cut(mrb, copy, set, false);
    return copy;
}

mrb_value string_native_delete_bang(mrb_state* mrb, mrb_value self)
{
    Charset set;
    charset_args(mrb, &set, false);
    return charset_cut(mrb, self, set, false) ? self : mrb_nil_value();
}

mrb_value string_native_squeeze(mrb_state* mrb, mrb_value self)
{
    Charset set;
    charset_args(mrb, &set, true);
    mrb_value copy = mrb_str_dup(mrb, self);
    charset_cut(mrb, copy, set, true);
    return copy;
}

mrb_value string_native_squeeze_bang(mrb_state* mrb, mrb_value self)
{
    Charset set;
    charset_args(mrb, &set, true);
    return charset_cut(mrb, self, set, true) ? self : mrb_nil_value();
}

mrb_value string_native_tr(mrb_state* mrb, mrb_value self)
{
    mrb_value copy = mrb_str_dup(mrb, self);
    charset_tr(mrb, copy, false);
    return copy;
}

mrb_value string_native_tr_bang(mrb_state* mrb, mrb_value self)
{
    return charset_tr(mrb, self, false) ? self : mrb_nil_value();
}

mrb_value string_native_tr_s(mrb_state* mrb, mrb_value self)
{
    mrb_value copy = mrb_str_dup(mrb, self);
    charset_tr(mrb, copy, true);
    return copy;
}

mrb_value string_native_tr_s_bang(mrb_state* mrb, mrb_value self)
{
    return charset_tr(mrb, self, true) ? self : mrb_nil_value();
}

}  // namespace

void string_charset_register(mrb_state* mrb)
{
    struct RClass* string = mrb->string_class;
    mrb_define_method(mrb, string, "count",    string_native_count,       MRB_ARGS_ANY());
    mrb_define_method(mrb, string, "delete",   string_native_delete,      MRB_ARGS_ANY());
    mrb_define_method(mrb, string, "delete!",  string_native_delete_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, string, "squeeze",  string_native_squeeze,     MRB_ARGS_ANY());
    mrb_define_method(mrb, string, "squeeze!", string_native_squeeze_bang, MRB_ARGS_ANY());
    mrb_define_method(mrb, string, "tr",       string_native_tr,          MRB_ARGS_REQ(2));
    mrb_define_method(mrb, string, "tr!",      string_native_tr_bang,     MRB_ARGS_REQ(2));
    mrb_define_method(mrb, string, "tr_s",     string_native_tr_s,        MRB_ARGS_REQ(2));
    mrb_define_method(mrb, string, "tr_s!",    string_native_tr_s_bang,   MRB_ARGS_REQ(2));
}
