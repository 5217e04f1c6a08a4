// Code evaluation natives: MRB#eval and MRB#parse (the syntax check that hot reload and require ask
// before loading a changed file). Simulation thread (main thread during boot); no cvars of its own.
#include "services/mrb_natives.h"

#include <SDL.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <cstring>
#include <string>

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

// The last text this thread found free of syntax errors. A file is checked more than once on its
// way in (the game's main file when it is first loaded, then by require), and a check answers from
// the text alone: the same bytes get the same answer without being parsed again.
static thread_local std::string t_last_syntax_ok;

static mrb_value mrb_native_parse(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    const size_t size = static_cast<size_t>(length);
    if (size == t_last_syntax_ok.size() && std::memcmp(text, t_last_syntax_ok.data(), size) == 0) {
        return mrb_str_new_lit(mrb, "Syntax OK");
    }
    char messages[PARSE_MESSAGES_MAX];
    if (mrb_syntax_check(mrb, text, size, nullptr, messages, sizeof messages)) {
        t_last_syntax_ok.assign(text, size);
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
    if (!mrb_run_source(mrb, text, static_cast<size_t>(length), "(eval)", messages, sizeof messages)) {
        mrb_raise(mrb, E_SYNTAX_ERROR, messages);
    }
    return mrb_nil_value();
}

bool mrb_run_source(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                    size_t size)
{
    // One parse serves both the check and the code: the text is not parsed a second time to run it.
    mrbc_context* context = mrbc_context_new(mrb);
    if (!context) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory");
    context->capture_errors = TRUE;
    if (file_name) mrbc_filename(mrb, context, file_name);
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, length, context);
    if (!parser || parser->nerr != 0) {
        if (!parser) SDL_snprintf(messages, size, "line 0:0: out of memory\n");
        else parse_messages(parser, messages, size);
        if (parser) mrb_parser_free(parser);
        mrbc_context_free(mrb, context);
        return false;
    }
    messages[0] = '\0';
    struct RProc* proc = mrb_generate_code(mrb, parser);
    mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (!proc) mrb_raise(mrb, E_SCRIPT_ERROR, "code generation failed");
    script_run_top_level(mrb, proc);
    return true;
}

void mrb_natives_register(mrb_state* mrb)
{
    struct RClass* mrb_class = mrb_class_get(mrb, "MRB");
    mrb_define_method(mrb, mrb_class, "eval", mrb_native_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb_class, "parse", mrb_native_parse, MRB_ARGS_REQ(1));
}
