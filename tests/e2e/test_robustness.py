"""Hostile or careless games on the real executable: screenshots far off the canvas, writes through
symbolic links in the game directory, an image claiming more pixels than its file holds, a large
source file or one over the interpreter's limits, a game that never returns from its tick, its
loading or its shutdown, and a standard output nobody reads."""
import ctypes
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import zlib

from harness import check, collect, file_holds, main, png_complete, png_solid, read_png, wait_until


def test_screenshot_far_off_the_canvas_is_skipped_and_the_game_goes_on(sb):
    main_rb = """
def tick args
  args.outputs.background_color = [10, 200, 30]
  if Kernel.tick_count == 5
    args.outputs.screenshots << { x: 0, y: -1e12, w: 99, h: 100, path: "far.png" }
    args.outputs.screenshots << { x: 0, y: -Float::INFINITY, w: 99, h: 100, path: "inf.png" }
    args.outputs.screenshots << { x: 1e30, y: 0, w: 1e30, h: 100, path: "right.png" }
  end
  args.outputs.screenshots << { x: 1200, y: 600, w: 500, h: 500, path: "edge.png", a: 255 } if Kernel.tick_count == 10
end
"""
    game = sb.game(main_rb=main_rb)
    r = sb.run(game, quit_when=png_complete(os.path.join(game, "edge.png")), timeout=90)
    check(r.returncode == 0, "the engine survives and quits normally", r)
    for name in ("far.png", "inf.png", "right.png"):
        check(not os.path.exists(os.path.join(game, name)), "%s was written" % name, r)
    log = r.log()
    # Each skipped screenshot says so. The number of lines is not pinned: on an idle machine the same
    # three records were once executed twice in one run (each line logged twice).
    for name in ("far.png", "inf.png", "right.png"):
        check("Screenshot '%s' skipped:" % name in log and "holds no pixel of the screen" in log,
              "a line for the skipped %s\n%s" % (name, log), r)
    w, h, rows = read_png(os.path.join(game, "edge.png"))
    check((w, h) == (80, 120), "a rectangle over the corner is cut to the canvas: %dx%d" % (w, h))
    check(rows[60][40][:3] == (10, 200, 30), "the cut part holds the canvas: %r" % (rows[60][40],))


