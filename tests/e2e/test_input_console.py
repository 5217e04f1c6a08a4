"""The developer console under real keys: the engine runs on an X server of its own (Xvfb) and
xdotool presses the toggle key and types commands. The game writes what the console holds into a
file whenever it changes; the test waits for each state with a generous deadline."""
import json
import os
import re
import shutil
import signal
import subprocess
import time

from harness import check, collect, file_holds, main, run_until_done, wait_until
from test_input_model import Display, game_on_display, read_log, start_on_display, wait_for, xdo

GAME = """
def tick args
  puts "READY" if Kernel.tick_count == 5
  args.outputs.background_color = [0, 0, 255]
  c = $console
  view = "visible=#{c.visible?} ready=#{c.ready?}\\n#{c.log.join("\\n")}\\n"
  if view != $last_view
    $last_view = view
    $qvk.write_file_root("console_view.txt", view)
  end
  $qvk.request_quit if Kernel.tick_count > 3600
end
"""


def wait_view(sb, predicate, what, deadline=90):
    path = sb.path("console_view.txt")

    def view():
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    if wait_until(lambda: predicate(view()), time.time() + deadline):
        return view()
    raise AssertionError("the console never showed %s within %ss:\n%s" % (what, deadline, view()))


def lines(text):
    return text.split("\n")


def run_command(sb, display, command, expect):
    xdo(display, "type", "--delay", "30", command)
    xdo(display, "key", "Return")
    return wait_view(sb, lambda t: "-> " + command in lines(t) and
                     lines(t)[lines(t).index("-> " + command) + 1:][:1] == [expect],
                     repr(command) + " giving " + repr(expect))


def test_console_toggles_evaluates_and_quits(sb):
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        raise AssertionError("Xvfb and xdotool are needed (tools/setup.sh installs them)")
    game = sb.game(main_rb=GAME)
    display = Display()
    proc, _ = start_on_display(sb, game, display)
    try:

        wait_view(sb, lambda t: t.startswith("visible=false"), "itself hidden at first")
        xdo(display, "key", "grave")
        wait_view(sb, lambda t: t.startswith("visible=true ready=true"), "itself open")
        xdo(display, "key", "grave")
        wait_view(sb, lambda t: t.startswith("visible=false"), "itself closed again")
        xdo(display, "key", "grave")
        wait_view(sb, lambda t: t.startswith("visible=true ready=true"), "itself open again")

        run_command(sb, display, "1 + 1", "=> 2")
        run_command(sb, display, "a = 5", "=> 5")
        run_command(sb, display, "a + 1", "=> 6")
        run_command(sb, display, "_", "=> 6")
        log = wait_for(sb, r"\[Console\] => 2").group(0)
        check(log, "printed lines also reach the engine log")

        xdo(display, "type", "--delay", "30", "quit")
        xdo(display, "key", "Return")
        proc.wait(timeout=60)
        check(proc.returncode == 0, "exit code %r" % proc.returncode)
        with open(sb.path("logs", "console_history.txt")) as f:
            history = f.read()
        check(history.split("\n")[-1] == "quit", "history ends with quit: %r" % history)
        check(history.split("\n")[:4] == ["1 + 1", "a = 5", "a + 1", "_"], "history oldest first: %r" % history)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.close()


RECORDED_GAME = """
def tick args
  puts "READY" if Kernel.tick_count == 5
  puts "W_SEEN #{Kernel.tick_count}" if args.inputs.keyboard.key_down.w
  if $console.visible? && !$opened_at
    $opened_at = Kernel.tick_count
    puts "OPENED_AT #{$opened_at}"
  end
  puts "CONSOLE_READY" if $console.ready? && !$ready_said && ($ready_said = true)
  if $console.visible? && $console.current_input_str != $prompt_said
    $prompt_said = $console.current_input_str.dup
    puts "PROMPT #{$prompt_said.inspect}"
  end
  $qvk.request_quit if Kernel.tick_count > 3600
end
"""


def test_a_recording_stopped_from_the_console_holds_the_game_keys_and_ends_where_the_toggle_key_was_pressed(sb):
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        raise AssertionError("Xvfb and xdotool are needed (tools/setup.sh installs them)")
    game = sb.game(main_rb=RECORDED_GAME)
    display = Display()
    proc, _ = start_on_display(sb, game, display, "--record", "--seed", "42")
    try:
        xdo(display, "key", "w")
        wait_for(sb, r"\[Game\] W_SEEN \d+")
        xdo(display, "key", "grave")
        opened_at = int(wait_for(sb, r"\[Game\] OPENED_AT (\d+)").group(1))
        wait_for(sb, r"\[Game\] CONSOLE_READY")
        # The prompt holds the start's suggestion: clear it, then type the command.
        xdo(display, "key", "Escape")
        wait_for(sb, r'\[Game\] PROMPT ""')
        command = "$recording.stop 'rec.txt'"
        xdo(display, "type", "--delay", "30", command)
        wait_for(sb, re.escape("[Game] PROMPT " + json.dumps(command)))
        xdo(display, "key", "Return")
        deadline = time.time() + 90
        rec = os.path.join(game, "rec.txt")
        check(wait_until(lambda: os.path.exists(rec), deadline), "the recording was saved")
        with open(rec) as f:
            text = f.read()
        lines = text.split("\n")
        entries = [l for l in lines if l.startswith("[")]
        # The toggle key was dispatched before the tick that opened the console.
        check(lines[1] == "stopped_at %d" % (opened_at - 1), "stopped where the toggle key was pressed "
              "(the console opened at tick %d):\n%s" % (opened_at, text))
        check(any(e.startswith("[:key_down_raw, 119, ") for e in entries) and
              any(e.startswith("[:scancode_down_raw, 26, ") for e in entries), "the W key is recorded:\n" + text)
        toggle = ("[:key_down_raw, 96, ", "[:key_up_raw, 96, ", "[:scancode_down_raw, 53, ", "[:scancode_up_raw, 53, ",
                  "[:textinput, \"`\"")
        check(not any(e.startswith(toggle) for e in entries),
              "nothing of the toggle key is recorded:\n" + text)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        display.close()


