# Hash attribute accessors against plain Hash indexing, and the native Array.map against the block
# form, measured inside the engine's VM. Prints ns per call and the ratio to h[:x].

N = 1_000_000
h = { x: 1, y: 2, w: 3, h: 4 }
{ some_dynamic_name: 5 }.some_dynamic_name # defines the dynamic getter once

empty = measure(N) { |n| i = 0; while i < n; i += 1; end }
rows = []
rows << ['h[:x]', measure(N) { |n| i = 0; while i < n; h[:x]; i += 1; end }]
rows << ['h.x', measure(N) { |n| i = 0; while i < n; h.x; i += 1; end }]
rows << ['h.x = v', measure(N) { |n| i = 0; while i < n; h.x = i; i += 1; end }]
dyn = { some_dynamic_name: 5 }
rows << ['dynamic getter', measure(N) { |n| i = 0; while i < n; dyn.some_dynamic_name; i += 1; end }]

arr = (1..1000).to_a
M = 2000
map_block = measure(M) { |n| i = 0; while i < n; arr.map { |e| e + 1 }; i += 1; end }
map_native = measure(M) { |n| i = 0; while i < n; Array.map(arr) { |e| e + 1 }; i += 1; end }

base = rows[0][1] - empty
$stdout.puts format('%-16s %10s %10s %8s', 'operation', 'ns/call', 'net ns', 'vs h[:x]')
rows.each do |label, ns|
  net = ns - empty
  $stdout.puts format('%-16s %10.1f %10.1f %8.2f', label, ns, net, net / base)
end
$stdout.puts format('%-16s %10.1f (loop overhead per iteration)', 'empty loop', empty)
$stdout.puts format('%-16s %10.1f ns per 1000-element map', 'arr.map { }', map_block)
$stdout.puts format('%-16s %10.1f ns per 1000-element map (%.2fx faster)', 'Array.map', map_native, map_block / map_native)
