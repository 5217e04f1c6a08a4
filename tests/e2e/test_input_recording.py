"""Recording and replay, and the re-running of changed test files, on the engine with test-only event
injection (velmor_input_driver). A recorded run with injected keys, mouse and text is replayed from
its file: the game's per-tick trace (its seeded random numbers, the keyboard, the mouse, the text and
its own state) is the same for every tick, while live input pushed during the replay is dropped;
input the game sends itself while recording (from tick, from scheduled callbacks, from an --eval
file) replays in the ticks that saw it. An older (2.0) replay file's W key also moves the positional
W key; a file with CR LF line ends or a byte-order mark, or reached through a link inside the game
directory, replays as the file it copies. A long replay file neither holds a tick for long nor takes
more memory than its size; a huge one, or one that is no text, is refused at once, and so is one
whose stopped_at, entries or reset entries a recording never writes. The Enter that started a
recording is not part of it, every later Enter is; a key and a button held across the start (real X
events, the key's repeats among them) are neither seen nor recorded until let go, so the replay
matches at any speed; the pointer (a real X pointer too), a stick and a pad's button held across
the start read the same in the recording and its replay, wherever the live pointer and pad are when
the replay starts, and a file without the pointer's position replays from (0, 0); and a screenshot the game asks for in
the tick that stops its recording shows that tick. Tests run on a save leave the game's random numbers
where they were; a reboot while recording says in the log that the recording was not saved; and the
calls the recording's messages name work when typed at the console. Every wait is a condition with a
generous deadline."""
import os
import re
import shutil

from harness import (RSS_FACTOR, PeakRss, check, collect, file_holds, main, near, png_complete, read_png,
                     run_plan)
from test_input_model import game_on_display, read_log, wait_for, xdo

# What every tracing game below shares: it saves its trace and the recording as the recording
# stops, and its trace when its replay completes.
TRACE_FILES = """
def stop_recording_with_trace
  $qvk.write_file("trace_record.txt", $trace.join("\\n"))
  $recording.stop("rec.txt")
  $qvk.request_quit
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("trace_replay.txt", $trace.join("\\n"))
  $qvk.request_quit
end
"""

# The game traces every tick of a recording or a replay. While recording it pushes input step by
# step, each step once the previous one reached the game (the machine may be slow to deliver), and
# saves the recording a few ticks after the last; while replaying it pushes other input, which must
# not count. The replay writes its trace when it completes.
TRACER = TRACE_FILES + """
def trace_line(args)
  kb = args.inputs.keyboard
  m = args.inputs.mouse
  [Kernel.tick_count, rand(1000), kb.key_down.w ? 1 : 0, kb.key_held.w ? 1 : 0, kb.key_down.w_scancode ? 1 : 0,
   kb.key_held.w_scancode ? 1 : 0, kb.key_down.a ? 1 : 0, m.x, m.y, m.click ? 1 : 0, m.wheel ? m.wheel[:y] : 0,
   args.inputs.text.join.inspect, args.state.score, kb.key_down.d_scancode || kb.key_held.d_scancode ? 1 : 0].join(" ")
end

# [push, seen?]: the next step starts once the game saw this one's input.
STEPS = [
  [-> { TestInput.push_key(true, 119, 26, 0, 0) }, ->(a) { a.inputs.keyboard.key_held.w }],
  [-> { TestInput.push_key(false, 119, 26, 0, 0) }, ->(a) { a.inputs.keyboard.key_up.w }],
  [-> { TestInput.push_mouse(0, 100, 200, 0, 0) }, ->(a) { a.inputs.mouse.x > 0 }],
  [-> { TestInput.push_mouse(1, 1, 100, 200) }, ->(a) { a.inputs.mouse.click }],
  [-> { TestInput.push_mouse(2, 1, 100, 200) }, ->(a) { a.inputs.mouse.up }],
  [-> { TestInput.push_text("hi, [x] \\"q\\"") }, ->(a) { !a.inputs.text.empty? }],
  [-> { TestInput.push_key(true, 97, 4, 0, 0) }, ->(a) { a.inputs.keyboard.key_down.a }],
  [-> { TestInput.push_key(false, 97, 4, 0, 0) }, ->(a) { a.inputs.keyboard.key_up.a }],
  [-> { TestInput.push_mouse(3, 0, 2, 0) }, ->(a) { a.inputs.mouse.wheel }],
]

def record_steps(args)
  t = Kernel.tick_count
  if $step.nil?
    $step = 0
    STEPS[0][0].call
  elsif $step < STEPS.length && STEPS[$step][1].call(args)
    $step += 1
    $step < STEPS.length ? STEPS[$step][0].call : ($stop_at = t + 5)
  end
  return unless t == $stop_at || t > 3000
  stop_recording_with_trace
end

def tick args
  args.state.score ||= 0
  args.state.score += rand(3) if args.inputs.keyboard.key_held.w
  t = Kernel.tick_count
  $trace = [] if t == 0
  # Traced first, so that the tick that stops the recording is part of it.
  $trace << trace_line(args) if $recording.is_recording? || $recording.is_replaying?
  if $recording.is_recording?
    record_steps(args)
  elsif $recording.is_replaying?
    case t
    when 12 then TestInput.push_key(true, 100, 7, 0, 0)
    when 22 then TestInput.push_mouse(0, 600, 50, 0, 0)
    when 35 then TestInput.push_text("live")
    end
  end
end
"""


def read(path):
    with open(path) as f:
        return f.read()


def check_replayed_the_same(recorded, replayed, r, what="", file_text=""):
    """The replay's trace reads as the recording's, tick for tick, and is as long."""
    what = what + ", " if what else ""
    for i, (a, b) in enumerate(zip(recorded, replayed)):
        check(a == b, "%stick %d differs:\nrecorded %s\nreplayed %s\n%s" % (what, i, a, b, file_text), r)
    check(len(recorded) == len(replayed), "%s%d ticks recorded, %d replayed" % (what, len(recorded), len(replayed)), r)


def test_a_recorded_run_replays_tick_for_tick(sb):
    game = sb.game(main_rb=TRACER)
    rec_trace = os.path.join(game, "trace_record.txt")
    r = sb.run(game, "--record", "--seed", "42", timeout=120, quit_when=lambda: os.path.exists(rec_trace))
    check(r.returncode == 0, "recording run", r)
    recorded = read(rec_trace).split("\n")
    text = read(os.path.join(game, "rec.txt"))
    lines = text.split("\n")
    check(lines[0] == "replay_version 2.2" and lines[1].startswith("stopped_at ") and lines[2] == "seed 42",
          "header\n" + text, r)
    stopped_at = int(lines[1].split(" ")[1])
    check(text == read(os.path.join(game, "last_replay.txt")), "last_replay.txt is the same file", r)
    for entry in ["[:key_down_raw, 119, 0, 2, ", "[:scancode_down_raw, 26, 0, 2, ", "[:mouse_button_pressed, 1, nil, 1, ",
                  "[:textinput, \"hi, [x] \\\"q\\\"\", nil, 1, ", "[:mouse_wheel, 0, 2, "]:
        check(entry in text, "the file holds %r\n%s" % (entry, text), r)
    check(stopped_at < 3000 and len(recorded) == stopped_at + 1 and recorded[0].startswith("0 ")
          and recorded[-1].startswith("%d " % stopped_at), "ticks 0 to the stop traced\n" + "\n".join(recorded), r)
    # The input took effect in the recording: W held, a click, the text, the wheel.
    check(any(l.split(" ")[3] == "1" for l in recorded), "W held at some tick", r)
    check(any(l.split(" ")[7] == "100.0" for l in recorded) and any('"hi, [x] \\"q\\""' in l for l in recorded),
          "mouse and text reached the game\n" + "\n".join(recorded), r)

    play_trace = os.path.join(game, "trace_replay.txt")
    r = sb.run(game, "--replay", "rec.txt", timeout=120, quit_when=lambda: os.path.exists(play_trace))
    check(r.returncode == 0, "replay run", r)
    replayed = read(play_trace).split("\n")
    check_replayed_the_same(recorded, replayed, r)
    log = r.log()
    check("Replay started =rec.txt= speed: 1." in log and "Replay completed [rec.txt]." in log, "replay logged\n" + log, r)


# The recording stops in the very tick the game sees Space: the key's events are the file's last,
# stamped with the tick before the stop. The replay must send them and let the game run that tick
# before the completion block reads the state.
LAST_TICK = """
def tick args
  args.state.presses ||= 0
  t = Kernel.tick_count
  space = args.inputs.keyboard.key_down.space
  args.state.presses += 1 if space
  if $recording.is_recording?
    TestInput.push_key(true, 32, 44, 0, 0) if t == 20
    if space || t > 3000
      $qvk.write_file("recorded.txt", "#{t} #{args.state.presses}")
      $recording.stop("rec.txt")
      $qvk.request_quit
    end
  elsif $recording.is_replaying?
    $seen << t if space
  end
end

$seen = []
$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("replayed.txt", "#{Kernel.tick_count} #{args.state.presses} #{$seen.join(',')}")
  $qvk.request_quit
end
"""


