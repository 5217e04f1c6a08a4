// The direct literal reader: a recursive descent over the text that builds Hashes, Arrays, Strings,
// Symbols, numbers, true, false and nil as it goes. It answers LITERAL_READ_OTHER at the first thing
// outside its form, and reads nothing differently from the interpreter's parser (a fuzz target
// compares the two) but for two things: a Symbol ending in "?" or "!" right before "=>" (":a?=>1",
// how the interpreter's own inspect writes such a key, which its parser refuses), and decimal
// Floats, rounded correctly here (the parser's conversion may be a few units off in the last place,
// and reads a zero with an exponent past the Float range, "0e500", as NaN).
// Values under construction stay in the GC arena until their container holds them; the arena is
// restored after every element, so it grows with the nesting only. No native allocation: a raise
// (NoMemoryError) leaves nothing behind. Simulation thread.
#include "services/literal_reader.h"

#include "services/literal_check.h"
#include "services/literal_escape.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Reader {
    mrb_state* mrb;
    const char* p;
    const char* end;
    int depth;
    bool too_deep;
    mrb_sym symbols_before;          // the interpreter's symbol count before the read
    unsigned long long symbol_work;  // literal_symbol_work_add's total so far
    LiteralSymbolsRefusal refused;   // past a limit: which one (kind), and the Hash's keys
    const char* refused_at;          // and where
};

// Past LITERAL_MAX_SYMBOLS new Symbols the read stops (literal_check.h).
bool count_new_symbols(Reader& r)
{
    if (static_cast<long>(r.mrb->symidx - r.symbols_before) <= LITERAL_MAX_SYMBOLS) return true;
    r.refused.kind = LITERAL_TOO_MANY_SYMBOLS;
    r.refused_at = r.p;
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || is_digit(c); }

char peek(const Reader& r, size_t ahead = 0) { return r.p + ahead < r.end ? r.p[ahead] : '\0'; }
bool at_end(const Reader& r) { return r.p >= r.end; }

// Spaces and tabs; with lines, also line feeds and comments (a comment runs to the line's end).
void skip_blanks(Reader& r, bool lines)
{
    while (!at_end(r)) {
        const char c = *r.p;
        if (c == ' ' || c == '\t') {
            r.p++;
        } else if (lines && c == '\n') {
            r.p++;
        } else if (lines && c == '#') {
            // NUL, ^D and ^Z end the parser's input even inside a comment: stop before them.
            while (!at_end(r) && *r.p != '\n' && *r.p != 0 && *r.p != 4 && *r.p != 26) r.p++;
        } else {
            return;
        }
    }
}

bool read_value(Reader& r, mrb_value* out);

// The interpreter looks a name up in a long chain of its symbol table (tens of microseconds once the
// framework's names are in it), and saved data repeats the same few names: the last Symbol seen for
// each of 1024 slots is kept. A slot is checked against the table before use, so slots from another
// VM (a reboot) are simply replaced.
struct SymbolSlot {
    mrb_sym sym;
    uint8_t length;  // 0: empty
    char name[39];
};
SymbolSlot g_symbols[1024];

mrb_sym intern_cached(mrb_state* mrb, const char* name, size_t length)
{
    if (length == 0 || length > sizeof g_symbols[0].name) return mrb_intern(mrb, name, length);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; i++) hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    SymbolSlot& slot = g_symbols[hash % (sizeof g_symbols / sizeof g_symbols[0])];
    if (slot.length == length && std::memcmp(slot.name, name, length) == 0) {
        mrb_int known = 0;
        const char* held = mrb_sym_name_len(mrb, slot.sym, &known);
        if (held && static_cast<size_t>(known) == length && std::memcmp(held, name, length) == 0) return slot.sym;
    }
    const mrb_sym sym = mrb_intern(mrb, name, length);
    slot.sym = sym;
    slot.length = static_cast<uint8_t>(length);
    std::memcpy(slot.name, name, length);
    return sym;
}

// The Symbol of a name, counted against the new Symbols a text may make; false past the limit.
bool intern_name(Reader& r, const char* name, size_t length, mrb_value* out)
{
    *out = mrb_symbol_value(intern_cached(r.mrb, name, length));
    return count_new_symbols(r);
}

