# The runtime's services driven from script: files in the game directory, the frame-rate estimate
# against a controlled wall clock, the platform tags, window commands (recorded instead of drawn),
# on-screen notices and the deprecated accessors.

$clock = 200_000
step(3)

# Records the FFI::Draw calls the runtime makes, in order.
class DrawRecorder
  attr_reader :calls

  def initialize
    @calls = []
  end

  def method_missing(name, *args)
    @calls << [name, *args]
    nil
  end

  def respond_to_missing?(*)
    true
  end
end

def with_draw_recorder
  real = $qvk.ffi_draw
  recorder = DrawRecorder.new
  $qvk.instance_variable_set(:@ffi_draw, recorder)
  yield recorder
ensure
  $qvk.instance_variable_set(:@ffi_draw, real)
end

def with_platform(name)
  before = $qvk.platform
  $qvk.platform = name
  yield
ensure
  $qvk.platform = before
end

# ---- files

assert('write, append, read, stat and list a file of the game directory') do
  $qvk.write_file("data/notes.txt", "one\n")
  $qvk.append_file("data/notes.txt", "two\n")
  assert_equal("one\ntwo\n", $qvk.read_file("data/notes.txt"))
  assert_equal(8, $qvk.stat_file("data/notes.txt")[:file_size])
  assert_true($qvk.list_files("data").include?("notes.txt"), $qvk.list_files("data").inspect)
  assert_nil($qvk.stat_file("data/absent.txt"))
end

assert('deleting a file that is not there does nothing; delete_file_if_exist? answers true') do
  assert_nil($qvk.delete_file("data/absent.txt"))
  assert_true($qvk.delete_file_if_exist?("data/absent.txt"))
end

assert('a failing file call raises again naming the call and the path') do
  message = begin
    $qvk.read_file(nil)
    nil
  rescue Exception => e
    e.message
  end
  assert_true(message.to_s.start_with?("* ERROR:\n~$qvk.read_file~ for  failed.\n"), message.inspect)
end

assert('get_game_id reads the gameid line of the metadata; get_base_dir is the base directory') do
  assert_equal("scripttests", $qvk.get_game_id)
  assert_equal($qvk.ffi_file.get_base_dir.strip, $qvk.get_base_dir)
end

# ---- frame rate

# Time.now and Time.new answer a clock the test moves; the estimate counts whole seconds.
$fake_seconds = nil
class << Time
  alias_method :__real_now__, :now
  alias_method :__real_new__, :new
  def now(*args)
    $fake_seconds ? Time.at($fake_seconds) : __real_now__(*args)
  end

  def new(*args)
    args.empty? && $fake_seconds ? Time.at($fake_seconds) : __real_new__(*args)
  end
end

def run_at_rate(ticks_per_second, seconds)
  seconds.times do
    $fake_seconds += 1
    ticks_per_second.times { $qvk.check_framerate }
  end
end

assert('the estimate is 60 in the first second, then (ticks + 10) / seconds, 60 above 58') do
  [[20, 10, 21], [45, 10, 46], [45, 100, 45], [59, 10, 60], [60, 10, 60]].each do |rate, seconds, expected|
    $fake_seconds = 1_000_000
    $qvk.framerate_init
    $qvk.reset_framerate_calculation
    $qvk.check_framerate
    assert_equal(60, $qvk.current_framerate, "first second at #{rate}")
    run_at_rate(rate, seconds)
    assert_equal(expected, $qvk.current_framerate, "#{rate} ticks a second for #{seconds} s")
  end
  $fake_seconds = nil
end

# The estimate after each of `ticks` ticks at a steady rate, restarted at the clock time `start`; the
# restarting tick itself takes `slow_restart` seconds.
def framerate_readings(start, ticks_per_second, ticks, slow_restart: 0)
  $fake_seconds = start
  $qvk.framerate_init
  $qvk.reset_framerate_calculation
  $fake_seconds += slow_restart
  Array.new(ticks) do
    $fake_seconds += 1.0 / ticks_per_second
    $qvk.check_framerate
    $qvk.current_framerate
  end
end

assert('a steady 60 ticks a second read 60 from the restart on, wherever in a second it fell') do
  [0.0, 0.3, 0.9, 0.99].each do |phase|
    # The restarting tick is slow (a level built in a reset).
    readings = framerate_readings(3_000_000 + phase, 60, 240, slow_restart: 0.4)
    assert_equal([60], readings.uniq, "restart at #{phase} of a second")
  end
  # Slower rates are read as soon as a second has passed, at any phase.
  readings = framerate_readings(3_100_000.95, 20, 41)
  assert_equal([60], readings[0, 20].uniq, "the first second")
  assert_equal((10 + 40) / 2, readings.last, "(ticks + 10) / seconds after two seconds at 20 a second")
  $fake_seconds = nil