def test_writes_through_symbolic_links_in_the_game_directory_are_refused(sb):
    outside = sb.path("outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "victim.txt"), "w") as f:
        f.write("keep")
    main_rb = """
def tick args
  if Kernel.tick_count == 3
    results = [$qvk.write_file("linkdir/new.txt", "bad"),
               $qvk.write_file("linkfile.txt", "bad"),
               $qvk.append_file("linkfile.txt", "bad")]
    args.outputs.screenshots << { x: 0, y: 0, w: 10, h: 10, path: "linkdir/shot.png", a: 255 }
    $qvk.write_file("results.txt", results.inspect)
  end
  $qvk.write_file("done.txt", "yes") if Kernel.tick_count == 20
end
"""
    game = sb.game(main_rb=main_rb)
    os.symlink(outside, os.path.join(game, "linkdir"))
    os.symlink(os.path.join(outside, "victim.txt"), os.path.join(game, "linkfile.txt"))
    r = sb.run(game, quit_when=lambda: os.path.exists(os.path.join(game, "done.txt")), timeout=90)
    check(r.returncode == 0, "exit", r)
    with open(os.path.join(game, "results.txt")) as f:
        check(f.read() == "[false, false, false]", "writes through links answer false", r)
    check(sorted(os.listdir(outside)) == ["victim.txt"], "nothing written outside: %r" % os.listdir(outside), r)
    with open(os.path.join(outside, "victim.txt")) as f:
        check(f.read() == "keep", "the link's target is untouched", r)


def damaged_font():
    """The test font with more horizontal metrics claimed than its hmtx table holds."""
    path = os.environ.get("VELMOR_TEST_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for i in range(struct.unpack(">H", data[4:6])[0]):
        rec = 12 + 16 * i
        if data[rec:rec + 4] == b"hhea":
            hhea = struct.unpack(">I", data[rec + 8:rec + 12])[0]
            data[hhea + 34:hhea + 36] = b"\xff\xff"
    return bytes(data)


def test_label_in_a_damaged_font_falls_back_to_the_default_font(sb):
    main_rb = """
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.labels << { x: 100, y: 600, text: "MMMM", size_px: 80, font: "bad.ttf", r: 255, g: 255, b: 255 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if Kernel.tick_count == 10
end
"""
    game = sb.game(main_rb=main_rb, files={"bad.ttf": damaged_font()})
    r = sb.run(game, quit_when=png_complete(os.path.join(game, "shot.png")), timeout=90)
    check(r.returncode == 0, "exit", r)
    check("Font 'bad.ttf' is bogus or corrupt" in r.log(), "the refusal is logged\n" + r.log(), r)
    _, _, rows = read_png(os.path.join(game, "shot.png"))
    lit = sum(1 for y in range(100, 240) for x in range(90, 500) if rows[y][x][0] > 128)
    check(lit > 500, "the label is drawn in the default font (%d lit pixels)" % lit)

    # As the default font it cannot start the engine at all, and says why.
    game = sb.game(name="badfont", files={"font.ttf": damaged_font()})
    r = sb.run(game, timeout=60)
    check(r.returncode == 1, "a damaged font.ttf fails start-up", r)
    check("Font 'font.ttf' is bogus or corrupt" in r.stderr + r.log("testgame.log"), "with the reason", r)


def peak_rss_mib(pid):
    """The process's peak resident memory (VmHWM) in MiB, 0 once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


def test_an_image_claiming_more_pixels_than_its_file_holds_is_refused(sb):
    # 82 bytes: an uncompressed 32-bit TGA header claiming 16384x16384 (1 GiB of pixels), then 64 bytes.
    tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 16384, 16384, 32, 8) + b"\x80" * 64
    assert len(tga) == 82

    # An RGBA PNG claiming 32768x32768 (4 GiB of pixels): past the size limit, which the log names.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32768, 32768, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"\x00" * 4096)) + chunk(b"IEND", b""))
    main_rb = """
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.sprites << { x: 100, y: 100, w: 200, h: 200, path: "huge.tga" }
  args.outputs.sprites << { x: 300, y: 300, w: 50, h: 50, path: "huge.png" }
  $qvk.write_file("loaded.txt", $qvk.load_image("huge.tga").inspect) if Kernel.tick_count == 5
  $qvk.write_file("loaded_png.txt", $qvk.load_image("huge.png").inspect) if Kernel.tick_count == 5
  args.outputs.screenshots << { x: 0, y: 0, w: 400, h: 400, path: "shot.png", a: 255 } if Kernel.tick_count == 30
end
"""
    game = sb.game(main_rb=main_rb, files={"huge.tga": tga, "huge.png": png})
    proc = start(sb, game)
    # Decoding the claim would cost a gigabyte for the pixels and more for load_image's Array; the
    # engine with its renderer stays far below this bound.
    bound_mib, peak = 1536, 0
    shot = os.path.join(game, "shot.png")

    def settled():
        nonlocal peak
        peak = max(peak, peak_rss_mib(proc.pid))
        return peak > bound_mib or proc.poll() is not None or png_complete(shot)()

    wait_until(settled, time.time() + 120)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    check(peak <= bound_mib, "peak memory %d MiB, above %d MiB" % (peak, bound_mib))
    check(png_complete(shot)(), "the game drew and saved a frame after meeting the image\n" + err.decode())
    with open(os.path.join(game, "loaded.txt")) as f:
        check(f.read() == "nil", "load_image answers nil")
    log = sb.path("logs", "testgame.log")
    check(file_holds(log, "Image 'huge.tga' claims 16384x16384 pixels, but its 82 bytes cannot hold them"),
          "the log says why the image was refused")
    with open(os.path.join(game, "loaded_png.txt")) as f:
        check(f.read() == "nil", "load_image of the PNG answers nil")
    check(file_holds(log, "Image 'huge.png' claims 32768x32768 pixels, more than an image may have (32768 per side, "
                          "1024 MiB decoded): not loaded."), "the log says why the PNG was refused")
    _, _, rows = read_png(shot)
    # The sprite's square (grid y 100..300 is rows 100..300 from the top) holds the checkerboard.
    lit = sum(1 for y in range(110, 290) for x in range(110, 290) if rows[y][x][0] > 200)
    check(lit > 180 * 180 // 4, "the sprite is drawn as the missing-image placeholder (%d lit pixels)" % lit)


ENDLESS_TICK = """
def tick args
  if Kernel.tick_count == 5
    $qvk.write_file("looping.txt", "yes")
    loop { }
  end
end
"""
ENDLESS_SPAM = """
def tick args
  if Kernel.tick_count == 5
    $qvk.write_file("looping.txt", "yes")
    i = 0
    loop { $qvk.log_info("spam line #{i += 1} " + "x" * 100) }
  end
end
"""
ENDLESS_LOAD = """
$qvk.write_file("looping.txt", "yes")
loop { }
def tick args
end
"""


def start(sb, game):
    e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    return subprocess.Popen([sb.exe, game], cwd=sb.root, env=e, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_sigterm_ends_a_game_stuck_in_its_tick_or_its_loading(sb):
    # "spam" logs without pause while it hangs: the entries it piles up must not delay the end.
    for name, main_rb in (("tick", ENDLESS_TICK), ("load", ENDLESS_LOAD), ("spam", ENDLESS_SPAM)):
        game = sb.game(name=name, main_rb=main_rb)
        proc = start(sb, game)
        looping = os.path.join(game, "looping.txt")
        if not wait_until(lambda: os.path.exists(looping), time.time() + 90):
            proc.kill()
            raise AssertionError("%s: the game never reached its loop\n%r" % (name, proc.communicate()))
        sent = time.time()
        proc.send_signal(signal.SIGTERM)
        try:
            # Its 5 seconds are time it could have used: on a loaded machine, more than 5 of the clock's.
            out, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise AssertionError("%s: SIGTERM did not end the engine within 120 s" % name)
        took = time.time() - sent
        check(proc.returncode == 1, "%s: exit status %r\n%s" % (name, proc.returncode, err.decode()))
        check(4.5 <= took, "%s: the game had its grace period (%.1f s)" % (name, took))
        log = sb.path("logs", "testgame.log")
        check(stuck_wait(log) is not None, "%s: the log says why" % name)
        os.remove(log)


QUIT_THEN_LOOP = """
def tick args
  if Kernel.tick_count == 5
    $qvk.write_file("looping.txt", "yes")
    $qvk.request_quit
    loop { }
  end
end
"""

STUCK_LINE = re.compile(r"The game did not stop within (\d+\.\d) seconds of the quit request, (\d+\.\d) of them time "
                        r"the engine could use \(its tick or loading never returned\)")


def stuck_wait(log):
    """(seconds on the clock, seconds counted) of the line that ended a stuck game, None without it."""
    try:
        with open(log, "rb") as f:
            m = STUCK_LINE.search(f.read().decode("utf-8", "replace"))
    except OSError:
        return None
    return (float(m.group(1)), float(m.group(2))) if m else None


def at_nice_19():
    """The engine started at the lowest priority, as `nice -n 19` starts it."""
    os.nice(19)


def onto_one_cpu(pid, cpu):
    """Every thread of the engine on one CPU, at the priority each has (`taskset -a -p`)."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(tid), {cpu})
        except OSError:
            pass  # a thread that has just ended


def test_a_stuck_game_ends_within_the_watchdogs_bound_and_says_how_long_it_waited(sb):
    # The game asks to quit and then loops in the same tick, so its tick never ends; or it is stopped
    # for longer than the grace after SIGTERM (the wait then passes 5 seconds on the clock); or it
    # runs on one CPU under nice 19, where a simulation thread that raised its own priority (as root
    # it can) leaves the rest of the engine, the watchdog included, next to nothing of that CPU.
    grace = watchdog_ms("QUIT_WATCHDOG_GRACE_MS") / 1000.0
    bound = (watchdog_ms("QUIT_WATCHDOG_LOADED_MS") + watchdog_ms("QUIT_WATCHDOG_FLUSH_MS") + 1000) / 1000.0
    stop_for = grace + 3
    cpu = max(os.sched_getaffinity(0))
    cases = [
        # name, game, how the quit comes, set-up of the process
        ("quit then loop", QUIT_THEN_LOOP, "game", None),
        ("stopped after sigterm", ENDLESS_TICK, "sigterm, stop", None),
    ]
    if os.geteuid() == 0:
        # Only root may raise a thread's priority. Any other user's engine keeps every thread at
        # nice 19, where busier programs on that CPU could leave it too little to end in the bound.
        cases.append(("one cpu at nice 19", ENDLESS_TICK, "sigterm", at_nice_19))
    for name, main_rb, quit_by, prepare in cases:
        game = sb.game(name=name.replace(" ", "_"), main_rb=main_rb)
        e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=e, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=prepare)
        try:
            looping = os.path.join(game, "looping.txt")
            if not wait_until(lambda: os.path.exists(looping) or proc.poll() is not None, time.time() + 180):
                raise AssertionError("%s: the game never reached its loop" % name)
            if prepare is at_nice_19:
                # Started on any CPU, so that a loaded machine does not hold its start-up back; stuck
                # on one, where the simulation thread's raised priority takes it from the others.
                onto_one_cpu(proc.pid, cpu)
            # The game asks to quit right after it wrote the file: the file's time is no later.
            quit_at = os.stat(looping).st_mtime if quit_by == "game" else time.time()
            if quit_by.startswith("sigterm"):
                proc.send_signal(signal.SIGTERM)
            log = sb.path("logs", "testgame.log")
            if quit_by.endswith("stop"):
                # Stopped once the engine has taken the signal (it names it as it starts the clock).
                if not wait_until(lambda: file_holds(log, "SIGTERM received") or proc.poll() is not None,
                                  time.time() + 60):
                    raise AssertionError("%s: the engine never named the signal" % name)
                proc.send_signal(signal.SIGSTOP)
                # The scenario, not a wait for something: stopped for longer than the grace.
                time.sleep(stop_for)
                proc.send_signal(signal.SIGCONT)
            # The bound is the watchdog's latest, however loaded the machine; twice that still fails
            # an engine that never ends.
            ended = wait_until(lambda: proc.poll() is not None, time.time() + 2 * bound)
            took = time.time() - quit_at
            check(ended, "%s: the engine was still running %.0f s after the quit (the bound is %.1f s)"
                  % (name, took, bound))
            check(proc.returncode == 1, "%s: exit status %r" % (name, proc.returncode))
            wait = stuck_wait(log)
            check(wait is not None, "%s: the log says why and how long it waited" % name)
            clock, counted = wait
            check(counted >= grace or clock >= watchdog_ms("QUIT_WATCHDOG_LOADED_MS") / 1000.0,
                  "%s: ended before its grace ran out: %r" % (name, wait))
            # The time on the clock is the real one: never less than what counted, nor than a stop,
            # nor more than the test saw pass.
            check(counted <= clock <= took + 0.1, "%s: %r against %.1f s seen by the test" % (name, wait, took))
            if quit_by.endswith("stop"):
                check(clock >= stop_for, "%s: the wait said %.1f s, but the engine was stopped for %.1f s"
                      % (name, clock, stop_for))
            os.remove(log)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
            proc.wait()


def test_a_large_source_file_says_it_is_loading_while_it_loads(sb):
    # 25,000 lines (1.5 MB) and a top level that never ends: the word must come while it loads.
    lines = ["# line %05d of a large generated file, kept to make it long" % i for i in range(25000)]
    main_rb = "\n".join(lines) + "\n" + ENDLESS_LOAD
    game = sb.game(main_rb=main_rb)
    proc = start(sb, game)
    log = sb.path("logs", "testgame.log")
    word = "Loading app/main.rb (%.1f MB, %d lines)" % (len(main_rb) / 1048576.0, main_rb.count("\n"))
    said = wait_until(lambda: file_holds(log, word), time.time() + 90)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
    check(said, "the log named the large file while it was loading")


def watchdog_ms(name):
    """A constant of the quit watchdog, read from its header."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine", "quit_watchdog.h")
    with open(header) as f:
        return int(re.search(r"\b%s\s*=\s*(\d+)" % name, f.read()).group(1))


# Logs far more than a pipe holds (64 KiB) within its first second.
LOGS_A_LOT = """
def tick args
  40.times { |i| $qvk.log_info("tick #{Kernel.tick_count} line #{i} " + "x" * 200) }
  $qvk.write_file("filled.txt", "yes") if Kernel.tick_count == 30
  $qvk.request_quit if Kernel.tick_count == 31 && $qvk.read_file("quit_by_game.txt")
end
"""
SHUTDOWN_NEVER_RETURNS = """
def tick args
  $qvk.write_file("filled.txt", "yes") if Kernel.tick_count == 30
end

def shutdown args
  loop { }
end
"""


def test_the_engine_ends_after_a_quit_whatever_standard_output_and_the_shutdown_do(sb):
    # Standard output is a pipe nobody reads (a launcher that does not drain it), or the game's own
    # shutdown never returns: the engine still ends within the quit watchdog's time.
    promise = (watchdog_ms("QUIT_WATCHDOG_GRACE_MS") + watchdog_ms("QUIT_WATCHDOG_FLUSH_MS") + 1000) / 1000.0
    cases = (
        # name, game, the game asks to quit itself, the shutdown completes (exit status 0)
        ("sigterm", LOGS_A_LOT, False, True),
        ("game quits", LOGS_A_LOT, True, True),
        ("endless shutdown", SHUTDOWN_NEVER_RETURNS, False, False),
    )
    for name, main_rb, by_game, completes in cases:
        files = {"quit_by_game.txt": "yes"} if by_game else None
        game = sb.game(name=name.replace(" ", "_"), main_rb=main_rb, files=files)
        e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        # Standard output is a pipe that is never read; standard error goes to a file.
        with open(sb.path(name.replace(" ", "_") + ".err"), "wb") as err:
            proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=e, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=err)
        try:
            filled = os.path.join(game, "filled.txt")
            if not wait_until(lambda: os.path.exists(filled) or proc.poll() is not None, time.time() + 90):
                raise AssertionError("%s: the game never reached tick 30" % name)
            quit_at = time.time()
            if not by_game:
                proc.send_signal(signal.SIGTERM)
            # Generous for a loaded machine (the watchdog counts only time the engine could have
            # used), and still far below "never".
            ended = wait_until(lambda: proc.poll() is not None, quit_at + 20 * promise)
            took = time.time() - quit_at
            check(ended, "%s: the engine was still running %.0f s after the quit (the watchdog promises %.1f s)"
                  % (name, took, promise))
            check((proc.returncode == 0) == completes, "%s: exit status %r" % (name, proc.returncode))
            log = sb.path("logs", "testgame.log")
            check(file_holds(log, "Logging shutting down"), "%s: the log file was closed in order" % name)
            if main_rb is LOGS_A_LOT:
                # What it had not taken when the engine ended (never read, it is not given up).
                check(file_holds(log, "lines were not written to standard output: "),
                      "%s: the log file counts the lines standard output did not take" % name)
            else:
                check(file_holds(log, "The engine's shutdown did not end within", "(it was at: the game's shutdown method)"),
                      "%s: the log says why" % name)
            os.remove(log)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()


def test_a_large_main_rb_is_announced_before_its_syntax_check_answers(sb):
    # The parser takes minutes over a huge file: the line that explains the wait comes before the
    # check's answer, whether the file then loads or fails.
    lines = "".join("# line %05d of a large generated file, kept to make it long\n" % i for i in range(25000))
    cases = (
        ("good", lines + "def tick args\nend\n", "=app/main.rb= queued to load via ~require~"),
        ("syntax error", lines + "def tick args\n", "** Failed to load app/main.rb."),
    )
    for name, main_rb, answer in cases:
        game = sb.game(name=name.replace(" ", "_"), main_rb=main_rb)
        word = "Loading app/main.rb (%.1f MB, %d lines)" % (len(main_rb) / 1048576.0, main_rb.count("\n"))
        r = sb.run(game, quit_when=sb.log_has(answer), timeout=90)
        log = r.log()
        check(answer in log, "%s: the check answered" % name, r)
        check(word in log and log.index(word) < log.index(answer),
              "%s: the large file is announced before the check's answer\n%s" % (name, log[-3000:]))
        os.remove(sb.path("logs", "testgame.log"))


def test_a_file_over_the_interpreters_name_limit_is_refused_naming_the_file_and_the_limit(sb):
    # 33,000 different Symbols in the file's top level, 100 to a line: more than the interpreter's
    # code generator takes, in a file its parser reads in seconds.
    count = 33000
    rows = ["NAMES_%d = [%s]" % (i // 100, ", ".join(":name_%d" % j for j in range(i, min(i + 100, count))))
            for i in range(0, count, 100)]
    main_rb = "\n".join(rows) + "\ndef tick args\nend\n"
    game = sb.game(main_rb=main_rb)
    r = sb.run(game, quit_when=sb.log_has("too many symbols"), timeout=90)
    log = r.log()
    m = re.search(r"Couldn't compile app/main\.rb:(\d+): too many symbols\. The interpreter takes at most 32768 "
                  r"different names", log)
    check(m is not None, "the error names the file, the line and the limit\n" + log[-3000:], r)
    check(1 <= int(m.group(1)) <= len(rows), "the line is one of the file's: %s" % m.group(1))


def test_second_sigterm_ends_a_stuck_game_at_once(sb):
    game = sb.game(main_rb=ENDLESS_TICK)
    proc = start(sb, game)
    looping = os.path.join(game, "looping.txt")
    if not wait_until(lambda: os.path.exists(looping), time.time() + 90):
        proc.kill()
        raise AssertionError("the game never reached its loop\n%r" % (proc.communicate(),))
    sent = time.time()
    # Signals sent back to back can merge into one; repeat until the engine ends.
    while proc.poll() is None and time.time() - sent < 60:
        proc.send_signal(signal.SIGTERM)
        wait_until(lambda: proc.poll() is not None, time.time() + 0.1, interval=0.01)
    if proc.poll() is None:
        proc.kill()
        raise AssertionError("repeated SIGTERMs did not end the engine")
    _, err = proc.communicate()
    check(proc.returncode == 1, "exit status %r" % proc.returncode)
    # The second signal ended it, not the first one's grace period running out (which counts only
    # time the engine could use, so a loaded machine's clock says nothing about it).
    log = sb.path("logs", "testgame.log")
    check(not file_holds(log, "The game did not stop within"), "the grace period ran out before the second signal")
    check(b"Second quit signal" in err and file_holds(log, "Second quit signal: ending the engine at once."),
          "stderr and the log say why: %r" % err)


# A healthy game whose shutdown does a little work, then leaves its proof. It goes on once the test
# lets it: the test stops the engine where its shutdown is sure not to have ended.
SHUTDOWN_SAVES = """
def tick args
  $qvk.write_file("running.txt", "yes") if Kernel.tick_count == 5
end

def shutdown args
  $qvk.write_file("shutting_down.txt", "yes")
  loop { break if $qvk.read_file("go_on.txt") }
  total = 0
  200_000.times { |i| total += i }
  $qvk.write_file("saved.txt", total.to_s)
end
"""


def spin_on(cpu):
    """A busy process on one CPU (a neighbour that takes it), at the ordinary priority."""
    return subprocess.Popen(["python3", "-c", "import os\nos.sched_setaffinity(0, {%d})\nwhile True: pass" % cpu])


def starve(pid, cpu):
    """Every thread of the engine on one CPU, at the lowest priority: it gets a sliver of it."""
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(tid), {cpu})
            os.setpriority(os.PRIO_PROCESS, int(tid), 19)
        except OSError:
            pass  # a thread that has just ended


def test_a_healthy_engine_denied_the_cpu_after_a_quit_still_ends_in_order(sb):
    # The quit watchdog ends an engine that is stuck, not one that is only slow because the machine
    # gave it no CPU: stopped for longer than the grace right after the quit (SIGSTOP, a debugger, a
    # suspended job), or left a sliver of a CPU by busier neighbours. Its shutdown runs to the end.
    cpu = min(os.sched_getaffinity(0))
    cases = ("stopped", "starved")
    for name in cases:
        game = sb.game(name=name, main_rb=SHUTDOWN_SAVES)
        proc = start(sb, game)
        spinners = []
        try:
            if not wait_until(lambda: os.path.exists(os.path.join(game, "running.txt")) or proc.poll() is not None,
                              time.time() + 90):
                raise AssertionError("%s: the game never reached tick 5" % name)
            go_on = os.path.join(game, "go_on.txt")
            if name == "starved":
                with open(go_on, "w") as f:
                    f.write("yes")
                spinners = [spin_on(cpu) for _ in range(2)]
                starve(proc.pid, cpu)
                proc.send_signal(signal.SIGTERM)
            else:
                proc.send_signal(signal.SIGTERM)
                if not wait_until(lambda: os.path.exists(os.path.join(game, "shutting_down.txt")) or proc.poll() is not None,
                                  time.time() + 60):
                    raise AssertionError("%s: the game's shutdown method never started" % name)
                proc.send_signal(signal.SIGSTOP)
                # The scenario, not a wait for something: stopped for longer than the watchdog's grace.
                time.sleep(watchdog_ms("QUIT_WATCHDOG_GRACE_MS") / 1000.0 + 3)
                with open(go_on, "w") as f:
                    f.write("yes")
                proc.send_signal(signal.SIGCONT)
            try:
                out, err = proc.communicate(timeout=300)
            except subprocess.TimeoutExpired:
                raise AssertionError("%s: the engine did not end within 300 s of the quit" % name)
            log = sb.path("logs", "testgame.log")
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            check(proc.returncode == 0, "%s: exit status %r\n%s" % (name, proc.returncode, text[-2000:]))
            check("did not end within" not in text and "did not stop within" not in text,
                  "%s: the quit watchdog ended a healthy engine\n%s" % (name, text[-2000:]))
            check(os.path.exists(os.path.join(game, "saved.txt")), "%s: the game's shutdown method ran to its end" % name)
            check("SIGTERM received" in text and "Logging shutting down" in text,
                  "%s: the log is whole\n%s" % (name, text[-2000:]))
            os.remove(log)
        finally:
            for spinner in spinners:
                spinner.kill()
                spinner.wait()
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
            proc.communicate()


# A healthy game whose tick, once it has asked to quit, works on until the test lets it (a long save,
# say): the same busy wait as SHUTDOWN_SAVES's shutdown method, in the tick.
TICK_AFTER_QUIT_SAVES = """
def tick args
  return unless Kernel.tick_count == 5
  $qvk.request_quit
  $qvk.write_file("shutting_down.txt", "yes")
  loop { break if $qvk.read_file("go_on.txt") }
end

def shutdown args
  $qvk.write_file("saved.txt", "yes")
end
"""


def test_an_engine_let_run_only_in_slivers_after_a_quit_ends_its_tick_or_shutdown_in_order(sb):
    # After the quit the machine lets the engine run only in slivers: stopped for a quarter of a
    # second, then let run for a hundredth, over and over (as busier programs on its CPU leave an
    # engine under nice 19 next to nothing, or a debugger stops it). Its tick, or its shutdown method,
    # works on until the test lets it. The watchdog counted each of its looks, up to a fifth of a
    # second each, as time the engine could use, so 25 slivers ended the healthy engine with status 1,
    # blaming an endless loop in the game's code; only the time the engine's threads ran counts.
    stop_s, run_s = 0.25, 0.01
    # Twice the slivers after which the looks had counted the grace (each counted at most 0.2 s).
    slivers = 2 * watchdog_ms("QUIT_WATCHDOG_GRACE_MS") // 200
    cases = (
        # name, game, the quit is a SIGTERM (else the game's own request_quit)
        ("tick after its quit request", TICK_AFTER_QUIT_SAVES, False),
        ("shutdown after sigterm", SHUTDOWN_SAVES, True),
    )
    for name, main_rb, by_signal in cases:
        game = sb.game(name=name.replace(" ", "_"), main_rb=main_rb)
        proc = start(sb, game)
        try:
            if by_signal:
                check(wait_until(lambda: os.path.exists(os.path.join(game, "running.txt")) or proc.poll() is not None,
                                 time.time() + 90), "%s: the game never reached tick 5" % name)
                proc.send_signal(signal.SIGTERM)
            check(wait_until(lambda: os.path.exists(os.path.join(game, "shutting_down.txt")) or proc.poll() is not None,
                             time.time() + 90), "%s: the game never reached its wait after the quit" % name)
            # The scenario, not a wait for something: the slivers the engine is let run in.
            for _ in range(slivers):
                proc.send_signal(signal.SIGSTOP)
                time.sleep(stop_s)
                proc.send_signal(signal.SIGCONT)
                time.sleep(run_s)
            still_running = proc.poll() is None
            with open(os.path.join(game, "go_on.txt"), "w") as f:
                f.write("yes")
            proc.send_signal(signal.SIGCONT)
            out, err = proc.communicate(timeout=300)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
                proc.communicate()
        log = sb.path("logs", "testgame.log")
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        check(still_running and proc.returncode == 0, "%s: exit status %r\n%s" % (name, proc.returncode, text[-2000:]))
        check("did not end within" not in text and "did not stop within" not in text,
              "%s: the quit watchdog ended a healthy engine\n%s" % (name, text[-2000:]))
        check(os.path.exists(os.path.join(game, "saved.txt")) and text.endswith("* [Engine] Logging shutting down\r\n"),
              "%s: the game's shutdown method ran to its end and the log closed\n%s" % (name, text[-2000:]))
        os.remove(log)


def test_a_run_bounded_by_timeout_ends_in_order_every_time(sb):
    # Without --foreground, coreutils `timeout` sends its signal to the engine and then to its whole
    # process group: the engine gets SIGTERM twice within microseconds. That is one request, so the
    # game's shutdown runs and the status is 0; it was taken for a second signal in 1 run of 3 to 6.
    # Each run's time is up once its game runs: SIGALRM is the alarm `timeout` itself waits for, so it
    # then signals exactly as when its time runs out, whatever start-up took on a loaded machine.
    runs = 20
    at_once = 4  # each run in a directory of its own (the engine's logs are beside its executable)
    game = sb.game(main_rb=SHUTDOWN_SAVES)
    open(os.path.join(game, "go_on.txt"), "w").close()
    failures = []
    for batch in range(0, runs, at_once):
        procs = []
        for i in range(batch, min(batch + at_once, runs)):
            home = sb.path("run%d" % i)
            os.makedirs(home)
            exe = os.path.join(home, "velmorandi")
            os.link(sb.exe, exe)
            game_i = os.path.join(home, "game")
            shutil.copytree(game, game_i)
            e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
            # --preserve-status: timeout ends with the engine's status instead of its own 124.
            procs.append((i, home, game_i, subprocess.Popen(
                ["timeout", "--preserve-status", "-s", "TERM", "600", exe, game_i], cwd=home, env=e,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)))
        for i, home, game_i, proc in procs:
            if not wait_until(lambda: os.path.exists(os.path.join(game_i, "running.txt")) or proc.poll() is not None,
                              time.time() + 120):
                failures.append("run %d: the game never reached tick 5" % i)
            if proc.poll() is None:
                proc.send_signal(signal.SIGALRM)
        for i, home, game_i, proc in procs:
            try:
                _, err = proc.communicate(timeout=300)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, err = proc.communicate()
            log = os.path.join(home, "logs", "testgame.log")
            text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
            shut_down = os.path.exists(os.path.join(game_i, "saved.txt"))
            if proc.returncode != 0 or not shut_down or not text.endswith("* [Engine] Logging shutting down\r\n"):
                failures.append("run %d: status %r, shutdown %s, stderr %r, log ends %r" % (
                    i, proc.returncode, "ran" if shut_down else "never ran", err[-300:], text[-300:]))
    check(not failures, "%d of %d runs did not end in order:\n%s" % (len(failures), runs, "\n".join(failures)))


def tgkill(pid, tid, sig):
    number = {"x86_64": 234, "aarch64": 131}[os.uname().machine]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(number, pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


def pending(pid, field, sig):
    """Whether the signal is pending in /proc's field: SigPnd (the main thread's own), ShdPnd (the process's)."""
    with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
        for line in f:
            if line.startswith(field + ":"):
                return bool(int(line.split()[1], 16) & (1 << (sig - 1)))
    return False


def test_the_same_quit_signal_twice_at_once_is_one_request_and_a_second_later_ends_the_engine(sb):
    # The rule: the first quit signal again before the engine took the first, or within a moment after
    # it (QUIT_SIGNAL_REPEAT_MS), is the same request sent twice; later, it is a person's second
    # request and ends the engine at once. "together": two SIGTERMs delivered back to back (one to the
    # process, one to its main thread, pending while it is stopped, so that they cannot merge into
    # one), as `timeout` sends them. "a second apart": the second sent a second after the log named
    # the first, while the game's shutdown runs.
    repeat_s = watchdog_ms("QUIT_SIGNAL_REPEAT_MS") / 1000.0
    check(repeat_s < 1, "a second Ctrl+C a second later ends the engine")
    cases = (
        # name, exit status, the game's shutdown ran to its end, the line the log holds
        ("together", 0, True, "SIGTERM came again within"),
        ("a second apart", 1, False, "Second quit signal: ending the engine at once."),
    )
    for name, status, saved, line in cases:
        game = sb.game(name=name.replace(" ", "_"), main_rb=SHUTDOWN_SAVES)
        log = sb.path("logs", "testgame.log")
        if os.path.exists(log):
            os.remove(log)
        if saved:
            open(os.path.join(game, "go_on.txt"), "w").close()
        proc = start(sb, game)
        try:
            check(wait_until(lambda: os.path.exists(os.path.join(game, "running.txt")) or proc.poll() is not None,
                             time.time() + 90), "%s: the game never reached tick 5" % name)
            if name == "together":
                proc.send_signal(signal.SIGSTOP)
                check(wait_until(lambda: open("/proc/%d/stat" % proc.pid).read().rsplit(")", 1)[1].split()[0] == "T",
                                 time.time() + 60), "%s: the engine never stopped" % name)
                proc.send_signal(signal.SIGTERM)
                tgkill(proc.pid, proc.pid, signal.SIGTERM)
                check(pending(proc.pid, "ShdPnd", signal.SIGTERM) and pending(proc.pid, "SigPnd", signal.SIGTERM),
                      "%s: both signals wait for the engine" % name)
                proc.send_signal(signal.SIGCONT)
            else:
                proc.send_signal(signal.SIGTERM)
                check(wait_until(lambda: file_holds(log, "SIGTERM received") and
                                 os.path.exists(os.path.join(game, "shutting_down.txt")), time.time() + 90),
                      "%s: the first signal was never taken" % name)
                # The scenario, not a wait for something: a person's second signal, twice the engine's
                # repeat window after the first was seen taken (load can only lengthen the gap).
                time.sleep(2 * watchdog_ms("QUIT_SIGNAL_REPEAT_MS") / 1000.0)
                proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=300)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
                proc.communicate()
        text = open(log, "rb").read().decode("utf-8", "replace")
        check(proc.returncode == status, "%s: exit status %r\n%s" % (name, proc.returncode, text[-1500:]))
        check(os.path.exists(os.path.join(game, "saved.txt")) == saved,
              "%s: the game's shutdown %s" % (name, "never ran to its end" if saved else "ran to its end"))
        check(line in text and "did not stop within" not in text and "did not end within" not in text,
              "%s: the log says why, and the watchdog's grace did not run out\n%s" % (name, text[-1500:]))
        check(("Second quit signal" in err.decode("utf-8", "replace")) == (status == 1),
              "%s: standard error %r" % (name, err[-500:]))
        check(text.endswith("* [Engine] Logging shutting down\r\n"), "%s: the log ends in order" % name)


