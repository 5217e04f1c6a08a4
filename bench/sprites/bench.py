#!/usr/bin/env python3
"""Sprite benchmark driver (run.sh builds first, then runs this).

Runs the engine on bench/sprites/game in three variants (hash, attr, static), the bare SDL renderer
program and the LÖVE 11.4 program in two forms (one draw per sprite, one SpriteBatch), for each
sprite count, in interleaved rounds, under SDL's offscreen driver with vsync off and the engine's
simulation uncapped. Every run writes per-frame timings (the engine through VELMOR_BENCH_TIMINGS,
the other programs themselves); this script pools the frames after warm-up of every round, adds
rounds until the ratios between programs settle, prints the tables and writes a CSV. Then it times
start-up (process start to the first presented frame, one sprite) for the engine, the bare program
and LÖVE, and the engine's hot reload (saving app/main.rb to the first frame of the new code).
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
PROGRAMS = ("bare", "hash", "attr", "static", "love_draw", "love_batch")
ENGINE = ("hash", "attr", "static")
LABELS = {"bare": "bare SDL", "hash": "engine Hash", "attr": "engine attr_sprite", "static": "engine static",
          "love_draw": "LÖVE draw", "love_batch": "LÖVE SpriteBatch"}
# The ratio columns: each program's frame time over these programs' at the same N and round.
REFERENCES = (("x bare", "bare"), ("x LÖVE", "love_draw"), ("x batch", "love_batch"))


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


def read_timings(path, stages=None, drained=None):
    """Simulation rows and frame rows of a timings CSV; the engine's start-up stages (name, ns) are
    appended to `stages` and the time every frame had been drawn to `drained`, when given."""
    sims, frames = [], []
    with open(path) as f:
        next(f, None)
        for line in f:
            parts = line.strip().split(",")
            if parts[0] == "sim":
                sims.append([int(v) for v in parts[1:8]])
            elif parts[0] == "frame":
                # START, POLL, RUN, PRESENT, tick or index, process CPU ns at the frame's start
                frames.append([int(v) if v else 0 for v in parts[1:7]])
            elif parts[0] == "startup" and stages is not None and len(parts) == 3:
                stages.append((parts[1], int(parts[2])))
            elif parts[0] == "drained" and drained is not None and len(parts) == 2:
                drained.append(int(parts[1]))
    return sims, frames


class Sample:
    """Pooled measurements of one program at one N over every round."""

    def __init__(self):
        self.intervals = []      # ms between the starts of consecutive drawn frames
        self.render = []         # per frame: [poll, run, present] ms
        self.sim = []            # per step: [pre, tick, gc, encode, handoff, post] ms
        self.rss_kib = []
        self.cpu = []            # per round: process CPU ms (user + system, all threads) per measured frame
        self.round_median = {}   # round -> median frame time of that round's run
        self.round_drawn = {}    # round -> ms per frame drawn: the time from the first measured frame's start
                                 # until every frame presented was drawn, over the frames in it
        self.failures = []

    def add(self, sims, frames, warmup, count, rss, round_index, drained=None):
        all_frames = frames
        frames = frames[warmup:warmup + count + 1]
        starts = [f[0] for f in frames]
        intervals = [(b - a) / 1e6 for a, b in zip(starts, starts[1:])]
        self.intervals += intervals
        self.round_median[round_index] = median(intervals)
        self.render += [[v / 1e6 for v in f[1:4]] for f in frames[:count]]
        self.sim += [[v / 1e6 for v in s[1:7]] for s in sims[warmup:warmup + count]]
        self.rss_kib.append(rss)
        if len(frames) == count + 1 and len(frames[0]) > 5 and frames[0][5] > 0:
            self.cpu.append((frames[-1][5] - frames[0][5]) / 1e6 / count)
        if drained and frames:
            drawn = len(all_frames) - warmup
            self.round_drawn[round_index] = (drained - frames[0][0]) / 1e6 / drawn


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


def run_love(args, work, image, window, n, mode, run_id, frames=None):
    timings = os.path.join(work, "runs", f"{run_id}.csv")
    if os.path.exists(timings):
        os.remove(timings)
    frames = frames if frames is not None else args.warmup + args.frames + 1
    cmd = [args.love, os.path.join(HERE, "love"), image, str(n), str(frames), timings, str(window[0]),
           str(window[1]), str(args.seed), mode]
    log = os.path.join(work, "runs", f"{run_id}.log")
    status, rss = run_process(cmd, work, dict(os.environ), args.timeout, log)
    return status, rss, timings, log


def run_program(args, work, game, image, window, program, n, run_id):
    if program == "bare":
        return run_bare(args, work, image, window, n, run_id)
    if program.startswith("love_"):
        return run_love(args, work, image, window, n, program[len("love_"):], run_id)
    return run_engine(args, work, game, program, n, run_id)


def ratio_spread(sample, ref, field="round_median"):
    """Per-round ratios of sample's median frame time (or another per-round figure) over ref's;
    returns (ratios, (max - min) / median)."""
    mine, theirs = getattr(sample, field), getattr(ref, field)
    ratios = [mine[r] / theirs[r] for r in mine if r in theirs and theirs[r] > 0]
    if len(ratios) < 2:
        return ratios, float("nan")
    return ratios, (max(ratios) - min(ratios)) / median(ratios)


def first_present_ns(frames):
    """The monotonic time at which the first recorded frame was presented."""
    return frames[0][0] + frames[0][1] + frames[0][2] + frames[0][3] if frames else None


def startup_stages(started, stages, frames):
    """The engine's start-up as (stage, ms) steps from the process start: each stage it stamped,
    then the game's load and first tick up to the start of the first frame that shows it, and
    that frame."""
    steps, at = [], started
    first = next((f for f in frames if f[4] >= 0), None)
    if not stages or first is None:
        return []
    steps.append(("process start to main()", (stages[0][1] - started) / 1e6))
    at = stages[0][1]
    for name, t in stages[1:]:
        steps.append((name, (t - at) / 1e6))
        at = t
    steps.append(("game load and first tick", (first[0] - at) / 1e6))
    steps.append(("first frame of the game drawn", (first_present_ns([first]) - first[0]) / 1e6))
    return steps


def measure_startup(args, work, game, image, window, programs, round_index, breakdown=None):
    """Process start to the first presented frame of one sprite, per program; ms or None. The
    engine's stage steps are appended to `breakdown` when given."""
    out = {}
    shift = round_index % len(programs)
    for program in programs[shift:] + programs[:shift]:
        run_id = f"startup_r{round_index}_{program}"
        small = argparse.Namespace(**{**vars(args), "warmup": 0, "frames": 3})
        started = time.monotonic_ns()
        if program == "bare":
            status, _, timings, log = run_bare(small, work, image, window, 1, run_id)
        elif program.startswith("love_"):
            status, _, timings, log = run_love(small, work, image, window, 1, program[len("love_"):], run_id, 3)
        else:
            status, _, timings, log = run_engine(small, work, game, program, 1, run_id)
        stages = []
        _, frames = read_timings(timings, stages) if os.path.exists(timings) else ([], [])
        if program in ENGINE:
            # The engine presents frames before the game's first tick (an empty canvas while the
            # game loads); the figure is its first frame that shows the game's sprite.
            if breakdown is not None:
                breakdown.append(startup_stages(started, stages, frames))
            frames = [f for f in frames if f[4] >= 0]
        presented = first_present_ns(frames)
        if status != 0 or presented is None:
            print(f"  start-up {LABELS[program]} FAILED (exit {status}; {log})", flush=True)
            out[program] = None
        else:
            out[program] = (presented - started) / 1e6
    return out


