"""Resident memory of the real executable under the commonest way to write a game: new sprite Hashes
pushed into args.outputs.sprites every tick, into render targets every tick (with the heap watch off,
so the collector has to keep up on its own), and a game's own long-lived list cleared and refilled
with new Hashes every tick. After a warm-up the memory stays flat."""
import os
import time

from harness import SANITIZED, check, collect, game_ticks, main, png_solid, rss_kib

WARMUP_TICKS = 300
WINDOW_SECONDS = 30
SAMPLE_EVERY_SECONDS = 0.5
WINDOW_TICKS = 1800  # 30 seconds' worth: on a loaded machine the window lasts until they ran

# Each game writes its tick count to ticks.txt every 30 ticks.
REPORT = """  $qvk.write_file("ticks.txt", "#{t}\\n") if t % 30 == 0"""

GAMES = {
    "outputs": """
def tick args
  t = Kernel.tick_count
  1000.times do |i|
    args.outputs.sprites << { x: (i * 37 + t) % 1280, y: (i * 11) % 720, w: 16, h: 16,
                              path: "sprites/s.png", angle: (t + i) % 360 }
  end
%REPORT%
end
""".replace("%REPORT%", REPORT),
    # %COUNT% new Hashes a tick into a render target drawn on the screen.
    "render_target": """
def tick args
  t = Kernel.tick_count
  target = args.outputs[:rt]
  %COUNT%.times do |i|
    target.sprites << { x: (i * 37 + t) % 1280, y: (i * 11) % 720, w: 16, h: 16, path: "sprites/s.png",
                        angle: (t + i) % 360 }
  end
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: :rt }
%REPORT%
end
""".replace("%REPORT%", REPORT),
    "own_list": """
def tick args
  t = Kernel.tick_count
  $sprites ||= []
  $sprites.clear
  1000.times do |i|
    $sprites << { x: (i * 37 + t) % 1280, y: (i * 11) % 720, w: 16, h: 16, path: "sprites/s.png",
                  angle: (t + i) % 360 }
  end
  args.outputs.sprites << $sprites
%REPORT%
end
""".replace("%REPORT%", REPORT),
}


def flat_memory(sb, kind, *args, count=None):
    """Runs GAMES[kind] (with count for %COUNT%; args go to the engine); after WARMUP_TICKS samples the
    resident memory until both WINDOW_SECONDS and WINDOW_TICKS have passed. Checks the highest sample
    is within 10 % of the first."""
    main_rb = GAMES[kind].replace("%COUNT%", str(count))
    game = sb.game(name=kind if count is None else "%s_%d" % (kind, count), main_rb=main_rb,
                   files={"sprites/s.png": png_solid(16, 16, (200, 90, 40, 255))})
    env = {}
    if SANITIZED:
        # Freed blocks wait in the sanitizer's quarantine (256 MiB by default) before their memory is
        # used again, which would grow this run's memory for minutes: keep it small here.
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=8"
    state = {"start": None, "first_tick": 0, "samples": []}

    def window_done():
        proc = sb.proc
        t = game_ticks(game)
        if state["start"] is None:
            if t < WARMUP_TICKS:
                return False
            state["start"], state["first_tick"] = time.time(), t
        now = time.time() - state["start"]
        if state["samples"] and now - state["samples"][-1][0] < SAMPLE_EVERY_SECONDS:
            return False
        state["samples"].append((now, t, rss_kib(proc.pid)))
        return time.time() - state["start"] >= WINDOW_SECONDS and t - state["first_tick"] >= WINDOW_TICKS

    r = sb.run(game, *args, timeout=240, quit_when=window_done, env=env)
    samples = state["samples"]
    check(state["start"] is not None, "the game never reached tick %d" % WARMUP_TICKS, r)
    last_time, last_tick, _ = samples[-1]
    ran = last_tick - state["first_tick"]
    check(last_time >= WINDOW_SECONDS and ran >= WINDOW_TICKS,
          "the window ended early: %d ticks in %.0f s" % (ran, last_time), r)
    first = samples[0][2]
    highest = max(s[2] for s in samples)
    curve = ", ".join("%.0f s %.1f MB" % (s[0], s[2] / 1024.0) for s in samples[:: max(1, len(samples) // 8)])
    check(highest <= first * 1.10,
          "resident memory grew from %.1f MB to %.1f MB over %d ticks (%s)"
          % (first / 1024.0, highest / 1024.0, ran, curve), r)


def test_new_sprite_hashes_pushed_into_outputs_every_tick_keep_memory_flat(sb):
    flat_memory(sb, "outputs")


def test_new_sprite_hashes_pushed_into_a_render_target_every_tick_keep_memory_flat_without_the_heap_watch(sb):
    # Whether a collection made new every tick stalled the collector's marking depended on where the
    # marking stood when it reached it: before render targets kept their collections from tick to
    # tick, 400 Hashes a tick stalled it on every run, 1,000 on some machines. The simulation steps as
    # fast as the render thread takes its buffers: at 60 ticks a second a render thread slowed by a
    # loaded machine (or the sanitizers) falls behind, and the command buffers it has yet to run
    # pile up (it draws every one's render targets), which is not what this test measures.
    for count in (400, 1000):
        flat_memory(sb, "render_target", "--set", "simulation.full_gc_growth", "0", "--set", "simulation.uncapped",
                    "true", count=count)


def test_a_games_own_list_refilled_with_new_hashes_every_tick_keeps_memory_flat(sb):
    flat_memory(sb, "own_list")


if __name__ == "__main__":
    main(collect(globals()))
