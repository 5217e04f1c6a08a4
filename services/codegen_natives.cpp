// Code generation natives (QVK::Codegen.dump and eval_hash, the deprecated FFI::Compiler) and the
// Zlib class. eval_hash is the reader behind saved game state: the direct literal reader takes the
// text when it can; otherwise it is parsed, refused unless every node is a literal (and there are
// not too many, nor too many new Symbols or alike-hashed keys), and only then compiled and run.
// Simulation thread (main thread during boot); no cvars of its own.
#include "services/codegen_natives.h"

#include "engine/fileutil.h"
#include "engine/log.h"
#include "script_host/mruby_compat.h"
#include "services/literal_check.h"
#include "services/literal_reader.h"
#include "services/literal_writer.h"
#include "services/parser_nodes.h"
#include "services/zlib_codec.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/string.h>

#include <cstdlib>
#include <cstring>

extern "C" void mrb_codedump_all(mrb_state* mrb, struct RProc* proc);  // in the library, not declared

namespace {

constexpr size_t MESSAGES_MAX = 3000;  // a message holds at most 2999 characters

// Owns a native block while script calls that can raise run; the collector frees a block left
// behind by a raise.
void holder_free(mrb_state*, void* block)
{
    std::free(block);
}

const mrb_data_type holder_type = {"NativeBlock", holder_free};

void* grow_plain(void*, void* old_block, size_t capacity)
{
    if (capacity == 0) {
        std::free(old_block);
        return nullptr;
    }
    return std::realloc(old_block, capacity);
}

// "* EXCEPTION: Invalid hash.\nline %d:%d: %s\n" for each recorded error, cut at MESSAGES_MAX - 1.
void invalid_hash_messages(const struct mrb_parser_state* parser, char* out, size_t size)
{
    out[0] = '\0';
    size_t used = 0;
    size_t errors = parser->nerr < 10 ? parser->nerr : 10;
    for (size_t i = 0; i < errors && used + 1 < size; ++i) {
        const struct mrb_parser_message& m = parser->error_buffer[i];
        int n = SDL_snprintf(out + used, size - used, "* EXCEPTION: Invalid hash.\nline %d:%d: %s\n",
                             static_cast<int>(m.lineno), m.column, m.message ? m.message : "syntax error");
        if (n < 0) break;
        used += static_cast<size_t>(n);
        if (used >= size) used = size - 1;
    }
}

}  // namespace

// ---- code generation ----

static void codegen_dump(mrb_state* mrb, const char* text, mrb_int length)
{
    mrbc_context* context = mrbc_context_new(mrb);
    if (!context) return;
    context->no_exec = TRUE;
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, static_cast<size_t>(length), context);
    struct RProc* proc = nullptr;
    if (parser && parser->nerr == 0) proc = mrb_generate_code(mrb, parser);
    if (parser) mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (proc) mrb_codedump_all(mrb, proc);  // nothing to list when the text did not compile
}

static mrb_value codegen_native_dump(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    codegen_dump(mrb, text, length);
    return mrb_nil_value();
}

static mrb_value compiler_native_dump_codegen(mrb_state* mrb, mrb_value)
{
    const char* text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    log_warn("Engine", "* WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use ~QVK::Codegen.dump~ instead.");
    codegen_dump(mrb, text, length);
    return mrb_nil_value();
}

static void raise_too_deep(mrb_state* mrb)
{
    mrb_raisef(mrb, E_RUNTIME_ERROR, "* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nThe text nests deeper than %d levels.",
               static_cast<int>(LITERAL_MAX_DEPTH));
}

static void raise_too_many(mrb_state* mrb)
{
    mrb_raisef(mrb, E_RUNTIME_ERROR,
               "* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nThe text holds more than %d values in a form other than "
               "the one serialize_state writes (Hash pairs with => or labels, double-quoted Strings, plain Symbols, "
               "decimal numbers, blanks, line breaks and comments). Texts in that form are read at any size.",
               static_cast<int>(LITERAL_MAX_PARSED_VALUES));
}

