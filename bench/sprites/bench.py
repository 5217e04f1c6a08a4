#!/usr/bin/env python3
"""Sprite benchmark driver (run.sh builds first, then runs this).

Runs the engine on bench/sprites/game in three variants (hash, attr, static) and the bare SDL
renderer program, for each sprite count, in interleaved rounds, under SDL's offscreen driver with
vsync off and the engine's simulation uncapped. Every run writes per-frame timings (the engine
through VELMOR_BENCH_TIMINGS, the bare program itself); this script pools the frames after warm-up
of every round, prints one table and writes a CSV.
"""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FRAME_BUDGET_MS = 1000.0 / 60.0
PROGRAMS = ("bare", "hash", "attr", "static")
LABELS = {"bare": "bare SDL", "hash": "engine Hash", "attr": "engine attr_sprite", "static": "engine static"}


def sprite_png():
    """The 32x32 RGBA sprite: a disc with a rim and a bar, so rotation shows; no file to download."""
    size = 32
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # PNG filter type: none
        for x in range(size):
            dx, dy = x - 15.5, y - 15.5
            d = (dx * dx + dy * dy) ** 0.5
            if d > 15.5:
                px = (0, 0, 0, 0)
            elif d > 13:
                px = (40, 60, 160, 255)
            elif x > 20 and abs(dy) < 3:
                px = (250, 220, 60, 255)
            else:
                px = (90, 150, 240, 255)
            raw.extend(px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def prepare_game(work):
    """A fresh copy of the game with its sprite and the default font the engine needs to start."""
    game = os.path.join(work, "game")
    shutil.rmtree(game, ignore_errors=True)
    shutil.copytree(os.path.join(HERE, "game"), game)
    os.makedirs(os.path.join(game, "sprites"), exist_ok=True)
    image = os.path.join(game, "sprites", "bench.png")
    with open(image, "wb") as f:
        f.write(sprite_png())
    shutil.copyfile(os.path.join(ROOT, "mygame", "font.ttf"), os.path.join(game, "font.ttf"))
    return game, image


def run_process(cmd, cwd, env, timeout_s, log_path):
    """Runs cmd; returns (exit status or None on timeout, peak RSS in KiB)."""
    with open(log_path, "w") as log:
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout_s
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                proc.returncode = os.waitstatus_to_exitcode(status)
                return proc.returncode, usage.ru_maxrss
            if time.monotonic() > deadline:
                os.kill(proc.pid, signal.SIGKILL)
                _, status, usage = os.wait4(proc.pid, 0)
                proc.returncode = -9
                return None, usage.ru_maxrss
            time.sleep(0.02)


def read_timings(path):
    sims, frames = [], []
    with open(path) as f:
        next(f, None)
        for line in f:
            parts = line.strip().split(",")
            if parts[0] == "sim":
                sims.append([int(v) for v in parts[1:8]])
            elif parts[0] == "frame":
                frames.append([int(v) for v in parts[1:6]])
    return sims, frames


class Sample:
    """Pooled measurements of one program at one N over every round."""

    def __init__(self):
        self.intervals = []      # ms between the starts of consecutive drawn frames
        self.render = []         # per frame: [poll, run, present] ms
        self.sim = []            # per step: [pre, tick, gc, encode, handoff, post] ms
        self.rss_kib = []
        self.failures = []

    def add(self, sims, frames, warmup, count, rss):
        frames = frames[warmup:warmup + count + 1]
        starts = [f[0] for f in frames]
        self.intervals += [(b - a) / 1e6 for a, b in zip(starts, starts[1:])]
        self.render += [[v / 1e6 for v in f[1:4]] for f in frames[:count]]
        self.sim += [[v / 1e6 for v in s[1:7]] for s in sims[warmup:warmup + count]]
        self.rss_kib.append(rss)


def median(values):
    return statistics.median(values) if values else float("nan")


def p95(values):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.95 * (len(ordered) - 1))))]


def run_engine(args, work, game, variant, n, run_id):
    ticks = args.warmup + args.frames + 5
    with open(os.path.join(game, "bench_config.txt"), "w") as f:
        f.write(f"variant={variant}\nn={n}\nticks={ticks}\nseed={args.seed}\n")
    timings = os.path.join(work, "runs", f"{run_id}.csv")
    if os.path.exists(timings):
        os.remove(timings)
    env = dict(os.environ, VELMOR_BENCH_TIMINGS=timings)
    cmd = [os.path.join(args.build, "velmorandi"), game, "--set", "renderer.vsync", "false",
           "--set", "simulation.uncapped", "true", "--set", "renderer.background_sleep", "0"]
    log = os.path.join(work, "runs", f"{run_id}.log")
    status, rss = run_process(cmd, work, env, args.timeout, log)
    return status, rss, timings, log


