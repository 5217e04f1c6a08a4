// Character sets and byte translations for the String methods that take them (count, delete,
// squeeze, tr, tr_s). One reader walks a set's text byte by byte with its ranges expanded, so every
// method reads "a-c", "^", "\-" and a "-" at an end the same way. Pure functions; any thread.
#include "core_ext/charset.h"

#include <cstring>

namespace {

constexpr int CHARSET_END = -1;
constexpr int CHARSET_BAD_RANGE = -2;

// A walk over a set's text: each call gives its next byte, a range giving each of its bytes.
struct CharsetCursor {
    const unsigned char* p;
    const unsigned char* end;
    int now;                                       // the last byte given
    int range_end;                                 // while in a range, its last byte
    bool in_range;
};

CharsetCursor cursor_over(const char* text, size_t len)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    return CharsetCursor{p, p + len, -1, -1, false};
}

// The next byte, CHARSET_END after the last, or CHARSET_BAD_RANGE with *error naming the range.
// A "\" escapes the byte after it (a "\" that ends the text is itself); a "-" between two bytes
// makes a range of them, where the end byte is taken as it stands.
int cursor_next(CharsetCursor* c, CharsetError* error)
{
    if (c->in_range) {
        if (++c->now >= c->range_end) c->in_range = false;
        return c->now;
    }
    if (c->p == c->end) return CHARSET_END;
    if (*c->p == '\\' && c->p + 1 < c->end) c->p++;
    c->now = *c->p++;
    if (c->end - c->p >= 2 && *c->p == '-') {
        const int last = c->p[1];
        c->p += 2;
        if (c->now > last) {
            error->from = static_cast<unsigned char>(c->now);
            error->to = static_cast<unsigned char>(last);
            return CHARSET_BAD_RANGE;
        }
        if (c->now < last) {
            c->in_range = true;
            c->range_end = last;
        }
    }
    return c->now;
}

bool negates(const char* spec, size_t len) { return len > 1 && spec[0] == '^'; }

// The bytes spec names, before any "^" is applied; false on a bad range.
bool read_members(bool members[256], const char* spec, size_t len, CharsetError* error)
{
    std::memset(members, 0, 256 * sizeof(bool));
    const size_t skip = negates(spec, len) ? 1 : 0;
    CharsetCursor c = cursor_over(spec + skip, len - skip);
    int b;
    while ((b = cursor_next(&c, error)) >= 0) members[b] = true;
    return b == CHARSET_END;
}

}  // namespace

void charset_all(Charset* set)
{
    for (bool& has : set->has) has = true;
}

bool charset_intersect(Charset* set, const char* spec, size_t len, CharsetError* error)
{
    bool members[256];
    if (!read_members(members, spec, len, error)) return false;
    const bool negate = negates(spec, len);
    for (int i = 0; i < 256; i++) set->has[i] = set->has[i] && members[i] != negate;
    return true;
}

bool charset_translation(int16_t table[256], const char* from, size_t from_len, const char* to, size_t to_len,
                         CharsetError* error)
{
    CharsetCursor repl = cursor_over(to, to_len);
    int last = -1;                                 // the last replacement byte given: it repeats once to runs out
    if (negates(from, from_len)) {
        // Every byte outside the set becomes the last byte of the replacement.
        bool members[256];
        if (!read_members(members, from, from_len, error)) return false;
        int r;
        while ((r = cursor_next(&repl, error)) >= 0) last = r;
        if (r == CHARSET_BAD_RANGE) return false;
        for (int i = 0; i < 256; i++) table[i] = static_cast<int16_t>(members[i] ? -1 : last);
        return true;
    }
    for (int i = 0; i < 256; i++) table[i] = -1;
    CharsetCursor src = cursor_over(from, from_len);
    bool repl_done = false;
    int b;
    while ((b = cursor_next(&src, error)) >= 0) {
        if (!repl_done) {
            const int r = cursor_next(&repl, error);
            if (r == CHARSET_BAD_RANGE) return false;
            if (r == CHARSET_END) repl_done = true;
            else last = r;
        }
        // A byte named twice takes its later replacement.
        table[b] = static_cast<int16_t>(last);
    }
    return b == CHARSET_END;
}

size_t charset_count(const Charset& set, const char* text, size_t len)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i++) n += set.has[static_cast<unsigned char>(text[i])] ? 1 : 0;
    return n;
}

size_t charset_delete(const Charset& set, char* text, size_t len)
{
    size_t out = 0;
    for (size_t i = 0; i < len; i++) {
        if (!set.has[static_cast<unsigned char>(text[i])]) text[out++] = text[i];
    }
    return out;
}

size_t charset_squeeze(const Charset& set, char* text, size_t len)
{
    size_t out = 0;
    for (size_t i = 0; i < len; i++) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (out > 0 && static_cast<unsigned char>(text[out - 1]) == b && set.has[b]) continue;
        text[out++] = static_cast<char>(b);
    }
    return out;
}

size_t charset_translate(const int16_t table[256], bool squeeze, char* text, size_t len, bool* translated)
{
    size_t out = 0;
    int previous = -1;                             // the byte the last translated byte became, -1 after a kept one
    for (size_t i = 0; i < len; i++) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const int r = table[b];
        if (r < 0) {
            previous = -1;
            text[out++] = static_cast<char>(b);
            continue;
        }
        *translated = true;
        if (squeeze && r == previous) continue;
        previous = r;
        text[out++] = static_cast<char>(r);
    }
    return out;
}