end

assert('the warning waits for 1800 ticks after a reset, then shows once per 1800 ticks') do
  shown = []
  $qvk.define_singleton_method(:log) { |*texts| shown << texts.first.to_s }
  $fake_seconds = 2_000_000
  $qvk.framerate_init
  $qvk.reset_framerate_calculation
  Kernel.tick_count = 100
  Kernel.global_tick_count = $qvk.last_reset_global_at + 100
  run_at_rate(20, 10)
  assert_true(shown.none? { |t| t.start_with?("* WARNING: The average FPS was") }, "too early after the reset")
  Kernel.global_tick_count = $qvk.last_reset_global_at + 1801
  run_at_rate(20, 1)
  warnings = shown.select { |t| t.start_with?("* WARNING: The average FPS was") }
  assert_equal(1, warnings.length, shown.inspect)
  assert_true(warnings.first.end_with?("- $qvk.disable_framerate_warning! : Disable this warning.\n"), warnings.inspect)
  assert_true($qvk.get_framerate_diagnostics.include?("solids:            "))
  $qvk.disable_framerate_warning!
  Kernel.global_tick_count += 1900
  run_at_rate(20, 1)
  assert_equal(1, shown.count { |t| t.start_with?("* WARNING: The average FPS was") })
  $qvk.enable_framerate_warning!
  $qvk.singleton_class.send(:remove_method, :log)
  $fake_seconds = nil
  $qvk.reset_framerate_calculation
end

assert('the overlay shows the estimate and the counters') do
  texts = $qvk.framerate_diagnostics_primitives.map { |p| p[:text] }.compact
  assert_equal("FPS: 60.00", texts[1])
  assert_true(texts[2].start_with?("Draw Calls: "))
end

# ---- platform

assert('the platform is Linux with its tags') do
  assert_equal("Linux", $qvk.platform)
  [[:desktop, true], [:linux, true], [:nix, true], [:web, false], [:mac, false], [:steam, false]].each do |tag, want|
    assert_equal(want, $qvk.platform?(tag), tag.inspect)
  end
end

assert('platform= accepts the known names only; a Steam release adds the Steam tags') do
  with_platform("Windows") { assert_true($qvk.platform?(:win)) }
  error = begin
    $qvk.platform = "Amiga"
    nil
  rescue RuntimeError => e
    e.message
  end
  assert_true(error.to_s.start_with?("* ERROR: Invalid platform was provided.\n"), error.inspect)
  assert_true(error.include?("  $qvk.platform = \"Steam Deck\"\n#+end_src\n"))
  $qvk.is_steam_release = true
  assert_true($qvk.platform?(:steamdesktop))
  $qvk.is_steam_release = false
  assert_false($qvk.platform?(:steam))
end

# ---- window

assert('what each platform lets the game do with its window') do
  # platform, resize, move, close, change orientation
  [["Linux", true, true, true, true], ["Emscripten", true, false, false, false],
   ["Steam Deck", false, false, true, false], ["iOS", false, false, false, false]].each do |name, *want|
    with_platform(name) do
      got = [$qvk.can_resize_window?, $qvk.can_move_window?, $qvk.can_close_window?, $qvk.can_change_orientation?]
      assert_equal(want, got, name)
    end
  end
end

assert('window commands reach FFI::Draw once, and not where the platform cannot honour them') do
  with_draw_recorder do |draw|
    $qvk.set_mouse_grab(2)
    $qvk.set_window_fullscreen(true)
    $qvk.set_window_fullscreen(true)
    $qvk.set_window_title(nil)
    $qvk.set_window_size(640, 360)
    with_platform("iOS") do
      $qvk.toggle_orientation
      $qvk.maximize_window
    end
    $qvk.toggle_window_fullscreen
    assert_equal([[:set_mouse_grab, 2], [:toggle_fullscreen, true], [:set_mouse_grab, 0], [:set_mouse_grab, 2],
                  [:set_window_title, ""], [:set_window_size, 640, 360],
                  [:toggle_fullscreen, false], [:set_mouse_grab, 0], [:set_mouse_grab, 2]], draw.calls)
  end
  $qvk.set_mouse_grab(0)
end

