// The literal-only check behind reading game state text: walks a parsed syntax tree and accepts
// nothing but nested Arrays and Hashes of numbers, plain Strings, plain Symbols, true, false and nil.
// Needs the VM only for the tree it was given; any thread that owns that VM.
#pragma once

#include <mruby.h>

#include <cstddef>

struct mrb_ast_node;

constexpr int LITERAL_MAX_DEPTH = 512;  // deeper nesting is refused (it would overflow the stack later)
constexpr int LITERAL_INT_OUT_OF_RANGE = -2;  // an integer beyond the 64-bit range
// Texts the direct reader leaves to the parser are read only up to this many values: the parser's
// lists grow in quadratic time and code generation has 16-bit tables.
constexpr int LITERAL_MAX_PARSED_VALUES = 10000;
constexpr int LITERAL_TOO_MANY_VALUES = -3;
// Symbols cost this interpreter time that grows faster than their number, in two ways, so saved
// state text is bounded in both; without the bounds a save, damaged or edited, could freeze the game
// that loads it for minutes. The writer refuses what the reader could refuse.
//
// New Symbols: the interpreter finds a name in its symbol table by a walk that grows with the
// number of names it holds, so each new Symbol takes longer than the last (2048 new ones about a
// tenth of a second in a fresh game, more once the game has made many; 100,000 minutes). A text may
// make at most LITERAL_MAX_SYMBOLS new Symbols; the writer, which cannot know which of a value's
// Symbols the game that loads it will have, writes at most that many different ones.
constexpr long LITERAL_MAX_SYMBOLS = 2048;
constexpr int LITERAL_TOO_MANY_SYMBOLS = -5;
//
// Hashes of many Symbol or Float keys: the interpreter gives every Symbol the same hash code (and
// every Float whose low mantissa bits are zero, 1.0 or 2.5 say), so each such key added to or looked
// up in a Hash is compared with every other one: building a Hash of n of them takes time growing
// with n * n (4096: about 50 ms; 100,000: minutes), while other keys take time growing with n. A
// text's Hashes of more than LITERAL_SYMBOL_KEYS_FREE such keys may together take at most as long to
// build as one Hash of LITERAL_MAX_SYMBOL_KEYS (the squares of their key counts add up to at most
// its square): one Hash of 4096, four of 2048, or 1000 of 129. Smaller Hashes cost about what other
// keys cost and are not counted.
constexpr long LITERAL_MAX_SYMBOL_KEYS = 4096;
constexpr long LITERAL_SYMBOL_KEYS_FREE = 128;
constexpr int LITERAL_TOO_MANY_SYMBOL_KEYS = -4;

// Adds a Hash of keys Symbol and Float keys to a text's building work (*work, from 0): false once the
// work is more than one Hash of LITERAL_MAX_SYMBOL_KEYS takes.
inline bool literal_symbol_work_add(unsigned long long* work, long keys)
{
    if (keys <= LITERAL_SYMBOL_KEYS_FREE) return true;
    *work += static_cast<unsigned long long>(keys) * static_cast<unsigned long long>(keys);
    return *work <= static_cast<unsigned long long>(LITERAL_MAX_SYMBOL_KEYS * LITERAL_MAX_SYMBOL_KEYS);
}
// Whether one more key in a Hash that holds keys such keys (this one included) keeps the work within
// the limit: a reader stops storing keys past it, so a refused text costs no more than an allowed one.
inline bool literal_symbol_work_allows(unsigned long long work, long keys)
{
    return keys <= LITERAL_SYMBOL_KEYS_FREE ||
           work + static_cast<unsigned long long>(keys) * static_cast<unsigned long long>(keys) <=
               static_cast<unsigned long long>(LITERAL_MAX_SYMBOL_KEYS * LITERAL_MAX_SYMBOL_KEYS);
}
// The key count of the one Hash that takes as long to build as work.
long literal_symbol_work_keys(unsigned long long work);

// True when every node is allowed; else false with *bad_kind the first refused node's kind (or
// -1 for nesting beyond LITERAL_MAX_DEPTH, LITERAL_INT_OUT_OF_RANGE for an integer too large,
// LITERAL_TOO_MANY_VALUES for more than LITERAL_MAX_PARSED_VALUES nodes, LITERAL_TOO_MANY_SYMBOL_KEYS
// for Hashes of more Symbol and Float keys than LITERAL_MAX_SYMBOL_KEYS allows: then, when given,
// *refused says where).
struct LiteralSymbolsRefusal {
    int kind;                 // LITERAL_TOO_MANY_SYMBOL_KEYS or LITERAL_TOO_MANY_SYMBOLS
    long keys;                // too many keys: those of the Hash that went past the limit
    size_t line;              // the line in the text of that Hash's "{" or of the first Symbol past the limit, from 1 (0: not known)
    unsigned long long work;  // too many keys: literal_symbol_work_add's total with that Hash
};
bool literal_tree_allowed(const struct mrb_ast_node* root, int* bad_kind, LiteralSymbolsRefusal* refused = nullptr);
// A key that this interpreter hashes slowly (LITERAL_MAX_SYMBOL_KEYS).
inline bool literal_slow_key(mrb_value key) { return mrb_symbol_p(key) || mrb_float_p(key); }
