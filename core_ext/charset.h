// Character sets and byte translations as String#count, #delete, #squeeze, #tr and #tr_s read their
// arguments. Strings are bytes, so a set holds bytes: "a-c" is a range (its ends included), a "^"
// that begins a text of two or more bytes takes the complement, "\" before a byte stands for that
// byte itself, and a "-" at either end of the text is itself. Pure functions; no script values.
#pragma once

#include <cstddef>
#include <cstdint>

struct Charset {
    bool has[256];
};

struct CharsetError {
    unsigned char from, to;                       // the range "from-to" whose start is above its end
};

void charset_all(Charset* set);                                         // every byte: the start of an intersection
bool charset_intersect(Charset* set, const char* spec, size_t len,
                       CharsetError* error);                            // keeps only bytes spec names; false on a bad range
bool charset_translation(int16_t table[256], const char* from, size_t from_len, const char* to, size_t to_len,
                         CharsetError* error);                          // table[b]: the byte b becomes, -1 kept; false on a bad range
size_t charset_count(const Charset& set, const char* text, size_t len); // bytes of text in the set
size_t charset_delete(const Charset& set, char* text, size_t len);      // drops the set's bytes in place; the new length
size_t charset_squeeze(const Charset& set, char* text, size_t len);     // each run of one set byte cut to one, in place
size_t charset_translate(const int16_t table[256], bool squeeze, char* text, size_t len,
                         bool* translated);                             // applies table in place (squeeze: runs of one result byte cut to one)