// A double-quoted String without interpolation, with the escapes inspect writes and a few more.
bool read_string_body(Reader& r, mrb_value* out)
{
    mrb_state* mrb = r.mrb;
    r.p++;  // the opening quote
    mrb_value s = mrb_str_new(mrb, nullptr, 0);
    for (;;) {
        const char* run = r.p;
        while (!at_end(r)) {
            const unsigned char c = static_cast<unsigned char>(*r.p);
            // Line ends, NUL, ^D and ^Z are read differently by the parser: leave them to it.
            if (c == '"' || c == '\\' || c == '#' || c == '\r' || c == 0 || c == 4 || c == 26) break;
            r.p++;
        }
        if (r.p > run) mrb_str_cat(mrb, s, run, static_cast<size_t>(r.p - run));
        if (at_end(r)) return false;
        const char c = *r.p;
        if (c == '"') {
            r.p++;
            *out = s;
            return true;
        }
        if (c == '#') {
            const char next = peek(r, 1);
            if (next == '{' || next == '@' || next == '$') return false;  // interpolation
            mrb_str_cat(mrb, s, "#", 1);
            r.p++;
            continue;
        }
        if (c != '\\') return false;
        r.p++;
        char bytes[4];
        const int n = literal_read_escape(&r.p, r.end, bytes);
        if (n == 0) return false;  // line continuations, \M-, \C-, \c and the rest
        mrb_str_cat(mrb, s, bytes, static_cast<size_t>(n));
    }
}

// What may follow a Symbol written with operator characters: the parser reads on into any other
// character ("{:*=>1}" is ":*=" then ">", "[:$0a]" is the Symbol $0a).
bool ends_operator_symbol(const Reader& r)
{
    const char c = peek(r);
    return at_end(r) || c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ']' || c == '}';
}

// The method names inspect writes after a bare colon, longest first where one begins another.
const char* const kOperatorSymbols[] = {
    "[]=", "[]", "===", "==", "=~", "!=", "!~", "!", "<=>", "<=", "<<", "<", ">=", ">>", ">",
    "**", "*", "+@", "+", "-@", "-", "/", "%", "&", "|", "^", "~", "`",
};

// "$" and one of these is a global the lexer reads as such (":$~"); "$_" is read as a name below.
bool is_special_global(char c)
{
    return c != '\0' && std::strchr("~*$?!@/\\;,.=:<>\"&`'+0", c) != nullptr;
}

bool intern_symbol(Reader& r, const char* name, size_t length, mrb_value* out)
{
    if (length >= 0xFFFF) return false;  // the interpreter refuses Symbols this long
    return intern_name(r, name, length, out);
}

// ':"text"': the escapes of a double-quoted String (no interpolation).
bool read_quoted_symbol(Reader& r, mrb_value* out)
{
    r.p++;  // the colon
    mrb_value text;
    if (!read_string_body(r, &text)) return false;
    const char after = peek(r);
    if (is_ident(after) || after == ':' || after == '?' || after == '!' || after == '"') return false;
    return intern_symbol(r, RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)), out);
}

// ":+", ":[]=", ":<=>" ... and the special globals ":$~", ":$0" ...: the forms inspect writes for
// such names, read only where the parser ends them too.
bool read_operator_symbol(Reader& r, mrb_value* out)
{
    const char* start = r.p + 1;  // after the colon
    size_t length = 0;
    if (peek(r, 1) == '$') {
        if (!is_special_global(peek(r, 2))) return false;
        length = 2;
    } else {
        for (const char* op : kOperatorSymbols) {
            const size_t n = std::strlen(op);
            if (static_cast<size_t>(r.end - start) >= n && std::memcmp(start, op, n) == 0) {
                length = n;
                break;
            }
        }
        if (length == 0) return false;
    }
    r.p = start + length;
    if (!ends_operator_symbol(r)) return false;
    return intern_symbol(r, start, length, out);
}

// ":name", ":name?", ":name!", ":name=" (a plain name: letters, digits and "_", not a digit first),
// and ":@name", ":@@name", ":$name"; quoted, operator and special-global forms above.
bool read_symbol(Reader& r, mrb_value* out)
{
    const char first = peek(r, 1);
    if (first == '"') return read_quoted_symbol(r, out);
    if (first == '$' && is_special_global(peek(r, 2)) && !is_ident(peek(r, 3))) return read_operator_symbol(r, out);
    if (first != '$' && first != '@' && !is_ident_start(first)) return read_operator_symbol(r, out);
    // The lexer garbles "$_" and a letter or digit (":$_ab" reads as :$aab): leave it to the parser.
    if (first == '$' && peek(r, 2) == '_' && is_ident(peek(r, 3)) && peek(r, 3) != '_') return false;
    const char* start = ++r.p;  // after the colon
    const bool sigil = peek(r) == '$' || peek(r) == '@';
    if (peek(r) == '$') r.p++;
    else if (peek(r) == '@') r.p += peek(r, 1) == '@' ? 2 : 1;
    if (!is_ident_start(peek(r))) return false;
    while (is_ident(peek(r))) r.p++;
    const char c = peek(r);
    if (sigil) {
        // No ending after a sigil name.
    } else if (c == '?' || c == '!') {
        // ":a?=>" is how inspect writes such a key; the parser refuses it, this reader takes it.
        if (peek(r, 1) == '=' && peek(r, 2) != '>') return false;
        r.p++;
    } else if (c == '=') {
        const char next = peek(r, 1);
        if (next == '>') {
            // ":a=>": the Symbol ends before "=>".
        } else if (next == '=' && peek(r, 2) == '>') {
            r.p++;  // ":a==>": the Symbol a= before "=>"
        } else if (next == '=' || next == '~') {
            return false;
        } else {
            r.p++;
        }
    }
    const char after = peek(r);
    if (is_ident(after) || after == ':' || after == '?' || after == '!') return false;
    return intern_name(r, start, static_cast<size_t>(r.p - start), out);
}

