"""Every log line standard output does not get is counted: in a "dropped here" note standard output
shows, or in the counts at the end of the log file. A loaded machine gives the log's threads no CPU
for a while; here the test holds each one still on purpose (ptrace stops that one thread while the
rest of the engine runs): the log's writer while the game floods the log (entries are dropped), and
standard output's writer in the middle of a write, through the quit. The log file reaches its bound
meanwhile, so it counts the dropped entries with those it left out. Then both standard output and the
log file must account for every line, the same number."""
import ctypes
import fcntl
import os
import re
import signal
import subprocess
import termios
import threading
import time

from harness import check, collect, file_holds, main, wait_until
from log_notes import BEING_WRITTEN, FILE_ONLY, LEFT_OUT, NOT_WRITTEN, NOTES, balance, stands_for

PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
PTRACE_DETACH = 17
WALL = 0x40000000
F_GETPIPE_SZ = 1032

LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
LIBC.ptrace.restype = ctypes.c_long


def thread_of(pid, name):
    """The id of the engine's thread of that name, or None."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() == name:
                    return int(tid)
        except OSError:
            pass
    return None


def hold(tid):
    """Stops that one thread (the others run on); False when this system does not let the test."""
    if LIBC.ptrace(PTRACE_SEIZE, tid, None, None) != 0:
        return False
    if LIBC.ptrace(PTRACE_INTERRUPT, tid, None, None) != 0:
        return False
    os.waitpid(tid, WALL)
    return True


def release(tid):
    """Lets the thread run again; one that ended meanwhile (the engine exited) is reaped."""
    if LIBC.ptrace(PTRACE_DETACH, tid, None, None) != 0:
        try:
            os.waitpid(tid, WALL)
        except ChildProcessError:
            pass


# Primes standard output at tick 10 (more than a pipe holds); floods the log from "go" on, 5,000
# lines of 200 bytes a tick, with the count so far in count.txt; quits once "quit" is there.
FLOOD = """
PAD = "x" * 200

def tick args
  $n ||= 0
  if Kernel.tick_count == 10
    1_000.times { |i| log_debug "prime #{i} #{PAD}" }
    $qvk.write_file("primed.txt", "yes")
  end
  if $qvk.stat_file("quit")
    $qvk.request_quit
    return
  end
  return unless $go ||= $qvk.stat_file("go")
  5_000.times do
    log_debug "flood #{$n} #{PAD}"
    $n += 1
  end
  $qvk.write_file("count.txt", $n.to_s)
