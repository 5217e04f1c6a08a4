# Hash attribute accessors, dynamic properties and the Hash class methods.
# Dynamic accessors accumulate on Hash for the life of the VM, so every test uses names of its own.

FIXED_KEYS = %w[x y dx dy x2 y2 x3 y3 w h text size_enum size_px alignment_enum vertical_alignment_enum
                pos z r g b a font tile_x tile_y tile_w tile_h source_x source_y source_w source_h
                flip_horizontally flip_vertically angle_anchor_x angle_anchor_y angle angle_x angle_y
                blendmode_enum at path anchor_x anchor_y s id area hypotenuse]

# Replaces Hash#__original_method_missing__ with a recorder for the block's duration.
def with_fallback_spy
  calls = []
  Hash.class_eval do
    alias_method :__spy_saved_fallback__, :__original_method_missing__
    define_method(:__original_method_missing__) { |*args, &block| calls << [args, block]; :fallback }
  end
  yield calls
ensure
  Hash.class_eval do
    alias_method :__original_method_missing__, :__spy_saved_fallback__
    remove_method :__spy_saved_fallback__
  end
end

assert('Hash fixed getters and setters use the key of their own name') do
  FIXED_KEYS.each_with_index do |name, i|
    key = name.to_sym
    assert_equal(i, { key => i }.send(name), name)
    assert_nil({ other: 1 }.send(name), name)
    h = {}
    assert_equal(:v, h.send("#{name}=", :v), "#{name}= returns its argument")
    assert_equal({ key => :v }, h, "#{name}= stores under #{key.inspect}")
    assert_equal(Hash, Hash.instance_method(key).owner, name)
  end
end

assert('Hash#x1, #y1 and #tick are second names of x, y and s') do
  h = { x: 1, y: 2 }
  assert_equal(1, h.x1)
  assert_equal(2, h.y1)
  h.x1 = 10
  h.y1 = 20
  assert_equal({ x: 10, y: 20 }, h)
  h.tick = 5
  assert_equal(5, h.s)
  assert_equal(5, h[:s])
  assert_equal(5, h.tick)
  assert_false(h.key?(:tick))
end

assert('Hash fixed accessors raise ArgumentError on a wrong argument count') do
  h = { x: 1, path: 'p' }
  e = assert_raise(ArgumentError) { h.x(1) }
  assert_equal('wrong number of arguments (given 1, expected 0)', e.message)
  assert_raise(ArgumentError) { h.path(1, 2) }
  e = assert_raise(ArgumentError) { h.send(:x=) }
  assert_equal('wrong number of arguments (given 0, expected 1)', e.message)
  e = assert_raise(ArgumentError) { h.send(:tick=, 1, 2) }
  assert_equal('wrong number of arguments (given 2, expected 1)', e.message)
  assert_equal({ x: 1, path: 'p' }, h)
end

assert('Hash accessors follow the default value and default proc') do
  assert_equal(7, Hash.new(7).w)
  with_proc = Hash.new { |_, key| "default #{key}" }
  assert_equal('default w', with_proc.w)
  assert_equal('default dyn_default_probe', with_proc.dyn_default_probe)
  assert_equal('default dyn_default_probe', with_proc.__get_hash_property__(:dyn_default_probe))
  assert_equal({}, with_proc)
end

assert('Hash setters refuse a frozen Hash and leave it unchanged') do
  h = { x: 1 }.freeze
  assert_raise(FrozenError) { h.x = 2 }
  assert_raise(FrozenError) { h.tick = 2 }
  assert_raise(FrozenError) { h.dyn_frozen_probe = 2 }
  assert_raise(FrozenError) { h.__set_hash_property__(:dyn_frozen_prop=, 2) }
  assert_equal({ x: 1 }, h)
  assert_equal(1, h.x)
end

