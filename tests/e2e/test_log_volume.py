"""A game that logs more than the log can write: a game flooding the log faster than its writer
(standard output read slowly) and a tick stuck in a loop of puts keep the engine's memory bounded;
the log file holds every line in order up to where it counts lines it dropped, logs/puts.log every
line, and the console the newest lines with a note of how many it does not show. A standard output
read slowly but steadily holds neither the log file nor the game's own quit back. Each log file
stops at what one run writes to it and counts the rest."""
import fcntl
import os
import re
import resource
import signal
import subprocess
import threading
import time

from harness import RSS_FACTOR, SANITIZED, check, collect, file_holds, main, rss_kib, wait_until
from log_notes import BEING_WRITTEN, DROPPED, LEFT_OUT, NOT_WRITTEN, balance, stands_for

MIB = 1024
# fcntl's F_SETPIPE_SZ (Linux).
F_SETPIPE_SZ = 1031


def engine_env():
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    if SANITIZED:
        # Freed entries wait in the sanitizer's quarantine (256 MiB by default), which would measure
        # the sanitizer, not the log.
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + ":quarantine_size_mb=16"
    return env


# A slow but steady reader's pace: at most CHUNK bytes, then a pause of PAUSE seconds.
SLOW = (4096, 0.02)


class Drain(threading.Thread):
    """Reads a pipe until it ends, keeping only a count (and the text, when keep) and when it read;
    slowly (pace: at most so many bytes, then a pause of so many seconds; and, when the pace has two
    more numbers, every so many seconds a stop of so many) until fast(). Held, it reads nothing until
    release()."""

    def __init__(self, pipe, pace, keep=False, held=False):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.hurry = threading.Event()
        self.released = threading.Event()
        if not held:
            self.released.set()
        self.chunk, self.pause = (pace or (1 << 20, 0))[:2]
        self.stop_every, self.stop_for = (pace[2:] if pace and len(pace) > 2 else (0, 0))
        if not pace:
            self.hurry.set()
        self.bytes = 0
        self.keep = keep
        self.data = bytearray()
        self.read_at = []

    def fast(self):
        self.hurry.set()
        self.released.set()

    def release(self):
        self.released.set()

    def run(self):
        self.released.wait()
        next_stop = time.time() + self.stop_every
        while True:
            chunk = os.read(self.pipe.fileno(), 1 << 20 if self.hurry.is_set() else self.chunk)
            if not chunk:
                return
            self.read_at.append(time.time())
            self.bytes += len(chunk)
            if self.keep:
                self.data += chunk
            # The slow reader's pace (not a wait for the engine): fast() ends the pause at once.
            self.hurry.wait(self.pause)
            if self.stop_every and time.time() >= next_stop:
                self.hurry.wait(self.stop_for)
                next_stop = time.time() + self.stop_every


def start_engine(sb, game, pace, keep=False, pipe_bytes=None, held=False, args=()):
    """The engine on the game (with ARGS), its standard output read by a Drain (at that pace; at once
    when none; nothing until released when held), through a pipe of pipe_bytes when given (a page at
    least)."""
    stdout = subprocess.PIPE
    if pipe_bytes:
        read_end, stdout = os.pipe()
        fcntl.fcntl(read_end, F_SETPIPE_SZ, pipe_bytes)
    proc = subprocess.Popen([sb.exe, game] + list(args), cwd=sb.root, env=engine_env(), stdin=subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.DEVNULL)
    if pipe_bytes:
        os.close(stdout)
        proc.stdout = os.fdopen(read_end, "rb")
    out = Drain(proc.stdout, pace, keep, held)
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

def shutdown args
  $qvk.write_file("flood_count.txt", $flood.to_s)
