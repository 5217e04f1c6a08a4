"""Start-up, command line, metadata, cvar files, game directory choice and shutdown of the real executable."""
import io
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import zipfile

from harness import check, collect, driver_works, file_holds, main, wait_until
from test_input_model import Display

# The last line start-up logs: the engine is up and its first simulation step published the log.
STARTED = "Janitor is using "

SWITCH_FIRST = ("\n\nStartup failure!:\nThe game directory must be provided as the first argument to "
                "./velmorandi if you want to use switches.\n\n")


def test_version_anywhere_prints_and_starts_nothing(sb):
    game = sb.game()
    for args in (["version"], ["-version"], ["--version"], [game, "--version"], [game, "--fullscreen", "version"]):
        r = sb.run(*args, timeout=20)
        check(r.returncode == 0 and r.stdout == "6.24\n", "version for %r" % args, r)
        check(not os.path.exists(sb.path("logs")), "version started the engine for %r" % args, r)


def test_switch_before_game_directory_is_fatal(sb):
    r = sb.run("--fullscreen", sb.game(), timeout=20)
    check(r.returncode == 1, "exit code", r)
    check(r.stderr.endswith(SWITCH_FIRST), "message", r)


def test_normal_run_logs_startup_lines_in_order_and_quits_cleanly(sb):
    game = sb.game()
    r = sb.run(game, quit_when=sb.log_has(STARTED), timeout=90)
    check(r.returncode == 0, "a platform quit ends the engine with 0", r)
    log = r.log()
    expected = [
        "Process Working Directory: " + sb.root + "/",
        "Game Dir: " + game,
        "Game ID: testgame",
        "Game Title: Test Game",
        "Game Version: 0.1",
        "Game Package ID: org.testdev.testgame",
        "Game Developer ID: testdev",
        "Game Developer Title: Test Developer",
        "Production Build: no",
        "Remote Hotload: no",
        "Janitor is using ",
    ]
    pos = 0
    for line in expected:
        found = log.find(line, pos)
        check(found >= 0, "log line %r missing or out of order\n%s" % (line, log), r)
        pos = found
    check("\r\n" in log, "log file lines end with CRLF")


def test_every_quit_signal_ends_the_engine_in_order(sb):
    # Ctrl+C, a kill and a closed terminal: the game's shutdown hook runs, the log closes, status 0.
    game = sb.game(main_rb="""
def tick args
  $qvk.write_file("ticking.txt", "yes") if Kernel.tick_count == 5
end

def shutdown args
  $qvk.write_file("shutdown_ran.txt", "yes")
end
""")
    cases = (
        # signal, the log line that names it
        (signal.SIGINT, "SIGINT (Ctrl+C) received: asking the game to quit."),
        (signal.SIGTERM, "SIGTERM received: asking the game to quit."),
        (signal.SIGHUP, "SIGHUP (the terminal closed) received: asking the game to quit."),
    )
    for sig, named in cases:
        for name in ("ticking.txt", "shutdown_ran.txt"):
            if os.path.exists(os.path.join(game, name)):
                os.remove(os.path.join(game, name))
        r = sb.run(game, quit_when=lambda: os.path.exists(os.path.join(game, "ticking.txt")), timeout=90,
                   quit_signal=sig)
        check(r.returncode == 0, "%s: exit status %r" % (sig.name, r.returncode), r)
        check(os.path.exists(os.path.join(game, "shutdown_ran.txt")), "%s: the shutdown hook ran" % sig.name, r)
        log = r.log()
        check(log.endswith("Logging shutting down\r\n"), "%s: the log file was closed" % sig.name, r)
        check("- [Engine] %s\r\n" % named in log, "%s: the log names the signal\n%s" % (sig.name, log[-600:]), r)


class HeldStartUp:
    """The engine with its start-up held where it opens the audio device: OpenAL's wave output
    writes its mix to a named pipe, whose opening waits until something reads it (as a sound server
    that answers late would hold it). release() reads the pipe from then on."""

    def __init__(self, sb, game, env=None):
        self.wav = sb.path("mix.wav")
        os.mkfifo(self.wav)
        conf = sb.write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=%s\n" % self.wav)
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_CONF=conf,
                   ALSOFT_DRIVERS="wave", **(env or {}))
        self.err = open(sb.path("stderr.txt"), "w+b")
        self.proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err)
        self.reader = None

    def release(self):
        if self.reader:
            return
        # Opened without waiting for a writer; read until the engine has ended.
        fd = os.open(self.wav, os.O_RDONLY | os.O_NONBLOCK)

        def drain():
            while True:
                try:
                    if os.read(fd, 1 << 16):
                        continue
                except BlockingIOError:
                    pass
                # Nothing to read: wait for the engine's end, looking again for sound meanwhile.
                try:
                    self.proc.wait(timeout=0.01)
                    break
                except subprocess.TimeoutExpired:
                    pass
            os.close(fd)
        self.reader = threading.Thread(target=drain, daemon=True)
        self.reader.start()

    def end(self):
        """Whatever a check left: start-up let go, the engine killed if it still runs after that."""
        self.release()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")


def test_quit_signals_during_start_up_quit_once_it_ends_and_a_second_one_ends_it_at_once(sb):
    game = sb.game(main_rb="""
def tick args
  $qvk.write_file("ticked.txt", "yes")
end
""")
    log = sb.path("logs", "testgame.log")
    # A line start-up logs long before it opens the audio device, written once the log file is open.
    configured = "Remote Hotload: no"
    cases = (
        # signals sent while start-up is held, exit status, start-up ends, the log file's last lines
        ((signal.SIGTERM, signal.SIGINT), 1, False,
         "! [Engine] Second quit signal: ending the engine at once.\r\n* [Engine] Logging shutting down\r\n"),
        ((signal.SIGTERM,), 0, True, "* [Engine] Logging shutting down\r\n"),
    )
    # Signals pending together are delivered lowest number first (SIGINT before SIGTERM), so when
    # two arrive back to back either may be the one taken first: the log names one of those sent.
    named_line = "- [Engine] %s received: asking the game to quit once start-up has ended.\r\n"

    # The engine names Ctrl+C's signal with its key.
    shown = {signal.SIGINT: "SIGINT (Ctrl+C)"}

    def named_in(text, signals):
        return [s.name for s in signals if named_line % shown.get(s, s.name) in text]

    for signals, status, ends_start_up, last_lines in cases:
        name = "+".join(s.name for s in signals)
        for path in (log, sb.path("mix.wav"), os.path.join(game, "ticked.txt")):
            if os.path.exists(path):
                os.remove(path)
        held = HeldStartUp(sb, game)
        try:
            check(wait_until(lambda: file_holds(log, configured) or held.proc.poll() is not None, time.time() + 60),
                  "%s: start-up never got as far as opening the log file" % name)
            for sig in signals:
                held.proc.send_signal(sig)
            # The signal was taken while start-up is held: the log names it.
            wait_until(lambda: any(file_holds(log, named_line % shown.get(s, s.name)) for s in signals)
                       or held.proc.poll() is not None, time.time() + 30)
            if ends_start_up:
                check(held.proc.poll() is None, "%s: the engine waits for start-up to end" % name)
                held.release()
            ended = wait_until(lambda: held.proc.poll() is not None, time.time() + 30)
        finally:
            err = held.end()
        text = open(log, "rb").read().decode("utf-8", "replace")
        check(ended and held.proc.returncode == status, "%s: exit status %r while start-up was %s (%r expected)\n%s" % (
            name, held.proc.returncode, "let go" if held.reader else "held", status, text[-800:]))
        check(text.endswith(last_lines), "%s: the log file ends in order\n%s" % (name, text[-800:]))
        check((STARTED in text) == ends_start_up,
              "%s: start-up %s\n%s" % (name, "ended before the quit" if ends_start_up else "was cut short", text[-800:]))
        # One quit signal during start-up is the game's orderly quit: it stops after its first tick.
        check(os.path.exists(os.path.join(game, "ticked.txt")) == ends_start_up, "%s: the game ticked" % name)
        check(("Second quit signal" in err) == (status == 1), "%s: standard error: %r" % (name, err))
        check(len(named_in(text, signals)) == 1 and text.count(" received: asking the game to quit") == 1,
              "%s: the log names the first signal taken, one of those sent, and only it\n%s" % (name, text[-800:]))


