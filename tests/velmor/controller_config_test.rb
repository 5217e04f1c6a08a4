# The controller set-up screen driven through its bridge methods: capture of buttons, hats and axis
# halves, the folding of stick halves in the mapping line, refused repeats, stepping back, unplug
# in the middle, and the save.

# Records what the screen asks of the engine instead of touching real joysticks.
class FakeMisc
  attr_reader :calls

  def initialize
    @calls = []
  end

  [:close_raw_joystick, :add_controller_config, :convert_rawjoystick_to_controller].each do |name|
    define_method(name) { |arg| @calls << [name, arg] }
  end
end

class FakeRuntime
  attr_reader :ffi_misc

  def initialize
    @ffi_misc = FakeMisc.new
  end

  def platform = "Linux"
  def logical_width = 1280
  def logical_height = 720
  def production = false
end

GUID = "03000000de2800000112000001000000"

# A screen with joystick 7 as its target, steady (the fade-in over).
def new_screen(name = "Arcade Pad")
  screen = QVK::Controller::Config.new(FakeRuntime.new)
  screen.rawjoystick_connected(7, name, GUID)
  screen.choose_target
  screen.instance_variable_set(:@fading, 0)
  screen
end

# Moves axis n from rest to value and back.
def flick(screen, axis, value)
  screen.rawjoystick_axis(7, axis, 0)
  screen.rawjoystick_axis(7, axis, value)
  screen.rawjoystick_axis(7, axis, 0)
end

def press(screen, button)
  screen.rawjoystick_button(7, button, true)
  screen.rawjoystick_button(7, button, false)
end

def line_of(screen)
  screen.build_binding_string.split(",", 4).last
end

assert('every control pressed in turn gives the whole mapping line') do
  s = new_screen("Arcade, Pad")
  (0..3).each { |b| press(s, b) }                       # a b x y
  flick(s, 0, -32768); flick(s, 0, 32767)                # left stick x
  flick(s, 1, -32768); flick(s, 1, 32767)                # left stick y
  press(s, 8)
  flick(s, 3, -32768); flick(s, 3, 32767)
  flick(s, 4, -32768); flick(s, 4, 32767)
  press(s, 9)
  press(s, 4); flick(s, 2, 32767); press(s, 5); flick(s, 5, 32767)
  [1, 2, 4, 8].each { |v| s.rawjoystick_hat(7, 0, v); s.rawjoystick_hat(7, 0, 0) }
  press(s, 6); press(s, 10); press(s, 7)
  assert_true(s.playing_around)
  assert_equal("#{GUID},Arcade  Pad,platform:Linux,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b8," \
               "rightx:a3,righty:a4,rightstick:b9,leftshoulder:b4,lefttrigger:+a2,rightshoulder:b5," \
               "righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b6,guide:b10,start:b7",
               s.build_binding_string)
end

assert('stick halves: folded, inverted, or kept apart when not one axis') do
  [
    [->(s) { flick(s, 0, -32768); flick(s, 0, 32767) }, "leftx:a0"],
    [->(s) { flick(s, 0, 32767); flick(s, 0, -32768) }, "leftx:a0~"],
    [->(s) { press(s, 4); flick(s, 0, 32767) }, "-leftx:b4,+leftx:+a0"]
  ].each do |feed, expected|
    s = new_screen
    4.times { s.next_part }
    feed.call(s)
    assert_equal(expected, line_of(s), expected)
  end
end

assert('an axis binds only after going 16000 from rest and coming back within 10000') do
  s = new_screen
  [[0, 15999, 0, nil], [0, 16000, 10001, nil], [0, 16000, 10000, "+a0"]].each do |rest, far, back, expected|
    s = new_screen
    [rest, far, back].each { |v| s.rawjoystick_axis(7, 0, v) }
    assert_equal(expected, s.bindings[0], [rest, far, back].inspect)
  end
end

assert('a control bound once is refused for the next part; Backspace frees it; Space skips') do
  s = new_screen
  press(s, 0)
  press(s, 0)
  assert_equal([1, ["b0"]], [s.current_part, s.bindings])
  s.previous_part
  assert_equal([0, {}], [s.current_part, s.used_bindings])
  s.next_part
  press(s, 0)
  assert_equal("b:b0", line_of(s))
end

assert('unplugging the target mid-mapping fades out and drops it without touching a nil id') do
  s = new_screen
  press(s, 0)
  s.rawjoystick_disconnected(7)
  assert_equal([nil, -1], [s.target[0], s.fading])
  s.rawjoystick_button(7, 1, true)
  assert_equal(["b0"], s.bindings.compact)
  args = $qvk.args
  s.instance_variable_set(:@toggled_at, Kernel.global_tick_count - 1000)
  assert_false(s.tick(args))
  assert_equal(nil, s.target)
  assert_equal([[:close_raw_joystick, 7]], s.instance_variable_get(:@runtime).ffi_misc.calls)
end

assert('saving adds the line, converts the target and its twins, and fades out') do
  s = new_screen
  s.rawjoystick_connected(9, "Twin", GUID)
  s.rawjoystick_connected(10, "Other", "ffff")
  press(s, 0)
  s.instance_variable_set(:@playing_around, true)
  s.__save__
  calls = s.instance_variable_get(:@runtime).ffi_misc.calls
  assert_equal([:add_controller_config, "#{GUID},Arcade Pad,platform:Linux,a:b0"], calls[0])
  assert_equal([[:convert_rawjoystick_to_controller, 7], [:convert_rawjoystick_to_controller, 9]], calls[1, 2])
  assert_equal([-1, -1, false], [s.target[0], s.fading, s.playing_around])
  assert_equal(nil, s.raw_joysticks[9][:guid])
end

assert('the name checksum of the GUID is left out of the line, so that SDL matches it') do
  screen = QVK::Controller::Config.new(FakeRuntime.new)
  screen.rawjoystick_connected(1, "Stick", "ff0018e4417263616465205374007603")
  screen.choose_target
  assert_equal("ff000000417263616465205374007603,Stick,platform:Linux,", screen.build_binding_string)
end

assert('a disabled screen never takes the display; negative ids are ignored') do
  s = QVK::Controller::Config.new(FakeRuntime.new)
  s.rawjoystick_connected(-1, "Ghost", GUID)
  assert_false(s.choose_target)
  s.rawjoystick_connected(3, "Pad", GUID)
  s.disabled = true
  assert_false(s.tick($qvk.args))
  assert_false(s.should_tick?)
  $qvk.disable_controller_config
  assert_true($qvk.controller_config.disabled)
  $qvk.enable_controller_config
end
