# The accessibility emulation driven by keys through the runtime's own event bridge: focus moves
# over the game's nodes in reading order, each move is announced, Enter on a button becomes an
# activation and then a click at its centre, and the game sees no other input meanwhile.

$clock = 300_000

KEYS = { right: 1073741903, left: 1073741904, enter: 13, backspace: 8, m: 109, i: 105 }.freeze

def press(name)
  $qvk.key_down_raw(KEYS[name], 0)
  step
  $qvk.key_up_raw(KEYS[name], 0)
  step
  $qvk.notification_message
end

# The first passes load app/main.rb, whose empty tick would replace this one.
step(3)

$game_saw = []
def tick(args)
  args.outputs.a11y[:title] = { a11y_text: "Settings", a11y_trait: :label, x: 100, y: 600, w: 200, h: 40 }
  args.outputs.a11y[:play] = { a11y_text: "Play", a11y_trait: :button, x: 100, y: 300, w: 100, h: 50 }
  args.outputs.a11y[:load] = { a11y_text: "Load", a11y_trait: :button, x: 300, y: 300, w: 100, h: 50 }
  args.outputs.a11y[:quit] = { a11y_text: "Quit", a11y_trait: :button, x: 500, y: 300, w: 100, h: 50 }
  $game_saw << [:key, Kernel.tick_count] if args.inputs.keyboard.key_down.truthy_keys.any?
  $game_saw << [:activated, args.inputs.a11y[:activated_id]] if args.inputs.a11y[:activated]
  $game_saw << [:click, args.inputs.mouse.click.x, args.inputs.mouse.click.y] if args.inputs.mouse.click
end

assert('enabling announces it and makes a11y_enabled? true') do
  $qvk.a11y_enable!
  assert_true($qvk.a11y_enabled?)
  assert_equal("A11y Emulation: Enabled", $qvk.notification_message)
  step
end

assert('Right walks the nodes top to bottom, left to right, announcing buttons as buttons') do
  # The first action focuses the first node in reading order, the label at the top.
  assert_equal("Settings", press(:i))
  assert_equal("title", $qvk.a11y_emulation.current_element_key)
  announced = [press(:right), press(:right), press(:right)]
  assert_equal(["Play . Button.", "Load . Button.", "Quit . Button."], announced)
  assert_equal("Load . Button.", press(:left))
  assert_equal([], $game_saw.select { |e| e[0] == :key }, "the game saw keys while the emulation ran")
end

assert('Backspace and M on a focused node do nothing') do
  before = $qvk.a11y_emulation.current_element_key
  assert_equal("Load . Button.", press(:backspace))
  assert_equal("Load . Button.", press(:m))
  assert_equal(before, $qvk.a11y_emulation.current_element_key)
end

assert('Enter on a button activates it, and a click follows at its centre') do
  $game_saw.clear
  press(:enter)
  step(12)
  assert_equal([:activated, "load"], $game_saw.find { |e| e[0] == :activated })
  assert_equal([:click, 350, 325], $game_saw.find { |e| e[0] == :click })
end

assert('the focused node gets a red outline and its id; every node a faint one') do
  reserved = $qvk.args.outputs.reserved
  borders = reserved.select { |p| p[:primitive_marker] == :border }
  focus = borders.find { |b| b[:a] == 255 }
  assert_equal([298, 298, 104, 54], [focus[:x], focus[:y], focus[:w], focus[:h]])
  assert_equal(4, borders.count { |b| b[:a] == 128 })
  assert_equal(2, reserved.count { |p| p[:text] == "load" })
end

assert('Ctrl+R switches the emulation off instead of resetting the game') do
  tick_before = Kernel.tick_count
  $qvk.key_down_raw(1073742048, 64) # left control
  $qvk.key_down_raw(114, 64)        # r
  step
  $qvk.key_up_raw(114, 0)
  $qvk.key_up_raw(1073742048, 0)
  step
  assert_false($qvk.a11y_enabled?)
  assert_true(Kernel.tick_count > tick_before, "the game was reset")
end
