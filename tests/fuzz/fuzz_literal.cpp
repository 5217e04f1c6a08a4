// libFuzzer target: the literal-only reader behind saved game state. Arbitrary text is parsed and
// the tree walked; only a tree the walker accepted is compiled and run, which must then never
// raise anything but an out-of-memory error (a literal has no code to raise).
#include "services/literal_check.h"

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/proc.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = mrb_open();
    if (!mrb) return 0;
    int arena = mrb_gc_arena_save(mrb);
    mrbc_context* context = mrbc_context_new(mrb);
    context->capture_errors = TRUE;
    context->no_exec = TRUE;
    struct mrb_parser_state* parser = mrb_parse_nstring(mrb, reinterpret_cast<const char*>(data), size, context);
    struct RProc* proc = nullptr;
    int bad_kind = 0;
    if (parser && parser->nerr == 0 && literal_tree_allowed(parser->tree, &bad_kind)) {
        proc = mrb_generate_code(mrb, parser);
    }
    if (parser) mrb_parser_free(parser);
    mrbc_context_free(mrb, context);
    if (proc) {
        mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
        if (mrb->exc) {
            // A literal has no code that could raise; only running out of memory may.
            if (!mrb_obj_is_kind_of(mrb, mrb_obj_value(mrb->exc), mrb_class_get(mrb, "NoMemoryError"))) __builtin_trap();
            mrb->exc = nullptr;
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