assert('a window that opened in full screen leaves it on the first toggle') do
  with_draw_recorder do |draw|
    $qvk.ffi_misc.cvar_set("renderer.fullscreen", "true")
    $qvk.instance_variable_set(:@window_fullscreen, nil)
    assert_true($qvk.window_fullscreen?)
    $qvk.toggle_window_fullscreen
    assert_equal([:toggle_fullscreen, false], draw.calls.first)
    $qvk.ffi_misc.cvar_set("renderer.fullscreen", "false")
  end
end

assert('HD commands without HD mode print the hint and send nothing') do
  with_draw_recorder do |draw|
    assert_nil($qvk.set_hd_max_scale(200))
    assert_nil($qvk.toggle_hd_letterbox)
    assert_equal([], draw.calls)
  end
end

assert('hide_cursor keeps the cursor while the console is open') do
  with_draw_recorder do |draw|
    $qvk.console.show
    $qvk.hide_cursor
    assert_true($qvk.cursor_shown?)
    $qvk.console.hide
    $qvk.hide_cursor
    assert_false($qvk.cursor_shown?)
    $qvk.show_cursor
    assert_equal([[:toggle_cursor, true], [:toggle_cursor, false], [:toggle_cursor, true]], draw.calls)
  end
end

assert('openurl and mailto hand the address to FFI::Draw unchanged') do
  with_draw_recorder do |draw|
    $qvk.open_url("https://example.com/a b")
    $qvk.mailto(email: "a@b.c", subject: "Hi", body: "x")
    assert_equal([[:openurl, "https://example.com/a b"], [:openurl, "mailto:a@b.c?subject=Hi&body=x"]], draw.calls)
  end
end

# ---- notices

def notice_reserved_at(global_tick)
  Kernel.global_tick_count = global_tick
  $qvk.args.outputs.reserved.clear
  $qvk.tick_notification
  $qvk.args.outputs.reserved.dup
end

assert('a notice fades in over 15 ticks, holds, fades out and is gone after its duration') do
  $qvk.console.hide
  start = Kernel.global_tick_count + 10
  Kernel.global_tick_count = start
  $qvk.notify!("Saved.")
  alphas = [0, 16, 285, 295, 300].map { |t| notice_reserved_at(start + t).last[:a] }
  assert_true(alphas[0] < 1, alphas.inspect)
  assert_equal([255, 255], alphas[1..2])
  assert_true(alphas[3] > 0 && alphas[3] < 255, alphas.inspect)
  assert_equal([], notice_reserved_at(start + 301))
  assert_nil($qvk.notification_message)
end

assert('the same text twice is one notice; a new text restarts it') do
  start = Kernel.global_tick_count + 10
  Kernel.global_tick_count = start
  $qvk.notify!("one")
  Kernel.global_tick_count = start + 50
  $qvk.notify!("one")
  assert_equal(start, $qvk.global_notification_at)
  $qvk.notify!("two")
  assert_equal(start + 50, $qvk.global_notification_at)
end

assert('a three-line notice: bars at bottom, +40, +80, first line on top, logo centred on them') do
  start = Kernel.global_tick_count + 10
  Kernel.global_tick_count = start
  $qvk.notify!("first\nsecond\nthird")
  bottom = $qvk.args.grid.bottom
  reserved = notice_reserved_at(start + 20)
  bars = reserved.select { |p| p[:path] == :solid }.map { |p| p[:y] }
  labels = reserved.select { |p| p[:text] }.map { |p| [p[:text], p[:y]] }
  assert_equal([bottom, bottom + 40, bottom + 80], bars)
  assert_equal([["third", bottom + 30], ["second", bottom + 70], ["first", bottom + 110]], labels)
  assert_equal(bottom + 40, reserved.last[:y])
  assert_equal(QVK::Console::LOGO, reserved.last[:path])
end

assert('notify_extended! caps the alpha and may overwrite the same text') do
  start = Kernel.global_tick_count + 10
  Kernel.global_tick_count = start
  $qvk.notify_extended!(message: "dim", a: 128)
  assert_equal(128, notice_reserved_at(start + 100).last[:a])
  Kernel.global_tick_count = start + 120
  $qvk.notify_extended!(message: "dim", a: 128, overwrite: true)
  assert_equal(start + 120, $qvk.global_notification_at)
  $qvk.notify_extended!(message: "")
end

# ---- deprecated accessors

assert('each removed accessor raises its explanation') do
  [[:current_framerate_raw, [], "current_framerate_raw has been deprecated"],
   [:suppress_framerate_warning, [], "Use qvk.log_level which can have the value of :on or :off."],
   [:suppress_framerate_warning=, [true], "Use qvk.log_level = :off."],
   [:take_screenshot=, [true], "args.outputs.screenshots <<"]].each do |name, args, text|
    message = begin
      $qvk.send(name, *args)
      nil
    rescue RuntimeError => e
      e.message
    end
    assert_true(message.to_s.include?(text), "#{name}: #{message.inspect}")
  end
  assert_false($qvk.autocomplete_methods.include?(:current_framerate_raw))
