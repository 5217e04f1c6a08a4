# Loaded the way a game's own file is (app/main.rb requires it inside the runtime's tick): what the
# file defines belongs to the top level, exactly as when the file is the program itself.

class Player
  def self.origin
    :game
  end
end

module Helpers
end

GAME_CONSTANT = :top

# The framework has a Window of its own inside the runtime; the game's is another class.
class Window
  def size
    :game_window
  end
end

class Numeric
  def double_it
    self * 2
  end
end

module Kernel
  def game_kernel_helper
    :from_kernel
  end
end

$file_self = self
$top_frame = (begin; raise "at top"; rescue => e; [e.backtrace.first, __LINE__]; end)

assert('classes, modules and constants a game file defines are top-level') do
  assert_equal("Player", Player.name)
  assert_equal(:game, Object.const_get(:Player).origin)
  assert_equal("Helpers", Helpers.name)
  assert_equal(:top, Object.const_get(:GAME_CONSTANT))
  assert_equal("Window", Window.name)
  assert_equal(:game_window, Window.new.size)
  assert_false(QVK::Runtime.const_defined?(:Player, false))
end

assert('names the game uses resolve as at top level') do
  # The framework's own LoadError lives inside the runtime and is not what the name means here.
  resolved = begin
    LoadError
  rescue NameError
    nil
  end
  assert_false(resolved.equal?(QVK::Runtime::LoadError))
  assert_equal("main", $file_self.to_s)
  assert_true(Object.const_get(:Kernel).equal?(Kernel))
end

assert('core classes reopened by a game file gain its methods') do
  assert_equal(6, 3.double_it)
  assert_equal(3.0, 1.5.double_it)
  assert_equal(:from_kernel, 1.game_kernel_helper)
end

assert('backtrace lines of the file carry no framework method name') do
  line, raised_line = $top_frame
  assert_equal("app/script_test.rb:#{raised_line}", line)
end

assert('the constants and globals the framework sets at the top level are there for a game file') do
  cases = [
    # [name, the value as a game file's code reaches it, what it must be]
    ["QVKCvar", -> { QVKCvar }, QVK::Cvar],
    ["Cvars", -> { Cvars }, QVK::Cvars],
    ["Easing", -> { Easing }, QVK::Easing],
    ["Geometry", -> { Geometry }, QVK::Geometry],
    ["QVKTopLevelOutputs", -> { QVKTopLevelOutputs }, QVK::TopLevelOutputs],
    ["Grid", -> { Grid }, QVK::Grid],
    ["Layout", -> { Layout }, QVK::Layout],
    ["QVKRuntime", -> { QVKRuntime }, QVK::Runtime],
    ["ARRAY_WHITELIST", -> { ARRAY_WHITELIST }, [:map, :flat_map, :map_with_index]],
    ["QVK_VERSION", -> { QVK_VERSION }, "6.24"],
    ["$top_level", -> { $top_level }, $file_self]
  ]
  cases.each do |name, reach, expected|
    value = begin
      reach.call
    rescue NameError => e
      e
    end
    assert_true(value.equal?(expected) || value == expected, "#{name}: #{value.inspect}")
  end
  assert_kind_of(Integer, $perf_counter_outputs_push_count)
  assert_kind_of(Integer, $perf_counter_primitive_is_array)
  assert_equal(17, XTERM_COLOR.length)
end

assert('a game file calls the geometry functions through the top-level Geometry') do
  a = { x: 0, y: 0, w: 10, h: 10 }
  assert_true(Geometry.intersect_rect?(a, { x: 5, y: 5, w: 10, h: 10 }))
  assert_false(Geometry.intersect_rect?(a, { x: 20, y: 0, w: 10, h: 10 }))
  assert_true(Geometry.inside_rect?({ x: 1, y: 1, w: 2, h: 2 }, a))
end