# Draws the image from its first tick; its shutdown leaves a proof.
DRAWS_HELD = """
def tick args
  $qvk.write_file("ticking.txt", "yes") if Kernel.tick_count == 1
  args.outputs.sprites << { x: 0, y: 0, w: 64, h: 64, path: "sprites/held.png" }
end

def shutdown args
  $qvk.write_file("saved.txt", "yes")
end
"""


def test_a_long_image_load_is_logged_and_named_by_the_quit_watchdog(sb):
    # A large image decoded inside a frame froze the game for half a minute with nothing in the log,
    # and a quit during it ended with a line blaming an endless loop in the game's code. The load
    # takes as long as the test wants here: the test holds a write lease on the file, so the engine's
    # open of it waits until the test lets go (or the system's lease-break-time, 45 s by default).
    with open("/proc/sys/fs/lease-break-time") as f:
        held_for = int(f.read())
    grace_s = watchdog_ms("QUIT_WATCHDOG_GRACE_MS") / 1000.0
    check(held_for >= 4 * grace_s, "/proc/sys/fs/lease-break-time is %d s: too short to hold a load well past the "
          "quit's grace" % held_for)
    path = "sprites/held.png"
    # The lease's break is told to its holder by SIGIO, which would end this process.
    told = signal.signal(signal.SIGIO, signal.SIG_IGN)
    try:
        for case in (
            # name, settings, what ends the load, exit status, the game's shutdown ran
            ("let go", ("--set", "renderer.slow_image_ms", "200"), "the lease", 0, True),
            ("quit during it", (), "the watchdog", 1, False),
        ):
            load_held_image(sb, path, *case)
    finally:
        signal.signal(signal.SIGIO, told)