end
"""


def test_a_game_flooding_the_log_keeps_memory_bounded_and_the_file_counts_every_line_it_lacks(sb):
    game = sb.game(main_rb=FLOOD)
    # Standard output takes a few hundred KiB a second, far less than a game that logs hundreds of
    # thousands of lines a second; the log's writer may fall behind it too.
    proc, out = start_engine(sb, game, SLOW)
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
    text = open(log, "rb").read().decode("utf-8", "replace")
    left_out = sum(int(n) for n in LEFT_OUT.findall(text))
    count = int(open(os.path.join(game, "flood_count.txt")).read())
    print("flood: %d lines logged; in the log file %d, counted as dropped %d, left out at its bound %d" % (
        count, present, dropped, left_out))
    # Each line the game logged is in the file or counted there: dropped where the writer fell
    # behind, or left out once the file reached what one run writes to it. The engine's line for the
    # quit signal is logged among them: not in the file, it is counted too.
    quit_line = 0 if "SIGTERM received: asking the game to quit." in text else 1
    check(present + dropped + left_out == count + quit_line,
          "the log file has or counts %d of the %d lines logged (the game's and %d of the quit signal's)" % (
              present + dropped + left_out, count + quit_line, quit_line))
    check(NOT_WRITTEN.search(text), "the log file counts the lines standard output did not take")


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
    proc, out = start_engine(sb, game, None)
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


# LINES puts a tick, each "tick N line I" and PAD; the game quits itself at tick 480. The tick it is
# at reaches tick.txt every 30 ticks, the last time as it quits.
STEADY = """
PAD = PADDING

def tick args
  LINES.times { |i| puts "tick #{Kernel.tick_count} line #{i} #{PAD}" }
  $qvk.write_file("tick.txt", Kernel.tick_count.to_s) if Kernel.tick_count % 30 == 0
  $qvk.request_quit if Kernel.tick_count == 480