# Prints every tick in which anything of the keyboard reaches the game, the console's opening and
# closing, the prompt, and A going down; quits when A goes up.
KEYS_SEEN_GAME = """
# Everything of the keyboard the game can read, as set=value words: the names in each key set, the
# character and key code key_down and key_up carry, every set's key codes, and the text typed.
def seen(kb, text)
  words = []
  { down: kb.key_down, held: kb.key_held, up: kb.key_up, repeat: kb.key_repeat }.each do |label, set|
    (set.truthy_keys - [:char, :raw_key]).each { |name| words << "#{label}=#{name}" }
    set.keycodes.each_key { |code| words << "#{label}_code=#{code}" }
  end
  { down: kb.key_down, up: kb.key_up }.each do |label, set|
    words << "#{label}_char=#{set.char}" if set.char
    words << "#{label}_raw_key=#{set.raw_key}" if set.raw_key
  end
  text.each { |typed| words << "text=#{typed}" }
  words.join(" ")
end

def tick args
  kb = args.inputs.keyboard
  t = Kernel.tick_count
  puts "READY" if t == 5
  words = seen(kb, args.inputs.text)
  puts "GAME SAW #{t} #{words}" unless words.empty?
  if $console.visible? != $visible
    $visible = $console.visible?
    puts "CONSOLE #{$visible ? 'OPEN' : 'CLOSED'}"
  end
  if $console.visible? && $console.current_input_str != $prompt
    $prompt = $console.current_input_str.dup
    puts "PROMPT #{$prompt.inspect}"
  end
  puts "A DOWN" if kb.key_down.a
  $qvk.request_quit if kb.key_up.a || t > 7200
end
"""


def test_keys_typed_into_the_console_reach_no_key_set_of_the_game(sb):
    """Real keys: the toggle key held while the console opens, two letters and two Backspaces typed,
    and the toggle key let go only after the console closed. The game sees none of them, in no key
    set; a key pressed afterwards is the game's again."""
    with game_on_display(sb, KEYS_SEEN_GAME) as (display, wid):
        xdo(display, "keydown", "grave")
        wait_for(sb, r"CONSOLE OPEN")
        xdo(display, "keyup", "grave")
        wait_for(sb, r'PROMPT ""')
        xdo(display, "type", "--delay", "30", "qz")
        wait_for(sb, r'PROMPT "qz"')
        # One Backspace a tick: the console takes one press of a key in a tick, and a tick held back on
        # a loaded machine would take two quick presses as one.
        start = read_log(sb).index('PROMPT "qz"')
        xdo(display, "key", "BackSpace")
        start += wait_for(sb, r'PROMPT "q"', start=start).end()
        xdo(display, "key", "BackSpace")
        wait_for(sb, r'PROMPT ""', start=start)
        xdo(display, "keydown", "grave")
        wait_for(sb, r"CONSOLE CLOSED")
        xdo(display, "keyup", "grave")
        xdo(display, "keydown", "a")
        wait_for(sb, r"A DOWN")
        xdo(display, "keyup", "a")
    log = read_log(sb)
    seen = re.findall(r"GAME SAW \d+ [^\r\n]*", log)
    others = [line for line in seen if any(word.split("=", 1)[1] not in ("a", "a_scancode", "97") for word in line.split(" ")[3:])]
    check(seen and not others, "the game saw only the A pressed after the console closed:\n" + "\n".join(seen))


# Prints the console's opening and closing, and from the raw events each system repeat of the
# backtick (counted from its press) and its release; quits on Q.
TOGGLE_HELD_GAME = """
def tick args
  t = Kernel.tick_count
  puts "READY" if t == 5
  args.events.raw.each do |e|
    next unless e[:keysym] && e[:keysym][:sym] == 96
    if e[:type] == :key_down && e[:repeat] != 0
      $repeats = ($repeats || 0) + 1
      puts "TOGGLE REPEATS #{$repeats}"
    elsif e[:type] == :key_up
      $repeats = 0
      puts "TOGGLE UP"
    end
  end
  if $console.visible? != !!$visible
    $visible = $console.visible?
    puts "CONSOLE #{$visible ? 'OPEN' : 'CLOSED'}"
  end
  $qvk.request_quit if args.inputs.keyboard.key_down.q || t > 7200
end
"""


def test_the_toggle_key_held_while_the_system_repeats_it_toggles_the_console_once(sb):
    """Real keys with auto-repeat: the backtick held past several of the system's repeats opens the
    console once and leaves it open; held again, it closes it once and leaves it closed."""
    # Repeats begin 150 ms after a press and come every 30 ms.
    with game_on_display(sb, TOGGLE_HELD_GAME, repeat=(150, 30)) as (display, wid):
        start = 0
        toggles = ["OPEN", "CLOSED"]
        for i in range(len(toggles)):
            xdo(display, "keydown", "grave")
            wait_for(sb, r"CONSOLE " + toggles[i], start=start)
            wait_for(sb, r"TOGGLE REPEATS 6\b", start=start)
            xdo(display, "keyup", "grave")
            start += wait_for(sb, r"TOGGLE UP", start=start).end()
            states = re.findall(r"CONSOLE (\w+)", read_log(sb)[:start])
            check(states == toggles[:i + 1], "held past the system's repeats, press %d of the backtick "
                  "should leave the console %s: %s" % (i + 1, toggles[i].lower(), " -> ".join(states)))
        xdo(display, "key", "q")


