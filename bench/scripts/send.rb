# Calls by name against direct calls, measured inside the engine's VM: send and __send__ to a
# defined method (the common case), with a String name, through Symbol#to_proc, and to a method
# that method_missing answers. Prints ns per call (best of three runs) and the cost over the loop.

class Target
  def one(v)
    v
  end

  def method_missing(name, *args)
    args
  end
end

N = 1_000_000
o = Target.new
one = :one.to_proc

empty = measure(N) { |n| i = 0; while i < n; i += 1; end }
rows = []
rows << ['o.one(1)', measure(N) { |n| i = 0; while i < n; o.one(1); i += 1; end }]
rows << ['send(:one, 1)', measure(N) { |n| i = 0; while i < n; o.send(:one, 1); i += 1; end }]
rows << ['__send__(:one, 1)', measure(N) { |n| i = 0; while i < n; o.__send__(:one, 1); i += 1; end }]
rows << ['send("one", 1)', measure(N) { |n| i = 0; while i < n; o.send("one", 1); i += 1; end }]
rows << [':one.to_proc', measure(N) { |n| i = 0; while i < n; one.call(o, 1); i += 1; end }]
rows << ['o.missing(1)', measure(N) { |n| i = 0; while i < n; o.missing(1); i += 1; end }]
rows << ['send(:missing, 1)', measure(N) { |n| i = 0; while i < n; o.send(:missing, 1); i += 1; end }]

$stdout.puts format('%-20s %10s %10s', 'call', 'ns/call', 'net ns')
rows.each { |label, ns| $stdout.puts format('%-20s %10.1f %10.1f', label, ns, ns - empty) }
$stdout.puts format('%-20s %10.1f (loop overhead per iteration)', 'empty loop', empty)
