#!/usr/bin/env python3
"""Frame pacing at 60 Hz: how many ticks, steps and frames a second a game gets from the real engine
on its normal schedule (not simulation.uncapped), and how evenly its steps come, for games the
renderer keeps up with and games it does not. Not a test: the figures depend on the machine and its
load.

  bench/pacing/pacing.py [--exe LABEL=PATH ...] [--seconds 20] [--rounds 3] [--game NAME ...]
                         [--set CVAR VALUE ...] [--scale F]

Each run starts the engine under SDL's offscreen driver with VELMOR_BENCH_TIMINGS, lets the game run
for --seconds of wall time, asks it to quit (SIGTERM) and reads the timings (engine/bench_timing.h):
ticks a second from the global tick of the frames drawn, steps a second and the gaps between step
starts from the simulation rows, frames a second from the frame rows; the first two seconds are
left out. Builds given with --exe run in turn within every round, so machine load hits them alike.

Games: empty (one label), sprites (2,000 moving sprites), targets (400 and 1,000 new sprite Hashes a
tick into two 1280x720 render targets drawn 1:1 on the screen), targets_half (the same targets drawn at
half size), shots (a full-screen screenshot every tick, which
no renderer here keeps up with), sizes (200 labels a tick at sizes no tick drew before, 1 to 4,000 px,
so every frame asks for new glyphs, many of them hundreds of pixels tall).

SDL's offscreen display is 1024x768, so the engine opens its window at 1024x576 and the renderer
scales every draw on the screen by 0.8; --scale 1 opens it at the canvas's 1280x720 (the engine's own
--scale), where a sprite the size of its image is drawn 1:1.

Each run also reports how long the engine took to end after SIGTERM, and its exit status (1 when the
quit watchdog ended it after 5 seconds).
"""
import argparse
import csv
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "memory"))
from rss import TARGET_SPRITES, make_game  # noqa: E402

HALF_TARGET_SPRITES = TARGET_SPRITES.replace("w: 1280, h: 720, path: name", "w: 640, h: 360, path: name")
assert HALF_TARGET_SPRITES != TARGET_SPRITES, "bench/memory/rss.py no longer draws its targets at 1280x720"

GAMES = {
    "empty": """
def tick args
  args.outputs.labels << { x: 100, y: 400, text: "tick #{Kernel.tick_count}" }
end
""",
    "sprites": """
def boot args
  $sprites = 2000.times.map { |i| { x: (i * 37) % 1280, y: (i * 11) % 720, w: 32, h: 32, path: "sprites/s.png", angle: 0, dx: 1 + i % 3 } }
end
def tick args
  $sprites.each do |s|
    s.x = (s.x + s.dx) % 1280
    s.angle = (s.angle + 2) % 360
  end
  args.outputs.sprites << $sprites
end
""",
    "targets": "\ndef tick args\n" + TARGET_SPRITES + "end\n",
    # The same targets shown at half size, which samples each from a copy of exactly its size.
    "targets_half": "\ndef tick args\n" + HALF_TARGET_SPRITES + "end\n",
    "sizes": """
def tick args
  200.times { |k| args.outputs.labels << { x: 0, y: 0, text: "Ag#{k}", size_px: 1 + (Kernel.tick_count * 200 + k) % 4000 } }
end
""",
    "shots": """
def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [20, 30, 40]
  args.outputs.solids << { x: t % 1280, y: 100, w: 50, h: 50, r: 255 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shots/#{t % 8}.png", a: 255 }
end
""",
}

SKIP_SECONDS = 2.0


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))] if values else 0.0


