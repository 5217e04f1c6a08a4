# The framework's top-level object and the globals and constants every unit may use: $top_level
# (where app/main.rb defines its methods and where the game's hooks are looked up), the perf
# counters, XTERM_COLOR, the version and the File shortcuts onto the runtime's file methods.
$top_level = self
$perf_counter_outputs_push_count = 0
$perf_counter_primitive_is_array = 0

XTERM_COLOR = begin
  esc = 27.chr
  colors = { black: 30, red: 31, green: 32, yellow: 33, blue: 34, magenta: 35, cyan: 36, white: 37 }
  table = {}
  colors.each { |name, code| table[name] = "#{esc}[#{code}m" }
  colors.each { |name, code| table["bright_#{name}".to_sym] = "#{esc}[#{code};1m" }
  table[:reset] = "#{esc}[0m"
  table
end

ARRAY_WHITELIST = [:map, :flat_map, :map_with_index]
QVK_VERSION = "6.24"

class File
  def self.read(path)
    $qvk.read_file(path)
  end

  def self.write(path, text)
    $qvk.write_file(path, text)
  end

  def self.append(path, text)
    $qvk.append_file(path, text)
  end
end
