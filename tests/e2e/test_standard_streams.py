"""Standard output and standard error on the real executable: a game printing every way it can into
pipes nobody reads keeps ticking and quits in order, a stream already closed at start costs the game
nothing, and the lines a stuck tick logged reach standard output and the log file while it hangs."""
import os
import signal
import subprocess
import threading
import time

from harness import check, collect, file_holds, main, wait_until

# Every tick writes 50 lines (about 4 KB) the way STATEMENT does: a pipe of 64 KiB is full within
# the first 20 ticks. The tick count reaches ticks.txt every 30 ticks.
PRINTS_EVERY_TICK = """
def tick args
  50.times do |i|
    text = "tick #{Kernel.tick_count} line #{i} " + "x" * 60
    STATEMENT
  end
  $qvk.write_file("ticks.txt", Kernel.tick_count.to_s) if Kernel.tick_count % 30 == 0
end
"""

# name, the statement that writes text, the stream it fills
WAYS = (
    ("print", 'print text, "\\n"', "output"),
    ("printf", 'printf("%s\\n", text)', "output"),
    ("$stdout.puts", "$stdout.puts text", "output"),
    ("$stdout.write", '$stdout.write(text + "\\n")', "output"),
    ("STDOUT <<", 'STDOUT << text << "\\n"', "output"),
    ("log_red", "log_red text", "output"),
    ("puts", "puts text", "output"),
    ("$stderr.puts", "$stderr.puts text", "error"),
    ("$stderr.print", '$stderr.print text, "\\n"', "error"),
    ("$stderr.write", '$stderr.write(text + "\\n")', "error"),
)


def engine_env():
    return dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")


def ticks_written(game):
    try:
        with open(os.path.join(game, "ticks.txt")) as f:
            return int(f.read().strip() or -1)
    except (OSError, ValueError):
        return -1


def test_a_game_printing_into_pipes_nobody_reads_keeps_ticking_and_quits_in_order(sb):
    for name, statement, stream in WAYS:
        game = sb.game(name="game_" + "".join(c if c.isalnum() else "_" for c in name),
                       main_rb=PRINTS_EVERY_TICK.replace("STATEMENT", statement))
        # Both streams are pipes that are read only after the engine ended.
        proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=engine_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # 240 ticks are four seconds of writing into a pipe that was full after a third of one.
            ticking = wait_until(lambda: ticks_written(game) >= 240 or proc.poll() is not None, time.time() + 90)
            reached = ticks_written(game)
            proc.send_signal(signal.SIGTERM)
            ended = wait_until(lambda: proc.poll() is not None, time.time() + 30)
        finally:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate()
        log = sb.path("logs", "testgame.log")
        check(ticking and reached >= 240, "%s: the game stopped ticking at tick %d" % (name, reached))
        check(ended, "%s: SIGTERM did not end the engine within 30 s" % name)
        check(proc.returncode == 0, "%s: exit status %r\n%s" % (name, proc.returncode, open(log).read()[-2000:]))
        # A stream that takes nothing is still written to as soon as it takes text again: never given
        # up, what it had not taken when the engine ended is counted.
        check(not file_holds(log, "took nothing"), "%s: the log file says standard %s was given up" % (name, stream))
        check(file_holds(log, "lines were not written to standard %s: it had not taken them when the engine ended."
                         % stream), "%s: the log file counts what standard %s missed" % (name, stream))
        # What the stream did take are whole lines, in the order they were written.
        taken = (out if stream == "output" else err).decode("utf-8", "replace")
        lines = [line for line in taken.split("\n") if " line " in line]
        check(len(lines) > 50, "%s: the stream took the first lines (%d)" % (name, len(lines)))
        first = [line for line in lines if line.split(" line ")[0].endswith("tick 0")]
        check([line.split(" line ")[1].split(" ")[0] for line in first] == [str(i) for i in range(50)],
              "%s: tick 0's lines in order: %r" % (name, first[:5]))
        os.remove(log)


def test_a_standard_stream_closed_at_start_is_given_up_and_the_game_runs_to_its_quit(sb):
    # As `./velmorandi game | (exec 0<&-; sleep 6)`: the pipe's reader is gone before the engine
    # writes anything.
    cases = (
        # stream, what the game writes every tick
        ("output", 'print "printed #{Kernel.tick_count}\\n"; $stdout.puts "put"; puts "logged"'),
        ("error", '$stderr.puts "to standard error #{Kernel.tick_count}"'),
    )
    for stream, statement in cases:
        game = sb.game(name="closed_" + stream, main_rb="""
def tick args
  %s
  $qvk.request_quit if Kernel.tick_count == 60
end
""" % statement)
        read_end, write_end = os.pipe()
        os.close(read_end)
        other = open(sb.path(stream + ".other"), "wb")
        try:
            streams = {"stdout": write_end, "stderr": other} if stream == "output" else {"stdout": other, "stderr": write_end}
            proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=engine_env(), stdin=subprocess.DEVNULL, **streams)
        finally:
            os.close(write_end)
            other.close()
        try:
            proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise AssertionError("%s: the engine did not end within 90 s" % stream)
        log = sb.path("logs", "testgame.log")
        check(proc.returncode == 0, "%s: exit status %r (-13 is SIGPIPE)" % (stream, proc.returncode))
        check(file_holds(log, "Logging shutting down"), "%s: the log file is whole" % stream)
        check(file_holds(log, "Standard %s is closed (or failing)" % stream),
              "%s: the log file says the stream was closed" % stream)
        os.remove(log)


