// libFuzzer target: the documentation readers, in the engine's own VM. Arbitrary bytes are a
// Markdown page in the game directory, read through the runtime's read_file: its first section of
// every heading level becomes outline text, which is turned into the HTML page, and so is the page
// itself as outline text. Both readers must take any text without raising. velmor/docs.rb is loaded
// again from the source tree with branch probes (tests/fuzz/ruby_coverage.h), after checking that
// it answers its seed pages (tests/fuzz/corpus/fuzz_docs_text/) exactly as the framework's compiled
// copy does.
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_vm.h"
#include "ruby_coverage.h"

namespace {

const char* const kDriver = R"RUBY(
def fuzz_docs_text(text)
  out = []
  (1..3).each do |level|
    heading = text.split("\n").find { |line| line.start_with?("#" * level) }.to_s.split(" ")[1].to_s
    section = DocsOrganizer.get_docsify_content(path: "fuzz_page.md", heading_level: level, heading_include: heading)
    out << section << Docs.__docs_to_html__(section)
  end
  out << Docs.__docs_to_html__(text)
  # The head holds the time of the call (a style sheet's version): the rest must not change.
  out.map { |part| part.is_a?(Hash) ? part[:html].to_s.split("  <body>\n", 2)[1] : part }
end
)RUBY";

void write_page(const uint8_t* data, size_t size)
{
    fuzz_vm::put(fuzz_vm::game_dir() / "fuzz_page.md", data, size);
}

// One page's answers, inspected.
std::string answer(mrb_state* mrb, const uint8_t* data, size_t size)
{
    write_page(data, size);
    return fuzz_vm::inspected(mrb, fuzz_vm::call(mrb, "fuzz_docs_text", data, size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    mrb_state* mrb = fuzz_vm::start((*argv)[0]);
    fuzz_vm::eval(mrb, kDriver, "fuzz_docs_text driver");
    fuzz_vm::instrument(mrb, "fuzz_docs_text", {"velmor/docs.rb"}, [mrb] {
        return fuzz_vm::seed_answers("fuzz_docs_text",
                                     [mrb](const uint8_t* data, size_t size) { return answer(mrb, data, size); });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = g_script_host.vm;
    int arena = mrb_gc_arena_save(mrb);
    write_page(data, size);
    fuzz_vm::call(mrb, "fuzz_docs_text", data, size);
    mrb_gc_arena_restore(mrb, arena);
    fuzz_vm::settle(mrb);
    return 0;
}