def test_a_quit_signal_taken_during_start_up_ends_the_game_after_its_first_tick_and_its_shutdown(sb):
    # The quit taken while the engine started ended the run in the simulation's first steps, before
    # the game's code had loaded or ticked: status 0, but no tick and no shutdown method ran. How soon
    # the quit reached the simulation depended on the renderer's warm-up, so every driver that starts
    # here is tried, a few times each.
    game = sb.game(main_rb="""
def tick args
  $qvk.write_file("ticked.txt", "yes") if Kernel.tick_count == 0
end

def shutdown args
  $qvk.write_file("shutdown_ran.txt", "tick %d" % Kernel.tick_count)
end
""")
    log = sb.path("logs", "testgame.log")
    configured = "Remote Hotload: no"
    taken = "- [Engine] SIGTERM received: asking the game to quit once start-up has ended."
    for driver in ("opengl", "opengles2", "software"):
        if driver != "opengl" and not driver_works(sb, driver):
            print("  (render driver %s does not start here: not checked)" % driver)
            continue
        for attempt in range(3):
            name = "%s, run %d" % (driver, attempt + 1)
            for path in (log, sb.path("mix.wav"), os.path.join(game, "ticked.txt"),
                         os.path.join(game, "shutdown_ran.txt")):
                if os.path.exists(path):
                    os.remove(path)
            held = HeldStartUp(sb, game, {"SDL_RENDER_DRIVER": driver})
            try:
                check(wait_until(lambda: file_holds(log, configured) or held.proc.poll() is not None,
                                 time.time() + 60), "%s: start-up never got as far as opening the log file" % name)
                held.proc.send_signal(signal.SIGTERM)
                check(wait_until(lambda: file_holds(log, taken) or held.proc.poll() is not None, time.time() + 60),
                      "%s: the signal was not taken during start-up" % name)
                check(held.proc.poll() is None, "%s: the engine waits for start-up to end" % name)
                held.release()
                ended = wait_until(lambda: held.proc.poll() is not None, time.time() + 60)
            finally:
                held.end()
            text = open(log, "rb").read().decode("utf-8", "replace")
            check(ended and held.proc.returncode == 0, "%s: exit status %r\n%s" % (name, held.proc.returncode,
                                                                                  text[-800:]))
            check(os.path.exists(os.path.join(game, "ticked.txt")), "%s: the game never ticked\n%s" % (name, text[-800:]))
            check(os.path.exists(os.path.join(game, "shutdown_ran.txt")),
                  "%s: the game's shutdown did not run\n%s" % (name, text[-800:]))


def test_without_metadata_the_title_names_the_game_directory_and_defaults_apply(sb):
    game = sb.game(name="my_platformer")
    os.remove(os.path.join(game, "metadata", "game_metadata.txt"))
    r = sb.run(game, quit_when=sb.log_has(STARTED, name="hello-SDL.log"), timeout=90)
    check(r.returncode == 0, "exit", r)
    log = r.log("hello-SDL.log")
    for line in ("Game Title: Update metadata/game_metadata.txt in your my_platformer directory to change this title.",
                 "Game Package ID: org.velmorandi.hello-SDL", "Game ID: hello-SDL", "Game Version: 1.0"):
        check(line in log, "log line %r missing\n%s" % (line, log), r)


def test_cvar_sources_apply_in_order(sb):
    # log.filename tells which source won: the log is written where the winning value says.
    cases = [
        # (command-line set, metadata/cvars.txt, user_cvars.txt, expected log file)
        ("cmd.log", None, None, "cmd.log"),
        ("cmd.log", "meta.log", None, "meta.log"),
        ("cmd.log", "meta.log", "user.log", "user.log"),
    ]
    for i, (cmd, meta, user, expect) in enumerate(cases):
        files = {}
        if meta:
            files["metadata/cvars.txt"] = "# comment\n; other comment\nnot a cvar line\nlog.filename=%s\n" % meta
        game = sb.game(name="game%d" % i, files=files)
        user_file = sb.path("user_cvars.txt")
        if user:
            sb.write("user_cvars.txt", "log.filename = %s\r\n" % user)
        elif os.path.exists(user_file):
            os.remove(user_file)
        for f in os.listdir(sb.path("logs")) if os.path.exists(sb.path("logs")) else []:
            os.remove(sb.path("logs", f))
        r = sb.run(game, "--set", "log.filename", cmd, quit_when=sb.log_has(STARTED, name=expect), timeout=90)
        check(r.returncode == 0, "case %d exit" % i, r)
        check(sorted(os.listdir(sb.path("logs"))) == [expect], "case %d: logs %r" % (i, os.listdir(sb.path("logs"))), r)


def test_an_absolute_log_filename_is_taken_from_the_command_line_only_and_the_log_says_where_it_goes(sb):
    # An absolute log.filename was taken as a path below the engine's directory: the log went to its
    # tmp/ when that existed, else nowhere, with a word of a folder missing in the engine's directory.
    outside = tempfile.mkdtemp(prefix="velmor-absolute-log-")
    try:
        # The path below the engine's directory an absolute name was taken for.
        os.makedirs(sb.path(outside.lstrip("/"), "no", "such"))
        wanted = os.path.join(outside, "abs.log")
        cases = [
            # (how log.filename is given, its value, where the log goes, what the log says)
            ("command line", wanted, wanted,
             "The log file is %s (log.filename, an absolute path given on the command line)." % wanted),
            ("command line", os.path.join(outside, "no", "such", "x.log"), None,
             "Failed to open logfile '%s' (its folder %s/ does not exist)"
             % (os.path.join(outside, "no", "such", "x.log"), os.path.join(outside, "no", "such"))),
            ("metadata/cvars.txt", wanted, sb.path("logs", "testgame.log"),
             "log.filename '%s' is an absolute path, which is taken only from the command line (--set log.filename "
             "%s); from metadata/cvars.txt or user_cvars.txt it names a file below %s/. The log goes to "
             "%s/logs/testgame.log instead." % (wanted, wanted, sb.root, sb.root)),
        ]
        for i, (source, value, goes_to, said) in enumerate(cases):
            for old in (wanted, sb.path("logs", "testgame.log")):
                if os.path.exists(old):
                    os.remove(old)
            files = {"metadata/cvars.txt": "log.filename=%s\n" % value} if source != "command line" else {}
            args = ("--set", "log.filename", value) if source == "command line" else ()
            game = sb.game(name="game%d" % i, main_rb="def tick args\n  $qvk.request_quit if Kernel.tick_count == 3\nend\n",
                           files=files)
            r = sb.run(game, *args, timeout=60)
            check(r.returncode == 0, "%s %s: exit" % (source, value), r)
            check(said in r.stdout, "%s %s: the log does not say %r" % (source, value, said), r)
            if goes_to:
                with open(goes_to, encoding="utf-8", errors="replace") as f:
                    log = f.read()
                check("Game ID: testgame" in log and "Logging shutting down" in log,
                      "%s %s: the log is not whole in %s\n%s" % (source, value, goes_to, log), r)
            check(os.path.exists(wanted) == (goes_to == wanted), "%s %s: %s" % (source, value, wanted), r)
            below = [os.path.join(d, f) for d, _, fs in os.walk(sb.path(outside.lstrip("/"))) for f in fs]
            check(below == [], "%s %s: the log went below the engine's directory: %r" % (source, value, below), r)
    finally:
        shutil.rmtree(outside, ignore_errors=True)


