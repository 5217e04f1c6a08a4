# A simulated controller one: each row holds a button from its first tick to its last.
# Run with: ./run.sh samples/platformer --eval simulated_pad.rb
PRESSES = [
  [30, 120, :right],
  [60, 64, :a],
  [140, 200, :left],
]

# The engine's numbers of the controller buttons.
PAD_BUTTONS = { up: 1, down: 2, left: 3, right: 4, start: 13, b: 14, a: 15, x: 16, y: 17,
                l1: 18, r1: 19, l3: 20, r3: 21, l2: 22, r2: 23, select: 28, home: 29 }

# A button goes down in its first tick, is held in the ticks after it (a real pad reports held
# buttons every tick too) and comes up in the tick after its last.
def drive_simulated_pad
  t = Kernel.tick_count
  PRESSES.each do |first, last, button|
    raw = PAD_BUTTONS.fetch(button)
    if t == first
      $qvk.key_down_player_one(raw)
    elsif t > first && t <= last
      $qvk.key_held_player_one(raw)
    elsif t == last + 1
      $qvk.key_up_player_one(raw)
    end
  end
  $qvk.schedule_callback(t + 1) { drive_simulated_pad }
end

$qvk.controller_one_connected("Simulated controller")
$qvk.schedule_callback(0) { drive_simulated_pad }
