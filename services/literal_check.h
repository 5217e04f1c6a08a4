// The literal-only check behind reading game state text: walks a parsed syntax tree and accepts
// nothing but nested Arrays and Hashes of numbers, plain Strings, plain Symbols, true, false and nil.
// Needs the VM only for the tree it was given; any thread that owns that VM.
#pragma once

struct mrb_ast_node;

constexpr int LITERAL_MAX_DEPTH = 512;  // deeper nesting is refused (it would overflow the stack later)
constexpr int LITERAL_INT_OUT_OF_RANGE = -2;  // an integer beyond the 64-bit range
// Texts the direct reader leaves to the parser are read only up to this many values: the parser's
// lists grow in quadratic time and code generation has 16-bit tables.
constexpr int LITERAL_MAX_PARSED_VALUES = 10000;
constexpr int LITERAL_TOO_MANY_VALUES = -3;

// True when every node is allowed; else false with *bad_kind the first refused node's kind (or
// -1 for nesting beyond LITERAL_MAX_DEPTH, LITERAL_INT_OUT_OF_RANGE for an integer too large,
// LITERAL_TOO_MANY_VALUES for more than LITERAL_MAX_PARSED_VALUES nodes).
bool literal_tree_allowed(const struct mrb_ast_node* root, int* bad_kind);
