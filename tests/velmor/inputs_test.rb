# The input model driven through the runtime's event bridge and real simulation passes: key sets
# and their lifecycle, shortcut names, mouse positions, wheel and clicks, touches, controller keys
# and sticks.

$clock = 200_000


# Runs one pass with the probe and returns what it saw in that tick.
def observe(&probe)
  $probe = probe
  $seen.clear
  step
  $probe = nil
  $seen.last && $seen.last[1]
end

step(3)  # load (app/main.rb defines its own tick), boot, first tick
$seen = []
def tick(args)
  $seen << [Kernel.tick_count, $probe.call(args)] if $probe
end
inputs = $qvk.args.inputs
kb = inputs.keyboard

assert('KeyboardKeys.sdl_to_key names keys, shifted characters and modifiers') do
  [[[97, 0], [:a]], [[97, 1], [:a, :shift]], [[49, 1], [:exclamation_point, :shift]],
   [[1073741906, 64], [:up_arrow, :control]], [[1073742049, 1], [:shift_left, :shift, :shift]],
   [[1073741000, 0], nil], [[300, 0], nil]].each do |(key, mod), names|
    assert_equal(names, QVK::KeyboardKeys.sdl_to_key(key, mod), "#{key} #{mod}")
  end
end

assert('a key is in key_down for one tick, then held until its release puts it in key_up') do
  $qvk.key_down_raw(97, 0)
  $qvk.scancode_down_raw(4, 0)
  t = Kernel.tick_count + 1
  assert_equal([t - 1, nil, "a", t - 1], observe { |a| [a.inputs.keyboard.key_down.a, a.inputs.keyboard.key_held.a || nil, a.inputs.keyboard.key_down.char, a.inputs.keyboard.key_down.a_scancode] })
  assert_equal([false, t, "a"], observe { |a| [a.inputs.keyboard.key_down.a, a.inputs.keyboard.key_held.a, a.inputs.keyboard.key_held.char] })
  assert_true(!!observe { |a| a.inputs.keyboard.left })  # A by position
  $qvk.key_up_raw(97, 0)
  $qvk.scancode_up_raw(4, 0)
  up = observe { |a| [a.inputs.keyboard.key_up.a, a.inputs.keyboard.key_held.a] }
  assert_true(up[0].is_a?(Integer))
  assert_equal([false, false], observe { |a| [a.inputs.keyboard.key_up.a, a.inputs.keyboard.key_held.a] })
end

assert('a key pressed and released before one tick is seen down and up in that tick, then not held') do
  $qvk.key_down_raw(99, 0)
  $qvk.key_up_raw(99, 0)
  assert_equal([true, true], observe { |a| k = a.inputs.keyboard; [!!k.key_down.c, !!k.key_up.c] })
  assert_equal([false, false, false], observe { |a| k = a.inputs.keyboard; [!!k.key_down.c, !!k.key_held.c, !!k.key_up.c] })
end

CTRL_LEFT = 1073742048

assert('a chord completed between two ticks is seen by the next tick, however its keys fell across ticks') do
  # Ctrl went down in an earlier tick (held); S down, S up and Ctrl up all come before the next tick.
  $qvk.key_down_raw(CTRL_LEFT, 64)
  step
  $qvk.key_down_raw(115, 64)
  $qvk.key_up_raw(115, 64)
  $qvk.key_up_raw(CTRL_LEFT, 0)
  got = observe { |a| k = a.inputs.keyboard; [k.ctrl_s, !!k.key_held.control, !!k.key_up.control, !!k.key_down.s] }
  assert_equal([true, true, true, true], got)
  after = observe { |a| k = a.inputs.keyboard; [k.ctrl_s, !!k.key_held.control, !!k.key_up.control, !!k.key_held.s] }
  assert_equal([false, false, false, false], after)
  # All four between two ticks.
  [[:key_down_raw, CTRL_LEFT, 64], [:key_down_raw, 115, 64], [:key_up_raw, 115, 64], [:key_up_raw, CTRL_LEFT, 0]].each do |m, key, mod|
    $qvk.send(m, key, mod)
  end
  assert_true(observe { |a| a.inputs.keyboard.ctrl_s })
  step
  # Ctrl released before S went down is no chord.
  $qvk.key_down_raw(CTRL_LEFT, 64)
  step
  $qvk.key_up_raw(CTRL_LEFT, 0)
  $qvk.key_down_raw(115, 0)
  $qvk.key_up_raw(115, 0)
  assert_equal([false, false], observe { |a| k = a.inputs.keyboard; [k.ctrl_s, !!k.key_held.control] })
  step