end
"""
LAST_TICK = 480
STEADY_LINE = re.compile(rb"\[Game\] tick (\d+) line (\d+) ")


def last_tick_in(path):
    """The tick of the last whole game line in the log file (-1 when none yet)."""
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 65536))
            text = f.read()
    except OSError:
        return -1
    lines = STEADY_LINE.findall(text[:text.rfind(b"\r\n")])
    return int(lines[-1][0]) if lines else -1


def read_tick(game):
    try:
        with open(os.path.join(game, "tick.txt")) as f:
            return int(f.read().strip() or -1)
    except (OSError, ValueError):
        return -1


# The log file's own notes about standard output, which that stream does not get.
STREAM_ONLY_NOTE = re.compile(r"^# \[Engine\] (\(\d+ lines were not written to standard output|\(\d+ more lines were "
                              r"being written to standard output|Standard output )")


def stdout_accounts(text, out, file_lines):
    """Whether standard output (the bytes OUT) got or the log file counts each line of the log file
    (FILE_LINES of TEXT, less its notes about the stream) and one line of standard output's own
    ("Console attached"). A note that counts dropped entries stands for those: standard output's count
    of what it missed takes them in for each such note it did not get, in place of the note's one
    line. The lines being written when the engine ended may or may not have reached it."""
    out = out.decode("utf-8", "replace")
    notes = lambda found: sum(int(n) - 1 for n in found)
    want = len(file_lines) + 1 + notes(DROPPED.findall(text)) - notes(DROPPED.findall(out))
    got = out.count("\n") + sum(int(n) for n in NOT_WRITTEN.findall(text))
    return got <= want <= got + sum(int(n) for n in BEING_WRITTEN.findall(text))


def test_a_standard_output_read_slowly_but_steadily_holds_back_neither_the_log_file_nor_the_quit(sb):
    # The game logs faster than its standard output is read, for eight seconds, then quits itself.
    # Standard output takes nothing at all until the log file holds the game's lines of tick 120,
    # then is read slowly but steadily. A log file written at the reader's pace would stop where the
    # pipe filled, a few dozen ticks in, and its quit would wait for the reader until the quit
    # watchdog ended the engine. How far the file falls behind the game and how long the quit takes
    # are figures of the machine as much as of the engine: bench/pacing/work.py slow_stdout.
    cases = (
        # name, puts a tick, padding of each line, reader's pace (bytes, pause)
        ("50 lines of 80 characters a tick, read at 100 KB/s", 50, 60, (4096, 0.04)),
        ("500 short lines a tick, read 4 KB every 10 ms", 500, 0, (4096, 0.01)),
        ("500 short lines a tick, read at 400 KB/s", 500, 0, (16384, 0.04)),
    )
    held_until = 120
    for name, lines, padding, pace in cases:
        game = sb.game(name="steady_%d_%d" % (lines, pace[1] * 100),
                       main_rb=STEADY.replace("LINES", str(lines)).replace("PADDING", '"x" * %d' % padding))
        log = sb.path("logs", "testgame.log")
        proc, out = start_engine(sb, game, pace, keep=True, held=True)
        try:
            went_on = wait_until(lambda: last_tick_in(log) >= held_until or proc.poll() is not None,
                                 time.time() + 120) and last_tick_in(log) >= held_until
            out.release()
            check(went_on, "%s: while standard output took nothing the log file stopped at the lines of tick %d" % (
                name, last_tick_in(log)))
            check(wait_until(lambda: read_tick(game) >= LAST_TICK or proc.poll() is not None, time.time() + 120),
                  "%s: the game never reached its quit" % name)
            quit_at = time.time()
            ended = wait_until(lambda: proc.poll() is not None, quit_at + 60)
            took = time.time() - quit_at
        finally:
            end_engine(proc, out)
        text = open(log, "rb").read().decode("utf-8", "replace")
        print("%s: the engine ended %.2f s after the game quit" % (name, took))
        # An engine whose quit waits for the reader is ended by the quit watchdog, with status 1.
        check(ended and proc.returncode == 0, "%s: the engine ended in order after the game quit (status %r)\n%s" % (
            name, proc.returncode, text[-1500:]))
        check("took nothing" not in text, "%s: the log file gave standard output up\n%s" % (name, text[-1500:]))
        # Every line the game logged, in order, then the engine's closing lines.
        got = [(int(t), int(i)) for t, i in STEADY_LINE.findall(text.encode())]
        first = got[0][0] if got else 0
        want = [(t, i) for t in range(first, LAST_TICK + 1) for i in range(lines)]
        check(first <= 1 and got == want, "%s: the log file has %d of the game's %d lines in order" % (
            name, len(got), len(want)))
        check(text.endswith("* [Engine] Logging shutting down\r\n") and "Quit requested" in text,
              "%s: the log file ends in order\n%s" % (name, text[-1500:]))
        # Standard output got whole lines, in order, as many as it took; the log file counts the rest.
        taken = [(int(t), int(i)) for t, i in STEADY_LINE.findall(bytes(out.data))]
        check(len(taken) > 0 and taken == sorted(taken), "%s: standard output took lines in order" % name)
        missed = sum(int(n) for n in NOT_WRITTEN.findall(text))
        print("%s: standard output took %d of the game's lines; the log file counts %d lines it did not get" % (
            name, len(taken), missed))
        # Standard output gets every log line (the log file's, less its notes about the stream itself)
        # and one line of the engine's own ("Console attached"): what it did not take, the file counts.
        file_lines = [line for line in text.split("\r\n")[:-1] if not STREAM_ONLY_NOTE.search(line)]
        stdout_lines = bytes(out.data).count(b"\n")
        check(missed > 0 and stdout_accounts(text, bytes(out.data), file_lines),
              "%s: standard output took %d lines, the log file counts %d more, of the %d it has" % (
                  name, stdout_lines, missed, len(file_lines)))
        os.remove(log)


def test_a_standard_output_that_takes_nothing_for_a_while_still_gets_lines_until_the_engine_ends(sb):
    # A pipe takes text in whole pages: a reader slower than a page a second, or one that stops for
    # most of a second, leaves it full for more than a second at a time while it reads all along.
    # Through a pipe of one page, 20 lines a tick for eight seconds.
    cases = (
        # name, reader's pace (bytes, pause, and every so many seconds a stop of so many)
        ("read at 3 KB/s", (300, 0.1)),
        ("a line every 5 ms, stopping 0.9 s every 2 s", (100, 0.005, 2.0, 0.9)),
    )
    half = LAST_TICK // 2
    for name, pace in cases:
        game = sb.game(name="slow_%d" % pace[0], main_rb=STEADY.replace("LINES", "20").replace("PADDING", '"x" * 60'))
        log = sb.path("logs", "testgame.log")
        proc, out = start_engine(sb, game, pace, keep=True, pipe_bytes=4096)
        try:
            check(wait_until(lambda: read_tick(game) >= half or proc.poll() is not None, time.time() + 120,
                             interval=0.05), "%s: the game never reached its tick %d" % (name, half))
            at_half = out.bytes
            check(wait_until(lambda: read_tick(game) >= LAST_TICK or proc.poll() is not None, time.time() + 120,
                             interval=0.05), "%s: the game never reached its quit" % name)
            # The second half of the run lasts four seconds at least (the game ticks 60 times a
            # second at most), more than a pipe's worth at the reader's pace.
            second_half = out.bytes - at_half
            quit_at = time.time()
            ended = wait_until(lambda: proc.poll() is not None, quit_at + 60)
            took = time.time() - quit_at
            # What is left in the pipe is read at once.
            out.fast()
        finally:
            end_engine(proc, out)
        text = open(log, "rb").read().decode("utf-8", "replace")
        print("%s: standard output took %d bytes, %d of them in the second half of the run; the engine ended "
              "%.2f s after the game quit" % (name, out.bytes, second_half, took))
        check(ended and proc.returncode == 0, "%s: the engine ended in order after the game quit (status %r)\n%s" % (
            name, proc.returncode, text[-1500:]))
        check(second_half > 4096, "%s: standard output got %d bytes in the second half of the run: the engine "
              "stopped filling its pipe" % (name, second_half))
        check("took nothing" not in text and "Logging shutting down" in text,
              "%s: the log file gave standard output up\n%s" % (name, text[-1500:]))
        # Whole lines, in order; the log file counts what standard output had not taken at the end.
        taken = [(int(t), int(i)) for t, i in STEADY_LINE.findall(bytes(out.data))]
        check(len(taken) > 0 and taken == sorted(taken), "%s: standard output took lines in order" % name)
        file_lines = [line for line in text.split("\r\n")[:-1] if not STREAM_ONLY_NOTE.search(line)]
        missed = sum(int(n) for n in NOT_WRITTEN.findall(text))
        check(stdout_accounts(text, bytes(out.data), file_lines),
              "%s: standard output took %d lines, the log file counts %d more, of the %d it has" % (
                  name, bytes(out.data).count(b"\n"), missed, len(file_lines)))
        os.remove(log)


def test_a_second_quit_signal_while_the_game_quits_with_standard_output_read_slowly_ends_the_log_with_its_line(sb):
    game = sb.game(main_rb=STEADY.replace("LINES", "50").replace("PADDING", '"x" * 60'))
    proc, out = start_engine(sb, game, (4096, 0.04))
    log = sb.path("logs", "testgame.log")
    try:
        # The game quits itself; standard output, megabytes behind, gets half a second more while the
        # engine ends, and the signals come within it.
        check(wait_until(lambda: read_tick(game) >= LAST_TICK or proc.poll() is not None, time.time() + 90,
                         interval=0.01), "the game never reached its quit")
        # Two different signals: they never merge into one, and the second is never taken for the
        # first sent twice (as the same signal again within a moment is).
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGINT)
        ended = wait_until(lambda: proc.poll() is not None, time.time() + 60)
    finally:
        end_engine(proc, out)
    text = open(log, "rb").read().decode("utf-8", "replace")
    check(ended and proc.returncode == 1, "a second signal ended the engine at once (status %r)" % proc.returncode)
    check(text.endswith("! [Engine] Second quit signal: ending the engine at once.\r\n"
                        "* [Engine] Logging shutting down\r\n"), "the log file ends with why\n" + text[-1500:])
    got = [(int(t), int(i)) for t, i in STEADY_LINE.findall(text.encode())]
    first = got[0][0] if got else 0
    check(len(got) > 0 and got == [(first + n // 50, n % 50) for n in range(len(got))],
          "the game's lines are in the log file in order")


# Logs 500 lines a tick from "go" on, five ticks long, then holds its tick until "release" appears.
HOLDS_AFTER_LOGGING = """
def tick args
  $qvk.write_file("ready.txt", "ready") if Kernel.tick_count == 10
  return unless Kernel.tick_count > 10 && ($go ||= $qvk.stat_file("go"))
  $hold_at ||= Kernel.tick_count + 5
  500.times { |i| log_debug "tick #{Kernel.tick_count} line #{i} #{"x" * 100}" } if Kernel.tick_count < $hold_at
  if Kernel.tick_count == $hold_at
    $qvk.write_file("holding.txt", "yes")
    nil until $qvk.stat_file("release")
  end
