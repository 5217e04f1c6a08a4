// The writer of saved game state text: the literal text of a value, in one linear pass, holding only
// what the direct literal reader reads back as the same value. Objects that are not plain data are
// handed to a converter (the framework's: entities become their attribute Hashes); anything else that
// has no literal form, or Symbols past what the reader takes (literal_check.h), raises ArgumentError
// naming where in the value it sits. Simulation thread.
#pragma once

#include <mruby.h>

// Deepest nesting written: loading rebuilds entities and Arrays by recursion in script, which the
// VM's call depth bounds well below the reader's own limit (LITERAL_MAX_DEPTH).
constexpr int STATE_MAX_DEPTH = 100;

// The text of value; convert (a Proc, or nil) is called with every object that is not a Hash, Array,
// String, Symbol, Integer, Float, true, false or nil and answers its plain replacement, or nil when it
// has none. Raises ArgumentError for values without a literal form, naming the place from root (a
// String: "state[:enemies][3]").
mrb_value literal_write(mrb_state* mrb, mrb_value value, mrb_value root, mrb_value convert);
