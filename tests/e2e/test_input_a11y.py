"""The accessibility emulation on the real executable: platform key events pushed into SDL's queue walk
the focus between the game's nodes, Enter activates a button and a click follows at its centre. The
game writes what it saw; the test waits for that file with a generous deadline."""

import os

from harness import check, collect, file_holds, main, run_until_done

# SDL key codes and scan codes: I, Right, Left, Enter, Backspace.
GAME = r'''
KEYS = { i: [105, 12], right: [1073741903, 79], left: [1073741904, 80], enter: [13, 40], backspace: [8, 42] }
PLAN = [:i, :right, :right, :backspace, :left, :right, :enter]

def tick args
  args.outputs.a11y[:title] = { a11y_text: "Settings", a11y_trait: :label, x: 540, y: 600, w: 200, h: 40 }
  args.outputs.a11y[:play] = { a11y_text: "Play", a11y_trait: :button, x: 200, y: 300, w: 100, h: 50 }
  args.outputs.a11y[:load] = { a11y_text: "Load", a11y_trait: :button, x: 600, y: 300, w: 100, h: 50 }
  $log ||= []
  t = Kernel.tick_count
  $qvk.a11y_enable! if t == 5
  # One key at a time: down, up once the down arrived, the next key 5 ticks after the up arrived,
  # so that a slow machine that delivers events late cannot merge two presses into one tick.
  raw = args.events.raw.map { |e| e[:type] }
  $key_phase ||= [:ready, 20]
  phase, at = $key_phase
  if phase == :ready && t >= at && (key = PLAN.shift)
    TestInput.push_key(true, KEYS[key][0], KEYS[key][1], 0, 0)
    $key_phase = [:down, key]
  elsif phase == :down && raw.include?(:key_down)
    TestInput.push_key(false, KEYS[at][0], KEYS[at][1], 0, 0)
    $key_phase = [:up, at]
  elsif phase == :up && raw.include?(:key_up)
    $key_phase = [:ready, t + 5]
  end
  message = $qvk.notification_message
  $log << "notice #{message}" if message && message != $last_message
  $last_message = message
  $log << "key seen by the game" if args.inputs.keyboard.key_down.truthy_keys.any?
  $log << "activated #{args.inputs.a11y[:activated_id]}" if args.inputs.a11y[:activated]
  $log << "click #{args.inputs.mouse.click.x.to_i} #{args.inputs.mouse.click.y.to_i}" if args.inputs.mouse.click
  if $log.any? { |l| l.start_with?("click") } || t > 3000
    $qvk.write_file("a11y.txt", $log.join("\n") + "\nDONE\n")
    $qvk.request_quit
  end
end
'''


def test_keys_walk_the_nodes_and_enter_clicks_the_button(sb):
    game = sb.game(main_rb=GAME)
    r, text = run_until_done(sb, game, "a11y.txt", 150, "the game did not finish")
    lines = text.splitlines()
    notices = [l[len("notice "):] for l in lines if l.startswith("notice ")]
    check(notices == ["A11y Emulation: Enabled", "Settings", "Play . Button.", "Load . Button.", "Play . Button.",
                      "Load . Button."], "announcements: %r" % notices)
    check("key seen by the game" not in lines, "the game saw a key while the emulation ran: %r" % lines)
    check("activated load" in lines, "no activation: %r" % lines)
    check("click 650 325" in lines, "no click at the button's centre: %r" % lines)
    check(lines.index("activated load") < lines.index("click 650 325"), "the click came before the activation")


# The same walk driven by the game's own simulated input, sent from a scheduled callback (before the
# game's tick) or from tick itself, by keyboard and by controller one: the emulation acts on each send
# and the game reads none of it, as with a device's keys.
SENT = r'''
RIGHT, LEFT, ENTER = 1073741903, 1073741904, 13
# [tick, :callback or :tick, what is sent]
PLAN = [
  [10, :callback, -> { $qvk.key_down_raw(RIGHT, 0) }], [11, :callback, -> { $qvk.key_up_raw(RIGHT, 0) }],
  [20, :tick, -> { $qvk.key_down_raw(RIGHT, 0) }], [21, :tick, -> { $qvk.key_up_raw(RIGHT, 0) }],
  [30, :tick, -> { $qvk.key_down_player_one(3) }], [31, :tick, -> { $qvk.key_up_player_one(3) }],
  [40, :callback, -> { $qvk.key_down_raw(RIGHT, 0) }], [41, :callback, -> { $qvk.key_up_raw(RIGHT, 0) }],
  [50, :tick, -> { $qvk.key_down_raw(ENTER, 0) }], [51, :tick, -> { $qvk.key_up_raw(ENTER, 0) }],
]

def tick args
  args.outputs.a11y[:title] = { a11y_text: "Settings", a11y_trait: :label, x: 540, y: 600, w: 200, h: 40 }
  args.outputs.a11y[:play] = { a11y_text: "Play", a11y_trait: :button, x: 200, y: 300, w: 100, h: 50 }
  args.outputs.a11y[:load] = { a11y_text: "Load", a11y_trait: :button, x: 600, y: 300, w: 100, h: 50 }
  $log ||= []
  t = Kernel.tick_count
  if t == 2
    $qvk.a11y_enable!
    PLAN.each { |at, how, send| $qvk.schedule_callback(at, &send) if how == :callback }
  end
  PLAN.each { |at, how, send| send.call if at == t && how == :tick }
  message = $qvk.notification_message
  $log << "notice #{message}" if message && message != $last_message
  $last_message = message
  keys = args.inputs.keyboard.key_down.truthy_keys + args.inputs.keyboard.key_up.truthy_keys +
         args.inputs.controller_one.key_down.truthy_keys + args.inputs.controller_one.key_up.truthy_keys
  $log << "the game read #{keys} at #{t}" if keys.any?
  $log << "activated #{args.inputs.a11y[:activated_id]} at #{args.inputs.a11y[:activated_at]}" if args.inputs.a11y[:activated]
  $log << "click #{args.inputs.mouse.click.x.to_i} #{args.inputs.mouse.click.y.to_i} at #{t}" if args.inputs.mouse.click
  # The recording goes on a few ticks past the click, so that its replay holds the click's tick.
  $click_at ||= t if args.inputs.mouse.click
  if $recording.is_recording? && (($click_at && t >= $click_at + 3) || t > 600)
    $qvk.write_file("a11y.txt", $log.join("\n") + "\nDONE\n")
    $recording.stop("rec.txt")
    $qvk.request_quit
  end
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("a11y_replayed.txt", $log.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
'''


