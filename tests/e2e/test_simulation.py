"""The simulation thread on the real executable: the 60 Hz pace measured on the engine's own clock,
a development reboot that replaces the VM while the game carries on (each VM's send reaching
method_missing with its arguments), and raises in the game's load and boot code, which the framework
rescues instead of failing start-up."""
import re

from harness import check, collect, main


def test_300_ticks_take_about_five_seconds(sb):
    game = sb.game(main_rb="""
def tick args
  args.state.ticks ||= 0
  args.state.ticks += 1
  args.state.started_ms ||= $qvk.sdl_tick
  if Kernel.tick_count == 300
    puts "TICKS #{args.state.ticks} MS #{$qvk.sdl_tick - args.state.started_ms}"
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit code", r)
    found = re.search(r"\[Game\] TICKS (\d+) MS (\d+)", r.log())
    check(found, "no tick line\n" + r.log(), r)
    ticks, ms = int(found.group(1)), int(found.group(2))
    check(ticks == 301, "the game ticked %d times for tick counts 0..300" % ticks, r)
    # 300 ticks after tick 0 at 60 Hz are 5000 ms of the engine's clock, and the tick gate takes a
    # call only 16 ms after the one before: never faster. A loaded machine may make it slower, so how
    # close to 60 Hz it keeps is the pacing benchmark's figure, not a check here.
    check(ms >= 300 * 16, "300 ticks took %d ms of engine time, faster than 60 Hz" % ms, r)


def test_uncapped_stepping_ticks_on_and_quits(sb):
    # The benchmark switch: steps follow the renderer and each gets a tick of the game's clock.
    # Its first step is one the runtime's tick gate skips; the run must not wait for a frame forever.
    game = sb.game(main_rb="""
def tick args
  $qvk.request_quit if Kernel.tick_count == 120
end
""")
    r = sb.run(game, "--set", "simulation.uncapped", "true", "--set", "renderer.vsync", "false",
               "--set", "renderer.background_sleep", "0", timeout=60)
    check(r.returncode == 0, "exit code", r)
    check("Quit requested (" in r.log(), "the game reached its quit tick\n" + r.log(), r)


def test_reboot_gives_a_fresh_vm_and_the_game_carries_on(sb):
    game = sb.game(main_rb="""
$loads = ($loads || 0) + 1
$rebooted = $qvk.read_file("rebooted.txt")
puts "TOP LEVEL loads=#{$loads} rebooted=#{!!$rebooted} old_vm_value=#{$old_vm_value.inspect}"

def tick args
  args.state.ticks ||= 0
  args.state.ticks += 1
  if !$rebooted && Kernel.tick_count == 30
    $old_vm_value = :still_here
    $qvk.write_file("rebooted.txt", "yes")
    $qvk.reboot
  end
  if $rebooted && Kernel.tick_count == 60
    puts "AFTER REBOOT ticks=#{args.state.ticks} old_vm_value=#{$old_vm_value.inspect}"
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=40)
    check(r.returncode == 0, "exit code", r)
    log = r.log()
    tops = re.findall(r"\[Game\] TOP LEVEL (.*?)\r\n", log)
    # Each VM starts from nothing: the counter global is 1 both times, the old VM's global is gone.
    check(tops == ["loads=1 rebooted=false old_vm_value=nil", "loads=1 rebooted=true old_vm_value=nil"],
          "top-level code once per VM: %r\n%s" % (tops, log), r)
    check(log.count("=app/main.rb= reloaded.") == 2, "main.rb loaded by each VM\n" + log, r)
    check("[Game] AFTER REBOOT ticks=61 old_vm_value=nil" in log, "the new VM ticked on to tick 60\n" + log, r)


def test_send_gives_method_missing_its_arguments_in_the_games_tick_in_every_vm(sb):
    game = sb.game(main_rb="""
$vm = $qvk.read_file("rebooted.txt") ? "rebooted" : "first"

class Probe
  def method_missing(name, *args, **options, &block)
    [name, args, options, block && block.call]
  end
end

def tick args
  return if $sent || Kernel.tick_count < 5
  $sent = true
  h = {}
  h.send(:new_key=, 5)
  e = args.state.new_entity(:foo)
  e.send(:x=, 7)
  probe = Probe.new.__send__(:qq, 1, k: 2) { 3 }
  puts "SEND #{$vm} #{h.inspect} #{e.x.inspect} #{probe.inspect}"
  if $vm == "first"
    $qvk.write_file("rebooted.txt", "yes")
    $qvk.reboot
  else
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    lines = re.findall(r"\[Game\] SEND (.*?)\r\n", r.log())
    sent = "{:new_key=>5} 7 [:qq, [1], {:k=>2}, 3]"
    check(lines == ["first " + sent, "rebooted " + sent], "what send delivered: %r\n%s" % (lines, r.log()), r)


def test_raise_in_the_games_load_or_boot_code_is_rescued_not_a_startup_failure(sb):
    # The game's own code first runs inside the framework's tick (loading app/main.rb, then boot(args)),
    # where the framework rescues it into unhandled_exception; only the engine's VM boot can fail start-up.
    handler = """
def unhandled_exception args, e
  puts "HANDLED #{e.message}"
end
"""
    cases = [
        # (name, main.rb, log lines, ticks go on)
        ("toplevel", handler + 'raise "top level boom"\n',
         ["[Game] HANDLED * ERROR: Exception while requiring app/main.rb.", "\ntop level boom"], False),
        ("boot", handler + """
def boot args
  raise "boot boom"
end

def tick args
  puts "TICKED" if Kernel.tick_count == 5
end
""", ["[Game] HANDLED boot boom", "[Game] TICKED"], True),
    ]
    for name, main_rb, lines, ticks_go_on in cases:
        game = sb.game(name=name, main_rb=main_rb)
        r = sb.run(game, quit_when=sb.log_has(*lines), timeout=90)
        check(r.returncode == 0, "%s: runs until the platform quit" % name, r)
        check("Startup failure!" not in r.stderr, "%s: no start-up failure" % name, r)
        log = r.log()
        for line in lines:
            check(log.count(line) == 1, "%s: %r once\n%s" % (name, line, log.replace("\r", "")), r)
        check(("[Game] TICKED" in log) == ticks_go_on, "%s: ticks after the raise" % name, r)


if __name__ == "__main__":
    main(collect(globals()))