assert('Hash dynamic getter is defined once on Hash and then answers every Hash') do
  assert_false(Hash.method_defined?(:dyn_probe))
  assert_nil({}.dyn_probe)
  assert_true(Hash.method_defined?(:dyn_probe))
  assert_equal(Hash, Hash.instance_method(:dyn_probe).owner)
  assert_equal(3, { dyn_probe: 3 }.dyn_probe)

  v = Vec2.new
  v[:dyn_probe] = 4
  def v.method_missing(name, *args)
    raise "method_missing reached for #{name}"
  end
  assert_equal(4, v.dyn_probe)
  assert_kind_of(Vec2, v)
end

assert('Hash dynamic getter ignores arguments once defined; before that one argument is not an accessor') do
  with_fallback_spy do |calls|
    assert_equal(:fallback, { dyn_late: 1 }.dyn_late(9))
    assert_equal([[[:dyn_late, 9], nil]], calls)
  end
  assert_false(Hash.method_defined?(:dyn_late))
  assert_equal(1, { dyn_late: 1 }.dyn_late)
  assert_equal(1, { dyn_late: 1 }.dyn_late(9))
end

assert('Hash dynamic setter stores under the name without "=" and returns its argument') do
  h = {}
  h.dyn_set_probe = 5
  assert_equal({ dyn_set_probe: 5 }, h)
  assert_equal(6, h.send(:dyn_set_probe=, 6))
  assert_true(Hash.method_defined?(:dyn_set_probe=))
  assert_false(Hash.method_defined?(:dyn_set_probe))
  e = assert_raise(ArgumentError) { h.send(:dyn_set_probe=, 1, 2) }
  assert_equal('wrong number of arguments (given 2, expected 1)', e.message)
  v = Vec2.new
  v.dyn_set_probe = 7
  assert_equal(7, v[:dyn_set_probe])
end

assert('Hash trailing underscore: the getter drops one, the setter keeps it') do
  assert_equal(Vec2, { class: Vec2 }.class_)
  h = {}
  h.dyn_under_ = 1
  assert_equal({ dyn_under_: 1 }, h)
  assert_nil(h.dyn_under_)
  h[:dyn_under] = 2
  assert_equal(2, h.dyn_under_)
  assert_equal(3, { dyn_under_: 3 }.dyn_under__)
end

assert('Hash#method_missing sends blocks, several arguments, "?" and "!" to the fallback') do
  with_fallback_spy do |calls|
    block = proc { 1 }
    assert_equal(:fallback, {}.dyn_block_probe(&block))
    assert_equal(:fallback, {}.dyn_block_probe2(4) { 2 })
    assert_equal(:fallback, {}.dyn_two_probe(1, 2))
    # A direct call: the interpreter's send garbles the arguments it hands to method_missing.
    assert_equal(:fallback, {}.method_missing(:dyn_two_probe=, 1, 2))
    assert_equal(:fallback, { dyn_q_probe?: 1 }.dyn_q_probe?)
    assert_equal(:fallback, {}.dyn_bang_probe!(3))
    assert_equal([[:dyn_block_probe], [:dyn_block_probe2, 4], [:dyn_two_probe, 1, 2], [:dyn_two_probe=, 1, 2],
                  [:dyn_q_probe?], [:dyn_bang_probe!, 3]], calls.map(&:first))
    assert_true(calls[0][1].equal?(block))
    assert_equal(2, calls[1][1].call)
    assert_equal([nil], calls[2..-1].map(&:last).uniq)
  end
  %i[dyn_block_probe dyn_block_probe2 dyn_two_probe dyn_two_probe= dyn_q_probe? dyn_bang_probe!].each do |name|
    assert_false(Hash.method_defined?(name), name)
  end
end

assert('Hash names the dynamic rules refuse raise the undefined-method error') do
  e = assert_raise(StandardError) { {}.dyn_refused_probe(1) }
  assert_true(e.message.include?('dyn_refused_probe'), e.message)
  e = assert_raise(StandardError) { {}.dyn_refused_probe? }
  assert_true(e.message.include?('dyn_refused_probe?'), e.message)