end

assert('an operating-system repeat sets key_repeat but not key_down while the key is held') do
  $qvk.key_down_raw(98, 0)
  step
  $qvk.key_down_raw(98, 0)
  assert_equal([false, true], observe { |a| [a.inputs.keyboard.key_down.b, !!a.inputs.keyboard.key_repeat.b] })
  $qvk.key_up_raw(98, 0)
  step(2)
end

assert('a repeat of a held key is no new press even when key_held no longer lists the key') do
  # The game (as the console does while it is open) empties key_held each tick; the key stays down.
  [[:key_down_raw, :key_up_raw, 98, :b], [:scancode_down_raw, :scancode_up_raw, 26, :w_scancode]].each do |press, release, code, name|
    $qvk.send(press, code, 0)
    assert_true(!!observe { |a| a.inputs.keyboard.key_down.send(name) }, "#{name} pressed")
    assert_true(!!observe { |a| k = a.inputs.keyboard; h = k.key_held.send(name); k.key_held.clear; h }, "#{name} held")
    $qvk.send(press, code, 0)  # the operating system repeats it
    assert_false(!!observe { |a| a.inputs.keyboard.key_down.send(name) }, "#{name} repeated")
    $qvk.send(release, code, 0)
    step
    $qvk.send(press, code, 0)
    assert_true(!!observe { |a| a.inputs.keyboard.key_down.send(name) }, "#{name} pressed again")
    $qvk.send(release, code, 0)
    step(2)
  end
end

assert('the console toggle key held: its repeats neither close nor reopen the console; the next press does') do
  [true, false].each do |opens|
    $qvk.key_down_raw(96, 0)
    step
    assert_equal(opens, $console.visible?, "the press")
    3.times do  # the operating system repeats the held backtick
      $qvk.key_down_raw(96, 0)
      step
    end
    assert_equal(opens, $console.visible?, "after the repeats")
    $qvk.key_up_raw(96, 0)
    step
  end
  assert_false($console.visible?)
end

assert('PageUp held in the console scrolls a page on each repeat') do
  page_up = 1073741899
  $console.show
  300.times { |i| $console.add_text("line #{i}") }
  step
  $qvk.key_down_raw(page_up, 0)
  step
  page = $console.log_offset
  2.times do  # the operating system repeats the held PageUp
    $qvk.key_down_raw(page_up, 0)
    step
  end
  $qvk.key_up_raw(page_up, 0)
  step
  assert_true(page > 0)
  assert_equal(3 * page, $console.log_offset)
  $console.hide
  step
end

assert('holding Ctrl+R resets once: repeats of the held R wait for its release, a new press resets again') do
  $resets = 0
  def reset(args)
    $resets += 1
  end
  ctrl = 1073742048
  $qvk.key_down_raw(ctrl, 64)
  $qvk.key_down_raw(114, 64)  # r, with control down
  step(60)
  assert_equal(1, $resets, "one second of holding")
  assert_false(!!kb.key_held.r, "the reset cleared the keyboard")
  3.times do                  # the operating system repeats the held R
    $qvk.key_down_raw(114, 64)
    step(10)
  end
  assert_equal(1, $resets, "repeats of the held R")
  $qvk.key_up_raw(114, 64)
  step(5)
  $qvk.key_down_raw(114, 64)  # pressed again, control still down
  step(5)
  assert_equal(2, $resets, "a new press")
  $qvk.key_up_raw(114, 64)
  $qvk.key_up_raw(ctrl, 0)
  step(3)
  assert_equal(2, $resets)
