// The state text writer: walks the value depth first, appending to one String. The way down (the
// containers entered and the key or index taken in each) is kept so that a refusal names the place,
// and so that a container met again inside itself is refused instead of written for ever. The text
// form is the interpreter's inspect form, except for Floats, written with as many digits as reading
// them back needs (inspect keeps 15 and garbles some large ones), and a Symbol key written with
// operator characters, which gets a blank before "=>" ("{:+ =>1}"). A Symbol whose inspect form
// does not read back as itself (":$1" reads as :"1", ":&&" does not read) is refused. Simulation
// thread; natives only (no native allocation survives a raise).
#include "services/literal_writer.h"

#include "services/literal_check.h"
#include "services/literal_reader.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// One level of the way down: the container, and where in it the writer is.
struct Step {
    mrb_value container;  // reachable from the level above (or the root argument)
    mrb_int index;        // Array: the element; Hash: the pair
    mrb_value key;        // Hash: the pair's key (held by the keys Array of this level)
    bool in_key;          // Hash: writing the key itself
};

struct Writer {
    mrb_state* mrb;
    mrb_value out;
    mrb_value root;
    mrb_value convert;
    Step steps[STATE_MAX_DEPTH + 1];
    int depth;
    bool operator_symbol;  // the Symbol just written ends in an operator character
    unsigned long long symbol_work;  // literal_symbol_work_add's total so far
    mrb_value symbols;               // the different Symbols written so far: a Hash of their ids
    mrb_sym recent[256];             // Symbols known to be in it, by their id's low bits (0: none)
};

void put(Writer& w, const char* text, size_t length) { mrb_str_cat(w.mrb, w.out, text, length); }
void put(Writer& w, const char* text) { put(w, text, std::strlen(text)); }

// "state[3][:player] key" for the current place (the root's name first).
mrb_value place(Writer& w)
{
    mrb_state* mrb = w.mrb;
    mrb_value path = mrb_str_dup(mrb, w.root);
    for (int i = 0; i < w.depth; i++) {
        const Step& s = w.steps[i];
        if (mrb_array_p(s.container)) {
            char index[32];
            std::snprintf(index, sizeof index, "[%" PRId64 "]", static_cast<int64_t>(s.index));
            mrb_str_cat_cstr(mrb, path, index);
        } else if (s.in_key) {
            mrb_str_cat_lit(mrb, path, " key");
        } else {
            mrb_str_cat_lit(mrb, path, "[");
            mrb_str_cat_str(mrb, path, mrb_inspect(mrb, s.key));
            mrb_str_cat_lit(mrb, path, "]");
        }
    }
    return path;
}

[[noreturn]] void refuse(Writer& w, const char* what, mrb_value detail)
{
    mrb_state* mrb = w.mrb;
    mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v %s%v, which saved state text cannot hold", place(w), what, detail);
}

// "$_" and a letter or digit: the interpreter's lexer reads ":$_ab" as :$aab, so no text holds it.
bool garbled_global(const char* name, size_t n)
{
    if (n < 3 || name[0] != '$' || name[1] != '_') return false;
    const char c = name[2];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The plain names the reader takes: a letter or "_", then letters, digits and "_", perhaps ending in
// "?", "!" or "="; or "@", "@@" or "$" before such a name (without the ending).
bool plain_symbol(const char* name, size_t n)
{
    size_t i = 0;
    bool sigil = false;
    if (garbled_global(name, n)) return false;
    if (n > 0 && name[0] == '$') i = 1, sigil = true;
    else if (n > 1 && name[0] == '@' && name[1] == '@') i = 2, sigil = true;
    else if (n > 0 && name[0] == '@') i = 1, sigil = true;
    auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto inner = [&](char c) { return start(c) || (c >= '0' && c <= '9'); };
    if (i >= n || !start(name[i])) return false;
    for (i++; i < n && inner(name[i]); i++) {
    }
    if (i == n) return true;
    return !sigil && i + 1 == n && (name[i] == '?' || name[i] == '!' || name[i] == '=');
}

void write_value(Writer& w, mrb_value value);

// Any other Symbol is written in its inspect form (":+", ":\"two words\"", ":$~") when the reader
// reads that back as the same Symbol; answers whether the form ends in an operator character, after
// which a key needs a blank before "=>" (the parser reads ":*=>" as ":*=" and ">").
bool write_other_symbol(Writer& w, mrb_value value)
{
    mrb_state* mrb = w.mrb;
    mrb_value text = mrb_str_new_lit(mrb, ":");
    const char* dumped = mrb_sym_dump(mrb, mrb_symbol(value));
    if (dumped) mrb_str_cat_cstr(mrb, text, dumped);
    mrb_value back = mrb_nil_value();
    const bool same = literal_read(mrb, RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)), &back) == LITERAL_READ_OK &&
                      mrb_symbol_p(back) && mrb_symbol(back) == mrb_symbol(value);
    if (!same) {
        mrb_int n = 0;
        const char* name = mrb_sym_name_len(mrb, mrb_symbol(value), &n);
        if (garbled_global(name, static_cast<size_t>(n))) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR,
                       "%v is the Symbol %v, which saved state text cannot hold: the interpreter reads \"$_\" and a "
                       "letter or digit back as another name; keep such a name in a String",
                       place(w), text);
        }
        refuse(w, "is the Symbol ", text);
    }
    mrb_str_cat_str(mrb, w.out, text);
    return RSTRING_PTR(text)[RSTRING_LEN(text) - 1] != '"';
}