end

def shutdown args
  $qvk.write_file("shutdown_ran.txt", "yes")
end
"""


class PipeReader(threading.Thread):
    """Reads a named pipe (opened at once, whether or not a writer came yet) until stop(), except
    while paused."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.paused = threading.Event()
        self.stopped = threading.Event()
        self.data = bytearray()

    def run(self):
        while not self.stopped.is_set():
            chunk = b""
            if not self.paused.is_set():
                try:
                    chunk = os.read(self.fd, 1 << 16)
                except BlockingIOError:
                    pass
            if chunk:
                self.data += chunk
            else:
                # Nothing to read now (or paused): look again in a moment.
                self.stopped.wait(0.005)
        os.close(self.fd)

    def stop(self):
        self.stopped.set()
        self.join(10)


def test_a_second_quit_signal_stops_the_orderly_end_where_it_is_until_the_log_has_its_line(sb):
    # The log file is a named pipe that stops taking lines for a while (as a log kept on a share that
    # stalls): the final flush of the second signal waits for the log's writer, stuck in a write. The
    # engine's orderly end must not go on meanwhile (run the game's shutdown method, close the file
    # system and SDL under the flush): it stops where it is, and the process ends with status 1 once
    # the log file has its line.
    game = sb.game(main_rb=HOLDS_AFTER_LOGGING)
    os.makedirs(sb.path("logs"), exist_ok=True)
    fifo = sb.path("logs", "engine.fifo")
    os.mkfifo(fifo)
    reader = PipeReader(fifo)
    reader.start()
    err_path = sb.path("stderr.txt")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([sb.exe, game, "--set", "log.filename", "logs/engine.fifo"], cwd=sb.root,
                                env=engine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    said = "Second quit signal: ending the engine at once."
    try:
        check(wait_until(lambda: os.path.exists(os.path.join(game, "ready.txt")) or proc.poll() is not None,
                         time.time() + 90), "the game never ticked")
        # 2,500 lines of 140 bytes fill the pipe many times over: the log's writer is stuck in a write.
        reader.paused.set()
        open(os.path.join(game, "go"), "w").close()
        check(wait_until(lambda: os.path.exists(os.path.join(game, "holding.txt")) or proc.poll() is not None,
                         time.time() + 60), "the game never logged its lines")
        # Two different signals never merge into one. Then the game's tick returns, and its quit could
        # go on to the shutdown while the log's writer is still stuck: the orderly end gets time to run
        # the game's shutdown method (what it must not do now) before the log file takes lines again.
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGINT)
        open(os.path.join(game, "release"), "w").close()
        # Standard error must say it while the log's writer is still stuck; a loaded machine may take
        # long to deliver the signals, and the orderly end gets all that time to go wrong.
        told = wait_until(lambda: file_holds(err_path, said) or proc.poll() is not None, time.time() + 60) \
            and file_holds(err_path, said)
        reader.paused.clear()
        ended = wait_until(lambda: proc.poll() is not None, time.time() + 30)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        reader.stop()
    text = bytes(reader.data).decode("utf-8", "replace")
    check(ended and proc.returncode == 1, "the engine ended at once with status 1 (status %r)\n%s" % (
        proc.returncode, text[-1000:]))
    err = open(err_path, "rb").read().decode("utf-8", "replace")
    check(told, "standard error said at once that the engine was ending, before the log file took its line: %r\n%s"
          % (err[-300:], text[-1000:]))
    check(not os.path.exists(os.path.join(game, "shutdown_ran.txt")),
          "the orderly end went on under the final flush: the game's shutdown method ran after the second signal\n"
          + text[-1000:])
    check(text.endswith("! [Engine] %s\r\n* [Engine] Logging shutting down\r\n" % said),
          "the log file ends with why\n" + text[-1000:])
    got = [(int(t), int(i)) for t, i in re.findall(r"\[Game\] tick (\d+) line (\d+) ", text)]
    check(len(got) > 0 and got == sorted(got), "the game's lines are in the log file in order")


