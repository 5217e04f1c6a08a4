"""The native input path on the engine with test-only event injection (velmor_input_driver): pushed
platform events reach args.events.raw and the bridge methods, virtual joysticks get player slots,
the poll turns sticks and buttons into controller key reports, unmapped sticks take the raw path, and
the reboot chord's R held across the reboot waits for its release in the new runtime; a key's release
reads the same whether a device, a scheduled callback or tick sent it.
Each game records what the runtime's bridge receives (singleton methods on $qvk) and ends itself;
every wait is a condition with a generous tick deadline."""
import os
import re

from harness import check, collect, main

# Prints every bridge call of interest as one log line; ends the game after DEADLINE ticks.
RECORDER = """
DEADLINE = 3000
class << $qvk
  %w[one two three four].each_with_index do |word, i|
    define_method("controller_#{word}_connected") { |name| ($seen ||= []) << [:connected, i + 1, name]; puts "CONNECTED #{i + 1} #{name}" }
    define_method("controller_#{word}_disconnected") { ($seen ||= []) << [:disconnected, i + 1]; puts "DISCONNECTED #{i + 1}" }
  end
  [:controller_key_down, :controller_key_held, :controller_key_up].each do |m|
    define_method(m) { |player, key| ($seen ||= []) << [m, player, key]; puts "KEY #{m} #{player} #{key}" }
  end
  alias_method :__bridge_left_analog_x_player_1__, :left_analog_x_player_1
  define_method(:left_analog_x_player_1) { |v| ($stick ||= {})[:lx] = v; __bridge_left_analog_x_player_1__(v) }
  define_method(:right_analog_x_player_1) { |v| ($stick ||= {})[:rx] = v }
  define_method(:rawjoystick_connected) { |jid, name, guid| ($seen ||= []) << [:raw, jid, name]; puts "RAWJOY #{jid} #{name} #{guid.size}" }
  define_method(:rawjoystick_button) { |jid, button, pressed| ($seen ||= []) << [:rawbutton, jid, button, pressed]; puts "RAWBUTTON #{jid} #{button} #{pressed}" }
  define_method(:mouse_move_relative) { |x, y, rx, ry| puts "MOVE #{x} #{y} #{rx} #{ry}" }
  define_method(:finger_down) { |id, x, y| ($fingers ||= []) << id; puts "FINGER down #{x} #{y}" }
  define_method(:finger_up) { |id| puts "FINGER up #{($fingers || []).include?(id)}" }
end

def seen?(entry)
  ($seen || []).include?(entry)
end

def finish(args)
  if Kernel.tick_count > DEADLINE
    puts "TIMEOUT in phase #{args.state.phase}"
    $qvk.request_quit
  end
end
"""


def game_lines(log):
    return [m.group(1) for m in re.finditer(r"\[Game\] ([^\r\n]*)", log)]