def run(exe, name, seconds, settings, scale=None):
    root = tempfile.mkdtemp(prefix="velmor-pacing-%s-" % name)
    try:
        game = make_game(root, GAMES[name], "pacing", "Pacing")
        local = os.path.join(root, "velmorandi")
        shutil.copy2(exe, local)
        timings = os.path.join(root, "timings.csv")
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
                   VELMOR_BENCH_TIMINGS=timings)
        command = [local, game]
        for cvar, value in settings:
            command += ["--set", cvar, value]
        if scale is not None:
            command += ["--scale", scale]
        proc = subprocess.Popen(command, cwd=root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        asked = time.time()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        m = measure(timings)
        if m:
            m["quit"] = time.time() - asked
            m["status"] = proc.returncode
        return m
    finally:
        shutil.rmtree(root, ignore_errors=True)


def measure(path):
    steps, frames = [], []
    try:
        with open(path) as f:
            for row in csv.reader(f):
                if row[0] == "sim":
                    steps.append(int(row[1]) / 1e9)
                elif row[0] == "frame":
                    frames.append((int(row[1]) / 1e9, int(row[5])))
    except OSError:
        return None
    if len(steps) < 10 or len(frames) < 2:
        return None
    begin, end = steps[0] + SKIP_SECONDS, steps[-1]
    steps = [s for s in steps if begin <= s <= end]
    frames = [f for f in frames if begin <= f[0] <= end]
    if len(steps) < 2 or len(frames) < 2:
        return None
    span = end - begin
    gaps = [(b - a) * 1000.0 for a, b in zip(steps, steps[1:])]
    return {
        "ticks": (frames[-1][1] - frames[0][1]) / (frames[-1][0] - frames[0][0]),
        "steps": len(steps) / span,
        "frames": len(frames) / span,
        "gap50": statistics.median(gaps),
        "gap99": percentile(gaps, 99),
        "gapmax": max(gaps),
        "late": sum(1 for g in gaps if g > 25.0) / span,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", action="append", metavar="LABEL=PATH",
                    help="a build to run (default: this tree's build/velmorandi)")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--game", action="append", choices=sorted(GAMES))
    ap.add_argument("--set", nargs=2, action="append", default=[], metavar=("CVAR", "VALUE"))
    ap.add_argument("--scale", help="the engine's --scale: the window opens at this times 1280x720")
    opts = ap.parse_args()
    builds = [e.split("=", 1) if "=" in e else (e, e) for e in (opts.exe or ["build=" + os.path.join(ROOT, "build", "velmorandi")])]
    games = opts.game or sorted(GAMES)
    results = {}
    for r in range(opts.rounds):
        for name in games:
            # The order of the builds turns every round.
            for label, exe in builds[r % len(builds):] + builds[:r % len(builds)]:
                m = run(exe, name, opts.seconds, opts.set, opts.scale)
                if m:
                    results.setdefault((name, label), []).append(m)
                    print("  round %d %-8s %-10s %5.1f ticks/s %5.1f steps/s %5.1f frames/s quit %.2f s status %d" %
                          (r + 1, name, label, m["ticks"], m["steps"], m["frames"], m["quit"], m["status"]),
                          flush=True)
    print("\nmedians of %d rounds of %.0f s (first %.0f s left out); step gaps in ms; late: gaps over 25 ms a second"
          % (opts.rounds, opts.seconds, SKIP_SECONDS))
    print("%-8s %-10s %8s %8s %8s %8s %8s %8s %8s %8s" % ("game", "build", "ticks/s", "steps/s", "frames/s",
                                                           "gap p50", "gap p99", "gap max", "late/s", "quit s"))
    for name in games:
        for label, _ in builds:
            runs = results.get((name, label))
            if not runs:
                print("%-8s %-10s  no timings" % (name, label))
                continue
            med = {k: statistics.median(m[k] for m in runs) for k in runs[0]}
            print("%-8s %-10s %8.1f %8.1f %8.1f %8.2f %8.2f %8.1f %8.2f %8.2f" % (
                name, label, med["ticks"], med["steps"], med["frames"], med["gap50"], med["gap99"], med["gapmax"],
                med["late"], med["quit"]))


if __name__ == "__main__":
    main()
