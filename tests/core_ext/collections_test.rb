# Array class methods, Array#value, Enumerable.find_all and String.split.

assert('Array.map and Array.map_with_index make new Arrays') do
  src = [1, 2, 3]
  assert_equal([2, 4, 6], Array.map(src) { |e| e * 2 })
  assert_equal([[1, 0], [2, 1], [3, 2]], Array.map_with_index(src) { |e, i| [e, i] })
  assert_equal([1, 2, 3], src)
  calls = 0
  assert_equal([], Array.map([]) { calls += 1 })
  assert_equal(0, calls)
end

assert('Array.each and Array.each_with_index return nil') do
  seen = []
  assert_nil(Array.each([:a, :b]) { |e| seen << e })
  assert_nil(Array.each_with_index([:a, :b]) { |e, i| seen << [e, i] })
  assert_equal([:a, :b, [:a, 0], [:b, 1]], seen)
  assert_nil(Array.each([]) { raise 'not called' })
end

assert('Array filtering forms keep order; the "!" forms return the same Array') do
  src = [1, nil, 2, false, 3]
  assert_equal([nil, 2, false], Array.reject(src) { |e| e.is_a?(Integer) && e % 2 == 1 })
  assert_equal([1, 3], Array.select(src) { |e| e.is_a?(Integer) && e % 2 == 1 })
  assert_equal([1, 3], Array.find_all(src) { |e| e.is_a?(Integer) && e % 2 == 1 })
  assert_equal([false, 1], Array.compact([nil, false, 1]))
  assert_equal([2, 6], Array.filter_map(src) { |e| e * 2 if e.is_a?(Integer) && e != 2 })
  assert_equal([1, 1, 2, 2], Array.flat_map([1, 2]) { |e| [e, e] })
  assert_equal([1, nil, 2, false, 3], src)

  a = [1, 2, 3, 4]
  assert_true(Array.reject!(a) { |e| e % 2 == 0 }.equal?(a))
  assert_equal([1, 3], a)
  assert_true(Array.reject!(a) { false }.equal?(a))
  assert_equal([1, 3], a)
  b = [1, 2, 3, 4]
  assert_true(Array.select!(b) { |e| e > 2 }.equal?(b))
  assert_equal([3, 4], b)
  c = [nil, 1, nil, false]
  assert_true(Array.compact!(c).equal?(c))
  assert_equal([1, false], c)
  assert_true(Array.compact!(c).equal?(c))
  d = [1, 2]
  assert_true(Array.map!(d) { |e| e * 10 }.equal?(d))
  assert_equal([10, 20], d)
end

assert('Array class methods name themselves in the non-Array TypeError') do
  received = { a: 1 }
  { map: 'map', map!: 'map!', map_with_index: 'map_with_index', each: 'each',
    each_with_index: 'each_with_index', reject: 'reject', reject!: 'reject!', find_all: 'select',
    select: 'select', select!: 'select!', compact: 'compact', compact!: 'compact!',
    filter_map: 'filter_map', flat_map: 'flat_map' }.each do |method, name|
    e = assert_raise(TypeError) { Array.send(method, received) { true } }
    assert_equal("~Array::#{name}~ expects an array, but received #{received.to_s}.", e&.message, method)
  end
  e = assert_raise(TypeError) { Array.each(nil) { } }
  assert_equal('~Array::each~ expects an array, but received .', e.message)
end

assert('Array class methods demand a block, except compact') do
  %i[map map! map_with_index each each_with_index reject reject! find_all select select! filter_map
     flat_map].each do |method|
    assert_raise(ArgumentError) { Array.send(method, [1]) }
  end
  assert_equal([1], Array.compact([1]) { raise 'not called' })
end

assert('Array.flat_map refuses a block result that is not an Array') do
  e = assert_raise(TypeError) { Array.flat_map([1]) { |e| e } }
  assert_equal('~Array::flat_map~ expects a block that returns an array, but received 1.', e.message)
end

assert('Array "!" forms refuse a frozen Array before running the block') do
  a = [1, 2].freeze
  calls = 0
  %i[map! reject! select!].each do |method|
    assert_raise(FrozenError) { Array.send(method, a) { calls += 1 } }
  end
  assert_raise(FrozenError) { Array.compact!(a) }
  assert_equal(0, calls)
  assert_equal([1, 2], a)
end

