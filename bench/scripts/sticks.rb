# The stick calls of the event bridge, measured inside the engine's VM: the engine makes sixteen a
# step; a stick that moves writes its controller's raw and perc values. Prints ns per call of a
# moving stick (the value alternates, so no call is skipped as a repeat) and of a stick held still.

N = 200_000
moving = [12_000, -12_000]

empty = measure(N) { |n| i = 0; while i < n; i += 1; end }
rows = []
rows << ['left x, moving', measure(N) { |n| i = 0; while i < n; $qvk.left_analog_x_player_1(moving[i & 1]); i += 1; end }]
rows << ['right y, moving', measure(N) { |n| i = 0; while i < n; $qvk.right_analog_y_player_4(moving[i & 1]); i += 1; end }]
rows << ['left x, still', measure(N) { |n| i = 0; while i < n; $qvk.left_analog_x_player_2(500); i += 1; end }]

$stdout.puts format('%-20s %10s %10s', 'call', 'ns/call', 'net ns')
rows.each { |label, ns| $stdout.puts format('%-20s %10.1f %10.1f', label, ns, ns - empty) }
$stdout.puts format('%-20s %10.1f (loop overhead per iteration)', 'empty loop', empty)
