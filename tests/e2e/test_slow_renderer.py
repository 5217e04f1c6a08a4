"""A render thread slower than the 60 Hz simulation, on the real executable: a full-screen screenshot
every tick makes each main-thread frame read the frame back and encode a PNG, far longer than a tick.
The simulation then waits for the renderer instead of queueing command buffers without end: the game
ticks as often as the renderer takes its frames, memory stays flat, every screenshot is written
within a few ticks, and a quit, the game's own or SIGTERM, still ends in order with every shot."""
import os
import time

from harness import SANITIZED, MemoryPlateau, check, collect, file_holds, main, png_solid

# The default of simulation.max_frames_ahead: buffers the renderer may have left to take before the
# simulation waits for it.
FRAMES_AHEAD = 4

# Each tick: 1,000 new sprite Hashes into a render target (a command buffer of some 140 KB, whose
# target pass catch-up still draws), a full-screen shot named by the tick, and the shots the renderer
# wrote since the last tick counted and deleted. ticks.txt: the tick, the most ticks the newest
# written shot was behind the tick running (from tick 30 on), and the newest written shot.
SLOW_GAME = """
def tick args
  t = Kernel.tick_count
  target = args.outputs[:rt]
  target.w = 640
  target.h = 360
  1000.times do |i|
    target.sprites << { x: (i * 37 + t) % 640, y: (i * 11) % 360, w: 16, h: 16, path: "sprites/s.png",
                        angle: (t + i) % 360 }
  end
  args.outputs.background_color = [20, 30, 40]
  args.outputs.sprites << { x: 0, y: 0, w: 64, h: 36, path: :rt }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{t}.png", a: 255 }
  s = args.state
  s.written ||= -1
  while $qvk.stat_file("shots/#{s.written + 1}.png")
    s.written += 1
    $qvk.delete_file("shots/#{s.written}.png")
  end
  s.behind = [s.behind || 0, t - s.written].max if t >= 30
  $qvk.write_file("ticks.txt", "#{t} #{s.behind || 0} #{s.written}\\n") if t % 15 == 0
end
"""

WARMUP_TICKS = 60
WINDOW_TICKS = 150


def report(game):
    """(tick, most ticks behind, newest shot written) from the game's ticks.txt; zeros before the first."""
    try:
        with open(os.path.join(game, "ticks.txt")) as f:
            tick, behind, written = f.read().split()
            return int(tick), int(behind), int(written)
    except (OSError, ValueError):
        return 0, 0, 0


def test_a_renderer_slower_than_the_simulation_holds_the_game_back_instead_of_queueing_its_frames(sb):
    game = sb.game(name="slow", main_rb=SLOW_GAME, files={"sprites/s.png": png_solid(16, 16, (200, 90, 40, 255))})
    env = {}
    if SANITIZED:
        # Freed blocks wait in the sanitizer's quarantine (256 MiB by default) before their memory is
        # used again, which would grow this run's memory for minutes: keep it small here.
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=8"
    memory = MemoryPlateau(sb, lambda: report(game)[0], WARMUP_TICKS, WINDOW_TICKS)
    first = {}

    def judged():
        if not first and memory.first_tick is None and report(game)[0] >= WARMUP_TICKS:
            first["time"], first["written"] = time.time(), report(game)[2]
        return memory.done()

    # However slowly a loaded machine runs the game, the run ends once its ticks are judged.
    r = sb.run(game, timeout=900, quit_when=judged, env=env)
    memory.check("the slow renderer", r)
    # The renderer wrote fewer shots a second than the 60 ticks a second it was given: it could not keep
    # up, so the simulation had to wait for it. Without that nothing is proved.
    _, behind, written = report(game)
    shots_per_second = (written - first["written"]) / (time.time() - first["time"])
    check(shots_per_second < 55, "the renderer kept up: %.1f shots a second" % shots_per_second, r)
    # The renderer may be drawing the last FRAMES_AHEAD buffers it took while FRAMES_AHEAD more wait.
    check(behind <= 2 * FRAMES_AHEAD + 2, "the newest screenshot was up to %d ticks behind the game" % behind, r)
    check(r.returncode == 0, "exit code", r)


# A shot every tick, named by the tick, until the game quits (itself at QUIT_AT, or asked to);
# its shutdown hook notes the last tick.
SHOTS_GAME = """
def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [20, 30, 40]
  args.outputs.solids << { x: t % 1280, y: 100, w: 50, h: 50, r: 255 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{t}.png", a: 255 }
  $qvk.write_file("ticks.txt", "#{t}") if t % 15 == 0
  $qvk.request_quit if t == QUIT_AT
end

def shutdown args
  $qvk.write_file("last.txt", "#{Kernel.tick_count}")
end
"""


def reached(game, tick):
    """A quit_when condition: the game reported tick (or a later one) in ticks.txt."""
    def done():
        try:
            with open(os.path.join(game, "ticks.txt")) as f:
                return int(f.read()) >= tick
        except (OSError, ValueError):
            return False
    return done