def puts_log_lines(sb):
    """The whole lines of logs/puts.log, in order."""
    with open(sb.path("logs", "puts.log"), "rb") as f:
        return f.read().decode("utf-8", "replace").split("\n")[:-1]


# Once "go" is there, puts 400,000 short lines in one tick, then one a tick until it finds "quit".
FLOODS_SHORT_LINES = """
def tick args
  $qvk.write_file("ready.txt", "ready") if Kernel.tick_count == 10
  return unless Kernel.tick_count > 10 && ($go ||= $qvk.stat_file("go"))
  $n ||= 0
  unless $flooded
    400_000.times { puts "s#{$n}"; $n += 1 }
    $flooded = true
    $qvk.write_file("flooded.txt", $n.to_s)
    return
  end
  puts "s#{$n}"
  $n += 1
  $qvk.request_quit if $qvk.stat_file("quit")
end
"""


def test_lines_dropped_while_standard_output_lags_are_counted_there_as_many_as_they_were(sb):
    # The log file is a named pipe the test stops reading: the log's writer is stuck in a write while
    # the game floods the log, and what waits for it passes its bound (the game's lines are dropped,
    # and a note counts them in their place). Short lines: what the writer's queue holds fits in
    # standard output's backlog, so that note is handed to standard output too, which does not take it
    # before the engine ends (a reader that takes nothing, one that is slow). The lines the note
    # stands for are then counted with what standard output did not get, as many as they were.
    cases = (
        # name, reader's pace (bytes, pause), or None for one that reads nothing until the engine ended
        ("a reader that takes nothing", None),
        ("a reader that takes 16 KB every 20 ms", (16384, 0.02)),
    )
    for name, pace in cases:
        game = sb.game(name="short_%s" % ("paused" if pace is None else "slow"), main_rb=FLOODS_SHORT_LINES)
        os.makedirs(sb.path("logs"), exist_ok=True)
        fifo = sb.path("logs", "engine.fifo")
        for path in (fifo, sb.path("logs", "puts.log")):
            if os.path.exists(path):
                os.remove(path)
        os.mkfifo(fifo)
        reader = PipeReader(fifo)
        reader.start()
        proc, out = start_engine(sb, game, pace, keep=True, held=pace is None,
                                 args=("--set", "log.filename", "logs/engine.fifo"))
        try:
            check(wait_until(lambda: os.path.exists(os.path.join(game, "ready.txt")) or proc.poll() is not None,
                             time.time() + 90), "%s: the game never ticked" % name)
            reader.paused.set()
            open(os.path.join(game, "go"), "w").close()
            check(wait_until(lambda: os.path.exists(os.path.join(game, "flooded.txt")) or proc.poll() is not None,
                             time.time() + 300), "%s: the game never flooded the log" % name)
            reader.paused.clear()
            # The note comes once the writer made room again, with the game's next line.
            check(wait_until(lambda: DROPPED.search(bytes(reader.data[-(1 << 20):]).decode("utf-8", "replace"))
                             or proc.poll() is not None, time.time() + 120),
                  "%s: the log file never said where it dropped lines" % name)
            open(os.path.join(game, "quit"), "w").close()
            ended = wait_until(lambda: proc.poll() is not None, time.time() + 120)
            out.fast()
            # The reader takes what the named pipe still holds.
            wait_until(lambda: bytes(reader.data[-100:]).endswith(b"Logging shutting down\r\n"), time.time() + 30)
        finally:
            end_engine(proc, out)
            reader.stop()
        text = bytes(reader.data).decode("utf-8", "replace")
        check(ended and proc.returncode == 0, "%s: the engine ended in order (status %r)\n%s" % (
            name, proc.returncode, text[-1500:]))
        check(text.endswith("Logging shutting down\r\n"), "%s: the log file is whole\n%s" % (name, text[-1500:]))
        check(stands_for(DROPPED, text) > 0, "%s: the flood passed what waits for the writer" % name)
        figures, problems = balance(puts_log_lines(sb), text, bytes(out.data).decode("utf-8", "replace"))
        print("%s: %s" % (name, figures))
        check(not problems, "%s: %s\n%s" % (name, "; ".join(problems), text[-1500:]))


