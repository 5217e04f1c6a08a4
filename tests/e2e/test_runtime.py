"""The runtime object on the real executable: the game's exception hook and the default handler,
--eval with --no-tick, --test, a game whose app/main.rb does not load under --test and --eval,
--replay of a file it cannot replay and the shutdown hook (the reboot is in test_simulation.py).
Every game ends itself through $qvk.request_quit."""
import os
import re
import shutil
import tempfile

import harness
from harness import check, collect, main, read_png

NOBODY = 65534

# The default handler pauses the game, so its tick stops; this ends such a run from the engine's
# after-tick work, which still runs every pass while paused.
QUIT_WHEN_PAUSED = """
def $qvk.tick_qvk_engine_after
  super
  request_quit if paused? && Kernel.global_tick_count > 20
end
"""


def test_exception_goes_to_the_games_handler_and_the_game_goes_on(sb):
    game = sb.game(main_rb="""
def tick args
  raise "boom" if Kernel.tick_count == 5
  $qvk.request_quit if Kernel.tick_count == 10
end

def unhandled_exception args, e
  puts "HANDLED #{e.message} at #{Kernel.tick_count}"
end
""")
    r = sb.run(game, timeout=30)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("- [Game] HANDLED boom at 5" in log, "handler line\n" + log, r)
    check("Quit requested (" in log, "the game went on to tick 10\n" + log, r)
    check(not os.path.exists(sb.path("logs", "exceptions")), "the default handler did not run", r)


def test_default_handler_writes_the_exception_files_and_pauses(sb):
    game = sb.game(main_rb=QUIT_WHEN_PAUSED + """
def tick args
  puts "TICK #{Kernel.tick_count}" if Kernel.tick_count >= 4
  raise "boom" if Kernel.tick_count == 5
end
""")
    r = sb.run(game, timeout=30)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    ticks = re.findall(r"\[Game\] TICK (\d+)", log)
    check(ticks == ["4", "5"], "no tick after the exception (paused): %r\n%s" % (ticks, log), r)
    check("Game state and exception will be written to logs/exceptions/game_state_5.txt" in log, "info line", r)
    check(log.count("* EXCEPTION: boom") == 1, "the exception is logged once, as an error:\n" + log, r)
    check(re.search(r"^! \[Game\] \* EXCEPTION: boom", log, re.M), "logged as an error:\n" + log, r)
    current = open(sb.path("logs", "exceptions", "current.txt")).read()
    state = open(sb.path("logs", "exceptions", "game_state_5.txt")).read()
    check("boom" in current and "Game State:" in current, "current.txt:\n" + current, r)
    check(state == current, "both files hold the same text", r)


def test_a_missing_method_on_a_module_with_its_own_to_s_is_reported_by_name(sb):
    # Plain Ruby lets a game's module take arguments in to_s or inspect; the report read them
    # without any and showed "wrong number of arguments" instead of the missing method.
    game = sb.game(main_rb="""
module Weird
  def self.to_s(x) = "w"
end

class Deck
  def self.inspect(q, r) = "deck"
end

def tick args
  Weird.nope if Kernel.tick_count == 5
  Deck.new.fail_here(Deck) if Kernel.tick_count == 6
end

def unhandled_exception args, e
  puts e.message
end
""")
    r = sb.run(game, timeout=30, quit_when=sb.log_has("with args\n  [Deck]\ndoesn't exist on [Deck]."))
    log = r.log()
    check("* ERROR - :nope method missing on ~Module~." in log and "doesn't exist on [Module, Weird]." in log,
          "the report names :nope and Weird\n" + log, r)
    check("* ERROR - :fail_here method missing on ~Deck~." in log, "the report names :fail_here\n" + log, r)
    check("wrong number of arguments" not in log, "no error from the game's own methods\n" + log, r)