end

assert('Hash#__get_hash_property__ and #__set_hash_property__') do
  h = { dyn_prop: 1 }
  assert_equal(1, h.__get_hash_property__(:dyn_prop))
  assert_true(Hash.method_defined?(:dyn_prop))
  assert_equal(9, h.__set_hash_property__(:dyn_prop_w=, 9))
  assert_equal({ dyn_prop: 1, dyn_prop_w: 9 }, h)
  assert_true(Hash.method_defined?(:dyn_prop_w=))
  assert_raise(ArgumentError) { h.__get_hash_property__ }
  assert_raise(ArgumentError) { h.__get_hash_property__(:a, :b) }
  assert_raise(ArgumentError) { h.__set_hash_property__(:a=) }
end

assert('Hash.merge copies the first Hash with its class and default, then merges') do
  a = Vec2.new(0)
  a[:x] = 1
  b = { x: 2, y: 3 }
  m = Hash.merge(a, b)
  assert_kind_of(Vec2, m)
  assert_equal({ x: 2, y: 3 }, m)
  assert_equal(0, m[:missing])
  assert_equal({ x: 1 }, a)
  assert_false(m.equal?(a))

  with_proc = Hash.new { |_, k| k }
  assert_equal(:zz, Hash.merge(with_proc, {}).zz)

  frozen = { x: 1 }.freeze
  assert_equal({ x: 1, y: 2 }, Hash.merge(frozen, { y: 2 }))
  assert_equal({ k: [1, 2] }, Hash.merge({ k: 1 }, { k: 2 }) { |_, old, new| [old, new] })
  e = assert_raise(ArgumentError) { Hash.merge({}) }
  assert_equal('wrong number of arguments (given 1, expected 2)', e.message)
  assert_raise(TypeError) { Hash.merge({}, [1]) }
end

assert('Hash.merge! merges in place, the block only for keys the target holds') do
  a = { a: 1 }
  seen = []
  r = Hash.merge!(a, { a: 2, b: 3 }) { |k, old, new| seen << k; old + new }
  assert_true(r.equal?(a))
  assert_equal({ a: 3, b: 3 }, a)
  assert_equal([:a], seen)

  present = { f: false }
  Hash.merge!(present, { f: 1 }) { |_, old, new| [old, new] }
  assert_equal({ f: [false, 1] }, present)

  plain = { z: 1, a: 1 }
  Hash.merge!(plain, { b: 2, z: 3 })
  assert_equal([[:z, 3], [:a, 1], [:b, 2]], plain.to_a)

  frozen = { a: 1 }.freeze
  calls = 0
  assert_raise(FrozenError) { Hash.merge!(frozen, { a: 2 }) { calls += 1 } }
  assert_raise(FrozenError) { Hash.merge!(frozen, { a: 2 }) }
  assert_equal({ a: 1 }, frozen)
  assert_equal(0, calls)
  assert_raise(ArgumentError) { Hash.merge!({}, {}, {}) }
end

assert('Hash.find_all and Hash.select pick key and value pairs') do
  h = { a: 1, b: 2 }
  assert_equal([[:b, 2]], Hash.find_all(h) { |_, v| v > 1 })
  assert_equal([[:a, 1]], Hash.select(h) { |k, _| k == :a })
  assert_equal([], Hash.find_all({}) { true })
  assert_kind_of(Enumerator, Hash.find_all(h))
  assert_equal([[:a, 1], [:b, 2]], Hash.select(h).to_a)
end

assert('Hash.find_all visits the keys the Hash had when it started') do
  h = { a: 1, b: 2 }
  visited = []
  r = Hash.find_all(h) do |k, v|
    visited << [k, v]
    h.delete(:b)
    h[:c] = 3
    true
  end
  assert_equal([[:a, 1], [:b, nil]], visited)
  assert_equal([[:a, 1], [:b, nil]], r)
end
