# The runtime object driven by hand: the 16 ms gate, the load-and-boot passes, the tick counters,
# reset, scheduled callbacks, slow motion and speed-up, quitting and the command-line switches.

$ticks_seen = []

# One accepted pass per call: each call is 16 ms after the previous one.
$clock = 100_000

assert('the first call only records the time; 15 ms later nothing runs, 16 ms later a pass runs') do
  $qvk.__sdl_tick__($clock)
  assert_equal(:velmorandi_started, $qvk.load_status)
  $qvk.__sdl_tick__($clock + 15)
  assert_equal(:velmorandi_started, $qvk.load_status)
  step
  # That pass loaded app/main.rb and booted: the counters start over at -1.
  assert_equal(:ready, $qvk.load_status)
  assert_equal([-1, -1], [Kernel.tick_count, Kernel.global_tick_count])
  assert_equal(Kernel.tick_count, $qvk.__tick_count__)
end

assert('each later pass runs the game tick with rising counters, and args.state follows') do
  def tick(args)
    $ticks_seen << Kernel.tick_count
  end
  step(3)
  assert_equal([0, 1, 2], $ticks_seen)
  assert_equal(2, Kernel.global_tick_count)
  assert_equal(2, $qvk.args.state.tick_count)
  assert_true($qvk.passes.is_a?(Array))
end

assert('screenshots are written once per game tick, not again by a step that ran no tick') do
  shots = []
  $qvk.define_singleton_method(:draw_screenshot) { |shot| shots << shot[:path] }
  def tick(args)
    args.outputs.screenshots << { x: 0, y: 0, w: 10, h: 10, path: "shot.png" }
  end
  step
  assert_true($qvk.take_screenshot)
  $qvk.draw_screenshots
  $qvk.draw_screenshots               # the same outputs encoded again
  $qvk.__sdl_tick__($clock + 5)       # a step inside the 16 ms gate: no tick
  $qvk.draw_screenshots
  assert_equal(["shot.png"], shots)
  step
  $qvk.draw_screenshots
  assert_equal(["shot.png", "shot.png"], shots)
  def tick(args); end
  $qvk.singleton_class.send(:remove_method, :draw_screenshot)
  step
end

assert('boot.txt records the boot in the backup directory below the base directory') do
  text = $qvk.ffi_file.read("tmp/src_backup/boot.txt")
  assert_true(text.to_i > 0, text.inspect)
end

assert('twice in one global tick resets once; at tick 0 a reset is ignored unless paused') do
  $resets = 0
  def reset(args)
    $resets += 1
  end
  $qvk.reset
  $qvk.reset
  assert_equal(1, $resets)
  assert_equal(-1, Kernel.tick_count)
  global = Kernel.global_tick_count
  step
  assert_equal(0, Kernel.tick_count)
  assert_equal(global + 1, Kernel.global_tick_count)
  $qvk.reset
  assert_equal(1, $resets)
  $qvk.pause!
  step
  assert_equal(0, Kernel.tick_count)
  $qvk.reset
  assert_equal(2, $resets)
  assert_false($qvk.paused?)
end

assert('scheduled callbacks run on their tick with args; on_tick_count ignores the past') do
  step(2)
  now = Kernel.tick_count
  got = []
  $qvk.schedule_callback(now + 1) { |a| got << [:with_args, a.class] }
  $qvk.schedule_callback(now + 1) { got << :no_args }
  $qvk.on_tick_count(now) { got << :never }
  step
  assert_equal([[:with_args, QVK::Args], :no_args], got)
  assert_true($qvk.scheduled_callbacks.keys.all? { |t| t > Kernel.tick_count })
end

assert('slowmo! held every tick runs the game tick every second pass; released returns to every pass') do
  def tick(args)
    $ticks_seen << Kernel.tick_count
    $qvk.slowmo!(2) if $hold_slowmo
  end
  $hold_slowmo = true
  step # the game calls slowmo! here
  $ticks_seen = []
  step(6)
  assert_equal(3, $ticks_seen.length)
  $hold_slowmo = false
  step(2)
  $ticks_seen = []
  step(4)
  assert_equal(4, $ticks_seen.length)
  assert_equal("Simulation loop has been returned to 60 fps.", $qvk.last_notification)
end