def test_a_key_in_the_recordings_last_tick_is_replayed_in_that_tick(sb):
    game = sb.game(main_rb=LAST_TICK)
    recorded_path = os.path.join(game, "recorded.txt")
    r = sb.run(game, "--record", "--seed", "3", timeout=120, quit_when=lambda: os.path.exists(recorded_path))
    check(r.returncode == 0, "recording run", r)
    stop_tick, presses = read(recorded_path).split(" ")
    text = read(os.path.join(game, "rec.txt"))
    check(stop_tick != "3001" and presses == "1" and ("stopped_at %s\n" % stop_tick) in text
          and re.search(r"^\[:key_down_raw, 32, 0, 2, \d+, %d\]$" % (int(stop_tick) - 1), text, re.M),
          "Space seen at the stop tick %s and recorded the tick before:\n%s" % (stop_tick, text), r)

    replayed_path = os.path.join(game, "replayed.txt")
    r = sb.run(game, "--replay", "rec.txt", timeout=120, quit_when=lambda: os.path.exists(replayed_path))
    check(r.returncode == 0, "replay run", r)
    # The completion block ran after the game's tick stop_tick, which saw Space once.
    check(read(replayed_path) == "%s 1 %s" % (stop_tick, stop_tick),
          "replay: completion tick, presses, ticks that saw Space: %r (recorded at %s)"
          % (read(replayed_path), stop_tick), r)
    check("Replay completed [rec.txt]." in r.log(), "the replay completed\n" + r.log(), r)



# Where a key reaches the game, however its recording and its replay were started. The recording
# presses W at its tick 3, lets it go once the game saw it and stops 3 ticks after the game saw it
# go (pushed input reaches the game a tick or more later, as the machine allows). plan.txt says
# how this run starts its recording or replay, and the file: --record or --replay on the command
# line ("cli"), the game's own tick ("tick_record", "tick_replay"), typing $recording.start or
# $replay.start in the console ("record", "replay", "fast" for speed: 10), or the console menu's
# "start replay" button ("menu"). The console is driven with platform events (its toggle key, typed
# text, Enter, the pointer and its button), each step once the previous one reached the game.
STARTS = """
BACKTICK = [96, 53]
ENTER = [13, 40]
CONSOLE_PLANS = ["record", "replay", "fast", "menu"]

def key(k, down)
  TestInput.push_key(down, k[0], k[1], 0, 0)
end

def started?
  $recording.is_recording? || $recording.is_replaying?
end

def button_rect(id)
  b = $console.menu.buttons.find { |b| b[:id] == id }
  b && b[:rect]
end

# The pointer to the button's middle (in window pixels, y down); pressing and letting go happen there.
def point_at(args, id)
  r = button_rect(id)
  $pointer = [(r[:x] + r[:w] / 2).to_i, (args.grid.h - r[:y] - r[:h] / 2).to_i]
  TestInput.push_mouse(0, *$pointer, 0, 0)
end

def press(down)
  TestInput.push_mouse(down ? 1 : 2, 1, *$pointer)
end

def over?(args, id)
  r = button_rect(id)
  r && args.inputs.mouse.inside_rect?(r)
end

# [push, seen?]: each step's input, and what shows it reached the game.
def console_steps(how, file)
  open = [[->(a) { key(BACKTICK, true) }, ->(a) { $console.visible? }],
          [->(a) { key(BACKTICK, false) }, ->(a) { $console.ready? }]]
  return open + [[->(a) { point_at(a, :show_menu) }, ->(a) { over?(a, :show_menu) }],
                 [->(a) { press(true) }, ->(a) { $console.menu.menu_shown == :visible }],
                 [->(a) { press(false) }, ->(a) { button_rect(:replay) }],
                 [->(a) { point_at(a, :replay) }, ->(a) { over?(a, :replay) }],
                 [->(a) { press(true) }, ->(a) { started? }],
                 [->(a) { press(false) }, nil]] if how == "menu"
  command = case how
            when "record" then ["$recording.start 42"]
            when "replay" then ["$replay.start #{file.inspect}"]
            else ["$replay.start #{file.inspect}, ", "speed: 10"]
            end
  typed = ""
  open + command.map do |text|
    typed += text
    expect = typed
    [->(a) { TestInput.push_text(text) }, ->(a) { $console.current_input_str == expect }]
  end + [[->(a) { key(ENTER, true) }, ->(a) { started? }], [->(a) { key(ENTER, false) }, nil]]
end

def drive(args, how, file)
  $steps ||= console_steps(how, file)
  if $step.nil?
    $step = 0
    $steps[0][0].call(args)
  elsif $step < $steps.length && $steps[$step][1] && $steps[$step][1].call(args)
    $step += 1
    $steps[$step][0].call(args) if $step < $steps.length
  end
end

$seen = []
$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("seen.txt", $seen.join(" "))
  $qvk.request_quit
end

def tick args
  how, file = ($plan ||= $qvk.read_file("plan.txt").to_s.split(" "))
  t = Kernel.tick_count
  kb = args.inputs.keyboard
  if started?
    $seen << "#{t}:down" if kb.key_down.w
    $seen << "#{t}:up" if kb.key_up.w
  end
  if t >= 20 && !started?
    $recording.start(42) if how == "tick_record"
    $replay.start(file) if how == "tick_replay"
  end
  typed = CONSOLE_PLANS.include?(how)
  drive(args, how, file) if typed && t >= 20 && !started? || $step && $step < $steps.length
  return unless $recording.is_recording?
  TestInput.push_key(true, 119, 26, 0, 0) if t == 3
  TestInput.push_key(false, 119, 26, 0, 0) if kb.key_down.w
  $stop_at = t + 3 if kb.key_up.w
  return unless t == $stop_at || t > 3000
  $recording.stop(file)
  $qvk.write_file("seen.txt", $seen.join(" "))
  $qvk.request_quit
end
"""


def test_a_recording_replays_at_its_ticks_whichever_way_each_was_started(sb):
    game = sb.game(main_rb=STARTS)

    def run(plan, *switches):
        return run_plan(sb, game, "seen.txt", plan, *switches)

    # (recording file, plan, engine switches)
    recordings = [("cli.txt", "cli cli.txt", ("--record", "--seed", "42")),
                  ("tick.txt", "tick_record tick.txt", ()),
                  ("console.txt", "record console.txt", ())]
    for rec, plan, switches in recordings:
        recorded, r = run(plan, *switches)
        ticks = re.fullmatch(r"(\d+):down (\d+):up", recorded)
        check(ticks, "%s: W seen down, then up while recording, got %r" % (rec, recorded), r)
        text = read(os.path.join(game, rec))
        # The Enter that ran $recording.start in the console is not part of the recording.
        check(not re.search(r"^\[:(key|scancode)_(down|up)_raw, (13|40), ", text, re.M),
              "%s holds no Enter:\n%s" % (rec, text), r)
        # Each event is stamped with the tick before the one that saw it.
        check(re.search(r"^\[:key_down_raw, 119, 0, 2, \d+, %d\]$" % (int(ticks.group(1)) - 1), text, re.M) and
              ("stopped_at %d\n" % (int(ticks.group(2)) + 3)) in text, "%s as the game saw it:\n%s" % (rec, text), r)
        # The menu button replays replay.txt.
        shutil.copy(os.path.join(game, rec), os.path.join(game, "replay.txt"))
        replays = [("cli", ("--replay", rec)), ("tick_replay " + rec, ()), ("replay " + rec, ()), ("fast " + rec, ()),
                   ("menu replay.txt", ())]
        for plan, switches in replays:
            replayed, r = run(plan, *switches)
            check(replayed == recorded, "%s replayed by %r %s: the game saw W at %r, recorded at %r"
                  % (rec, plan, switches, replayed, recorded), r)
            check("Replay completed [" in r.log(), "%s by %r: the replay completed\n%s" % (rec, plan, r.log()), r)


# A menu: the player presses Enter and the game starts recording from its tick (plan "record"). In
# play the player lets that Enter go, then presses Enter twice, each step once the game saw the one
# before, and the game stops three ticks after the second release. Each Enter in play doubles what
# the game adds of its random numbers; the end state is the Enters seen, the tick and the sum.
ENTER_IN_PLAY = """
def end_state
  "#{$enters} #{Kernel.tick_count} #{$sum}"
end

def tick args
  t = Kernel.tick_count
  kb = args.inputs.keyboard
  recording = $recording.is_recording?
  unless recording || $recording.is_replaying?
    return if $qvk.cli_arguments.key?(:replay)
    TestInput.push_key(true, 13, 40, 0, 0) if t == 3
    $recording.start(11) if kb.key_down.enter
    return
  end
  $enters = 0 if t == 0
  $sum = 0 if t == 0
  $enters += 1 if kb.key_down.enter
  $sum += rand(100) * (1 + $enters)
  return unless recording
  # The menu's Enter is let go in play; then two presses.
  TestInput.push_key(false, 13, 40, 0, 0) if t == 0
  TestInput.push_key(true, 13, 40, 0, 0) if t == 10
  TestInput.push_key(false, 13, 40, 0, 0) if kb.key_down.enter
  TestInput.push_key(true, 13, 40, 0, 0) if kb.key_up.enter && $enters == 1
  $stop_at = t + 3 if kb.key_up.enter && $enters == 2
  return unless t == $stop_at || t > 3000
  $qvk.write_file("end.txt", end_state)
  $recording.stop("rec.txt")
  $qvk.request_quit
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("end.txt", end_state)
  $qvk.request_quit
end
"""


