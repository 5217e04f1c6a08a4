# Entity attribute access against Hash accessors, measured inside the engine's VM: an OpenEntity
# attribute read and write, a read of an attribute that was never set (the nil-punning arming
# path) and h.x, each the best of three runs of one million calls. Prints ns per call, the net
# figure after the empty loop, and the ratio to h.x.

N = 1_000_000
h = { x: 1 }
e = QVK::OpenEntity.new
e.x = 1
e.x
e.never_set_attribute # defines the shared reader once

empty = measure(N) { |n| i = 0; while i < n; i += 1; end }
rows = []
rows << ['h.x', measure(N) { |n| i = 0; while i < n; h.x; i += 1; end }]
rows << ['entity.x', measure(N) { |n| i = 0; while i < n; e.x; i += 1; end }]
rows << ['entity.x = v', measure(N) { |n| i = 0; while i < n; e.x = i; i += 1; end }]
rows << ['unset read', measure(N) { |n| i = 0; while i < n; e.never_set_attribute; i += 1; end }]
nil.unassign_method_missing

base = rows[0][1] - empty
$stdout.puts format('%-16s %10s %10s %8s', 'operation', 'ns/call', 'net ns', 'vs h.x')
rows.each do |label, ns|
  net = ns - empty
  $stdout.puts format('%-16s %10.1f %10.1f %8.2f', label, ns, net, net / base)
end
$stdout.puts format('%-16s %10.1f (loop overhead per iteration)', 'empty loop', empty)
