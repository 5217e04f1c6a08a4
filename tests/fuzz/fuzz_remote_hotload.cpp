// libFuzzer target: the readers of remote hot reload, in the engine's own VM, which take text from the
// network or from the backup directory: the boot time answer (taken only as a whole number), a
// fetched copy of a source file (an empty one never written), the change list the device polls
// (every queued change must name a path the device may write, with no control character, and a copy
// no other path of the list names, one entry per file, and a second reading of the same list changes nothing) and the backup change
// list, read through the runtime's file natives from tmp/src_backup/; and the input as a source path,
// whose backup copy name must give the path back (so no two paths share a copy), and which a URL
// carries to the server and back unchanged, and which the change list carries as an encoded field
// (no ",", no control character) that reads back the same. velmor/hotload_client.rb and
// velmor/runtime/backup.rb are loaded again from the source tree with branch probes
// (tests/fuzz/ruby_coverage.h), after checking that they answer the seed lists exactly as the
// framework's compiled copies do.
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
def fuzz_client
  client = QVK::RemoteHotloadClient.allocate
  client.instance_variable_set(:@ip, "127.0.0.1")
  client.instance_variable_set(:@port, 9001)
  client.args = $qvk.args
  client
end

# The readers' answers for the input, and whether every reader kept its promises.
def fuzz_remote_hotload(input)
  # The boot time as the development server's answer: taken when it is a whole number, else asked again.
  boot = fuzz_client
  boot.state.http_boot = { complete: true, http_response_code: 200, response_data: input }
  boot.tick_http_boot
  booted = boot.state.booted_at
  boot_ok = booted.nil? ? boot.state.http_boot.nil? && boot.state.http_boot_debounce > 0 :
                          booted.is_a?(Integer) && booted >= 0 && boot.state.greatest_tick == booted
  # A fetched copy: an empty one is never written over the device's file.
  fetch = fuzz_client
  fetch.state.http_file_changes = { complete: true, http_response_code: 200, response_data: input }
  fetch.state.processing_file_changes = { key: "app/main.rb", latest_file: "src_backup_app_main.rb" }
  fetch.tick_process_file_retrieval
  writes = fetch.state.write_file_queue
  fetch_ok = input.empty? ? writes.empty? : writes == [{ path: "app/main.rb", text: input }]
  client = fuzz_client
  client.state.greatest_tick = 100
  client.state.booted_at = 100
  client.queue_changes(input)
  # Which source paths the list's change lines name for each copy.
  named = {}
  input.split("\n").each do |line|
    entry = QVK::Backup.parse_change_line(line)
    next if entry.is_a?(String)
    copy = entry[0].start_with?("tmp/src_backup/") ? entry[0][15..-1] : entry[0]
    (named[copy] ||= {})[entry[2]] = true
  end
  queued_ok = client.state.changes_queue.all? do |change|
    copy = change[:latest_file]
    change[:updated_at].is_a?(Integer) && change[:updated_at] >= 100 &&
      client.acceptable_change?(change[:key], copy) && named[copy].keys == [change[:key]] &&
      (change[:key] + copy).bytes.none? { |b| b < 0x20 || b == 0x7F } &&
      QVK::Api.path_decode(QVK::Api.path_encode(copy)) == copy
  end
  # One queued entry per file, the newest: a second reading of the same list changes nothing.
  keys = client.state.changes_queue.map { |change| change[:key] }
  queued_ok &&= keys.uniq.length == keys.length && keys.sort == client.state.queued_keys.keys.sort
  before = client.state.changes_queue.map(&:dup)
  client.queue_changes(input)
  queued_ok &&= client.state.changes_queue == before
  seconds = client.send(:whole_number, input)
  seconds_ok = seconds.nil? || (seconds.is_a?(Integer) && seconds >= 0)
  changes = QVK::Backup.backup_load_changes(ffi_file: $qvk.ffi_file)
  changes_ok = changes.all? { |key, entry| key.is_a?(String) && !key.empty? && entry[:time].is_a?(Integer) }
  # The input as a source path: its latest copy's name spells it back, its archive copy sits beside.
  latest, archived = QVK::Backup.copy_names(input, 1234)
  flat = latest.start_with?("src_backup_") && latest.end_with?(".rb") ? latest[11..-4] : nil
  back = latest.start_with?("by_path/") ? latest[8..-1] : "#{flat.to_s.tr("_", "/")}.rb"
  stem = latest.end_with?(".rb") ? latest[0..-4] : latest
  names_ok = back == input && archived.start_with?("#{stem}_1234") && archived != latest
  # The input as a source path in the change list: its fields hold no ",", line break or other control
  # character and no blank at either end, and the list written with it reads back the same entry.
  field = QVK::Backup.change_field_encode(input)
  field_ok = QVK::Backup.change_field_decode(field) == input && !field.include?(",") &&
             field.bytes.none? { |b| b < 0x20 || b == 0x7F } && field == field.strip
  unless input.empty?
    entry = { time: 1234, latest_file: "tmp/src_backup/#{latest}", key: input }
    QVK::Backup.backup_write_changes({ input => entry }, ffi_file: $qvk.ffi_file)
    field_ok &&= QVK::Backup.backup_load_changes(ffi_file: $qvk.ffi_file) == { input => entry }
  end
  [boot_ok && fetch_ok && queued_ok && seconds_ok && changes_ok && names_ok && field_ok, booted, before,
   client.state.greatest_tick, seconds, changes, latest, field]
end
)RUBY";

void write_lists(const uint8_t* data, size_t size)
{
    fuzz_vm::put(std::filesystem::path(g_script_host.base_dir) / "tmp" / "src_backup" / "src_backup_changes.txt", data,
                 size);
}

// Runs one input; traps when a reader broke its promises. Answers the readers' answers.
mrb_value run(mrb_state* mrb, const uint8_t* data, size_t size)
{
    write_lists(data, size);
    return fuzz_vm::call_checked(mrb, "fuzz_remote_hotload", data, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    mrb_state* mrb = fuzz_vm::start((*argv)[0]);
    fuzz_vm::eval(mrb, kDriver, "fuzz_remote_hotload driver");
    fuzz_vm::instrument(mrb, "fuzz_remote_hotload", {"velmor/runtime/backup.rb", "velmor/hotload_client.rb"}, [mrb] {
        return fuzz_vm::seed_answers("fuzz_remote_hotload", [mrb](const uint8_t* data, size_t size) {
            return fuzz_vm::inspected(mrb, run(mrb, data, size));
        });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = g_script_host.vm;
    int arena = mrb_gc_arena_save(mrb);
    run(mrb, data, size);
    mrb_gc_arena_restore(mrb, arena);
    fuzz_vm::settle(mrb);
    return 0;
}