# 200 puts and 200 log a tick, of about 220 bytes each: 2.6 MB to each log file in a second.
BOUNDED = """
PAD = "x" * 200

def tick args
  $count ||= 0
  200.times do |i|
    puts "puts #{$count} #{PAD}"
    log "log #{$count} #{PAD}"
    $count += 1
  end
  $qvk.request_quit if Kernel.tick_count == 60
end

def shutdown args
  $qvk.write_file("count.txt", $count.to_s)
end
"""
KEPT_LEFT_OUT = re.compile(r"\((\d+) lines \([\d.]+ MB\) were left out of this file in this run")


def test_each_log_file_stops_at_what_one_run_writes_to_it_and_counts_the_rest(sb):
    game = sb.game(main_rb=BOUNDED)
    r = sb.run(game, "--set", "log.max_file_mb", "1", timeout=120)
    check(r.returncode == 0, "the game quit in order", r)
    count = int(open(os.path.join(game, "count.txt")).read())
    cases = (
        # file, the game's lines in it, the line that says the bound was reached, the count at its end
        ("testgame.log", r"\[Game\] (?:puts|log) \d+ x", "This log file reached 1 MB, what one run writes to it",
         LEFT_OUT, 2 * count),
        ("puts.log", r"^puts \d+ x", "(This file reached 1 MB written in this run", KEPT_LEFT_OUT, count),
        ("all.log", r"^log \d+ x", "(This file reached 1 MB written in this run", KEPT_LEFT_OUT, count),
    )
    for name, line, reached, left_out, logged in cases:
        path = sb.path("logs", name)
        text = open(path, "rb").read().decode("utf-8", "replace")
        size = os.path.getsize(path)
        present = len(re.findall(line, text, re.M))
        counted = sum(int(n) for n in left_out.findall(text))
        print("%s: %d bytes, %d of the game's %d lines, %d counted as left out" % (name, size, present, logged, counted))
        # The bound, and the few lines of the log's own past it.
        check(size <= (1 << 20) + 1000, "%s: %d bytes, more than its bound of 1 MB" % (name, size))
        check(reached in text, "%s: says it reached its bound" % name)
        check(present > 0 and present + counted == logged, "%s: has %d and counts %d of the %d lines logged" % (
            name, present, counted, logged))
    check(r.log().endswith("Logging shutting down\r\n"), "the log file still ends with its closing line")