def test_every_enter_after_the_one_that_started_a_recording_is_recorded_and_replayed(sb):
    game = sb.game(main_rb=ENTER_IN_PLAY)
    recorded, r = run_plan(sb, game, "end.txt", "record")
    text = read(os.path.join(game, "rec.txt"))
    check(re.fullmatch(r"2 \d+ \d+", recorded), "the game saw two Enters in play: %r" % recorded, r)
    # Both presses in play and their releases; not the release of the menu's Enter.
    enters = re.findall(r"^\[:key_(down|up)_raw, 13, 0, 2, \d+, \d+\]$", text, re.M)
    check(enters == ["down", "up", "down", "up"], "the file's Enter events: %r\n%s" % (enters, text), r)
    replayed, r = run_plan(sb, game, "end.txt", "record", "--replay", "rec.txt")
    check(replayed == recorded, "replayed to %r, recorded %r\n%s" % (replayed, recorded, text), r)


# A menu that starts recording from its tick when Enter goes down, under real keys and pointer: the
# player holds the left button down, presses Enter and holds it while the X server repeats it, lets
# both go, then presses Enter once more, each step once the game shows the one before reached it.
# The game learns of the server's events from the raw events, which are no part of the input model.
# Every tick of the recording or the replay traces what the game sees of Enter and of the buttons,
# and a random number; the recording stops a few ticks after the second release of Enter.
HELD_START = TRACE_FILES + """
def trace_line(args)
  kb = args.inputs.keyboard
  m = args.inputs.mouse
  [Kernel.tick_count, rand(1000), kb.key_down.enter ? 1 : 0, kb.key_held.enter ? 1 : 0, kb.key_up.enter ? 1 : 0,
   kb.key_repeat.enter ? 1 : 0, m.button_bits, m.held ? 1 : 0, m.up ? 1 : 0, m.click_at.inspect,
   args.inputs.finger_left ? 1 : 0, $enters].join(" ")
end

def tick args
  t = Kernel.tick_count
  kb = args.inputs.keyboard
  recording = $recording.is_recording?
  unless recording || $recording.is_replaying?
    return if $qvk.cli_arguments.key?(:replay)
    puts "READY" if t == 5
    puts "MENU CLICK" if args.inputs.mouse.click
    $recording.start(42) if kb.key_down.enter
    return
  end
  if t == 0
    $trace = []
    $enters = 0
    $repeats = 0
    $releases = 0
  end
  $enters += 1 if kb.key_down.enter
  $trace << trace_line(args)
  return unless recording
  args.events.raw.each do |e|
    next unless e[:keysym] && e[:keysym][:sym] == 13
    $repeats += 1 if e[:type] == :key_down && e[:repeat] != 0
    $releases += 1 if e[:type] == :key_up
  end
  puts "BUTTON LET GO" if args.events.raw.any? { |e| e[:type] == :mouse_button && e[:state] == 0 }
  puts "REPEATS #{$repeats}" if $repeats >= 3 && !$said_repeats
  $said_repeats ||= $repeats >= 3
  puts "RELEASES #{$releases} ENTERS #{$enters}" if $releases != $said_releases
  $said_releases = $releases
  puts "ENTER SEEN #{$enters} after #{$releases}" if kb.key_down.enter
  $stop_at ||= t + 5 if $releases == 2
  return unless t == $stop_at || t > 3000
  stop_recording_with_trace
end
"""


def test_a_key_held_across_the_start_of_a_recording_is_neither_seen_nor_recorded_until_let_go(sb):
    game = sb.game(main_rb=HELD_START)
    # Repeats begin 150 ms after a press and come every 30 ms.
    with game_on_display(sb, game=game, repeat=(150, 30), timeout=120) as (display, wid):
        xdo(display, "mousemove", "--window", wid, "300", "300")
        xdo(display, "mousedown", "1")
        wait_for(sb, r"MENU CLICK")
        xdo(display, "keydown", "Return")
        wait_for(sb, r"REPEATS \d+")
        xdo(display, "mouseup", "1")
        wait_for(sb, r"BUTTON LET GO")
        xdo(display, "keyup", "Return")
        wait_for(sb, r"RELEASES 1 ")
        xdo(display, "keydown", "Return")
        wait_for(sb, r"ENTER SEEN \d+ after 1")
        xdo(display, "keyup", "Return")
    recorded = read(os.path.join(game, "trace_record.txt")).split("\n")
    text = read(os.path.join(game, "rec.txt"))
    # The held Enter, its repeats and its release are not the restarted game's: it sees one Enter,
    # the press after the release, and the file holds that press alone. Nor is the button: no tick
    # shows it down, held or let go.
    enters = re.findall(r"^\[:key_(down|up)_raw, 13, 0, 2, \d+, \d+\]$", text, re.M)
    check(recorded[-1].endswith(" 1") and enters[:1] == ["down"] and enters.count("up") == 1
          and enters[-1] == "up", "one Enter seen, the file's Enter events %r\n%s\n%s"
          % (enters, "\n".join(recorded), text))
    check(all(l.split(" ")[6:11] == ["0", "0", "0", "nil", "0"] for l in recorded) and ":mouse_button" not in text,
          "the button held across the start unseen:\n%s\n%s" % ("\n".join(recorded), text))
    play_trace = os.path.join(game, "trace_replay.txt")
    for speed in ["1", "5"]:
        if os.path.exists(play_trace):
            os.remove(play_trace)
        r = sb.run(game, "--replay", "rec.txt", "--speed", speed, timeout=120,
                   quit_when=lambda: os.path.exists(play_trace))
        check(r.returncode == 0 and os.path.exists(play_trace), "replay at speed %s" % speed, r)
        replayed = read(play_trace).split("\n")
        check_replayed_the_same(recorded, replayed, r, "speed " + speed, text)


# A recording started by typing $recording.start in the console under real keys: every tick of the
# recording and of its replay traces the names in the four key sets, the text typed and a random
# number; the recording stops at its tick 30.
CONSOLE_START = TRACE_FILES + """
def trace_line(args)
  kb = args.inputs.keyboard
  sets = [kb.key_down, kb.key_held, kb.key_up, kb.key_repeat].map { |s| (s.truthy_keys - [:char, :raw_key]).join(",") }
  [Kernel.tick_count, rand(1000), *sets.map { |names| "[#{names}]" }, args.inputs.text.join.inspect].join(" ")
end

def tick args
  t = Kernel.tick_count
  unless $recording.is_recording? || $recording.is_replaying?
    puts "READY" if t == 5
    puts "CONSOLE READY" if $console.ready? && !$ready_said && ($ready_said = true)
    if $console.visible? && $console.current_input_str != $prompt
      $prompt = $console.current_input_str.dup
      puts "PROMPT #{$prompt.inspect}"
    end
    return
  end
  $trace = [] if t == 0
  $trace << trace_line(args)
  return unless $recording.is_recording? && t == 30
  stop_recording_with_trace
end
"""


def test_a_recording_started_from_the_console_replays_tick_for_tick(sb):
    game = sb.game(main_rb=CONSOLE_START)
    with game_on_display(sb, game=game, timeout=120) as (display, wid):
        xdo(display, "key", "grave")
        wait_for(sb, r"CONSOLE READY")
        command = "$recording.start 42"
        xdo(display, "type", "--delay", "30", command)
        wait_for(sb, re.escape("PROMPT \"%s\"" % command))
        xdo(display, "key", "Return")
    recorded = read(os.path.join(game, "trace_record.txt")).split("\n")
    text = read(os.path.join(game, "rec.txt"))
    play_trace = os.path.join(game, "trace_replay.txt")
    r = sb.run(game, "--replay", "rec.txt", timeout=120, quit_when=lambda: os.path.exists(play_trace))
    check(r.returncode == 0 and os.path.exists(play_trace), "replay run", r)
    check_replayed_the_same(recorded, read(play_trace).split("\n"), r, file_text=text)


# The pointer and a pad as they are when a recording or its replay starts. Before the recording the
# game puts the pointer over a box, holds the pad's A and the left stick to the right; before the
# replay, the pointer elsewhere, B held and the stick to the left. The recording lets A go and presses
# it again; the game notes what the event bridge receives of A (a singleton method), since a button
# held across the start is no part of the recording and the game may not see it let go. Every tick of
# the recording and the replay traces what the game reads of the pointer and the pad.
POINTER_AND_PAD = TRACE_FILES + """
class << $qvk
  alias_method :__bridge_controller_key_up__, :controller_key_up
  def controller_key_up(player, raw, *rest)
    $a_let_go = true if raw == 15
    __bridge_controller_key_up__(player, raw, *rest)
  end
end

def trace_line(args)
  m = args.inputs.mouse
  c = args.inputs.controller_one
  [Kernel.tick_count, rand(1000), m.x, m.y, m.inside_rect?({ x: 250, y: 270, w: 100, h: 100 }) ? 1 : 0,
   m.position.values.join(","), m.moved ? 1 : 0, c.key_down.a.inspect, c.key_held.a.inspect, c.key_up.a.inspect,
   c.a ? 1 : 0, c.key_held.b.inspect, c.left_analog_x_raw, c.left_analog_x_perc, c.right ? 1 : 0, c.left ? 1 : 0,
   c.key_down.right.inspect, c.key_held.right.inspect, c.left_right].join(" ")
end

# Before the start: the pad plugged in, then the pointer, buttons and stick set and seen.
def set_up(args, x, y, button, stick)
  c = args.inputs.controller_one
  m = args.inputs.mouse
  if $pad.nil?
    $pad = TestInput.attach(false, "Pad")
  elsif c.connected && !$set
    $set = true
    TestInput.push_mouse(0, x, y, 0, 0)
    TestInput.set_button($pad, button, true)
    TestInput.set_axis($pad, 0, stick)
  end
  return false unless $set && (m.x - x).abs < 1 && c.key_held.send(button == 0 ? :a : :b)
  stick > 0 ? c.left_analog_x_raw > 0 : c.left_analog_x_raw < 0
end

def tick args
  t = Kernel.tick_count
  c = args.inputs.controller_one
  if $recording.is_recording? || $recording.is_replaying?
    $trace = [] if t == 0
    $trace << trace_line(args)
  end
  if $recording.is_replaying? || t > 3000
    $qvk.request_quit if t > 3000
  elsif $recording.is_recording?
    if t == 10
      TestInput.set_button($pad, 0, false)
    elsif $a_let_go && !$pressed_again
      $pressed_again = true
      TestInput.set_button($pad, 0, true)
    elsif $pressed_again && c.key_held.a && !$let_go_again
      $let_go_again = true
      TestInput.set_button($pad, 0, false)
    elsif $let_go_again && c.key_up.a
      $stop_at = t + 5
    end
    return unless t == $stop_at
    stop_recording_with_trace
  elsif $qvk.read_file("rec.txt")
    $recording.start_replay("rec.txt") if set_up(args, 900, 100, 1, -30000)
  elsif set_up(args, 300, 400, 0, 30000)
    $recording.start(42)
  end
end
"""


