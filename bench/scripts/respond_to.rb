# respond_to? inside the engine's VM: a defined name, a missing name on a plain object and on a
# Hash (the primitives' draw_override test), and a missing name on objects whose own
# respond_to_missing? ends in super (a game class, an entity). Every respond_to? that finds no
# method asks respond_to_missing?, so the missing-name rows show what that question costs.
# Prints ns per call (best of three runs) and the cost over the loop.

class Plain
  def one
    1
  end
end

class Dynamic
  def respond_to_missing?(name, include_all = false)
    name == :dyn || super
  end
end

N = 1_000_000
plain = Plain.new
hash = { x: 1, y: 2, w: 3, h: 4 }
dynamic = Dynamic.new
entity = $qvk.args.state.new_entity(:bench)

def row(label, object, name)
  [label, measure(N) { |n| i = 0; while i < n; object.respond_to?(name); i += 1; end }]
end

empty = measure(N) { |n| i = 0; while i < n; i += 1; end }
rows = []
rows << row('plain, defined', plain, :one)
rows << row('plain, missing', plain, :draw_override)
rows << row('Hash, missing', hash, :draw_override)
rows << row('own rtm + super, missing', dynamic, :other)
rows << row('entity, missing', entity, :draw_override)

$stdout.puts format('%-26s %10s %10s', 'respond_to?', 'ns/call', 'net ns')
rows.each { |label, ns| $stdout.puts format('%-26s %10.1f %10.1f', label, ns, ns - empty) }
$stdout.puts format('%-26s %10.1f (loop overhead per iteration)', 'empty loop', empty)