static void raise_too_many_symbols(mrb_state* mrb, const LiteralSymbolsRefusal& refused)
{
    char where[40] = "";
    if (refused.line > 0) SDL_snprintf(where, sizeof where, " on line %zu", refused.line);
    if (refused.kind == LITERAL_TOO_MANY_SYMBOLS) {
        char past[64] = "";
        if (refused.line > 0) SDL_snprintf(past, sizeof past, " (the %ldth%s)", LITERAL_MAX_SYMBOLS + 1, where);
        mrb_raisef(mrb, E_RUNTIME_ERROR,
                   "* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nThe text makes more than %d new Symbols%s; "
                   "saved state makes at most %d. This interpreter takes longer for each new Symbol than for the "
                   "last, so that many would take it seconds or longer: keep the names of many things in Strings.",
                   static_cast<int>(LITERAL_MAX_SYMBOLS), past, static_cast<int>(LITERAL_MAX_SYMBOLS));
    }
    char limit[240];
    const unsigned long long alone = static_cast<unsigned long long>(refused.keys) * static_cast<unsigned long long>(refused.keys);
    if (refused.work > alone) {
        SDL_snprintf(limit, sizeof limit,
                     "; with the text's other Hashes of more than %ld such keys, they take as long to build as one "
                     "Hash of %ld. Saved state holds at most %ld in one Hash, or Hashes that take as long together",
                     LITERAL_SYMBOL_KEYS_FREE, literal_symbol_work_keys(refused.work), LITERAL_MAX_SYMBOL_KEYS);
    } else {
        SDL_snprintf(limit, sizeof limit, ". Saved state holds at most %ld in one Hash", LITERAL_MAX_SYMBOL_KEYS);
    }
    mrb_raisef(mrb, E_RUNTIME_ERROR,
               "* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nThe Hash%s of the text has %d Symbol or Float keys%s: "
               "this interpreter compares every such key with all the others, so building them would take it "
               "seconds or longer. Keep large tables in Hashes with String or Integer keys, or in Arrays.",
               where, static_cast<int>(refused.keys), limit);
}

static mrb_value codegen_native_eval_hash(mrb_state* mrb, mrb_value)
{
    mrb_value text_value;
    mrb_get_args(mrb, "S", &text_value);
    // A save edited on Windows may begin with a UTF-8 byte-order mark: it is not part of the value.
    const size_t skipped = utf8_bom_length(RSTRING_PTR(text_value), static_cast<size_t>(RSTRING_LEN(text_value)));
    const char* text = RSTRING_PTR(text_value) + skipped;
    const size_t length = static_cast<size_t>(RSTRING_LEN(text_value)) - skipped;
    // State text is read directly, in linear time and at any size; the parser reads what is left.
    mrb_value read;
    LiteralSymbolsRefusal refused = {0, 0, 0, 0};
    const LiteralRead direct = literal_read(mrb, text, length, &read, &refused);
    if (direct == LITERAL_READ_OK) return read;
    if (direct == LITERAL_READ_TOO_DEEP) raise_too_deep(mrb);
    if (direct == LITERAL_READ_TOO_MANY_SYMBOLS) raise_too_many_symbols(mrb, refused);
    // Every element but the last is followed by a comma: a text with far more commas than the parser
    // may read is refused before the parser spends quadratic time on it.
    size_t commas = 0;
    for (const char* c = text; (c = static_cast<const char*>(std::memchr(c, ',', static_cast<size_t>(text + length - c))));
         c++) {
        commas++;
    }
    if (commas > static_cast<size_t>(LITERAL_MAX_PARSED_VALUES)) raise_too_many(mrb);
    char messages[MESSAGES_MAX];
    messages[0] = '\0';
    int bad_kind = 0;
    bool refused_tree = false;
    struct RProc* proc = nullptr;
    {
        mrbc_context* context = mrbc_context_new(mrb);
        if (!context) mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory reading a literal");
        context->capture_errors = TRUE;
        context->no_exec = TRUE;
        mrbc_filename(mrb, context, "(state)");
        const mrb_sym symbols_before = mrb->symidx;
        struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, length, context);
        if (!parser) {
            SDL_snprintf(messages, sizeof messages, "* EXCEPTION: Invalid hash.\nline 0:0: out of memory\n");
        } else if (parser->nerr > 0) {
            invalid_hash_messages(parser, messages, sizeof messages);
        } else if (static_cast<long>(mrb->symidx - symbols_before) > LITERAL_MAX_SYMBOLS) {
            // The parser has made them by now (its texts are short, LITERAL_MAX_PARSED_VALUES): refused
            // as the direct reader refuses them, so that no text loads one way and not the other.
            refused_tree = true;
            bad_kind = LITERAL_TOO_MANY_SYMBOLS;
            refused = {LITERAL_TOO_MANY_SYMBOLS, 0, 0, 0};
        } else if (!literal_tree_allowed(parser->tree, &bad_kind, &refused)) {
            refused_tree = true;
        } else {
            proc = mrb_generate_code(mrb, parser);
            if (!proc) SDL_snprintf(messages, sizeof messages, "* EXCEPTION: Invalid hash.\nline 0:0: code generation failed\n");
        }
        if (parser) mrb_parser_free(parser);
        mrbc_context_free(mrb, context);
    }
    if (refused_tree) {
        if (bad_kind == LITERAL_INT_OUT_OF_RANGE) {
            mrb_raise(mrb, E_RUNTIME_ERROR,
                      "* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nAn integer in the text is beyond the 64-bit range "
                      "(-2**63 .. 2**63-1); store such numbers as Floats or Strings.");
        }
        if (bad_kind == LITERAL_TOO_MANY_VALUES) raise_too_many(mrb);
        if (bad_kind == LITERAL_TOO_MANY_SYMBOL_KEYS || bad_kind == LITERAL_TOO_MANY_SYMBOLS) raise_too_many_symbols(mrb, refused);
        if (bad_kind < 0) raise_too_deep(mrb);
        mrb_raisef(mrb, E_RUNTIME_ERROR,
                   "* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nEncountered disallowed node of type: %s (%d)",
                   parser_node_name(bad_kind), bad_kind);
    }
    if (!proc) mrb_raise(mrb, E_RUNTIME_ERROR, messages);
    return script_run_top_level(mrb, proc);
}