def test_the_pointer_and_a_pad_held_across_the_start_read_the_same_in_the_recording_and_its_replay(sb):
    game = sb.game(main_rb=POINTER_AND_PAD)
    rec_trace = os.path.join(game, "trace_record.txt")
    r = sb.run(game, timeout=120, quit_when=lambda: os.path.exists(rec_trace))
    check(r.returncode == 0 and os.path.exists(rec_trace), "recording run", r)
    recorded = read(rec_trace).split("\n")
    text = read(os.path.join(game, "rec.txt"))
    # The pointer stays where it was over the box, the stick where it was; A held across the start is
    # not seen until pressed again.
    first = recorded[0].split(" ")
    check(first[2] == "300.0" and first[4] == "1" and first[12] == "30000",
          "tick 0 reads the pointer and the stick as they were\n%s\n%s" % ("\n".join(recorded), text), r)
    check(all(l.split(" ")[2:4] == first[2:4] for l in recorded), "the pointer never moved", r)
    downs = [l.split(" ")[0] for l in recorded if l.split(" ")[7] != "nil"]
    check(len(downs) == 1 and all(l.split(" ")[8] == "nil" for l in recorded if int(l.split(" ")[0]) < int(downs[0])),
          "A is seen first when pressed again\n%s\n%s" % ("\n".join(recorded), text), r)
    play_trace = os.path.join(game, "trace_replay.txt")
    r = sb.run(game, timeout=120, quit_when=lambda: os.path.exists(play_trace))
    check(r.returncode == 0 and os.path.exists(play_trace), "replay run", r)
    replayed = read(play_trace).split("\n")
    check_replayed_the_same(recorded, replayed, r, file_text=text)
    # A file from before the pointer's and the sticks' positions were recorded replays from a pointer
    # at (0, 0) and sticks at rest, as the game finds them in a new run, not from the live ones.
    lines = text.split("\n")
    check(re.fullmatch(r"\[:mouse_move, 300, \d+, 2, 1, -1\]", lines[4])
          and lines[5] == "[:left_analog_x_player_1, 30000, nil, 1, 2, -1]",
          "the file begins with the pointer and the stick\n" + text, r)
    with open(os.path.join(game, "rec.txt"), "w") as f:
        f.write("\n".join(lines[:4] + lines[6:]))
    os.remove(play_trace)
    r = sb.run(game, timeout=120, quit_when=lambda: os.path.exists(play_trace))
    check(r.returncode == 0 and os.path.exists(play_trace), "replay of the older file", r)
    replayed = read(play_trace).split("\n")
    check(len(replayed) == len(recorded) and all(l.split(" ")[2:4] == ["0", "0"] and l.split(" ")[12] == "0"
                                                 for l in replayed),
          "the older file's replay reads the pointer at (0, 0), the stick at rest\n" + "\n".join(replayed), r)


# A menu that starts recording when Enter goes down, under a real pointer: the player puts the pointer
# over the window, then presses Enter. Every tick of the recording or the replay traces what the game
# reads of the pointer; the recording stops at its tick 20.
POINTER_AT_START = TRACE_FILES + """
def trace_line(args)
  m = args.inputs.mouse
  [Kernel.tick_count, rand(1000), m.x, m.y, m.inside_rect?({ x: 100, y: 400, w: 400, h: 300 }) ? 1 : 0].join(" ")
end

def tick args
  t = Kernel.tick_count
  m = args.inputs.mouse
  unless $recording.is_recording? || $recording.is_replaying?
    return if $qvk.cli_arguments.key?(:replay)
    puts "READY" if t == 5
    puts "POINTER AT #{m.x} #{m.y}" if m.moved
    $recording.start(42) if args.inputs.keyboard.key_down.enter
    return
  end
  $trace = [] if t == 0
  $trace << trace_line(args)
  return unless $recording.is_recording? && t == 20
  stop_recording_with_trace
end
"""


def test_the_real_pointer_where_a_recording_starts_is_where_its_replay_starts(sb):
    game = sb.game(main_rb=POINTER_AT_START)
    with game_on_display(sb, game=game, timeout=120) as (display, wid):
        xdo(display, "mousemove", "--window", wid, "250", "150")
        wait_for(sb, r"POINTER AT [1-9]")
        xdo(display, "key", "Return")
    at = re.findall(r"POINTER AT (\S+) (\S+)", read_log(sb))[-1]
    recorded = read(os.path.join(game, "trace_record.txt")).split("\n")
    text = read(os.path.join(game, "rec.txt"))
    check(all(l.split(" ")[2:5] == [at[0], at[1], "1"] for l in recorded),
          "every tick reads the pointer where it was, %r, over the box\n%s\n%s" % (at, "\n".join(recorded), text))
    # Replayed without a pointer (the offscreen driver has none), the game reads the same.
    play_trace = os.path.join(game, "trace_replay.txt")
    r = sb.run(game, "--replay", "rec.txt", timeout=120, quit_when=lambda: os.path.exists(play_trace))
    check(r.returncode == 0 and os.path.exists(play_trace), "replay run", r)
    replayed = read(play_trace).split("\n")
    check_replayed_the_same(recorded, replayed, r, file_text=text)


# The background turns red 20 ticks after the game (re)starts, green before. Run with --record, the
# game asks for a screenshot in its tick 34 and ends its recording there (plan.txt: "stop" or
# "cancel"), and asks for another in the restarted game's tick 0.
SHOT_AT_STOP = """
def tick args
  t = Kernel.tick_count
  red = t >= 20
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: red ? 255 : 0, g: red ? 0 : 255, b: 0 }
  if $recording.is_recording? && t == 34
    args.outputs.screenshots << { x: 540, y: 260, w: 200, h: 200, path: "stop.png", a: 255 }
    $qvk.read_file("plan.txt").strip == "cancel" ? $recording.cancel : $recording.stop("rec.txt")
    $ended = true
  elsif $ended && t == 0
    args.outputs.screenshots << { x: 540, y: 260, w: 200, h: 200, path: "after.png", a: 255 }
  end
end
"""


def test_a_screenshot_asked_for_in_the_tick_that_ends_a_recording_shows_that_tick(sb):
    game = sb.game(main_rb=SHOT_AT_STOP)
    for plan in ["stop", "cancel"]:
        sb.write("game/plan.txt", plan)
        shots = {name: os.path.join(game, name) for name in ["stop.png", "after.png"]}
        for path in shots.values():
            if os.path.exists(path):
                os.remove(path)
        r = sb.run(game, "--record", "--seed", "1", timeout=120,
                   quit_when=lambda: all(png_complete(path)() for path in shots.values()))
        check(all(png_complete(path)() for path in shots.values()), "%s: both screenshots were saved" % plan, r)
        # Each whole screenshot in one colour: red in the stopping tick, green in the restarted game's first.
        for name, colour in [("stop.png", (255, 0, 0, 255)), ("after.png", (0, 255, 0, 255))]:
            w, h, rows = read_png(shots[name])
            colours = {pixel for row in rows for pixel in row}
            check((w, h) == (200, 200) and all(near(c, colour) for c in colours), "%s: %s is %dx%d in %r, not %r"
                  % (plan, name, w, h, sorted(colours)[:4], colour), r)