def test_pads_take_free_slots_and_a_fifth_is_refused(sb):
    game = sb.game(main_rb=RECORDER + """
def tick args
  s = args.state
  s.phase ||= :attach
  case s.phase
  when :attach
    s.pads = (1..4).map { |i| TestInput.attach(false, "Pad #{i}") }
    s.phase = :four
  when :four
    if (1..4).all? { |p| ($seen || []).any? { |e| e[0] == :connected && e[1] == p } }
      s.pads << TestInput.attach(false, "Pad 5")
      s.phase = :fifth
    end
  when :fifth
    # The fifth pad must be turned away before a slot frees up. How soon its arrival reaches the
    # engine depends on the machine's load, so wait for the engine's log line, not for a time.
    if ($qvk.read_file("logs/testgame.log") || "").include?("No available controller slots")
      TestInput.detach(s.pads[1])
      s.phase = :unplugged
    end
  when :unplugged
    if seen?([:disconnected, 2])
      TestInput.attach(false, "Pad 6")
      s.phase = :replaced
    end
  when :replaced
    $qvk.request_quit if seen?([:connected, 2, "Pad 6"])
  end
  finish(args)
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("TIMEOUT" not in log, "every phase completed\n" + log, r)
    for player in (1, 2, 3, 4):
        check("  Assigned to: player %d" % player in log, "player %d assigned\n%s" % (player, log), r)
    check(log.count("  Assigned to: player 2") == 2, "the new pad took slot two\n" + log, r)
    check("No available controller slots, ignoring." in log, "fifth pad refused\n" + log, r)
    check("This was player two's controller." in log, "unplug of pad two\n" + log, r)
    lines = game_lines(log)
    check(lines[:4] == ["CONNECTED 1 Pad 1", "CONNECTED 2 Pad 2", "CONNECTED 3 Pad 3", "CONNECTED 4 Pad 4"],
          "connections in slot order: %r" % lines, r)
    check("CONNECTED 2 Pad 6" in lines and "CONNECTED 3 Pad 6" not in lines, "slot two reused: %r" % lines, r)


def test_stick_thresholds_buttons_and_unplug_release(sb):
    game = sb.game(main_rb=RECORDER + """
def key_reports(kind, key)
  ($seen || []).count { |e| e[0] == kind && e[1] == 1 && e[2] == key }
end

def tick args
  s = args.state
  s.phase ||= :attach
  st = $stick || {}
  case s.phase
  when :attach
    s.pad = TestInput.attach(false, "Stick Pad")
    s.phase = :connected
  when :connected
    if seen?([:connected, 1, "Stick Pad"])
      TestInput.set_axis(s.pad, 0, 20000)
      s.phase = :at_threshold
    end
  when :at_threshold
    if st[:lx] == 20000
      s.wait_until ||= Kernel.tick_count + 10
      if Kernel.tick_count >= s.wait_until
        puts "AT 20000 right=#{!!args.inputs.controller_one.right}"
        TestInput.set_axis(s.pad, 0, 20001)
        s.phase = :beyond
      end
    end
  when :beyond
    if st[:lx] == 20001
      puts "AT 20001 right=#{!!args.inputs.controller_one.right}"
      TestInput.set_axis(s.pad, 0, 0)
      TestInput.set_axis(s.pad, 2, 32767)
      TestInput.set_axis(s.pad, 4, 20001)
      s.phase = :trigger
    end
  when :trigger
    if key_reports(:controller_key_down, 22) == 1 && st[:rx] == 32767
      TestInput.set_button(s.pad, 0, true)
      s.phase = :button
    end
  when :button
    if key_reports(:controller_key_held, 15) > 0
      TestInput.detach(s.pad)
      s.phase = :unplugged
    end
  when :unplugged
    if key_reports(:controller_key_up, 15) == 1
      TestInput.push_quit
      s.phase = :quitting
    end
  end
  finish(args)
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("TIMEOUT" not in log, "every phase completed\n" + log, r)
    lines = game_lines(log)
    check("AT 20000 right=false" in lines, "20000 is not beyond the threshold: %r" % lines, r)
    check("AT 20001 right=true" in lines, "20001 presses right in the tick the value arrives: %r" % lines, r)
    keys = [l for l in lines if l.startswith("KEY")]
    pressed = {int(l.split()[3]) for l in keys if "controller_key_down" in l}
    check(pressed == {15, 22}, "only A and the left trigger; the sticks press no key of the poll: %r" % keys, r)
    check("KEY controller_key_up 1 15" in keys, "A held at unplug is released: %r" % keys, r)
    check(not any(l.endswith(" 1 5") for l in keys), "the quit request never reaches the key reports: %r" % keys, r)


def test_unmapped_arcade_stick_takes_the_raw_joystick_path(sb):
    game = sb.game(main_rb=RECORDER + """
def tick args
  s = args.state
  s.phase ||= :attach
  case s.phase
  when :attach
    s.jid = TestInput.attach(true, "Arcade Stick")
    s.phase = :opened
  when :opened
    if seen?([:raw, s.jid, "Arcade Stick"])
      TestInput.set_button(s.jid, 3, true)
      s.phase = :button
    end
  when :button
    $qvk.request_quit if seen?([:rawbutton, s.jid, 3, true])
  end
  finish(args)
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("TIMEOUT" not in log, "every phase completed\n" + log, r)
    check("New non-controller joystick connected! idx=" in log and "name='Arcade Stick'" in log, "raw path\n" + log, r)
    check("Opened joystick 'Arcade Stick'" in log, "opened\n" + log, r)
    check("Assigned to:" not in log and "CONNECTED" not in log, "never a player controller\n" + log, r)
    check(re.search(r"RAWJOY \d+ Arcade Stick 32", log), "32-digit guid\n" + log, r)


def test_pushed_events_reach_raw_events_in_order_and_the_bridge(sb):
    game = sb.game(main_rb=RECORDER + """
def tick args
  s = args.state
  if Kernel.tick_count == 3
    TestInput.push_key(true, 97, 4, 1, 0)
    TestInput.push_key(true, 97, 4, 1, 1)
    TestInput.push_key(false, 97, 4, 0, 0)
    TestInput.push_mouse(3, 0, 1, 0)
    TestInput.push_mouse(0, 0, 0, 2, -3)
    TestInput.push_mouse(0, 1279, 719, 0, 0)
    TestInput.push_mouse(4, 5, 5, 0, 0)
    TestInput.push_finger(0, 7, 1, 0.5, 0.25)
    TestInput.push_finger(0, -1, 2, 0.1, 0.1)
    TestInput.push_finger(1, 7, 1, 0.5, 0.25)
    TestInput.push_text("hé")
  end
  args.events.raw.each do |e|
    next if e[:type] == :unknown
    (s.raw ||= []) << e
    puts "RAW #{e.inspect}"
  end
  $qvk.request_quit if (s.raw || []).size >= 8
  finish(args)
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("TIMEOUT" not in log, "all events arrived\n" + log, r)
    raw = [l[4:] for l in game_lines(log) if l.startswith("RAW ")]
    expected = [
        '{:type_enum=>768, :type=>:key_down, :state=>1, :repeat=>0, :keysym=>{:scancode=>4, :sym=>97, :mod=>1}}',
        '{:type_enum=>768, :type=>:key_down, :state=>1, :repeat=>1, :keysym=>{:scancode=>4, :sym=>97, :mod=>1}}',
        '{:type_enum=>769, :type=>:key_up, :state=>0, :repeat=>0, :keysym=>{:scancode=>4, :sym=>97, :mod=>0}}',
        '{:type_enum=>1027, :type=>:mouse_wheel, :which=>0, :x=>0, :y=>1, :direction=>0, :precise_x=>0.0, :precise_y=>1.0}',
        '{:type_enum=>1024, :type=>:mouse_motion, :which=>0, :x=>0, :y=>0, :xrel=>2, :yrel=>-3}',
        '{:type_enum=>1024, :type=>:mouse_motion, :which=>0, :x=>1279, :y=>719, :xrel=>0, :yrel=>0}',
        '{:type_enum=>1024, :type=>:mouse_motion, :which=>4294967295, :x=>5, :y=>5, :xrel=>0, :yrel=>0}',
        '{:type_enum=>771, :type=>:text_input, :text=>"h\\xc3\\xa9"}',
    ]
    # Finger events are 'unknown' RawEvents; the text's inspect form depends on the String's encoding flag.
    check(raw[:7] == expected[:7], "raw events in delivery order:\n%s" % "\n".join(raw), r)
    check(raw[7].startswith('{:type_enum=>771, :type=>:text_input, :text=>"h'), "text input: %r" % raw[7:], r)
    lines = game_lines(log)
    moves = [l for l in lines if l.startswith("MOVE")]
    check(moves == ["MOVE 0 1 2 -3", "MOVE 1279 720 0 0"], "engine coordinates, touch mouse skipped: %r" % moves, r)
    fingers = [l for l in lines if l.startswith("FINGER")]
    check(fingers == ["FINGER down 640 180", "FINGER up true"], "finger list: %r" % fingers, r)


# A game that asks for a key by a name the keyboard does not have: the default handler shows the
# error and pauses the game, which then ends itself.
UNKNOWN_KEY = """
def $qvk.tick_qvk_engine_after
  super
  request_quit if paused? && Kernel.global_tick_count > 20
end

def tick args
  args.inputs.keyboard.%s if Kernel.tick_count == 3
end
"""


def test_a_key_name_the_keyboard_does_not_have_is_named_first_with_the_names_that_come_closest(sb):
    cases = [
        # (query, the first line of the error)
        ("key_down.spacebar", "* ERROR: There is no key on the keyboard called :spacebar. Did you mean :space?"),
        ("key_held.ctrl_left", "* ERROR: There is no key on the keyboard called :ctrl_left. Did you mean "
                               ":control_left, :left_control or :left_ctrl?"),
        ("key_up.escpae!", "* ERROR: There is no key on the keyboard called :escpae!. Did you mean :escape!?"),
        ("zzz", "* ERROR: There is no key on the keyboard called :zzz."),
    ]
    shown = sb.path("logs", "exceptions", "current.txt")
    for query, first in cases:
        game = sb.game(name=query.replace(".", "_").replace("!", ""), main_rb=UNKNOWN_KEY % query)
        if os.path.exists(shown):
            os.remove(shown)
        r = sb.run(game, timeout=60)
        check(r.returncode == 0 and os.path.exists(shown), "%s: the error was shown" % query, r)
        lines = [line[2:] for line in open(shown).read().split("\n")]
        # "* EXCEPTION:", then the error: its sentence, what to do, then the key names.
        check(lines[1] == first, "%s: the error begins %r\n%s" % (query, lines[1], "\n".join(lines[:4])), r)
        check(lines[2].startswith("Ask for a key by one of the names below") and lines[3] == '** :a "A"',
              "%s: what to do, then the names\n%s" % (query, "\n".join(lines[:4])), r)
        names = "\n".join(lines)
        check("** :space\n" in names and not any(line.endswith(' ""') for line in lines) and "?." not in names,
              "%s: no empty part\n%s" % (query, names), r)


def test_controller_one_model_from_a_virtual_pad(sb):
    game = sb.game(main_rb="""
def tick args
  c = args.inputs.controller_one
  s = args.state
  s.phase ||= :attach
  case s.phase
  when :attach
    s.pad = TestInput.attach(false, "Model Pad")
    s.phase = :connected
  when :connected
    if c.connected
      puts "NAME #{c.name}"
      TestInput.set_axis(s.pad, 0, 3000)
      TestInput.set_axis(s.pad, 1, -32768)
      s.phase = :up
    end
  when :up
    if c.left_analog_y_raw != 0
      puts "STICK #{c.left_analog_x_raw} #{c.left_analog_y_raw} #{c.left_analog_y_perc} #{c.left_analog_angle}"
      TestInput.set_axis(s.pad, 1, 0)
      TestInput.set_button(s.pad, 0, true)
      s.phase = :press
    end
  when :press
    if c.key_down.a
      puts "A down=#{!!c.a} last=#{args.inputs.last_active}"
      s.phase = :hold
    end
  when :hold
    if c.key_held.a
      puts "A held=#{!!c.a} down=#{c.key_down.a.inspect}"
      TestInput.set_button(s.pad, 0, false)
      s.phase = :release
    end
  when :release
    if c.key_up.a
      puts "A up held=#{c.key_held.a.inspect}"
      $qvk.request_quit
    end
  end
  if Kernel.tick_count > 3000
    puts "TIMEOUT in phase #{s.phase}"
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    lines = game_lines(r.log())
    check(not any(l.startswith("TIMEOUT") for l in lines), "every phase completed: %r" % lines, r)
    check(lines == ["NAME Model Pad", "STICK 0 32768 1.0 90.0", "A down=true last=controller",
                    "A held=true down=nil", "A up held=nil"], "controller_one: %r" % lines, r)


def test_both_sticks_of_a_second_pad_reach_controller_two_only(sb):
    game = sb.game(main_rb="""
def sticks(c)
  [c.left_analog_x_raw, c.left_analog_y_raw, c.right_analog_x_raw, c.right_analog_y_raw]
end

def tick args
  one, two = args.inputs.controller_one, args.inputs.controller_two
  s = args.state
  s.phase ||= :attach
  case s.phase
  when :attach
    s.pads = [TestInput.attach(false, "Still Pad"), TestInput.attach(false, "Moved Pad")]
    s.phase = :connected
  when :connected
    if one.connected && two.connected
      [10000, -20000, -32767, 32767].each_with_index { |v, axis| TestInput.set_axis(s.pads[1], axis, v) }
      s.phase = :moved
    end
  when :moved
    if sticks(two).none?(&:zero?)
      puts "TWO #{sticks(two).join(' ')} #{two.left_analog_x_perc} #{two.left_analog_y_perc} " \
           "#{two.right_analog_x_perc} #{two.right_analog_y_perc} #{two.right_analog_angle}"
      puts "ONE #{sticks(one).join(' ')}"
      [0, 1, 2, 3].each { |axis| TestInput.set_axis(s.pads[1], axis, 0) }
      s.phase = :released
    end
  when :released
    if sticks(two).all?(&:zero?)
      puts "BACK #{two.right_analog_x_perc} #{two.right_analog_y_perc} #{two.right_analog_angle.inspect}"
      $qvk.request_quit
    end
  end
  if Kernel.tick_count > 3000
    puts "TIMEOUT in phase #{s.phase}"
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    lines = game_lines(r.log())
    check(lines == ["TWO 10000 20000 -32767 -32767 0.31 0.61 -1.0 -1.0 225.0", "ONE 0 0 0 0", "BACK 0.0 0.0 nil"],
          "each axis of both sticks lands on its own attribute of its own controller: %r" % lines, r)


# One game, two sources of the same input. DEVICE: a virtual pad, pushed keyboard and finger events.
# SIMULATED: the documented $qvk methods, each sent from a callback scheduled for the next tick (a
# pad's held buttons sent every tick, as a pad reports them). In each phase the game notes, in the
# first tick that sees it, what it reads: stamps relative to that tick, the directions, the fingers.
SAME_INPUT = """
HELD = []

def note(key, text)
  $noted ||= {}
  return if $noted[key]
  $noted[key] = true
  puts "READ #{key}: #{text}"
end

def noted?(*keys)
  keys.all? { |k| ($noted || {})[k] }
end

def send_input(device, simulated)
  if SOURCE == :device
    device.call
  else
    $qvk.schedule_callback(Kernel.tick_count + 1) { simulated.call }
  end
end

def hold_simulated_buttons
  HELD.each { |raw| $qvk.key_held_player_one(raw) }
  $qvk.schedule_callback(Kernel.tick_count + 1) { hold_simulated_buttons }
end

def rel(stamp)
  stamp ? stamp - Kernel.tick_count : nil
end

def point(rect)
  rect ? "#{rect[:x].to_i},#{rect[:y].to_i}" : "nil"
end

def fingers_read(inputs)
  "left=#{point(inputs.finger_left)} right=#{point(inputs.finger_right)} touches=#{inputs.touch.size}"
end

# A finger (kind 0 down, 1 up, 2 move) at x on the canvas's middle row; the same finger number from
# a touch device or through the simulation calls.
def finger(kind, number, x = nil)
  fx = x ? x / 1280.0 : 0.0
  send_input(-> { TestInput.push_finger(kind, 7, number, fx, 0.5) },
             -> { kind == 0 ? $qvk.finger_down(number, x, 360) : kind == 1 ? $qvk.finger_up(number) : $qvk.finger_move(number, x, 360) })
end

def tick args
  t = Kernel.tick_count
  inputs = args.inputs
  kb = inputs.keyboard
  c = inputs.controller_one
  s = args.state
  s.phase ||= :start
  case s.phase
  when :start
    if SOURCE == :device
      s.pad = TestInput.attach(false, "Same Pad")
    else
      $qvk.controller_one_connected("Same Pad")
      hold_simulated_buttons
    end
    s.phase = :connect
  when :connect
    next_phase = c.connected
    send_input(-> { TestInput.push_key(true, 97, 4, 0, 0); TestInput.set_button(s.pad, 0, true) },
               -> { $qvk.key_down_raw(97, 0); $qvk.key_down_player_one(15); HELD << 15 }) if next_phase
    s.phase = :a_down if next_phase
  when :a_down
    note("kb down a", rel(kb.key_down.a)) if kb.key_down.a
    note("pad down a", "#{rel(c.key_down.a)} a=#{!!c.a}") if c.key_down.a
    note("kb held a", rel(kb.key_held.a)) if kb.key_held.a
    note("pad held a", "#{rel(c.key_held.a)} a=#{!!c.a}") if c.key_held.a
    if noted?("kb held a", "pad held a")
      send_input(-> { TestInput.push_key(false, 97, 4, 0, 0); TestInput.set_button(s.pad, 0, false) },
                 -> { $qvk.key_up_raw(97, 0); HELD.delete(15); $qvk.key_up_player_one(15) })
      s.phase = :a_up
    end
  when :a_up
    note("kb up a", rel(kb.key_up.a)) if kb.key_up.a
    note("pad up a", "#{rel(c.key_up.a)} held=#{c.key_held.a.inspect}") if c.key_up.a
    if noted?("kb up a", "pad up a")
      # The platform's pointer y 100 is mouse_move's 101 (it counts from 1 at the top).
      send_input(-> { TestInput.push_mouse(0, 640, 100, 0, 0); TestInput.push_mouse(1, 1, 640, 100) },
                 -> { $qvk.mouse_move(640, 101); $qvk.mouse_button_pressed(1) })
      s.phase = :click
    end
  when :click
    left = inputs.mouse.buttons.left
    if inputs.mouse.click
      s.click_at = t
      note("click", "#{rel(inputs.mouse.click.created_at)} click_at=#{rel(left.click_at)} " \\
                    "held_at=#{rel(left.held_at)} at=#{inputs.mouse.x.to_i},#{inputs.mouse.y.to_i}")
    elsif s.click_at && inputs.mouse.held
      note("mouse held", "#{rel(inputs.mouse.held.created_at)} held_at=#{rel(left.held_at)}")
      send_input(-> { TestInput.push_mouse(2, 1, 640, 100) }, -> { $qvk.mouse_button_up(1) })
      s.phase = :click_up
    end
  when :click_up
    if inputs.mouse.up
      note("mouse up", "#{rel(inputs.mouse.up.created_at)} up_at=#{rel(inputs.mouse.buttons.left.up_at)} " \\
                       "held=#{inputs.mouse.held.inspect}")
      send_input(-> { TestInput.set_button(s.pad, 11, true) }, -> { $qvk.key_down_player_one(24); HELD << 24 })
      s.phase = :dpad_down
    end
  when :dpad_down
    if c.directional_up
      note("dpad down", "up=#{!!c.up} #{rel(c.key_down.up)} directional_up=#{rel(c.key_down.directional_up)} " \
                        "up_down=#{c.up_down} inputs.up_down=#{inputs.up_down}")
    end
    if c.key_held.directional_up
      note("dpad held", "up=#{rel(c.key_held.up)} directional_up=#{rel(c.key_held.directional_up)}")
      send_input(-> { TestInput.set_button(s.pad, 11, false) },
                 -> { HELD.delete(24); $qvk.key_up_player_one(24) })
      s.phase = :dpad_up
    end
  when :dpad_up
    if c.key_up.directional_up
      note("dpad up", "up=#{rel(c.key_up.up)} directional_up=#{rel(c.key_up.directional_up)} still=#{!!c.up}")
      send_input(-> { TestInput.set_axis(s.pad, 0, -32767) }, -> { $qvk.left_analog_x_player_1(-32767) })
      s.phase = :stick
    end
  when :stick
    if c.left_analog_x_raw != 0
      s.stick_at ||= t
      note("stick", "perc=#{c.left_analog_x_perc} left=#{rel(c.key_down.left)} left_right=#{c.left_right} " \
                    "inputs.left_right=#{inputs.left_right} inputs.left_right_perc=#{inputs.left_right_perc}")
    end
    if s.stick_at && t == s.stick_at + 10
      since = c.key_held.left ? c.key_held.left - s.stick_at : nil
      note("stick held", "perc=#{c.left_analog_x_perc} left=#{!!c.left} since=#{since.inspect} " \
                         "left_right=#{c.left_right}")
      send_input(-> { TestInput.set_axis(s.pad, 0, 32767) }, -> { $qvk.left_analog_x_player_1(32767) })
      s.phase = :stick_reversed
    end
  when :stick_reversed
    if c.left_analog_x_raw > 0
      note("stick reversed", "left=#{!!c.left} right=#{!!c.right} left_right=#{c.left_right} " \
                             "inputs.left_right=#{inputs.left_right} up=#{rel(c.key_up.left)} down=#{rel(c.key_down.right)}")
      send_input(-> { TestInput.set_axis(s.pad, 0, 0) }, -> { $qvk.left_analog_x_player_1(0) })
      s.phase = :stick_back
    end
  when :stick_back
    if c.left_analog_x_raw == 0
      note("stick back", "right=#{!!c.right} up=#{rel(c.key_up.right)} perc=#{c.left_analog_x_perc} " \
                         "left_right=#{c.left_right}")
      send_input(-> { TestInput.push_finger(0, 7, 1, 0.15625, 0.5); TestInput.push_finger(0, 7, 2, 0.78125, 0.5) },
                 -> { $qvk.finger_down(1, 200, 360); $qvk.finger_down(2, 1000, 360) })
      s.phase = :fingers
    end
  when :fingers
    if inputs.touch.size == 2
      note("two fingers", "left=#{point(inputs.finger_left)} right=#{point(inputs.finger_right)}")
      send_input(-> { TestInput.push_finger(1, 7, 1, 0.15625, 0.5); TestInput.push_finger(1, 7, 2, 0.78125, 0.5) },
                 -> { inputs.touch.keys.each { |id| $qvk.finger_up(id) } })
      s.phase = :lifted
    end
  when :lifted
    if inputs.touch.empty?
      note("lifted", "left=#{point(inputs.finger_left)} right=#{point(inputs.finger_right)}")
      finger(0, 3, 200)
      s.phase = :one_finger
    end
  when :one_finger
    if inputs.touch.size == 1
      finger(2, 3, 900)
      s.phase = :crossing
    end
  when :crossing
    if inputs.touch.values.first.x.to_i == 900
      note("finger crossed", fingers_read(inputs))
      finger(0, 4, 1000)
      s.phase = :pair
    end
  when :pair
    if inputs.touch.size == 2
      finger(1, 3)
      s.phase = :pair_first_lifted
    end
  when :pair_first_lifted
    if inputs.touch.size == 1
      note("first of pair lifted", fingers_read(inputs))
      finger(1, 4)
      s.phase = :left_pair
    end
  when :left_pair
    if inputs.touch.empty?
      finger(0, 5, 100)
      finger(0, 6, 300)
      s.phase = :left_pair_down
    end
  when :left_pair_down
    if inputs.touch.size == 2
      note("two in the left half", fingers_read(inputs))
      finger(1, 6)
      s.phase = :left_pair_one_lifted
    end
  when :left_pair_one_lifted
    if inputs.touch.size == 1
      note("one of the left pair lifted", fingers_read(inputs))
      finger(1, 5)
      s.phase = :done
    end
  when :done
    if inputs.touch.empty?
      puts "DONE"
      $qvk.request_quit
    end
  end
  if t > 3000
    puts "TIMEOUT in phase #{s.phase}"
    $qvk.request_quit
  end
end
"""


def test_a_game_reads_simulated_input_as_it_reads_the_same_input_from_devices(sb):
    expected = {
        # A key carries the count of the tick before the one that first sees it; a pad's button the
        # count of that tick, wherever the press came from.
        "kb down a": "-1", "pad down a": "0 a=true", "kb held a": "-1", "pad held a": "0 a=true",
        "kb up a": "-1", "pad up a": "0 held=nil",
        # The pointer's stamps, and the held button's that follow from them.
        "click": "-1 click_at=-1 held_at=0 at=640,619", "mouse held": "-1 held_at=-1",
        "mouse up": "-1 up_at=-1 held=nil",
        # The d-pad presses its direction too.
        "dpad down": "up=true 0 directional_up=0 up_down=1 inputs.up_down=1",
        "dpad held": "up=0 directional_up=0",
        "dpad up": "up=0 directional_up=0 still=false",
        # A stick value stays until the next one; beyond 20000 it presses its direction.
        "stick": "perc=-1.0 left=0 left_right=-1 inputs.left_right=-1 inputs.left_right_perc=-1.0",
        "stick held": "perc=-1.0 left=true since=1 left_right=-1",
        # The stick's direction changes in the tick its value does: turned over, it is never both.
        "stick reversed": "left=false right=true left_right=1 inputs.left_right=1 up=0 down=0",
        "stick back": "right=false up=0 perc=0.0 left_right=0",
        # Each finger keeps its own half's rect; a half's rect is always a finger down there, where it
        # is, the last one put down or moved when there are several.
        "two fingers": "left=200,359 right=1000,359",
        "lifted": "left=nil right=nil",
        "finger crossed": "left=nil right=900,359 touches=1",
        "first of pair lifted": "left=nil right=1000,359 touches=1",
        "two in the left half": "left=300,359 right=nil touches=2",
        "one of the left pair lifted": "left=100,359 right=nil touches=1",
    }
    reads = {}
    for source in ("device", "simulated"):
        game = sb.game(name=source, main_rb="SOURCE = :%s\n" % source + SAME_INPUT)
        r = sb.run(game, timeout=120)
        check(r.returncode == 0, "%s: exit" % source, r)
        lines = game_lines(r.log())
        reads[source] = dict(l[5:].split(": ", 1) for l in lines if l.startswith("READ "))
        reads[source]["DONE"] = "DONE" in lines
    wrong = ["%s: device %r, simulated %r, expected %r" % (key, reads["device"].get(key), reads["simulated"].get(key),
                                                          want)
             for key, want in expected.items() if reads["device"].get(key) != want or reads["simulated"].get(key) != want]
    check(not wrong, "\n".join(wrong))
    check(reads["device"]["DONE"] and reads["simulated"]["DONE"], "every phase completed: %r" % reads)


# Key presses and releases sent by a device (pushed platform events), by a callback scheduled for the
# next tick, or by the next tick's own code before it reads the keyboard. Each key event is followed
# by its scancode event, as a device's is. W is pressed, then released once held; then Shift+1 and
# Shift+2 are each tapped within one step, 1 let go before Shift and Shift before 2. The game notes
# what it reads in the tick that sees the release and two ticks after each tap.
KEY_RELEASES = """
SHIFT = [1073742049, 225]
ONE = [49, 30]
TWO = [50, 31]
W = [119, 26]

def note(key, text)
  puts "READ #{key}: #{text}"
end

def events(*list)
  list.map { |down, (key, scancode), mod| [down, key, scancode, mod] }
end

def send_keys(list)
  case SOURCE
  when :device then list.each { |down, key, scancode, mod| TestInput.push_key(down, key, scancode, mod, 0) }
  when :callback then $qvk.schedule_callback(Kernel.tick_count + 1) { simulate(list) }
  else $pending = [Kernel.tick_count + 1, list]
  end
end

def simulate(list)
  list.each do |down, key, scancode, mod|
    down ? $qvk.key_down_raw(key, mod) : $qvk.key_up_raw(key, mod)
    down ? $qvk.scancode_down_raw(scancode, mod) : $qvk.scancode_up_raw(scancode, mod)
  end
end

def held(kb)
  kb.key_held.truthy_keys.sort.join(",")
end

TAPS = [events([true, SHIFT, 1], [true, ONE, 1], [false, ONE, 1], [false, SHIFT, 0]),
        events([true, SHIFT, 1], [true, TWO, 1], [false, SHIFT, 0], [false, TWO, 0])]

def tick args
  t = Kernel.tick_count
  if $pending && $pending[0] == t
    simulate($pending[1])
    $pending = nil
  end
  kb = args.inputs.keyboard
  s = args.state
  s.phase ||= :press
  case s.phase
  when :press
    send_keys(events([true, W, 0])) if t == 5
    s.phase = :held if t == 5
  when :held
    if kb.key_held.w
      send_keys(events([false, W, 0]))
      s.phase = :release
    end
  when :release
    if kb.key_up.w
      note("release", "up=#{kb.key_up.w - t} held=#{kb.key_held.w.inspect} w=#{!!kb.w} " \\
                      "scancode_held=#{kb.key_held.w_scancode.inspect} up_arrow_or_w=#{!!kb.up} held_keys=#{held(kb)}")
      s.phase = :after_release
    end
  when :after_release
    note("after release", "up=#{kb.key_up.w.inspect} held_keys=#{held(kb)}")
    s.taps_done = 0
    send_keys(TAPS[0])
    s.phase = :tap
  when :tap
    if kb.key_down.exclamation_point || kb.key_down.at
      note("tap #{s.taps_done}", "#{kb.key_down.truthy_keys.sort.join(',')} char=#{kb.key_down.char}")
      s.tapped_at = t
    end
    if s.tapped_at && t == s.tapped_at + 2
      note("after tap #{s.taps_done}", "held_keys=#{held(kb)}")
      s.taps_done += 1
      s.tapped_at = nil
      s.taps_done < TAPS.length ? send_keys(TAPS[s.taps_done]) : s.phase = :done
    end
  when :done
    puts "DONE"
    $qvk.request_quit
  end
  if t > 3000
    puts "TIMEOUT in phase #{s.phase}"
    $qvk.request_quit
  end
end
"""


def test_a_release_reads_as_released_in_its_tick_and_a_shift_tap_leaves_nothing_held_whatever_sent_them(sb):
    expected = {
        "release": "up=-1 held=false w=false scancode_held=false up_arrow_or_w=false held_keys=",
        "after release": "up=false held_keys=",
        "tap 0": "char,exclamation_point,one,raw_key,shift,shift_left char=!", "after tap 0": "held_keys=",
        "tap 1": "at,char,raw_key,shift,shift_left,two char=@", "after tap 1": "held_keys=",
    }
    wrong = []
    for source in ("device", "callback", "tick"):
        game = sb.game(name=source, main_rb="SOURCE = :%s\n" % source + KEY_RELEASES)
        r = sb.run(game, timeout=120)
        check(r.returncode == 0, "%s: exit" % source, r)
        lines = game_lines(r.log())
        reads = dict(l[5:].split(": ", 1) for l in lines if l.startswith("READ "))
        wrong += ["sent by %s, %s: %r, expected %r" % (source, key, reads.get(key), want)
                  for key, want in expected.items() if reads.get(key) != want]
        check("DONE" in lines, "sent by %s: every phase completed\n%s" % (source, "\n".join(lines)), r)
    check(not wrong, "\n".join(wrong))


def check_reads_of_each_source(sb, game_rb, sources, expected):
    """Runs game_rb once per source (its SOURCE constant; "device" is recorded, and "replay" replays
    that recording) and checks the READ lines of every run against expected."""
    wrong = []
    for source in sources:
        name = "device" if source == "replay" else source
        game = sb.game(name=name, main_rb="SOURCE = :%s\n" % name + game_rb)
        switches = {"device": ("--record",), "replay": ("--replay", "rec.txt")}.get(source, ())
        r = sb.run(game, *switches, timeout=120)
        check(r.returncode == 0, "%s: exit" % source, r)
        lines = game_lines(r.log())
        reads = dict(l[5:].split(": ", 1) for l in lines if l.startswith("READ "))
        wrong += ["sent by %s, %s: %r, expected %r" % (source, key, reads.get(key), want)
                  for key, want in expected.items() if reads.get(key) != want]
        check("DONE" in lines, "sent by %s: every stage completed\n%s" % (source, "\n".join(lines)), r)
    check(not wrong, "\n".join(wrong))


# Each stage's key events are sent in one simulation step: by a device (queued at once, so that one
# poll takes them all), by a callback scheduled for the next tick, by the next tick's own code before
# it reads the keyboard, or by the replay of the device run's recording. Every key event is followed
# by its scancode event, as a device's is. The game notes the names in key_down, key_up and key_held
# in the tick that sees a stage's events and in the tick after it.
KEY_MODEL = """
L_SHIFT = [1073742049, 225]
R_SHIFT = [1073742053, 229]
L_CTRL = [1073742048, 224]
R_CTRL = [1073742052, 228]
ONE = [49, 30]
SPACE = [32, 44]
W = [119, 26]

STAGES = [
  ["shift down", [[true, L_SHIFT, 1]]],
  ["ctrl down", [[true, L_CTRL, 65]]],
  ["ctrl up", [[false, L_CTRL, 1]]],
  ["shift up", [[false, L_SHIFT, 0]]],
  ["ctrl held", [[true, L_CTRL, 64]]],
  ["shift tapped", [[true, L_SHIFT, 65], [false, L_SHIFT, 64]]],
  ["ctrl let go", [[false, L_CTRL, 0]]],
  ["both ctrls", [[true, L_CTRL, 64], [true, R_CTRL, 192]]],
  ["left ctrl up", [[false, L_CTRL, 128]]],
  ["right ctrl up", [[false, R_CTRL, 0]]],
  ["space down", [[true, SPACE, 0]]],
  ["space up and down", [[false, SPACE, 0], [true, SPACE, 0]]],
  ["space up", [[false, SPACE, 0]]],
  ["w down", [[true, W, 0]]],
  ["w up and down", [[false, W, 0], [true, W, 0]]],
  ["w up", [[false, W, 0]]],
  ["shift for 1", [[true, L_SHIFT, 1]]],
  ["1 with shift", [[true, ONE, 1]]],
  ["shift before 1", [[false, L_SHIFT, 0]]],
  ["1 after shift", [[false, ONE, 0]]],
  ["1 alone", [[true, ONE, 0]]],
  ["right shift", [[true, R_SHIFT, 2]]],
  ["1 up with right shift", [[false, ONE, 2]]],
  ["right shift up", [[false, R_SHIFT, 0]]],
]

def send_keys(list)
  case SOURCE
  when :device then TestInput.push_keys(list.map { |down, (key, scancode), mod| [down, key, scancode, mod] })
  when :callback then $qvk.schedule_callback(Kernel.tick_count + 1) { simulate(list) }
  else $pending = [Kernel.tick_count + 1, list]
  end
end

def simulate(list)
  list.each do |down, (key, scancode), mod|
    down ? $qvk.key_down_raw(key, mod) : $qvk.key_up_raw(key, mod)
    down ? $qvk.scancode_down_raw(scancode, mod) : $qvk.scancode_up_raw(scancode, mod)
  end
end

def names(set)
  (set.truthy_keys - [:char, :raw_key]).sort.join(",")
end

def reads(kb)
  "down=#{names(kb.key_down)} up=#{names(kb.key_up)} held=#{names(kb.key_held)}"
end

$recording.on_replay_completed_successfully do |args|
  puts "REPLAYED"
  $qvk.request_quit
end

def tick args
  t = Kernel.tick_count
  if $pending && $pending[0] == t
    simulate($pending[1])
    $pending = nil
  end
  kb = args.inputs.keyboard
  unless $stage
    $stage = 0
    $next_at = 5
  end
  name = STAGES[$stage] && STAGES[$stage][0]
  if $sent && !$seen_at && kb.active
    $seen_at = t
    puts "READ #{name}: #{reads(kb)}"
  elsif $seen_at && t == $seen_at + 1
    puts "READ #{name} after: #{reads(kb)}"
    $stage += 1
    $sent = $seen_at = nil
    $next_at = t + 1
  end
  if $next_at && t >= $next_at
    $next_at = nil
    if $stage < STAGES.size
      send_keys(STAGES[$stage][1])
      $sent = true
    else
      puts "DONE"
      $stop_at = t + 3
    end
  end
  if t == $stop_at && !$recording.is_replaying?
    $recording.stop("rec.txt") if $recording.is_recording?
    $qvk.request_quit
  end
  if t > 3000
    puts "TIMEOUT at stage #{name}"
    $qvk.request_quit
  end
end
"""


def test_modifiers_stay_held_while_a_key_holds_them_a_key_let_go_and_pressed_again_stays_down_and_a_name_is_released_once(sb):
    expected = {
        # Shift held, Ctrl pressed and let go: Shift stays held.
        "shift down": "down=shift,shift_left up= held=", "shift down after": "down= up= held=shift,shift_left",
        "ctrl down": "down=control,control_left up= held=shift,shift_left",
        "ctrl down after": "down= up= held=control,control_left,shift,shift_left",
        "ctrl up": "down= up=control,control_left held=shift,shift_left",
        "ctrl up after": "down= up= held=shift,shift_left",
        "shift up": "down= up=shift,shift_left held=", "shift up after": "down= up= held=",
        # Ctrl held, Shift tapped within one step: Ctrl stays held.
        "ctrl held": "down=control,control_left up= held=", "ctrl held after": "down= up= held=control,control_left",
        "shift tapped": "down=shift,shift_left up=shift,shift_left held=control,control_left",
        "shift tapped after": "down= up= held=control,control_left",
        "ctrl let go": "down= up=control,control_left held=", "ctrl let go after": "down= up= held=",
        # Both Ctrls held: control stays held until the last of them is let go.
        "both ctrls": "down=control,control_left,control_right up= held=",
        "both ctrls after": "down= up= held=control,control_left,control_right",
        "left ctrl up": "down= up=control_left held=control,control_right",
        "left ctrl up after": "down= up= held=control,control_right",
        "right ctrl up": "down= up=control,control_right held=", "right ctrl up after": "down= up= held=",
        # Let go and pressed again within one step: down (and up) in that tick, held after it.
        "space down": "down=space up= held=", "space down after": "down= up= held=space",
        "space up and down": "down=space up=space held=", "space up and down after": "down= up= held=space",
        "space up": "down= up=space held=", "space up after": "down= up= held=",
        "w down": "down=w,w_scancode up= held=", "w down after": "down= up= held=w,w_scancode",
        "w up and down": "down=w,w_scancode up=w,w_scancode held=",
        "w up and down after": "down= up= held=w,w_scancode",
        "w up": "down= up=w,w_scancode held=", "w up after": "down= up= held=",
        # Shift+1, Shift let go first: exclamation_point released with Shift, one with 1.
        "shift for 1": "down=shift,shift_left up= held=", "shift for 1 after": "down= up= held=shift,shift_left",
        "1 with shift": "down=exclamation_point,one up= held=shift,shift_left",
        "1 with shift after": "down= up= held=exclamation_point,one,shift,shift_left",
        "shift before 1": "down= up=exclamation_point,shift,shift_left held=one",
        "shift before 1 after": "down= up= held=one",
        "1 after shift": "down= up=one held=", "1 after shift after": "down= up= held=",
        # 1 pressed alone and let go with the right Shift down: only one is released.
        "1 alone": "down=one up= held=", "1 alone after": "down= up= held=one",
        "right shift": "down=shift,shift_right up= held=one", "right shift after": "down= up= held=one,shift,shift_right",
        "1 up with right shift": "down= up=one held=shift,shift_right",
        "1 up with right shift after": "down= up= held=shift,shift_right",
        "right shift up": "down= up=shift,shift_right held=", "right shift up after": "down= up= held=",
    }
    check_reads_of_each_source(sb, KEY_MODEL, ("device", "callback", "tick", "replay"), expected)


# The held left button is a finger at the pointer in the half it is in, and never takes a touch's
# name. Each stage is one event, from the devices or through the simulation calls (or replayed from
# the device run's recording); the game notes finger_left and finger_right in the tick that sees it.
MOUSE_FINGER = """
STAGES = [
  ["touch 1", :finger_down, 1, 200], ["touch 2", :finger_down, 2, 1000],
  ["pointer between", :mouse_move, 640], ["lift 1", :finger_up, 1], ["lift 2", :finger_up, 2],
  ["pointer left", :mouse_move, 100], ["press left", :mouse_button_pressed], ["drag right", :mouse_move, 1100],
  ["touch right", :finger_down, 3, 1000], ["drag left", :mouse_move, 300], ["lift 3", :finger_up, 3],
  ["drag back right", :mouse_move, 1100], ["release", :mouse_button_up],
]

def send_event(kind, id_or_x = nil, x = nil)
  if SOURCE == :device
    case kind
    when :finger_down then TestInput.push_finger(0, 7, id_or_x, x / 1280.0, 0.5)
    when :finger_up then TestInput.push_finger(1, 7, id_or_x, 0.0, 0.5)
    when :mouse_move then TestInput.push_mouse(0, id_or_x, 99, 0, 0)
    when :mouse_button_pressed then TestInput.push_mouse(1, 1, 0, 0)
    else TestInput.push_mouse(2, 1, 0, 0)
    end
  else
    $qvk.schedule_callback(Kernel.tick_count + 1) do
      case kind
      when :finger_down then $qvk.finger_down(id_or_x, x, 360)
      when :finger_up then $qvk.finger_up(id_or_x)
      when :mouse_move then $qvk.mouse_move(id_or_x, 100)
      else $qvk.send(kind, 1)
      end
    end
  end
end

def point(rect)
  rect ? "#{rect[:x].to_i},#{rect[:y].to_i}" : "nil"
end

$recording.on_replay_completed_successfully do |args|
  $qvk.request_quit
end

def tick args
  t = Kernel.tick_count
  inputs = args.inputs
  unless $stage
    $stage = 0
    $next_at = 5
  end
  # A lift with another finger still down moves no pointer: the number of touches tells.
  if $sent && (inputs.mouse.active || inputs.touch.size != $touches)
    puts "READ #{STAGES[$stage][0]}: left=#{point(inputs.finger_left)} right=#{point(inputs.finger_right)}"
    $stage += 1
    $sent = nil
    $next_at = t + 1
  end
  if $next_at && t >= $next_at
    $next_at = nil
    if $stage < STAGES.size
      send_event(*STAGES[$stage][1..-1])
      $sent = true
      $touches = inputs.touch.size
    else
      puts "DONE"
      $stop_at = t + 3
    end
  end
  if t == $stop_at && !$recording.is_replaying?
    $recording.stop("rec.txt") if $recording.is_recording?
    $qvk.request_quit
  end
  if t > 3000
    puts "TIMEOUT at stage #{$stage}"
    $qvk.request_quit
  end
end
"""


def test_the_held_left_button_names_the_half_the_pointer_is_in_and_never_a_touchs(sb):
    expected = {
        "touch 1": "left=200,359 right=nil", "touch 2": "left=200,359 right=1000,359",
        # The pointer is no finger while only touches hold the button: the touches keep their names.
        "pointer between": "left=200,359 right=1000,359",
        "lift 1": "left=nil right=1000,359", "lift 2": "left=nil right=nil",
        "pointer left": "left=nil right=nil", "press left": "left=100,620 right=nil",
        # Dragged across, the button's finger names the right half only.
        "drag right": "left=nil right=1100,620",
        # A touch in the half takes its name; the button's finger names the other half it moves to.
        "touch right": "left=nil right=1000,359", "drag left": "left=300,620 right=1000,359",
        "lift 3": "left=300,620 right=nil", "drag back right": "left=nil right=1100,620",
        "release": "left=nil right=nil",
    }
    check_reads_of_each_source(sb, MOUSE_FINGER, ("device", "simulated", "replay"), expected)


# The mouse, two fingers down: it trails the touches, from the first finger towards the centre of
# the two, a tenth of the remaining way at the second finger's event and at the end of every tick.
TRAILING_POINTER = """
def tick args
  t = Kernel.tick_count
  m = args.inputs.mouse
  if t == 5
    $qvk.mouse_move(640, 360)
    $qvk.finger_down(1, 200, 360)
    f = args.inputs.touch[1]
    puts "FIRST #{m.x} #{m.y} #{f.x} #{f.y}"
    $qvk.finger_down(2, 1000, 100)
    g = args.inputs.touch[2]
    puts "SECOND #{g.x} #{g.y}"
  end
  puts "MOUSE #{t} #{m.x} #{m.y}" if t >= 5
  $qvk.request_quit if t == 100
end
"""


def test_the_mouse_trails_two_fingers_towards_their_centre(sb):
    # mouse_move(640, 360), finger_down(1, 200, 360), finger_down(2, 1000, 100): two ticks later the
    # mouse reads (308.4, 394.23), where no input put it. It is the pointer that trails touches.
    game = sb.game(main_rb=TRAILING_POINTER)
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit", r)
    lines = game_lines(r.log())
    first = next(l.split()[1:] for l in lines if l.startswith("FIRST "))
    second = next(l.split()[1:] for l in lines if l.startswith("SECOND "))
    mouse = [tuple(float(v) for v in l.split()[2:]) for l in lines if l.startswith("MOUSE ")]
    fx, fy, f1x, f1y = (float(v) for v in first)
    check((fx, fy) == (f1x, f1y), "the first finger takes the pointer at once: %r" % first, r)
    centre = ((f1x + float(second[0])) / 2, (f1y + float(second[1])) / 2)
    expected = []
    x, y = fx, fy
    for _ in mouse:
        x, y = x + (centre[0] - x) * 0.1, y + (centre[1] - y) * 0.1
        expected.append((x, y))
    for tick, (got, want) in enumerate(zip(mouse, expected), 5):
        check(abs(got[0] - want[0]) < 1e-6 and abs(got[1] - want[1]) < 1e-6,
              "tick %d: the mouse reads %r, a tenth more of the way to the centre %r is %r" % (tick, got, centre, want), r)
    check((round(mouse[2][0], 6), round(mouse[2][1], 6)) == (308.4, 394.23), "the reading of the report: %r" % (mouse[2],), r)
    # A second after the second finger, within a pixel of the fingers' centre.
    check(abs(mouse[60][0] - centre[0]) < 1 and abs(mouse[60][1] - centre[1]) < 1,
          "a second later it is at the fingers' centre %r: %r" % (centre, mouse[60]), r)


def test_after_a_reboot_the_new_runtime_knows_the_pads_in_their_slots(sb):
    game = sb.game(main_rb="""
$rebooted = $qvk.read_file("rebooted.txt")

def tick args
  c = args.inputs.controller_one
  if !$rebooted
    $pad ||= TestInput.attach(false, "Kept Pad")
    if c.connected && Kernel.tick_count > 5
      $qvk.write_file("rebooted.txt", "yes")
      $qvk.reboot
    end
  elsif Kernel.tick_count == 5
    puts "AFTER REBOOT connected=#{c.connected} name=#{c.name}"
    $qvk.request_quit
  end
  $qvk.request_quit if Kernel.tick_count > 3000
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("[Game] AFTER REBOOT connected=true name=Kept Pad" in log, "slot announced to the new runtime\n" + log, r)
    check(log.count("  Assigned to: player 1") == 1, "the pad kept its slot\n" + log, r)


def test_the_r_of_the_reboot_chord_held_across_the_reboot_waits_for_its_release(sb):
    # Each VM counts itself in a file. The first presses Ctrl+Shift+R; the second gets the operating
    # system's repeats of the still-held R, then its release and a new press, which starts the third.
    game = sb.game(main_rb="""
$vm ||= ($qvk.read_file("vms.txt") || "0").to_i + 1
$qvk.write_file("vms.txt", $vm.to_s)
puts "VM #{$vm}"
CTRL_SHIFT = 0x40 | 0x1

def r(down, repeat = 0)
  TestInput.push_key(down, 114, 21, CTRL_SHIFT, repeat)
end

def tick args
  t = Kernel.tick_count
  if $vm == 1 && t == 5
    TestInput.push_key(true, 1073742048, 224, 0x40, 0)
    TestInput.push_key(true, 1073742049, 225, CTRL_SHIFT, 0)
    r(true)
  elsif $vm == 2
    r(true, 1) if t >= 5 && t <= 35 && t % 3 == 0
    puts "REPEATS WAITED" if t == 45
    r(false) if t == 50
    r(true) if t == 60
  elsif $vm == 3 && t == 5
    $qvk.request_quit
  end
  if t > 3000
    puts "TIMEOUT"
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    lines = [line for line in game_lines(log) if line.startswith("VM ") or line in ("REPEATS WAITED", "TIMEOUT")]
    check(lines == ["VM 1", "VM 2", "REPEATS WAITED", "VM 3"], "VMs and what the second saw: %r\n%s" % (lines, log), r)


if __name__ == "__main__":
    main(collect(globals()))