end
"""

def game_count(game):
    try:
        with open(os.path.join(game, "count.txt")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def run_held(sb, name, ending):
    """Runs the flood with the log's threads held still as the module says, ended by ENDING ("quit":
    the game quits; "signals": quit signals until the engine ends at once). Answers the exit status,
    standard output and the log file; None when this system does not let the test hold a thread."""
    game = sb.game(name=name, main_rb=FLOOD)
    # The last run's log goes before this run starts: the engine may have its own file open at once.
    log = sb.path("logs", "testgame.log")
    if os.path.exists(log):
        os.remove(log)
    read_end, write_end = os.pipe()
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    proc = subprocess.Popen([sb.exe, game, "--set", "log.max_file_mb", "1"], cwd=sb.root, env=env,
                            stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.DEVNULL)
    os.close(write_end)
    held = []

    def log_ended():
        try:
            with open(log, "rb") as f:
                return f.read().endswith(b"Logging shutting down\r\n")
        except OSError:
            return False

    try:
        check(wait_until(lambda: proc.poll() is not None or os.path.exists(os.path.join(game, "primed.txt")),
                         time.time() + 90), "%s: the game never ticked" % name)
        # Nobody reads standard output yet: once the pipe is full, its writer is in the middle of what
        # it took (the rest of the prime lines, several times what the pipe holds), waiting for room.
        # A pipe is full before it holds its capacity: each write of whole lines begins a page.
        capacity = fcntl.fcntl(read_end, F_GETPIPE_SZ)
        seen = [-1]

        def pipe_full():
            waiting = ctypes.c_int(0)
            fcntl.ioctl(read_end, termios.FIONREAD, waiting)
            full = waiting.value >= capacity // 2 and waiting.value == seen[0]
            seen[0] = waiting.value
            return full

        check(wait_until(pipe_full, time.time() + 60, interval=0.2),
              "%s: standard output's pipe never filled (%d of %d bytes)" % (name, seen[0], capacity))
        threads = {thread: thread_of(proc.pid, thread) for thread in ("stdout writer", "log writer")}
        check(all(threads.values()), "%s: the engine's log threads: %r" % (name, threads))
        if not hold(threads["stdout writer"]):
            return None
        held.append(threads["stdout writer"])
        check(hold(threads["log writer"]), "%s: the log's writer could not be stopped" % name)
        held.append(threads["log writer"])
        # The log's writer queue holds 32 MiB: 300,000 entries of 200 bytes are far more.
        open(os.path.join(game, "go"), "w").close()
        check(wait_until(lambda: proc.poll() is not None or game_count(game) >= 300_000, time.time() + 120),
              "%s: the game never flooded the log (%d lines)" % (name, game_count(game)))
        # The log's writer runs again (the engine's end waits for it); standard output's stays still
        # through the end, as a thread that gets no CPU while the engine ends.
        release(held.pop())
        if ending == "quit":
            open(os.path.join(game, "quit"), "w").close()
        deadline = time.time() + 120
        while proc.poll() is None and not log_ended() and time.time() < deadline:
            if ending == "signals":
                # Two different signals: the second is never taken for the first sent twice (as the
                # same one again within a moment is), and repeated until the log has ended.
                proc.send_signal(signal.SIGTERM)
                proc.send_signal(signal.SIGINT)
            wait_until(lambda: proc.poll() is not None or log_ended(), time.time() + 0.05, interval=0.01)
        check(log_ended(), "%s: the log file never got its last line" % name)
        release(held.pop())
        check(wait_until(lambda: proc.poll() is not None, time.time() + 60), "%s: the engine did not end" % name)
    finally:
        while held:
            release(held.pop())
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    with os.fdopen(read_end, "rb") as f:
        out = f.read().decode("utf-8", "replace")
    return proc.returncode, out, open(log, "rb").read().decode("utf-8", "replace"), game_count(game)


def test_every_line_standard_output_misses_is_counted_while_the_logs_threads_get_no_cpu(sb):
    cases = (
        # name, how the run ends, its exit status
        ("the game quits", "quit", 0),
        ("a second quit signal", "signals", 1),
    )
    for name, ending, status in cases:
        result = run_held(sb, "game_" + ending, ending)
        if result is None:
            print("SKIP: this system does not let the test stop one of the engine's threads (ptrace)")
            return
        code, out, text, count = result
        check(code == status, "%s: exit status %r\n%s" % (name, code, text[-1500:]))
        # Every entry logged: in the file, dropped (counted by a note in the file; so are those a
        # second quit signal left unwritten), or left out at the file's bound (counted at its end). A
        # note that counts entries stands for those, not for a line of its own.
        lines = text.split("\r\n")[:-1]
        file_lines = [line for line in lines if not FILE_ONLY.search(line) and not NOTES.search(line)]
        # An entry whose text holds line ends (an engine warning) is as many lines on standard output.
        file_lines += [""] * sum(line.count("\n") for line in file_lines)
        file_notes = stands_for(NOTES, text)
        left_out = stands_for(LEFT_OUT, text)
        in_file = len(file_lines) + file_notes + left_out
        # The same entries for standard output: the lines it got (and one of its own, "Console
        # attached"), the entries its notes count, and what the log file says it did not get.
        out_lines = [line for line in out.split("\n")[:-1] if not NOTES.search(line)]
        out_notes = stands_for(NOTES, out)
        missed = stands_for(NOT_WRITTEN, text)
        maybe = stands_for(BEING_WRITTEN, text)
        on_stdout = len(out_lines) - 1 + out_notes + missed
        print("%s: %d lines logged by the game; the log file has %d, its notes count %d and it left out %d (%d in "
              "all); standard output has %d, its notes count %d, the log file counts %d it did not get and %d being "
              "written (%d in all)" % (name, count, len(file_lines), file_notes, left_out, in_file, len(out_lines),
                                       out_notes, missed, maybe, on_stdout + maybe))
        # (The flood is more than the writer's queue holds: entries were dropped, and the file, past its
        # bound by then, counts them with what it left out.)
        check(left_out > 0 and missed > 0, "%s: the file reached its bound, and standard output missed lines" % name)
        check(in_file >= count + 1000, "%s: the log file accounts for %d entries, fewer than the game logged (%d)" % (
            name, in_file, count + 1000))
        # The lines being written when the engine ended may or may not have reached standard output.
        check(on_stdout <= in_file <= on_stdout + maybe,
              "%s: standard output got or counts %d lines (%d more perhaps), of the %d the log took" % (
                  name, on_stdout, maybe, in_file))


# From tick 5 on, one tick that never ends logs line after line, writing after each the number of the
# line it logged last.
LOGS_ON = """
def tick args
  return if Kernel.tick_count < 5
  n = 0
  loop do
    log_info "line #{n}"
    $qvk.write_file("count.txt", n.to_s)
    n += 1
  end