# Replay files damaged where the fast reader used to take them: the header's stopped_at and reset
# entries a recording never writes. Each --replay run ends with status 1 and a line naming the line.
DAMAGED_HEADER = "replay_version 2.2\nstopped_at {stopped_at}\nseed 3\nrecorded_at then\n"
DAMAGED = [
    # (stopped_at, the entry line, the line named, what the message says)
    (99999999999999, "[:key_down_raw, 32, 0, 2, 1, 10]", 2,
     "stopped_at 99999999999999, ends the replay 99999999999989 ticks after the file's last entry (tick 10), more "
     "than the 216000"),
    (50, "[:ctrl_r_reset, :bogus, nil, 1, 1, 10]", 5, "holds a reset entry a recording never writes: "
     "[:ctrl_r_reset, :bogus, nil, 1, 1, 10]. A reset entry is [:ctrl_r_reset, :next_tick, nil, 1, id, tick]"),
    (50, '[:ctrl_r_reset, "next_tick", nil, 1, 1, 10]', 5, "holds a reset entry a recording never writes"),
    (50, "[:ctrl_r_reset, :now, nil, 1, 1, -5]", 5, "holds an entry at tick -5: [:ctrl_r_reset, :now, nil, 1, 1, -5]. "
     "A recording's first entries, the input before the game's tick 0, are at tick -1"),
    # A replay that would end before sending anything, or drop entries without a word.
    (-5, "[:key_down_raw, 32, 0, 2, 1, 10]", 2, "stopped_at -5, ends the replay before its first tick: a recording "
     "stops in its tick 0 or later"),
    (10, "[:key_down_raw, 32, 0, 2, 1, 5]\n[:key_up_raw, 32, 0, 2, 2, 11]\n[:key_down_raw, 32, 0, 2, 3, 124]", 6,
     "[:key_up_raw, 32, 0, 2, 2, 11], holds an entry at tick 11, after the tick the replay ends in (stopped_at 10, "
     "line 2): a recording writes no entry after the tick it stopped in"),
    (10, "[:key_down_raw, 32, 0, 2, 1, 99999999999]", 5, "holds an entry at tick 99999999999, after the tick the "
     "replay ends in (stopped_at 10, line 2)"),
    # Entries that do not give their event what it takes: a replay would call it with arguments it
    # cannot take (or that make the game raise), and the run would pause on the error for ever.
    (50, "[:mouse_move, 1, 2, 1, 1, 5]", 5, "[:mouse_move, 1, 2, 1, 1, 5], gives mouse_move a value_count of 1, but "
     "mouse_move takes 2 values (x: a number from -2147483648 to 2147483647, y: a number"),
    (50, "[:mouse_move, 1, 2, 0, 1, 5]", 5, "gives mouse_move a value_count of 0, but mouse_move takes 2 values"),
    (50, "[:mouse_move, 1, 2, 9, 1, 5]", 5, "gives mouse_move a value_count of 9, but mouse_move takes 2 values"),
    (50, '[:mouse_move, "a", nil, 2, 1, 5]', 5, 'gives mouse_move "a" as its x (value_1), but mouse_move takes a '
     "number from -2147483648 to 2147483647 there"),
    (50, "[:key_down_raw, 1, 2, 2, 1, 5]", 5, "gives key_down_raw the key code 1, which no key has"),
    (50, "[:textinput, 5, nil, 1, 1, 5]", 5, "gives textinput 5 as its text (value_1), but textinput takes a String"),
    (50, "[:finger_down, 1, 2, 3, 1, 5]", 5, "gives finger_down nil as its y (value_3), but finger_down takes a "
     "number"),
    (50, "[:key_down_player_one, 99, nil, 1, 1, 5]", 5, "gives key_down_player_one 99 as its raw_key (value_1), but "
     "key_down_player_one takes a controller button code"),
    # Codes and positions no device sends: the game would read a key, a scancode or a stick that
    # cannot be.
    (50, "[:key_down_raw, 99999999, 0, 2, 1, 5]", 5, "gives key_down_raw the key code 99999999, which no key has"),
    (50, "[:key_up_raw, -5, 0, 2, 1, 5]", 5, "gives key_up_raw the key code -5, which no key has"),
    (50, "[:scancode_down_raw, 99999, 0, 2, 1, 5]", 5, "gives scancode_down_raw 99999 as its scancode (value_1), but "
     "scancode_down_raw takes a scancode (a whole number from 0 to 511) there"),
    (50, "[:left_analog_x_player_1, 99999999, nil, 1, 1, 5]", 5, "gives left_analog_x_player_1 99999999 as its value "
     "(value_1), but left_analog_x_player_1 takes a stick position (a number from -32768 to 32767) there"),
    # The wheel takes x, y and inverted (true or false), always 3 values.
    (50, "[:mouse_wheel, 0, 1, true, 2, 1, 5]", 5, "gives mouse_wheel a value_count of 2, but mouse_wheel takes 3 values"),
    (50, "[:mouse_wheel, 0, 1, true, 4, 1, 5]", 5, "gives mouse_wheel a value_count of 4, but mouse_wheel takes 3 values"),
    (50, "[:mouse_wheel, 0, 1, 3, 1, 5]", 5, "gives mouse_wheel nil as its inverted (value_3), but mouse_wheel takes "
     "true or false there"),
    # Whole numbers written as Floats: a recording writes the Integers the event bridge made.
    (50, "[:mouse_button_pressed, 1.5, nil, 1, 1, 5]", 5, "gives mouse_button_pressed 1.5 as its button (value_1), but "
     "mouse_button_pressed takes a mouse button number (a whole number from 0 to 63) there"),
    (50, "[:scancode_up_raw, 26.0, 0, 2, 1, 5]", 5, "gives scancode_up_raw 26.0 as its scancode (value_1)"),
    (50, "[:key_down_raw, 119.5, 0, 2, 1, 5]", 5, "gives key_down_raw 119.5 as its key_code (value_1), but key_down_raw "
     "takes a key code"),
    (50, "[:key_down_raw, 119, 0, 2, 1, 5.5]", 5, "[:key_down_raw, 119, 0, 2, 1, 5.5]: its tick 5.5 is not a whole "
     "number: a recording writes its tick as one, such as 12 (never 12.0 or 12.5)"),
]


def test_a_replay_file_with_a_damaged_header_or_entry_is_refused_naming_the_line(sb):
    files = {"bad%d.txt" % i: DAMAGED_HEADER.format(stopped_at=stopped_at) + line + "\n"
             for i, (stopped_at, line, _, _) in enumerate(DAMAGED)}
    # As a CI check does, the game ends the run with status 0 once a replay completes.
    game = sb.game(main_rb="$recording.on_replay_completed_successfully { $qvk.request_quit }\ndef tick args\nend\n",
                   files=files)
    for i, (_, _, number, words) in enumerate(DAMAGED):
        name = "bad%d.txt" % i
        # The run ends by itself: a damaged file ends it at once.
        r = sb.run(game, "--replay", name, timeout=60)
        text = r.log()
        check(r.returncode == 1 and ("--replay file %s, line %d cannot be replayed: " % (name, number)) in text
              and words in text, "%s refused at line %d with %r\n%s" % (name, number, words, text), r)


# Entries as recordings write them, at their edges: a Float pointer position (a touch moves the
# pointer to the fingers' centre) and wheel, text, a key that types no character (an arrow), one
# that types a character past Latin-1 (a Cyrillic layout), every modifier bit, the last scancode, a
# stick at its ends. The replay plays to its end (status 0) and the game reads each value.
EDGE_ENTRIES = DAMAGED_HEADER.format(stopped_at=30) + """[:mouse_move, 100.25, 200.5, 2, 1, 5]
[:mouse_wheel, 0.5, -1.5, true, 3, 2, 5]
[:textinput, "\u0439, [x]", nil, 1, 3, 6]
[:key_down_raw, 1073741906, 65535, 2, 4, 7]
[:key_down_raw, 1081, 0, 2, 5, 8]
[:scancode_down_raw, 511, 0, 2, 6, 8]
[:left_analog_x_player_1, 32767, nil, 1, 7, 9]
[:left_analog_y_player_1, -32768, nil, 1, 8, 9]
"""

EDGE_GAME = """
$recording.on_replay_completed_successfully do
  $qvk.write_file("seen.txt", $seen.uniq.join("\\n"))
  $qvk.request_quit
end

def tick args
  $seen ||= []
  m = args.inputs.mouse
  kb = args.inputs.keyboard
  c = args.inputs.controller_one
  $seen << "pointer #{m.x} #{m.y}" if m.x != 0
  $seen << "wheel #{m.wheel[:x]} #{m.wheel[:y]} #{m.wheel[:inverted]}" if m.wheel
  $seen << "text #{args.inputs.text.join}" unless args.inputs.text.empty?
  $seen << "up_arrow" if kb.key_down.up_arrow
  $seen << "keys #{kb.key_down.keycodes.keys.sort.join(',')}" unless kb.key_down.keycodes.empty?
  $seen << "stick #{c.left_analog_x_raw} #{c.left_analog_y_raw}" if c.left_analog_x_raw != 0
end
"""


def test_a_replay_file_with_entries_as_recordings_write_them_at_their_edges_plays_to_its_end(sb):
    game = sb.game(main_rb=EDGE_GAME, files={"edges.txt": EDGE_ENTRIES})
    r = sb.run(game, "--replay", "edges.txt", timeout=60)
    seen_path = os.path.join(game, "seen.txt")
    seen = read(seen_path).split("\n") if os.path.exists(seen_path) else []
    check(r.returncode == 0 and "Replay completed [edges.txt]" in r.log(), "status %r\n%s" % (r.returncode, r.log()), r)
    # The pointer in grid coordinates: y up from the bottom of the 720 high canvas. A stick's y reads upward.
    for line in ["pointer 100.25 519.5", "wheel 0.5 -1.5 true", "text \u0439, [x]", "up_arrow", "keys 1073741906",
                 "keys 1081", "stick 32767 32768"]:
        check(line in seen, "%r not seen: %r" % (line, seen), r)


# A game whose own input handling raises while a --replay run sends it an entry: the run cannot
# pause on the error for ever with nobody to fix it.
RAISES_ON_REPLAYED_POINTER = """
class << $qvk
  def mouse_move(x, y, replay_mode = false)
    raise "the game's pointer handler failed at #{x}, #{y}" if replay_mode == :replay
    super
  end
end
$recording.on_replay_completed_successfully { $qvk.request_quit }
def tick args
end
"""


