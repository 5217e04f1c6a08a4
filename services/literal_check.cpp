// Walks the parser's cons-cell tree: every node is (kind . payload); lists are chains of cdr cells
// whose car is an element. Any thread owning the tree's VM; no state.
#include "services/literal_check.h"

#include "services/parser_nodes.h"

#include <mruby.h>
#include <mruby/compile.h>

#include <cmath>
#include <cstdint>

namespace {

const char* const NODE_NAMES[] = {
    "NODE_METHOD", "NODE_SCOPE", "NODE_BLOCK", "NODE_IF", "NODE_CASE", "NODE_WHEN", "NODE_WHILE", "NODE_UNTIL",
    "NODE_ITER", "NODE_FOR", "NODE_BREAK", "NODE_NEXT", "NODE_REDO", "NODE_RETRY", "NODE_BEGIN", "NODE_RESCUE",
    "NODE_ENSURE", "NODE_AND", "NODE_OR", "NODE_NOT", "NODE_MASGN", "NODE_ASGN", "NODE_CDECL", "NODE_CVASGN",
    "NODE_CVDECL", "NODE_OP_ASGN", "NODE_CALL", "NODE_SCALL", "NODE_FCALL", "NODE_SUPER", "NODE_ZSUPER",
    "NODE_ARRAY", "NODE_ZARRAY", "NODE_HASH", "NODE_KW_HASH", "NODE_RETURN", "NODE_YIELD", "NODE_LVAR",
    "NODE_DVAR", "NODE_GVAR", "NODE_IVAR", "NODE_CONST", "NODE_CVAR", "NODE_NVAR", "NODE_NTH_REF",
    "NODE_BACK_REF", "NODE_MATCH", "NODE_INT", "NODE_FLOAT", "NODE_NEGATE", "NODE_LAMBDA", "NODE_SYM",
    "NODE_STR", "NODE_DSTR", "NODE_XSTR", "NODE_DXSTR", "NODE_REGX", "NODE_DREGX", "NODE_DREGX_ONCE",
    "NODE_ARG", "NODE_ARGS_TAIL", "NODE_KW_ARG", "NODE_KW_REST_ARGS", "NODE_SPLAT", "NODE_TO_ARY",
    "NODE_SVALUE", "NODE_BLOCK_ARG", "NODE_DEF", "NODE_SDEF", "NODE_ALIAS", "NODE_UNDEF", "NODE_CLASS",
    "NODE_MODULE", "NODE_SCLASS", "NODE_COLON2", "NODE_COLON3", "NODE_DOT2", "NODE_DOT3", "NODE_SELF",
    "NODE_NIL", "NODE_TRUE", "NODE_FALSE", "NODE_DEFINED", "NODE_POSTEXE", "NODE_DSYM", "NODE_HEREDOC",
    "NODE_LITERAL_DELIM", "NODE_WORDS", "NODE_SYMBOLS", "NODE_LAST",
};
static_assert(sizeof(NODE_NAMES) / sizeof(NODE_NAMES[0]) == NODE_LAST + 1);

int node_kind(const mrb_ast_node* node)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(node->car));
}

bool walk(const mrb_ast_node* node, int depth, int* bad_kind);

thread_local int g_nodes = 0;  // nodes walked so far in this tree
thread_local unsigned long long g_symbol_work = 0;  // literal_symbol_work_add's total so far
thread_local LiteralSymbolsRefusal g_refused;     // the Hash that went past it

// A Symbol or Float key (a negative Float is the negation of one).
bool slow_key(const mrb_ast_node* key)
{
    if (!key) return false;
    const int kind = node_kind(key);
    if (kind == NODE_NEGATE && key->cdr) return node_kind(key->cdr) == NODE_FLOAT;
    return kind == NODE_SYM || kind == NODE_FLOAT;
}