end

assert('take_screenshot= suggests code that runs and takes the screen as it is') do
  message = begin
    $qvk.take_screenshot = true
  rescue RuntimeError => e
    e.message
  end
  marker = "Instead do: "
  assert_true(message.include?(marker) && message.end_with?("."), message)
  code = message[(message.index(marker) + marker.length)..-2]
  shots = $qvk.args.outputs.screenshots
  shots.clear
  Struct.new(:args).new($qvk.args).instance_eval(code)
  assert_equal([{ x: 0, y: 0, w: 1280, h: 720, path: 'screenshot.png', a: 255 }], shots.to_a)
  shots.clear
end

assert('messages are reachable on the module and on the runtime') do
  assert_equal(QVK::Runtime::Messages.messages_reset_via_ctrl_r, $qvk.messages_reset_via_ctrl_r)
  assert_true($qvk.messages_looping_sounds_behavior_change.include?("looping: true"))
end

assert('grep_source finds terms in the game source and skips short ones') do
  $qvk.write_file("app/main.rb", "def tick args\n  args.state.player_speed   ||= 3\nend\n")
  found = $qvk.grep_source(["player_speed", "use args.state.player.speed"], ["ti", ""])
  assert_true(found.include?("app/main.rb, line 2: args.state.player_speed ||= 3"), found)
  assert_true(found.include?(" recommendation: use args.state.player.speed (app/main.rb, 2)"), found)
  assert_false(found.include?("line 1"), found)
  assert_true($qvk.grep_source.start_with?("No search parameters were provided."))
  assert_equal("No recommendations available. Searching the code yielded no results.", $qvk.grep_source(["zzzz", ""]))
end

assert('the console button is drawn while the console is hidden and a click on it opens the console') do
  $qvk.console.hide
  button = $qvk.console_button_primitive
  grid = $qvk.args.grid
  assert_equal([grid.right - 55, grid.top - 50, 50, 50, QVK::Console::LOGO],
               [button[:x], button[:y], button[:w], button[:h], button[:path]])
  mouse = $qvk.args.inputs.mouse
  mouse.click = QVK::MousePoint.new(button[:x] - 10, button[:y] + 10)
  $qvk.console_button_primitive
  assert_false($qvk.console.visible?, "a click beside the button")
  mouse.click = QVK::MousePoint.new(button[:x] + 10, button[:y] + 10)
  $qvk.console_button_primitive
  assert_nil(mouse.click)
  assert_true($qvk.console.visible?)
  assert_nil($qvk.console_button_primitive)
  $qvk.console.hide
end

assert('a long notice wraps at 110 characters in landscape') do
  start = Kernel.global_tick_count + 10
  Kernel.global_tick_count = start
  words = (1..30).map { |i| "word#{i}" }.join(" ")
  $qvk.notify!(words)
  labels = notice_reserved_at(start + 20).select { |p| p[:text] }.map { |p| p[:text] }
  assert_equal(2, labels.length, labels.inspect)
  assert_equal(words, labels.reverse.join(" "))
  assert_true(labels.all? { |t| t.length <= 110 }, labels.inspect)
end

assert('reset_and_replay waits for the first second and refuses to run inside the tick') do
  saved = Kernel.global_tick_count
  Kernel.tick_count = 40
  Kernel.global_tick_count = 30
  $qvk.reset_and_replay("replay.txt")
  assert_equal(40, Kernel.tick_count, "reset in the first second")
  Kernel.global_tick_count = saved
  $qvk.instance_variable_set(:@inside_tick, true)
  error = begin
    $qvk.reset_and_replay("replay.txt")
    nil
  rescue RuntimeError => e
    e.message
  end
  $qvk.instance_variable_set(:@inside_tick, false)
  assert_true(error.to_s.start_with?("* ERROR: Can't call reset_and_replay inside tick.\n"), error.inspect)
  # The call after the refused one only clears the mark.
  $qvk.reset_and_replay("replay.txt")
  assert_equal(40, Kernel.tick_count)
end

assert('$qvk.background_color is the clear colour the tick gave the screen') do
  def tick(args)
    args.outputs.background_color = [10, 20, 30]
  end
  step
  assert_equal([10, 20, 30, 255], $qvk.background_color)
  def tick(args); end
  step
  assert_equal([230, 230, 230, 255], $qvk.background_color)
end
