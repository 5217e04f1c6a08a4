# The native Fn loops and the QVK::Fn functions and pretty printer.

class FnSink
  attr_reader :got

  def initialize
    @got = []
  end

  def take(e, i = nil)
    @got << [e, i]
  end
end

assert('Fn loops call the method or block per element; nil and empty lists') do
  sink = FnSink.new
  assert_nil(Fn.each_send([1, 2], sink, :take))
  assert_nil(Fn.each_with_index_send([:a], sink, "take"))
  assert_equal([[1, nil], [2, nil], [:a, 0]], sink.got)
  assert_nil(Fn.each_send(nil, sink, :take))
  assert_equal([2, 4], Fn.map([1, 2]) { |x| x * 2 })
  assert_equal([], Fn.map([]) { |x| x })
  seen = []
  Fn.each_with_index([:x, :y]) { |e, i| seen << [e, i] }
  assert_equal([[:x, 0], [:y, 1]], seen)
  assert_raise(ArgumentError) { Fn.each([1], ->(a, b) { a }) }
  assert_raise(TypeError) { Fn.map(5) { |x| x } }
  assert_true(Object.new.fn.equal?(Fn))
end

assert('QVK::Fn arithmetic and comparisons skip nil, flatten Arrays and give nil for bad values') do
  f = QVK::Fn
  cases = [
    [f.add(1, nil, 2), 3], [f.add, 0], [f.add(1, [2, 3]), 6], [f.sub(5), -5], [f.sub(10, 3, 2), 5],
    [f.sub, nil], [f.div(4), 0], [f.div(8, 0), nil], [f.div(8, 2), 4], [f.mul(2, 0), 0], [f.mul(0), 0],
    [f.mul, 1], [f.lt(3, 2, 1), 1], [f.lt(1, 2), nil], [f.gt(1, 2, 3), 3], [f.gte(1, 1), 1], [f.lte(2, 2, 1), 1],
    [f.and(1, 2), 2], [f.and(1, nil), nil], [f.and, true], [f.or(nil, false, 3), 3],
    [f.eq?(1, 1, 1), true], [f.eq?(1, 2), false], [f.eq?(1, nil), false], [f.add(1, Float::INFINITY), nil],
    [f.eq_any?(2, 1, 2), true], [f.aget(nil, 1), nil], [f.alength([1, 2]), 2],
    [f.amap([1], ->(x) { x + 1 }), [2]], [f.apply([1, 2], ->(a, b) { a + b }), 3],
    [f.areduce([1, 2], [], ->(e, acc) { acc + [e] }), [1, 2]], [f.array_hash(:a, 1), { a: 1 }],
    [f.gsub("abc", "a", "x", "b", "y"), "xyc"], [f.gsub("abc", ["a", "1"]), "1bc"]
  ]
  cases.each_with_index { |(got, expected), i| assert_equal(expected, got, "case #{i}") }
end

assert('pretty_format: short Hashes on one line with preferred keys first; long ones aligned') do
  assert_equal("\n{:x 1 :y 2 :a \"s\" :b :sym}\n", QVK::Fn.pretty_format({ b: :sym, a: "s", y: 2, x: 1 }))
  long = { aaaaaaaaaa: "x" * 30, bbbbbbbbbb: "y" * 30, cccccccccc: "z" * 30 }
  lines = QVK::Fn.pretty_format(long).split("\n")
  assert_equal("", lines[0])
  assert_equal("{:aaaaaaaaaa \"#{'x' * 30}\"", lines[1])
  assert_equal(" :bbbbbbbbbb \"#{'y' * 30}\"", lines[2])
  assert_equal("\n[1\n 2]\n", QVK::Fn.pretty_format([1, 2]))
end

assert('pretty_format_verbose writes an outline of nested values; unknown node types raise') do
  text = QVK::Fn.pretty_format_verbose({ a: [1] })
  expected = "* Hash (self)\n  :PROPERTIES:\n  :path: self\n  :length: 1\n  :END:\n" \
             "** a\n   :PROPERTIES:\n   :path: self[:a]\n   :key: a\n   :value: array\n   :END:\n" \
             "*** Array (self[:a])\n    :PROPERTIES:\n    :path: self[:a]\n    :length: 1\n    :END:\n" \
             "**** [0]\n     :PROPERTIES:\n     :path: self[:a][0]\n     :value: 1\n     :END:\n"
  assert_equal(expected, text)
  e = assert_raise(RuntimeError) { QVK::Fn.__org_s__({ level: 0, type: :vec2 }) }
  assert_true(e.message.end_with?(" not recognized."))
end
