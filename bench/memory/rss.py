#!/usr/bin/env python3
"""Memory benchmark: resident memory of the real engine over time for games that used to grow
without bound. Prints the RSS curve of each game and the change between two sample times (the
figure to watch: after warm-up a well-behaved game stays within a few percent). Not a test.

  bench/memory/rss.py [--minutes 10] [--first 1] [--every 10] [--game NAME ...] [--set CVAR VALUE ...]
                      [--driver opengl|opengles2|software] [--exe PATH]

Games: label_drift (one label whose size_px grows by 0.001 every tick), label_sizes (200 labels,
each tick at new sizes), targets (a 256x256 render target with a new name every tick, half of
them marked transient; kept until renderer.target_memory_mb is reached), sprites (5,000 moving,
rotating sprites), new_sprites (1,000 new sprite Hashes pushed one at a time into
args.outputs.sprites every tick), own_list (the same 1,000 new Hashes a tick refilling the game's
own long-lived Array one at a time), target_sprites (400 and 1,000 new sprite Hashes a tick pushed
one at a time into two render targets drawn on the screen), target_shots (the same plus a full-screen
screenshot every tick, which the renderer cannot keep up with; the game reports its tick count),
resize_grow, resize_two, resize_500, resize_both (one render target sized anew every tick: growing
by a pixel, two sizes in turn, 500 sizes over and over, both sides changing) and no_target (the
same drawing without a target). Runs under SDL's offscreen driver; --set passes configuration
variables, --driver picks SDL's render driver. The time the engine takes to quit is printed too.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import png_solid  # noqa: E402

# 400 and 1,000 new sprite Hashes a tick into two render targets drawn on the screen (also the
# frame pacing benchmark's "targets").
TARGET_SPRITES = """\
  t = Kernel.tick_count
  { few: 400, many: 1000 }.each do |name, count|
    target = args.outputs[name]
    count.times do |i|
      target.sprites << { x: (i * 37 + t) % 1280, y: (i * 11) % 720, w: 16, h: 16, path: "sprites/s.png", angle: (t + i) % 360 }
    end
    args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: name }
  end
"""

RESIZE = """
def tick args
  t = Kernel.tick_count
  rt = args.outputs[:minimap]
  rt.w = %s
  rt.h = %s
  rt.solids << { x: 0, y: 0, w: 20, h: 20, r: 255 }
  args.outputs.sprites << { x: 100, y: 100, w: 400, h: 400, path: :minimap }
  $qvk.write_file("ticks.txt", t.to_s) if t %% 60 == 0
end
"""

GAMES = {
    "label_drift": """
def tick args
  args.outputs.labels << { x: 100, y: 400, text: "Drifting size 0123456789", size_px: 20 + Kernel.tick_count * 0.001 }
end
""",
    "label_sizes": """
def tick args
  t = Kernel.tick_count
  200.times do |i|
    args.outputs.labels << { x: (i % 20) * 60, y: 20 + (i / 20) * 70, text: "Ag#{i}", size_px: 10 + ((t * 7 + i * 13) % 3000) * 0.01 }
  end
end
""",
    "targets": """
def tick args
  t = Kernel.tick_count
  name = "target_#{t}"
  args.outputs[name].transient! if t.even? && args.outputs[name].respond_to?(:transient!)
  args.outputs[name].w = 256
  args.outputs[name].h = 256
  args.outputs[name].solids << { x: 0, y: 0, w: 256, h: 256, r: t % 255 }
  args.outputs.sprites << { x: 100, y: 100, w: 256, h: 256, path: name }
end
""",
    "sprites": """
def boot args
  $sprites = 5000.times.map { |i| { x: rand(1280), y: rand(720), w: 32, h: 32, path: "sprites/s.png", angle: 0, dx: 1 + rand(3) } }
end
def tick args
  $sprites.each do |s|
    s.x = (s.x + s.dx) % 1280
    s.angle = (s.angle + 2) % 360
  end
  args.outputs.sprites << $sprites
end
""",
    "new_sprites": """
def tick args
  t = Kernel.tick_count
  1000.times do |i|
    args.outputs.sprites << { x: (i * 37 + t) % 1280, y: (i * 11) % 720, w: 16, h: 16, path: "sprites/s.png", angle: (t + i) % 360 }
  end
end
""",
    "own_list": """
def tick args
  t = Kernel.tick_count
  $list ||= []
  $list.clear
  1000.times do |i|
    $list << { x: (i * 37 + t) % 1280, y: (i * 11) % 720, w: 16, h: 16, path: "sprites/s.png", angle: (t + i) % 360 }
  end
  args.outputs.sprites << $list