end

assert('Ctrl+R tapped: R let go after the reset cleared the keyboard ends the wait for its release') do
  $resets = 0
  ctrl = 1073742048
  $qvk.key_down_raw(ctrl, 64)
  $qvk.key_down_raw(114, 64)
  step(5)
  assert_equal(1, $resets)
  $qvk.key_up_raw(114, 64)  # no repeat came: the keyboard the reset cleared never saw R go down
  step(3)
  assert_false($qvk.__ctrl_r_waiting_for_release__?)
  $qvk.key_down_raw(114, 64)
  step(5)
  assert_equal(2, $resets, "the next press")
  $qvk.key_up_raw(114, 64)
  $qvk.key_up_raw(ctrl, 0)
  step(3)
end

assert('Ctrl+R with the console open: R let go once the reset closed the console ends the wait for its release') do
  $resets = 0
  ctrl = 1073742048
  $console.show
  step
  $qvk.key_down_raw(ctrl, 64)
  $qvk.key_down_raw(114, 64)
  step(3)
  assert_equal([1, false], [$resets, $console.visible?], "the reset closed the console")
  $qvk.key_up_raw(114, 64)
  $qvk.key_up_raw(ctrl, 0)
  step(3)
  assert_false($qvk.__ctrl_r_waiting_for_release__?)
  $qvk.key_down_raw(ctrl, 64)
  $qvk.key_down_raw(114, 64)
  step(5)
  assert_equal(2, $resets, "the next Ctrl+R")
  $qvk.key_up_raw(114, 64)
  $qvk.key_up_raw(ctrl, 0)
  step(3)
end

assert('holding Ctrl+Shift+R asks for one reboot; the new runtime waits for the release of the R held across it') do
  $reboots = 0
  $qvk.define_singleton_method(:reboot) { $reboots += 1 }
  ctrl = 1073742048
  shift = 1073742049
  mods = 64 | 1
  begin
    $qvk.key_down_raw(ctrl, 64)
    $qvk.key_down_raw(shift, mods)
    $qvk.key_down_raw(114, mods)  # r, with control and shift down
    step(30)
    3.times do                     # the operating system repeats the held R
      $qvk.key_down_raw(114, mods)
      step(10)
    end
    assert_equal(1, $reboots, "holding the chord")
    assert_true($qvk.__ctrl_r_waiting_for_release__?, "what the engine hands to the new runtime")
    # The new runtime starts with an empty keyboard and is told that R is still down.
    kb.clear
    $qvk.__reboot__(0, 0, 0, 0, true)
    $qvk.scheduled_callbacks.delete(0)
    3.times do
      $qvk.key_down_raw(114, mods)
      step(10)
    end
    assert_equal(1, $reboots, "repeats of R after the reboot")
    $qvk.key_up_raw(114, mods)
    step(5)
    assert_false($qvk.__ctrl_r_waiting_for_release__?, "R released")
    $qvk.key_down_raw(114, mods)  # pressed again, control and shift still down
    step(5)
    assert_equal(2, $reboots, "a new press")
  ensure
    [[114, mods], [shift, 64], [ctrl, 0]].each { |key, mod| $qvk.key_up_raw(key, mod) }
    step(3)
    $qvk.singleton_class.send(:remove_method, :reboot)
  end
end

assert('shift and 1 give exclamation_point, one and shift with the character !') do
  $qvk.key_down_raw(1073742049, 1)
  $qvk.key_down_raw(49, 1)
  got = observe { |a| k = a.inputs.keyboard.key_down; [!!k.exclamation_point, !!k.one, !!k.shift, k.char] }
  assert_equal([true, true, true, "!"], got)
  $qvk.key_up_raw(1073742049, 0)  # releasing shift releases the shifted name of the held key
  assert_true(!!observe { |a| a.inputs.keyboard.key_up.exclamation_point })
  $qvk.key_up_raw(49, 0)
  step(2)