// Whether the integer literal `node` (NODE_INT: digits, base) fits in mrb_int, negated or not. The
// code generator reads it the same way; one that does not fit becomes a literal that raises
// RangeError when it is loaded (no big integers in this VM), so it never gets that far.
bool int_literal_fits(const mrb_ast_node* node, bool negative)
{
    const mrb_ast_node* payload = node->cdr;
    if (!payload || !payload->car || !payload->cdr) return false;
    const char* p = reinterpret_cast<const char*>(payload->car);
    const uint64_t base = static_cast<uint64_t>(reinterpret_cast<intptr_t>(payload->cdr->car));
    if (base < 2 || base > 16) return false;
    // The generator reads -2**63 whole only in decimal; in another base it reads the magnitude first,
    // which is one past the largest positive integer, and the loaded literal raises RangeError.
    const uint64_t limit = negative && base == 10 ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t value = 0;
    if (*p == '+') p++;
    for (; *p; p++) {
        const char c = *p;
        uint64_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
        else continue;  // the code generator refuses the literal itself
        if (value > (limit - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

// Every element of a list of nodes.
bool walk_list(const mrb_ast_node* list, int depth, int* bad_kind)
{
    for (; list; list = list->cdr) {
        if (!walk(list->car, depth, bad_kind)) return false;
    }
    return true;
}

bool walk(const mrb_ast_node* node, int depth, int* bad_kind)
{
    if (!node) return true;  // an empty body
    if (depth > LITERAL_MAX_DEPTH) {
        *bad_kind = -1;
        return false;
    }
    if (++g_nodes > LITERAL_MAX_PARSED_VALUES) {
        *bad_kind = LITERAL_TOO_MANY_VALUES;
        return false;
    }
    int kind = node_kind(node);
    switch (kind) {
    case NODE_SCOPE:
        // (SCOPE locals . body): the locals are ignored, the body is one node.
        return node->cdr ? walk(node->cdr->cdr, depth + 1, bad_kind) : true;
    case NODE_BEGIN:
    case NODE_ARRAY:
        return walk_list(node->cdr, depth + 1, bad_kind);
    case NODE_HASH: {
        long slow_keys = 0;
        for (const mrb_ast_node* pair = node->cdr; pair; pair = pair->cdr) {
            if (pair->car && slow_key(pair->car->car)) slow_keys++;
        }
        if (!literal_symbol_work_add(&g_symbol_work, slow_keys)) {
            *bad_kind = LITERAL_TOO_MANY_SYMBOL_KEYS;
            g_refused = {LITERAL_TOO_MANY_SYMBOL_KEYS, slow_keys, node->lineno, g_symbol_work};
            return false;
        }
        for (const mrb_ast_node* pair = node->cdr; pair; pair = pair->cdr) {
            const mrb_ast_node* kv = pair->car;
            if (!kv) continue;
            if (!walk(kv->car, depth + 1, bad_kind) || !walk(kv->cdr, depth + 1, bad_kind)) return false;
        }
        return true;
    }
    case NODE_NEGATE: {
        // Only the sign of a number literal; `-x` of anything else is a method call and never gets here.
        const mrb_ast_node* operand = node->cdr;
        int inner = operand ? node_kind(operand) : NODE_NIL;
        if (inner == NODE_INT && !int_literal_fits(operand, true)) {
            *bad_kind = LITERAL_INT_OUT_OF_RANGE;
            return false;
        }
        if (inner == NODE_INT || inner == NODE_FLOAT) return true;
        *bad_kind = inner;
        return false;
    }
    case NODE_INT:
        if (int_literal_fits(node, false)) return true;
        *bad_kind = LITERAL_INT_OUT_OF_RANGE;
        return false;
    case NODE_FLOAT:
    case NODE_SYM:
    case NODE_STR:
    case NODE_NIL:
    case NODE_TRUE:
    case NODE_FALSE:
        return true;
    default:
        *bad_kind = kind;
        return false;
    }
}

}  // namespace

const char* parser_node_name(int kind)
{
    if (kind < 0 || kind > NODE_LAST) return "NODE_UNKNOWN";
    return NODE_NAMES[kind];
}

bool literal_tree_allowed(const struct mrb_ast_node* root, int* bad_kind, LiteralSymbolsRefusal* refused)
{
    *bad_kind = 0;
    g_nodes = 0;
    g_symbol_work = 0;
    const bool allowed = walk(root, 0, bad_kind);
    if (*bad_kind == LITERAL_TOO_MANY_SYMBOL_KEYS && refused) *refused = g_refused;
    return allowed;
}

long literal_symbol_work_keys(unsigned long long work)
{
    long keys = static_cast<long>(std::sqrt(static_cast<double>(work)));
    while (static_cast<unsigned long long>(keys) * static_cast<unsigned long long>(keys) < work) keys++;
    return keys;
}
