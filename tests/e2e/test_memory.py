"""Resident memory of the real executable under the commonest way to write a game: new sprite Hashes
pushed into args.outputs.sprites every tick, into render targets every tick (with the heap watch off,
so the collector has to keep up on its own), and a game's own long-lived list cleared and refilled
with new Hashes every tick. After a warm-up the memory stops growing: judged by the ticks the game
ran, however many a second the machine gives it."""
import os

from harness import SANITIZED, MemoryPlateau, collect, game_ticks, main, png_solid

WARMUP_TICKS = 300
WINDOW_TICKS = 600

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
    """Runs GAMES[kind] (with count for %COUNT%; args go to the engine) until its resident memory, sampled
    from WARMUP_TICKS on, stays flat for WINDOW_TICKS (see MemoryPlateau)."""
    main_rb = GAMES[kind].replace("%COUNT%", str(count))
    name = kind if count is None else "%s_%d" % (kind, count)
    game = sb.game(name=name, main_rb=main_rb, files={"sprites/s.png": png_solid(16, 16, (200, 90, 40, 255))})
    env = {}
    if SANITIZED:
        # Freed blocks wait in the sanitizer's quarantine (256 MiB by default) before their memory is
        # used again, which would grow this run's memory for minutes: keep it small here.
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=8"
    memory = MemoryPlateau(sb, lambda: game_ticks(game), WARMUP_TICKS, WINDOW_TICKS)
    # However slowly a loaded machine runs the game, the run ends once its ticks are judged.
    r = sb.run(game, *args, timeout=1200, quit_when=memory.done, env=env)
    memory.check(name, r)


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
