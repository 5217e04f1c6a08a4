// libFuzzer target: the readers and the writer of saved game state text.
// - The parser path: arbitrary text is parsed and the tree walked; only a tree the walker accepted is
//   compiled and run, which must then never raise anything but an out-of-memory error (a literal has
//   no code to raise).
// - The direct reader must read what the parser path reads: whenever both read a text, the values
//   are the same (Hash order included; Floats within the parser's rounding error, the direct reader
//   rounds correctly, and reads as 0.0 the zero with a huge exponent that the parser garbles into
//   NaN). It may read more in one way only: a Symbol ending in "?" or "!" right before "=>", which
//   the parser takes once a blank separates them. What the parser garbles in a way the direct reader
//   cannot follow (":$_ab", which it reads as :$aab) the direct reader leaves to it.
// - The writer's text of whatever was read must read back, through the direct reader, as the very
//   same value, Floats bit for bit (or the writer refuses the value with an ArgumentError).
#include "script_host/mruby_compat.h"
#include "services/literal_check.h"
#include "services/literal_reader.h"
#include "services/literal_writer.h"

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void finding(const char* what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    __builtin_trap();
}

// The value of text through the parser path, or false when it is refused or does not parse.
bool parser_read(mrb_state* mrb, const char* text, size_t size, mrb_value* out)
{
    mrbc_context* context = mrbc_context_new(mrb);
    context->capture_errors = TRUE;
    context->no_exec = TRUE;
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text, size, context);
    struct RProc* proc = nullptr;
    int bad_kind = 0;
    if (parser && parser->nerr == 0 && literal_tree_allowed(parser->tree, &bad_kind)) {
        proc = mrb_generate_code(mrb, parser);
    }
    if (parser) mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (!proc) return false;
    *out = mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    if (mrb->exc) {
        // A literal has no code that could raise; only running out of memory may.
        if (!mrb_obj_is_kind_of(mrb, mrb_obj_value(mrb->exc), mrb_class_get(mrb, "NoMemoryError"))) {
            finding("a literal the walker accepted raised");
        }
        mrb->exc = nullptr;
        return false;
    }
    return true;
}

bool same(mrb_state* mrb, mrb_value a, mrb_value b, int depth, bool exact_floats)
{
    if (depth > LITERAL_MAX_DEPTH + 2 || mrb_type(a) != mrb_type(b)) return false;
    switch (mrb_type(a)) {
    case MRB_TT_FALSE:
    case MRB_TT_TRUE:
        return mrb_nil_p(a) == mrb_nil_p(b);
    case MRB_TT_INTEGER:
        return mrb_integer(a) == mrb_integer(b);
    case MRB_TT_FLOAT: {
        const double x = mrb_float(a), y = mrb_float(b);
        if (std::memcmp(&x, &y, sizeof x) == 0) return true;
        // The parser reads a zero with an exponent past the Float range ("0e500") as NaN, which no
        // literal can mean; the direct reader reads 0.0.
        if (!exact_floats && x == 0.0 && std::isnan(y)) return true;
        // The parser's decimal conversion may miss by a few units in the last place.
        return !exact_floats && std::signbit(x) == std::signbit(y) && std::isfinite(x) && std::isfinite(y) &&
               std::fabs(x - y) <= std::fabs(x) * 1e-13;
    }
    case MRB_TT_SYMBOL:
        return mrb_symbol(a) == mrb_symbol(b);
    case MRB_TT_STRING:
        return RSTRING_LEN(a) == RSTRING_LEN(b) && std::memcmp(RSTRING_PTR(a), RSTRING_PTR(b), RSTRING_LEN(a)) == 0;
    case MRB_TT_ARRAY:
        if (RARRAY_LEN(a) != RARRAY_LEN(b)) return false;
        for (mrb_int i = 0; i < RARRAY_LEN(a); i++) {
            if (!same(mrb, RARRAY_PTR(a)[i], RARRAY_PTR(b)[i], depth + 1, exact_floats)) return false;
        }
        return true;
    case MRB_TT_HASH: {
        mrb_value ka = mrb_hash_keys(mrb, a), kb = mrb_hash_keys(mrb, b);
        if (!same(mrb, ka, kb, depth + 1, exact_floats)) return false;
        for (mrb_int i = 0; i < RARRAY_LEN(ka); i++) {
            if (!same(mrb, mrb_hash_get(mrb, a, RARRAY_PTR(ka)[i]), mrb_hash_get(mrb, b, RARRAY_PTR(kb)[i]), depth + 1,
                      exact_floats)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

struct Direct {
    const char* text;
    size_t size;
    LiteralRead result;
};

mrb_value direct_body(mrb_state* mrb, void* userdata)
{
    auto* d = static_cast<Direct*>(userdata);
    mrb_value value = mrb_nil_value();
    d->result = literal_read(mrb, d->text, d->size, &value);
    return value;
}

mrb_value write_body(mrb_state* mrb, void* userdata)
{
    return literal_write(mrb, *static_cast<mrb_value*>(userdata), mrb_str_new_lit(mrb, "state"), mrb_nil_value());
}

bool is_kind(mrb_state* mrb, mrb_value exception, const char* name)
{
    return mrb_obj_is_kind_of(mrb, exception, mrb_class_get(mrb, name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = mrb_open();
    if (!mrb) return 0;
    int arena = mrb_gc_arena_save(mrb);
    const char* text = reinterpret_cast<const char*>(data);

    mrb_value parsed = mrb_nil_value();
    const bool parser_ok = parser_read(mrb, text, size, &parsed);

    Direct direct = {text, size, LITERAL_READ_OTHER};
    mrb_value read;
    if (!script_protect(mrb, direct_body, &direct, &read)) {
        if (!is_kind(mrb, read, "NoMemoryError")) finding("the direct reader raised");
        direct.result = LITERAL_READ_OTHER;
    }
    if (direct.result == LITERAL_READ_OK) {
        if (parser_ok) {
            if (!same(mrb, read, parsed, 0, false)) finding("the direct reader and the parser read different values");
        } else if (!std::memchr(text, '"', size)) {
            // Only ":name?=>" and ":name!=>" are read here and not by the parser, which reads them
            // with a blank before "=>".
            std::string spaced(text, size);
            bool found = false;
            for (size_t at = 0; (at = spaced.find("=>", at)) != std::string::npos; at += 3) {
                if (at > 0 && (spaced[at - 1] == '?' || spaced[at - 1] == '!')) {
                    spaced.insert(at, " ");
                    found = true;
                }
            }
            mrb_value respaced;
            if (!found || !parser_read(mrb, spaced.data(), spaced.size(), &respaced) || !same(mrb, read, respaced, 0, false)) {
                finding("the direct reader read a text the parser refuses");
            }
        }
    }

    // Whatever was read, written again, reads back the same.
    const bool have = direct.result == LITERAL_READ_OK || parser_ok;
    mrb_value value = direct.result == LITERAL_READ_OK ? read : parsed;
    mrb_value written;
    if (have && script_protect(mrb, write_body, &value, &written)) {
        Direct again = {RSTRING_PTR(written), static_cast<size_t>(RSTRING_LEN(written)), LITERAL_READ_OTHER};
        mrb_value back;
        if (!script_protect(mrb, direct_body, &again, &back) || again.result != LITERAL_READ_OK ||
            !same(mrb, back, value, 0, true)) {
            finding("the written text does not read back as the value written");
        }
    } else if (have && !is_kind(mrb, written, "ArgumentError") && !is_kind(mrb, written, "NoMemoryError")) {
        finding("the writer raised something other than ArgumentError");
    }
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