def test_a_log_file_that_would_wait_or_cannot_hold_the_log_is_said_and_the_game_starts_without_it(sb):
    # A named pipe as log.filename (no reader) held start-up before the first tick, without a word.
    # (A pipe that is read takes the log, as the tests of a stalling log file use.)
    outside = tempfile.mkdtemp(prefix="velmor-log-pipe-")
    try:
        fifo = os.path.join(outside, "log.fifo")
        os.mkfifo(fifo)
        unread = ("it is a named pipe (FIFO) that nothing reads, and opening it would wait until something does. "
                  "Start its reader first, or name a regular file with log.filename)")
        cases = [
            # (what stands where the log goes, the switches, how the log names it, why)
            ("a named pipe given on the command line", ("--set", "log.filename", fifo), fifo, unread),
            ("a named pipe", (), "logs/testgame.log", unread),
            ("a directory", (), "logs/testgame.log", "it is a directory, which cannot hold the log. Name a regular "
             "file with log.filename, or leave it empty for no log file)"),
            ("a symbolic link", (), "logs/testgame.log",
             "it is a symbolic link in %s/, which the log is not written through. Move the link away, or name "
             "another file with log.filename)" % sb.root),
        ]
        logs = sb.path("logs")
        for i, (what, switches, named, why) in enumerate(cases):
            game = sb.game(name="game%d" % i, main_rb='''
def tick args
  return unless Kernel.tick_count == 3
  $qvk.write_file("out.txt", "TICKED")
  $qvk.request_quit
end
''')
            shutil.rmtree(logs, ignore_errors=True)
            os.makedirs(logs)
            if what == "a named pipe":
                os.mkfifo(os.path.join(logs, "testgame.log"))
            elif what == "a directory":
                os.makedirs(os.path.join(logs, "testgame.log"))
            elif what == "a symbolic link":
                os.symlink(os.path.join(outside, "elsewhere.log"), os.path.join(logs, "testgame.log"))
            out = os.path.join(game, "out.txt")
            r = sb.run(game, *switches, timeout=60, quit_when=lambda: file_holds(out, "TICKED"))
            check(file_holds(out, "TICKED"), "%s: the game never ticked" % what, r)
            check(r.returncode == 0, "%s: exit %r" % (what, r.returncode), r)
            said = "Failed to open logfile '%s' (%s" % (named, why)
            check(said in r.stdout and "Continuing on without log file" in r.stdout,
                  "%s: %r not said\n%s" % (what, said, r.stdout[-2000:]), r)
        check(not os.path.exists(os.path.join(outside, "elsewhere.log")), "the log went through the link")
    finally:
        shutil.rmtree(outside, ignore_errors=True)
        shutil.rmtree(sb.path("logs"), ignore_errors=True)


def test_the_game_id_names_one_plain_file_inside_logs(sb):
    # The id was taken as a path when it held a /, and ".." or an empty id gave a hidden file.
    cases = [
        # (gameid, the log file inside logs/)
        ("m_bom/app/evil", "m_bom_app_evil.log"),
        ("..", "__.log"),
        ("", "_.log"),
        (".hidden", "_hidden.log"),
        ("a\x1bb\\c", "a_b_c.log"),
        ("x" * 300, "x" * 251 + ".log"),
        ("plain-id 2", "plain-id 2.log"),
    ]
    os.makedirs(sb.path("m_bom", "app"))
    for gameid, name in cases:
        shutil.rmtree(sb.path("logs"), ignore_errors=True)
        game = sb.game(metadata={"gameid": gameid})
        r = sb.run(game, quit_when=sb.log_has(STARTED, name=name), timeout=90)
        check(r.returncode == 0, "gameid %r: exit" % gameid, r)
        check(os.listdir(sb.path("logs")) == [name], "gameid %r: logs/ holds %r" % (gameid, os.listdir(sb.path("logs"))), r)
        check(os.listdir(sb.path("m_bom", "app")) == [], "gameid %r: wrote into m_bom/app/" % gameid, r)
        said = "The log file is logs/%s: gameid (metadata/game_metadata.txt) names it" % name
        check((said in r.log(name)) == (name != gameid + ".log"), "gameid %r: the log's word on the name" % gameid, r)



# Prints a line (logs/puts.log) and logs one (logs/all.log) naming its run, then quits.
PRINTS_AND_LOGS = """
def tick args
  if Kernel.tick_count == 1
    puts "printed in run %d"
    log "logged in run %d"
  end
  $qvk.request_quit if Kernel.tick_count == 3
end
"""


def test_a_game_id_naming_a_file_the_engine_keeps_in_logs_gets_another_name_and_those_files_stay_whole(sb):
    # gameid=puts made the log logs/puts.log, which the first puts of the run then moved aside: the
    # run before's printed lines were lost, and logs/puts.previous.log held this run's log.
    cases = [
        # (gameid, the log file inside logs/)
        ("puts", "puts_.log"),
        ("all", "all_.log"),
        ("puts.previous", "puts.previous_.log"),
        ("all.previous", "all.previous_.log"),
    ]
    engines = {"puts.log": "printed in run %d", "puts.previous.log": "printed in run %d",
               "all.log": "logged in run %d", "all.previous.log": "logged in run %d"}
    for gameid, name in cases:
        shutil.rmtree(sb.path("logs"), ignore_errors=True)
        for run in (1, 2):
            game = sb.game(metadata={"gameid": gameid}, main_rb=PRINTS_AND_LOGS % (run, run))
            r = sb.run(game, timeout=90)
            check(r.returncode == 0, "gameid %r, run %d: exit" % (gameid, run), r)
        files = sorted(f for f in os.listdir(sb.path("logs")) if os.path.isfile(sb.path("logs", f)))
        check(files == sorted(list(engines) + [name]), "gameid %r: logs/ holds %r" % (gameid, files), r)
        for engine_file, text in engines.items():
            run = 1 if "previous" in engine_file else 2
            held = r.log(engine_file)
            check(text % run in held and text % (3 - run) not in held and "Game ID:" not in held,
                  "gameid %r: logs/%s holds %r" % (gameid, engine_file, held[:300]), r)
        log = r.log(name)
        said = ("The log file is logs/%s: gameid (metadata/game_metadata.txt) names it, and logs/%s.log is a file the "
                "engine keeps itself" % (name, gameid))
        check("Game ID: %s" % gameid in log and "printed in run 2" in log and "Logging shutting down" in log,
              "gameid %r: the log is not whole in logs/%s" % (gameid, name), r)
        check(said in log and said in r.stdout, "gameid %r: the log does not say where it goes" % gameid, r)


def test_a_log_filename_naming_a_file_the_engine_keeps_in_logs_is_refused_saying_so(sb):
    # log.filename=puts.log in metadata/cvars.txt made the log logs/puts.log, the file of what the
    # game prints, as gameid=puts did.
    for value in ("puts.log", "logs//all.previous.log"):
        shutil.rmtree(sb.path("logs"), ignore_errors=True)
        game = sb.game(main_rb=PRINTS_AND_LOGS % (1, 1), files={"metadata/cvars.txt": "log.filename=%s\n" % value})
        r = sb.run(game, timeout=90)
        check(r.returncode == 0, "%s: exit" % value, r)
        log = r.log()
        said = "log.filename '%s' names a file the engine keeps itself in logs/" % value
        check(said in log and "The log goes to logs/testgame.log instead" in log and "Logging shutting down" in log,
              "%s: the log is not whole in logs/testgame.log, or does not say why" % value, r)
        check("Game ID:" not in r.log("puts.log") and "Game ID:" not in r.log("all.log"),
              "%s: the engine's own files hold the log" % value, r)


# A game whose files hold terminal codes: its directory's name, metadata values and keys, its icon's
# name and a cvar line.
CODES = "\x1b]0;pwned\x07\x1b[31m"


