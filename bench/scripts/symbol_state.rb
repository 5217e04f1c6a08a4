# Saved game state with many Symbols, inside the engine's VM: seconds to write (serialize_state) and
# read back (deserialize_state) a Hash of n Symbol keys, a text of n new Symbol values, and an Array
# of n small entities with the same few keys. This interpreter hashes every Symbol alike and finds a
# new Symbol by a walk that grows with the ones it holds, so the first two grow with n * n; past the
# limits of saved state text (4096) writing and reading refuse them, and the figure is the time the
# refusal took. SIZES=1024,4096 picks sizes; a Hash is built for writing only up to 8192 keys (the VM
# takes seconds to build larger ones itself).

wanted = $qvk.getenv("SIZES").to_s
sizes = wanted.empty? ? [1_024, 2_048, 4_096, 8_192, 100_000] : wanted.split(",").map(&:to_i)
run = 0

def outcome(seconds, result)
  return "%9.3f  refused" % seconds if result.is_a?(Exception)
  "%9.3f" % seconds
end

def attempt
  yield
rescue Exception => e
  e
end

$stdout.puts "%-26s %8s %18s %18s" % ["shape", "n", "write s", "read s"]
sizes.each do |n|
  run += 1
  # Names no earlier run made, so that each read meets new Symbols as a game's first load does.
  names = (0...n).map { |i| "r#{run}k#{i}" }
  text = "{" + names.each_with_index.map { |name, i| ":#{name}=>#{i}" }.join(", ") + "}"
  write = "-"
  if n <= 8_192
    hash = {}
    names.each_with_index { |name, i| hash[name.to_sym] = i }
    write = outcome(*timed { attempt { $qvk.serialize_state(hash) } })
    text = text.gsub(":r#{run}k", ":q#{run}k")  # read the Hash's text with Symbols not yet made
  end
  read = outcome(*timed { attempt { $qvk.deserialize_state(text) } })
  $stdout.puts "%-26s %8d %18s %18s" % ["Hash of new Symbol keys", n, write, read]

  values = "[" + (0...n).map { |i| ":v#{run}x#{i}" }.join(", ") + "]"
  read = outcome(*timed { attempt { $qvk.deserialize_state(values) } })
  $stdout.puts "%-26s %8d %18s %18s" % ["Array of new Symbols", n, "-", read]

  entities = (0...n).map { |i| { entity_id: i, x: i, y: -i, kind: :enemy, name: "e#{i}" } }
  write_s, saved = timed { attempt { $qvk.serialize_state(entities) } }
  read = saved.is_a?(Exception) ? "-" : outcome(*timed { attempt { $qvk.deserialize_state(saved) } })
  $stdout.puts "%-26s %8d %18s %18s" % ["Array of entities", n, outcome(write_s, saved), read]
end