end
""",
    "target_sprites": "\ndef tick args\n" + TARGET_SPRITES + "end\n",
    # One render target sized anew every tick, as a minimap sized to its content is: growing, two
    # sizes in turn, 500 sizes over and over, both sides changing; no_target draws the same without one.
    "resize_grow": RESIZE % ("300 + t", "300"),
    "resize_two": RESIZE % ("t.even? ? 300 : 400", "300"),
    "resize_500": RESIZE % ("300 + t % 500", "300"),
    "resize_both": RESIZE % ("200 + t % 300", "200 + t % 211"),
    "no_target": """
def tick args
  t = Kernel.tick_count
  args.outputs.solids << { x: 0, y: 0, w: 20, h: 20, r: 255 }
  args.outputs.sprites << { x: 100, y: 100, w: 400, h: 400, path: "sprites/s.png" }
  $qvk.write_file("ticks.txt", t.to_s) if t % 60 == 0
end
""",
    "target_shots": "\ndef tick args\n" + TARGET_SPRITES + """\
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{t % 8}.png", a: 255 }
  $qvk.write_file("ticks.txt", t.to_s) if t % 60 == 0
end
""",
}


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def make_game(root, main_rb, gameid, title):
    """A game directory below root (its path): main_rb, its metadata, the 32x32 sprites/s.png the
    games draw and the sample game's font."""
    game = os.path.join(root, "game")
    for sub in ("app", "metadata", "sprites"):
        os.makedirs(os.path.join(game, sub))
    with open(os.path.join(game, "app", "main.rb"), "w") as f:
        f.write(main_rb)
    with open(os.path.join(game, "metadata", "game_metadata.txt"), "w") as f:
        f.write("devid=bench\ndevtitle=Bench\ngameid=%s\ngametitle=%s\nversion=0.1\n" % (gameid, title))
    with open(os.path.join(game, "sprites", "s.png"), "wb") as f:
        f.write(png_solid(32, 32, (200, 90, 40, 255)))
    shutil.copy2(os.path.join(ROOT, "mygame", "font.ttf"), os.path.join(game, "font.ttf"))
    return game


def run(exe, name, minutes, every, settings=(), driver=None):
    root = tempfile.mkdtemp(prefix="velmor-rss-%s-" % name)
    try:
        game = make_game(root, GAMES[name], "rss", "RSS")
        local = os.path.join(root, "velmorandi")
        shutil.copy2(exe, local)
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        if driver:
            env["SDL_RENDER_DRIVER"] = driver
        command = [local, game]
        for cvar, value in settings:
            command += ["--set", cvar, value]
        proc = subprocess.Popen(command, cwd=root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        start = time.time()
        samples = []
        while time.time() - start < minutes * 60 and proc.poll() is None:
            time.sleep(every)
            samples.append((time.time() - start, rss_kb(proc.pid)))
            ticks = ""
            try:
                with open(os.path.join(game, "ticks.txt")) as f:
                    ticks = "  tick %s" % f.read().strip()
            except OSError:
                pass
            print("  %-14s %7.0f s  %8.1f MB%s" % (name, samples[-1][0], samples[-1][1] / 1024.0, ticks), flush=True)
        if proc.poll() is None:
            asked = time.time()
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=60)
                print("  %-14s quit in %.2f s (status %d)" % (name, time.time() - asked, proc.returncode), flush=True)
            except subprocess.TimeoutExpired:
                proc.kill()
                print("  %-14s did not quit within 60 s" % name, flush=True)
        return samples
    finally:
        shutil.rmtree(root, ignore_errors=True)


def at(samples, seconds):
    best = min(samples, key=lambda s: abs(s[0] - seconds))
    return best[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "velmorandi"))
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--first", type=float, default=1.0, help="minutes of the first compared sample")
    ap.add_argument("--every", type=float, default=10.0, help="seconds between samples")
    ap.add_argument("--game", action="append", choices=sorted(GAMES))
    ap.add_argument("--driver", help="SDL render driver (SDL_RENDER_DRIVER): opengl, opengles2, software")
    ap.add_argument("--set", nargs=2, action="append", default=[], metavar=("CVAR", "VALUE"),
                    help="configuration variable for the engine, e.g. --set renderer.target_memory_mb 256")
    opts = ap.parse_args()
    results = []
    for name in opts.game or sorted(GAMES):
        samples = run(opts.exe, name, opts.minutes, opts.every, opts.set, opts.driver)
        if not samples:
            print("%s: the engine ended before the first sample" % name)
            continue
        a, b = at(samples, opts.first * 60), samples[-1][1]
        results.append((name, a, b, samples[-1][0]))
    print("\n%-14s %12s %12s %8s" % ("game", "RSS first", "RSS last", "change"))
    for name, a, b, last in results:
        print("%-14s %9.1f MB %9.1f MB %+7.1f%%   (%.1f min vs %.1f min)"
              % (name, a / 1024.0, b / 1024.0, 100.0 * (b - a) / a, opts.first, last / 60.0))


if __name__ == "__main__":
    main()