def test_text_from_a_games_files_is_logged_with_its_control_characters_escaped(sb):
    # Each of these was logged as it is: the terminal's title changed and its colours with it.
    game = sb.game(name="game" + CODES, metadata={"gameid": "id" + CODES, "gametitle": "title" + CODES,
                                                   "icon": "icon" + CODES + ".png", "key" + CODES: "1"},
                   files={"metadata/cvars.txt": "%s=1\nlog.level=debug%s\n" % (CODES, CODES)},
                   main_rb="def tick args\n  $qvk.request_quit if Kernel.tick_count == 3\nend\n")
    name = "id_]0;pwned__[31m.log"
    r = sb.run(game, timeout=90)
    check(r.returncode == 0, "exit", r)
    shown = "\\e]0;pwned\\x07\\e[31m"
    expected = [
        "Game Dir: %s" % sb.path("game" + shown),
        "Game ID: id" + shown,
        "Game Title: title" + shown,
        "Unknown game metadata key 'key%s', ignoring" % shown,
        "File 'metadata/cvars.txt' line 1 setting cvar '%s' to '1'" % shown,
        "Cvar log.level value 'debug%s' is unknown." % shown,
        "Couldn't load the window icon 'icon%s.png'" % shown,
    ]
    with open(sb.path("logs", name), "rb") as f:
        log = f.read()
    for where, text in (("log file", log), ("standard output", r.stdout.encode())):
        check(b"\x1b" not in text and b"\x07" not in text, "%s holds terminal codes: %r" % (
            where, [l for l in text.splitlines() if b"\x1b" in l or b"\x07" in l][:5]), r)
        for line in expected:
            check(line.encode() in text, "%s lacks %r" % (where, line), r)


# Reports every bounded setting's value, and what read_file gives for a file just over 1 MiB and one
# of 1 MiB.
BOUNDS_GAME = r'''
def tick args
  return unless Kernel.tick_count == 2
  names = %w[log.max_file_mb files.max_read_mb renderer.target_memory_mb simulation.full_gc_growth
             simulation.max_frames_ahead http.max_response_bytes http.idle_timeout http.max_in_flight webserver.port]
  out = names.map { |name| "#{name} #{$cvars[name].value.inspect}" }
  %w[over.bin within.bin].each { |path| out << "#{path} #{($qvk.read_file(path) || "nil").length}" }
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
end
'''


def test_a_bound_given_a_value_that_is_no_whole_number_in_its_range_stays_in_force(sb):
    # "--set log.max_file_mb abc" gave 0 (no bound), -1 gave 4294967295, 99999999999 wrapped to
    # 1215752191, and files.max_read_mb=abc made a file of any size read whole, with no word in the log.
    cmd = [
        # (setting, value, the value it keeps, its range)
        ("log.max_file_mb", "abc", 256, (0, 1048576)),
        ("simulation.max_frames_ahead", "0", 4, (1, 120)),
        ("files.max_read_mb", "0.5", 1024, (0, 1048576)),
        # A port is 1 to 65535: 99999 listened on 34463 and -1 on 65535; 0 never started the server.
        ("webserver.port", "0", 9001, (1, 65535)),
    ]
    # metadata/cvars.txt first lowers files.max_read_mb to 1 MiB, a value that later bad ones keep.
    meta = [
        ("http.idle_timeout", "-1", 60, (0, 86400)),
        ("renderer.target_memory_mb", "99999999999", 1024, (0, 1048576)),
        ("simulation.full_gc_growth", "1e3", 8, (0, 1000)),
        ("http.max_in_flight", "0", 64, (1, 4096)),
        ("webserver.port", "99999", 9001, (1, 65535)),
    ]
    user = [
        ("files.max_read_mb", "abc", 1, (0, 1048576)),
        ("http.max_response_bytes", "4294967296", 67108864, (0, 4294967295)),
        ("log.max_file_mb", "", 256, (0, 1048576)),
        ("webserver.port", "-1", 9001, (1, 65535)),
    ]
    args = []
    for name, value, _, _ in cmd:
        args += ["--set", name, value]
    game = sb.game(main_rb=BOUNDS_GAME, files={
        "metadata/cvars.txt": "files.max_read_mb = 1\n" + "".join("%s = %s\n" % (n, v) for n, v, _, _ in meta),
        "over.bin": "o" * ((1 << 20) + 1), "within.bin": "w" * (1 << 20)})
    sb.write("user_cvars.txt", "".join("%s=%s\r\n" % (n, v) for n, v, _, _ in user))
    out = os.path.join(game, "out.txt")
    r = sb.run(game, *args, timeout=90, quit_when=lambda: file_holds(out, "DONE"))
    check(file_holds(out, "DONE"), "the game did not reach its report", r)
    with open(out) as f:
        seen = dict(line.split(" ", 1) for line in f.read().splitlines()[:-1])
    expected = {"log.max_file_mb": "256", "files.max_read_mb": "1", "renderer.target_memory_mb": "1024",
                "simulation.full_gc_growth": "8", "simulation.max_frames_ahead": "4",
                "http.max_response_bytes": "67108864", "http.idle_timeout": "60", "http.max_in_flight": "64",
                "webserver.port": "9001", "over.bin": "3", "within.bin": str(1 << 20)}  # "nil".length: the bound of 1 MiB holds
    check(seen == expected, "the game saw %r, not %r" % (seen, expected), r)
    log = r.log()
    sources = [(cmd, lambda i: "--set on the command line"),
               (meta, lambda i: "metadata/cvars.txt line %d" % (i + 2)),
               (user, lambda i: "user_cvars.txt line %d" % (i + 1))]
    for rows, origin in sources:
        for i, (name, value, kept, (low, high)) in enumerate(rows):
            line = ("Cvar %s can't be '%s' (%s): it takes a whole number from %d to %d. It stays %d."
                    % (name, value, origin(i), low, high, kept))
            check(log.count(line) == 1, "the log does not say once: %r\n%s" % (line, log), r)


def test_locked_cvar_is_refused_with_its_message(sb):
    game = sb.game(files={"metadata/cvars.txt": "game_metadata.gameid=hacked\n"})
    r = sb.run(game, quit_when=sb.log_has(STARTED), timeout=90)
    log = r.log()
    check("Refusing to set locked cvar 'game_metadata.gameid' to 'hacked'" in log, "refusal logged\n" + log, r)
    check("Game ID: testgame" in log, "gameid unchanged\n" + log, r)


def test_mygame_beside_the_executable_is_the_default_game(sb):
    sb.game(name="mygame", metadata={"gameid": "fallback"})
    r = sb.run(quit_when=sb.log_has(STARTED, name="fallback.log"), timeout=90)
    check(r.returncode == 0, "exit", r)
    log = r.log("fallback.log")
    game_dir = re.search(r"Game Dir: (.*)\r\n", log)
    check(game_dir and os.path.samefile(game_dir.group(1), sb.path("mygame")), "mygame mounted\n" + log, r)


def test_app_beside_the_executable_wins_over_mygame(sb):
    sb.game(name="mygame", metadata={"gameid": "fallback"})
    sb.game(name=".", metadata={"gameid": "besideexe"})  # app/ and metadata/ in the base directory
    r = sb.run(quit_when=sb.log_has(STARTED, name="besideexe.log"), timeout=90)
    check(r.returncode == 0, "exit", r)
    log = r.log("besideexe.log")
    check("Game Dir: %s/\r\n" % sb.root in log, "the game is not read from beside the executable\n" + log, r)


