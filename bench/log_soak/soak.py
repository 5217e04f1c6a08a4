#!/usr/bin/env python3
"""Log soak under load: does standard output account for every log line when the machine is loaded?
A game puts LINES lines a tick (2,000 by default) with standard output redirected to a file, while
busy loops load the CPUs the engine is pinned to; after --seconds the engine is asked to quit
(SIGTERM). Not a test: how many lines are lost depends on the machine and its load; what must hold
on any machine is that every line lost is counted.

  bench/log_soak/soak.py [--exe LABEL=PATH ...] [--seconds 60] [--lines 2000] [--cpus 1] [--load 20]
                         [--max-file-mb 64] [--stdout file|slow-pipe] [--rounds 1] [--keep]

--cpus N pins the engine and --load busy loops to the last N CPUs this process may use: 20 busy
loops on one CPU give the engine's threads about what a load average of 150 gives them on an 8-core
machine, and leave the other CPUs to whoever shares the machine. --max-file-mb sets log.max_file_mb,
so the log file reaches its bound within the run (at 2,000 lines a tick the default 256 MB takes
minutes). --stdout slow-pipe sends standard output through a pipe read 4 KiB every 10 ms (400 KB/s,
a slow terminal or log collector) instead of straight to a file. Builds given with --exe run in turn
within every round, so the load hits them alike.

Each run prints the lines the game logged; what the log file has and counts (lines in it, the
entries its "dropped here" notes stand for, the lines its bound left out); what standard output has
and what is counted for it (its own "dropped here" notes, the log file's counts of what it did not
get, and the lines being written when the engine ended, which it may have); and the lines lost
without a count (the log file's entries less what standard output has or counts for). Then how long
the quit took and the exit status (1 when the quit watchdog ended the engine after 5 seconds).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from log_notes import account  # noqa: E402

GAME = """
PAD = "." * 40

def tick args
  $n ||= 0
  LINES.times do
    puts "soak #{$n} #{PAD}"
    $n += 1
  end
  $qvk.write_file("count.txt", $n.to_s) if Kernel.tick_count % 30 == 0
end

def shutdown args
  $qvk.write_file("count.txt", $n.to_s)
end
"""

METADATA = "devid=bench\ndevtitle=Bench\ngameid=soak\ngametitle=Soak\nversion=1\n"


def last_cpus(n):
    cpus = sorted(os.sched_getaffinity(0))
    return set(cpus[-n:])


def start_load(cpus, count):
    busy = []
    for _ in range(count):
        busy.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                     preexec_fn=lambda: os.sched_setaffinity(0, cpus)))
    return busy


def stop_load(busy):
    for p in busy:
        p.kill()
    for p in busy:
        p.wait()


class SlowReader(threading.Thread):
    """Copies a pipe to a file, 4 KiB every 10 ms, until the pipe ends."""

    def __init__(self, fd, path):
        super().__init__(daemon=True)
        self.fd = fd
        self.path = path

    def run(self):
        with open(self.path, "wb") as out:
            while True:
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    return
                out.write(chunk)
                time.sleep(0.01)   # the reader's pace


def run(exe, args, cpus):
    work = tempfile.mkdtemp(prefix="log_soak_")
    try:
        engine = os.path.join(work, "velmorandi")
        try:
            os.link(exe, engine)
        except OSError:
            shutil.copy2(exe, engine)
        game = os.path.join(work, "game")
        os.makedirs(os.path.join(game, "app"))
        os.makedirs(os.path.join(game, "metadata"))
        with open(os.path.join(game, "app", "main.rb"), "w") as f:
            f.write(GAME.replace("LINES", str(args.lines)))
        with open(os.path.join(game, "metadata", "game_metadata.txt"), "w") as f:
            f.write(METADATA)
        font = os.environ.get("VELMOR_TEST_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
        if os.path.exists(font):
            shutil.copy2(font, os.path.join(game, "font.ttf"))
        out_path = os.path.join(work, "stdout.txt")
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
        busy = start_load(cpus, args.load)
        try:
            reader = None
            if args.stdout == "slow-pipe":
                read_end, out = os.pipe()
                reader = SlowReader(read_end, out_path)
                reader.start()
            else:
                out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                proc = subprocess.Popen([engine, game, "--set", "log.max_file_mb", str(args.max_file_mb)], cwd=work,
                                        env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                        preexec_fn=lambda: os.sched_setaffinity(0, cpus))
            finally:
                os.close(out)
            # The soak's length (not a wait for the engine).
            try:
                proc.wait(timeout=args.seconds)
            except subprocess.TimeoutExpired:
                pass
            asked = time.time()
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=120)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            took = time.time() - asked
            if reader:
                reader.join()
                os.close(read_end)
        finally:
            stop_load(busy)
        with open(os.path.join(work, "logs", "soak.log"), "rb") as f:
            log_text = f.read().decode("utf-8", "replace")
        with open(out_path, "rb") as f:
            out_text = f.read().decode("utf-8", "replace")
        try:
            with open(os.path.join(game, "count.txt")) as f:
                count = int(f.read().strip() or 0)
        except (OSError, ValueError):
            count = 0
        figures = account(log_text, out_text)
        figures.update(count=count, took=took, status=proc.returncode)
        return figures
    finally:
        if args.keep:
            print("(kept %s)" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--exe", action="append", default=[], help="LABEL=PATH (default: build/velmorandi)")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--lines", type=int, default=2000)
    ap.add_argument("--cpus", type=int, default=1)
    ap.add_argument("--load", type=int, default=20)
    ap.add_argument("--max-file-mb", type=int, default=64)
    ap.add_argument("--stdout", choices=("file", "slow-pipe"), default="file")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep each run's directory (its logs/ and stdout.txt)")
    args = ap.parse_args()
    exes = [e.split("=", 1) if "=" in e else (e, e) for e in args.exe] or [("build", os.path.join(ROOT, "build",
                                                                                                 "velmorandi"))]
    cpus = last_cpus(args.cpus)
    print("%d lines a tick, %g s, log.max_file_mb %d, standard output to a %s, engine and %d busy loops on CPUs %s; "
          "load average %.1f" % (args.lines, args.seconds, args.max_file_mb,
                                 "file" if args.stdout == "file" else "pipe read at 400 KB/s", args.load,
                                 sorted(cpus), os.getloadavg()[0]))
    for round_number in range(1, args.rounds + 1):
        for label, exe in exes:
            f = run(os.path.abspath(exe), args, cpus)
            # Standard output has or counts on_stdout entries for certain, and perhaps those being written.
            lost = max(0, f["in_file"] - f["on_stdout"] - f["maybe"])
            over = max(0, f["on_stdout"] - f["in_file"])
            print("round %d %s: the game logged %d lines. Log file: %d lines, notes count %d, bound left out %d "
                  "(%d entries). Standard output: %d lines, its notes count %d, counted as not written %d, being "
                  "written %d. Lost without a count: %d (%.2f%% of the entries); counted twice: %d. Quit in %.1f s, "
                  "status %r" % (round_number, label, f["count"], f["file_lines"], f["file_notes"], f["left_out"],
                                 f["in_file"], f["out_lines"], f["out_notes"], f["missed"], f["maybe"], lost,
                                 100.0 * lost / max(1, f["in_file"]), over, f["took"], f["status"]))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
