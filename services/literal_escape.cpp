// Backslash escapes of double-quoted String literals: see literal_escape.h. Any thread.
#include "services/literal_escape.h"

#include <cstdint>

namespace {

// The value 0 to 15 of a hex digit, or -1 for any other character, so one call both tests and
// reads a digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the byte count by range (below 0x80 one, below 0x800 two, below 0x10000 three, else four);
// 0xE9 gives 0xC3 0xA9. The caller has already refused surrogates and values past 0x10FFFF.
int utf8_encode(uint32_t code, char out[4])
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace

int literal_read_escape(const char** p, const char* end, char out[4])
{
    const char* s = *p;
    // Gives NUL past the end, so every digit loop below stops at the text's end without reading
    // beyond it.
    auto peek = [&s, end]() { return s < end ? *s : '\0'; };
    if (s >= end) return 0;
    const char e = *s++;
    int n = 1;
    switch (e) {
    case 'n': out[0] = '\n'; break;
    case 't': out[0] = '\t'; break;
    case 'r': out[0] = '\r'; break;
    case 'e': out[0] = 27; break;
    case 'a': out[0] = 7; break;
    case 'b': out[0] = 8; break;
    case 'f': out[0] = 12; break;
    case 'v': out[0] = 11; break;
    case 's': out[0] = ' '; break;
    case '\\': case '"': case '\'': case '#': case '$': case '@': case '{': case '}':
        out[0] = e;
        break;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        int value = e - '0';
        // At most three octal digits in all; "\777" is 7*64 + 7*8 + 7 = 511, above a byte, so it
        // is refused.
        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; i++) value = value * 8 + (*s++ - '0');
        if (value > 0xFF) return 0;
        out[0] = static_cast<char>(value);
        break;
    }
    case 'x': {
        int value = hex_value(peek());
        if (value < 0) return 0;
        s++;
        // One or two hex digits: "\x41" gives 0x41, while "\x4g" gives 4 and leaves "g" as text.
        if (hex_value(peek()) >= 0) value = value * 16 + hex_value(*s++);
        out[0] = static_cast<char>(value);
        break;
    }
    case 'u': {
        uint32_t code = 0;
        if (peek() == '{') {
            s++;
            int digits = 0;
            // Reads up to seven digits so that a seventh is caught by the digits > 6 test.
            while (hex_value(peek()) >= 0 && digits < 7) {
                code = code * 16 + static_cast<uint32_t>(hex_value(*s++));
                digits++;
            }
            if (digits == 0 || digits > 6 || peek() != '}') return 0;  // several code points: the parser's
            s++;
        } else {
            // Without braces, exactly four hex digits are required.
            for (int i = 0; i < 4; i++) {
                if (hex_value(peek()) < 0) return 0;
                code = code * 16 + static_cast<uint32_t>(hex_value(*s++));
            }
        }
        // This keeps utf8_encode's input a Unicode scalar value.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        n = utf8_encode(code, out);
        break;
    }
    default:
        return 0;  // line continuations, \M-, \C-, \c and the rest
    }
    *p = s;
    return n;
}
