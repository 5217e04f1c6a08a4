# Reading replay files (QVK::Recording.parse_replay) of growing length inside the engine's VM: the
# lines are what a recording writes (key, mouse and text events). Prints seconds and µs per line.
# LINES=1000,10000 limits the sizes.

def replay_text(n)
  entries = Array.new(n) do |i|
    tick = i / 4
    case i % 4
    when 0 then [:key_down_raw, 119, 0, 2, i + 1, tick]
    when 1 then [:mouse_move, 640.0 + i % 100, 360.5, 2, i + 1, tick]
    when 2 then [:textinput, "w, [x]", 0, 1, i + 1, tick]
    else [:mouse_wheel, 0.0, -1.0, 1.0, 3, i + 1, tick]
    end
  end
  QVK::Recording.replay_text(n / 4 + 10, 42, "2024-01-01 00:00:00 +0000", entries)
end

wanted = $qvk.getenv("LINES").to_s
sizes = wanted.empty? ? [1_000, 10_000, 100_000, 1_000_000] : wanted.split(",").map(&:to_i)
$stdout.puts "%9s %10s %12s" % ["lines", "read s", "µs per line"]
sizes.each do |n|
  text = replay_text(n)
  t0 = now_ns
  data = QVK::Recording.parse_replay(text, "bench.txt")
  took = (now_ns - t0) / 1e9
  read = data[:input_history].values.map(&:length).sum
  raise "read #{read} entries of #{n}" unless read == n
  $stdout.puts "%9d %10.3f %12.2f" % [n, took, took * 1e6 / n]
end