FAILING_GAME = """
def tick args
  raise "kaboom from the game" if Kernel.tick_count == 10
end

def shutdown args
  c = $console
  $qvk.write_file_root("console_view.txt", "visible=#{c.visible?} reason=#{c.show_reason}\\n" \\
                       "prompt=#{c.current_input_str}\\n#{c.log.join("\\n")}\\n")
end
"""


def test_an_exception_in_the_game_opens_the_console_with_the_error(sb):
    game = sb.game(main_rb=FAILING_GAME)
    proc = subprocess.Popen([sb.exe, game], cwd=sb.root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(sb, r"kaboom from the game")
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
        view = wait_view(sb, lambda t: "kaboom" in t, "the error", deadline=10)
        head = lines(view)
        check(head[0] == "visible=true reason=exception", "opened for the exception: %r" % head[0])
        check(head[1].startswith("prompt=$qvk.reset seed: "), "a reset command waits in the prompt: %r" % head[1])
        check(any(l.startswith("!c!4") and "kaboom from the game" in l for l in head), "the error in red:\n" + view)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


# Fails once, scrolls the console's log up a page with PageUp (through the event bridge, from the
# runtime's after-tick work, which runs while the game is paused), resets, fails again, and writes
# what the console then draws at full strength (the archived log of earlier openings is dimmed).
SCROLLED_THEN_FAILING_GAME = """
PAGE_UP = 1073741899
def tick args
  raise "first failure" if $phase.nil? && Kernel.tick_count == 10 && ($phase = 1)
  raise "second failure" if $phase == 2 && Kernel.tick_count == 20 && ($phase = 3)
end

def $qvk.tick_qvk_engine_after
  super
  c = @console
  g = Kernel.global_tick_count
  if $phase == 1 && c.ready?
    if !$pressed_at
      40.times { |i| c.add_text("filler line #{i}") }
      key_down_raw(PAGE_UP, 0)
      $pressed_at = g
    elsif g == $pressed_at + 1
      key_up_raw(PAGE_UP, 0)
    elsif g == $pressed_at + 5
      puts "SCROLLED UP #{c.log_offset} LINES"
      $phase = 2
      reset
    end
  elsif $phase == 3 && c.ready? && c.log.any? { |l| l.to_s.include?("second failure") }
    shown = @args.outputs.reserved.select { |p| p[:text] && p[:a].to_i >= 250 }.map { |p| p[:text] }
    write_file("shown.txt", shown.join("\\n") + "\\nDONE\\n")
    request_quit
  end
end
"""


def test_a_new_exception_shows_its_text_after_the_log_was_scrolled_up(sb):
    game = sb.game(main_rb=SCROLLED_THEN_FAILING_GAME)
    r, shown = run_until_done(sb, game, "shown.txt", 120, "the console never showed the second failure")
    scrolled = re.search(r"SCROLLED UP (\d+) LINES", r.log())
    check(scrolled and int(scrolled.group(1)) > 0, "PageUp scrolled the log before the second failure", r)
    check(any("second failure" in line for line in lines(shown)), "the second failure is drawn:\n" + shown, r)



# Writes the history the console loaded at start (its size, newest and oldest entry), then quits.
HISTORY_LOADED_GAME = """
def tick args
  return unless Kernel.tick_count == 5
  h = $console.command_history
  $qvk.write_file("loaded.txt", "#{h.size}\\n#{h.first}\\n#{h.last}\\nDONE\\n")
  $qvk.request_quit
end
"""


def test_a_history_file_longer_than_the_cap_keeps_its_newest_commands(sb):
    commands = ["cmd %d" % i for i in range(1, 5004)]
    sb.write(os.path.join("logs", "console_history.txt"), "\n".join(commands) + "\n")
    game = sb.game(main_rb=HISTORY_LOADED_GAME)
    r, loaded = run_until_done(sb, game, "loaded.txt", 120, "the game never wrote the loaded history")
    check(lines(loaded)[:3] == ["5000", "cmd 5003", "cmd 4"],
          "5000 entries, the newest kept, the oldest three dropped: %r" % loaded, r)
    check(r.returncode == 0, "exit", r)
    with open(sb.path("logs", "console_history.txt")) as f:
        saved = f.read().split("\n")
    check(saved == commands[3:], "saved at quit: the newest 5000, oldest first (%d lines, %r .. %r)"
          % (len(saved), saved[:1], saved[-1:]), r)



# Puts commands into the console's prompt from the game, as a tool or a tutorial does, then notes the
# history's size and its newest and oldest entries.
SET_COMMAND_GAME = """
def tick args
  return unless Kernel.tick_count == 5
  $console.set_command("puts :from_the_game")
  $console.set_command_with_history("puts :third", ["puts :first", "puts :second"])
  h = $console.command_history
  $qvk.write_file("kept.txt", "#{h.size}\\n#{h.first}\\n#{h.last}\\nDONE\\n")
  $qvk.request_quit
end
"""


def test_commands_the_game_puts_into_the_prompt_keep_the_history_at_its_cap(sb):
    commands = ["cmd %d" % i for i in range(1, 5001)]
    sb.write(os.path.join("logs", "console_history.txt"), "\n".join(commands) + "\n")
    game = sb.game(main_rb=SET_COMMAND_GAME)
    r, kept = run_until_done(sb, game, "kept.txt", 120, "the game never wrote the history")
    check(lines(kept)[:3] == ["5000", "puts :third", "cmd 5"],
          "5000 entries, the four newest the game's, the four oldest dropped: %r" % kept, r)
    with open(sb.path("logs", "console_history.txt")) as f:
        saved = f.read().split("\n")
    check(len(saved) == 5000 and saved[:1] == ["cmd 5"] and saved[-1] == "puts :third",
          "the file holds the 5000 newest, oldest first (%d lines, %r .. %r)" % (len(saved), saved[:1], saved[-1:]), r)


# A --record run: at its tick 30 notes what the prompt and the history hold, opens the console and
# presses Enter on the stop command the recording put into the prompt (through the event bridge,
# from the runtime's after-tick work), and quits once the recording was saved.
ENTER_ON_THE_RECORDING_STOP = """
ENTER = 13
def tick args
end

def $qvk.tick_qvk_engine_after
  super
  c = @console
  g = Kernel.global_tick_count
  if $phase.nil? && Kernel.tick_count == 30
    $before = "prompt=#{c.current_input_str}\\nhistory=#{c.command_history.inspect}\\n"
    c.show
    $phase = :opened
  elsif $phase == :opened && c.ready?
    key_down_raw(ENTER, 0)
    $phase, $entered_at = :entered, g
  elsif $phase == :entered && g > $entered_at
    key_up_raw(ENTER, 0)
    $phase = :ran
  elsif $phase == :ran && !$recording.is_recording?
    write_file("seen.txt", "#{$before}after=#{c.command_history.inspect}\\nprompt=#{c.current_input_str}\\nDONE\\n")
    request_quit
  end
end
"""


def test_only_the_commands_run_enter_the_history_of_a_recorded_run(sb):
    """The commands the engine offers (the stop of a --record run, the replay of what it saved) wait
    in the prompt; none of them enters the history before it is run."""
    history = sb.path("logs", "console_history.txt")
    # A --record run that quits with the recording running: it is saved, and its replay offered.
    game = sb.game(name="quits", main_rb="def tick args\n  $qvk.request_quit if Kernel.tick_count == 30\nend\n")
    r = sb.run(game, "--record", timeout=120)
    check(r.returncode == 0 and os.path.exists(os.path.join(game, "last_replay.txt")), "the recording was saved", r)
    check(not os.path.exists(history), "nothing was typed, yet the history holds:\n%s"
          % (open(history).read() if os.path.exists(history) else ""), r)

    game = sb.game(name="enter", main_rb=ENTER_ON_THE_RECORDING_STOP)
    out = os.path.join(game, "seen.txt")
    r = sb.run(game, "--record", timeout=120, quit_when=lambda: file_holds(out, "DONE"))
    check(file_holds(out, "DONE"), "the recording's stop never ran", r)
    with open(out) as f:
        seen = f.read()
    stop = "$recording.stop 'replay.txt'"
    check(lines(seen)[:2] == ["prompt=" + stop, "history=[]"], "before Enter:\n" + seen, r)
    check(lines(seen)[2:4] == ["after=%s" % json.dumps([stop]), "prompt=$replay.start 'replay.txt', speed: 1"],
          "Enter runs the offered stop and puts it alone into the history; the replay waits in the prompt:\n"
          + seen, r)
    check(os.path.exists(os.path.join(game, "replay.txt")), "the stop saved replay.txt", r)
    with open(history) as f:
        check(f.read() == stop, "the file holds the command that ran", r)


# Fails once; once the console is fully open, notes what the prompt, the history and its file hold,
# then presses Enter through the event bridge (from the runtime's after-tick work, which runs while
# the game is paused) and quits once the command ran.
ENTER_AFTER_FAILING_GAME = """
ENTER = 13
def tick args
  raise "kaboom for the history" if $phase.nil? && Kernel.tick_count == 10 && ($phase = :failed)
end

def $qvk.tick_qvk_engine_after
  super
  c = @console
  g = Kernel.global_tick_count
  if $phase == :failed && c.ready?
    $before = "prompt=#{c.current_input_str}\\nhistory=#{c.command_history.inspect}\\n" \\
              "file=#{ffi_file.read("logs/console_history.txt").inspect}\\n"
    key_down_raw(ENTER, 0)
    $phase, $entered_at = :entered, g
  elsif $phase == :entered && g > $entered_at
    key_up_raw(ENTER, 0)
    $phase = :ran
  elsif $phase == :ran && c.last_command.to_s.start_with?("$qvk.reset")
    write_file("seen.txt", "#{$before}after=#{c.command_history.inspect}\\nDONE\\n")
    request_quit
  end
end
"""


def test_the_suggested_reset_enters_the_history_only_when_run(sb):
    game = sb.game(main_rb=ENTER_AFTER_FAILING_GAME)
    r, seen = run_until_done(sb, game, "seen.txt", 120, "the suggested command never ran")
    head = lines(seen)
    check(head[0].startswith("prompt=$qvk.reset seed: "), "the reset waits in the prompt: %r" % seen, r)
    suggested = head[0][len("prompt="):]
    check(head[1:3] == ["history=[]", "file=nil"], "nothing in the history before Enter:\n" + seen, r)
    check(head[3] == "after=%s" % json.dumps([suggested]), "Enter puts the command into the history:\n" + seen, r)
    with open(sb.path("logs", "console_history.txt")) as f:
        check(f.read() == suggested, "the file holds the command that ran", r)


# Prints, while the mouse is the device used last, every character typed, every toggle name in a key
# set, the console's opening and closing and the toggle's releases with inputs.last_active, the
# pointer's moves, the prompt, and the system's repeats of the backtick (from the raw events); quits on Q.
TOGGLE_TYPES_GAME = """
TOGGLE_NAMES = [:backtick, :tilde]
def tick args
  t = Kernel.tick_count
  inputs = args.inputs
  kb = inputs.keyboard
  puts "READY" if t == 5
  return $qvk.request_quit if kb.key_down.q || t > 7200
  puts "MOUSE #{inputs.mouse.x.to_i}" if inputs.mouse.moved
  inputs.text.each { |typed| puts "TEXT #{typed.inspect}" }
  { down: kb.key_down, held: kb.key_held, up: kb.key_up, repeat: kb.key_repeat }.each do |label, set|
    TOGGLE_NAMES.each { |name| puts "TOGGLE IN #{label} #{name}" if set.send(name) }
  end
  args.events.raw.each do |e|
    next unless e[:keysym] && e[:keysym][:sym] == 96
    if e[:type] == :key_down && e[:repeat] != 0
      $repeats = ($repeats || 0) + 1
      puts "TOGGLE REPEATS #{$repeats}"
    elsif e[:type] == :key_up
      $repeats = 0
      puts "TOGGLE UP last_active=#{inputs.last_active}"
    end
  end
  if $console.visible? != !!$visible
    $visible = $console.visible?
    puts "CONSOLE #{$visible ? 'OPEN' : 'CLOSED'} last_active=#{inputs.last_active}"
  end
  if $console.visible? && $console.current_input_str != $prompt
    $prompt = $console.current_input_str.dup
    puts "PROMPT #{$prompt.inspect} last_active=#{inputs.last_active}"
  end
end
"""


def test_the_toggle_key_held_to_close_the_console_types_nothing_and_leaves_the_last_device(sb):
    """Real keys with the system's repeat: the backtick (alone, then with Shift) opens the console and,
    held well past 20 repeats, closes it; a letter is typed into the console meanwhile. None of the
    repeats reaches the game as text or as a key, nor types into the prompt while it is open, and
    inputs.last_active stays :mouse, the pointer having moved last before each press."""
    with game_on_display(sb, TOGGLE_TYPES_GAME, repeat=(150, 30)) as (display, wid):
        start = 0
        x = 100
        for mods in ([], ["shift"]):
            for state in ("OPEN", "CLOSED"):
                for mod in mods:
                    xdo(display, "keydown", mod)
                # The pointer moves last, after the modifier went down.
                x += 37
                xdo(display, "mousemove", "--window", wid, str(x), "300")
                start += wait_for(sb, r"MOUSE %d\b" % x, start=start).end()
                xdo(display, "keydown", "grave")
                wait_for(sb, r"CONSOLE " + state, start=start)
                wait_for(sb, r"TOGGLE REPEATS 20\b", start=start)
                xdo(display, "keyup", "grave")
                start += wait_for(sb, r"TOGGLE UP", start=start).end()
                for mod in mods:
                    xdo(display, "keyup", mod)
                if state == "OPEN":
                    xdo(display, "key", "x")
                    start += wait_for(sb, r'PROMPT "[^"]*x"', start=start).end()
        xdo(display, "key", "q")
    log = read_log(sb)
    states = re.findall(r"CONSOLE (\w+)", log)
    check(states == ["OPEN", "CLOSED"] * 2, "each hold toggles the console once: %s" % " -> ".join(states))
    leaked = re.findall(r"(?:TEXT|TOGGLE IN) [^\r\n]*", log)
    check(not leaked, "nothing of the held toggle reaches the game:\n" + "\n".join(leaked))
    typed = re.findall(r'PROMPT "[^"]*[`~][^\r\n]*', log)
    check(not typed, "nor the console's prompt:\n" + "\n".join(typed))
    switched = re.findall(r"(?:CONSOLE \w+|TOGGLE UP|PROMPT \S+) last_active=(?!mouse)\w+", log)
    check(not switched, "the console's keys leave inputs.last_active :mouse:\n" + "\n".join(switched))


# A replay that moves the pointer and then runs for an hour; the game prints when the replay stops and
# what inputs.last_active is then.
REPLAY_STOPPED_GAME = """
def tick args
  t = Kernel.tick_count
  inputs = args.inputs
  puts "READY" if t == 5 && $recording.is_replaying?
  puts "REPLAY MOVED last_active=#{inputs.last_active}" if inputs.mouse.moved && $recording.is_replaying?
  if $recording.is_replaying? != !!$replaying
    $replaying = $recording.is_replaying?
    puts "REPLAY #{$replaying ? 'RUNS' : 'STOPPED'} last_active=#{inputs.last_active}"
  end
end
"""

REPLAY_MOVING_THE_POINTER = """replay_version 2.2
stopped_at 216000
seed 3
recorded_at 2024-01-01 00:00:00 +0000
[:mouse_move, 300, 200, 2, 1, 2]
"""


def test_the_key_that_stops_a_replay_leaves_the_last_device(sb):
    """The console key and Ctrl+R stop a replay; neither is input of the game's, so inputs.last_active
    stays the replayed mouse."""
    faults = []
    for keys in (["grave"], ["ctrl", "r"]):
        game = sb.game(main_rb=REPLAY_STOPPED_GAME, files={"rep.txt": REPLAY_MOVING_THE_POINTER})
        if os.path.exists(sb.path("logs", "testgame.log")):
            os.remove(sb.path("logs", "testgame.log"))
        display = Display(None)
        proc = None
        try:
            proc, wid = start_on_display(sb, game, display, "--replay", "rep.txt")
            wait_for(sb, r"REPLAY MOVED last_active=mouse")
            for key in keys:
                xdo(display, "keydown", key)
            stopped = wait_for(sb, r"REPLAY STOPPED last_active=(\w+)")
            for key in reversed(keys):
                xdo(display, "keyup", key)
            if stopped.group(1) != "mouse":
                faults.append("%s stopped the replay and left inputs.last_active %s"
                              % ("+".join(keys), stopped.group(1)))
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=60)
        finally:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
            display.close()
    check(not faults, "\n".join(faults))