def test_a_game_without_tick_says_so_in_the_log_and_the_window(sb):
    # A newcomer from another engine writes update(args): the engine's own tick names the problem.
    game = sb.game(main_rb="def update args\n  args.outputs.labels << { x: 10, y: 10, text: 'never' }\nend\n", files={
        "shot.rb": """
def $qvk.tick_qvk_engine_after
  t = Kernel.global_tick_count
  @args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if t == 30
  super
  request_quit if t == 40
end
"""})
    r = sb.run(game, "--eval", "shot.rb", timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check(log.count("app/main.rb defines no tick(args) method") == 1, "one log message:\n" + log, r)
    check("app/main.rb defines update, which the engine never calls: rename it to tick." in log, "the hint:\n" + log, r)
    w, h, rows = read_png(os.path.join(game, "shot.png"))
    text = [(x, y) for y in range(0, h) for x in range(0, w, 2) if rows[y][x][0] > 120 and rows[y][x][1] < 60]
    check(len(text) > 500, "the message is drawn in the window: %d red pixels" % len(text), r)
    ys = [y for _, y in text]
    check(250 < min(ys) and max(ys) < 470, "in the middle of the window: rows %d to %d" % (min(ys), max(ys)), r)


def test_the_reset_hint_needs_a_reset_that_happened(sb):
    hint = "* EXCEPTION POSSIBLY CAUSED BY CALLING ~qvk.reset~"
    cases = [
        # (name, tick body, the exception's text, whether the hint is given)
        ("no_reset", 'raise "boom at global 1" if Kernel.global_tick_count == 1', "boom at global 1", False),
        ("reset", """
  if Kernel.tick_count == 5 && !$reset_done
    $reset_done = true
    $qvk.reset
  elsif $reset_done
    raise "boom after reset"
  end""", "boom after reset", True),
    ]
    current = sb.path("logs", "exceptions", "current.txt")
    for name, body, message, hinted in cases:
        if os.path.exists(current):
            os.remove(current)
        game = sb.game(name=name, main_rb=QUIT_WHEN_PAUSED + "def tick args\n  %s\nend\n" % body)
        r = sb.run(game, timeout=30)
        check(r.returncode == 0, "%s: exit" % name, r)
        text = open(current).read()
        check(message in text, "%s: the exception is reported\n%s" % (name, text), r)
        check((hint in text) == hinted, "%s: the reset hint is %s\n%s" % (name, "given" if hinted else "absent", text), r)


def test_eval_with_no_tick_runs_the_file_and_its_callbacks_without_ticking(sb):
    scheduling = """
puts "SETUP RAN AT #{Kernel.tick_count}"
$qvk.schedule_callback(Kernel.tick_count + 5) { puts "CALLBACK A AT #{Kernel.tick_count}" }
$qvk.schedule_callback(Kernel.tick_count + 40) { puts "CALLBACK B AT #{Kernel.tick_count}" }
"""
    game = sb.game(main_rb="""
def tick args
  puts "GAME TICK #{Kernel.tick_count}"
end
""", files={"setup.rb": "puts 'SETUP RAN'\n$setup_value = 7\n", "scheduling.rb": scheduling,
            "raises.rb": "puts 'LOADING'\nraise 'boom while loading'\n", "broken.rb": "def oops(\n",
            "callback_raises.rb": "puts 'SETUP RAN'\n$qvk.schedule_callback(3) { raise 'boom in a callback' }\n",
            "my  notes.rb": "puts 'NOTES RAN'\n", "ci/driver.rb": "puts 'DRIVER RAN'\n"})
    cases = [
        # (start-up file, exit code, lines the log holds)
        ("setup.rb", 0, ["[Game] SETUP RAN"]),
        # The command line is read before the first tick: a name with two blanks in a row stays whole.
        ("my  notes.rb", 0, ["[Game] NOTES RAN"]),
        # A path as a shell names a file in the current directory is the same file.
        ("./setup.rb", 0, ["[Game] SETUP RAN"]),
        ("./ci/./driver.rb", 0, ["[Game] DRIVER RAN"]),
        ("scheduling.rb", 0, ["[Game] SETUP RAN AT ", "[Game] CALLBACK A AT ", "[Game] CALLBACK B AT "]),
        ("missing.rb", 1, ["* ERROR: --eval file does not exist: missing.rb"]),
        ("../outside.rb", 1, ['* ERROR: --eval ../outside.rb is refused: the path climbs out of its directory with ".."']),
        ("./../outside.rb", 1, ['* ERROR: --eval ./../outside.rb is refused: the path climbs out of its directory '
                                'with ".."']),
        ("raises.rb", 1, ["[Game] LOADING", "* ERROR: --eval file raises.rb failed to load.", "boom while loading",
                          "*** raises.rb:2"]),
        ("broken.rb", 1, ["* ERROR: --eval file broken.rb failed to load.", "** Failed to load broken.rb."]),
        # Nobody is there to see an error of a run without ticks: it must not end as if it passed.
        ("callback_raises.rb", 1, ["[Game] SETUP RAN", "* ERROR: --eval callback_raises.rb --no-tick ends: "
                                   "callback_raises.rb, line 2: RuntimeError: boom in a callback"]),
    ]
    for setup, code, lines in cases:
        r = sb.run(game, "--eval", setup, "--no-tick", timeout=30)
        check(r.returncode == code, "%s: exit code %r" % (setup, r.returncode), r)
        log = r.log()
        for line in lines + ["--eval switch found. Executing code inside of %s before first tick executes." % setup,
                             "--no-tick switch found. Exiting.", "Quit requested ("]:
            check(line in log, "%s: missing %r\n%s" % (setup, line, log), r)
        check("GAME TICK" not in log, "%s: the game's tick never ran\n%s" % (setup, log), r)
        # A path is taken or refused in one line that says why, and no file system error besides.
        path_refused = "does not exist" in lines[0] or "is refused" in lines[0]
        check("illegal or insecure" not in log and (log.count("* ERROR:") == 1 or not path_refused),
              "%s: the path's error alone\n%s" % (setup, log), r)
        check(log.index("Quit requested (") > log.rindex(lines[-1]), "%s: quit after the callbacks" % setup, r)


def test_an_eval_file_that_cannot_be_loaded_reaches_a_ticking_game_as_an_error_in_tick_does(sb):
    # A CI job whose driver file is misspelt must not pass: the game's unhandled_exception hook gets
    # the error (this one fails the run), or, without a hook, the game pauses on it before its first
    # tick. A path out of the game directory is refused in one line, before anything reads it.
    hooked = sb.game(name="hooked", main_rb="""
def tick args
  puts "GAME TICK" if Kernel.tick_count == 0
  $qvk.request_quit if Kernel.tick_count == 30
end

def unhandled_exception args, e
  puts "HOOK GOT: #{e.message}"
  $qvk.ffi_misc.set_exit_status(1)
  $qvk.request_quit
end
""")
    plain = sb.game(name="plain", main_rb=QUIT_WHEN_PAUSED + """
def tick args
  puts "GAME TICK" if Kernel.tick_count == 0
end
""")
    sb.write("outside.rb", "puts 'OUTSIDE RAN'\n")
    missing = "* ERROR: --eval file does not exist: missing.rb (the path is relative to the game directory %s)."
    refused = ('* ERROR: --eval ../outside.rb is refused: the path climbs out of its directory with "..". --eval '
               'loads only a file inside the game directory (%s), named relative to it.')
    cases = [
        # (game, --eval path, exit status, the error's text)
        (hooked, "missing.rb", 1, missing % hooked),
        (hooked, "../outside.rb", 1, refused % hooked),
        (plain, "missing.rb", 0, missing % plain),
        (plain, "../outside.rb", 0, refused % plain),
    ]
    current = sb.path("logs", "exceptions", "current.txt")
    for game, path, code, error in cases:
        name = "%s --eval %s" % (os.path.basename(game), path)
        if os.path.exists(current):
            os.remove(current)
        r = sb.run(game, "--eval", path, timeout=60)
        check(r.returncode == code, "%s: exit code %r" % (name, r.returncode), r)
        log = r.log().split("Log started")[-1]
        if game == hooked:
            check("[Game] HOOK GOT: " + error in log, "%s: the hook got the error\n%s" % (name, log), r)
            check("EXCEPTION" not in log, "%s: the hook handled it\n%s" % (name, log), r)
        else:
            check(os.path.exists(current) and error in open(current).read(),
                  "%s: shown as an error in tick is\n%s" % (name, log), r)
            check(log.count(error) == 1, "%s: the error is logged once\n%s" % (name, log), r)
            check("GAME TICK" not in log, "%s: paused before the game's first tick\n%s" % (name, log), r)
        check("Couldn't read" not in log and "OUTSIDE RAN" not in log,
              "%s: nothing read the path or said more about it\n%s" % (name, log), r)


def test_an_eval_or_test_path_is_loaded_or_refused_in_one_line_that_says_why(sb):
    # Each spelling of a path that leaves the game directory, names it from the root or is a
    # symbolic link gets one error line with the real cause, and the run ends with 1; a ".." that
    # stays inside the game directory names the file it leads to.
    loads = "def test_loads args, assert\n  assert.ok!\nend\nputs '%s RAN'\n"
    game = sb.game(main_rb="def tick args\nend\n", files={"t.rb": loads % "T", "sub/keep.txt": "",
                                                          "lib/real.rb": loads % "REAL"})
    outside = sb.write("x.rb", loads % "OUTSIDE")
    os.symlink("lib/real.rb", os.path.join(game, "inlink.rb"))
    os.symlink(outside, os.path.join(game, "outlink.rb"))
    climbs = ' is refused: the path climbs out of its directory with "..". %s loads only a file inside the game ' \
             'directory (' + game + '), named relative to it.'
    link = (" cannot be read: it is a symbolic link in " + game + "/, which game files are not read through. Name "
            "the file the link leads to instead, or put the file itself at that path, and run again.")
    cases = [
        # (path, exit status, the line the log holds)
        ("./../x.rb", 1, climbs),
        ("../x.rb", 1, climbs),
        ("sub/../../x.rb", 1, climbs),
        ("sub/../t.rb", 0, "[Game] T RAN"),
        ("./sub/./../t.rb", 0, "[Game] T RAN"),
        (outside, 1, " is refused: the path is absolute. %s loads only a file inside the game directory (" + game +
         "), named relative to it."),
        ("sub/..", 1, " is refused: the path names the game directory itself, not a file in it."),
        ("./inlink.rb", 1, link),
        ("inlink.rb", 1, link),
        ("outlink.rb", 1, link),
        ("sub", 1, " cannot be read: it is a directory, not a regular file. Put a regular file at that path, or name "
                   "one, and run again."),
    ]
    for switch, extra in (("--eval", ["--no-tick"]), ("--test", [])):
        for path, code, line in cases:
            name = "%s %s" % (switch, path)
            r = sb.run(game, switch, path, *extra, timeout=30)
            check(r.returncode == code, "%s: exit code %r" % (name, r.returncode), r)
            log = r.log().split("Log started")[-1]
            if code == 0:
                check(line in log, "%s: missing %r\n%s" % (name, line, log), r)
                check("* ERROR:" not in log, "%s: no error\n%s" % (name, log), r)
                continue
            error = "* ERROR: %s %s" % (switch, path) + (line % switch if "%s" in line else line)
            check(error in log, "%s: missing %r\n%s" % (name, error, log), r)
            check(log.count("* ERROR:") == 1 and "Couldn't read" not in log and "does not exist" not in log,
                  "%s: that line alone says why\n%s" % (name, log), r)
            check(" RAN" not in log, "%s: nothing was loaded\n%s" % (name, log), r)


REPLAY_HEADER = "replay_version 2.1\nstopped_at 30\nseed 7\nrecorded_at then\n"


def test_replay_switch_with_a_file_it_cannot_replay_ends_with_status_1_naming_the_file_and_line(sb):
    elsewhere = sb.write("elsewhere.txt", REPLAY_HEADER)
    game = sb.game(main_rb="def tick args\n  puts 'GAME TICK' if Kernel.tick_count == 1\nend\n", files={
        "system.txt": REPLAY_HEADER + "[:key_down_raw, 119, 0, 2, 1, 5]\n[:system, 1, 2, 2, 1, 5]\n",
        "garbage.txt": REPLAY_HEADER + "\ngarbage\n",
        "version.txt": REPLAY_HEADER.replace("2.1", "3.0"),
        "no_seed.txt": "replay_version 2.1\nstopped_at 30\n",
        "empty.txt": "",
        "adir/keep.txt": "",
        "backtick.txt": REPLAY_HEADER + "[:key_down_raw, `touch ran_a_command`, 0, 2, 1, 5]\n",
    })
    os.symlink(elsewhere, os.path.join(game, "outside.txt"))
    os.symlink("gone.txt", os.path.join(game, "broken.txt"))
    cannot_parse = "cannot be replayed: Unable to parse replay entry "
    cases = [
        # (replay file, what the log says)
        ("missing.txt", "* ERROR: --replay file missing.txt cannot be read: the game directory %s holds no such "
                        "file" % game),
        ("system.txt", "* ERROR: --replay file system.txt, line 6 cannot be replayed: The replay file system.txt, "
                       "line 6, names :system, which is not an input event."),
        ("garbage.txt", "* ERROR: --replay file garbage.txt, line 6 cannot be replayed: Replay data seems corrupt. "
                        "I don't know how to parse garbage."),
        ("version.txt", "* ERROR: --replay file version.txt, line 1 cannot be replayed: The replay file version.txt "
                        "is not compatible with this version"),
        ("no_seed.txt", "* ERROR: --replay file no_seed.txt cannot be replayed: The replay file no_seed.txt has no "
                        "seed line."),
        ("empty.txt", "* ERROR: --replay file empty.txt cannot be replayed: The replay file empty.txt is empty: a "
                      "replay file begins with the line replay_version 2.2."),
        ("adir", "* ERROR: --replay file adir cannot be read: it is a directory, not a file (in the game directory "
                 "%s)." % game),
        ("outside.txt", "* ERROR: --replay file outside.txt cannot be read: it is a symbolic link to %s, outside the "
                        "game directory, and a link is followed only to a file inside it (in the game directory %s)."
                        % (os.path.realpath(elsewhere), game)),
        ("broken.txt", "* ERROR: --replay file broken.txt cannot be read: it is a symbolic link that leads to no file "
                       "(in the game directory %s)." % game),
        ("backtick.txt", "* ERROR: --replay file backtick.txt, line 5 " + cannot_parse + "[:key_down_raw, `touch "
                         "ran_a_command`, 0, 2, 1, 5]: it holds a command in backticks, which a replay never runs."),
    ]
    for name, line in cases:
        # Nothing else ends these runs: a run that keeps going fails at the deadline.
        r = sb.run(game, "--replay", name, timeout=60)
        check(r.returncode == 1, "%s: exit code %r" % (name, r.returncode), r)
        log = r.log()
        for text in [line, "with --record", "Quit requested ("]:
            check(text in log, "%s: missing %r\n%s" % (name, text, log), r)
        check("Replay started" not in log and "EXCEPTION" not in log, "%s: no replay, no exception\n%s" % (name, log), r)
    check(not os.path.exists(sb.path("ran_a_command")) and not os.path.exists(os.path.join(game, "ran_a_command")),
          "a command in a replay file ran")
    # What else an entry line may hold that is not a plain value (an interpolation, a NUL, a number
    # beyond the 64-bit range ...) is said the same way: tests/devtools/recording_test.rb.


def test_replay_switch_with_a_file_it_may_not_read_says_so(sb):
    """Root reads any file: a root test runs the engine as the user nobody, from a sandbox nobody may
    enter and write in, on a game whose replay file only root may read."""
    as_root = os.geteuid() == 0
    root = tempfile.mkdtemp(prefix="velmor-unreadable-")
    try:
        os.chmod(root, 0o777)
        box = harness.Sandbox(root)
        game = box.game(main_rb="def tick args\nend\n", files={"locked.txt": REPLAY_HEADER})
        os.chmod(os.path.join(game, "locked.txt"), 0)
        r = box.run(game, "--replay", "locked.txt", timeout=60, user=NOBODY if as_root else None)
        check(r.returncode == 1, "exit code %r" % r.returncode, r)
        log = r.log()
        line = ("* ERROR: --replay file locked.txt cannot be read: reading it failed: Permission denied (in the game "
                "directory %s)." % game)
        check(line in log and "Quit requested (" in log, "missing %r\n%s" % (line, log), r)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_record_with_eval_names_the_switch_it_skips_and_the_replay_command_names_the_game(sb):
    # The recording restarts the game; a few ticks later the game saves it and ends the run.
    game = sb.game(main_rb="""
def tick args
  $recording.stop("rec.txt") if Kernel.tick_count == 5 && $recording.is_recording?
  $qvk.request_quit if Kernel.tick_count == 8 && !$recording.is_recording?
end
""", files={"setup.rb": "puts 'SETUP RAN'\n"})
    r = sb.run(game, "--record", "--eval", "setup.rb", timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    for line in ["--record switch found.",
                 "--eval setup.rb is not acted on: --record was given too and comes first (a run acts on only one "
                 "of --record, --replay, --eval, --test: the first given, in this order).",
                 "You can run the replay later on startup using: ./velmorandi game --replay rec.txt"]:
        check(line in log, "missing %r\n%s" % (line, log), r)
    check("SETUP RAN" not in log and "--eval switch found" not in log, "the eval file was not run\n" + log, r)
    check(os.path.exists(os.path.join(game, "rec.txt")), "the recording was saved in the game directory", r)


def test_test_switch_runs_the_tests_and_ends_with_their_result(sb):
    passing = """
def test_adds args, assert
  assert.equal! 1 + 1, 2
end

def test_inconclusive args, assert
end

def test_wrong_signature args
  raise "never called"
end
"""
    failing = passing + """
def test_fails args, assert
  assert.equal! nil, 1, "one"
end
"""
    # Every run, passing or not, ends in order: the game's shutdown hook leaves its file.
    main_rb = """
def tick args
end

def shutdown args
  $qvk.write_file("shutdown_ran.txt", "yes")
end
"""
    game = sb.game(main_rb=main_rb, files={"tests_ok.rb": passing, "tests_bad.rb": failing,
                                           "tests_raise.rb": passing + "raise 'broken test file'\n",
                                           "tests_syntax.rb": "def test_adds args, assert\n  x = (1, 2\nend\n"})
    cases = [
        # (test file, exit code, lines the log holds)
        ("tests_ok.rb", 0, ["** Running: test_adds", "** Summary", "*** Passed", "1 test(s) passed.",
                            "**** :test_adds", "*** Inconclusive", "NOTE FOR INCONCLUSIVE TESTS",
                            "1 test(s) inconclusive.", "**** :test_inconclusive", "*** Failed",
                            "0 test(s) failed.", "TEST METHOD INVALID:\nI found a test method called "
                            ":test_wrong_signature. But it needs to have"]),
        ("tests_bad.rb", 1, ["**** Test name: :test_fails", "1 test(s) failed.", "(nil)\n\ndid not equal",
                             "* ERROR: 1 test(s) failed."]),
        ("missing.rb", 1, ["* ERROR: --test file does not exist: missing.rb"]),
        ("./tests_ok.rb", 0, ["** Running: test_adds", "1 test(s) passed."]),
        ("tests_raise.rb", 1, ["* ERROR: --test file tests_raise.rb failed to load.", "broken test file"]),
        ("tests_syntax.rb", 1, ["* ERROR: --test file tests_syntax.rb failed to load.",
                                "** Failed to load tests_syntax.rb.", "line 2:"]),
    ]
    shutdown_file = os.path.join(game, "shutdown_ran.txt")
    for test_file, code, lines in cases:
        if os.path.exists(shutdown_file):
            os.remove(shutdown_file)
        r = sb.run(game, "--test", test_file, timeout=30)
        check(r.returncode == code, "%s: exit code %r" % (test_file, r.returncode), r)
        log = r.log()
        for line in lines + ["Quit requested ("]:
            check(line in log, "%s: missing %r\n%s" % (test_file, line, log), r)
        check(os.path.exists(shutdown_file), "%s: the shutdown hook ran\n%s" % (test_file, log), r)


# Games whose app/main.rb does not load, with the line the failure is reported at and its message.
# The last one handles the failure in its own unhandled_exception hook, which lets the run go on.
MAIN_RB_THAT_DOES_NOT_LOAD = [
    ("syntax", "def tick args\n  x = (\nend\n", "app/main.rb, line 3: syntax error"),
    ("raise", "def tick args\nend\n\nraise 'boom at load'\n", "app/main.rb, line 4: boom at load"),
    ("require", "def tick args\nend\nrequire 'app/missing.rb'\n",
     "app/main.rb, line 3: app/missing.rb does not exist."),
    ("own_hook", "def unhandled_exception args, e\n  puts 'GAME HOOK'\nend\n"
                 "def test_in_main args, assert\n  assert.ok!\nend\nraise 'boom after the hook'\n",
     "app/main.rb, line 7: boom after the hook"),
]


def test_test_switch_with_a_game_that_does_not_load_runs_no_tests_and_ends_with_1(sb):
    # A CI run of the tests must fail when the game does not load, naming the line, whatever the
    # game's own hook does with the error; no test runs against part of the game.
    tests = "def test_passes args, assert\n  assert.ok!\nend\n"
    for name, main_rb, site in MAIN_RB_THAT_DOES_NOT_LOAD:
        game = sb.game(name=name, main_rb=main_rb, files={"tests.rb": tests})
        r = sb.run(game, "--test", "tests.rb", timeout=60)
        check(r.returncode == 1, "%s: exit code %r" % (name, r.returncode), r)
        log = r.log()
        line = "* ERROR: --test tests.rb ran no tests: the game did not load. " + site
        check(line in log, "%s: missing %r\n%s" % (name, line, log), r)
        check("Correct app/main.rb, line " in log, "%s: the log says what to do\n%s" % (name, log), r)
        check("** Running:" not in log and "test(s) passed" not in log, "%s: no test ran\n%s" % (name, log), r)


# An unhandled_exception hook of the kind a CI run loads with --eval.
FAILING_HOOK = """
puts "HOOK LOADED"
def unhandled_exception args, e
  puts "HOOK SAW #{e.class}: #{e.message.split("\n").first}"
  $qvk.ffi_misc.set_exit_status(1)
  $qvk.request_quit
end
"""


def test_an_eval_hook_sees_a_main_rb_that_does_not_load_and_a_run_without_ticks_fails(sb):
    # The --eval file loads although app/main.rb failed, before the failure is raised, so its hook
    # ends the run; a run without ticks and without a hook ends with 1 by itself, naming the line.
    for name, main_rb, site in MAIN_RB_THAT_DOES_NOT_LOAD[:3]:
        game = sb.game(name=name, main_rb=main_rb, files={"hook.rb": FAILING_HOOK, "setup.rb": "puts 'SETUP RAN'\n"})
        for args in (["--eval", "hook.rb"], ["--eval", "hook.rb", "--no-tick"]):
            r = sb.run(game, *args, timeout=60)
            what = "%s %s" % (name, " ".join(args))
            check(r.returncode == 1, "%s: exit code %r" % (what, r.returncode), r)
            log = r.log()
            seen = "HOOK SAW QVK::Runtime::LoadError: * ERROR: Exception while requiring app/main.rb."
            check(seen in log and log.index("HOOK LOADED") < log.index(seen),
                  "%s: the hook was loaded and saw the failure\n%s" % (what, log), r)
        r = sb.run(game, "--eval", "setup.rb", "--no-tick", timeout=60)
        check(r.returncode == 1, "%s --no-tick without a hook: exit code %r" % (name, r.returncode), r)
        log = r.log()
        line = "* ERROR: --eval setup.rb --no-tick ends: the game did not load. " + site
        check("[Game] SETUP RAN" in log and line in log, "%s: missing %r\n%s" % (name, line, log), r)


def test_an_eval_file_that_does_not_parse_is_reported_once_and_the_game_runs(sb):
    # A ticking run shows the --eval file's failure once (to the game's hook here) and goes on; it is
    # not required again every step, and the game's tick runs.
    game = sb.game(main_rb="""
def unhandled_exception args, e
  puts "GAME HOOK #{e.class}: #{e.message.split("\n").first(2).join(' ')}"
end

def tick args
  $qvk.request_quit if Kernel.tick_count == 30
end
""", files={"broken.rb": "def oops(\n"})
    r = sb.run(game, "--eval", "broken.rb", timeout=60)
    check(r.returncode == 0, "exit code %r" % r.returncode, r)
    log = r.log()
    hooks = [l for l in log.splitlines() if "GAME HOOK" in l]
    check(hooks == ["- [Game] GAME HOOK QVK::Runtime::LoadError: * ERROR: Exception while requiring broken.rb. "
                    "** Failed to load broken.rb."], "the failure reached the hook once: %r" % hooks, r)


# A hook written wrongly (one parameter where the engine passes two) raises when the engine calls it.
BROKEN_HOOK = """
def unhandled_exception e
  $qvk.ffi_misc.set_exit_status(0)
end
"""


def test_a_hook_that_raises_leaves_the_error_unhandled(sb):
    # The game's hook raising is no handling: the default handler takes the original error, so a
    # ticking game pauses on it (and writes logs/exceptions/current.txt) and a run without ticks
    # ends with 1, instead of the game going on as if its hook had dealt with it.
    game = sb.game(name="ticking", main_rb=BROKEN_HOOK + """
def tick args
  raise "boom in tick" if Kernel.tick_count == 5
  $qvk.write_file("last_tick.txt", Kernel.tick_count.to_s)
end
""")
    r = sb.run(game, timeout=60, quit_when=sb.log_has("Game state and exception will be written"))
    log = r.log()
    check("the game's unhandled_exception hook raised" in log and "ArgumentError" in log,
          "the hook's own error is logged\n" + log, r)
    current = sb.path("logs", "exceptions", "current.txt")
    check(os.path.exists(current) and "boom in tick" in open(current, errors="replace").read(),
          "the original error was shown as without a hook\n" + log, r)
    with open(os.path.join(game, "last_tick.txt")) as f:
        check(f.read() == "4", "the game paused at the error", r)

    game = sb.game(name="no_tick", main_rb="def tick args\nend\nraise 'boom at load'\n", files={"hook.rb": BROKEN_HOOK})
    r = sb.run(game, "--eval", "hook.rb", "--no-tick", timeout=60)
    check(r.returncode == 1, "a run without ticks whose hook raised: exit code %r" % r.returncode, r)
    log = r.log()
    check("the game's unhandled_exception hook raised" in log and "app/main.rb, line 3: boom at load" in log,
          "both errors are logged\n" + log, r)


def test_shutdown_hook_runs_once(sb):
    game = sb.game(main_rb="""
def tick args
  $qvk.request_quit if Kernel.tick_count == 3
end

def shutdown args
  puts "SHUTDOWN #{args.class}"
end
""")
    r = sb.run(game, timeout=30)
    check(r.returncode == 0, "exit", r)
    check(r.log().count("[Game] SHUTDOWN QVK::Args") == 1, "shutdown once\n" + r.log(), r)


if __name__ == "__main__":
    main(collect(globals()))