# A 50 MB String logged each way a game logs, one every 10 ticks once "go" is there; each call's
# time and how late the tick after it began go to results.txt, then what the console holds.
HUGE_LINE = """
CALLS = [
  ["puts", ->(t) { puts t }],
  ["log", ->(t) { log t }],
  ["log_info", ->(t) { log_info t }],
  ["$qvk.log_info", ->(t) { $qvk.log_info t }],
  ["log_warn", ->(t) { log_warn t }],
]

def tick args
  now = Time.now.to_f
  if Kernel.tick_count == 20
    $big = "y" * 50_000_000
    $calls = CALLS.dup
    $results = []
    $qvk.write_file("ready.txt", "ready")
  end
  return unless $big && ($go ||= $qvk.stat_file("go"))
  if $after
    $results << "#{$name}|#{$took}|#{now - $after}"
    $after = nil
  elsif !$calls.empty? && Kernel.tick_count % 10 == 0
    $name, call = $calls.shift
    start = Time.now.to_f
    call.call($big)
    $after = Time.now.to_f
    $took = $after - start
  elsif $calls.empty?
    console = $qvk.console.log.map(&:to_s)
    cut = console.count { |l| l.include?("more bytes left out: a log entry holds at most 64 KiB.") }
    $qvk.write_file("results.txt", ($results + ["console|#{console.map(&:bytesize).sum}|#{cut}", "DONE"]).join("\\n"))
    $qvk.request_quit
  end
end
"""