def test_a_replay_run_whose_game_raises_on_a_replayed_entry_ends_with_status_1_naming_it(sb):
    game = sb.game(main_rb=RAISES_ON_REPLAYED_POINTER, files={
        "rec.txt": DAMAGED_HEADER.format(stopped_at=50) + "[:key_down_raw, 32, 0, 2, 1, 3]\n"
                   "[:mouse_move, 10, 20.5, 2, 2, 5]\n"})
    # The run ends by itself: nothing else would end it.
    r = sb.run(game, "--replay", "rec.txt", timeout=60)
    log = r.log()
    line = ("* ERROR: --replay file rec.txt: the game raised while the replay sent it mouse_move(10, 20.5), the entry "
            "of id 2 at tick 5: RuntimeError: the game's pointer handler failed at 10, 20.5")
    check(r.returncode == 1 and line in log and "app/main.rb:4:in mouse_move" in log,
          "status %r, missing %r\n%s" % (r.returncode, line, log), r)
    check("Replay completed" not in log, "the replay went on after the error\n" + log, r)


# Games a --replay run checks, each with what the run must end with: every error that would pause
# the game (in tick, while app/main.rb loads, in the completion block, one the game's own hook took
# while app/main.rb failed to load) ends it by itself with status 1, the error and its backtrace on
# standard error; a sound replay still ends 0 with nothing there.
REPLAY_RUNS = [
    # name, app/main.rb, status, what standard error holds
    ("raises in tick", "def tick args\n  raise \"boom at tick #{Kernel.tick_count}\" if Kernel.tick_count == 20\nend\n", 1,
     ["* ERROR: --replay rec.txt ends: the game raised an error at its tick 20. app/main.rb, line 2: RuntimeError: "
      "boom at tick 20\n  app/main.rb:2:in tick\n", "Correct app/main.rb, line 2 and run again"]),
    ("syntax error", "def tick args\n  x = (\nend\n", 1,
     ["* ERROR: --replay rec.txt ends: the game did not load. app/main.rb, line 3: syntax error",
      "Correct app/main.rb, line 3 and run again"]),
    ("hook takes the load failure", "def unhandled_exception args, e\n  puts 'GAME HOOK'\nend\nraise 'boom at load'\n",
     1, ["* ERROR: --replay rec.txt ends: the game did not load. app/main.rb, line 4: boom at load\n",
         "  app/main.rb:4"]),
    ("completion block raises",
     "$recording.on_replay_completed_successfully { raise 'score was 0' }\ndef tick args\nend\n", 1,
     ["RuntimeError: score was 0\n  app/main.rb:1"]),
    ("sound", "$recording.on_replay_completed_successfully { $qvk.request_quit }\ndef tick args\nend\n", 0, []),
]


def test_an_error_that_would_pause_a_replay_run_ends_it_with_status_1_and_says_it_on_standard_error(sb):
    rec = DAMAGED_HEADER.replace("2.2", "2.1").format(stopped_at=40) + "[:key_down_raw, 32, 0, 2, 1, 3]\n"
    for name, main_rb, status, said in REPLAY_RUNS:
        game = sb.game(name=name.replace(" ", "_"), main_rb=main_rb, files={"rec.txt": rec})
        # No signal: the run must end by itself (the harness fails a run that outlives its deadline).
        r = sb.run(game, "--replay", "rec.txt", timeout=30)
        check(r.returncode == status, "%s: exit status %r" % (name, r.returncode), r)
        for text in said:
            check(text in r.stderr, "%s: standard error lacks %r" % (name, text), r)
        check(("* ERROR" in r.stderr) == (status == 1), "%s: an error line on standard error" % name, r)
        os.remove(sb.path("logs", "testgame.log"))


def test_a_replay_started_by_the_game_still_pauses_on_an_error_and_a_quit_then_ends_it_with_0(sb):
    # The developer's own session: the game shows the error and waits for a fix, as ever.
    game = sb.game(main_rb="""
def tick args
  if Kernel.tick_count == 1 && !$started
    $started = true
    $replay.start("rec.txt")
  end
  raise "boom in the replay" if $recording.is_replaying? && Kernel.tick_count == 10
end
""", files={"rec.txt": DAMAGED_HEADER.replace("2.2", "2.1").format(stopped_at=40)})
    r = sb.run(game, timeout=60, quit_when=sb.log_has("boom in the replay", "Game state and exception will be written"))
    log = r.log()
    check(r.returncode == 0 and "boom in the replay" in log, "exit status %r\n%s" % (r.returncode, log[-2000:]), r)
    check("SIGTERM received" in log and "* ERROR: --replay" not in log and "* ERROR" not in r.stderr,
          "the game paused until the quit\n" + log[-2000:], r)


# A game that sends itself input while it records: from tick (Space down in tick 10, up in tick 20),
# from callbacks it schedules (W and its position at 30 and 40; the pointer, its left button and
# text at 45 and 47), or, run with --eval, from the start-up file, which starts the recording, presses
# A at once and schedules its release and a Shift+1 tap. The replay brings that input back: the game
# sends none then. Every tick traces the whole keyboard, the mouse, the text, rand and a charge
# counted while Space is held.
SELF_INPUT = TRACE_FILES + """
def keys(set)
  set.truthy_keys.map { |k| "#{k}=#{set.send(k)}" }.sort.join(",")
end

def trace_line(args)
  kb = args.inputs.keyboard
  m = args.inputs.mouse
  [Kernel.tick_count, rand(1000), keys(kb.key_down), keys(kb.key_held), keys(kb.key_up), m.x, m.y,
   m.click && m.click.created_at, m.up && m.up.created_at, m.held && m.held.created_at, args.inputs.text.join,
   args.state.charge].inspect
end

def tick args
  t = Kernel.tick_count
  if $recording.is_recording? && $qvk.cli_arguments.key?(:record)
    $qvk.key_down_raw(32, 0) if t == 10
    $qvk.key_up_raw(32, 0) if t == 20
    if t == 0
      $qvk.schedule_callback(30) { $qvk.key_down_raw(119, 0); $qvk.scancode_down_raw(26, 0) }
      $qvk.schedule_callback(40) { $qvk.key_up_raw(119, 0); $qvk.scancode_up_raw(26, 0) }
      $qvk.schedule_callback(45) { $qvk.mouse_move(300, 200); $qvk.mouse_button_pressed(1); $qvk.textinput("x") }
      $qvk.schedule_callback(47) { $qvk.mouse_button_up(1) }
    end
  end
  args.state.charge ||= 0
  args.state.charge += 1 if args.inputs.keyboard.space
  $trace = [] if t == 0
  $trace << trace_line(args) if $recording.is_recording? || $recording.is_replaying?
  return unless $recording.is_recording? && t == 60
  stop_recording_with_trace
end

"""

SELF_INPUT_EVAL = """
$recording.start(7)
$qvk.key_down_raw(97, 0)
$qvk.schedule_callback(5) { $qvk.key_up_raw(97, 0) }
$qvk.schedule_callback(12) do
  $qvk.key_down_raw(1073742049, 1)
  $qvk.key_down_raw(49, 1)
  $qvk.key_up_raw(49, 1)
  $qvk.key_up_raw(1073742049, 0)
end
"""


def test_input_a_game_sends_itself_while_recording_is_replayed_in_the_ticks_it_saw_it(sb):
    game = sb.game(main_rb=SELF_INPUT, files={"drive.rb": SELF_INPUT_EVAL})
    rec_trace = os.path.join(game, "trace_record.txt")
    play_trace = os.path.join(game, "trace_replay.txt")
    traces = {}
    for switches in (("--record", "--seed", "5"), ("--eval", "drive.rb")):
        for path in (rec_trace, play_trace):
            if os.path.exists(path):
                os.remove(path)
        r = sb.run(game, *switches, timeout=120, quit_when=lambda: os.path.exists(rec_trace))
        check(r.returncode == 0 and os.path.exists(rec_trace), "%s: the recording" % (switches,), r)
        recorded = read(rec_trace).split("\n")
        r = sb.run(game, "--replay", "rec.txt", timeout=120, quit_when=lambda: os.path.exists(play_trace))
        check(r.returncode == 0 and os.path.exists(play_trace), "%s: the replay" % (switches,), r)
        replayed = read(play_trace).split("\n")
        traces[switches[0]] = recorded
        file_text = read(os.path.join(game, "rec.txt"))
        check_replayed_the_same(recorded, replayed, r, str(switches), file_text)
        check(len(recorded) == 61, "%s: %d ticks recorded" % (switches, len(recorded)), r)
    # While recording, the game saw its own Space go down in tick 10 and up in tick 20 (stamped with
    # the ticks before), charged in ticks 10 to 19, and its tap of Shift+1 in tick 12 left nothing held.
    rows = traces["--record"]
    check(re.match(r'\[10, \d+, "char= ,raw_key=32,space=9", "", "", .*, 1\]$', rows[10])
          and re.match(r'\[20, \d+, "", "", "char= ,raw_key=32,space=19", .*, 10\]$', rows[20])
          and rows[60].endswith(", 10]"), "the recording's Space:\n" + "\n".join(rows))
    rows = traces["--eval"]
    check(re.match(r'\[12, \d+, "char=!,exclamation_point=11,one=11,raw_key=49,shift=11,shift_left=11", ', rows[12])
          and all(re.match(r'\[\d+, \d+, "", "", "", ', row) for row in rows[14:]), "the --eval run's keys:\n"
          + "\n".join(rows))


# A replay written by an older version: W down at tick 5 and up at tick 15, without positional keys.
OLD_REPLAY = """replay_version {version}
stopped_at 30
seed 7
recorded_at 2020-01-01 00:00:00 +0000
[:key_down_raw, 119, 0, 2, 1, 5]
[:key_up_raw, 119, 0, 2, 2, 15]
"""