end

assert('the Shift bit alone counts as Shift held: 1 sets exclamation_point and one, and shift stays its key\'s') do
  $qvk.key_down_raw(49, 1)
  got = observe { |a| k = a.inputs.keyboard.key_down; [!!k.exclamation_point, !!k.one, !!k.shift, k.char] }
  assert_equal([true, true, true, "!"], got)
  $qvk.key_up_raw(49, 1)
  # truthy_keys follows the order of the interpreter's instance variable table, which no one promises.
  got = observe { |a| k = a.inputs.keyboard; [(k.key_up.truthy_keys - [:char, :raw_key]).sort, !!k.key_held.shift] }
  assert_equal([[:exclamation_point, :one], true], got)
  $qvk.key_up_raw(1073742049, 0)
  assert_equal([:shift], observe { |a| a.inputs.keyboard.key_up.truthy_keys - [:char, :raw_key] })
  step(2)
end

assert('shortcut names test the named key with the modifier; Float key codes find their keys') do
  $qvk.key_down_raw(1073742048.0, 64.0)
  step
  $qvk.key_down_raw(1073741899.0, 64.0)  # page up, as a replay file would give it
  got = observe { |a| k = a.inputs.keyboard; [k.ctrl_page_up, k.control_page_up, k.shift_page_up] }
  assert_equal([true, true, false], got)
  $qvk.key_up_raw(1073741899, 64)
  $qvk.key_up_raw(1073742048, 0)
  step(2)
end

assert('an unnamed key code from 128 to 255 is ignored, not an error') do
  assert_nil($qvk.key_down_raw(200, 0))
  assert_nil($qvk.key_up_raw(200, 0))
  assert_equal([], kb.key_down.truthy_keys - [:char, :raw_key])
end

assert('key queries: a bang query consumes the key; unknown names raise the key listing') do
  kb.key_down.a = 5
  assert_equal(5, kb.key_down.a!)
  assert_nil(kb.key_down.a!)
  e = assert_raise(RuntimeError) { kb.key_down.spacebar }
  assert_true(e.message.start_with?("* ERROR: There is no key on the keyboard called :spacebar. Did you mean :space?\n"), e.message)
  kb.key_down.left_arrow = 1
  kb.key_down.w_scancode = 1
  v = kb.key_down.directional_vector
  assert_true((v[:x] + 0.7071).abs < 0.001 && (v[:y] - 0.7071).abs < 0.001, v.inspect)
  kb.key_down.clear
end

assert('mouse positions become grid positions: the top-left pixel is y 719, the bottom-right y 0') do
  $qvk.mouse_move_relative(0, 1, 0, 0)
  assert_equal([0, 719], [inputs.mouse.x.to_i, inputs.mouse.y.to_i])
  $qvk.mouse_move_relative(1279, 720, 0, 0)
  assert_equal([1279, 0], [inputs.mouse.x.to_i, inputs.mouse.y.to_i])
  assert_equal([1279, -719], [inputs.mouse.relative_x.to_i, inputs.mouse.relative_y.to_i])
end

assert('wheel events in one tick add up; a press and release within one tick set click and up') do
  $qvk.mouse_move_relative(100, 620, 0, 0)
  $qvk.mouse_wheel(0, 1, false)
  $qvk.mouse_wheel(0, 2, false)
  $qvk.mouse_button_pressed(1)
  $qvk.mouse_button_up(1)
  got = observe { |a| m = a.inputs.mouse; [m.wheel[:y], !!m.click, !!m.up, !!m.buttons.left.buffered_click, a.inputs.click] }
  assert_equal([3, true, true, true, { x: 100.0, y: 100.0, w: 0, h: 0 }], got)
  got = observe { |a| m = a.inputs.mouse; [m.wheel, m.click, m.held, m.previous_click && m.previous_click.x] }
  assert_equal([nil, nil, nil, 100.0], got)