assert('speedup! held runs three passes per step') do
  def tick(args)
    $ticks_seen << Kernel.tick_count
    $qvk.speedup!(3)
  end
  step
  $ticks_seen = []
  step(2)
  assert_equal(6, $ticks_seen.length)
  def tick(args)
    $ticks_seen << Kernel.tick_count
  end
  step(2)
  $ticks_seen = []
  step
  assert_equal(1, $ticks_seen.length)
end

assert('an exception in the tick goes to the default handler, or to the game hook once defined') do
  def tick(args)
    raise "boom at #{Kernel.tick_count}" if $raise_now
  end
  $raise_now = true
  step
  assert_true($qvk.paused?)
  current = $qvk.ffi_file.read("logs/exceptions/current.txt")
  assert_true(current.include?("boom at #{Kernel.tick_count}"), current.to_s)
  assert_true(current.include?("Game State:"))
  assert_equal(current, $qvk.ffi_file.read("logs/exceptions/game_state_#{Kernel.tick_count}.txt"))
  assert_equal("$qvk.reset seed: #{$qvk.rng_seed}", $qvk.console.current_input_str)
  assert_true($qvk.console.visible?)
  $qvk.reset
  assert_false($qvk.paused?)
  # The game's own hook takes every later exception and the game goes on.
  def unhandled_exception(args, e)
    $handled = [args.class, e.message]
  end
  step(2)
  assert_equal([QVK::Args, "boom at 1"], $handled) # ticks 0 and 1 both ran and raised
  assert_false($qvk.paused?)
  $raise_now = false
end

assert('quit runs the shutdown hook once and quit! once') do
  $shutdowns = 0
  def shutdown(args)
    $shutdowns += 1
  end
  $qvk.quit
  $qvk.quit
  $qvk.quit!
  assert_equal(1, $shutdowns)
  assert_false($qvk.quit_requested?)
  $qvk.request_quit
  assert_true($qvk.quit_requested?)
end

assert('the command line splits at " --" into switches') do
  cases = [
    ["./velmorandi mygame --record --seed 42", { velmorandi: "mygame", record: nil, seed: "42" }],
    ["/opt/velmorandi", { velmorandi: "mygame" }],
    ["./velmorandi ./ --eval my setup.rb --no-tick", { velmorandi: "", eval: "my setup.rb", "no-tick": nil }],
    ["./velmorandi g -record --speed 2 --speed 3", { velmorandi: "g -record", speed: "3" }],
  ]
  cases.each do |argv, expected|
    runtime = $qvk.dup
    runtime.instance_variable_set(:@argv, argv)
    runtime.instance_variable_set(:@cli_arguments, nil)
    assert_equal(expected, runtime.cli_arguments, argv)
  end
  assert_equal("2", QVK::Runtime.parse_cli_argument("./velmorandi g --window-scale 2", :window_scale))
  assert_equal(-1, QVK::Runtime.parse_cli_argument_i("./velmorandi g", :window_position_x, -1))
end

assert('speed is made positive and at least 1') do
  [["0", 1], ["-3", 3], ["4", 4]].each do |speed, expected|
    runtime = $qvk.dup
    runtime.instance_variable_set(:@argv, "./velmorandi g --speed #{speed}")
    runtime.instance_variable_set(:@cli_arguments, nil)
    runtime.instance_variable_set(:@argsv_processed, false)
    runtime.process_argsv
    assert_equal(expected, runtime.simulation_speed, speed)
  end
end