def measure_empty_tick(args, work, game, round_index):
    """The runtime's tick phase (ms per step, ticks after warm-up) of the benchmark game with nothing to
    do: what the framework itself costs per tick. Returns the per-step values or a failure text."""
    run_id = f"empty_r{round_index}"
    status, _, timings, log = run_engine(args, work, game, "empty", 0, run_id)
    sims, _ = read_timings(timings) if os.path.exists(timings) else ([], [])
    measured = sims[args.warmup:args.warmup + args.frames]
    if status != 0 or not measured:
        return f"empty tick run {round_index}: exit {status} (see {log})"
    return [s[2] / 1e6 for s in measured], [sum(s[1:7]) / 1e6 for s in measured]


RELOAD_MAIN = """# Hot reload timing game (written by bench/sprites/bench.py): draws one sprite; every save bumps
# the number bench_generation returns, and the first tick of new code logs it with the global tick.
def bench_generation
  {generation}
end

def tick(args)
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << {{ x: 624, y: 344, w: 32, h: 32, path: "sprites/bench.png", angle: args.state.tick_count }}
  generation = bench_generation
  if $bench_generation != generation
    $bench_generation = generation
    $bench_quit_at = args.state.tick_count + 30 if generation == {last}
    $qvk.append_file("reload_log.txt", "#{{generation}},#{{$qvk.__global_tick_count__}}\n")
  end
  $qvk.request_quit if $bench_quit_at && args.state.tick_count >= $bench_quit_at
end
"""