end

assert('the mouse and a touch test rects as their point does: anchors and every rect form count') do
  mouse = inputs.mouse
  saved = [mouse.x, mouse.y]
  $restore_mouse = -> { mouse.x, mouse.y = saved }
  mouse.x = 50
  mouse.y = 50
  touch = QVK::FingerTouch.new
  touch.x = 50
  touch.y = 50
  anchored = { x: 100, y: 100, w: 100, h: 100, anchor_x: 1, anchor_y: 1 }
  [
    # [rect, the point (50, 50) is inside]
    [anchored, true],
    [{ x: 100, y: 100, w: 100, h: 100 }, false],
    [{ x: 100, y: 100, w: 100, h: 100, anchor_x: 0.6, anchor_y: 0.6 }, true],
    [{ x: 100, y: 100, w: 100, h: 100, anchor_x: 0.4, anchor_y: 1 }, false],
    [[0, 0, 100, 100], true],
    [[60, 0, 100, 100], false]
  ].each do |rect, inside|
    point = { x: 50, y: 50, w: 0, h: 0 }
    assert_equal(inside, point.inside_rect?(rect), "point #{rect}")
    assert_equal(inside, mouse.inside_rect?(rect), "mouse.inside_rect? #{rect}")
    assert_equal(inside, mouse.intersect_rect?(rect), "mouse.intersect_rect? #{rect}")
    assert_equal(inside, touch.inside_rect?(rect), "touch.inside_rect? #{rect}")
  end
  assert_true(mouse.inside_circle?({ x: 60, y: 50 }, 20))
  assert_false(touch.inside_circle?({ x: 80, y: 50 }, 20))
end
$restore_mouse.call

assert('a held left button is held from its press tick to its release and sets finger_left') do
  $qvk.mouse_button_pressed(1)
  got = observe { |a| [!!a.inputs.mouse.click, !!a.inputs.mouse.held, a.inputs.finger_left] }
  assert_equal([true, true, { x: 100.0, y: 100.0, w: 1, h: 1 }], got)
  assert_equal([nil, true], observe { |a| [a.inputs.mouse.click, !!a.inputs.mouse.held] })
  $qvk.mouse_button_up(1)
  assert_equal([false, nil], observe { |a| [!!a.inputs.mouse.held, a.inputs.finger_left] })
end

assert('touches: ids keep their order, the top row is y 719, the mouse button follows one finger') do
  $qvk.finger_down(41, 0, 0)
  assert_equal({ x: 0.0, y: 719.0, w: 1, h: 1 }, inputs.finger_left)
  $qvk.finger_down(42, 1000, 360)
  assert_equal(719.0, inputs.touch[41].y)
  assert_equal([0, 1], [inputs.finger_one.touch_order, inputs.finger_two.touch_order])
  assert_equal(true, inputs.mouse.button_left)
  assert_true(inputs.finger_right.is_a?(Hash))
  $qvk.finger_up(41)
  assert_equal([nil, 42], [inputs.finger_one, inputs.touch.keys.first])
  $qvk.finger_up(42)
  assert_equal([false, nil], [inputs.mouse.button_left, inputs.finger_two])
  $qvk.finger_down(43, 10, 10)
  assert_equal(0, inputs.touch[43].touch_order)
  $qvk.finger_up(43)
  step
end

