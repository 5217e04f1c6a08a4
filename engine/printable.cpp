// Escaping text from outside for the terminal and the log. Any thread; no state.
#include "engine/printable.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 character at p (2 to 4 bytes: no overlong form, no surrogate, at
// most U+10FFFF), 0 when none begins there.
size_t utf8_sequence(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    size_t need;
    uint32_t low;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
        low = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        low = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    if (left < need) return 0;
    uint32_t code = c & (0x7F >> need);
    for (size_t i = 1; i < need; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return need;
}

}  // namespace

size_t text_printable(const char* text, size_t length, int flags, char* out, size_t out_size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const bool keep_lines = (flags & PRINTABLE_KEEP_LINES) != 0;
    size_t written = 0;
    size_t i = 0;
    bool line_start = false;  // a kept line feed came last: the next line is marked
    while (i < length) {
        char escape[8];
        const char* piece = escape;
        size_t piece_length;
        size_t used = 1;
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            piece = text + i;
            piece_length = 1;
        } else if (keep_lines && (c == '\n' || c == '\t')) {
            piece = text + i;
            piece_length = 1;
        } else if (c < 0x80) {
            const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : c == 0x1B ? "\\e" : nullptr;
            if (named) {
                std::memcpy(escape, named, 3);
                piece_length = 2;
            } else {
                piece_length = static_cast<size_t>(std::snprintf(escape, sizeof escape, "\\x%02X", c));
            }
        } else {
            used = utf8_sequence(p + i, length - i);
            if (used == 0) {
                used = 1;
                piece_length = static_cast<size_t>(std::snprintf(escape, sizeof escape, "\\x%02X", c));
            } else if (used == 2 && c == 0xC2 && p[i + 1] < 0xA0) {
                piece_length = static_cast<size_t>(std::snprintf(escape, sizeof escape, "\\u%04X", p[i + 1]));
            } else if (used == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
                // The line and paragraph separators: editors and browsers break the line there, so
                // they could start a forged line as a line feed would.
                piece_length = static_cast<size_t>(std::snprintf(escape, sizeof escape, "\\u%04X", 0x2000u + (p[i + 2] - 0x80u)));
            } else {
                piece = text + i;
                piece_length = used;
            }
        }
        // Every line after a kept line feed begins with the mark, so none can pass for a line of the
        // log's own (an empty line is left as it is).
        const size_t mark = line_start && c != '\n' ? sizeof PRINTABLE_LINE_MARK - 1 : 0;
        if (out) {
            if (written + mark + piece_length + 1 > out_size) break;
            std::memcpy(out + written, PRINTABLE_LINE_MARK, mark);
            std::memcpy(out + written + mark, piece, piece_length);
        }
        written += mark + piece_length;
        i += used;
        line_start = keep_lines && c == '\n';
    }
    if (out && out_size > 0) out[written] = '\0';
    return written;
}

std::string text_shown(const char* text, size_t length)
{
    if (!text) return std::string();
    std::string out(text_printable(text, length, PRINTABLE_ONE_LINE, nullptr, 0) + 1, '\0');
    out.resize(text_printable(text, length, PRINTABLE_ONE_LINE, &out[0], out.size()));
    return out;
}

std::string text_shown(const char* text)
{
    return text_shown(text, text ? std::strlen(text) : 0);
}

bool text_is_utf8(const char* text, size_t length)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        if (p[i] < 0x80) {
            i++;
            continue;
        }
        const size_t used = utf8_sequence(p + i, length - i);
        if (used == 0) return false;
        i += used;
    }
    return true;
}