end
"""


def test_a_game_logging_on_while_the_engine_ends_at_once_acts_on_no_line_the_log_does_not_count(sb):
    # Two quit signals end the engine at once while the game's tick logs on. Its last line the game
    # took as logged (and acted on: count.txt) must be in the log file or counted by its notes; a
    # line logged after the log's last flush would be neither.
    game = sb.game(main_rb=LOGS_ON)
    log = sb.path("logs", "testgame.log")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
    for round_ in range(3):
        for path in (log, os.path.join(game, "count.txt")):
            if os.path.exists(path):
                os.remove(path)
        proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(wait_until(lambda: proc.poll() is not None or game_count(game) >= 2000, time.time() + 90),
                  "the game never logged its lines")
            deadline = time.time() + 60
            # Signals sent back to back can merge into one: repeated until the engine ends.
            while proc.poll() is None and time.time() < deadline:
                proc.send_signal(signal.SIGTERM)
                wait_until(lambda: proc.poll() is not None, time.time() + 0.05, interval=0.01)
            check(proc.poll() is not None, "the engine did not end")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        text = open(log, "rb").read().decode("utf-8", "replace")
        check(proc.returncode == 1 and "Second quit signal: ending the engine at once." in text,
              "round %d: ended at once (status %r)\n%s" % (round_, proc.returncode, text[-800:]))
        lines = [int(n) for n in re.findall(r"\[Game\] \* INFO: line (\d+)\r\n", text)]
        check(lines == list(range(len(lines))), "round %d: the game's lines are in the file in order" % round_)
        accounted = len(lines) + stands_for(NOTES, text) + stands_for(LEFT_OUT, text)
        last = game_count(game)
        print("round %d: the game acted on line %d; the log file has %d of its lines and counts %d more" % (
            round_, last, len(lines), accounted - len(lines)))
        check(accounted >= last + 1, "round %d: the game acted on line %d, but the log file holds or counts %d "
              "lines\n%s" % (round_, last, accounted, text[-800:]))



# From tick 5 on, one tick that never ends puts line after line.
SPINS = """
def tick args
  return if Kernel.tick_count < 5
  $qvk.write_file("spinning.txt", "yes")
  i = 0
  loop { i += 1; puts "spin #{i}" }
end
"""


class Reader(threading.Thread):
    """Reads a pipe as fast as it comes, until it ends."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.data = bytearray()

    def run(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 1 << 20)
            if not chunk:
                return
            self.data += chunk


def test_a_forced_end_of_a_tick_stuck_in_puts_leaves_no_line_of_puts_log_uncounted(sb):
    # The tick never returns, so the quit is never honoured: the quit watchdog ends the engine, or a
    # second quit signal does. Whatever line the tick was putting then, each line logs/puts.log holds
    # is in the log file and on standard output, or counted there.
    cases = (
        # name, a second signal after the first was taken, the log's last line
        ("the quit watchdog", False, "The game did not stop within"),
        ("a second quit signal", True, "Second quit signal: ending the engine at once."),
    )
    for name, second, why in cases:
        game = sb.game(name="spins_%d" % second, main_rb=SPINS)
        log = sb.path("logs", "testgame.log")
        for path in (log, sb.path("logs", "puts.log")):
            if os.path.exists(path):
                os.remove(path)
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
        proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = Reader(proc.stdout)
        out.start()
        try:
            check(wait_until(lambda: proc.poll() is not None or os.path.exists(os.path.join(game, "spinning.txt")),
                             time.time() + 90), "%s: the game never reached its loop" % name)
            proc.send_signal(signal.SIGTERM)
            if second:
                # The first signal taken, each one after it ends the engine at once (signals sent back
                # to back can merge into one: repeated until it ends).
                check(wait_until(lambda: proc.poll() is not None or file_holds(log, "SIGTERM received"),
                                 time.time() + 60, interval=0.2), "%s: the first signal was never taken" % name)
                deadline = time.time() + 60
                while proc.poll() is None and time.time() < deadline:
                    proc.send_signal(signal.SIGTERM)
                    wait_until(lambda: proc.poll() is not None, time.time() + 0.05, interval=0.01)
            check(wait_until(lambda: proc.poll() is not None, time.time() + 180), "%s: the engine did not end" % name)
            out.join(30)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        text = open(log, "rb").read().decode("utf-8", "replace")
        check(proc.returncode == 1 and why in text.split("\r\n")[-3],
              "%s: the engine was ended at once (status %r)\n%s" % (name, proc.returncode, text[-800:]))
        with open(sb.path("logs", "puts.log"), "rb") as f:
            wrote = f.read().decode("utf-8", "replace").split("\n")[:-1]
        figures, problems = balance(wrote, text, bytes(out.data).decode("utf-8", "replace"))
        print("%s: %s" % (name, figures))
        check(wrote and not problems, "%s: %s\n%s" % (name, "; ".join(problems), text[-800:]))


if __name__ == "__main__":
    main(collect(globals()))