def run_bare(args, work, image, window, n, run_id):
    timings = os.path.join(work, "runs", f"{run_id}.csv")
    cmd = [os.path.join(args.build, "bench", "velmor_bare_sdl"), image, str(n), str(args.warmup + args.frames + 1),
           timings, str(window[0]), str(window[1]), str(args.seed)]
    log = os.path.join(work, "runs", f"{run_id}.log")
    status, rss = run_process(cmd, work, dict(os.environ), args.timeout, log)
    return status, rss, timings, log


def engine_window(log_path):
    """The window size the engine chose ("Window size: WxH"), so the bare program scales alike."""
    try:
        with open(log_path) as f:
            for line in f:
                if "Window size:" in line:
                    w, h = line.split("Window size:")[1].split()[0].split("x")
                    return int(w), int(h)
    except (OSError, ValueError, IndexError):
        pass
    return None


def largest_holding(rows, key):
    """The largest N up to which every measured N stays within the 60 fps budget ("none" if the first fails)."""
    best = "none"
    for row in rows:
        if not row[key] <= FRAME_BUDGET_MS:
            break
        best = row["n"]
    return best


def fmt(v, digits=2):
    return "-" if v != v else f"{v:.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (default build/)")
    parser.add_argument("--sizes", default="1000,5000,10000,20000,40000", help="sprite counts, comma separated")
    parser.add_argument("--programs", default=",".join(PROGRAMS), help="subset of bare,hash,attr,static")
    parser.add_argument("--rounds", type=int, default=4, help="interleaved rounds (default 4)")
    parser.add_argument("--warmup", type=int, default=60, help="frames dropped at the start of every run")
    parser.add_argument("--frames", type=int, default=120, help="frames measured per run after warm-up")
    parser.add_argument("--seed", type=int, default=12345, help="scene seed (non-zero)")
    parser.add_argument("--timeout", type=float, default=180.0, help="seconds before a run is killed")
    parser.add_argument("--csv", default=None, help="results CSV (default BUILD/bench_sprites/results.csv)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    programs = [p for p in args.programs.split(",") if p]
    if any(p not in PROGRAMS for p in programs) or not sizes or args.rounds < 1 or args.frames < 1 or args.seed == 0:
        parser.error("bad --programs, --sizes, --rounds, --frames or --seed")

    work = os.path.join(args.build, "bench_sprites")
    os.makedirs(os.path.join(work, "runs"), exist_ok=True)
    csv_path = args.csv or os.path.join(work, "results.csv")
    game, image = prepare_game(work)
    os.environ.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")

    # A short engine run first: it must start, and its window size is the bare program's.
    status, _, _, probe_log = run_engine(argparse.Namespace(**{**vars(args), "warmup": 0, "frames": 2}),
                                         work, game, "hash", 10, "probe")
    window = engine_window(probe_log)
    if status != 0 or window is None:
        sys.exit(f"the engine did not run the benchmark game (exit {status}); see {probe_log}")
    print(f"sprite benchmark: sizes {sizes}, {args.rounds} rounds x ({args.warmup} warm-up + {args.frames} "
          f"measured frames), window {window[0]}x{window[1]}, logical canvas 1280x720", flush=True)

    samples = {(p, n): Sample() for p in programs for n in sizes}
    started = time.monotonic()
    for r in range(args.rounds):
        # Every round visits every (N, program) pair; the program order turns each round so none
        # always runs first after another's heavy run.
        for n in sizes:
            shift = r % len(programs)
            for program in programs[shift:] + programs[:shift]:
                run_id = f"r{r}_{program}_{n}"
                if program == "bare":
                    status, rss, timings, log = run_bare(args, work, image, window, n, run_id)
                else:
                    status, rss, timings, log = run_engine(args, work, game, program, n, run_id)
                sample = samples[(program, n)]
                sims, frames = read_timings(timings) if os.path.exists(timings) else ([], [])
                if status != 0 or len(frames) < args.warmup + args.frames + 1:
                    sample.failures.append(f"{run_id}: exit {status}, {len(frames)} frames (see {log})")
                    print(f"  round {r + 1}: {LABELS[program]} N={n} FAILED (exit {status}; {log})", flush=True)
                    continue
                sample.add(sims, frames, args.warmup, args.frames, rss)
                print(f"  round {r + 1}: {LABELS[program]:<18} N={n:<6} median "
                      f"{median(sample.intervals[-args.frames:]):7.2f} ms", flush=True)
    elapsed = time.monotonic() - started

    columns = ["n", "program", "frames", "frame_median_ms", "frame_p95_ms", "fps_median", "vs_bare",
               "tick_ms", "gc_ms", "encode_ms", "handoff_ms", "step_ms", "render_run_ms", "render_present_ms",
               "render_frame_ms", "peak_rss_mib", "failed_runs"]
    rows = []
    for n in sizes:
        bare = samples.get(("bare", n))
        bare_median = median(bare.intervals) if bare else float("nan")
        for program in programs:
            s = samples[(program, n)]
            frame_median = median(s.intervals)
            sim_cols = [median([row[i] for row in s.sim]) for i in range(6)] if s.sim else [float("nan")] * 6
            step = median([sum(row) for row in s.sim]) if s.sim else float("nan")
            rows.append({
                "n": n, "program": program, "frames": len(s.intervals),
                "frame_median_ms": frame_median, "frame_p95_ms": p95(s.intervals),
                "fps_median": 1000.0 / frame_median if frame_median == frame_median and frame_median > 0 else float("nan"),
                "vs_bare": frame_median / bare_median if bare_median == bare_median and bare_median > 0 else float("nan"),
                "tick_ms": sim_cols[1], "gc_ms": sim_cols[2], "encode_ms": sim_cols[3], "handoff_ms": sim_cols[4],
                "step_ms": step,
                "render_run_ms": median([f[1] for f in s.render]),
                "render_present_ms": median([f[2] for f in s.render]),
                "render_frame_ms": median([sum(f) for f in s.render]),
                "peak_rss_mib": max(s.rss_kib) / 1024.0 if s.rss_kib else float("nan"),
                "failed_runs": len(s.failures),
            })

    with open(csv_path, "w") as f:
        f.write(",".join(columns) + "\n")
        for row in rows:
            f.write(",".join(str(row[c]) if isinstance(row[c], (int, str)) else fmt(row[c], 3) for c in columns) + "\n")

    head = (f"{'N':>6} {'program':<18} {'median':>7} {'p95':>7} {'fps':>6} {'x bare':>6} | {'tick':>6} {'gc':>5} "
            f"{'encode':>6} {'hand':>5} {'step':>6} | {'run':>6} {'present':>7} {'render':>6} | {'RSS MiB':>7}")
    print()
    print("Frame and phase times in ms (medians; p95 of the frame time); sim phases per step, render per frame.")
    print(head)
    print("-" * len(head))
    for row in rows:
        print(f"{row['n']:>6} {LABELS[row['program']]:<18} {fmt(row['frame_median_ms']):>7} "
              f"{fmt(row['frame_p95_ms']):>7} {fmt(row['fps_median'], 0):>6} {fmt(row['vs_bare']):>6} | "
              f"{fmt(row['tick_ms']):>6} {fmt(row['gc_ms']):>5} {fmt(row['encode_ms']):>6} "
              f"{fmt(row['handoff_ms'], 3):>5} {fmt(row['step_ms']):>6} | {fmt(row['render_run_ms']):>6} "
              f"{fmt(row['render_present_ms']):>7} {fmt(row['render_frame_ms']):>6} | "
              f"{fmt(row['peak_rss_mib'], 0):>7}" + (f"  ({row['failed_runs']} runs failed)" if row["failed_runs"] else ""))
    print()
    print(f"Largest N holding 60 fps (frame time <= {FRAME_BUDGET_MS:.2f} ms), by median / by p95:")
    for program in programs:
        mine = sorted((r for r in rows if r["program"] == program), key=lambda r: r["n"])
        print(f"  {LABELS[program]:<18} {largest_holding(mine, 'frame_median_ms'):>6} / "
              f"{largest_holding(mine, 'frame_p95_ms')}")
    print(f"\nCSV: {csv_path}   raw per-run timings: {os.path.join(work, 'runs')}   ({elapsed / 60:.1f} min)")
    failures = [f for s in samples.values() for f in s.failures]
    for f in failures:
        print(f"failed: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
