#!/usr/bin/env python3
"""Start-up time against the length of metadata/cvars.txt: the real engine (SDL's offscreen driver)
starts a game whose cvars file holds N lines `xN.y=N` (names no cvar is registered under, so every
line waits as a pending value), and the game's first tick writes a file and asks to quit. Prints,
per N, the seconds from launch to that first tick and to the process's end, the best of --rounds
runs, and the time per line beyond the smallest file's. A linear reader keeps the last column flat.
Not a test: the figures depend on the machine and its load.

  bench/cvars/startup.py [--exe build/velmorandi ...] [--lines 10000,20000,40000,60000,200000]
                         [--rounds 2] [--timeout 60]

Several --exe run in turn within each round (for example a build of an older commit beside this one).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

FONT = os.environ.get("VELMOR_TEST_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")

MAIN_RB = """
def tick args
  $qvk.write_file("first_tick.txt", "yes")
  $qvk.request_quit
end
"""


def make_game(root, lines):
    game = os.path.join(root, "cvars%d" % lines)
    os.makedirs(os.path.join(game, "app"))
    os.makedirs(os.path.join(game, "metadata"))
    with open(os.path.join(game, "app", "main.rb"), "w") as f:
        f.write(MAIN_RB)
    with open(os.path.join(game, "metadata", "game_metadata.txt"), "w") as f:
        f.write("devid=bench\ngameid=cvars\ngametitle=Cvars\nversion=0.1\n")
    with open(os.path.join(game, "metadata", "cvars.txt"), "w") as f:
        f.write("".join("x%d.y=%d\n" % (i, i) for i in range(lines)))
    # The engine's default font is the game's font.ttf.
    shutil.copy2(FONT, os.path.join(game, "font.ttf"))
    return game


def run_once(exe, game, timeout):
    """Seconds to the first tick and to the end of the process; None for a run that did not get there."""
    marker = os.path.join(game, "first_tick.txt")
    if os.path.exists(marker):
        os.remove(marker)
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", ALSOFT_DRIVERS="null")
    # A private base directory per run: its logs/ and working directory are the run's own.
    base = tempfile.mkdtemp(prefix="cvars-run-")
    copy = os.path.join(base, "velmorandi")
    shutil.copy2(exe, copy)
    started = time.monotonic()
    first = None
    proc = subprocess.Popen([copy, game], cwd=base, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while proc.poll() is None and time.monotonic() - started < timeout:
            if first is None and os.path.exists(marker):
                first = time.monotonic() - started
            time.sleep(0.005)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            return first, None
        ended = time.monotonic() - started
        if first is None and os.path.exists(marker):
            first = ended
        return first, ended
    finally:
        shutil.rmtree(base, ignore_errors=True)


def fmt(seconds):
    return "-" if seconds is None else "%.2f" % seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", action="append", help="engine executable (repeatable); default build/velmorandi")
    parser.add_argument("--lines", default="10000,20000,40000,60000,200000")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=60.0, help="a run still going after this long is ended")
    args = parser.parse_args()
    exes = args.exe or [os.path.join(ROOT, "build", "velmorandi")]
    sizes = [int(n) for n in args.lines.split(",")]
    root = tempfile.mkdtemp(prefix="cvars-bench-")
    try:
        games = {n: make_game(root, n) for n in sizes}
        best = {}
        for _ in range(args.rounds):
            for n in sizes:
                for exe in exes:
                    first, ended = run_once(exe, games[n], args.timeout)
                    key = (exe, n)
                    old = best.get(key)
                    if old is None or (first is not None and (old[0] is None or first < old[0])):
                        best[key] = (first, ended)
        print("%-40s %9s %14s %10s %22s" % ("executable", "lines", "first tick s", "end s", "ms per 1,000 lines"))
        for exe in exes:
            floor = best[(exe, sizes[0])][0]
            for n in sizes:
                first, ended = best[(exe, n)]
                per = "-"
                if first is not None and floor is not None and n > sizes[0]:
                    per = "%.1f" % ((first - floor) * 1000.0 / ((n - sizes[0]) / 1000.0))
                print("%-40s %9d %14s %10s %22s" % (os.path.relpath(exe), n, fmt(first) if first is not None
                                                    else "> %.0f" % args.timeout, fmt(ended), per))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