static mrb_value codegen_native_literal_text(mrb_state* mrb, mrb_value)
{
    mrb_value value;
    mrb_value root = mrb_nil_value();
    mrb_value convert = mrb_nil_value();
    mrb_get_args(mrb, "o|S&", &value, &root, &convert);
    if (mrb_nil_p(root)) root = mrb_str_new_lit(mrb, "state");
    return literal_write(mrb, value, root, convert);
}

// ---- Zlib ----

static mrb_value zlib_native_compress(mrb_state* mrb, mrb_value)
{
    mrb_value data;
    mrb_get_args(mrb, "o", &data);
    if (!mrb_string_p(data)) return mrb_nil_value();
    size_t length = static_cast<size_t>(RSTRING_LEN(data));
    size_t bound = zlib_compress_bound(length);
    if (bound > static_cast<size_t>(MRB_INT_MAX) - 1) return mrb_nil_value();
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(bound));
    size_t produced = 0;
    if (!zlib_compress_into(RSTRING_PTR(data), length, RSTRING_PTR(out), bound, &produced)) return mrb_nil_value();
    mrb_str_resize(mrb, out, static_cast<mrb_int>(produced));
    return out;
}

static mrb_value zlib_native_uncompress(mrb_state* mrb, mrb_value)
{
    mrb_value data;
    mrb_get_args(mrb, "o", &data);
    if (!mrb_string_p(data)) return mrb_nil_value();
    // The result is made in a native block owned by a data object until it is copied into a String.
    struct RData* holder = mrb_data_object_alloc(mrb, mrb->object_class, nullptr, &holder_type);
    void* block = nullptr;
    size_t produced = 0;
    bool ok = zlib_uncompress_with(RSTRING_PTR(data), static_cast<size_t>(RSTRING_LEN(data)), ZLIB_UNCOMPRESS_MAX,
                                   grow_plain, nullptr, &block, &produced);
    if (!ok) return mrb_nil_value();
    holder->data = block;
    mrb_value out = mrb_str_new(mrb, static_cast<const char*>(block), produced);
    holder->data = nullptr;
    std::free(block);
    return out;
}

void codegen_register(mrb_state* mrb)
{
    struct RClass* ffi = mrb_define_module(mrb, "FFI");
    struct RClass* compiler = mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class);
    mrb_define_method(mrb, compiler, "dump_codegen", compiler_native_dump_codegen, MRB_ARGS_REQ(1));
    struct RClass* qvk = mrb_define_module(mrb, "QVK");
    struct RClass* codegen = mrb_define_class_under(mrb, qvk, "Codegen", mrb->object_class);
    mrb_define_class_method(mrb, codegen, "dump", codegen_native_dump, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, codegen, "eval_hash", codegen_native_eval_hash, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, codegen, "literal_text", codegen_native_literal_text,
                            MRB_ARGS_REQ(1) | MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK());
}

void zlib_register(mrb_state* mrb)
{
    struct RClass* zlib = mrb_define_class(mrb, "Zlib", mrb->object_class);
    mrb_define_class_method(mrb, zlib, "compress", zlib_native_compress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, zlib, "uncompress", zlib_native_uncompress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, zlib, "deflate", zlib_native_compress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, zlib, "inflate", zlib_native_uncompress, MRB_ARGS_REQ(1));
}