def test_a_game_that_takes_a_screenshot_every_tick_ends_in_order_with_every_shot(sb):
    # The quit comes while the renderer is behind: the last frame must run what is queued within the
    # quit watchdog's 5 seconds, and no shot may be lost. A simulation that did not wait for the
    # renderer would have queued hundreds of buffers by then, each a shot of 50 ms or more, and the
    # watchdog would end the engine with status 1: for SIGTERM always (its 5 seconds include the frame
    # running when it comes); for the game's own quit when it came well into one of the renderer's ever
    # longer frames.
    cases = [
        # (name, tick at which the game quits itself, tick after which SIGTERM asks it to)
        ("own_quit", 360, None),
        ("sigterm", None, 240),
    ]
    for name, quit_at, sigterm_after in cases:
        game = sb.game(name=name, main_rb=SHOTS_GAME.replace("QUIT_AT", str(quit_at if quit_at is not None else -1)))
        r = sb.run(game, timeout=240, quit_when=reached(game, sigterm_after) if sigterm_after else None)
        check(r.returncode == 0, "%s: exit code" % name, r)
        check("did not end within" not in r.log(), "%s: the quit watchdog ended the engine\n%s" % (name, r.log()), r)
        with open(os.path.join(game, "last.txt")) as f:
            last = int(f.read())
        check(last >= (quit_at or sigterm_after), "%s: the game stopped at tick %d" % (name, last), r)
        missing = [t for t in range(last + 1) if not file_holds(os.path.join(game, "shots", "%d.png" % t), "IEND")]
        check(not missing, "%s: the shots of ticks %r are missing or cut short (last tick %d)"
              % (name, missing[:20], last), r)


def test_a_simulation_held_to_one_frame_ahead_starts_reboots_and_quits(sb):
    # With simulation.max_frames_ahead 1 every step waits until the renderer took the buffer before it,
    # through start-up, a reboot of the script VM (whose steps publish no tick while the new VM loads)
    # and the quit. A step whose tick the runtime's clock refuses publishes no new tick either: the
    # renderer must still take its buffer, or both threads wait for each other.
    cases = [
        # (name, main.rb, the log line that shows the game got there)
        ("reboot", """
$rebooted = $qvk.read_file("rebooted.txt")

def tick args
  args.outputs.labels << { x: 100, y: 100, text: "tick #{Kernel.tick_count}" }
  if !$rebooted && Kernel.tick_count == 30
    $qvk.write_file("rebooted.txt", "yes")
    $qvk.reboot
  end
  if $rebooted && Kernel.tick_count == 300
    puts "REBOOTED AND TICKED ON"
    $qvk.request_quit
  end
end
""", "[Game] REBOOTED AND TICKED ON"),
        ("first_tick_quit", """
def tick args
  puts "FIRST TICK #{Kernel.tick_count}"
  $qvk.request_quit
end
""", "[Game] FIRST TICK 0"),
    ]
    for name, main_rb, line in cases:
        game = sb.game(name=name, main_rb=main_rb)
        r = sb.run(game, "--set", "simulation.max_frames_ahead", "1", timeout=90)
        check(r.returncode == 0, "%s: exit code" % name, r)
        check(line in r.log(), "%s: the game got there\n%s" % (name, r.log()), r)


# Every tick 200 labels at 200 sizes no tick drew before, up to 4,000 px: each size needs glyphs of its
# own, and those up to about 1,600 px fit the glyph pages, so they are rasterised and uploaded, up to a
# million pixels each. ticks.txt: the tick.
SIZES_GAME = """
def tick args
  t = Kernel.tick_count
  200.times { |k| args.outputs.labels << { x: 0, y: 0, text: "Ag#{k}", size_px: 1 + (t * 200 + k) % 4000 } }
  $qvk.write_file("ticks.txt", "#{t}")
end
"""


def test_labels_at_many_new_large_sizes_neither_stall_the_game_nor_hold_up_its_quit(sb):
    # SIGTERM comes once the ticks drawing 1,000 to 1,400 px labels are queued. Making every glyph those
    # frames ask for took the renderer many seconds a frame: the game waited for it, and the quit
    # outlasted the watchdog's 5 seconds (status 1). A frame makes a bounded amount of glyphs, leaves
    # the rest for the frames after and says so once.
    game = sb.game(name="sizes", main_rb=SIZES_GAME)
    r = sb.run(game, timeout=120, quit_when=reached(game, 6))
    log = r.log()
    check("did not stop within" not in log and "did not end within" not in log,
          "the quit watchdog ended the engine\n" + log, r)
    check(r.returncode == 0, "exit code", r)
    check("Labels needed more new glyphs in one frame than a frame makes" in log,
          "the glyphs left for later frames were not reported\n" + log, r)


if __name__ == "__main__":
    main(collect(globals()))