# log.stdout switched off and on by the game: 2,000 lines logged just before the switch in the same
# tick are more than the log's writer has written by then.
SWITCHES_STANDARD_OUTPUT = """
def tick args
  if Kernel.tick_count == 5
    2000.times { |i| puts "before #{i}" }
    $cvars["log.stdout"].value = false
    puts "after the switch"
  elsif Kernel.tick_count == 6
    puts "in the next tick"
    $cvars["log.stdout"].value = true
    puts "switched on again"
  elsif Kernel.tick_count == 8
    $qvk.request_quit
  end
end
"""


def test_log_stdout_switched_off_leaves_out_the_lines_logged_after_the_switch_and_no_others(sb):
    game = sb.game(main_rb=SWITCHES_STANDARD_OUTPUT)
    r = sb.run(game, timeout=90)
    check(r.returncode == 0, "exit status", r)
    shown = [l.split("] ", 1)[-1] for l in r.stdout.splitlines() if "[Game]" in l]
    expected = ["before %d" % i for i in range(2000)] + ["switched on again"]
    missing = [l for l in expected if l not in shown]
    check(not missing, "lines logged while log.stdout was true but not shown: %d, first %r"
          % (len(missing), missing[:3]), r)
    check("after the switch" not in shown and "in the next tick" not in shown,
          "lines logged while log.stdout was false were shown", r)
    log = r.log()
    for line in ("before 1999", "after the switch", "in the next tick", "switched on again"):
        check("[Game] " + line in log, "the log file has %r" % line, r)


STUCK_TICK = """
def tick args
  puts "tick #{Kernel.tick_count}" if Kernel.tick_count % 10 == 0
  if Kernel.tick_count == 30
    puts "entering the endless loop"
    loop { }
  end
end
"""


class Reader(threading.Thread):
    """Collects everything a pipe gives until it ends."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.data = b""

    def run(self):
        for chunk in iter(lambda: os.read(self.pipe.fileno(), 65536), b""):
            self.data += chunk


def test_the_lines_of_a_stuck_tick_are_written_while_it_hangs_and_a_second_signal_logs_its_end(sb):
    game = sb.game(main_rb=STUCK_TICK)
    proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=engine_env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = Reader(proc.stdout), Reader(proc.stderr)
    out.start()
    err.start()
    log = sb.path("logs", "testgame.log")
    line = "entering the endless loop"
    try:
        # logs/puts.log gets the line from the game's own puts, before the engine's log has it.
        entered = wait_until(lambda: file_holds(sb.path("logs", "puts.log"), line), time.time() + 90)
        check(entered, "the game never reached its endless loop")
        since = time.time()
        # No quit was asked for: the tick still hangs while the line is looked for.
        shown = wait_until(lambda: line.encode() in out.data and file_holds(log, line), since + 60)
        took = time.time() - since
        check(shown, "the last line before the hang reached: standard output %s, the log file %s (60 s after it "
              "was logged)" % (line.encode() in out.data, file_holds(log, line)))
        check(proc.poll() is None, "the engine still runs its stuck tick")
        print("the stuck tick's last line was written %.2f s after logs/puts.log had it" % took)
        # Signals sent back to back can merge into one; repeat until the engine ends.
        sent = time.time()
        while proc.poll() is None and time.time() - sent < 60:
            proc.send_signal(signal.SIGTERM)
            wait_until(lambda: proc.poll() is not None, time.time() + 0.1, interval=0.01)
        check(proc.poll() is not None, "repeated SIGTERMs did not end the engine")
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        out.join(10)
        err.join(10)
    check(proc.returncode == 1, "exit status %r" % proc.returncode)
    check(b"Second quit signal: ending the engine at once." in err.data, "standard error says why: %r" % err.data[-500:])
    check(file_holds(log, "Second quit signal: ending the engine at once."), "the log file says why")
    text = open(log, "rb").read().decode("utf-8", "replace")
    check(text.index(line) < text.index("Second quit signal"), "the hang's last line comes before the end")


if __name__ == "__main__":
    main(collect(globals()))
