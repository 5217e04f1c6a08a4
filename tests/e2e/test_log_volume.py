"""A game that logs more than the log can write: a game flooding the log faster than its writer
(standard output read slowly) and a tick stuck in a loop of puts keep the engine's memory bounded;
the log file holds every line in order up to where it counts lines it dropped, logs/puts.log every
line, and the console the newest lines with a note of how many it does not show."""
import os
import re
import signal
import subprocess
import threading
import time

from harness import RSS_FACTOR, SANITIZED, check, collect, file_holds, main, rss_kib, wait_until

MIB = 1024


def engine_env():
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    if SANITIZED:
        # Freed entries wait in the sanitizer's quarantine (256 MiB by default), which would measure
        # the sanitizer, not the log.
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":quarantine_size_mb=16"
    return env


class Drain(threading.Thread):
    """Reads a pipe until it ends, keeping only a count; slowly (a few KiB every 20 ms) until fast()."""

    def __init__(self, pipe, slow):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.hurry = threading.Event()
        if not slow:
            self.hurry.set()
        self.bytes = 0

    def fast(self):
        self.hurry.set()

    def run(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 1 << 20 if self.hurry.is_set() else 4096)
            if not chunk:
                return
            self.bytes += len(chunk)
            # The slow reader's pace (not a wait for the engine): fast() ends the pause at once.
            self.hurry.wait(0.02)


def start_engine(sb, game, slow):
    """The engine on the game, its standard output read by a Drain (slowly when slow)."""
    proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=engine_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = Drain(proc.stdout, slow)
    out.start()
    return proc, out


def end_engine(proc, out):
    """Whatever a check left running ends: the engine killed if it still runs, its output read out."""
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    out.join(10)


def sample_rss(proc, seconds):
    """Resident memory (KiB) every 0.1 s for the given time while the engine runs."""
    samples = []
    end = time.time() + seconds
    while time.time() < end and proc.poll() is None:
        samples.append(rss_kib(proc.pid))
        # The sampling pace; an engine that ends stops the sampling at once.
        try:
            proc.wait(timeout=0.1)
        except subprocess.TimeoutExpired:
            pass
    return samples