# Prints the console's opening and closing, then each key_down and key_up of J and Shift, when they start and stop being held (and whether
# the console is open then), the prompt, the system's repeats and the releases of keys from the raw
# events, and A going down; opens the console itself once J has
# been held for 30 ticks while the file open_on_hold.txt exists; quits on Q.
KEYS_ACROSS_THE_CONSOLE_GAME = """
WATCHED = [:j, :shift]
def tick args
  t = Kernel.tick_count
  kb = args.inputs.keyboard
  puts "READY" if t == 5
  if $console.visible? != !!$visible
    $visible = $console.visible?
    puts "CONSOLE #{$visible ? 'OPEN' : 'CLOSED'}"
  end
  $held ||= {}
  WATCHED.each do |name|
    puts "DOWN #{name}" if kb.key_down.send(name)
    puts "UP #{name}" if kb.key_up.send(name)
    held = kb.key_held.send(name) ? true : false
    next if held == !!$held[name]
    $held[name] = held
    puts "#{held ? 'HELD' : 'NOT HELD'} #{name} #{$console.visible? ? 'open' : 'closed'}"
  end
  if kb.key_held.j && t - kb.key_held.j == 30 && $qvk.read_file("open_on_hold.txt")
    puts "GAME OPENS THE CONSOLE"
    $console.show
  end
  args.events.raw.each do |e|
    next unless e[:keysym]
    puts "RAW REPEAT #{e[:keysym][:sym]}" if e[:type] == :key_down && e[:repeat] != 0
    puts "RAW UP #{e[:keysym][:sym]}" if e[:type] == :key_up
  end
  if $console.visible? && $console.current_input_str != $prompt
    $prompt = $console.current_input_str.dup
    puts "PROMPT #{$prompt.inspect}"
  end
  puts "A DOWN" if kb.key_down.a
  $qvk.request_quit if kb.key_down.q || t > 7200
end
"""