def test_a_2_0_file_moves_the_positional_w_key_too_and_cr_lf_or_linked_files_replay_alike(sb):
    game = sb.game(main_rb=TRACER, files={"old.txt": OLD_REPLAY.format(version="2.0"),
                                          "new.txt": OLD_REPLAY.format(version="2.1"),
                                          # Kept in git on Windows: every line ends with CR LF.
                                          "crlf.txt": OLD_REPLAY.format(version="2.1").replace("\n", "\r\n"),
                                          # Saved by an editor that marks UTF-8 with a byte-order mark.
                                          "bom.txt": "\ufeff" + OLD_REPLAY.format(version="2.1").replace("\n", "\r\n")})
    # A link inside the game directory to a file inside it.
    os.makedirs(os.path.join(game, "replays"))
    os.symlink("../new.txt", os.path.join(game, "replays", "latest.txt"))
    play_trace = os.path.join(game, "trace_replay.txt")
    traces = {}
    for name in ["old.txt", "new.txt", "crlf.txt", "bom.txt", "replays/latest.txt"]:
        if os.path.exists(play_trace):
            os.remove(play_trace)
        r = sb.run(game, "--replay", name, timeout=120, quit_when=lambda: os.path.exists(play_trace))
        check(r.returncode == 0, name, r)
        rows = [l.split(" ") for l in read(play_trace).split("\n")]
        traces[name] = rows
        # (ticks where W is down, ticks where W is held)
        w_down = [int(row[0]) for row in rows if row[2] == "1"]
        check(w_down == [6], "%s: W down at tick 6, got %r" % (name, w_down), r)
    scancode_down = [int(row[0]) for row in traces["old.txt"] if row[4] == "1"]
    scancode_held = [int(row[0]) for row in traces["old.txt"] if row[5] == "1"]
    check(scancode_down == [6] and scancode_held and min(scancode_held) == 7 and max(scancode_held) <= 16,
          "positional W from the 2.0 file: down %r, held %r" % (scancode_down, scancode_held))
    check(not any(row[4] == "1" or row[5] == "1" for row in traces["new.txt"]),
          "a 2.1 file gets no positional keys it did not record")
    for name in ["crlf.txt", "bom.txt", "replays/latest.txt"]:
        check(traces[name] == traces["new.txt"], "%s replays as new.txt does" % name)


# Notes the longest wall-clock time between two ticks, the tick of a replayed Space and the mean time
# between two ticks, and ends once the replay ran 30 ticks (or, run without --replay, after 60 ticks).
GAPS = """
def tick args
  now = Time.now.to_f
  $gap = [$gap || 0, now - $last].max if $last
  $last = now
  $first ||= now
  $ticks = ($ticks || 0) + 1
  $space ||= Kernel.tick_count if args.inputs.keyboard.key_down.space
  replaying = $recording.is_replaying?
  if (replaying && Kernel.tick_count >= 30) || (!replaying && Kernel.global_tick_count >= 60)
    $qvk.write_file("gaps.txt", "#{$gap} #{$space.inspect} #{replaying} #{(now - $first) / ($ticks - 1)}\\nDONE\\n") unless $written
    $written = true
    $qvk.request_quit
  end
end
"""


def recorded_lines(count):
    """A long recording's entry lines, four events a tick: mouse moves, keys, text and the wheel; Space
    goes down in tick 3."""
    lines = []
    for i in range(count):
        tick, kind = divmod(i, 4)
        if kind == 0:
            lines.append("[:mouse_move, %d, %d, 2, %d, %d]" % (i % 1280, i % 720, i + 1, tick))
        elif kind == 1:
            key = 32 if tick in (3, 6) else 119
            lines.append("[:key_%s_raw, %d, 0, 2, %d, %d]" % ("down" if tick % 2 else "up", key, i + 1, tick))
        elif kind == 2:
            lines.append('[:textinput, "w, [x]", nil, 1, %d, %d]' % (i + 1, tick))
        else:
            lines.append("[:mouse_wheel, 0, -1, false, 3, %d, %d]" % (i + 1, tick))
    return lines