def test_the_log_names_the_directory_a_packaged_game_is_read_from(sb):
    # A game shipped beside the executable, or inside it as an archive, was logged as "Game Dir: "
    # with nothing after it, in a released game's log too.
    def beside(name, files):
        sb.game(name=name, metadata={"gameid": name}, files=files)
        os.link(exe, sb.path(name, "velmorandi"))

    def inside(name):
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("app/main.rb", "def tick args\nend\n")
            z.writestr("metadata/game_metadata.txt", "devid=d\ndevtitle=D\ngameid=%s\ngametitle=Packed\n"
                       "version=1\n" % name)
            with open(os.path.join(sb.path("beside"), "font.ttf"), "rb") as f:
                z.writestr("font.ttf", f.read())
        os.makedirs(sb.path(name))
        with open(exe, "rb") as f, open(sb.path(name, "velmorandi"), "wb") as packed:
            packed.write(f.read() + archive.getvalue())
        os.chmod(sb.path(name, "velmorandi"), 0o755)

    exe = sb.exe
    data_home = sb.path("xdg")
    os.makedirs(data_home)
    cases = [
        # (the executable's directory, how the game is put there, the log's directory, the line)
        ("beside", lambda: beside("beside", {}), "beside", "Game Dir: %s/" % sb.path("beside")),
        ("released", lambda: beside("released", {"metadata/velmorandi_production_build": ""}),
         os.path.join("xdg", "Test Game"), "Game Dir: %s/" % sb.path("released")),
        ("inside", lambda: inside("inside"), "inside",
         "Game Dir: %s (the game is inside the executable)" % sb.path("inside", "velmorandi")),
    ]
    for where, make, logs, line in cases:
        make()
        sb.exe = sb.path(where, "velmorandi")
        name = where + ".log"
        r = sb.run(quit_when=sb.log_has(STARTED, name=name, base=sb.path(logs)), timeout=90,
                   env={"XDG_DATA_HOME": data_home, "HOME": sb.root}, cwd=sb.path(where))
        sb.exe = exe
        check(r.returncode == 0, "%s: exit" % where, r)
        log = r.log(name, base=sb.path(logs))
        check(line + "\r\n" in log, "%s: the log does not say %r\n%s" % (where, line, log), r)


def test_store_publishing_keys_end_the_run_said_where_the_log_goes(sb):
    # steam.* and itchio.* keys ended the run with status 1 before the log was configured: the three
    # lines reached standard output only, and the previous run's log file stayed as it was.
    data_home = sb.path("xdg")
    cases = [
        # (name, the store's key, the options, the log file's directory, standard output has the lines)
        ("steam, development", "steam.appid=123", [], sb.root, True),
        ("itch.io, development", "ItchIO.user=me", [], sb.root, True),
        ("steam, released", "STEAM.key=x", ["--production"], os.path.join(data_home, "Test Game"), False),
    ]
    for name, key, options, base, on_stdout in cases:
        # The key comes first: the rest of the file (the game id that names the log file) is read still.
        game = sb.game(name="game_" + name.split(",")[0].replace(".", ""))
        sb.write(os.path.join(game, "metadata", "game_metadata.txt"),
                 key + "\ndevid=testdev\ndevtitle=Test Developer\ngameid=testgame\ngametitle=Test Game\nversion=1\n")
        sb.write(os.path.join(base, "logs", "testgame.log"), "the previous run's log\r\n")
        store = "itch.io" if key.lower().startswith("itchio") else "Steam"
        said = ["! [Engine] %s publishing details in game_metadata.txt line 1!" % store,
                "! [Engine] This info must be in %s_metadata.txt or they will be published with your game!"
                % ("itchio" if store == "itch.io" else "steam"),
                "! [Engine] Quitting now so you know to FIX THIS RIGHT NOW."]
        r = sb.run(game, *options, timeout=60, env={"XDG_DATA_HOME": data_home, "HOME": sb.root})
        check(r.returncode == 1, "%s: exit status" % name, r)
        log = r.log(base=base)
        check("the previous run's log" not in log and "\r\n".join(said) + "\r\n" in log
              and log.endswith("Logging shutting down\r\n"), "%s: the log file says why\n%s" % (name, log), r)
        check(all((line in r.stdout) == on_stdout for line in said), "%s: standard output" % name, r)
        check(not any(line in r.stdout for line in ("Failed to open logfile", "Continuing on without log file")),
              "%s: the log file was opened" % name, r)


def test_production_marker_writes_into_the_preference_directory(sb):
    game = sb.game(files={"metadata/velmorandi_production_build": ""})
    data_home = sb.path("xdg")
    os.makedirs(data_home)
    r = sb.run(game, quit_when=sb.log_has(STARTED, base=os.path.join(data_home, "Test Game")), timeout=90,
               env={"XDG_DATA_HOME": data_home, "HOME": sb.root})
    check(r.returncode == 0, "exit", r)
    check(not os.path.exists(sb.path("logs")), "nothing written beside the executable", r)
    # PhysicsFS's preference directory on Linux is $XDG_DATA_HOME/<game title>/.
    log = r.log(base=os.path.join(data_home, "Test Game"))
    check("Production Build: yes" in log, "production\n" + log, r)
    check("Process Working Directory" not in log, "no working directory line in production\n" + log, r)


def test_a_production_title_with_a_path_stays_one_directory_in_the_data_directory(sb):
    # The data directory lies deep in the sandbox, so a title that climbs out of it lands in the
    # sandbox still, where the test sees it.
    data_home = sb.path("home", "share", "xdg")
    cases = [("../../escaped", ".._.._escaped"), ("nested/title", "nested_title"), ("..", "__"),
             ("Plain: Caf\u00e9 2", "Plain: Caf\u00e9 2")]
    for title, name in cases:
        game = sb.game(metadata={"gametitle": title})
        os.makedirs(data_home)
        data_dir = os.path.join(data_home, name)
        boot = os.path.join(data_dir, "tmp", "src_backup", "boot.txt")
        started = sb.log_has(STARTED, base=data_dir)
        r = sb.run(game, "--production", quit_when=lambda: started() and os.path.exists(boot), timeout=90,
                   env={"XDG_DATA_HOME": data_home, "HOME": sb.path("home")})
        check(r.returncode == 0, "exit for the title %r" % title, r)
        check(sorted(os.listdir(data_home)) == [name], "the title %r made %r in the data home"
              % (title, os.listdir(data_home)), r)
        logs = sorted(root for root, _, files in os.walk(sb.root) if "testgame.log" in files)
        check(logs == [os.path.join(data_dir, "logs")], "the title %r put logs in %r" % (title, logs), r)
        check(os.path.exists(boot), "no boot time in %r for the title %r" % (data_dir, title), r)
        renamed = "The player's data directory is \"%s\"" % name
        check((renamed in r.log(base=data_dir)) == (name != title), "the log says what %r became" % title, r)
        shutil.rmtree(sb.path("home"))


# Writes where the game directory is, as $qvk.get_game_dir answers it, then ends the run.
GAME_DIR_GAME = r'''
def tick args
  return unless Kernel.tick_count == 2
  $qvk.write_file("game_dir.txt", $qvk.get_game_dir)
  $qvk.request_quit
end
'''


def test_a_released_game_writes_below_an_absolute_data_home_in_a_directory_its_whole_title_names(sb):
    # XDG_DATA_HOME=rel wrote the player's data to rel/ below the working directory (and an empty one
    # to /TITLE/ at the file system's root): a relative or empty value is ignored for
    # $HOME/.local/share. A NUL byte in gametitle cut the title there ("ab" for ab, NUL, cd).
    cases = [
        # (XDG_DATA_HOME, gametitle, the data directory below the sandbox, the log's lines about them)
        ("rel", "Test Game", "home/.local/share/Test Game",
         ["XDG_DATA_HOME is 'rel', a relative path, which the XDG rule says to ignore: the player's data goes to "
          "%s/home/.local/share/Test Game/." % sb.root]),
        (sb.path("xdg"), "ab\x00cd", "xdg/ab_cd",
         ["metadata/game_metadata.txt holds a NUL byte (a zero byte) on line 4; it is read as _.",
          "Game Title: ab_cd"]),
        ("", "Test Game", "home/.local/share/Test Game", []),
    ]
    for xdg, title, data_dir, said in cases:
        for made in ("home", "xdg", "rel"):
            shutil.rmtree(sb.path(made), ignore_errors=True)
        os.makedirs(sb.path("home"))
        game = sb.game(main_rb=GAME_DIR_GAME, metadata={"gametitle": title})
        data = sb.path(data_dir)
        r = sb.run(game, "--production", timeout=90, env={"XDG_DATA_HOME": xdg, "HOME": sb.path("home")})
        check(r.returncode == 0, "XDG_DATA_HOME=%r: exit" % xdg, r)
        check(not os.path.exists(sb.path("rel")), "XDG_DATA_HOME=%r: the relative data home was used" % xdg, r)
        check(sorted(os.listdir(os.path.dirname(data))) == [os.path.basename(data)],
              "XDG_DATA_HOME=%r, title %r: %r in the data home" % (xdg, title, os.listdir(os.path.dirname(data))), r)
        with open(os.path.join(data, "game_dir.txt")) as f:
            check(f.read() == data + "/", "XDG_DATA_HOME=%r: get_game_dir answers where the data goes" % xdg, r)
        log = r.log(base=data)
        for line in said:
            check(line in log, "XDG_DATA_HOME=%r: %r not in the log\n%s" % (xdg, line, log), r)
        check(("XDG_DATA_HOME is" in log) == bool(xdg and not xdg.startswith("/")), "the XDG warning\n" + log, r)