J_CODE = 106
SHIFT_CODE = 1073742049


def wait_count(sb, pattern, count, start, deadline=90):
    """Waits for count matches of pattern in the game's log past offset start."""
    if not wait_until(lambda: len(re.findall(pattern, read_log(sb)[start:])) >= count, time.time() + deadline):
        raise AssertionError("fewer than %d of %r in the log within %ss:\n%s"
                             % (count, pattern, deadline, read_log(sb)[start:]))


def test_a_key_the_game_holds_across_the_console_is_let_go_once(sb):
    """Real keys with the system's repeat: J, and the Shift of Shift+backtick, held when the console
    opens (with the backtick, or by the game while J repeats) and let go inside it or after it
    closed. The game sees each go down once and up once, with its name; a key still down when the
    console closes is held again; the repeats of J never type into the prompt."""
    cases = [
        # key xdotool holds, its name, its key code, who opens the console, let go inside it?
        ("j", "j", J_CODE, "backtick", True),
        ("j", "j", J_CODE, "backtick", False),
        ("j", "j", J_CODE, "game", True),
        ("shift", "shift", SHIFT_CODE, "backtick", True),
        ("shift", "shift", SHIFT_CODE, "backtick", False),
    ]
    flag = os.path.join(sb.path("game"), "open_on_hold.txt")
    faults = []
    with game_on_display(sb, KEYS_ACROSS_THE_CONSOLE_GAME, repeat=(150, 30), timeout=120) as (display, wid):
        start = 0
        for key, name, code, opener, inside in cases:
            what = "%s held, the console opened by the %s, %s let go %s it" % (
                name, opener, name, "inside" if inside else "after")
            if opener == "game":
                with open(flag, "w") as f:
                    f.write("1")
            xdo(display, "keydown", key)
            wait_for(sb, r"HELD %s closed" % name, start=start)
            if opener == "backtick":
                xdo(display, "key", "grave")
            opened = start + wait_for(sb, r"CONSOLE OPEN", start=start).end()
            if opener == "game":
                os.remove(flag)
                # The system repeats J while the console is open.
                wait_count(sb, r"RAW REPEAT %d\b" % code, 5, opened)
            if inside:
                xdo(display, "keyup", key)
                wait_for(sb, r"RAW UP %d\b" % code, start=opened)
                xdo(display, "key", "grave")
                wait_for(sb, r"CONSOLE CLOSED", start=opened)
            else:
                xdo(display, "key", "grave")
                closed = opened + wait_for(sb, r"CONSOLE CLOSED", start=opened).end()
                wait_for(sb, r"RAW UP 96\b", start=closed)
                xdo(display, "keyup", key)
            xdo(display, "key", "a")
            end = start + wait_for(sb, r"A DOWN", start=start).end()
            part = read_log(sb)[start:end]
            seen = "\n".join(re.findall(r"\[Game\] ([^\r\n]*)", part))
            closed_at = part.index("CONSOLE CLOSED")
            downs = re.findall(r"DOWN %s\b" % name, part)
            ups = [m.start() for m in re.finditer(r"UP %s\b" % name, part)]
            if not (len(downs) == 1 and len(ups) == 1 and ups[0] > closed_at):
                faults.append("%s: the game should see %s go down once and up once, after the console "
                              "closed:\n%s" % (what, name, seen))
            elif not inside and not re.search(r"HELD %s closed" % name, part[closed_at:ups[0]]):
                faults.append("%s: %s should be held again once the console closed, until let go:\n%s"
                              % (what, name, seen))
            if re.search(r'PROMPT "[^"]*j', part):
                faults.append("%s: the repeats of the game's key should type nothing into the prompt:\n%s"
                              % (what, seen))
            start = end
        xdo(display, "key", "q")
    check(not faults, "\n\n".join(faults))


