// libFuzzer target: the development server's readers of a request URI, in the engine's own VM:
// the path and query split, the route candidate, the query's names and values as the routes get
// them, the backup file name read from the path, and the path rule applied to the decoded names.
// Every decoded part must equal what a plain byte-by-byte reading of the same text gives ("+" a
// blank in the query, itself in the path; "%" and two hexadecimal digits a byte), a part the plain
// reading cannot read must be refused with the server's own message, every value and name must
// come back from the encoding the links use, and a path the rule takes must hold no "..", leading
// "/", backslash, control character (NUL included) or line separator and be well-formed UTF-8. The
// same text read as a Content-Type value must give the media type a plain reading gives (before the
// first ";", blanks and tabs around it cut, ASCII letters in lower case). velmor/api.rb is loaded again from the source tree
// with branch probes (tests/fuzz/ruby_coverage.h), after checking that it answers the seed URIs
// exactly as the framework's compiled copy does.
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
class FuzzRequest
  attr_reader :uri, :method

  def initialize(uri)
    @uri = uri
    @method = "GET"
  end
end

HEX_BYTES = "0123456789abcdefABCDEF".bytes

# The plain reading of one query name or value (or, plus_is_blank false, of a name in the path); nil
# when a "%" lacks its two hexadecimal digits.
def fuzz_plain_decode(text, plus_is_blank = true)
  bytes = text.bytes
  out = []
  i = 0
  while i < bytes.length
    if bytes[i] == 43 && plus_is_blank
      out << 32
      i += 1
    elsif bytes[i] == 37
      hex = bytes[i + 1, 2] || []
      return nil unless hex.length == 2 && hex.all? { |b| HEX_BYTES.include?(b) }
      out << hex.map(&:chr).join.to_i(16)
      i += 3
    else
      out << bytes[i]
      i += 1
    end
  end
  out.map(&:chr).join
end

# Well-formed UTF-8, read byte by byte: each lead byte with its continuation bytes, no overlong form,
# no surrogate, nothing above U+10FFFF.
def fuzz_utf8?(bytes)
  i = 0
  while i < bytes.length
    b = bytes[i]
    if b < 0x80
      i += 1
      next
    end
    if b >= 0xC2 && b <= 0xDF
      need, low = 1, 0x80
    elsif b >= 0xE0 && b <= 0xEF
      need, low = 2, 0x800
    elsif b >= 0xF0 && b <= 0xF4
      need, low = 3, 0x10000
    else
      return false
    end
    code = b & (0x3F >> need)
    (1..need).each do |k|
      c = bytes[i + k]
      return false unless c && (c & 0xC0) == 0x80
      code = (code << 6) | (c & 0x3F)
    end
    return false if code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)
    i += need + 1
  end
  true
end

def fuzz_safe_path?(path)
  bytes = path.bytes
  separator = (0..bytes.length - 3).any? { |i| bytes[i] == 0xE2 && bytes[i + 1] == 0x80 && [0xA8, 0xA9].include?(bytes[i + 2]) }
  !path.start_with?("/") && !path.include?("\\") && bytes.none? { |b| b < 0x20 || b == 0x7F } &&
    !path.split("/").include?("..") && fuzz_utf8?(bytes) && !separator
end

# A Content-Type value's media type, read byte by byte.
def fuzz_plain_media_type(value)
  bytes = value.bytes
  cut = bytes.index(59) || bytes.length
  type = bytes[0, cut]
  type.shift while type.first == 32 || type.first == 9
  type.pop while type.last == 32 || type.last == 9
  type.map { |b| (b >= 65 && b <= 90 ? b + 32 : b).chr }.join
end

# The backup file name a GET of the path reads below tmp/src_backup, and whether it kept the promises:
# the path after its leading slashes, one "velmor/" and the slashes after that, read plainly.
def fuzz_backup_name(path)
  bytes = path.bytes
  at = 0
  at += 1 while bytes[at] == 47
  at += 7 if bytes[at, 7] == "velmor/".bytes
  at += 1 while bytes[at] == 47
  plain = fuzz_plain_decode(path.byteslice(at, path.bytesize - at).to_s, false)
  begin
    name = QVK::Api.backup_name(path)
  rescue QVK::Api::BadRequest => e
    return [plain.nil? && e.message.start_with?("Refused: the path "), :refused]
  end
  ok = name == plain && QVK::Api.path_decode(QVK::Api.path_encode(name)) == name
  ok &&= !QVK::Api.safe_relative_path?(name) || (!name.empty? && fuzz_safe_path?(name))
  [ok, name]
end

# The readers' answers for the URI, and whether they kept their promises.
def fuzz_dev_server_query(uri)
  media_type = QVK::Api.media_type(uri)
  return [false, :media_type, media_type] unless media_type == fuzz_plain_media_type(uri)
  api = QVK::Api.new
  request = FuzzRequest.new(uri)
  candidate = api.match_candidate(request)
  path, query = api.get_uri_and_query_string(request)
  name_ok, name = fuzz_backup_name(path.to_s)
  return [false, :backup_name, name] unless name_ok
  expected = {}
  plain_ok = true
  (query || "").split("&").each do |part|
    pair = part.split("=")
    next if pair.length > 2
    decoded = pair.map { |text| fuzz_plain_decode(text) }
    plain_ok = false if decoded.include?(nil)
    expected[decoded[0]] = decoded[1]
  end
  begin
    params = api.get_query_params(request)
  rescue QVK::Api::BadRequest => e
    # Refused: a part with two "=", or one the plain reading cannot read either.
    refused_ok = e.message.start_with?("Refused: the query part ")
    two = (query || "").split("&").any? { |part| part.split("=").length > 2 }
    return [refused_ok && (two || !plain_ok), candidate, :refused, name]
  end
  ok = plain_ok && params == expected
  ok &&= params.values.compact.all? { |value| QVK::Api.query_decode(QVK::Api.query_encode(value)) == value }
  file = params["file"]
  ok &&= !QVK::Api.safe_relative_path?(file) || (!file.empty? && fuzz_safe_path?(file))
  [ok, candidate, params, name]
end
)RUBY";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    mrb_state* mrb = fuzz_vm::start((*argv)[0]);
    fuzz_vm::eval(mrb, kDriver, "fuzz_dev_server_query driver");
    fuzz_vm::instrument(mrb, "fuzz_dev_server_query", {"velmor/api.rb"}, [mrb] {
        return fuzz_vm::seed_answers("fuzz_dev_server_query", [mrb](const uint8_t* data, size_t size) {
            return fuzz_vm::inspected(mrb, fuzz_vm::call_checked(mrb, "fuzz_dev_server_query", data, size));
        });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mrb_state* mrb = g_script_host.vm;
    int arena = mrb_gc_arena_save(mrb);
    fuzz_vm::call_checked(mrb, "fuzz_dev_server_query", data, size);
    mrb_gc_arena_restore(mrb, arena);
    fuzz_vm::settle(mrb);
    return 0;
}
