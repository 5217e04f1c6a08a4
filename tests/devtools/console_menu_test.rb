# The console's button bar driven by real mouse events through the event bridge: which buttons a
# state shows, a click on a button is taken from the game, a click elsewhere is left to it.

$clock = 400_000

# Clicks at a point in grid coordinates (the bridge takes window coordinates, y down).
def click_at(x, y)
  $qvk.mouse_move_relative(x, 720 - y, 0, 0)
  $qvk.mouse_button_pressed(1)
  $qvk.mouse_button_up(1)
end

def button(id)
  $qvk.console.menu.buttons.find { |b| b[:id] == id }
end

def click_button(id)
  rect = button(id)[:rect]
  click_at(rect[:x] + rect[:w] / 2, rect[:y] + rect[:h] / 2)
end

step(3)
$game_clicks = []
def tick(args)
  $game_clicks << args.inputs.mouse.click.x.to_i if args.inputs.mouse.click
end
console = $qvk.console
console.show
step(2)

assert('a hidden menu shows one button in the top-right cells; its click opens all eleven') do
  assert_equal([:show_menu], console.menu.buttons.map { |b| b[:id] })
  rect = button(:show_menu)[:rect]
  assert_equal([1162, 622, 100, 48], [rect[:x], rect[:y], rect[:w], rect[:h]])
  click_button(:show_menu)
  step(2)
  assert_equal([], $game_clicks)
  ids = console.menu.buttons.map { |b| b[:id] }
  assert_equal(11, ids.length)
  assert_equal(%i[close docs framerate_diagnostics hide_menu itch_wizard record replay reset scroll_down
                  scroll_end scroll_up], ids.sort)
  labels = button(:framerate_diagnostics)[:primitives].select { |p| p[:primitive_marker] == :label }.map { |p| p[:text] }
  assert_equal(%w[framerate diagnostics], labels)
end

assert('a click outside every button reaches the game') do
  click_at(300, 300)
  step
  assert_equal([300], $game_clicks)
end

assert('the scroll buttons move the log offset') do
  200.times { |i| console.add_text("line #{i}") }
  click_button(:scroll_up)
  step
  assert_true(console.log_offset > 0)
  click_button(:scroll_end)
  step
  assert_equal(0, console.log_offset)
end

assert('close console hides the console and the menu; the next opening shows only show menu') do
  click_button(:close)
  step
  assert_true(console.hidden?)
  console.show
  step
  assert_equal([:show_menu], console.menu.buttons.map { |b| b[:id] })
end