def load_held_image(sb, path, name, settings, ends, status, saved):
    """One load of the image at path that the test holds: it ends when the test lets go of the file, or by the
    quit watchdog after a quit."""
    game = sb.game(name=name.replace(" ", "_"), main_rb=DRAWS_HELD,
                   files={path: png_solid(1024, 512, (10, 20, 30, 255))})
    log = sb.path("logs", "testgame.log")
    if os.path.exists(log):
        os.remove(log)
    image = os.path.join(game, path)
    lease = os.open(image, os.O_RDWR)
    fcntl.fcntl(lease, fcntl.F_SETLEASE, fcntl.F_WRLCK)
    e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    proc = subprocess.Popen([sb.exe, game] + list(settings), cwd=sb.root, env=e, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # The engine opens the file: the lease's break is pending, and the open waits for it.
        check(wait_until(lambda: fcntl.fcntl(lease, fcntl.F_GETLEASE) != fcntl.F_WRLCK or proc.poll() is not None,
                         time.time() + 90), "%s: the engine never opened the image" % name)
        check(proc.poll() is None, "%s: the engine runs" % name)
        if ends == "the lease":
            check(wait_until(lambda: file_holds(log, "Still loading the image '%s' after " % path),
                             time.time() + 60), "%s: the log never said the load goes on" % name)
            os.close(lease)
            lease = None
            check(wait_until(lambda: file_holds(log, "Loading the image '%s' (1024x512, 2 MiB of pixels) took " % path),
                             time.time() + 60), "%s: the log never said the load took long" % name)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=300)
    finally:
        if lease is not None:
            os.close(lease)
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    text = open(log, "rb").read().decode("utf-8", "replace")
    check(proc.returncode == status, "%s: exit status %r\n%s" % (name, proc.returncode, text[-1500:]))
    check(os.path.exists(os.path.join(game, "saved.txt")) == saved,
          "%s: the game's shutdown %s" % (name, "never ran" if saved else "ran"))
    if ends == "the lease":
        m = re.search(r"Loading the image '%s' \(1024x512, 2 MiB of pixels\) took (\d+\.\d) s: the game waited for "
                      r"it\. Large images take long to decode" % re.escape(path), text)
        check(m is not None, "%s: the line names the file, its size and the time\n%s" % (name, text[-1500:]))
    else:
        last = text.rstrip("\r\n").split("\r\n")[-2]
        check(re.search(r"The game did not stop within .*: the engine was loading the image '%s', for \d+\.\d s, and "
                        r"the game waited for it: ending the engine without the game's shutdown\." % re.escape(path),
                        last) is not None and "endless loop" not in text,
              "%s: the watchdog's last line names the image being loaded, not the game's code\n%s" % (
                  name, text[-1500:]))


