// Backslash escapes of a double-quoted String literal as the engine's literal-only readers take them
// (saved state text, replay files): the escapes inspect writes and a few more. Anything the
// interpreter's parser reads in a way of its own is left to it. No script values here: any thread.
#pragma once

// Reads the escape whose letter *p points at (the text just past a backslash), end being the text's
// end. Writes the bytes it stands for to out (1 to 4: \u gives UTF-8) and moves *p past the escape;
// answers how many bytes, or 0 for an escape the readers leave to the parser (line continuations,
// \M-, \C-, \c, several code points in one \u{...}, a code point beyond Unicode or a surrogate, an
// octal value above 255), with *p then somewhere inside the escape.
int literal_read_escape(const char** p, const char* end, char out[4]);