# J goes down (through the event bridge, from the runtime's after-tick work, as a device's key between
# two ticks); once the game holds it the console opens and the game resets. J then repeats and is let
# go: the restarted game writes whatever of J it saw.
RESET_WHILE_HELD_GAME = """
J = 106
def tick args
  kb = args.inputs.keyboard
  return unless $phase
  $held_before_reset = true if kb.key_held.j && $phase == :down
  next_run = [:reset, :repeat, :up].include?($phase)
  seen = [kb.key_down.j && "key_down.j", kb.key_held.j && "key_held.j", kb.key_repeat.j && "key_repeat.j",
          kb.key_up.j && "key_up.j", kb.key_up.raw_key && "key_up.raw_key=#{kb.key_up.raw_key}"].select { |s| s }
  ($seen_after_reset ||= []).concat(seen.map { |s| "tick #{Kernel.tick_count}: #{s}" }) if next_run
end

def $qvk.tick_qvk_engine_after
  super
  g = Kernel.global_tick_count
  if $phase.nil? && g == 10
    key_down_raw(J, 0)
    $phase = :down
  elsif $phase == :down && $held_before_reset
    @console.show
    $phase = :open
  elsif $phase == :open && @console.visible?
    reset
    $phase, $reset_at = :reset, g
  elsif $phase == :reset && g == $reset_at + 2
    key_down_raw(J, 0)
    $phase = :repeat
  elsif $phase == :repeat && g == $reset_at + 4
    key_up_raw(J, 0)
    $phase = :up
  elsif $phase == :up && g == $reset_at + 8
    write_file("seen.txt", "console=#{@console.visible?}\\n#{($seen_after_reset || []).join("\\n")}\\nDONE\\n")
    request_quit
  end
end
"""


