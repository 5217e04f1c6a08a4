// libFuzzer target: the documentation readers. Arbitrary bytes are read as a Markdown page (its
// first section of every heading level becomes outline text) and as outline text (turned into the
// HTML page); both readers must take any text without raising. The framework's velmor/docs.rb is
// compiled into a bare VM whose $qvk stand-in answers read_file with the input.
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const kDouble = R"RUBY(
class FuzzRuntime
  attr_accessor :page
  def read_file(path) = path == "page.md" ? @page : nil
  def write_file_root(_path, _text) = true
  def log_warn(*_args) = nil
end
$qvk = FuzzRuntime.new
def fuzz_one(text)
  $qvk.page = text
  (1..3).each do |level|
    heading = text.split("\n").find { |line| line.start_with?("#" * level) }.to_s.split(" ")[1].to_s
    section = DocsOrganizer.get_docsify_content(path: "page.md", heading_level: level, heading_include: heading)
    Docs.__docs_to_html__(section)
  end
  Docs.__docs_to_html__(text)
  nil
end
)RUBY";

std::string docs_source()
{
    std::string here = __FILE__;
    std::string root = here.substr(0, here.rfind("tests/fuzz/"));
    std::ifstream in(root + "velmor/docs.rb", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mrb_state* boot()
{
    mrb_state* mrb = mrb_open();
    if (!mrb) return nullptr;
    const std::string docs = docs_source();
    if (docs.empty()) __builtin_trap();
    mrb_load_string(mrb, docs.c_str());
    mrb_load_string(mrb, kDouble);
    if (mrb->exc) __builtin_trap();
    return mrb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = boot();
    if (!mrb) return 0;
    int arena = mrb_gc_arena_save(mrb);
    mrb_value text = mrb_str_new(mrb, reinterpret_cast<const char*>(data), static_cast<mrb_int>(size));
    mrb_funcall(mrb, mrb_top_self(mrb), "fuzz_one", 1, text);
    if (mrb->exc) {
        // Running out of memory or stack is the only way a reader may fail.
        struct RClass* nomem = mrb_class_get(mrb, "NoMemoryError");
        if (!mrb_obj_is_kind_of(mrb, mrb_obj_value(mrb->exc), nomem)) __builtin_trap();
        mrb->exc = nullptr;
    }
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
