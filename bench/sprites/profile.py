#!/usr/bin/env python3
"""Instruction profile of the render run phase: the engine (Hash variant) against the bare program.

Wall-clock run-phase times on a shared machine mostly measure preemption; instruction counts do
not move with load. This runs both programs under valgrind's callgrind (Debian package
`valgrind`), counting only inside the run phase (the engine's render_run_commands, the bare
program's run_frame), and prints instructions per sprite drawn (per SDL_RenderCopyExF call), the
ratio, and the functions that take the most of the engine's count, inclusive and self.
  bench/sprites/profile.py [--build build] [--n 10000] [--frames 12] [--top 14]
Under valgrind, Mesa rasterises slowly: expect several minutes per program.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the benchmark's own game and image)

COPY = "SDL_RenderCopyExF"


def callgrind(cmd, out, toggle, env, log):
    full = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--collect-atstart=no",
            f"--toggle-collect={toggle}"] + cmd
    with open(log, "w") as f:
        status = subprocess.run(full, env=env, stdout=f, stderr=subprocess.STDOUT).returncode
    if status != 0:
        sys.exit(f"profile: {' '.join(cmd)} exited with {status}; see {log}")


def annotate(out, *flags):
    return subprocess.run(["callgrind_annotate", *flags, out], capture_output=True, text=True).stdout


def totals(out):
    """(Ir collected, SDL_RenderCopyExF calls) of one profile."""
    text = annotate(out, "--tree=calling", "--auto=no")
    total = int(re.search(r"^\s*([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", text, re.M).group(1).replace(",", ""))
    calls = sum(int(m.replace(",", "")) for m in re.findall(r"(?<!=)>\s+\?\?\?:" + COPY + r" \(([\d,]+)x\)", text))
    if calls == 0:
        sys.exit(f"profile: no {COPY} calls in {out}")
    return total, calls


def top(out, calls, count, inclusive):
    rows, seen = [], set()
    for line in annotate(out, "--auto=no", f"--inclusive={'yes' if inclusive else 'no'}").splitlines():
        m = re.match(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        # The callers of the collected function carry all of it; they say nothing.
        if not m or "PROGRAM TOTALS" in line or "(100.0%)" in line:
            continue
        # One function can be listed under its absolute and its relative source path.
        name = re.sub(r"\s*\[[^\]]*\]\s*$", "", m.group(2)).replace(bench.ROOT + os.sep, "")
        if name not in seen:
            seen.add(name)
            rows.append((int(m.group(1).replace(",", "")) / calls, name))
    return rows[:count]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(bench.ROOT, "build"))
    ap.add_argument("--n", type=int, default=10000)
    ap.add_argument("--frames", type=int, default=12)
    ap.add_argument("--top", type=int, default=14)
    ap.add_argument("--seed", type=int, default=12345)
    args = ap.parse_args()
    for tool in ("valgrind", "callgrind_annotate"):
        if not shutil.which(tool):
            sys.exit(f"profile: {tool} not found; install the Debian package: apt-get install valgrind")
    build = os.path.abspath(args.build)
    work = os.path.join(build, "bench_sprites", "profile")
    os.makedirs(work, exist_ok=True)
    game, image = bench.prepare_game(work)
    with open(os.path.join(game, "bench_config.txt"), "w") as f:
        f.write(f"variant=hash\nn={args.n}\nticks={args.frames}\nseed={args.seed}\n")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")

    engine_out = os.path.join(work, "callgrind.engine")
    callgrind([os.path.join(build, "velmorandi"), game, "--set", "renderer.vsync", "false", "--set",
               "simulation.uncapped", "true", "--set", "renderer.background_sleep", "0"],
              engine_out, "render_run_commands*", env, os.path.join(work, "engine.log"))
    window = bench.engine_window(os.path.join(work, "engine.log")) or (1280, 720)
    bare_out = os.path.join(work, "callgrind.bare")
    callgrind([os.path.join(build, "bench", "velmor_bare_sdl"), image, str(args.n), str(args.frames),
               os.path.join(work, "bare.csv"), str(window[0]), str(window[1]), str(args.seed)],
              bare_out, "*run_frame*", env, os.path.join(work, "bare.log"))

    engine_ir, engine_calls = totals(engine_out)
    bare_ir, bare_calls = totals(bare_out)
    e, b = engine_ir / engine_calls, bare_ir / bare_calls
    print(f"run phase, {args.n} sprites, window {window[0]}x{window[1]}: instructions per sprite drawn")
    print(f"  engine (render_run_commands) {e:8.0f}   ({engine_calls} copies)")
    print(f"  bare   (run_frame)           {b:8.0f}   ({bare_calls} copies)")
    print(f"  engine / bare                {e / b:8.2f}")
    for inclusive in (True, False):
        print(f"\nengine, {'inclusive' if inclusive else 'self'}, instructions per sprite:")
        for per, name in top(engine_out, engine_calls, args.top, inclusive):
            print(f"  {per:8.1f}  {name}")
    print(f"\nprofiles: {engine_out}, {bare_out} (callgrind_annotate FILE)")


if __name__ == "__main__":
    main()