assert('controller keys: down in the tick after the report, then held, then up; second names') do
  c = inputs.controller_one
  $qvk.controller_key_down(1, 15)
  $qvk.controller_key_down(1, 28.0)
  got = observe { |a| c1 = a.inputs.controller_one; [!!c1.a, !!c1.key_down.a, !!c1.key_down.back, a.inputs.last_active] }
  assert_equal([true, true, true, :controller], got)
  $qvk.controller_key_held(1, 15)
  assert_equal([true, false, true], observe { |a| c1 = a.inputs.controller_one; [!!c1.a, !!c1.key_down.a, !!c1.key_held.a] })
  $qvk.controller_key_up(1, 15)
  assert_equal([nil, true], observe { |a| c1 = a.inputs.controller_one; [c1.a, !!c1.key_up.a] })
  assert_nil(observe { |a| a.inputs.controller_one.key_up.a })
  $qvk.controller_key_up(1, 28)
  step
  e = assert_raise(RuntimeError) { $qvk.controller_key_event(1, 15, :key_sideways) }
  assert_equal("  * ERROR:\n  Layout#set_key failed for player_num: 1, raw_key: 15, event: key_sideways.\n\n", e.message)
  assert_equal("", inputs.controller_four.name)
  $qvk.controller_four_connected("Pad Four")
  assert_equal(["Pad Four", true], [inputs.controller_four.name, inputs.controller_four.connected])
  $qvk.controller_four_disconnected
  assert_equal(:keyboard, inputs.last_active)
end

assert('a controller press reported down and then held before any tick still reaches that tick as down') do
  # The engine reports keys each simulation step; a step that runs no game tick must not lose the press.
  $qvk.controller_key_down(1, 15)
  $qvk.controller_key_held(1, 15)
  got = observe { |a| c1 = a.inputs.controller_one; [!!c1.key_down.a, !!c1.key_held.a] }
  assert_equal([true, true], got)
  $qvk.controller_key_held(1, 15)
  assert_equal([false, true], observe { |a| c1 = a.inputs.controller_one; [!!c1.key_down.a, !!c1.key_held.a] })
  $qvk.controller_key_up(1, 15)
  step
end

assert('after a tick every controller label leaves key_down and key_up and stays held; second names reach their label') do
  labels = QVK::Controller::Keys::LABELS
  c = inputs.controller_two
  labels.each { |l| [c.key_down, c.key_up, c.key_held].each { |set| set.activate(l) } }
  seen = observe { |a| c2 = a.inputs.controller_two; [c2.key_down.truthy_keys, c2.key_up.truthy_keys] }
  assert_equal([labels, labels], seen)
  assert_equal([[], [], labels], [c.key_down.truthy_keys, c.key_up.truthy_keys, c.key_held.truthy_keys])
  labels.each { |l| c.key_held.deactivate(l) }
  assert_equal([], c.key_held.truthy_keys)
  [[:dpad_up, :directional_up], [:down_dpad, :directional_down], [:back, :select], [:guide, :home]].each do |second, label|
    c.key_down.activate(second)
    assert_equal([label], c.key_down.truthy_keys, second.to_s)
    c.key_down.deactivate(second)
    assert_equal([], c.key_down.truthy_keys, second.to_s)
  end
end

assert('sticks: the dead zone, y up positive, full deflection, exact cardinal angles') do
  c = inputs.controller_one
  [[3600, -3600, 0, 0, 0.0, 0.0, nil], [32767, 0, 32767, 0, 1.0, 0.0, 0.0], [0, -32768, 0, 32768, 0.0, 1.0, 90.0],
   [-32767, 0, -32767, 0, -1.0, 0.0, 180.0], [0, 32767, 0, -32767, 0.0, -1.0, 270.0],
   [16384, 0, 16384, 0, 0.5, 0.0, 0.0]].each do |x, y, xr, yr, xp, yp, angle|
    $qvk.left_analog_x_player_1(x)
    $qvk.left_analog_y_player_1(y)
    assert_equal([xr, yr, xp, yp, angle], [c.left_analog_x_raw, c.left_analog_y_raw, c.left_analog_x_perc,
                                           c.left_analog_y_perc, c.left_analog_angle], "#{x}, #{y}")
  end
  assert_equal([true, false], [c.left_analog_active?(threshold_perc: 0.5), c.left_analog_active?(threshold_perc: 0.6)])
  assert_equal(0.5, inputs.left_right_perc)
  $qvk.left_analog_x_player_1(0)
  $qvk.left_analog_y_player_1(0)
  assert_equal(0, inputs.left_right_perc)
end
