// Code evaluation natives: MRB#eval and MRB#parse (the syntax check that hot reload and require ask
// before loading a changed file), plus the log and cvar natives of FFI::Misc that the runtime's
// logging and the script cvar objects call. Simulation thread (main thread during boot); no cvars
// of its own.
#include "services/mrb_natives.h"

#include <SDL.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include "engine/cvar.h"
#include "engine/log.h"
#include "engine/main_loop.h"
#include "script_host/mruby_compat.h"

namespace {

constexpr size_t PARSE_MESSAGES_MAX = 3000;   // the answer holds at most 2999 characters

// Appends "line %d:%d: %s\n" for every recorded parser error into out (cut at its size).
void parse_messages(const struct mrb_parser_state* parser, char* out, size_t size)
{
    out[0] = '\0';
    size_t errors = parser->nerr < 10 ? parser->nerr : 10;
    size_t used = 0;
    for (size_t i = 0; i < errors && used + 1 < size; ++i) {
        const struct mrb_parser_message& m = parser->error_buffer[i];
        int n = SDL_snprintf(out + used, size - used, "line %d:%d: %s\n", static_cast<int>(m.lineno), m.column,
                             m.message ? m.message : "syntax error");
        if (n < 0) break;
        used += static_cast<size_t>(n);
        if (used >= size) used = size - 1;
    }
}

}  // namespace

bool mrb_syntax_check(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                      size_t size)
{
    mrbc_context* context = mrbc_context_new(mrb);
    if (!context) {
        SDL_snprintf(messages, size, "line 0:0: out of memory\n");
        return false;
    }
    context->capture_errors = TRUE;
    context->no_exec = TRUE;
    if (file_name) mrbc_filename(mrb, context, file_name);
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, length, context);
    bool ok = parser && parser->nerr == 0;
    if (!parser) SDL_snprintf(messages, size, "line 0:0: out of memory\n");
    else if (!ok) parse_messages(parser, messages, size);
    else messages[0] = '\0';
    if (parser) mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    return ok;
}

static mrb_value mrb_native_parse(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    char messages[PARSE_MESSAGES_MAX];
    if (mrb_syntax_check(mrb, text, static_cast<size_t>(length), nullptr, messages, sizeof messages)) {
        return mrb_str_new_lit(mrb, "Syntax OK");
    }
    return mrb_str_new_cstr(mrb, messages);
}

// Runs the text at top level; a syntax error or the code's own exception reaches the caller.
static mrb_value mrb_native_eval(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    char messages[PARSE_MESSAGES_MAX];
    if (!mrb_syntax_check(mrb, text, static_cast<size_t>(length), "(eval)", messages, sizeof messages)) {
        mrb_raise(mrb, E_SYNTAX_ERROR, messages);
    }
    mrb_run_source(mrb, text, static_cast<size_t>(length), "(eval)");
    return mrb_nil_value();
}

void mrb_run_source(mrb_state* mrb, const char* text, size_t length, const char* file_name)
{
    mrbc_context* context = mrbc_context_new(mrb);
    if (!context) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory");
    context->capture_errors = TRUE;
    if (file_name) mrbc_filename(mrb, context, file_name);
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, length, context);
    struct RProc* proc = nullptr;
    if (parser && parser->nerr == 0) proc = mrb_generate_code(mrb, parser);
    if (parser) mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (!proc) mrb_raise(mrb, E_SCRIPT_ERROR, "code generation failed");
    script_run_top_level(mrb, proc);
}

static mrb_value misc_native_log(mrb_state* mrb, mrb_value)
{
    const char* subsystem;
    mrb_int level;
    const char* text;
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &text);
    vmx_log_write(subsystem ? subsystem : "Game", static_cast<uint32_t>(level), text);
    return mrb_nil_value();
}

static mrb_value misc_native_cvar_register(mrb_state* mrb, mrb_value)
{
    const char *name, *description, *type_name, *default_text;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_text);
    CvarType type = cvar_type_from_name(type_name);
    if (!type) {
        log_error("Engine", "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                  name, type_name);
        return mrb_false_value();
    }
    return mrb_bool_value(cvar_register(name, type, description, nullptr, default_text));
}

static mrb_value misc_native_cvar_get(mrb_state* mrb, mrb_value)
{
    const char* name;
    mrb_get_args(mrb, "z", &name);
    CvarValue v{};
    if (!cvar_get_value(name, &v)) return mrb_nil_value();
    mrb_value result = mrb_nil_value();
    switch (v.type) {
        case CVAR_TYPE_STRING: result = mrb_str_new_cstr(mrb, v.text ? v.text : ""); break;
        case CVAR_TYPE_INT: result = mrb_int_value(mrb, v.i32); break;
        case CVAR_TYPE_UINT: result = mrb_int_value(mrb, static_cast<mrb_int>(v.u32)); break;
        case CVAR_TYPE_FLOAT: result = mrb_float_value(mrb, v.f32); break;
        case CVAR_TYPE_BOOL: result = mrb_bool_value(v.i32 != 0); break;
    }
    cvar_value_free(&v);  // the String above already holds its own copy
    return result;
}

static mrb_value misc_native_cvar_set(mrb_state* mrb, mrb_value)
{
    const char *name, *text;
    mrb_get_args(mrb, "zz", &name, &text);
    CvarType type = static_cast<CvarType>(0);
    cvar_lookup(name, &type, nullptr);
    if (!type) return mrb_false_value();  // an unregistered name is refused, never made pending from script
    return mrb_bool_value(cvar_set(name, text));
}

static mrb_value misc_native_cvar_islocked(mrb_state* mrb, mrb_value)
{
    const char* name;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_is_locked(name) != 0);
}

// The status the process ends with once the engine has shut down in order (0 unless set).
static mrb_value misc_native_set_exit_status(mrb_state* mrb, mrb_value)
{
    mrb_int status;
    mrb_get_args(mrb, "i", &status);
    if (status < 0 || status > 255) mrb_raisef(mrb, E_ARGUMENT_ERROR, "exit status %i is not in 0..255", status);
    engine_set_exit_code(static_cast<int>(status));
    return mrb_nil_value();
}

void mrb_natives_register(mrb_state* mrb)
{
    struct RClass* mrb_class = mrb_class_get(mrb, "MRB");
    mrb_define_method(mrb, mrb_class, "eval", mrb_native_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb_class, "parse", mrb_native_parse, MRB_ARGS_REQ(1));

    // STAND-IN: the misc-services registrar defines these FFI::Misc natives with the rest of the
    // class; they live here until it exists.
    struct RClass* misc = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Misc");
    mrb_define_method(mrb, misc, "log", misc_native_log, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "cvar_register", misc_native_cvar_register, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "cvar_get", misc_native_cvar_get, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "cvar_set", misc_native_cvar_set, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "cvar_islocked", misc_native_cvar_islocked, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "set_exit_status", misc_native_set_exit_status, MRB_ARGS_REQ(1));
}
