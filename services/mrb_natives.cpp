// Code evaluation natives: MRB#eval and MRB#parse (the syntax check that hot reload and require ask
// before loading a changed file), and the run of a file's source that hot reload uses. A named
// check keeps its parse for the load that follows it. Simulation thread (main thread during boot);
// no cvars of its own.
#include "services/mrb_natives.h"

#include <SDL.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstdlib>
#include <cstring>

#include "engine/fileutil.h"
#include "engine/log.h"
#include "platform/console.h"
#include "script_host/mruby_compat.h"
#include "script_host/simulation.h"

namespace {

constexpr size_t PARSE_MESSAGES_MAX = 3000;   // the answer holds at most 2999 characters
// Files this large take the parser seconds or more (its time grows faster than the file), during
// which the game shows nothing: the log says so before the parser starts.
constexpr size_t LARGE_SOURCE_BYTES = 1 << 20;
constexpr size_t LARGE_SOURCE_LINES = 20000;
// The interpreter's code generator takes at most this many different names (symbols) in one
// method, block or file top level, and refuses the whole file beyond it.
constexpr unsigned INTERPRETER_SYMBOLS_MAX = 32768;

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

void announce_large_source(const char* file_name, const char* text, size_t length)
{
    size_t lines = length > 0 && text[length - 1] != '\n' ? 1 : 0;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', length - size_t(p - text)))); p++) {
        lines++;
    }
    if (length < LARGE_SOURCE_BYTES && lines < LARGE_SOURCE_LINES) return;
    log_info("Engine", "Loading %s (%.1f MB, %zu lines): a file this large takes the parser a while, and the game "
             "waits until it is loaded.", file_name, double(length) / (1 << 20), lines);
    // Shown in the console now, not when the step ends: the step is the one that waits.
    simulation_publish_logs_now();
}

// The interpreter's lexer takes a NUL byte for the end of the text: everything after it would be
// ignored, or the code before it end in a syntax error at the NUL. A text holding one is refused
// instead, naming its place (a file saved as UTF-16 holds one in every other byte). True, with
// messages in the parser's "line %d:%d: %s\n" form, when the text holds one.
bool nul_byte_refusal(const char* text, size_t length, const char* file_name, char* messages, size_t size)
{
    const size_t skipped = utf8_bom_length(text, length);
    text += skipped;
    length -= skipped;
    const char* nul = static_cast<const char*>(std::memchr(text, '\0', length));
    if (!nul) return false;
    size_t line = 1;
    const char* line_start = text;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(nul - p)))); p++) {
        line++;
        line_start = p + 1;
    }
    SDL_snprintf(messages, size,
                 "line %zu:%zu: %s holds a NUL byte (a zero byte) on line %zu, which the interpreter would take for "
                 "the end of the file. Remove it; if the file was saved as UTF-16 (a NUL in every other byte), save "
                 "it as UTF-8.\n",
                 line, size_t(nul - line_start) + 1, file_name ? file_name : "The code", line);
    return true;
}

// A parser over the text with the file name its code and messages carry. NULL when out of memory.
// A leading UTF-8 byte-order mark (editors on Windows write one) is not part of the code.
struct mrb_parser_state* parse_source(mrb_state* mrb, const char* text, size_t length, const char* file_name,
                                      mrbc_context** context_out)
{
    *context_out = nullptr;
    const size_t skipped = utf8_bom_length(text, length);
    text += skipped;
    length -= skipped;
    mrbc_context* context = mrbc_context_new(mrb);
    if (!context) return nullptr;
    context->capture_errors = TRUE;
    if (file_name) mrbc_filename(mrb, context, file_name);
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, length, context);
    if (!parser) {
        mrbc_context_free(mrb, context);
        return nullptr;
    }
    *context_out = context;
    return parser;
}

// The source a named check parsed last, with its answer: when good, still parsed, and the load that
// follows the check (require, hot reload) generates its code from this parse instead of parsing the
// same bytes again, which for a large file is about half of its loading time; when bad, its
// messages, so the same bytes checked again (the main file: by its load, then by require) are not
// parsed again either. At most one is kept, in a Data object the VM frees when it closes.
struct CheckedSource {
    char* file_name;
    char* text;
    size_t length;
    mrbc_context* context;             // a good parse: its context and parser
    struct mrb_parser_state* parser;
    char* messages;                    // a bad one: the parser's messages
};

void checked_source_free(mrb_state* mrb, void* data)
{
    CheckedSource* kept = static_cast<CheckedSource*>(data);
    if (!kept) return;
    if (kept->parser) mrb_parser_free(kept->parser);
    if (kept->context) mrbc_context_free(mrb, kept->context);
    std::free(kept->messages);
    std::free(kept->file_name);
    std::free(kept->text);
    std::free(kept);
}

const mrb_data_type kCheckedSourceType = {"VelmorCheckedSource", checked_source_free};