// A Hash whose Symbol and Float keys (with those of the Hashes written before it) would take loading
// longer than saved state allows (literal_check.h): what is not refused here is read back.
[[noreturn]] void refuse_symbol_keys(Writer& w, long keys)
{
    mrb_state* mrb = w.mrb;
    const unsigned long long alone = static_cast<unsigned long long>(keys) * static_cast<unsigned long long>(keys);
    mrb_value limit;
    if (w.symbol_work > alone) {
        limit = mrb_format(mrb,
                           "; with the other Hashes of more than %d such keys in the value, they take as long to "
                           "load as one Hash of %d. Saved state holds at most %d in one Hash, or Hashes that take as "
                           "long together",
                           static_cast<int>(LITERAL_SYMBOL_KEYS_FREE), static_cast<int>(literal_symbol_work_keys(w.symbol_work)),
                           static_cast<int>(LITERAL_MAX_SYMBOL_KEYS));
    } else {
        limit = mrb_format(mrb, ", more than saved state holds in one Hash (%d)", static_cast<int>(LITERAL_MAX_SYMBOL_KEYS));
    }
    mrb_raisef(mrb, E_ARGUMENT_ERROR,
               "%v is a Hash with %d Symbol or Float keys%v: this interpreter compares every such key with all the "
               "others, so loading it would take seconds or longer. Keep large tables in Hashes with String or "
               "Integer keys, or in Arrays",
               place(w), static_cast<int>(keys), limit);
}

// Counts a Symbol against the different Symbols a text may make new when it is read (literal_check.h):
// every one of them may be new to the game that loads the text. Past the limit the value is refused.
void count_symbol(Writer& w, mrb_sym sym)
{
    mrb_sym& recent = w.recent[sym & 255];
    if (recent == sym) return;
    recent = sym;
    mrb_state* mrb = w.mrb;
    const mrb_value id = mrb_int_value(mrb, static_cast<mrb_int>(sym));
    if (mrb_hash_key_p(mrb, w.symbols, id)) return;
    mrb_hash_set(mrb, w.symbols, id, mrb_true_value());
    if (mrb_hash_size(mrb, w.symbols) <= LITERAL_MAX_SYMBOLS) return;
    const char* name = mrb_sym_dump(mrb, sym);
    mrb_raisef(mrb, E_ARGUMENT_ERROR,
               "%v is the Symbol :%s, the %dth different Symbol in the value, and saved state holds at most %d: this "
               "interpreter takes longer for each new Symbol than for the last, so loading that many would take "
               "seconds or longer. Keep the names of many things in Strings",
               place(w), name ? name : "", static_cast<int>(LITERAL_MAX_SYMBOLS + 1), static_cast<int>(LITERAL_MAX_SYMBOLS));
}

// Enters a container: refuses one that is already open (it contains itself) or one level too deep.
Step& enter(Writer& w, mrb_value container)
{
    mrb_state* mrb = w.mrb;
    for (int i = 0; i < w.depth; i++) {
        if (mrb_obj_eq(mrb, w.steps[i].container, container)) {
            mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v contains itself", place(w));
        }
    }
    if (w.depth >= STATE_MAX_DEPTH) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "%v nests deeper than %d levels, which saved state text cannot hold",
                   place(w), static_cast<int>(STATE_MAX_DEPTH));
    }
    Step& s = w.steps[w.depth++];
    s.container = container;
    s.index = 0;
    s.key = mrb_nil_value();
    s.in_key = false;
    return s;
}

