// Branch coverage of framework Ruby for libFuzzer, which sees only native code: a framework file is
// compiled again from the source tree, with a probe at the start of every branch, over what the
// engine's VM loaded from its bytecode. Probes go into method, block and lambda bodies, both arms of
// if/unless/?: (a missing else gets one that answers nil, as the missing one did), every when and the
// case's else (added the same way), loop bodies, rescue clauses and the rescue's own else, and the
// right side of && and ||. Probe n calls FuzzProbe.hit(n), which runs the n-th of a table of empty
// instrumented functions: libFuzzer counts a reached Ruby branch, and how often it ran, as it counts
// a native edge (cov, ft, -print_coverage), so the corpus grows with the Ruby paths inputs reach.
//
// The parser's tree is a cons-cell tree whose layout per node kind is the interpreter's own (not in
// its installed headers); only the kinds listed below are walked into, anything else is left as it
// is, probe-free. Main thread, once per process, before fuzzing; the report at exit counts the
// probes each file's inputs reached ("ruby branches: velmor/docs.rb 150 of 171 reached").
#pragma once

#include <mruby.h>
#include <mruby/compile.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "services/parser_nodes.h"

namespace ruby_coverage {

constexpr size_t kProbes = 4096;  // probes of all instrumented files together

template <size_t N>
__attribute__((noinline)) void probe_edge()
{
    asm volatile("" ::: "memory");  // a body of its own: one instrumented edge per probe
}

template <size_t... N>
constexpr std::array<void (*)(), sizeof...(N)> probe_table(std::index_sequence<N...>)
{
    return {&probe_edge<N>...};
}

struct Probe {
    std::string file;
    uint16_t line;
    bool reached;
};

inline std::vector<Probe>& probes()
{
    static auto* all = new std::vector<Probe>;  // never destroyed: the report at exit reads it
    return *all;
}

inline mrb_value probe_hit(mrb_state* mrb, mrb_value)
{
    static constexpr auto kTable = probe_table(std::make_index_sequence<kProbes>());
    mrb_int n = 0;
    mrb_get_args(mrb, "i", &n);
    if (n >= 0 && static_cast<size_t>(n) < probes().size()) {
        probes()[static_cast<size_t>(n)].reached = true;
        kTable[static_cast<size_t>(n)]();
    }
    return mrb_nil_value();
}

inline std::string source_root()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind("tests/fuzz/"));
}