// An optional "-", then decimal digits with an optional fraction and exponent (no "_", no prefix).
bool read_number(Reader& r, mrb_value* out)
{
    const bool negative = peek(r) == '-';
    if (negative) r.p++;
    const char* start = r.p;
    if (!is_digit(peek(r))) return false;
    if (peek(r) == '0') {
        r.p++;
        if (is_digit(peek(r))) return false;  // an octal literal
    } else {
        while (is_digit(peek(r))) r.p++;
    }
    bool is_float = false;
    if (peek(r) == '.' && is_digit(peek(r, 1))) {
        is_float = true;
        r.p++;
        while (is_digit(peek(r))) r.p++;
    }
    if (peek(r) == 'e' || peek(r) == 'E') {
        is_float = true;
        r.p++;
        if (peek(r) == '+' || peek(r) == '-') r.p++;
        if (!is_digit(peek(r))) return false;
        while (is_digit(peek(r))) r.p++;
    }
    if (is_ident(peek(r))) return false;  // 1r, 2i, 0x.., 1_000
    const size_t length = static_cast<size_t>(r.p - start);
    if (is_float) {
        // Correctly rounded (the interpreter's own conversion can miss the nearest Float by a few
        // units in the last place), so every text literal_float_text writes reads back exactly.
        double value = 0.0;
        const std::from_chars_result read = std::from_chars(start, r.p, value);
        if (read.ptr != r.p && read.ec != std::errc::result_out_of_range) return false;
        if (read.ec == std::errc::result_out_of_range) {
            // Beyond the Float range: infinity or zero, as the interpreter reads it.
            char text[400];
            if (length >= sizeof text) return false;
            std::memcpy(text, start, length);
            text[length] = '\0';
            value = mrb_float_read(text, nullptr);
        }
        *out = mrb_float_value(r.mrb, negative ? -value : value);
        return true;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    for (const char* d = start; d < r.p; d++) {
        const uint64_t digit = static_cast<uint64_t>(*d - '0');
        if (value > (limit - digit) / 10) return false;  // the parser says it is beyond 64 bits
        value = value * 10 + digit;
    }
    const mrb_int n = negative ? static_cast<mrb_int>(0 - value) : static_cast<mrb_int>(value);
    *out = mrb_int_value(r.mrb, n);
    return true;
}

// nil, true or false; a longer name (a method call) is not a literal.
bool read_word(Reader& r, mrb_value* out)
{
    const char* start = r.p;
    while (is_ident(peek(r))) r.p++;
    const char c = peek(r);
    if (c == '?' || c == '!' || c == ':' || c == '(') return false;
    const size_t n = static_cast<size_t>(r.p - start);
    if (n == 3 && std::memcmp(start, "nil", 3) == 0) *out = mrb_nil_value();
    else if (n == 4 && std::memcmp(start, "true", 4) == 0) *out = mrb_true_value();
    else if (n == 5 && std::memcmp(start, "false", 5) == 0) *out = mrb_false_value();
    else return false;
    return true;
}

// After an element: blanks, then "," (blank lines may follow it), or line breaks and the closing
// bracket. Answers 1 for another element, 0 for the end of the container, -1 for anything else.
int after_element(Reader& r, char close)
{
    skip_blanks(r, false);
    if (peek(r) == ',') {
        r.p++;
        skip_blanks(r, true);
        if (peek(r) == close) {  // a trailing comma
            r.p++;
            return 0;
        }
        return 1;
    }
    skip_blanks(r, true);
    if (peek(r) != close) return -1;
    r.p++;
    return 0;
}

bool enter(Reader& r)
{
    if (++r.depth > LITERAL_MAX_DEPTH) {
        r.too_deep = true;
        return false;
    }
    r.p++;  // the opening bracket
    skip_blanks(r, true);
    return true;
}

bool read_array(Reader& r, mrb_value* out)
{
    if (!enter(r)) return false;
    mrb_value array = mrb_ary_new(r.mrb);
    if (peek(r) == ']') {
        r.p++;
    } else {
        for (;;) {
            const int arena = mrb_gc_arena_save(r.mrb);
            mrb_value element;
            if (!read_value(r, &element)) return false;
            mrb_ary_push(r.mrb, array, element);
            mrb_gc_arena_restore(r.mrb, arena);
            const int more = after_element(r, ']');
            if (more < 0) return false;
            if (more == 0) break;
        }
    }
    r.depth--;
    *out = array;
    return true;
}

// A key written as a label ("name: value"): a plain name, perhaps ending in "?" or "!", then ":".
bool read_label(Reader& r, mrb_value* out)
{
    const char* start = r.p;
    if (!is_ident_start(peek(r))) return false;
    const char* q = r.p;
    while (q < r.end && is_ident(*q)) q++;
    if (q < r.end && (*q == '?' || *q == '!')) q++;
    if (q >= r.end || *q != ':' || (q + 1 < r.end && q[1] == ':')) return false;
    r.p = q + 1;
    return intern_name(r, start, static_cast<size_t>(q - start), out);
}

bool read_hash(Reader& r, mrb_value* out)
{
    const char* open = r.p;
    if (!enter(r)) return false;
    mrb_value hash = mrb_hash_new(r.mrb);
    // Past the limit of Symbol and Float keys the pairs are still read, to count them, but no longer
    // stored: storing each would take longer than the last (literal_check.h).
    long slow_keys = 0;
    bool storing = true;
    if (peek(r) == '}') {
        r.p++;
    } else {
        for (;;) {
            const int arena = mrb_gc_arena_save(r.mrb);
            mrb_value key, value;
            if (read_label(r, &key)) {
                skip_blanks(r, true);
            } else {
                if (r.refused_at || !read_value(r, &key)) return false;
                skip_blanks(r, false);
                if (peek(r) != '=' || peek(r, 1) != '>') return false;
                r.p += 2;
                skip_blanks(r, true);
            }
            if (!read_value(r, &value)) return false;
            if (literal_slow_key(key) && !literal_symbol_work_allows(r.symbol_work, ++slow_keys)) storing = false;
            if (storing) mrb_hash_set(r.mrb, hash, key, value);
            mrb_gc_arena_restore(r.mrb, arena);
            const int more = after_element(r, '}');
            if (more < 0) return false;
            if (more == 0) break;
        }
    }
    if (!literal_symbol_work_add(&r.symbol_work, slow_keys)) {
        r.refused = {LITERAL_TOO_MANY_SYMBOL_KEYS, slow_keys, 0, r.symbol_work};
        r.refused_at = open;
        return false;
    }
    r.depth--;
    *out = hash;
    return true;
}

bool read_value(Reader& r, mrb_value* out)
{
    const char c = peek(r);
    if (c == '[') return read_array(r, out);
    if (c == '{') return read_hash(r, out);
    if (c == '"') return read_string_body(r, out);
    if (c == ':') return read_symbol(r, out);
    if (c == '-' || is_digit(c)) return read_number(r, out);
    if (is_ident_start(c)) return read_word(r, out);
    return false;
}

}  // namespace

