// The direct reader of saved game state text: builds the value of a literal text in one linear pass,
// with no parser tree and no generated code, so texts of any size read in time proportional to
// their length; the Symbols that would cost the interpreter more are bounded (literal_check.h). It
// takes the form the state writer writes and the common hand-written forms (label keys, line breaks
// inside brackets, comments, trailing commas); any other text is left to the interpreter's parser.
// Simulation thread (the VM's owner); may raise NoMemoryError.
#pragma once

#include "services/literal_check.h"

#include <mruby.h>

#include <cstddef>

enum LiteralRead {
    LITERAL_READ_OK,        // *out holds the value (nil for a text of only blanks and comments)
    LITERAL_READ_OTHER,     // not in the form this reader takes: read it with the parser
    LITERAL_READ_TOO_DEEP,  // nested deeper than LITERAL_MAX_DEPTH containers
    LITERAL_READ_TOO_MANY_SYMBOLS,  // more new Symbols than LITERAL_MAX_SYMBOLS, or Hashes of more Symbol and Float keys than LITERAL_MAX_SYMBOL_KEYS allows
};

LiteralRead literal_read(mrb_state* mrb, const char* text, size_t length, mrb_value* out,
                         LiteralSymbolsRefusal* refused = nullptr);  // see LiteralRead; *refused says which limit and where
size_t literal_float_text(mrb_state* mrb, double value, char* out, size_t size);  // shortest text this reader reads back as the VM's Float of value; 0 for NaN or infinity (size >= 32)
