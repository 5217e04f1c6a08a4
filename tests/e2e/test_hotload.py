"""Hot reload and require on the real executable: a replaced app/main.rb runs its new tick within
2 s, a syntax error pauses the game on its old code until the file is fixed, an app/main.rb that
raises while loading stays unbooted until it is fixed, and require loads sources and .rbc files
precompiled by the build's mrbc. Each game rewrites its own files and ends itself."""
import os
import re
import shutil
import subprocess

from harness import check, collect, main, near, png_complete, read_png

NEW_MAIN = """
def tick args
  if !$new_seen
    $new_seen = true
    puts "NEW TICK AT #{Kernel.global_tick_count}"
  end
  $qvk.request_quit if Kernel.global_tick_count > $replaced_at + 200
end
"""


def old_game(sb, replacement_steps):
    """A game whose tick copies each replacement file over app/main.rb at its global tick."""
    files = {}
    steps = ""
    for i, (at, text) in enumerate(replacement_steps):
        files["replacement_%d.rb" % i] = text
        steps += "  [%d, \"replacement_%d.rb\"],\n" % (at, i)
    main_rb = """
STEPS = [
%s]
$replaced_at ||= 0

def tick args
  g = Kernel.global_tick_count
  puts "OLD TICK AT #{g}" if g %% 30 == 0
  STEPS.each do |at, source|
    next unless g == at
    $replaced_at = g
    puts "REPLACING AT #{g}"
    $qvk.write_file("app/main.rb", $qvk.read_file(source))
  end
  $qvk.request_quit if g > 900
end
""" % steps
    return sb.game(main_rb=main_rb, files=files)


def test_replaced_main_rb_runs_its_new_tick_within_two_seconds(sb):
    game = old_game(sb, [(90, NEW_MAIN)])
    r = sb.run(game, timeout=40)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("* INFO: =app/main.rb= reloaded. (" in log, "reload line\n" + log, r)
    new_at = re.search(r"NEW TICK AT (\d+)", log)
    check(new_at is not None, "the new tick ran\n" + log, r)
    check(int(new_at.group(1)) - 90 <= 120, "new tick within 2 s of the change: %s" % new_at.group(1), r)
    old_after = [int(t) for t in re.findall(r"OLD TICK AT (\d+)", log) if int(t) > int(new_at.group(1))]
    check(not old_after, "the old tick stopped: %r" % old_after, r)


# Writes each file over app/main.rb at its global tick from the engine's after-tick work, which runs
# also while the game is paused, and ends the run at the last tick.
EDITOR_SETUP = """
EDITS = [%s]
def $qvk.tick_qvk_engine_after
  super
  g = Kernel.global_tick_count
  EDITS.each do |at, source|
    next unless g == at
    puts "WRITING #{source} AT #{g}"
    write_file("app/main.rb", read_file(source))
  end
  request_quit if g == %d
end
"""