void write_array(Writer& w, mrb_value array)
{
    Step& s = enter(w, array);
    put(w, "[", 1);
    // The length is read every pass: a converter may change the Array meanwhile.
    for (s.index = 0; s.index < RARRAY_LEN(array); s.index++) {
        if (s.index > 0) put(w, ", ", 2);
        const int arena = mrb_gc_arena_save(w.mrb);
        write_value(w, RARRAY_PTR(array)[s.index]);
        mrb_gc_arena_restore(w.mrb, arena);
    }
    put(w, "]", 1);
    w.depth--;
}

void write_hash(Writer& w, mrb_value hash)
{
    mrb_state* mrb = w.mrb;
    // Both stay in the arena while this level is written. The values are taken with the keys: looking
    // each one up would cost, for Symbol keys, a comparison with every other key (literal_check.h).
    mrb_value keys = mrb_hash_keys(mrb, hash);
    mrb_value values = mrb_hash_values(mrb, hash);
    long slow_keys = 0;
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        if (literal_slow_key(RARRAY_PTR(keys)[i])) slow_keys++;
    }
    if (!literal_symbol_work_add(&w.symbol_work, slow_keys)) refuse_symbol_keys(w, slow_keys);
    Step& s = enter(w, hash);
    put(w, "{", 1);
    for (s.index = 0; s.index < RARRAY_LEN(keys); s.index++) {
        if (s.index > 0) put(w, ", ", 2);
        const int arena = mrb_gc_arena_save(w.mrb);
        s.key = RARRAY_PTR(keys)[s.index];
        s.in_key = true;
        w.operator_symbol = false;
        write_value(w, s.key);
        s.in_key = false;
        if (mrb_symbol_p(s.key) && w.operator_symbol) put(w, " ", 1);
        put(w, "=>", 2);
        write_value(w, RARRAY_PTR(values)[s.index]);
        mrb_gc_arena_restore(w.mrb, arena);
    }
    put(w, "}", 1);
    w.depth--;
}

void write_value(Writer& w, mrb_value value)
{
    mrb_state* mrb = w.mrb;
    switch (mrb_type(value)) {
    case MRB_TT_FALSE:
        put(w, mrb_nil_p(value) ? "nil" : "false");
        return;
    case MRB_TT_TRUE:
        put(w, "true", 4);
        return;
    case MRB_TT_INTEGER: {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(mrb_integer(value)));
        put(w, text, static_cast<size_t>(n));
        return;
    }
    case MRB_TT_FLOAT: {
        char text[64];
        const size_t n = literal_float_text(mrb, mrb_float(value), text, sizeof text);
        if (n == 0) refuse(w, "is ", mrb_funcall(mrb, value, "to_s", 0));
        put(w, text, n);
        return;
    }
    case MRB_TT_SYMBOL: {
        count_symbol(w, mrb_symbol(value));
        mrb_int n = 0;
        const char* name = mrb_sym_name_len(mrb, mrb_symbol(value), &n);
        if (!plain_symbol(name, static_cast<size_t>(n))) {
            w.operator_symbol = write_other_symbol(w, value);
            return;
        }
        put(w, ":", 1);
        put(w, name, static_cast<size_t>(n));
        return;
    }
    case MRB_TT_STRING:
        mrb_str_cat_str(mrb, w.out, mrb_str_inspect(mrb, value));
        return;
    case MRB_TT_ARRAY:
        write_array(w, value);
        return;
    case MRB_TT_HASH:
        write_hash(w, value);
        return;
    default:
        break;
    }
    mrb_value plain = mrb_nil_value();
    if (!mrb_nil_p(w.convert)) plain = mrb_funcall(mrb, w.convert, "call", 1, value);
    if (!mrb_hash_p(plain)) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "%v is a %C, which saved state text cannot hold (use Hashes, Arrays, numbers, Strings, Symbols, "
                   "true, false, nil and entities)",
                   place(w), mrb_obj_class(mrb, value));
    }
    write_hash(w, plain);
}

}  // namespace

mrb_value literal_write(mrb_state* mrb, mrb_value value, mrb_value root, mrb_value convert)
{
    // The record is larger than a native frame should be, and lives in a String so that a raise
    // leaves nothing to free; the output String and the converter stay in the arena meanwhile.
    mrb_value record = mrb_str_new(mrb, nullptr, sizeof(Writer));
    Writer* w = reinterpret_cast<Writer*>(RSTRING_PTR(record));
    w->mrb = mrb;
    w->out = mrb_str_new(mrb, nullptr, 0);
    w->root = root;
    w->convert = convert;
    w->depth = 0;
    w->operator_symbol = false;
    w->symbol_work = 0;
    w->symbols = mrb_hash_new(mrb);
    std::memset(w->recent, 0, sizeof w->recent);
    write_value(*w, value);
    return w->out;
}