def test_a_key_held_across_a_reset_from_the_console_is_not_the_restarted_games(sb):
    """J held by the game when the console opens, the game reset meanwhile: the restarted game never
    saw J go down, so J's repeat and release reach none of its key sets."""
    game = sb.game(main_rb=RESET_WHILE_HELD_GAME)
    r, seen = run_until_done(sb, game, "seen.txt", 120, "the game never wrote what it saw")
    head = lines(seen)
    check(head[0] == "console=false", "the reset closed the console:\n" + seen, r)
    check([l for l in head[1:] if l and l != "DONE"] == [], "the restarted game saw nothing of J:\n" + seen, r)


# R held with system repeats and let go, sent as a device sends it (key event, then its scancode
# event), Ctrl with it for the chord; then A tapped. HOW is what resets the game on R. Each tick of
# the restarted game that sees any key or keyboard activity (what moves inputs.last_active) writes
# what it sees; the reset hook counts the resets; a recording's entries are written too.
RESET_ON_R_GAME = """
R, R_SCAN, CTRL, A, A_SCAN = 114, 21, 1073742048, 97, 4
HOW = :HOW
def reset args
  $resets = ($resets || 0) + 1
end

def tick args
  kb = args.inputs.keyboard
  if kb.key_down.r && Kernel.tick_count > 0
    case HOW
    when :reset then $qvk.reset
    when :reset_next_tick then $qvk.reset_next_tick
    when :recording then $recording.start(7)
    end
  end
  return unless $resets
  sets = [[:down, kb.key_down], [:up, kb.key_up], [:repeat, kb.key_repeat]].map do |label, set|
    names = (set.truthy_keys - [:char, :raw_key]).sort
    codes = set.keycodes.keys.sort
    names.empty? && codes.empty? ? nil : "#{label}=#{names.inspect}#{codes.inspect}"
  end.compact
  sets << "up.raw_key=#{kb.key_up.raw_key}" if kb.key_up.raw_key
  sets << "active" if kb.active
  ($seen ||= []) << sets.join(" ") unless sets.empty?
end

def $qvk.tick_qvk_engine_after
  super
  g = Kernel.global_tick_count
  mod = HOW == :ctrl_r ? 64 : 0
  if $phase.nil? && g == 10
    if mod != 0
      key_down_raw(CTRL, mod)
      scancode_down_raw(224, mod)
    end
    key_down_raw(R, mod)
    scancode_down_raw(R_SCAN, mod)
    $phase, $repeats = :held, 0
  elsif $phase == :held && g % 3 == 0
    key_down_raw(R, mod)
    scancode_down_raw(R_SCAN, mod)
    $repeats += 1
    if $repeats == 8
      key_up_raw(R, mod)
      scancode_up_raw(R_SCAN, mod)
      if mod != 0
        key_up_raw(CTRL, 0)
        scancode_up_raw(224, 0)
      end
      $phase, $let_go_at = :let_go, g
    end
  elsif $phase == :let_go && g == $let_go_at + 4
    key_down_raw(A, 0)
    scancode_down_raw(A_SCAN, 0)
    key_up_raw(A, 0)
    scancode_up_raw(A_SCAN, 0)
    $phase = :a
  elsif $phase == :a && g == $let_go_at + 10
    history = @recording.instance_variable_get(:@input_history) || []
    entries = history.map { |e| "#{e[0]} #{e[1]}" }.join(", ")
    write_file("seen.txt", "resets=#{$resets}\\nrecorded=#{entries}\\n#{($seen || []).join("\\n")}\\nDONE\\n")
    request_quit
  end
end
"""


