// libFuzzer target: the deployment wizards' reader of metadata files (Wizard.parse_metadata), in the
// engine's own VM, against the engine's reader of the same bytes. Every input is a metadata file:
// the engine reads it as it reads metadata/game_metadata.txt (vfs_read_lines, then config_parse_line
// for each line) and the wizard must answer exactly the keys and values the engine takes: the key
// in lower case (the engine compares keys without regard to case), the last line of a key winning.
// The wizard's reader must never raise. velmor/wizards.rb is loaded again from the source tree with
// branch probes (tests/fuzz/ruby_coverage.h), after checking that it answers the seed files exactly
// as the framework's compiled copy does.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/fileutil.h"
#include "fuzz_vm.h"
#include "ruby_coverage.h"

namespace {

const char* const kDriver = R"RUBY(
# $fuzz_engine_pairs: the [key, value] pairs the engine read from the same bytes, in file order.
def fuzz_wizard_metadata(text)
  expected = {}
  $fuzz_engine_pairs.each { |key, value| expected[key.downcase.to_sym] = value }
  read = Wizard.parse_metadata(text)
  [read == expected, read, expected]
end
)RUBY";

// The engine's reading of the bytes, as [key, value] pairs in $fuzz_engine_pairs.
void engine_pairs(mrb_state* mrb, const uint8_t* data, size_t size)
{
    fuzz_vm::put(fuzz_vm::game_dir() / "fuzz_metadata.txt", data, size);
    mrb_value pairs = mrb_ary_new(mrb);
    size_t count = 0;
    char** lines = vfs_read_lines("fuzz_metadata.txt", &count);
    if (!lines) __builtin_trap();  // a small regular file is always read
    for (size_t i = 0; i < count; i++) {
        char* key = nullptr;
        char* value = nullptr;
        if (!config_parse_line(lines[i], &key, &value) || !key) continue;
        mrb_value pair[2] = {mrb_str_new_cstr(mrb, key), mrb_str_new_cstr(mrb, value)};
        mrb_ary_push(mrb, pairs, mrb_ary_new_from_values(mrb, 2, pair));
    }
    vfs_free_lines(lines);
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$fuzz_engine_pairs"), pairs);
}

mrb_value read_both(mrb_state* mrb, const uint8_t* data, size_t size)
{
    engine_pairs(mrb, data, size);
    return fuzz_vm::call_checked(mrb, "fuzz_wizard_metadata", data, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    mrb_state* mrb = fuzz_vm::start((*argv)[0]);
    fuzz_vm::eval(mrb, kDriver, "fuzz_wizard_metadata driver");
    fuzz_vm::instrument(mrb, "fuzz_wizard_metadata", {"velmor/wizards.rb"}, [mrb] {
        return fuzz_vm::seed_answers("fuzz_wizard_metadata", [mrb](const uint8_t* data, size_t size) {
            return fuzz_vm::inspected(mrb, read_both(mrb, data, size));
        });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = g_script_host.vm;
    if (size > (64u << 10)) return 0;
    int arena = mrb_gc_arena_save(mrb);
    read_both(mrb, data, size);
    mrb_gc_arena_restore(mrb, arena);
    fuzz_vm::settle(mrb);
    return 0;
}