# The tick that asks to quit and the game's shutdown method each go on for BUSY seconds of the clock
# (saving, say), which is never more than the time the engine could use in them.
SLOW_STEPS = """
def busy(seconds)
  from = Time.now.to_f
  total = 0
  total += 1 while Time.now.to_f - from < seconds
  total
end

def tick args
  return unless Kernel.tick_count == 10
  $qvk.request_quit
  busy(BUSY)
end

def shutdown args
  busy(BUSY)
  $qvk.write_file("saved.txt", "yes")
end
"""


def test_a_shutdown_whose_steps_each_end_within_the_grace_ends_in_order(sb):
    # The grace is for a part of the end that does not end: the game's stopping after the request,
    # then each step of the shutdown. Counted from the request over the whole end, a slow machine
    # (where the time the engine was denied a CPU does not all show) ended healthy shutdowns that
    # moved from step to step; here two steps of 0.6 of the grace each did it on any machine.
    busy = 0.6 * watchdog_ms("QUIT_WATCHDOG_GRACE_MS") / 1000.0
    game = sb.game(name="slow_steps", main_rb=SLOW_STEPS.replace("BUSY", "%.2f" % busy))
    r = sb.run(game, timeout=120)
    log = r.log()
    check(r.returncode == 0, "exit status %r\n%s" % (r.returncode, log[-2000:]), r)
    check("did not end within" not in log and "did not stop within" not in log,
          "the quit watchdog ended a healthy engine\n%s" % log[-2000:])
    check(os.path.exists(os.path.join(game, "saved.txt")), "the game's shutdown method ran to its end", r)


if __name__ == "__main__":
    main(collect(globals()))