def check_bounded(name, idle_kib, samples):
    """Memory stays bounded: at most 64 MiB above the idle engine at any time (what waits for the
    log's writer is bounded at 32 MiB), and no more than 24 MiB of growth from the first half of the
    samples to the second (the queue is full within the first)."""
    check(len(samples) >= 20, "%s: the engine ran while memory was sampled (%d samples)" % (name, len(samples)))
    half = len(samples) // 2
    peak = max(samples)
    growth = max(samples[half:]) - max(samples[:half])
    print("%s: idle %d MiB, peak %d MiB, growth over the second half %d MiB" % (
        name, idle_kib // MIB, peak // MIB, growth // MIB))
    check(peak - idle_kib < 64 * MIB * RSS_FACTOR,
          "%s: memory grew from %d MiB to %d MiB" % (name, idle_kib // MIB, peak // MIB))
    check(growth < 24 * MIB * RSS_FACTOR, "%s: memory still grew by %d MiB in the second half of the run: %r" % (
        name, growth // MIB, [s // MIB for s in samples[::5]]))


DROPPED = re.compile(r"\((\d+) log lines were dropped here")


def check_in_order_up_to_drops(name, log, word):
    """The log file's lines WORD N (and what follows N) come in order from 0, each gap covered by
    the lines the notes between them say were dropped. Answers (lines present, lines counted as
    dropped)."""
    text = open(log, "rb").read().decode("utf-8", "replace")
    pattern = re.compile(r"\[Game\] %s (\d+)( x+)?$" % word)
    last = -1
    dropped_since = 0
    present = 0
    dropped = 0
    for line in text.split("\r\n"):
        m = DROPPED.search(line)
        if m:
            dropped_since += int(m.group(1))
            dropped += int(m.group(1))
            continue
        m = pattern.search(line)
        if not m:
            continue
        n = int(m.group(1))
        gap = n - last - 1
        check(gap >= 0 and gap <= dropped_since,
              "%s: '%s %d' follows '%s %d' with %d lines counted as dropped between them" % (
                  name, word, n, word, last, dropped_since))
        last = n
        dropped_since = 0
        present += 1
    check(present > 0, "%s: the log file has the game's lines" % name)
    check("Logging shutting down" in text, "%s: the log file is whole" % name)
    return present, dropped


# 20,000 lines of 220 bytes a tick.
FLOOD = """
PAD = "x" * 200

def tick args
  $flood ||= 0
  $qvk.write_file("ready.txt", "ready") if Kernel.tick_count == 10
  return unless $go || ($go = $qvk.read_file("go"))
  20_000.times do
    log_debug "flood #{$flood} #{PAD}"
    $flood += 1
  end
end
"""


def test_a_game_logging_faster_than_the_writer_keeps_memory_bounded_and_the_file_counts_what_it_dropped(sb):
    game = sb.game(main_rb=FLOOD)
    # Standard output takes a few hundred KiB a second: the writer, which writes the same lines
    # there, falls behind a game that logs over a million lines a second.
    proc, out = start_engine(sb, game, slow=True)
    log = sb.path("logs", "testgame.log")
    try:
        check(wait_until(lambda: file_holds(os.path.join(game, "ready.txt"), "ready"), time.time() + 90),
              "the game never ticked")
        idle = max(sample_rss(proc, 2))
        with open(os.path.join(game, "go"), "w") as f:
            f.write("go")
        samples = sample_rss(proc, 10)
        # Standard output reads fast again, so shutdown writes what waits at once.
        out.fast()
        proc.send_signal(signal.SIGTERM)
        ended = wait_until(lambda: proc.poll() is not None, time.time() + 120)
    finally:
        end_engine(proc, out)
    check_bounded("flood", idle, samples)
    check(ended and proc.returncode == 0, "the engine quit in order (status %r)" % proc.returncode)
    present, dropped = check_in_order_up_to_drops("flood", log, "flood")
    print("flood: %d lines in the log file, %d counted as dropped" % (present, dropped))
    check(dropped > 0, "the game logged faster than the writer, yet nothing was counted as dropped")


STUCK = """
def tick args
  if Kernel.tick_count == 30
    n = 0
    until $qvk.read_file("stop")
      1000.times do
        puts "stuck #{n}"
        n += 1
      end
    end
    $qvk.write_file("stuck_count.txt", n.to_s)
  elsif Kernel.tick_count == 31
    lines = $qvk.console.log.map(&:to_s)
    note = lines.find { |l| l.include?("earlier log lines are not shown here") }
    shown = lines.count { |l| l.include?("stuck ") }
    $qvk.write_file("console.txt", "#{note}\\n#{shown}\\nDONE")
    $qvk.request_quit
  end
end
"""


def test_a_tick_stuck_in_a_loop_of_puts_keeps_memory_bounded_and_puts_log_whole(sb):
    game = sb.game(main_rb=STUCK)
    proc, out = start_engine(sb, game, slow=False)
    puts_log = sb.path("logs", "puts.log")
    try:
        check(wait_until(lambda: proc.poll() is not None or file_holds(puts_log, "stuck 0\n"), time.time() + 90),
              "the game never reached its loop")
        idle = rss_kib(proc.pid)
        samples = sample_rss(proc, 8)
        with open(os.path.join(game, "stop"), "w") as f:
            f.write("stop")
        ended = wait_until(lambda: proc.poll() is not None, time.time() + 120)
    finally:
        end_engine(proc, out)
    check_bounded("stuck", idle, samples)
    check(ended and proc.returncode == 0, "the game quit after its loop (status %r)" % proc.returncode)
    count = int(open(os.path.join(game, "stuck_count.txt")).read())
    # logs/puts.log gets every line, in order.
    lines = [line for line in open(puts_log).read().split("\n") if line.startswith("stuck ")]
    check(lines == ["stuck %d" % i for i in range(count)],
          "logs/puts.log has the %d lines in order (it has %d)" % (count, len(lines)))
    present, dropped = check_in_order_up_to_drops("stuck", sb.path("logs", "testgame.log"), "stuck")
    check(present + dropped >= count, "the log file has or counts every line: %d present, %d dropped of %d" % (
        present, dropped, count))
    # The console was given the newest lines only, after a note of how many it missed.
    note, shown, done = open(os.path.join(game, "console.txt")).read().split("\n")
    print("stuck: %d lines, the console shows %s; %s" % (count, shown, note))
    check(done == "DONE", "the game checked its console")
    check(re.search(r"\(\d+ earlier log lines are not shown here", note),
          "the console says what it does not show: %r" % note)
    check(0 < int(shown) <= 500, "the console got at most 500 of the stuck tick's lines (%s)" % shown)


if __name__ == "__main__":
    main(collect(globals()))