def test_a_long_replay_file_plays_without_growing_the_game_and_a_huge_or_binary_one_is_refused_unread(sb):
    game = sb.game(main_rb=GAPS)
    entries = recorded_lines(1200000)
    big = "replay_version 2.1\nstopped_at %d\nseed 5\nrecorded_at then\n" % (len(entries) // 4 + 10) + \
          "\n".join(entries) + "\n"
    with open(os.path.join(game, "long.txt"), "w") as f:
        f.write(big)
    # Files that are no replay: a gigabyte of zero bytes (sparse on disk) and 30 MB of them.
    for name, size in [("huge.txt", 1 << 30), ("binary.txt", 30 << 20)]:
        with open(os.path.join(game, name), "wb") as f:
            f.truncate(size)
    gaps = os.path.join(game, "gaps.txt")

    def run(*switches):
        if os.path.exists(gaps):
            os.remove(gaps)
        peak = PeakRss(sb)
        r = sb.run(game, *switches, timeout=240, quit_when=lambda: peak.sample() < 0 or file_holds(gaps, "DONE"))
        return r, peak.kib

    base, base_kib = run()
    check(base.returncode == 0 and file_holds(gaps, "DONE"), "the game ran without a replay", base)
    r, kib = run("--replay", "long.txt")
    check(r.returncode == 0 and file_holds(gaps, "DONE"), "the long replay ran\n" + r.log(), r)
    gap, space, replaying, _ = read(gaps).split("\n")[0].split(" ")
    size_kib = len(big) // 1024
    # The game saw its events; the entries take less room than their text (the reader used to take
    # ten times the file). How long reading it holds a tick (once ten seconds or more) is a figure of
    # the machine as much as of the engine: bench/pacing/work.py long_replay measures it.
    print("the longest time between two ticks: %s s" % gap)
    check(space == "4" and replaying == "true", "the replayed Space was seen in tick %s" % space, r)
    check(kib - base_kib < size_kib * RSS_FACTOR, "the replay of %d KiB of text took %d KiB more than the game "
          "without it (%d KiB)" % (size_kib, kib - base_kib, base_kib), r)
    for name, words in [("huge.txt", "huge.txt cannot be replayed: The replay file huge.txt is 1073741824 bytes "
                                     "(1024.0 MiB), more than a replay file may have (64 MiB), so it was not read."),
                        ("binary.txt", "binary.txt, line 1 cannot be replayed: The replay file binary.txt is not a text "
                                       "file: line 1 holds a NUL byte (byte 0 of the file).")]:
        r, kib = run("--replay", name)
        log = r.log()
        check(r.returncode == 1 and "--replay file " + words in log, "%s refused\n%s" % (name, log), r)
        check(kib - base_kib < 16 * 1024 * RSS_FACTOR, "%s took %d KiB more than the game without it (%d KiB)"
              % (name, kib - base_kib, base_kib), r)


# A game whose test file defines a method the game defines too. The game records 100 ticks without
# input, started on the command line (plan "cli") or from its tick 30 ("tick"), and traces every tick
# of the recording and of its replay: the method's answer, the sum of its answers and a random number.
CLASHING_TEST_FILE = TRACE_FILES + """
def speed
  1
end

def tick args
  t = Kernel.tick_count
  plan = ($plan ||= $qvk.read_file("plan.txt").to_s.strip)
  idle = !$recording.is_recording? && !$recording.is_replaying? && !$qvk.cli_arguments.key?(:replay)
  $recording.start(7) if plan == "tick" && t == 30 && idle
  $trace = [] if t == 0
  return unless $recording.is_recording? || $recording.is_replaying?
  args.state.x ||= 0
  args.state.x += speed
  $trace << "#{t} #{speed} #{args.state.x} #{rand(1000)}"
  return unless $recording.is_recording? && t == 100
  stop_recording_with_trace
end
"""


def test_a_replay_reads_as_its_recording_whatever_the_test_files_define(sb):
    tests = "def speed\n  99\nend\n\ndef test_speed args, assert\n  assert.ok!\nend\n"
    game = sb.game(main_rb=CLASHING_TEST_FILE, files={"tests/speed_tests.rb": tests})
    for plan, switches in [("cli", ("--record", "--seed", "7")), ("tick", ())]:
        recorded, r = run_plan(sb, game, "trace_record.txt", plan, *switches)
        recorded = recorded.split("\n")
        replayed, r = run_plan(sb, game, "trace_replay.txt", plan, "--replay", "rec.txt")
        check_replayed_the_same(recorded, replayed.split("\n"), r, plan)
        # The game is one and the same from the recording's first tick to its last.
        check(len(recorded) == 101 and len({l.split(" ")[1] for l in recorded}) == 1,
              "%s: the same speed in every recorded tick\n%s" % (plan, "\n".join(recorded)), r)


# A notice on the screen at tick 100 of a game with a test file: the game's own, given at its tick
# 10, or the one a recording started on the command line shows. The game is blue; the notice's bar
# is black across the canvas's bottom 40 rows (its text ends well before the right edge).
NOTICE_GAME = """
def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [0, 0, 255]
  $qvk.notify!("Saved the game.") if t == 10 && !$recording.is_recording?
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if t == 100
end
"""


def test_a_notice_stays_on_the_screen_when_the_game_has_test_files(sb):
    tests = "def test_nothing args, assert\n  assert.ok!\nend\n"
    game = sb.game(main_rb=NOTICE_GAME, files={"tests/game_tests.rb": tests})
    shot = os.path.join(game, "shot.png")
    for what, switches in [("the game's notice", ()), ("the recording's notice", ("--record", "--seed", "1"))]:
        if os.path.exists(shot):
            os.remove(shot)
        r = sb.run(game, *switches, timeout=120, quit_when=png_complete(shot))
        check(png_complete(shot)(), "%s: the screenshot was saved" % what, r)
        w, h, rows = read_png(shot)
        bar = [rows[y][x] for y in range(h - 36, h - 4) for x in (1230, 1270)]
        check(all(near(pixel, (0, 0, 0, 255)) for pixel in bar),
              "%s: the notice's bar is on the screen at tick 100: %r" % (what, sorted(set(bar))[:4]), r)


def test_changed_test_files_run_their_tests_again(sb):
    tests_v1 = "def test_auto args, assert\n  puts 'AUTO ONE'\n  assert.ok!\nend\n"
    tests_v2 = "def test_auto args, assert\n  puts 'AUTO TWO'\n  assert.ok!\nend\n# changed\n"
    # The file is changed once the game is past the reload that found it (a reload within 60 ticks
    # of the previous one is not made).
    game = sb.game(main_rb="def tick args\n  puts 'PAST FIRST LOAD' if Kernel.tick_count == 180\nend\n",
                   files={"tests/player_tests.rb": tests_v1})
    path = os.path.join(game, "tests", "player_tests.rb")
    log_path = sb.path("logs", "testgame.log")

    def changed_and_seen():
        if not file_holds(log_path, "Test =tests/player_tests.rb= found and added to hotload file list.",
                          "PAST FIRST LOAD"):
            return False
        if read(path) != tests_v2:
            # Whole, at once: the engine must never read half a file.
            with open(path + ".new", "w") as f:
                f.write(tests_v2)
            os.replace(path + ".new", path)
        return file_holds(log_path, "AUTO TWO", "1 test(s) passed.")

    r = sb.run(game, timeout=120, quit_when=changed_and_seen)
    log = r.log()
    check("AUTO TWO" in log and "** Running: test_auto" in log, "the tests ran after the change\n" + log, r)
    check("AUTO ONE" not in log, "nothing ran before a change\n" + log, r)


# The game draws one number a tick and checks it against its own copy of the sequence: a test run
# that moved the game's generator shows as a number off the sequence.
DRAWS_ONE_A_TICK = """
def tick args
  if $sequence.nil?
    srand 42
    $sequence = Random.new(42)
  end
  got = rand(1_000_000)
  want = $sequence.rand(1_000_000)
  if got != want
    $qvk.append_file("off_sequence.txt", "tick #{Kernel.tick_count}: #{got}, where the sequence goes on with #{want}\\n")
  end
  puts "PAST FIRST LOAD" if Kernel.tick_count == 180
  puts "30 TICKS AFTER THE TESTS" if $tests_ran_at && Kernel.tick_count == $tests_ran_at + 30
end
"""


def test_tests_run_on_a_save_leave_the_games_random_numbers_alone(sb):
    cases = [
        ("a test that seeds", "srand 7\n  assert.equal! rand(1_000_000), Random.new(7).rand(1_000_000)\n"),
        ("a test that draws", "100.times { rand(1_000_000) }\n  assert.ok!\n"),
    ]
    log_path = sb.path("logs", "testgame.log")
    for i, (what, body) in enumerate(cases):
        tests = "def test_numbers args, assert\n  $tests_ran_at = Kernel.tick_count\n  %s" % body + "end\n"
        game = sb.game(name="game%d" % i, main_rb=DRAWS_ONE_A_TICK, files={"tests/numbers_tests.rb": tests})
        path = os.path.join(game, "tests", "numbers_tests.rb")

        def saved_and_run():
            if not file_holds(log_path, "Test =tests/numbers_tests.rb= found and added to hotload file list.",
                              "PAST FIRST LOAD"):
                return False
            if not read(path).endswith("# saved\n"):
                with open(path + ".new", "w") as f:
                    f.write(tests + "# saved\n")
                os.replace(path + ".new", path)
            return file_holds(log_path, "1 test(s) passed.", "30 TICKS AFTER THE TESTS")

        r = sb.run(game, timeout=120, quit_when=saved_and_run)
        log = r.log()
        os.remove(log_path)
        check("1 test(s) passed." in log and "30 TICKS AFTER THE TESTS" in log,
              "%s: the test did not run and pass on the save, or the game stopped after it\n%s" % (what, log), r)
        off = os.path.join(game, "off_sequence.txt")
        check(not os.path.exists(off), "%s: the game's numbers left their sequence:\n%s" % (
            what, read(off) if os.path.exists(off) else ""), r)


# The game records, presses Space, and reboots at the recording's tick 20; the rebooted game says
# when it reached its own tick 20.
REBOOTS_WHILE_RECORDING = """
def tick args
  if $qvk.read_file("rebooted.txt")
    puts "TICK 20 AFTER THE REBOOT" if Kernel.tick_count == 20
    return
  end
  $recording.start 42 if Kernel.tick_count == 2 && !$recording.is_recording?
  return unless $recording.is_recording?
  $qvk.key_down_raw(32, 0) if Kernel.tick_count == 5
  $qvk.key_up_raw(32, 0) if Kernel.tick_count == 6
  if Kernel.tick_count == 20
    $qvk.write_file("rebooted.txt", "yes")
    $qvk.reboot
  end
end
"""


def test_a_reboot_while_recording_says_in_the_log_that_the_recording_was_not_saved(sb):
    dropped = re.compile(r"\* WARNING: The game rebooted while recording: the recording \(seed 42, 2 input events in "
                         r"21 ticks\) was not saved: a reboot drops it with the game's old VM\. To keep a recording, "
                         r"save it before you reboot: \$recording\.stop FILE_NAME\.(.*)")
    again = (" The rebooted game records again from its start (--record), and that recording is saved when the "
             "game quits.")
    log_path = sb.path("logs", "testgame.log")
    for i, (what, switches, records_again) in enumerate([("a --record run", ["--record", "--seed", "42"], True),
                                                         ("a recording the game started", [], False)]):
        game = sb.game(name="game%d" % i, main_rb=REBOOTS_WHILE_RECORDING)
        r = sb.run(game, *switches, timeout=120, quit_when=sb.log_has("TICK 20 AFTER THE REBOOT"))
        log = r.log()
        os.remove(log_path)
        check("TICK 20 AFTER THE REBOOT" in log, "%s: the game did not reboot\n%s" % (what, log), r)
        said = [rest.rstrip("\r") for rest in dropped.findall(log)]
        check(said == [again if records_again else ""],
              "%s: the log does not say once that the recording was not saved: %r\n%s" % (what, said, log), r)
        check(log.count("Recording has begun with RNG seed value set to 42.") == (2 if records_again else 1),
              "%s: the rebooted game did%s record again\n%s" % (what, " not" if records_again else "", log), r)


# The game runs what the test gives it in command.txt as the console runs a typed command.
RUNS_WHAT_THE_MESSAGES_NAME = """
def tick args
  if Kernel.tick_count == 3 && !$began
    $began = true
    $recording.stop "nothing.txt"
    $replay.start
    $tests.start
    $recording.start 42
  end
  command = $qvk.read_file("command.txt")
  return unless command
  $qvk.delete_file("command.txt")
  begin
    QVK::ConsoleEvaluator.evaluate(command)
  rescue Exception => e
    $qvk.write_file("command_failed.txt", "#{command}: #{e.message}")
  end
end

$recording.on_replay_completed_successfully { |args| $qvk.write_file("replayed.txt", "yes") }
"""


def test_the_recordings_messages_name_calls_that_work_at_the_console(sb):
    game = sb.game(main_rb=RUNS_WHAT_THE_MESSAGES_NAME)
    log_path = sb.path("logs", "testgame.log")
    failed, replayed = os.path.join(game, "command_failed.txt"), os.path.join(game, "replayed.txt")
    # What the start names to save the recording, then what the save names to replay it.
    named = [(re.compile(r"To stop recording and save it, use (.+) FILE_NAME\."), " 'typed.txt'"),
             (re.compile(r"You can use (.+) to replay the recording\."), "")]
    given = []

    def typed_what_the_log_names():
        if os.path.exists(failed) or os.path.exists(replayed):
            return True
        if len(given) < len(named) and os.path.exists(log_path):
            pattern, argument = named[len(given)]
            found = pattern.search(read(log_path))
            if found:
                given.append(found.group(1) + argument)
                with open(os.path.join(game, "command.new"), "w") as f:
                    f.write(given[-1])
                os.replace(os.path.join(game, "command.new"), os.path.join(game, "command.txt"))
        return False

    r = sb.run(game, timeout=120, quit_when=typed_what_the_log_names)
    log = r.log()
    check(given == ["$recording.stop 'typed.txt'", '$replay.start "typed.txt", speed: 1'],
          "the messages named %r\n%s" % (given, log), r)
    check(not os.path.exists(failed), "a call a message named failed at the console: %s" % (
        read(failed) if os.path.exists(failed) else ""), r)
    check(os.path.exists(replayed), "the replay the save message named did not run to its end\n" + log, r)
    for text in ["You are not currently recording. Use $recording.start SEED to start recording.",
                 "Please provide a file name to $replay.start.",
                 "* TEST: $tests.start has been invoked.",
                 "To stop recording without saving a file, use $recording.cancel."]:
        check(text in log, "the log does not say %r\n%s" % (text, log), r)


if __name__ == "__main__":
    main(collect(globals()))
