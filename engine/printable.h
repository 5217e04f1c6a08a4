// Text from outside (a request's line, a header, a fetched file, a game's metadata and cvar files)
// made safe to show in a terminal, the log file and the console: control characters and line
// separators become visible escapes, so no byte a client or a game's file chose can retitle or
// recolour the developer's terminal, move its cursor or start a line of its own.
#pragma once

#include <cstddef>
#include <string>

enum PrintableFlags {
    PRINTABLE_ONE_LINE = 0,        // every control character escaped, line feeds and tabs too
    PRINTABLE_KEEP_LINES = 1,      // line feeds and tabs kept (a multi-line text meant for the log), every
                                   // line after the first that is not empty begun with PRINTABLE_LINE_MARK
};

// What begins each line of a kept multi-line text after its first: a log line never begins so.
constexpr char PRINTABLE_LINE_MARK[] = "| ";

// Writes text[0, length) into out as printable text: C0 controls, DEL and the C1 controls (U+0080 to
// U+009F) as "\xNN", "\e", "\r", "\n", "\t" or "\u00NN", the line and paragraph separators as
// "\u2028" and "\u2029" (also with PRINTABLE_KEEP_LINES: they are no line feed), and a byte that does
// not begin a whole UTF-8 character as "\xNN"; the rest as it is. The result is NUL-ended and cut before an escape or a
// character that does not fit. Answers its length; with out NULL, the length the whole text takes.
size_t text_printable(const char* text, size_t length, int flags, char* out, size_t out_size);

// text_printable of a whole NUL-ended text on one line (NULL gives ""): how a log line quotes text
// from a game's files or a client, as log_warn("Engine", "... '%s' ...", text_shown(name).c_str()).
std::string text_shown(const char* text);
std::string text_shown(const char* text, size_t length);

// Whether text[0, length) is well-formed UTF-8 throughout (no overlong form, no surrogate, nothing
// above U+10FFFF, no character cut at the end).
bool text_is_utf8(const char* text, size_t length);