def test_production_without_a_title_is_fatal_not_a_crash(sb):
    game = sb.game(metadata={"devtitle": ""}, files={"metadata/velmorandi_production_build": ""})
    r = sb.run(game, "--production", timeout=20, env={"XDG_DATA_HOME": sb.path("xdg"), "HOME": sb.root})
    check(r.returncode == 1, "exit code", r)
    check("Startup failure!" in r.stderr, "fatal message", r)


def test_a_released_game_whose_data_directory_cannot_be_made_names_the_directory_and_the_reason(sb):
    # A data home below /proc (where nothing can be made) was reported as "no home directory (HOME is
    # not set ...)" with HOME set: every ENOENT from making a level read as a missing home.
    with open(sb.path("plain_file"), "w") as f:
        f.write("not a directory\n")
    cases = [
        ("/proc/velmor-no-such-dir/xdg", "/proc/velmor-no-such-dir: No such file or directory"),
        (sb.path("plain_file", "xdg"), sb.path("plain_file") + ": Not a directory"),
    ]
    for xdg, named in cases:
        game = sb.game(main_rb=GAME_DIR_GAME)
        r = sb.run(game, "--production", timeout=60, env={"XDG_DATA_HOME": xdg, "HOME": sb.root})
        check(r.returncode == 1, "XDG_DATA_HOME=%r: exit" % xdg, r)
        expected = ("Couldn't mount write directory: the player's data directory can't be made: %s. A released "
                    "game keeps its log and saves there; set XDG_DATA_HOME to a directory the player can write to."
                    % named)
        check(expected in r.stderr, "XDG_DATA_HOME=%r: the failure names the directory and the reason" % xdg, r)
        check("no home directory" not in r.stderr, "XDG_DATA_HOME=%r: no word of a missing home" % xdg, r)


def test_font_ttf_is_found_in_the_game_directory_or_beside_the_executable(sb):
    game = sb.game(main_rb="def tick args\n  $qvk.request_quit if Kernel.tick_count == 2\nend\n")
    font = os.path.join(game, "font.ttf")
    beside = sb.path("font.ttf")
    os.rename(font, beside)
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "a font.ttf beside the executable serves a game without one", r)
    os.remove(beside)
    r = sb.run(game, timeout=20)
    check(r.returncode == 1, "no font.ttf anywhere is fatal", r)
    check("Couldn't create render context: Couldn't load 'font.ttf': not found" in r.stderr, "message", r)
    # The audio device was open by then: it is closed first, so no complaint about it follows.
    check(r.stderr.endswith("\n\nStartup failure!:\nCouldn't create render context: Couldn't load 'font.ttf': "
                            "not found\n\n"), "the failure report is the last thing printed", r)


# Reads a path that holds a named pipe or a link, then ends the run.
READ_GAME = r'''
def tick args
  return unless Kernel.tick_count == 2
  $qvk.write_file("out.txt", "read #{$qvk.read_file("PATH").inspect}\nDONE\n")
  $qvk.request_quit
end
'''


def test_a_pipe_a_directory_or_a_link_where_a_file_belongs_is_refused_at_once_saying_so(sb):
    # A named pipe as font.ttf gave "Couldn't load 'font.ttf': no error"; read_file of one answered nil
    # and a pipe as the metadata file was taken for a missing one, both without a word. Opening a pipe
    # waits for a writer: none is ever opened, so each run ends by itself well within the deadline.
    # A symbolic link is never read through (the virtual file system does not follow links): read_file
    # of one answered nil as for a missing file, without a word.
    quit_game = "def tick args\n  $qvk.request_quit if Kernel.tick_count == 2\nend\n"
    not_through = "which game files are not read through, so the read answers nil. Put a regular file at that path."
    cases = [
        # (the path, what stands there, the game, its exit code, what it says, where)
        ("font.ttf", "pipe", quit_game, 1,
         "Couldn't create render context: Couldn't load 'font.ttf': it is a named pipe (FIFO), not a regular file",
         "stderr"),
        ("font.ttf", "directory", quit_game, 1,
         "Couldn't create render context: Couldn't load 'font.ttf': it is a directory, not a regular file", "stderr"),
        ("metadata/game_metadata.txt", "pipe", quit_game, 0,
         "Couldn't read metadata/game_metadata.txt: it is a named pipe (FIFO), not a regular file, so the game runs "
         "with the default metadata. Make it a regular text file of key=value lines.", "hello-SDL.log"),
        ("pipe", "pipe", READ_GAME, 0,
         "Couldn't read 'pipe': it is a named pipe (FIFO), not a regular file, so the read answers nil. Put a "
         "regular file at that path.", "testgame.log"),
        ("link.txt", "link to app/main.rb", READ_GAME, 0,
         "Couldn't read 'link.txt': it is a symbolic link in GAME, " + not_through, "testgame.log"),
        ("link.txt", "link to /etc/passwd", READ_GAME, 0,
         "Couldn't read 'link.txt': it is a symbolic link in GAME, " + not_through, "testgame.log"),
        ("data/level.txt", "link to a folder on the way", READ_GAME, 0,
         "Couldn't read 'data/level.txt': its folder data is a symbolic link in GAME, " + not_through, "testgame.log"),
    ]
    for i, (path, kind, main_rb, code, said, where) in enumerate(cases):
        game = sb.game(name="game%d" % i, main_rb=main_rb.replace("PATH", path),
                       files={"levels/level.txt": "level one\n"})
        target = os.path.join(game, path)
        if os.path.exists(target):
            os.remove(target)
        if kind == "pipe":
            os.mkfifo(target)
        elif kind == "directory":
            os.makedirs(target)
        elif kind == "link to app/main.rb":
            os.symlink("app/main.rb", target)
        elif kind == "link to /etc/passwd":
            os.symlink("/etc/passwd", target)
        else:
            os.symlink("levels", os.path.join(game, "data"))
        r = sb.run(game, timeout=60)
        check(r.returncode == code, "%s as %s: exit %r" % (kind, path, r.returncode), r)
        text = r.stderr if where == "stderr" else r.log(where)
        said = said.replace("GAME", game + "/")
        check(said in text, "%s as %s: %r not said\n%s" % (kind, path, said, text), r)
        if main_rb == READ_GAME:
            with open(os.path.join(game, "out.txt")) as f:
                check(f.read() == "read nil\nDONE\n", "read_file of %s as %s answers nil" % (kind, path))