LiteralRead literal_read(mrb_state* mrb, const char* text, size_t length, mrb_value* out, LiteralSymbolsRefusal* refused)
{
    Reader r = {mrb, text, text + length, 0, false, mrb->symidx, 0, {0, 0, 0, 0}, nullptr};
    skip_blanks(r, true);
    mrb_value value = mrb_nil_value();
    if (!at_end(r)) {
        if (!read_value(r, &value) || r.refused_at) {
            if (r.too_deep) return LITERAL_READ_TOO_DEEP;
            if (!r.refused_at) return LITERAL_READ_OTHER;
            if (refused) {
                *refused = r.refused;
                refused->line = 1;
                for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(r.refused_at - p))));
                     p++) {
                    refused->line++;
                }
            }
            return LITERAL_READ_TOO_MANY_SYMBOLS;
        }
        skip_blanks(r, true);
        if (!at_end(r)) return LITERAL_READ_OTHER;
    }
    *out = value;
    return LITERAL_READ_OK;
}

size_t literal_float_text(mrb_state* mrb, double value, char* out, size_t size)
{
    if (value != value || value - value != 0.0 || size < 32) return 0;
    // The shortest text that reads back, correctly rounded, as the VM's own Float (boxing keeps fewer
    // mantissa bits, and a boxed value boxes to itself): "100", "0.1", "1e+100".
    const double boxed = mrb_float(mrb_float_value(mrb, value));
    const std::to_chars_result text = std::to_chars(out, out + size - 3, boxed);
    if (text.ec != std::errc()) return 0;
    *text.ptr = '\0';
    size_t n = static_cast<size_t>(text.ptr - out);
    // A Float literal needs a fraction or an exponent: "100" would read back as an Integer.
    if (!std::strpbrk(out, ".e")) {
        std::memcpy(out + n, ".0", 3);
        n += 2;
    }
    return n;
}