assert('Array walks stay within the Array when the block changes it') do
  a = [1, 2, 3, 4]
  seen = []
  Array.each(a) { |e| seen << e; a.pop }
  assert_equal([1, 2], seen)
  b = [1, 2]
  assert_equal([1, 2], Array.map(b) { |e| b << e; e })
  c = [1, 2, 3, 4]
  visited = 0
  Array.reject!(c) { |e| visited += 1; c.clear if e == 2; false }
  assert_equal(2, visited)
  assert_equal(2, c.size)
end

assert('Array#value reads an element or nil') do
  a = [10, 20, 30]
  [[0, 10], [2, 30], [-1, 30], [-3, 10], [3, nil], [-4, nil]].each do |index, expected|
    assert_equal(expected, a.value(index), "value(#{index})")
  end
  assert_raise(TypeError) { a.value('1') }
  assert_raise(ArgumentError) { a.value }
end

assert('Enumerable.find_all and Enumerable.select call the block object per element') do
  assert_equal([2, 3], Enumerable.find_all([1, 2, 3]) { |e| e > 1 })
  assert_equal([1], Enumerable.select([1, nil, false]) { |e| e })
  list = [1, 2]
  seen = []
  r = Enumerable.find_all(list) { |e| seen << e; list << 3 if e == 2; true }
  assert_equal([1, 2, 3], seen)
  assert_equal([1, 2, 3], r)
  assert_kind_of(Enumerator, Enumerable.find_all([1]))
  assert_raise(TypeError) { Enumerable.find_all({ a: 1 }) { true } }
end

assert('String.split on one-byte separators') do
  [
    ['a,,b', ',', nil, ['a', '', 'b']],
    [',a', ',', nil, ['', 'a']],
    ['a,b,', ',', nil, ['a', 'b']],
    ['a,b,c', ',', 2, ['a', 'b,c']],
    ['a,b,c', ',', 1, ['a,b,c']],
    ['a,b,c', ',', 0, ['a', 'b', 'c']],
    ['a,', ',', 2, ['a', '']],
    ['a,', ',', 1, ['a,']],
    ['a,', ',', -1, ['a']],
    ['a,b,', ',', 2, ['a', 'b', '']],
    ['a,,', ',', 5, ['a', '']],
    [',,a,,b,,', ',', nil, ['', '', 'a', '', 'b']],
    [',', ',', nil, []],
    [',', ',', -3, []],
    [',', ',', 0, []],
    [',', ',', 2, ['', '']],
    ['abc', ',', nil, ['abc']],
    ['a', ',', 1, ['a']],
    ['', ',', nil, []],
    ['a  b', nil, nil, ['a', '', 'b']],
    [' a', ' ', nil, ['', 'a']],
    ['a b', nil, 1, ['a b']],
    ['abc', '', nil, ['a', 'b', 'c']],
    ['abc', '', 2, ['a', 'bc']],
    ['abc', '', 0, ['a', 'b', 'c']],
    ['abc', '', 7, ['a', 'b', 'c']],
    ['', '', nil, []],
  ].each do |text, separator, limit, expected|
    actual = limit.nil? ? String.split(text, separator) : String.split(text, separator, limit)
    assert_equal(expected, actual, "split(#{text.inspect}, #{separator.inspect}, #{limit.inspect})")
  end
  assert_equal(['a', 'b'], String.split('a b'))
  assert_equal([], String.split(nil, ','))
end

assert('String.split of the separator alone with limit 1 answers the separator itself') do
  sep = ','
  r = String.split(',', sep, 1)
  assert_equal([','], r)
  assert_true(r[0].equal?(sep))
end

assert('String.split on an empty separator splits bytes, not characters') do
  pieces = String.split("\u00e9a", '')
  assert_equal([1, 1, 1], pieces.map(&:bytesize))
  assert_equal("\u00e9a", pieces.join)
end

assert('String.split defers longer separators to the interpreter split') do
  assert_equal(['a', 'b', 'c'], String.split('a, b, c', ', '))
  assert_equal(['a', 'b, c'], String.split('a, b, c', ', ', 2))
  String.class_eval do
    define_method(:__original_split__) { |*args| [:original, self, *args] }
  end
  begin
    assert_equal([:original, 'a, b', ', '], String.split('a, b', ', '))
    assert_equal([:original, 'a, b', ', ', 3], String.split('a, b', ', ', 3))
  ensure
    String.class_eval { remove_method :__original_split__ }
  end
end

assert('String.split argument errors') do
  assert_raise(ArgumentError) { String.split }
  assert_raise(TypeError) { String.split(1, ',') }
  assert_raise(TypeError) { String.split('a', 1) }
  assert_raise(TypeError) { String.split('a', ',', '2') }
end