assert('of record, replay, eval and test the first given acts; each other one given is named in the log') do
  not_acted = "was given too and comes first (a run acts on only one of --record, --replay, --eval, --test: " \
              "the first given, in this order)."
  cases = [
    # [switches after the game directory, the one acted on, the warnings]
    ["--record --eval setup.rb", :record, ["--eval setup.rb is not acted on: --record #{not_acted}"]],
    ["--test t.rb --replay r.txt --eval setup.rb", :replay,
     ["--eval setup.rb is not acted on: --replay #{not_acted}", "--test t.rb is not acted on: --replay #{not_acted}"]],
    ["--eval setup.rb --test t.rb --no-tick", :eval, ["--test t.rb is not acted on: --eval #{not_acted}"]],
    ["--record --replay --seed 3", :record, ["--replay is not acted on: --record #{not_acted}"]],
    ["--eval setup.rb --no-tick", :eval, []],
    ["--test t.rb", :test, []],
  ]
  # A replay waits for the first global tick.
  Kernel.global_tick_count, saved = 0, Kernel.global_tick_count
  begin
    cases.each do |switches, acted, warnings|
      runtime = $qvk.dup
      runtime.instance_variable_set(:@argv, "./velmorandi g #{switches}")
      runtime.instance_variable_set(:@cli_arguments, nil)
      runtime.instance_variable_set(:@argsv_processed, false)
      done = []
      warned = []
      runtime.define_singleton_method(:start_recording) { |*| done << :record }
      runtime.define_singleton_method(:start_replay) { |*, **| done << :replay }
      # Every file the switches name is there.
      files = Object.new
      files.define_singleton_method(:write_refusal) { |path| $qvk.ffi_file.write_refusal(path) }
      files.define_singleton_method(:read_or_why) { |path| ["# #{path}", nil] }
      runtime.instance_variable_set(:@ffi_file, files)
      runtime.define_singleton_method(:log_warn) { |message, subsystem = nil| warned << [message, subsystem] }
      runtime.define_singleton_method(:log_info) { |*| nil }
      runtime.process_argsv
      done << :eval if runtime.instance_variable_get(:@eval_path)
      done << :test if runtime.instance_variable_get(:@test_path)
      assert_equal([acted], done, switches)
      assert_equal(warnings.map { |w| [w, "Engine"] }, warned, switches)
    end
  ensure
    Kernel.global_tick_count = saved
  end
end

assert('the error line of a run without ticks names the file and line in the game where it failed') do
  $qvk.write_file("app/site_raises.rb", "\n\nraise 'raised on line 3'\n")
  $qvk.write_file("app/site_outer.rb", "require 'app/site_raises.rb'\n")
  raised = begin
    require("app/site_outer.rb")
  rescue Exception => e
    e
  end
  syntax = RuntimeError.new("** Failed to load app/main.rb.\nline 3:3: syntax error, unexpected keyword_end\n\n")
  cases = [
    # [exception or text, [file, line, message]]
    [QVK::Runtime::LoadError.new("app/main.rb", syntax, "* ERROR: Exception while requiring app/main.rb."),
     ["app/main.rb", "3", "syntax error, unexpected keyword_end"]],
    [RuntimeError.new("** Failed to load/reload lib/a.rb.\nline 12:5: unexpected end of file"),
     ["lib/a.rb", "12", "unexpected end of file"]],
    # Raised two requires deep: the innermost exception and its frame in the game's files.
    [raised, ["app/site_raises.rb", "3", "raised on line 3"]],
    ["app/main.rb not found.", [nil, nil, "app/main.rb not found."]],
    # Looks like a parser message without a line: no site rather than a wrong one.
    [RuntimeError.new("** Failed to load x.rb.\nline :oops"), [nil, nil, "** Failed to load x.rb."]],
    [RuntimeError.new(""), [nil, nil, ""]],
  ]
  cases.each do |error, expected|
    assert_equal(expected, $qvk.__game_error_site__(error), error.inspect)
  end
end

assert('reboot before the first global tick does nothing, afterwards it asks the engine') do
  runtime = $qvk.dup
  Kernel.global_tick_count, saved = 0, Kernel.global_tick_count
  runtime.reboot
  assert_false(runtime.reboot_requested)
  Kernel.global_tick_count = saved
  runtime.reboot
  assert_true(runtime.reboot_requested)
end

assert('QVK forwards unknown module calls to the runtime') do
  assert_equal($qvk.production?, QVK.production?)
  assert_equal($qvk.load_status, QVK.load_status)
  e = assert_raise(RuntimeError) { QVK.no_such_runtime_method }
  assert_true(e.message.start_with?("* ERROR - :no_such_runtime_method method missing on ~Module~."), e.message)
end

class QVK::Runtime
  def __keyword_probe__(*values, **options)
    [values, options]
  end
end

assert('a runtime method reached through QVK gets its keywords on the first call, also one defined after the runtime was made') do
  QVK::Runtime.class_eval do
    def __late_keyword_probe__(**options)
      options
    end
  end
  cases = [
    [-> { QVK.__keyword_probe__(level: 3) }, [[], { level: 3 }]],
    [-> { QVK.__keyword_probe__(1, level: 3) }, [[1], { level: 3 }]],
    [-> { QVK.__keyword_probe__({ level: 3 }) }, [[{ level: 3 }], {}]],
    [-> { QVK.__late_keyword_probe__(level: 4) }, { level: 4 }]
  ]
  cases.each_with_index { |(call, expected), i| assert_equal(expected, call.call, "case #{i}") }
end