def test_parse_json_file_and_parse_xml_file_say_what_stands_where_a_file_belongs(sb):
    # Both answered nil for a named pipe, a directory or a link without a line in the log, where
    # read_file of the same path says what stands there.
    game = sb.game(main_rb=r'''
def tick args
  return unless Kernel.tick_count == 2
  answers = %w[pipe folder link].map do |path|
    "#{path} #{$qvk.parse_json_file(path).inspect} #{$qvk.parse_xml_file(path).inspect}"
  end
  $qvk.write_file("out.txt", (answers + ["DONE"]).join("\n"))
  $qvk.request_quit
end
''', files={"data.json": "[1]\n"})
    os.mkfifo(os.path.join(game, "pipe"))
    os.makedirs(os.path.join(game, "folder"))
    os.symlink("data.json", os.path.join(game, "link"))
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit %r" % r.returncode, r)
    with open(os.path.join(game, "out.txt")) as f:
        check(f.read() == "pipe nil nil\nfolder nil nil\nlink nil nil\nDONE", "both answer nil for each")
    log = r.log()
    for path, what in (("pipe", "it is a named pipe (FIFO), not a regular file"),
                       ("folder", "it is a directory, not a regular file"),
                       ("link", "it is a symbolic link in %s/, which game files are not read through" % game)):
        for call in ("parse_json_file", "parse_xml_file"):
            said = "Couldn't read '%s': %s, so %s answers nil. Put a regular file at that path." % (path, what, call)
            check(said in log, "%r not said\n%s" % (said, log[-3000:]), r)


# A game that does ACTION in its tick 2 (DRAW in every tick) and then ticks on: at tick 12 it writes
# the answers it got and ends.
PIPE_GAME = r"""
def tick args
  DRAW
  if Kernel.tick_count == 2
    args.state.answers = []
    ACTION
  end
  return unless Kernel.tick_count == 12
  $qvk.write_file("out.txt", (args.state.answers + ["ticked on to 12", "DONE"]).join("\n"))
  $qvk.request_quit
end
"""


def test_a_named_pipe_wherever_the_game_names_a_file_is_refused_at_once_and_the_game_ticks_on(sb):
    # A named pipe as a sprite hung the game: "Still loading the image 'sprites/fifo.png' after 1.0 s",
    # no tick after it, and a SIGTERM ending the run 7 s later with status 1. load_image of one hung the
    # same way, and append_file onto one blocked the tick for ever: opening a pipe waits for the other
    # end. Every opener of a file a game names refuses anything but a regular file before it waits.
    answers = "args.state.answers << "
    cases = [
        # (what names the pipe, its path, what the game draws, what it does, what it answers, the log says)
        ("a sprite", "sprites/fifo.png",
         'args.outputs.sprites << { x: 10, y: 10, w: 32, h: 32, path: "sprites/fifo.png" }', "nil", None,
         "Couldn't load image 'sprites/fifo.png': the file cannot be read: it is a named pipe (FIFO), not a regular "
         "file. Drawing the placeholder until the file changes. Put an image file at that path."),
        ("load_image", "pipe.txt", "", answers + '"load_image #{$qvk.load_image("pipe.txt").inspect}"',
         "load_image nil",
         "Image 'pipe.txt' cannot be read: it is a named pipe (FIFO), not a regular file: not loaded. Put an image "
         "file at that path."),
        ("append_file", "pipe.txt", "", answers + '"append_file #{$qvk.append_file("pipe.txt", "x")}"',
         "append_file false",
         "Couldn't append to 'pipe.txt' below the game directory GAME (app/main.rb:6): something other than a file "
         "(a pipe, a device or a socket) stands at the path. Nothing was appended: the file is as it was. Write to "
         "another path, or move what stands at this one out of the way."),
        ("a sound", "sounds/fifo.wav", "args.state.answers << \"audio #{args.audio.key?(:s)}\" if Kernel.tick_count == 4",
         'args.audio[:s] = { input: "sounds/fifo.wav" }', "audio false", None),
        ("a font", "fonts/fifo.ttf", 'args.outputs.labels << { x: 10, y: 100, text: "a", font: "fonts/fifo.ttf" }', "",
         None, "Couldn't load 'fonts/fifo.ttf': it is a named pipe (FIFO), not a regular file"),
        ("required code", "app/fifo.rb", "",
         'args.state.answers << (begin; "require #{require("app/fifo.rb")}"; rescue Exception => e; '
         '"require #{e.class}: #{e.message.lines[1].to_s.strip}"; end)',
         "require QVK::Runtime::LoadError: app/fifo.rb cannot be read: it is a named pipe (FIFO), not a regular file. "
         "Put a regular file at app/fifo.rb.", None),
        ("a replay file", "replay.txt", "",
         answers + '"replay #{$replay.start("replay.txt").inspect} #{$recording.replay_file_problem}"',
         "replay false it is not a regular file (a pipe, a device or a socket)", None),
        ("a native extension", "native/linux-amd64/fifo.so", "", answers + '"dlopen #{$qvk.dlopen("fifo").inspect}"',
         "dlopen nil", "fifo.so: it is a named pipe (FIFO), not a regular file. Put the extension's library file at "
         "that path."),
        # Refused before any connection is made: nothing listens at the address.
        ("the body of an HTTP PUT", "upload.bin", "", '$qvk.http_put("http://127.0.0.1:9/upload", "upload.bin")', None,
         "Can't open 'upload.bin' for the PUT body: it is a named pipe (FIFO), not a regular file. Give the path of a "
         "regular file in the game's directory."),
        ("the cvar file", "metadata/cvars.txt", "", "", None,
         "Couldn't read metadata/cvars.txt: it is a named pipe (FIFO), not a regular file, so none of its settings "
         "apply."),
        ("the controller mappings", "metadata/game_controller_mappings.txt", "", "", None,
         "Couldn't read metadata/game_controller_mappings.txt: it is a named pipe (FIFO), not a regular file, so "
         "none of its mappings apply. Make it a regular text file of mapping lines."),
    ]
    for i, (what, path, draw, action, answer, said) in enumerate(cases):
        game = sb.game(name="game%d" % i, main_rb=PIPE_GAME.replace("DRAW", draw).replace("ACTION", action))
        os.makedirs(os.path.dirname(os.path.join(game, path)), exist_ok=True)
        os.mkfifo(os.path.join(game, path))
        out = os.path.join(game, "out.txt")
        r = sb.run(game, timeout=60, quit_when=lambda: file_holds(out, "DONE"))
        check(file_holds(out, "ticked on to 12"), "%s as a pipe: the game did not tick on" % what, r)
        check(r.returncode == 0, "%s as a pipe: exit %r" % (what, r.returncode), r)
        log = r.log()
        check("Still loading" not in log, "%s as a pipe: a load waited\n%s" % (what, log[-2000:]), r)
        if answer:
            with open(out) as f:
                check(answer in f.read().split("\n"), "%s as a pipe: %r not answered" % (what, answer), r)
        if said:
            said = said.replace("GAME", game)
            check(said in log, "%s as a pipe: %r not said\n%s" % (what, said, log[-3000:]), r)


def test_missing_game_directory_is_fatal(sb):
    r = sb.run(sb.path("nowhere"), timeout=20)
    check(r.returncode == 1, "exit code", r)
    check("Couldn't mount '%s' directory: " % sb.path("nowhere") in r.stderr, "message", r)
    # A relative path said only "not found": the message names the full path tried and where a
    # relative path is taken from (the engine's directory, or in production the working directory).
    os.makedirs(sb.path("elsewhere"))
    cases = [
        # (arguments, working directory, the message)
        (["games/soko"], sb.root, "Couldn't mount 'games/soko' directory: not found (tried %s/games/soko: a relative "
         "game directory is taken from the engine's directory, %s/)" % (sb.root, sb.root)),
        (["games/soko"], sb.path("elsewhere"), "Couldn't mount 'games/soko' directory: not found (tried "
         "%s/games/soko: a relative game directory is taken from the engine's directory, %s/)" % (sb.root, sb.root)),
        (["games/soko", "--production"], sb.path("elsewhere"), "Couldn't mount 'games/soko' directory: not found "
         "(tried %s/games/soko: a relative game directory is taken from the working directory, %s/)"
         % (sb.path("elsewhere"), sb.path("elsewhere"))),
    ]
    for args, cwd, said in cases:
        r = sb.run(*args, cwd=cwd, timeout=20)
        check(r.returncode == 1, "%r from %s: exit code" % (args, cwd), r)
        check(r.stderr.endswith("\n\nStartup failure!:\n%s\n\n" % said), "%r from %s: message" % (args, cwd), r)