// The holder lives in a hidden instance variable of the MRB class (a name without "@" is not
// reachable from Ruby). NULL before registration.
struct RData* checked_holder(mrb_state* mrb)
{
    struct RClass* mrb_class = mrb_class_get(mrb, "MRB");
    mrb_value holder = mrb_iv_get(mrb, mrb_obj_value(mrb_class), mrb_intern_lit(mrb, "velmor_checked_source"));
    if (!mrb_data_p(holder) || DATA_TYPE(holder) != &kCheckedSourceType) return nullptr;
    return RDATA(holder);
}

bool checked_matches(const CheckedSource* kept, const char* file_name, const char* text, size_t length)
{
    return kept && file_name && std::strcmp(kept->file_name, file_name) == 0 && kept->length == length &&
           std::memcmp(kept->text, text, length) == 0;
}

// Takes the kept parse when it is of these bytes under this name; any other one is freed now.
CheckedSource* checked_take(mrb_state* mrb, const char* file_name, const char* text, size_t length)
{
    struct RData* holder = checked_holder(mrb);
    if (!holder || !holder->data) return nullptr;
    CheckedSource* kept = static_cast<CheckedSource*>(holder->data);
    holder->data = nullptr;
    if (checked_matches(kept, file_name, text, length)) return kept;
    checked_source_free(mrb, kept);
    return nullptr;
}

// Keeps a checked source with its parse (good) or its messages (bad), replacing any other; without
// memory nothing is kept.
void checked_keep(mrb_state* mrb, const char* file_name, const char* text, size_t length, mrbc_context* context,
                  struct mrb_parser_state* parser, const char* messages)
{
    struct RData* holder = checked_holder(mrb);
    CheckedSource* kept = static_cast<CheckedSource*>(std::calloc(1, sizeof(CheckedSource)));
    if (kept) {
        kept->context = context;
        kept->parser = parser;
        kept->messages = messages ? strdup(messages) : nullptr;
        kept->file_name = strdup(file_name);
        kept->text = static_cast<char*>(std::malloc(length ? length : 1));
        kept->length = length;
        if (kept->text) std::memcpy(kept->text, text, length);
    }
    if (!holder || !kept || !kept->file_name || !kept->text || (messages && !kept->messages)) {
        if (kept) {
            checked_source_free(mrb, kept);
        } else {
            if (parser) mrb_parser_free(parser);
            if (context) mrbc_context_free(mrb, context);
        }
        return;
    }
    checked_source_free(mrb, holder->data);
    holder->data = kept;
}

// The check: true when the text parses; else messages holds the parser's. A named one announces a
// large file first and is kept (above).
bool syntax_check(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages, size_t size)
{
    if (file_name) {
        struct RData* holder = checked_holder(mrb);
        const CheckedSource* kept = holder ? static_cast<const CheckedSource*>(holder->data) : nullptr;
        if (checked_matches(kept, file_name, text, length)) {
            SDL_snprintf(messages, size, "%s", kept->messages ? kept->messages : "");
            return !kept->messages;
        }
        announce_large_source(file_name, text, length);
    }
    if (nul_byte_refusal(text, length, file_name, messages, size)) {
        if (file_name) checked_keep(mrb, file_name, text, length, nullptr, nullptr, messages);
        return false;
    }
    mrbc_context* context = nullptr;
    struct mrb_parser_state* parser = parse_source(mrb, text, length, file_name, &context);
    if (!parser) {
        SDL_snprintf(messages, size, "line 0:0: out of memory\n");
        return false;
    }
    const bool ok = parser->nerr == 0;
    if (ok) messages[0] = '\0';
    else parse_messages(parser, messages, size);
    if (file_name && ok) {
        checked_keep(mrb, file_name, text, length, context, parser, nullptr);
        return true;
    }
    mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (file_name) checked_keep(mrb, file_name, text, length, nullptr, nullptr, messages);
    return ok;
}

// The interpreter's code generator reports why it refused a file only on standard error, as
// "FILE:LINE: reason": find that line in what standard error got meanwhile, and word it for the
// game's developer with the limit it hit.
void codegen_failure_text(const char* file_name, const char* captured, char* out, size_t size)
{
    const char* name = file_name ? file_name : "(eval)";
    const size_t name_length = std::strlen(name);
    const char* reason = nullptr;
    size_t reason_length = 0;
    for (const char* line = captured; line && *line;) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end ? size_t(end - line) : std::strlen(line);
        if (length > name_length && std::strncmp(line, name, name_length) == 0 && line[name_length] == ':') {
            reason = line;
            reason_length = length;
            break;
        }
        line = end ? end + 1 : nullptr;
    }
    if (!reason) {
        SDL_snprintf(out, size, "Couldn't compile %s: the interpreter refused it without saying why (one of its limits).",
                     name);
        return;
    }
    static const char kSymbols[] = ": too many symbols";
    bool symbols = false;
    for (size_t i = 0; !symbols && i + sizeof kSymbols - 1 <= reason_length; i++) {
        symbols = std::memcmp(reason + i, kSymbols, sizeof kSymbols - 1) == 0;
    }
    if (symbols) {
        SDL_snprintf(out, size,
                     "Couldn't compile %.*s. The interpreter takes at most %u different names (method names, "
                     "constants, symbols, global and instance variables) in one method, block or file top level: "
                     "split it into smaller methods or files, or keep large data in a data file read at run time.",
                     static_cast<int>(reason_length), reason, INTERPRETER_SYMBOLS_MAX);
    } else {
        SDL_snprintf(out, size, "Couldn't compile %.*s (a limit of the interpreter).", static_cast<int>(reason_length),
                     reason);
    }
}