def test_a_key_held_across_a_reset_with_the_console_closed_is_not_the_restarted_games(sb):
    """R held with repeats while the game resets on it (from tick, next tick, Ctrl+R, a recording
    starting), then let go, then A tapped: the game resets once, and the restarted game sees nothing
    of R (no key_down from a repeat, no key_up without a name, no keyboard activity) until A, which
    it sees go down and up; a recording holds A alone."""
    a_tap = "down=[:a, :a_scancode][] up=[:a, :a_scancode][97] repeat=[:a][] up.raw_key=97 active"
    faults = []
    for how in ["reset", "reset_next_tick", "ctrl_r", "recording"]:
        game = sb.game(main_rb=RESET_ON_R_GAME.replace(":HOW", ":" + how), name="reset_on_r_" + how)
        _, seen = run_until_done(sb, game, "seen.txt", 120, "%s: the game never wrote what it saw" % how)
        head = lines(seen)
        if head[0] != "resets=1":
            faults.append("%s: R held should reset the game once:\n%s" % (how, seen))
        elif [l for l in head[2:] if l and l != "DONE"] != [a_tap]:
            faults.append("%s: the restarted game should see A alone:\n%s" % (how, seen))
        if how == "recording" and head[1] != "recorded=key_down_raw 97, scancode_down_raw 4, key_up_raw 97, scancode_up_raw 4":
            faults.append("%s: the recording should hold A alone:\n%s" % (how, seen))
    check(not faults, "\n".join(faults))


# Prints Enter going down and up, A going down, the recording's start and end, the console's
# opening, closing and readiness, and the prompt; quits on Q.
ENTER_AFTER_RECORDING_GAME = """
def tick args
  t = Kernel.tick_count
  kb = args.inputs.keyboard
  puts "READY" if t == 5
  puts "ENTER DOWN" if kb.key_down.enter
  puts "ENTER UP" if kb.key_up.enter
  puts "A DOWN" if kb.key_down.a
  if $recording.is_recording? != !!$recording_said
    $recording_said = $recording.is_recording?
    puts "RECORDING #{$recording_said ? 'STARTED' : 'ENDED'}"
  end
  if $console.visible? != !!$visible
    $visible = $console.visible?
    $ready = false
    $prompt = nil
    puts "CONSOLE #{$visible ? 'OPEN' : 'CLOSED'}"
  end
  puts "CONSOLE READY" if $console.ready? && !$ready && ($ready = true)
  if $console.visible? && $console.current_input_str != $prompt
    $prompt = $console.current_input_str.dup
    puts "PROMPT #{$prompt.inspect}"
  end
  $qvk.request_quit if kb.key_down.q || t > 36000
end
"""


def console_command(sb, display, command, start, enter_down_only=False):
    """Opens the console, types command over whatever the prompt held and presses Enter (only down
    with enter_down_only); answers the log offset where the console opened."""
    xdo(display, "key", "grave")
    opened = start + wait_for(sb, r"CONSOLE OPEN", start=start).end()
    wait_for(sb, r"CONSOLE READY", start=opened)
    xdo(display, "key", "Escape")
    # The console takes a tick's text before its keys: typed in the tick of the Escape (a tick held
    # back on a loaded machine), the text would go with what the Escape clears.
    wait_for(sb, re.escape('PROMPT ""'), start=opened)
    xdo(display, "type", "--delay", "30", command)
    wait_for(sb, re.escape("PROMPT " + json.dumps(command)), start=opened)
    xdo(display, "keydown" if enter_down_only else "key", "Return")
    return opened


def test_the_first_enter_after_a_recording_started_from_the_console_reaches_the_game(sb):
    """Real keys: $recording.start typed into the console and run with Enter, whose release comes
    after the console closed (held until the recording started) or at once; then Enter and A. Each of
    several runs sees that Enter go down and up, and the recording holds it."""
    with game_on_display(sb, ENTER_AFTER_RECORDING_GAME, timeout=120) as (display, wid):
        start = 0
        for run in range(6):
            late_release = run % 2 == 0
            what = "run %d (the Enter that started the recording let go %s)" % (
                run + 1, "after the console closed" if late_release else "at once")
            opened = console_command(sb, display, "$recording.start 42", start, enter_down_only=late_release)
            started = opened + wait_for(sb, r"RECORDING STARTED", start=opened).end()
            if late_release:
                wait_for(sb, r"CONSOLE CLOSED", start=opened)
                xdo(display, "keyup", "Return")
            xdo(display, "key", "Return")
            xdo(display, "key", "a")
            seen = started + wait_for(sb, r"A DOWN", start=started).end()
            part = read_log(sb)[started:seen]
            check("ENTER DOWN" in part and "ENTER UP" in part,
                  "%s: the game sees the next Enter go down and up before A:\n%s" % (what, part))
            name = "rec%d.txt" % run
            console_command(sb, display, "$recording.stop '%s'" % name, seen)
            path = sb.path("game", name)
            check(wait_until(lambda: os.path.exists(path), time.time() + 90), "%s: the recording was saved" % what)
            with open(path) as f:
                entries = [l for l in f.read().split("\n") if l.startswith("[")]
            downs = [e.split(",")[1].strip() for e in entries if e.startswith("[:key_down_raw,")]
            check(downs == ["13", "97"], "%s: the recording holds Enter, then A:\n%s" % (what, "\n".join(entries)))
            start = started + wait_for(sb, r"RECORDING ENDED", start=started).end()
        xdo(display, "key", "q")


if __name__ == "__main__":
    main(collect(globals()))