def session_processes(sid):
    """The processes of a session, {pid: state}: an engine started as a session's leader and every
    process it made, whatever their parent or process group is by now."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                # After the name: state, parent, process group, session.
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        if int(fields[3]) == sid:
            found[int(entry)] = fields[0]
    return found


def failure_box_shown(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display.name),
                          capture_output=True, text=True, timeout=60).stdout
    return '"Startup failure!"' in tree


def test_a_quit_signal_ends_the_start_up_failure_box_at_once_and_no_process_of_the_engine_stays(sb):
    # Under a display a failed start shows its box and waits for a person to close it; a job under a
    # virtual display has nobody to. The box's process kept the engine's signal handlers: a SIGTERM
    # was taken as a quit request nobody answered, the engine's watchdog ended the engine 5 s later,
    # and the box stayed on the display, orphaned, until SIGKILL.
    display = Display()
    try:
        for sig in (signal.SIGTERM, signal.SIGINT):
            env = dict(os.environ, DISPLAY=display.name, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
            # Its output goes to a file: a process left behind would hold a pipe open.
            output = open(sb.path("output-%s.txt" % sig.name), "w+b")
            # A session of its own: every process the engine makes is found by its session id.
            proc = subprocess.Popen([sb.exe, sb.path("nowhere")], cwd=sb.root, env=env, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=output, start_new_session=True)
            try:
                shown = wait_until(lambda: failure_box_shown(display) or proc.poll() is not None, time.time() + 60)
                check(shown and proc.poll() is None, "%s: the box was never shown (are X's core fonts, "
                      "xfonts-base, installed?)" % sig.name)
                proc.send_signal(sig)
                # Generous: the watchdog that ended the engine late is not what this waits for.
                proc.wait(timeout=120)
                gone = wait_until(lambda: not session_processes(proc.pid), time.time() + 10)
                left = session_processes(proc.pid)
            finally:
                for pid in session_processes(proc.pid):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                output.seek(0)
                text = output.read().decode("utf-8", "replace")
                output.close()
            check(proc.returncode == 1, "%s: exit status %r\n%s" % (sig.name, proc.returncode, text[-1500:]))
            check(gone, "%s: processes of the engine's are left: %r" % (sig.name, left))
            check("Startup failure!" in text and "did not end within" not in text,
                  "%s: the signal ended the wait itself, not the watchdog\n%s" % (sig.name, text[-1500:]))
            check(wait_until(lambda: not failure_box_shown(display), time.time() + 30),
                  "%s: the box is still on the display" % sig.name)
    finally:
        display.close()


def test_no_game_anywhere_says_so_and_how_to_give_one(sb):
    # Without a directory, mygame/ or app/ beside the executable, the engine took its own directory as
    # the game and ended with "Couldn't create render context: Couldn't load 'font.ttf': not found".
    # A font.ttf beside it takes that failure away: the run still ends, for the cause itself.
    donor = sb.game(name="donor")  # a game elsewhere in the sandbox, not beside the executable: its font
    for font in (False, True):
        if font:
            shutil.copy2(os.path.join(donor, "font.ttf"), sb.path("font.ttf"))
        r = sb.run(timeout=20)
        said = ("No game found: no game directory was given, and there is no app/ or mygame/ directory beside the "
                "executable in %s/ (nor an app/ inside it). Give the game's directory as the first argument "
                "(./velmorandi /path/to/mygame), or put the game (its app/main.rb) in %s/mygame/." % (sb.root, sb.root))
        check(r.returncode == 1, "font.ttf beside it %s: exit code" % font, r)
        check(r.stderr.endswith("\n\nStartup failure!:\n%s\n\n" % said), "font.ttf beside it %s: message" % font, r)
        # Start-up ended before it chose where files go: there is no log file to speak of.
        check(not any(line in r.stdout for line in ("logfile", "log file")) and not os.path.exists(sb.path("logs")),
              "font.ttf beside it %s: lines about a log file" % font, r)


def test_run_script_resolves_a_relative_game_path_against_the_callers_directory(sb):
    # A copy of the checkout's run.sh beside a build/ holding this executable and a tools/build.sh
    # that builds nothing, so only the script's own path handling is under test.
    run_sh = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "run.sh")
    sb.write("repo/run.sh", open(run_sh).read())
    sb.write("repo/tools/build.sh", "exit 0\n")
    os.makedirs(sb.path("repo", "build"))
    os.link(sb.exe, sb.path("repo", "build", "velmorandi"))
    quit_game = "def tick args\n  puts 'RAN %s'\n  $qvk.request_quit\nend\n"
    sb.game(name="repo/mygame", main_rb=quit_game % "mygame")
    sb.game(name="games/x", main_rb=quit_game % "x")
    os.makedirs(sb.path("elsewhere"))
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    cases = [
        # (directory run from, arguments, the game that must run)
        ("repo", ["mygame"], "mygame"),
        ("elsewhere", ["../games/x"], "x"),
        ("games", ["x", "--speed", "2"], "x"),
    ]
    for where, args, game in cases:
        p = subprocess.run(["sh", sb.path("repo", "run.sh")] + args, cwd=sb.path(where), env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
        check(p.returncode == 0 and "[Game] RAN %s" % game in out, "%s %r:\n%s" % (where, args, out))


def test_build_and_test_scripts_run_jobs_at_once(sb):
    # Copies of test.sh and the build scripts beside a build/ that is already configured, with a
    # setup.sh that installs nothing and stand-ins for cmake and ctest that record their arguments.
    repo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    for rel in ("test.sh", "tools/build.sh", "tools/jobs.sh"):
        sb.write(os.path.join("repo", rel), open(os.path.join(repo, rel)).read())
    sb.write("repo/tools/setup.sh", "exit 0\n")
    sb.write("repo/build/build.ninja", "")
    for tool in ("cmake", "ctest"):
        os.chmod(sb.write(os.path.join("bin", tool), '#!/bin/sh\necho "%s $*" >> "$CALLS"\n' % tool), 0o755)
    cores = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    build = sb.path("repo", "build")
    cases = [
        # (JOBS, exit code, the calls made)
        (None, 0, ["cmake --build %s -j %s" % (build, cores), "ctest --output-on-failure -j %s -R x" % cores]),
        ("2", 0, ["cmake --build %s -j 2" % build, "ctest --output-on-failure -j 2 -R x"]),
        ("0", 2, []),
        ("two", 2, []),
        ("-3", 2, []),
    ]
    for jobs, code, calls in cases:
        log = sb.path("calls.txt")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, PATH=sb.path("bin") + os.pathsep + os.environ["PATH"], CALLS=log)
        env.pop("JOBS", None)
        if jobs is not None:
            env["JOBS"] = jobs
        p = subprocess.run(["sh", sb.path("repo", "test.sh"), "-R", "x"], env=env, capture_output=True, text=True,
                           timeout=60)
        made = open(log).read().splitlines() if os.path.exists(log) else []
        check(p.returncode == code and made == calls, "JOBS=%r: exit %d, calls %r\n%s" % (jobs, p.returncode, made, p.stderr))
        if code:
            check("JOBS must be a positive whole number" in p.stderr, "JOBS=%r: message %r" % (jobs, p.stderr))
    # The build script alone builds what its arguments name: the engine without its tests.
    for args, calls in (([], ["cmake --build %s -j 2" % build]),
                        (["velmorandi"], ["cmake --build %s -j 2 --target velmorandi" % build])):
        if os.path.exists(log):
            os.remove(log)
        env["JOBS"] = "2"
        p = subprocess.run(["sh", sb.path("repo", "tools", "build.sh")] + args, env=env, capture_output=True,
                           text=True, timeout=60)
        made = open(log).read().splitlines() if os.path.exists(log) else []
        check(p.returncode == 0 and made == calls, "build.sh %r: exit %d, calls %r\n%s" % (args, p.returncode, made,
                                                                                          p.stderr))


if __name__ == "__main__":
    main(collect(globals()))