bool run_source(mrb_state* mrb, const char* text, size_t length, const char* file_name, bool announce,
                char* messages, size_t size)
{
    // The parse of the check that just found these bytes good, or a new one.
    struct mrb_parser_state* parser = nullptr;
    mrbc_context* context = nullptr;
    if (CheckedSource* kept = checked_take(mrb, file_name, text, length)) {
        if (!kept->parser) {   // the check found these bytes bad
            SDL_snprintf(messages, size, "%s", kept->messages ? kept->messages : "");
            checked_source_free(mrb, kept);
            return false;
        }
        parser = kept->parser;
        context = kept->context;
        kept->parser = nullptr;
        kept->context = nullptr;
        checked_source_free(mrb, kept);
    } else {
        if (announce && file_name) announce_large_source(file_name, text, length);
        if (nul_byte_refusal(text, length, file_name, messages, size)) return false;
        parser = parse_source(mrb, text, length, file_name, &context);
        if (!parser) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory");
    }
    if (parser->nerr != 0) {
        parse_messages(parser, messages, size);
        mrb_parser_free(parser);
        mrbc_context_free(mrb, context);
        return false;
    }
    messages[0] = '\0';
    struct RProc* proc = mrb_generate_code(mrb, parser);
    char* captured = nullptr;
    if (!proc) {
        // The interpreter says why only on standard error. Generating the code is repeatable, so
        // the reason is read from a second attempt with standard error kept: the process's
        // standard error is swapped only on this rare path, never for code that compiles.
        ConsoleTee tee;
        if (console_stderr_tee_begin(&tee)) {
            mrb_generate_code(mrb, parser);
            captured = console_stderr_tee_end(&tee);
            // Passed on to the real standard error without waiting on it.
            if (captured) log_stream_write(LOG_STREAM_STDERR, captured, std::strlen(captured));
        }
    }
    mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (!proc) {
        char text_out[512];
        codegen_failure_text(file_name, captured ? captured : "", text_out, sizeof text_out);
        std::free(captured);
        mrb_raise(mrb, E_SCRIPT_ERROR, text_out);
    }
    std::free(captured);
    script_run_top_level(mrb, proc);
    return true;
}

mrb_value mrb_native_parse(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    const char* file_name = nullptr;
    mrb_get_args(mrb, "s|z!", &text, &length, &file_name);
    char messages[PARSE_MESSAGES_MAX];
    if (syntax_check(mrb, text, static_cast<size_t>(length), file_name, messages, sizeof messages)) {
        return mrb_str_new_lit(mrb, "Syntax OK");
    }
    return mrb_str_new_cstr(mrb, messages);
}

// Runs the text at top level; a syntax error or the code's own exception reaches the caller.
mrb_value mrb_native_eval(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    char messages[PARSE_MESSAGES_MAX];
    if (!run_source(mrb, text, static_cast<size_t>(length), "(eval)", false, messages, sizeof messages)) {
        mrb_raise(mrb, E_SYNTAX_ERROR, messages);
    }
    return mrb_nil_value();
}

}  // namespace

bool mrb_syntax_check(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                      size_t size)
{
    return syntax_check(mrb, text, length, file_name, messages, size);
}

bool mrb_run_source(mrb_state* mrb, const char* text, size_t length, const char* file_name, char* messages,
                    size_t size)
{
    return run_source(mrb, text, length, file_name, true, messages, size);
}

void mrb_checked_source_drop(mrb_state* mrb)
{
    struct RData* holder = checked_holder(mrb);
    if (!holder || !holder->data) return;
    checked_source_free(mrb, holder->data);
    holder->data = nullptr;
}

void mrb_natives_register(mrb_state* mrb)
{
    struct RClass* mrb_class = mrb_class_get(mrb, "MRB");
    mrb_define_method(mrb, mrb_class, "eval", mrb_native_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb_class, "parse", mrb_native_parse, MRB_ARGS_ARG(1, 1));
    struct RData* holder = mrb_data_object_alloc(mrb, mrb->object_class, nullptr, &kCheckedSourceType);
    mrb_iv_set(mrb, mrb_obj_value(mrb_class), mrb_intern_lit(mrb, "velmor_checked_source"), mrb_obj_value(holder));
}