def test_a_50_mb_line_is_cut_with_a_note_wherever_it_is_logged_and_memory_stays_bounded(sb):
    game = sb.game(main_rb=HUGE_LINE)
    proc, out = start_engine(sb, game, None)
    results = os.path.join(game, "results.txt")
    try:
        check(wait_until(lambda: os.path.exists(os.path.join(game, "ready.txt")) or proc.poll() is not None,
                         time.time() + 90), "the game never made its String")
        idle = max(sample_rss(proc, 1))
        open(os.path.join(game, "go"), "w").close()
        peak = max(sample_rss(proc, 60) or [0])
        ended = wait_until(lambda: proc.poll() is not None, time.time() + 60)
    finally:
        end_engine(proc, out)
    check(ended and proc.returncode == 0 and file_holds(results, "DONE"), "the game quit after its calls (status %r)"
          % proc.returncode)
    lines = open(results).read().split("\n")
    # What a call costs the tick is a figure of the machine as much as of the engine (the whole 50 MB
    # once cost seconds): bench/pacing/work.py huge_line measures it.
    for name, took, late in (line.split("|") for line in lines[:-2]):
        print("%s: the call took %.3f s, the next tick began %.3f s after it" % (name, float(took), float(late)))
    check(len(lines) == 7, "every call was made: %r" % lines)
    _, console_bytes, console_cut = lines[-2].split("|")
    print("memory: %d MiB idle with the String, %d MiB at most; the console holds %s bytes" % (
        idle // MIB, peak // MIB, console_bytes))
    check(peak - idle < 64 * MIB * RSS_FACTOR, "memory grew from %d MiB to %d MiB" % (idle // MIB, peak // MIB))
    # The console keeps its last lines, the newest cut line's note among them.
    check(int(console_cut) >= 1 and int(console_bytes) < 5 * 80 * 1024,
          "the console got the lines cut: %s lines with the note, %s bytes" % (console_cut, console_bytes))
    # Each file has each line once, cut with the note.
    note = re.compile(r"y ... \((\d+) more bytes left out: a log entry holds at most 64 KiB\.\)")
    for name, count in (("testgame.log", 5), ("puts.log", 1), ("all.log", 2)):
        path = sb.path("logs", name)
        text = open(path, "rb").read().decode("utf-8", "replace")
        left_out = note.findall(text)
        check(len(left_out) == count and os.path.getsize(path) < 1 << 20,
              "%s: %d bytes, %d lines cut with the note (%d expected)" % (name, os.path.getsize(path), len(left_out),
                                                                          count))


def test_a_log_file_the_system_stops_taking_says_why_and_the_log_goes_on_elsewhere(sb):
    # The system's limit on a file's size (as a full disk or a quota would) stops the log file part
    # way through a write: the log says why, in the system's words, and goes on to standard output.
    game = sb.game(main_rb="""
def tick args
  100.times { |i| log_debug "tick #{Kernel.tick_count} line #{i} #{"x" * 100}" }
  $qvk.request_quit if Kernel.tick_count == 60
end
""")
    limit = 256 * 1024

    def limited():
        # Past the limit a write fails (EFBIG) instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    r = subprocess.run([sb.exe, game], cwd=sb.root, env=engine_env(), stdin=subprocess.DEVNULL, capture_output=True,
                       preexec_fn=limited, timeout=120)
    out = r.stdout.decode("utf-8", "replace")
    check(r.returncode == 0, "the game quit in order (status %r)\n%s" % (r.returncode, out[-1000:]))
    check("! [Engine] Failed to write log file! Giving up on further logging to this file. (File too large)\n" in out,
          "the log says why it gave the file up\n" + "\n".join(l for l in out.split("\n") if "[Engine]" in l)[-2000:])
    check(os.path.getsize(sb.path("logs", "testgame.log")) <= limit, "the log file stopped at the limit")
    check("[Game] tick 60 line 99 " in out and out.endswith("Logging shutting down\n"),
          "standard output still got the lines that came after")


# Each run puts and logs 2.6 MB, marked with its number (run.txt in the game directory).
RUN_AFTER_RUN = """
PAD = "x" * 200

def tick args
  $run ||= $qvk.read_file("run.txt").to_s.strip
  200.times do |i|
    puts "puts of run #{$run} #{PAD}"
    log "log of run #{$run} #{PAD}"
  end
  $qvk.request_quit if Kernel.tick_count == 60
end
"""


def test_runs_one_after_another_leave_bounded_log_files(sb):
    # Each file holds what one run wrote, bounded by log.max_file_mb: the log file is rewritten at
    # every start, puts.log and all.log are started afresh by a run's first line, the run before's
    # kept beside them. So logs/ holds at most five bounds' worth however many runs there were.
    game = sb.game(main_rb=RUN_AFTER_RUN)
    files = (
        # file, the run before's, the line of a run
        ("puts.log", "puts.previous.log", r"^puts of run (\d+) x"),
        ("all.log", "all.previous.log", r"^log of run (\d+) x"),
    )
    for run in range(1, 4):
        with open(os.path.join(game, "run.txt"), "w") as f:
            f.write(str(run))
        r = sb.run(game, "--set", "log.max_file_mb", "1", timeout=120)
        check(r.returncode == 0, "run %d: the game quit in order" % run, r)
        sizes = {name: os.path.getsize(sb.path("logs", name)) for name in os.listdir(sb.path("logs"))
                 if os.path.isfile(sb.path("logs", name))}
        print("run %d: %r" % (run, sizes))
        # Each file its bound, and the few lines of the log's own past it.
        check(sum(sizes.values()) <= 5 * ((1 << 20) + 1000), "run %d: logs/ holds %d bytes: %r" % (
            run, sum(sizes.values()), sizes))
        for name, previous, line in files:
            runs = set(re.findall(line, open(sb.path("logs", name)).read(), re.M))
            check(runs == {str(run)}, "run %d: %s holds the lines of runs %r" % (run, name, sorted(runs)))
            if run > 1:
                runs = set(re.findall(line, open(sb.path("logs", previous)).read(), re.M))
                check(runs == {str(run - 1)}, "run %d: %s holds the lines of runs %r" % (run, previous, sorted(runs)))


if __name__ == "__main__":
    main(collect(globals()))