def after_enabling(text):
    """The lines of the game's log from the emulation's first notice on (the recording's and the
    replay's own notices come before it)."""
    lines = text.splitlines()
    start = "notice A11y Emulation: Enabled"
    return lines[lines.index(start):] if start in lines else lines


def test_keys_and_buttons_the_game_sends_drive_the_emulation_and_never_reach_the_game(sb):
    game = sb.game(main_rb=SENT)
    path = os.path.join(game, "a11y.txt")
    r = sb.run(game, "--record", "--seed", "1", timeout=150, quit_when=lambda: file_holds(path, "DONE"))
    check(file_holds(path, "DONE"), "the recorded run did not finish", r)
    with open(path) as f:
        lines = after_enabling(f.read())
    notices = [l[len("notice "):] for l in lines if l.startswith("notice ")]
    check(notices == ["A11y Emulation: Enabled", "Play . Button.", "Load . Button.", "Play . Button.",
                      "Load . Button."], "announcements: %r" % lines)
    read = [l for l in lines if l.startswith("the game read")]
    check(not read, "the game read what it sent while the emulation ran: %r" % read)
    # Enter sent in tick 50 counts as input from before that tick, as a device's does: the
    # activation is stamped 49 and the click comes 5 ticks after it.
    check("activated load at 49" in lines, "no activation of load stamped 49: %r" % lines)
    check("click 650 325 at 54" in lines, "no click at the button's centre in tick 54: %r" % lines)
    # Its replay hands the same keys over before the ticks that saw them (the game's own sends are
    # shut off while it replays): the game reads the same, announcements, activation and click.
    replayed = os.path.join(game, "a11y_replayed.txt")
    r = sb.run(game, "--replay", "rec.txt", timeout=150, quit_when=lambda: file_holds(replayed, "DONE"))
    check(file_holds(replayed, "DONE"), "the replay did not finish", r)
    with open(replayed) as f:
        again = after_enabling(f.read())
    check(again == lines, "the replay differs from the recorded run:\n%r\n%r" % (lines, again), r)


# Ctrl+R (sent as a device's: Ctrl held, R with Ctrl's modifier bit) once with the emulation on and
# once with it off: the first only turns the emulation off, the second resets the game.
CTRL_R = r"""
LCTRL = 1073742048

def reset args
  $resets = ($resets || 0) + 1
end

def tick args
  args.outputs.a11y[:play] = { a11y_text: "Play", a11y_trait: :button, x: 200, y: 300, w: 100, h: 50 }
  g = Kernel.global_tick_count
  $qvk.a11y_enable! if g == 5
  [20, 120].each do |at|
    if g == at
      $qvk.key_down_raw(LCTRL, 64)
      $qvk.key_down_raw(114, 64)
    elsif g == at + 1
      $qvk.key_up_raw(114, 64)
      $qvk.key_up_raw(LCTRL, 0)
    end
  end
  $after_first = "#{$qvk.a11y_enabled?} #{$resets.to_i}" if g == 100
  if $resets.to_i > 0 || g > 3000
    $qvk.write_file("ctrl_r.txt", "#{$after_first}\n#{$resets.to_i}\nDONE\n")
    $qvk.request_quit
  end
end
"""


def test_ctrl_r_with_the_emulation_on_logs_that_it_turned_the_emulation_off(sb):
    game = sb.game(main_rb=CTRL_R)
    r, text = run_until_done(sb, game, "ctrl_r.txt", 120, "the game did not finish")
    check(text.splitlines()[:2] == ["false 0", "1"], "the first Ctrl+R only turned the emulation off, "
          "the second reset the game: %r" % text, r)
    log = r.log()
    off = log.find("You pressed CTRL+R while the A11y Emulation was on: it turned the emulation off and did not "
                   "reset your game.")
    reset = log.find("Pressing CTRL+R invokes ~$qvk.reset_next_tick~")
    check(off >= 0 and reset > off, "the log tells what each Ctrl+R did, in order\n" + log, r)
    check(log.count("invokes ~$qvk.reset_next_tick~") == 1, "one reset told\n" + log, r)


if __name__ == "__main__":
    main(collect(globals()))