inline std::string read_source(const std::string& relative)
{
    std::ifstream in(source_root() + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Per file: "ruby branches: FILE R of N reached"; with VELMOR_FUZZ_UNREACHED set, the lines of
// the probes never reached too.
inline void report()
{
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> files;
    for (const Probe& p : probes()) {
        if (files.empty() || files.back().first != p.file) files.push_back({p.file, {0, 0}});
        files.back().second.first += p.reached;
        files.back().second.second++;
    }
    for (const auto& [file, counts] : files) {
        std::fprintf(stderr, "ruby branches: %s %zu of %zu reached\n", file.c_str(), counts.first, counts.second);
    }
    if (std::getenv("VELMOR_FUZZ_UNREACHED")) {
        for (const Probe& p : probes()) {
            if (!p.reached) std::fprintf(stderr, "ruby branch not reached: %s:%u\n", p.file.c_str(), p.line);
        }
    }
}

namespace detail {

using Node = mrb_ast_node;

inline int kind(const Node* node)
{
    if (!node) return -1;
    const intptr_t k = reinterpret_cast<intptr_t>(node->car);
    return k >= 0 && k < NODE_LAST ? static_cast<int>(k) : -1;
}

// The n-th cell of a list (0: the list itself); nullptr past its end.
inline Node* cell(Node* list, int n)
{
    for (; list && n > 0; n--) list = list->cdr;
    return list;
}

inline Node* nth(Node* list, int n)
{
    Node* c = cell(list, n);
    return c ? c->car : nullptr;
}

// Where a probe goes: the slot holding a body (a node pointer, possibly empty).
struct Site {
    Node** slot;
    uint16_t line;
};

class Walker {
public:
    std::vector<Site> sites;
    std::vector<Node**> case_ends;  // the last cdr of a case's when list, for an else of its own
    std::vector<uint16_t> case_lines;

    void body(Node** slot, uint16_t line)
    {
        sites.push_back({slot, *slot && (*slot)->lineno ? (*slot)->lineno : line});
        visit(*slot);
    }

    void list(Node* items)
    {
        for (; items; items = items->cdr) visit(items->car);
    }

    // Call arguments: (arguments . (keywords . block)).
    void call_args(Node* args)
    {
        if (!args) return;
        list(args->car);
        if (Node* rest = args->cdr) {
            visit(rest->car);
            visit(rest->cdr);
        }
    }

    void visit(Node* node)
    {
        const int k = kind(node);
        if (k < 0) return;
        const uint16_t line = node->lineno;
        Node* d = node->cdr;
        switch (k) {
            case NODE_SCOPE:  // (scope locals . body)
                if (d) visit(d->cdr);
                break;
            case NODE_BEGIN:  // (begin . statements)
                list(d);
                break;
            case NODE_DEF:  // (def name locals args body)
                if (Node* c = cell(d, 3)) body(&c->car, line);
                break;
            case NODE_SDEF:  // (sdef receiver name locals args body)
                if (Node* c = cell(d, 4)) body(&c->car, line);
                break;
            case NODE_BLOCK:   // (block locals args body)
            case NODE_LAMBDA:
                if (Node* c = cell(d, 2)) body(&c->car, line);
                break;
            case NODE_CLASS:  // (class path superclass (locals . body))
                visit(nth(d, 1));
                if (Node* scope = nth(d, 2)) visit(scope->cdr);
                break;
            case NODE_MODULE:  // (module path (locals . body))
            case NODE_SCLASS:  // (sclass receiver (locals . body))
                if (Node* scope = nth(d, 1)) visit(scope->cdr);
                break;
            case NODE_IF:  // (if condition then else)
                visit(nth(d, 0));
                if (Node* c = cell(d, 1)) body(&c->car, line);
                if (Node* c = cell(d, 2)) body(&c->car, line);
                break;
            case NODE_CASE: {  // (case subject . whens), a when (values . body), the else (nil . body)
                if (!d) break;
                visit(d->car);
                Node** end = &d->cdr;
                bool has_else = false;
                for (Node* w = d->cdr; w; w = w->cdr) {
                    Node* clause = w->car;
                    if (!clause) continue;
                    if (!clause->car) has_else = true;
                    list(clause->car);
                    body(&clause->cdr, line);
                    end = &w->cdr;
                }
                if (!has_else) {
                    case_ends.push_back(end);
                    case_lines.push_back(line);
                }
                break;
            }
            case NODE_WHILE:  // (while condition . body)
            case NODE_UNTIL:
                if (!d) break;
                visit(d->car);
                body(&d->cdr, line);
                break;
            case NODE_FOR:  // (for variables iterable body)
                visit(nth(d, 1));
                if (Node* c = cell(d, 2)) body(&c->car, line);
                break;
            case NODE_RESCUE: {  // (rescue body clauses else), a clause (classes variable body)
                visit(nth(d, 0));
                for (Node* c = nth(d, 1); c; c = c->cdr) {
                    Node* clause = c->car;
                    list(clause ? clause->car : nullptr);
                    if (Node* b = cell(clause, 2)) body(&b->car, line);
                }
                // A missing else is left missing: an added one would replace the body's value.
                if (Node* e = cell(d, 2); e && e->car) body(&e->car, line);
                break;
            }
            case NODE_ENSURE:  // (ensure body . (nil . ensured))
                if (!d) break;
                visit(d->car);
                if (d->cdr) visit(d->cdr->cdr);
                break;
            case NODE_AND:  // (and left . right)
            case NODE_OR:
                if (!d) break;
                visit(d->car);
                body(&d->cdr, line);
                break;
            case NODE_CALL:  // (call receiver name args)
            case NODE_SCALL:
            case NODE_FCALL:
                visit(nth(d, 0));
                call_args(nth(d, 2));
                break;
            case NODE_SUPER:  // (super . args)
                call_args(d);
                break;
            case NODE_ASGN:   // (asgn target . value)
            case NODE_MASGN:
                if (d) visit(d->cdr);
                break;
            case NODE_OP_ASGN:  // (op_asgn target operator value)
                visit(nth(d, 2));
                break;
            case NODE_RETURN:  // (return . value)
            case NODE_NEXT:
            case NODE_BREAK:
                visit(d);
                break;
            case NODE_ARRAY:  // (array . elements)
            case NODE_DSTR:   // (dstr . pieces)
                list(d);
                break;
            case NODE_DSYM:  // (dsym . dstr)
                visit(d);
                break;
            case NODE_HASH:     // (hash . ((key . value) ...))
            case NODE_KW_HASH:
                for (Node* pair = d; pair; pair = pair->cdr) {
                    if (!pair->car) continue;
                    visit(pair->car->car);
                    visit(pair->car->cdr);
                }
                break;
            case NODE_DOT2:  // (dot2 from . to)
            case NODE_DOT3:
                if (!d) break;
                visit(d->car);
                visit(d->cdr);
                break;
            default:
                break;  // leaves, and kinds not walked into
        }
    }
};

}  // namespace detail

// Defines FuzzProbe.hit and reports at exit; once, before the first instrumented file.
inline void install(mrb_state* mrb)
{
    struct RClass* probe = mrb_define_module(mrb, "FuzzProbe");
    mrb_define_module_function(mrb, probe, "hit", probe_hit, MRB_ARGS_REQ(1));
    std::atexit(report);
}

// Compiles the source file (relative to the source tree) with its probes and runs it at top level,
// replacing the methods the VM has under the same names. False, with the error printed, when the
// file cannot be read, parsed, or raises as it loads.
inline bool load(mrb_state* mrb, const char* relative)
{
    using detail::Node;
    const std::string text = read_source(relative);
    if (text.empty()) {
        std::fprintf(stderr, "ruby coverage: cannot read %s%s\n", source_root().c_str(), relative);
        return false;
    }
    mrbc_context* context = mrbc_context_new(mrb);
    mrbc_filename(mrb, context, relative);
    context->capture_errors = TRUE;
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, text.data(), text.size(), context);
    if (!parser || parser->nerr > 0 || !parser->tree) {
        std::fprintf(stderr, "ruby coverage: %s does not parse: line %d: %s\n", relative,
                     parser && parser->nerr ? parser->error_buffer[0].lineno : 0,
                     parser && parser->nerr ? parser->error_buffer[0].message : "(no tree)");
        if (parser) mrb_parser_free(parser);
        mrbc_context_free(mrb, context);
        return false;
    }
    detail::Walker walker;
    walker.visit(parser->tree);
    const size_t first = probes().size();
    const size_t count = walker.sites.size() + walker.case_ends.size();
    if (first + count > kProbes) {
        std::fprintf(stderr, "ruby coverage: %s needs %zu probes, %zu are left: raise kProbes\n", relative, count,
                     kProbes - first);
        std::abort();
    }

    // The probe calls, parsed once as a program of one call per line, stay in their own parser
    // until the code is generated. It names the same file, so the file index its nodes carry is the
    // one the file's own nodes carry: the code generator looks it up in the file's parser.
    std::string calls;
    for (size_t i = 0; i < count; i++) calls += "::FuzzProbe.hit(" + std::to_string(first + i) + ")\n";
    mrbc_context* probe_context = mrbc_context_new(mrb);
    mrbc_filename(mrb, probe_context, relative);
    struct mrb_parser_state* probe_parser = mrb_parse_nstring(mrb, calls.data(), calls.size(), probe_context);
    Node* statements = nullptr;
    if (probe_parser && probe_parser->nerr == 0 && detail::kind(probe_parser->tree) == NODE_SCOPE) {
        Node* begin = probe_parser->tree->cdr ? probe_parser->tree->cdr->cdr : nullptr;
        if (detail::kind(begin) == NODE_BEGIN) statements = begin->cdr;
    }
    std::deque<Node> cells;  // the cons cells added to the tree, alive until the code is generated
    auto cons = [&cells](Node* car, Node* cdr, uint16_t line, uint16_t file) {
        cells.push_back(Node{car, cdr, line, file});
        return &cells.back();
    };
    const auto begin_kind = reinterpret_cast<Node*>(static_cast<intptr_t>(NODE_BEGIN));
    auto next_probe = [&](uint16_t line) {
        if (!statements || !statements->car) {
            std::fprintf(stderr, "ruby coverage: the probe calls did not parse as expected\n");
            std::abort();
        }
        Node* call = statements->car;
        statements = statements->cdr;
        call->lineno = line;  // its instructions count as the branch's first line
        probes().push_back({relative, line, false});
        return call;
    };
    for (const detail::Site& site : walker.sites) {
        Node* call = next_probe(site.line);
        Node* old = *site.slot;
        const uint16_t file = old ? old->filename_index : 0;
        if (detail::kind(old) == NODE_BEGIN) {
            old->cdr = cons(call, old->cdr, site.line, file);
        } else {
            *site.slot = cons(begin_kind, cons(call, old ? cons(old, nullptr, site.line, file) : nullptr, site.line, file),
                              site.line, file);
        }
    }
    for (size_t i = 0; i < walker.case_ends.size(); i++) {
        Node* call = next_probe(walker.case_lines[i]);
        const uint16_t line = walker.case_lines[i];
        Node* clause = cons(nullptr, cons(begin_kind, cons(call, nullptr, line, 0), line, 0), line, 0);
        *walker.case_ends[i] = cons(clause, nullptr, line, 0);
    }
    mrb_load_exec(mrb, parser, context);  // generates the code, runs it and frees the parser
    if (probe_parser) mrb_parser_free(probe_parser);
    mrbc_context_free(mrb, probe_context);
    mrbc_context_free(mrb, context);
    if (mrb->exc) {
        mrb_print_error(mrb);
        mrb->exc = nullptr;
        return false;
    }
    return true;
}

}  // namespace ruby_coverage