def measure_reload(args, work, image, saves):
    """Saves app/main.rb `saves` times into a running engine; returns the ms from each save to the
    first frame drawn from the new code's tick (list) and a failure text or None."""
    game = os.path.join(work, "reload_game")
    shutil.rmtree(game, ignore_errors=True)
    os.makedirs(os.path.join(game, "app"))
    os.makedirs(os.path.join(game, "sprites"))
    shutil.copyfile(image, os.path.join(game, "sprites", "bench.png"))
    shutil.copyfile(os.path.join(ROOT, "mygame", "font.ttf"), os.path.join(game, "font.ttf"))
    main_rb = os.path.join(game, "app", "main.rb")
    reload_log = os.path.join(game, "reload_log.txt")

    def save(generation):
        with open(main_rb, "w") as f:
            f.write(RELOAD_MAIN.format(generation=generation, last=saves))

    def logged():
        try:
            with open(reload_log) as f:
                return dict(tuple(int(v) for v in line.split(",")) for line in f if line.count(",") == 1)
        except (OSError, ValueError):
            return {}

    save(0)
    timings = os.path.join(work, "runs", "reload.csv")
    if os.path.exists(timings):
        os.remove(timings)
    env = dict(os.environ, VELMOR_BENCH_TIMINGS=timings)
    cmd = [os.path.join(args.build, "velmorandi"), game, "--set", "renderer.vsync", "false",
           "--set", "renderer.background_sleep", "0"]
    log_path = os.path.join(work, "runs", "reload.log")
    saved_at = {}
    with open(log_path, "w") as log:
        proc = subprocess.Popen(cmd, cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            for generation in range(saves + 1):
                deadline = time.monotonic() + 20
                while generation not in logged():
                    if proc.poll() is not None or time.monotonic() > deadline:
                        return [], f"generation {generation} never ran (see {log_path})"
                    time.sleep(0.005)
                if generation == saves:
                    break
                # Past the engine's once-a-second limit, at a varying phase of its check.
                time.sleep(1.2 + 0.37 * generation % 0.6)
                save(generation + 1)
                saved_at[generation + 1] = time.monotonic_ns()
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    _, frames = read_timings(timings) if os.path.exists(timings) else ([], [])
    ticks = logged()
    latencies = []
    for generation, at in saved_at.items():
        drawn = [f for f in frames if f[4] >= ticks[generation]]
        if not drawn:
            return latencies, f"no frame drawn for generation {generation} (see {timings})"
        latencies.append((first_present_ns(drawn) - at) / 1e6)
    return latencies, None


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


def spread_text(spread):
    return "" if spread != spread else f"±{100 * spread / 2:.0f}%"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory (default build/)")
    parser.add_argument("--sizes", default="1000,5000,10000,20000,40000", help="sprite counts, comma separated")
    parser.add_argument("--programs", default=",".join(PROGRAMS), help="subset of " + ",".join(PROGRAMS))
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds at least (default 3)")
    parser.add_argument("--max-rounds", type=int, default=8,
                        help="rounds at most: rounds are added until every ratio's spread is under --spread")
    parser.add_argument("--spread", type=float, default=0.10,
                        help="(max - min) / median of a ratio's per-round values to stop at (default 0.10)")
    parser.add_argument("--warmup", type=int, default=60, help="frames dropped at the start of every run")
    parser.add_argument("--frames", type=int, default=120, help="frames measured per run after warm-up")
    parser.add_argument("--seed", type=int, default=12345, help="scene seed (non-zero)")
    parser.add_argument("--timeout", type=float, default=180.0, help="seconds before a run is killed")
    parser.add_argument("--startup-runs", type=int, default=5, help="start-up runs per program (0: none)")
    parser.add_argument("--reloads", type=int, default=8, help="saves of app/main.rb timed (0: none)")
    parser.add_argument("--empty-runs", type=int, default=3, help="runs of the empty game (0: none)")
    parser.add_argument("--love", default=shutil.which("love") or "love", help="the LÖVE 11.4 executable")
    parser.add_argument("--csv", default=None, help="results CSV (default BUILD/bench_sprites/results.csv)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)  # the runs start in the work directory
    sizes = [int(s) for s in args.sizes.split(",") if s]
    programs = [p for p in args.programs.split(",") if p]
    if (any(p not in PROGRAMS for p in programs) or not sizes or args.rounds < 1 or args.max_rounds < args.rounds
            or args.frames < 1 or args.seed == 0 or args.startup_runs < 0 or args.reloads < 0 or args.empty_runs < 0):
        parser.error("bad --programs, --sizes, --rounds, --max-rounds, --frames, --seed, --startup-runs or --reloads")
    if any(p.startswith("love_") for p in programs) and not shutil.which(args.love):
        sys.exit(f"LÖVE not found ({args.love}): run.sh installs the Debian package love")

    work = os.path.join(args.build, "bench_sprites")
    os.makedirs(os.path.join(work, "runs"), exist_ok=True)
    csv_path = args.csv or os.path.join(work, "results.csv")
    game, image = prepare_game(work)
    os.environ.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")

    # A short engine run first: it must start, and its window size is the other programs'.
    status, _, _, probe_log = run_engine(argparse.Namespace(**{**vars(args), "warmup": 0, "frames": 2}),
                                         work, game, "hash", 10, "probe")
    window = engine_window(probe_log)
    if status != 0 or window is None:
        sys.exit(f"the engine did not run the benchmark game (exit {status}); see {probe_log}")
    print(f"sprite benchmark: sizes {sizes}, {args.rounds} to {args.max_rounds} rounds x ({args.warmup} warm-up + "
          f"{args.frames} measured frames), window {window[0]}x{window[1]}, logical canvas 1280x720; "
          f"load average at start {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)

    samples = {(p, n): Sample() for p in programs for n in sizes}
    references = [(label, ref) for label, ref in REFERENCES if ref in programs]
    loads = []
    started = time.monotonic()
    rounds_run = 0
    for r in range(args.max_rounds):
        # Every round visits every (N, program) pair; the program order turns each round so none
        # always runs first after another's heavy run.
        for n in sizes:
            shift = r % len(programs)
            for program in programs[shift:] + programs[:shift]:
                run_id = f"r{r}_{program}_{n}"
                status, rss, timings, log = run_program(args, work, game, image, window, program, n, run_id)
                sample = samples[(program, n)]
                drained = []
                sims, frames = read_timings(timings, None, drained) if os.path.exists(timings) else ([], [])
                if status != 0 or len(frames) < args.warmup + args.frames + 1:
                    sample.failures.append(f"{run_id}: exit {status}, {len(frames)} frames (see {log})")
                    print(f"  round {r + 1}: {LABELS[program]} N={n} FAILED (exit {status}; {log})", flush=True)
                    continue
                sample.add(sims, frames, args.warmup, args.frames, rss, r, drained[0] if drained else None)
                cpu = f", CPU {sample.cpu[-1]:7.2f} ms/frame" if sample.cpu else ""
                drawn = f", drawn {sample.round_drawn[r]:7.2f} ms/frame" if r in sample.round_drawn else ""
                print(f"  round {r + 1}: {LABELS[program]:<18} N={n:<6} median "
                      f"{sample.round_median[r]:7.2f} ms{cpu}{drawn}", flush=True)
        loads.append(os.getloadavg()[0])
        rounds_run = r + 1
        if rounds_run < args.rounds:
            continue
        spreads = [ratio_spread(samples[(p, n)], samples[(ref, n)])[1]
                   for n in sizes for p in programs for _, ref in references if p != ref]
        worst = max((v for v in spreads if v == v), default=float("nan"))
        print(f"  after round {rounds_run}: widest ratio spread {spread_text(worst) or '-'} "
              f"(load average {loads[-1]:.1f})", flush=True)
        if not worst > args.spread:
            break
    elapsed = time.monotonic() - started

    columns = ["n", "program", "frames", "rounds", "frame_median_ms", "frame_p95_ms", "cpu_ms_per_frame",
               "fps_median"]
    for label, ref in REFERENCES:
        columns += [f"vs_{ref}", f"vs_{ref}_spread"]
    columns += ["drawn_ms_per_frame"]
    for label, ref in REFERENCES:
        columns += [f"drawn_vs_{ref}", f"drawn_vs_{ref}_spread"]
    columns += ["tick_ms", "gc_ms", "encode_ms", "handoff_ms", "step_ms", "render_run_ms", "render_present_ms",
                "render_frame_ms", "peak_rss_mib", "failed_runs"]
    rows = []
    for n in sizes:
        for program in programs:
            s = samples[(program, n)]
            frame_median = median(s.intervals)
            sim_cols = [median([row[i] for row in s.sim]) for i in range(6)] if s.sim else [float("nan")] * 6
            step = median([sum(row) for row in s.sim]) if s.sim else float("nan")
            row = {
                "n": n, "program": program, "frames": len(s.intervals), "rounds": len(s.round_median),
                "frame_median_ms": frame_median, "frame_p95_ms": p95(s.intervals),
                "cpu_ms_per_frame": median(s.cpu),
                "fps_median": 1000.0 / frame_median if frame_median == frame_median and frame_median > 0 else float("nan"),
                "tick_ms": sim_cols[1], "gc_ms": sim_cols[2], "encode_ms": sim_cols[3], "handoff_ms": sim_cols[4],
                "step_ms": step,
                "render_run_ms": median([f[1] for f in s.render]),
                "render_present_ms": median([f[2] for f in s.render]),
                "render_frame_ms": median([sum(f) for f in s.render]),
                "peak_rss_mib": max(s.rss_kib) / 1024.0 if s.rss_kib else float("nan"),
                "failed_runs": len(s.failures),
            }
            row["drawn_ms_per_frame"] = median(list(s.round_drawn.values()))
            for _, ref in REFERENCES:
                other = samples.get((ref, n))
                for prefix, field in (("vs", "round_median"), ("drawn_vs", "round_drawn")):
                    if other is None or ref == program:
                        row[f"{prefix}_{ref}"], row[f"{prefix}_{ref}_spread"] = float("nan"), float("nan")
                        continue
                    ratios, spread = ratio_spread(s, other, field)
                    row[f"{prefix}_{ref}"] = median(ratios)
                    row[f"{prefix}_{ref}_spread"] = spread
            rows.append(row)

    with open(csv_path, "w") as f:
        f.write(",".join(columns) + "\n")
        for row in rows:
            f.write(",".join(str(row[c]) if isinstance(row[c], (int, str)) else fmt(row[c], 3) for c in columns) + "\n")

    ratio_heads = "".join(f" {label:>13}" for label, ref in references)
    head = (f"{'N':>6} {'program':<18} {'median':>7} {'p95':>7} {'fps':>6} {'CPU/fr':>7}{ratio_heads} | {'RSS MiB':>7}")
    print()
    print(f"Frame time in ms (median and p95 of the time between presents), process CPU ms per frame "
          f"(median over rounds), and each ratio of frame times as the median of its per-round values "
          f"± half their range; {rounds_run} rounds, load average per round "
          f"{', '.join(f'{v:.0f}' for v in loads)} on {os.cpu_count()} CPUs.")
    print(head)
    print("-" * len(head))
    for row in rows:
        ratios = "".join(f" {fmt(row[f'vs_{ref}']):>6} {spread_text(row[f'vs_{ref}_spread']):>6}"
                         for label, ref in references)
        print(f"{row['n']:>6} {LABELS[row['program']]:<18} {fmt(row['frame_median_ms']):>7} "
              f"{fmt(row['frame_p95_ms']):>7} {fmt(row['fps_median'], 0):>6} {fmt(row['cpu_ms_per_frame']):>7}"
              f"{ratios} | {fmt(row['peak_rss_mib'], 0):>7}"
              + (f"  ({row['failed_runs']} runs failed)" if row["failed_runs"] else ""))

    head = f"{'N':>6} {'program':<18} {'drawn':>7} {'fps':>6}{ratio_heads}"
    print()
    print("Drawing rate, the same measure for every program: each run ends by waiting until every frame it "
          "presented is drawn (glFinish); ms per frame drawn = that time from the first measured frame's start "
          "over the frames presented since (median over rounds), and each ratio of it as the median of its "
          "per-round values ± half their range.")
    print(head)
    print("-" * len(head))
    for row in rows:
        ratios = "".join(f" {fmt(row[f'drawn_vs_{ref}']):>6} {spread_text(row[f'drawn_vs_{ref}_spread']):>6}"
                         for label, ref in references)
        d = row["drawn_ms_per_frame"]
        print(f"{row['n']:>6} {LABELS[row['program']]:<18} {fmt(d):>7} "
              f"{fmt(1000.0 / d if d == d and d > 0 else float('nan'), 0):>6}{ratios}")

    phase_rows = [row for row in rows if row["program"] in ENGINE or row["program"] == "bare"]
    if phase_rows:
        head = (f"{'N':>6} {'program':<18} | {'tick':>6} {'gc':>5} {'encode':>6} {'hand':>5} {'step':>6} | "
                f"{'run':>6} {'present':>7} {'render':>6}")
        print()
        print("Phases in ms (medians): the simulation per step, the render frame on the main thread.")
        print(head)
        print("-" * len(head))
        for row in phase_rows:
            print(f"{row['n']:>6} {LABELS[row['program']]:<18} | {fmt(row['tick_ms']):>6} {fmt(row['gc_ms']):>5} "
                  f"{fmt(row['encode_ms']):>6} {fmt(row['handoff_ms'], 3):>5} {fmt(row['step_ms']):>6} | "
                  f"{fmt(row['render_run_ms']):>6} {fmt(row['render_present_ms']):>7} {fmt(row['render_frame_ms']):>6}")

    print()
    print(f"Largest N holding 60 fps (frame time <= {FRAME_BUDGET_MS:.2f} ms), by median / by p95:")
    for program in programs:
        mine = sorted((r for r in rows if r["program"] == program), key=lambda r: r["n"])
        print(f"  {LABELS[program]:<18} {largest_holding(mine, 'frame_median_ms'):>6} / "
              f"{largest_holding(mine, 'frame_p95_ms')}")
    every = [largest_holding(sorted((r for r in rows if r["program"] == p), key=lambda r: r["n"]), "frame_median_ms")
             for p in programs]
    held = [v for v in every if v != "none"]
    print(f"  every program      {min(held) if len(held) == len(every) else 'none':>6} (by median)")

    failures = [f for s in samples.values() for f in s.failures]
    if any(p in ENGINE for p in programs) and args.empty_runs:
        ticks, steps = [], []
        for r in range(args.empty_runs):
            got = measure_empty_tick(args, work, game, r)
            if isinstance(got, str):
                failures.append(got)
                continue
            ticks += got[0]
            steps += got[1]
        print()
        print(f"Empty tick (engine, a game whose tick does nothing; {args.empty_runs} runs x {args.frames} ticks after "
              f"{args.warmup} warm-up, load average {os.getloadavg()[0]:.0f}):")
        print(f"  tick phase (the framework's work around the game's tick) median {fmt(median(ticks), 3)} ms, "
              f"p95 {fmt(p95(ticks), 3)} ms;  whole simulation step median {fmt(median(steps), 3)} ms")
    startup_programs = [p for p in ("hash", "bare", "love_draw") if p in programs]
    if args.startup_runs and startup_programs:
        times = {p: [] for p in startup_programs}
        breakdown = []
        for r in range(args.startup_runs):
            for program, ms in measure_startup(args, work, game, image, window, startup_programs, r,
                                               breakdown).items():
                if ms is None:
                    failures.append(f"start-up run {r} of {program}")
                else:
                    times[program].append(ms)
        print()
        print(f"Start-up: process start to the first presented frame of one sprite, ms over {args.startup_runs} runs "
              f"(load average {os.getloadavg()[0]:.0f}):")
        for program in startup_programs:
            t = times[program]
            print(f"  {LABELS[program]:<18} median {fmt(median(t), 0):>5}   min {fmt(min(t) if t else float('nan'), 0):>5}"
                  f"   max {fmt(max(t) if t else float('nan'), 0):>5}")
        if "hash" in times and "love_draw" in times and times["hash"] and times["love_draw"]:
            pairs = [e / l for e, l in zip(times["hash"], times["love_draw"])]
            print(f"  engine / LÖVE      median {median(pairs):5.2f} of the per-run ratios (runs interleave)")
        breakdown = [b for b in breakdown if b]
        if breakdown:
            # Stages named alike in every run; the median of each step over the runs.
            names = [name for name, _ in breakdown[0]]
            print("  engine start-up by stage (median ms; the framework loads on its own thread while the"
                  " window and renderer are made, the VM boots on its own thread while the driver builds its"
                  " drawing code):")
            for i, name in enumerate(names):
                steps = [b[i][1] for b in breakdown if len(b) > i and b[i][0] == name]
                print(f"    {name:<32} {median(steps):7.1f}")
    if args.reloads:
        latencies, failure = measure_reload(args, work, image, args.reloads)
        print()
        print(f"Hot reload (engine only; LÖVE has none): saving app/main.rb to the first frame drawn by the new "
              f"code, ms over {len(latencies)} saves (load average {os.getloadavg()[0]:.0f}):")
        if latencies:
            print(f"  engine             median {median(latencies):5.0f}   min {min(latencies):5.0f}   "
                  f"max {max(latencies):5.0f}   (the engine looks at the file's time and size about once a second)")
        if failure:
            failures.append(f"hot reload: {failure}")
    print(f"\nCSV: {csv_path}   raw per-run timings: {os.path.join(work, 'runs')}   ({elapsed / 60:.1f} min of rounds)")
    for f in failures:
        print(f"failed: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
