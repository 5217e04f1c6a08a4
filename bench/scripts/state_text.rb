# Saved game state text at sizes games reach: writing (serialize_state) and reading back
# (deserialize_state, the literal-only reader) of a flat Array of Integers, an Array of small Hashes
# and a Hash with many String keys, inside the engine's VM. Prints seconds per size.
# SIZES=1000,10000 limits the sizes (the old reader took minutes on the largest).

wanted = $qvk.getenv("SIZES").to_s
sizes = wanted.empty? ? [1_000, 10_000, 100_000, 200_000] : wanted.split(",").map(&:to_i)
shapes = {
  "Array of Integers" => ->(n) { (0...n).to_a },
  "Array of Hashes" => ->(n) { (0...n).map { |i| { x: i, y: -i * 0.5, name: "e#{i}" } } },
  # String keys: a Hash with tens of thousands of distinct Symbol keys is slow in the VM itself
  # (inserting 40,000 takes seconds), which would hide the reader's own cost.
  "Hash of String keys" => ->(n) { h = {}; n.times { |i| h["k#{i}"] = i }; h },
}
$stdout.puts "%-20s %9s %10s %10s %11s" % ["shape", "elements", "write s", "read s", "text bytes"]
shapes.each do |label, make|
  sizes.each do |n|
    value = make.call(n)
    write_s, text = timed { $qvk.serialize_state(value) }
    read_s, back = timed do
      begin
        $qvk.deserialize_state(text)
      rescue Exception => e
        e
      end
    end
    ok = back == value ? "" : "  (NOT READ BACK: #{back.is_a?(Exception) ? back.message[-80..-1] || back.message : back.class})"
    $stdout.puts "%-20s %9d %10.3f %10.3f %11d%s" % [label, n, write_s, read_s, text.length, ok]
  end
end
