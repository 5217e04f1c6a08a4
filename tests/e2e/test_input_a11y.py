"""The accessibility emulation on the real executable: platform key events pushed into SDL's queue walk
the focus between the game's nodes, Enter activates a button and a click follows at its centre. The
game writes what it saw; the test waits for that file with a generous deadline."""

from harness import check, collect, main, run_until_done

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


if __name__ == "__main__":
    main(collect(globals()))
