# Developer support on the runtime: speed-up and slow-motion messages, reloading sprites from a
# directory tree, the game directory helpers, and the timing capture's limits. Log lines, notices
# and unloads are captured by test doubles on $qvk's singleton.

qvk = $qvk
class << qvk
  attr_accessor :seen_info, :seen_warn, :seen_unloads

  def log_info(message, _subsystem = nil)
    (@seen_info ||= []) << message
  end

  def log_warn(message, _subsystem = nil)
    (@seen_warn ||= []) << message
  end

  def reset_sprite(path)
    (@seen_unloads ||= []) << path
  end
end

def fresh_capture
  $qvk.seen_info = []
  $qvk.seen_warn = []
  $qvk.seen_unloads = []
end

def with_global_tick(value)
  saved = Kernel.global_tick_count
  Kernel.global_tick_count = value
  yield
ensure
  Kernel.global_tick_count = saved
end

assert('speedup! reports a new factor once and treats factors below 1 as 1') do
  fresh_capture
  $qvk.speedup!(3)
  $qvk.speedup!(3)
  assert_equal(["Simulation loop sped up by 3x. ~args.qvk.speedup! 3~"], $qvk.seen_info)
  assert_equal("Simulation loop sped up by 3x. ~args.qvk.speedup! 3~", $qvk.last_notification)
  fresh_capture
  $qvk.speedup!(0)
  assert_equal([], $qvk.seen_info)
  assert_equal(1, $qvk.instance_variable_get(:@speedup_factor))
end

assert('slowmo! reports the frame rate, the normal speed line, and notifies only when asked') do
  fresh_capture
  $qvk.instance_variable_set(:@last_notification, nil)
  $qvk.slowmo!(4, false)
  assert_equal(["Simulation loop slowed down to 15 fps. ~args.qvk.slowmo! 4~"], $qvk.seen_info)
  assert_equal(nil, $qvk.last_notification)
  $qvk.slowmo!(1)
  assert_equal("~def tick args~ SlowMo factor has been set to normal speed.", $qvk.seen_info.last)
  $qvk.slowdown!(3)
  assert_equal("Simulation loop slowed down to 20 fps. ~args.qvk.slowmo! 3~", $qvk.last_notification)
  $qvk.slowmo!(1)
end

$qvk.write_file("art/a.png", "x")
$qvk.write_file("art/b.txt", "x")
$qvk.write_file("art/sub/c.png", "x")
$qvk.write_file("art/0.png", "x")

assert('reset_sprites unloads every png of a tree, pngs of a directory before its sub-directories') do
  fresh_capture
  with_global_tick(10) { $qvk.reset_sprites(directory: "art") }
  assert_equal(["art/0.png", "art/a.png", "art/sub/c.png"], $qvk.seen_unloads)
  assert_equal(["* Resetting sprites in directory =art=", "  - 0.png", "  - a.png",
                "** Resetting sprites in directory =art/sub=", "   - c.png"], $qvk.seen_info)
  fresh_capture
  with_global_tick(10) { $qvk.reset_sprites(directory: "art", suppress_logging: true) }
  assert_equal(3, $qvk.seen_unloads.length)
  assert_equal([], $qvk.seen_info)
end

assert('reset_sprites says nothing about a missing sprites directory it was not told to use') do
  fresh_capture
  assert_nil($qvk.ffi_file.stat($qvk.ffi_misc.cvar_get("game_metadata.sprites_directory") || "sprites"))
  $qvk.instance_variable_set(:@is_resetting, true)
  with_global_tick(10) { $qvk.reset_sprites(suppress_logging: true) }
  $qvk.instance_variable_set(:@is_resetting, false)
  assert_equal([], $qvk.seen_warn)
  # A reset of a game without sprites/ runs it the same way.
  with_global_tick(10) do
    Kernel.tick_count = 5
    $qvk.reset
  end
  assert_equal([], $qvk.seen_warn)
end

assert('reset_sprites does nothing before the first tick, and warns only during a reset') do
  fresh_capture
  with_global_tick(0) { $qvk.reset_sprites(directory: "art") }
  assert_equal([], $qvk.seen_unloads)
  with_global_tick(10) { $qvk.reset_sprites(directory: "no_such_dir") }
  assert_equal([], $qvk.seen_warn)
  $qvk.instance_variable_set(:@is_resetting, true)
  with_global_tick(10) { $qvk.reset_sprites(directory: "no_such_dir") }
  $qvk.instance_variable_set(:@is_resetting, false)
  assert_equal(1, $qvk.seen_warn.length)
  assert_true($qvk.seen_warn[0].start_with?("* WARNING: ~QVK.reset_sprites~ skipped during QVK.reset.\n" \
                                             "The directory =no_such_dir= does not exist."))
  assert_equal([], $qvk.seen_unloads)
end

class FakeDirs
  def initialize(game, base)
    @game = game
    @base = base
  end

  def get_game_dir = @game
  def get_base_dir = @base
end

assert('game directory helpers') do
  real = $qvk.instance_variable_get(:@ffi_file)
  begin
    [
      [["./mygame", "/opt/engine/"], "./mygame", "mygame"],
      [["/opt/engine//games/x ", "/opt/engine/"], "/opt/engine/games/x", "games/x"],
      [[nil, "/opt/engine/"], "", ""]
    ].each do |(game, base), dir, relative|
      $qvk.instance_variable_set(:@ffi_file, FakeDirs.new(game, base))
      assert_equal(dir, $qvk.get_game_dir, game.inspect)
      assert_equal(relative, $qvk.get_relative_game_dir, game.inspect)
    end
    $qvk.instance_variable_set(:@ffi_file, FakeDirs.new("/tmp/my game", "/"))
    assert_equal("file:///tmp/my%20game/my%20file.txt", $qvk.get_game_dir_url("my file.txt"))
  ensure
    $qvk.instance_variable_set(:@ffi_file, real)
  end
end

assert('capture_timings keeps at most 241 entries and runs the block alone in production') do
  $qvk.capture_timings_data.clear
  300.times { $qvk.capture_timings(category: "loop") { 1 } }
  assert_equal(241, $qvk.capture_timings_data["loop"][:entries].length)
  assert_equal(:value, $qvk.capture_timings(category: "loop") { :value })
  $qvk.capture_timings_data.clear
  $qvk.instance_variable_set(:@production, true)
  ran = false
  $qvk.capture_timings(category: "prod") { ran = true }
  $qvk.instance_variable_set(:@production, false)
  assert_true(ran)
  assert_equal({}, $qvk.capture_timings_data)
end

assert('the timing graph drops entries older than 240 ticks and clears when nothing was captured') do
  $qvk.capture_timings_data.clear
  now = Kernel.tick_count
  $qvk.capture_timings_data["old"] = { color: nil, entries: [{ at: now - 241, ms_elapsed: 0.001 },
                                                              { at: now - 240, ms_elapsed: 0.002 }] }
  $qvk.instance_variable_set(:@capture_timings_invoked, true)
  $qvk.tick_capture_timings_after
  assert_equal([now - 240], $qvk.capture_timings_data["old"][:entries].map { |e| e[:at] })
  graph = $qvk.args.outputs[:__timing_prefab__]
  assert_equal(2, graph.labels.length)
  assert_equal(4, graph.solids.length)
  assert_equal([255, 0, 0], [graph.lines[0][:r], graph.lines[0][:g], graph.lines[0][:b]])
  $qvk.instance_variable_set(:@capture_timings_invoked, false)
  $qvk.tick_capture_timings_after
  assert_equal({}, $qvk.capture_timings_data)
end