def test_syntax_error_pauses_on_the_old_code_until_the_file_is_fixed(sb):
    broken = "def tick args\n  puts 'never' \n"
    main_rb = """
def tick args
  g = Kernel.global_tick_count
  puts "OLD TICK AT #{g}" if g % 10 == 0
end
"""
    game = sb.game(main_rb=main_rb, files={
        "broken.rb": broken, "fixed.rb": NEW_MAIN.replace("$replaced_at + 200", "100_000"),
        "setup.rb": EDITOR_SETUP % ('[90, "broken.rb"], [400, "fixed.rb"]', 700)})
    r = sb.run(game, "--eval", "setup.rb", timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("** Failed to load/reload app/main.rb." in log and "line 3:" in log, "parser messages\n" + log, r)
    check("ReloadSyntaxError" in log, "the error's class is logged\n" + log, r)
    old = [int(t) for t in re.findall(r"OLD TICK AT (\d+)", log)]
    check(any(t >= 90 for t in old), "the old tick ran after the file was broken: %r" % old, r)
    # The error is seen at the next check (about a second), and from then on the game is paused.
    check(not any(200 <= t <= 400 for t in old), "paused after the error: %r" % old, r)
    new_at = re.search(r"NEW TICK AT (\d+)", log)
    check(new_at is not None and 400 < int(new_at.group(1)) <= 520, "fixing the file resumes\n" + log, r)
    check("never" not in re.sub(r"puts 'never'", "", log), "the broken tick never ran", r)


def test_main_rb_raising_while_loading_stays_unbooted_beside_an_eval_file_until_fixed(sb):
    # Loading the --eval file after app/main.rb raised half-way must not count app/main.rb as loaded,
    # also when a file it required completed before the raise: the game stays paused on the error,
    # never booting the part that ran, until the fixed file loads.
    broken = """
def boot args
  puts "BROKEN BOOT"
end

def tick args
  puts "BROKEN TICK" if Kernel.tick_count == 0
end

raise "boom at load"
"""
    fixed = """
def boot args
  puts "FIXED BOOT AT #{Kernel.global_tick_count}"
end

def tick args
  puts "FIXED TICK" if Kernel.tick_count == 0
end
"""
    for name, main_rb in (("alone", broken), ("requiring", "require 'app/lib.rb'\n" + broken)):
        game = sb.game(name=name, main_rb=main_rb, files={
            "app/lib.rb": "$lib_loaded = true\n", "fixed.rb": fixed,
            "setup.rb": EDITOR_SETUP % ('[90, "fixed.rb"]', 330)})
        r = sb.run(game, "--eval", "setup.rb", timeout=60)
        check(r.returncode == 0, "%s: exit" % name, r)
        log = r.log()
        check("boom at load" in log and "** Class: ~QVK::Runtime::LoadError~" in log,
              "%s: the failure is shown\n%s" % (name, log), r)
        check("BROKEN BOOT" not in log and "BROKEN TICK" not in log,
              "%s: the half-loaded game never booted\n%s" % (name, log), r)
        check("WRITING fixed.rb AT 90" in log, "%s: the editor ran while the game was paused\n%s" % (name, log), r)
        check("[Game] FIXED BOOT AT" in log and "[Game] FIXED TICK" in log,
              "%s: the fixed file booted\n%s" % (name, log), r)


# An editor that saves app/lib.rb (always "$v = NN\n", one size) immediately before a look at the
# watched files, then each next version the moment the last one reached the game: within the same
# second as the last reload, a few microseconds after the save before it.
SAVES_SETUP = """
VALUES = [74, 75, 76]
$saves = []

def save_lib(value)
  $saves << value
  puts "SAVED #{value} AT #{Kernel.global_tick_count}"
  HOW_IT_SAVES
end

def $qvk.reload_if_needed(path, force = false)
  return super unless path == "app/lib.rb" && Kernel.global_tick_count > 0
  save_lib(VALUES[0]) if $saves.empty?
  result = super
  save_lib(VALUES[$saves.length]) if $v == $saves.last && $saves.length < VALUES.length
  result
end
"""


def test_every_save_reaches_the_game_also_within_the_second_of_the_last_reload_and_of_the_same_size(sb):
    # The watch compared whole-second times and sizes: a second save within the second of the one just
    # reloaded, of the same size, was never loaded (the game kept 74 for good, nothing logged).
    lib = "GAME/app/lib.rb"
    editors = [
        # (how the editor saves, the Ruby that saves the text "$v = #{value}\n")
        ("replaces the file", '$qvk.write_file("app/lib.rb", "$v = #{value}\\n")'),
        ("rewrites it in place", "$qvk.exec(\"printf '$v = #{value}\\\\n' > 'LIB'\")"),
        # As a copy that keeps times does: the modification time stays that of the version before,
        # to the nanosecond.
        ("rewrites it in place, keeping its time",
         "$qvk.exec(\"touch -r 'LIB' 'LIB.time' && printf '$v = #{value}\\\\n' > 'LIB' && touch -m -r 'LIB.time' 'LIB'\")"),
    ]
    main_rb = """
require "app/lib.rb"
def tick args
  if $v != $seen
    $seen = $v
    puts "ARRIVED #{$v} AT #{Kernel.global_tick_count}"
  end
  $qvk.request_quit if $v == 76 || Kernel.global_tick_count > 900
end
"""
    for i, (editor, save) in enumerate(editors):
        game = sb.game(name="game%d" % i, main_rb=main_rb, files={"app/lib.rb": "$v = 10\n"})
        save = save.replace("LIB", lib.replace("GAME", game))
        sb.write("game%d/setup.rb" % i, SAVES_SETUP.replace("HOW_IT_SAVES", save))
        r = sb.run(game, "--eval", "setup.rb", timeout=90)
        check(r.returncode == 0, "%s: exit" % editor, r)
        log = r.log()
        saved = {int(v): int(t) for v, t in re.findall(r"\[Game\] SAVED (\d+) AT (\d+)", log)}
        arrived = {int(v): int(t) for v, t in re.findall(r"\[Game\] ARRIVED (\d+) AT (\d+)", log)}
        for value in (74, 75, 76):
            # Each is saved once the one before reached the game.
            check(value in saved, "%s: $v = %d was never saved (saved: %r)" % (editor, value, saved), r)
            check(value in arrived, "%s: $v = %d, saved at %d, never reached the game (arrived: %r)\n%s"
                  % (editor, value, saved[value], arrived, log[-3000:]), r)
            # The next look, a second later at 60 ticks a second, loads it.
            check(arrived[value] - saved[value] <= 120, "%s: $v = %d saved at %d arrived at %d"
                  % (editor, value, saved[value], arrived[value]), r)
        with open(lib.replace("GAME", game)) as f:
            check(f.read() == "$v = 76\n", "%s: the file holds the last save" % editor)


def test_require_loads_sources_and_precompiled_rbc_files(sb):
    mrbc = shutil.which("mrbc")
    check(mrbc is not None, "the build's mrbc is on PATH")
    game = sb.game(main_rb="""
require "app/lib.rb"
require "app/compiled"
require_relative "nested/inner.rb"

def tick args
  puts "VALUES #{lib_value} #{compiled_value} #{inner_value}"
  $qvk.request_quit
end
""", files={
        "app/lib.rb": "def lib_value; :from_source; end\n",
        "app/compiled.rb": "def compiled_value; :from_source_not_rbc; end\n",
        "app/nested/inner.rb": "def inner_value; :inner; end\n",
    })
    src = sb.write("compiled_src.rb", "def compiled_value; :from_rbc; end\n")
    subprocess.check_call([mrbc, "-o", sb.path("game", "app", "compiled.rbc"), src])
    r = sb.run(game, timeout=30)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("[Game] VALUES from_source from_rbc inner" in log, "values\n" + log, r)
    check("=app/compiled.rbc= reloaded." in log, "the .rbc was the file loaded\n" + log, r)


def test_a_console_open_for_a_toast_closes_when_a_reload_clears_the_toast(sb):
    # The toast lasts 10 minutes, so only the reload can close the console in this run.
    new_main = """
def tick args
  g = Kernel.global_tick_count
  $reloaded_at ||= g
  if !$qvk.console.visible?
    puts "CONSOLE HIDDEN #{g - $reloaded_at} TICKS AFTER THE RELOAD"
    $qvk.request_quit
  elsif g - $reloaded_at > 300
    puts "CONSOLE STILL SHOWN"
    $qvk.request_quit
  end
end
"""
    game = sb.game(main_rb="""
def tick args
  g = Kernel.global_tick_count
  $qvk.console.perma_toast(:status, "toasting") if g == 20
  if g == 40
    puts "TOAST SHOWING #{$qvk.console.visible?} #{$qvk.console.show_reason}"
    $qvk.write_file("app/main.rb", $qvk.read_file("new_main.rb"))
  end
  $qvk.request_quit if g > 600
end
""", files={"new_main.rb": new_main})
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("[Game] TOAST SHOWING true toast" in log, "the console was open for the toast\n" + log, r)
    check("=app/main.rb= reloaded." in log, "the reload\n" + log, r)
    check(re.search(r"CONSOLE HIDDEN \d+ TICKS AFTER THE RELOAD", log), "the console closed\n" + log, r)


def test_missing_main_rb_is_reported_and_a_new_one_is_picked_up(sb):
    game = sb.game(main_rb=None, files={"app/other.rb": "1\n"})
    starter = """
def $qvk.tick_qvk_engine_after
  super
  if Kernel.global_tick_count == 20 && !$written
    $written = true
    write_file("app/main.rb", "def tick args\\n  puts 'MAIN ARRIVED'\\n  $qvk.request_quit\\nend\\n")
  end
end
"""
    sb.write("game/setup.rb", starter)
    r = sb.run(game, "--eval", "setup.rb", timeout=30)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("app/main.rb not found." in log, "load failure shown\n" + log, r)
    check("[Game] MAIN ARRIVED" in log, "the new main.rb booted\n" + log, r)



def test_require_of_what_is_not_a_regular_file_raises_load_error_naming_what_stands_there(sb):
    # require of a named pipe or a directory logged the refusal and "=app/fifo.rb= reloaded" and answered
    # true, loading nothing; a link said "does not exist".
    game = sb.game(main_rb=r'''
def tick args
  return unless Kernel.tick_count == 2
  answers = %w[app/fifo.rb app/folder.rb app/inlink.rb app/outlink.rb].map do |path|
    begin
      "#{path}: #{require(path)}"
    rescue Exception => e
      "#{path}: #{e.class}: #{e.message.lines[1].to_s.strip}"
    end
  end
  $qvk.write_file("out.txt", (answers + ["DONE"]).join("\n"))
  $qvk.request_quit
end
''', files={"app/real.rb": "$real = true\n"})
    os.mkfifo(os.path.join(game, "app", "fifo.rb"))
    os.makedirs(os.path.join(game, "app", "folder.rb"))
    os.symlink("real.rb", os.path.join(game, "app", "inlink.rb"))
    os.symlink(sb.write("outside.rb", "$outside = true\n"), os.path.join(game, "app", "outlink.rb"))
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit", r)
    link = "it is a symbolic link in %s/, which game files are not read through. Put the file itself at %s, not a link to it."
    expected = [
        "app/fifo.rb: QVK::Runtime::LoadError: app/fifo.rb cannot be read: it is a named pipe (FIFO), not a regular file. "
        "Put a regular file at app/fifo.rb.",
        "app/folder.rb: QVK::Runtime::LoadError: app/folder.rb cannot be read: it is a directory, not a regular file. "
        "Put a regular file at app/folder.rb.",
        "app/inlink.rb: QVK::Runtime::LoadError: app/inlink.rb cannot be read: " + link % (game, "app/inlink.rb"),
        "app/outlink.rb: QVK::Runtime::LoadError: app/outlink.rb cannot be read: " + link % (game, "app/outlink.rb"),
        "DONE",
    ]
    with open(os.path.join(game, "out.txt")) as f:
        answers = f.read().split("\n")
    for line in expected:
        check(line in answers, "%r not answered: %r" % (line, answers), r)
    log = r.log()
    check("fifo.rb= reloaded" not in log and "folder.rb= reloaded" not in log, "nothing was loaded\n" + log, r)


def test_a_linked_main_rb_is_named_as_a_link(sb):
    # It said "app/main.rb not found." while the file was there, behind a link.
    for where in ("inside", "outside"):
        game = sb.game(name="game_" + where, main_rb=None, files={"real_main.rb": "def tick args\nend\n"})
        target = "../real_main.rb" if where == "inside" else sb.write("outside_main.rb", "def tick args\nend\n")
        os.makedirs(os.path.join(game, "app"), exist_ok=True)
        os.symlink(target, os.path.join(game, "app", "main.rb"))
        said = ("app/main.rb cannot be read: it is a symbolic link in %s/, which game files are not read through. "
                "Put the file itself at app/main.rb, not a link to it." % game)
        r = sb.run(game, timeout=60, quit_when=sb.log_has(said))
        log = r.log()
        check(said in log, "%s: not named as a link\n%s" % (where, log[-3000:]), r)
        check("app/main.rb not found." not in log, "%s: said not found" % where, r)


def test_game_code_defines_top_level_classes_in_every_way_it_is_loaded(sb):
    # app/main.rb, a required file and a file reloaded while the game runs each define and reopen
    # top-level names, among them ones the framework uses inside its runtime (Window, Kernel).
    lib = """
class Player
end

class Window
end

module Kernel
  def from_game_kernel
    :kernel
  end
end

$lib_frame = (begin; raise "x"; rescue => e; e.backtrace.first; end)
"""
    main_rb = """
require "app/lib.rb"

class Numeric
  def double_it
    self * 2
  end
end

LIMIT = 3

def tick args
  if Kernel.tick_count == 1
    puts "NAMES #{Player.name} #{Window.name} #{Object.const_get(:LIMIT)} #{3.double_it} #{1.from_game_kernel}"
    puts "LIB FRAME #{$lib_frame}"
    $qvk.write_file("app/later.rb", "module Helpers\n  def self.where\n    name\n  end\nend\n")
    require "app/later.rb"
  end
  if Kernel.tick_count == 2
    puts "LATER #{Helpers.where} #{Object.const_defined?(:Helpers)}"
    $qvk.request_quit
  end
end
"""
    game = sb.game(main_rb=main_rb, files={"app/lib.rb": lib})
    r = sb.run(game, timeout=40)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    for line in ["[Game] NAMES Player Window 3 6 kernel", "[Game] LATER Helpers true"]:
        check(line in log, "missing %r\n%s" % (line, log), r)
    # The file's own line, with no framework method named after it.
    check(re.search(r"\[Game\] LIB FRAME app/lib\.rb:14\r?$", log, re.M), "top-level frame\n" + log, r)

NOTICE_MAIN = """
def tick args
  $first ||= Kernel.global_tick_count
  g = Kernel.global_tick_count - $first
  puts "NOTICE GIVEN" if g == 0 && $qvk.notify!("hello after the reload").nil?
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "notice.png", a: 255 } if g == 40
  $qvk.request_quit if g == 60
end
"""


def test_framework_pictures_never_miss_after_a_reload_and_a_notice(sb):
    # The console's and the notices' logo is built into the engine: no "Couldn't load image" line when
    # a reload makes the engine look at missing images again, and the notice shows the logo.
    game = old_game(sb, [(30, NOTICE_MAIN)])
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("* INFO: =app/main.rb= reloaded. (" in log and "NOTICE GIVEN" in log, "reload and notice\n" + log, r)
    check("Couldn't load image" not in log, "a framework picture was missing:\n" + log, r)
    w, h, rows = read_png(os.path.join(game, "notice.png"))
    # The logo: 40x40 at the bottom left, over the notice's black bar; a blue badge with a white mark.
    logo = [rows[719 - y][x] for y in range(0, 40) for x in range(10, 50)]
    blue = [p for p in logo if near(p, (94, 170, 248, 255), 8)]
    white = [p for p in logo if near(p, (255, 255, 255, 255), 8)]
    check(len(blue) > 400 and len(white) > 100, "the logo is drawn: %d blue, %d white pixels" % (len(blue), len(white)), r)


# A game module and class with `name` methods of their own that take arguments, as plain Ruby allows.
CARDS_MAIN = """
module Cards
  def self.name(card) = "card #{card}"
end

class Deck
  def self.name(size, suit)
    "#{size} #{suit}"
  end
end

def tick args
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: 30, g: 160, b: 60 }
  args.outputs.labels << { x: 40, y: 680, text: Cards.name(3), r: 255, g: 255, b: 255 }
  if Kernel.tick_count == 1
    puts "DRAWN #{Cards.name(3)} #{Deck.name(52, :spades)}"
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "cards.png", a: 255 }
  end
end
"""

CARDS_TESTS = """
def test_cards_are_named args, assert
  assert.equal! Cards.name(7), "card 7"
  assert.equal! Deck.name(52, :hearts), "52 hearts"
end
"""


def test_a_game_module_with_its_own_name_method_loads_draws_and_runs_its_tests(sb):
    # The framework read every module's name by calling `name` on it when app/main.rb was loaded,
    # so the game did not load: "app/main.rb, line 2: wrong number of arguments".
    game = sb.game(main_rb=CARDS_MAIN, files={"tests.rb": CARDS_TESTS})
    shot = os.path.join(game, "cards.png")
    r = sb.run(game, timeout=60, quit_when=png_complete(shot))
    log = r.log()
    check(r.returncode == 0 and "[Game] DRAWN card 3 52 spades" in log, "the game ran\n" + log, r)
    check("wrong number of arguments" not in log and "EXCEPTION" not in log, "no error\n" + log, r)
    w, h, rows = read_png(shot)
    check(near(rows[360][640], (30, 160, 60, 255)), "the frame is drawn: %r" % (rows[360][640],), r)
    r = sb.run(game, "--test", "tests.rb", timeout=60)
    log = r.log()
    check(r.returncode == 0 and "1 test(s) passed." in log and "0 test(s) failed." in log,
          "--test runs the game's test\n" + log, r)


REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def framework_global_names():
    """Every global the framework's Ruby sources assign ($x = ..., $x ||= ..., $x += ...)."""
    names = set()
    assignment = re.compile(r"(\$[a-z_]\w*)\s*(?:\|\||[-+*/&|])?=(?![=~>])")
    for folder, _, files in os.walk(os.path.join(REPO, "velmor")):
        for name in files:
            if not name.endswith(".rb"):
                continue
            with open(os.path.join(folder, name)) as f:
                for line in f:
                    if not line.lstrip().startswith("#"):
                        names.update(assignment.findall(line))
    return sorted(names)


def test_purging_the_game_globals_leaves_the_framework_working(sb):
    # The purge took the list of globals to keep before the runtime made its own, so it set $layout,
    # $cvars, $console ... to nil, and Layout.rect and Cvars[...] failed from then on, across a reset.
    names = framework_global_names()
    check("$layout" in names and "$cvars" in names, "the framework's globals are found: %r" % names)
    game = sb.game(main_rb="""
$game_score = 10
FRAMEWORK_NAMES = %s
STEPS = {}

def reset args
  STEPS[:reset] = true if STEPS[:purged]
end

def tick args
  if Kernel.tick_count == 3 && !STEPS[:purged]
    STEPS[:purged] = true
    $game_lives = 3
    # The framework makes some of its globals only when a feature is first used: make them all.
    (FRAMEWORK_NAMES - global_variables).each { |name| eval("#{name} = nil") }
    $qvk.purge_user_global_variables
    $qvk.reset_next_tick
  end
  if STEPS[:reset] && Kernel.tick_count >= 1 && !STEPS[:written]
    STEPS[:written] = true
    rect = Layout.rect(row: 0, col: 0, w: 2, h: 1)
    $qvk.write_file("purged.txt", "rect #{rect.w > 0} level #{Cvars['log.level'].value.inspect} " \\
                                  "score #{$game_score.inspect} lives #{$game_lives.inspect} DONE")
  end
end
""" % ("[" + ", ".join(":" + n for n in names) + "]"))
    out = os.path.join(game, "purged.txt")
    r = sb.run(game, timeout=60, quit_when=lambda: os.path.exists(out))
    log = r.log()
    check(os.path.exists(out), "the game went on after the purge and a reset\n" + log, r)
    with open(out) as f:
        text = f.read()
    check(re.match(r"rect true level \S+ score nil lives nil DONE", text), "after the purge: " + text, r)
    purged = sorted(set(re.findall(r"setting (\$\w+) to nil", log)))
    check(purged == ["$game_lives", "$game_score"], "only the game's globals are purged: %r" % purged, r)


if __name__ == "__main__":
    main(collect(globals()))
