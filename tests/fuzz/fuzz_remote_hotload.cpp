// libFuzzer target: the readers of remote hot reload, which take text from the network or from the
// backup directory: the boot time answer, the change list the device polls (every queued change must
// name a path the device may write and a copy name fit for a URL) and the backup change list. The two
// framework files are loaded from the source tree into a bare VM with a small stand-in for the
// engine's Hash properties and the runtime.
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string source_root()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind("tests/fuzz/"));
}

std::string read_source(const char* relative)
{
    std::ifstream in(source_root() + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* const PRELUDE = R"RUBY(
class Hash
  def method_missing(name, *args)
    text = name.to_s
    return self[text[0..-2].to_sym] = args[0] if text.end_with?("=")
    self[name]
  end
end

class FuzzRuntime
  def files_to_reload
    ["repl.rb", "app/main.rb", "lib/watched.rb"]
  end

  def log_spam(*); end
  def log_info(*); end
end

class FuzzArgs
  def qvk
    @qvk ||= FuzzRuntime.new
  end
end

class FuzzFiles
  def initialize(text)
    @text = text
  end

  def read(_path)
    @text
  end
end

# True when every reader kept its promises for this input.
def fuzz_remote_hotload(input)
  client = QVK::RemoteHotloadClient.allocate
  client.instance_variable_set(:@ip, "127.0.0.1")
  client.instance_variable_set(:@port, 9001)
  client.args = FuzzArgs.new
  client.state.greatest_tick = 100
  client.state.booted_at = 100
  client.queue_changes(input)
  queued_ok = client.state.changes_queue.all? do |change|
    change[:updated_at].is_a?(Integer) && change[:updated_at] >= 100 &&
      client.acceptable_change?(change[:key], change[:latest_file])
  end
  # One queued entry per file, the newest: a second reading of the same list changes nothing.
  keys = client.state.changes_queue.map { |change| change[:key] }
  queued_ok &&= keys.uniq.length == keys.length && keys.sort == client.state.queued_keys.keys.sort
  before = client.state.changes_queue.map(&:dup)
  client.queue_changes(input)
  queued_ok &&= client.state.changes_queue == before
  seconds = client.send(:whole_number, input)
  seconds_ok = seconds.nil? || (seconds.is_a?(Integer) && seconds >= 0)
  changes = QVK::Backup.backup_load_changes(ffi_file: FuzzFiles.new(input))
  changes_ok = changes.all? { |key, entry| key.is_a?(String) && !key.empty? && entry[:time].is_a?(Integer) }
  queued_ok && seconds_ok && changes_ok
end
)RUBY";

bool load(mrb_state* mrb, const std::string& text, const char* name)
{
    mrbc_context* context = mrbc_context_new(mrb);
    mrbc_filename(mrb, context, name);
    mrb_load_nstring_cxt(mrb, text.data(), text.size(), context);
    mrbc_context_free(mrb, context);
    return mrb->exc == nullptr;
}

mrb_state* make_vm()
{
    mrb_state* mrb = mrb_open();
    if (!mrb) return nullptr;
    if (!load(mrb, "module QVK; end", "prelude") || !load(mrb, read_source("velmor/runtime/backup.rb"), "backup.rb") ||
        !load(mrb, read_source("velmor/hotload_client.rb"), "hotload_client.rb") || !load(mrb, PRELUDE, "prelude")) {
        mrb_print_error(mrb);
        std::abort();
    }
    return mrb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = make_vm();
    int arena = mrb_gc_arena_save(mrb);
    mrb_value input = mrb_str_new(mrb, reinterpret_cast<const char*>(data), static_cast<mrb_int>(size));
    mrb_value ok = mrb_funcall(mrb, mrb_top_self(mrb), "fuzz_remote_hotload", 1, input);
    if (mrb->exc) {
        if (!mrb_obj_is_kind_of(mrb, mrb_obj_value(mrb->exc), mrb_class_get(mrb, "NoMemoryError"))) {
            mrb_print_error(mrb);
            __builtin_trap();
        }
        mrb->exc = nullptr;
    } else if (!mrb_test(ok)) {
        __builtin_trap();
    }
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
