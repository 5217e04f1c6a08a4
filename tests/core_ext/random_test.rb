# The seeded generator that replaces the interpreter's random gem.

assert('srand then rand follows the seed') do
  srand(42)
  assert_equal([42, 67, 76, 14, 26], 5.times.map { rand(100) })
end

assert('a Random object with a seed is its own sequence') do
  assert_equal(45, Random.new(1).rand(100))
  g = Random.new(99)
  h = Random.new(99)
  assert_equal(3.times.map { g.rand(1000) }, 3.times.map { h.rand(1000) })
end

assert('shuffle takes a generator and leaves the receiver alone') do
  list = [1, 2, 3, 4, 5]
  assert_equal([2, 3, 5, 4, 1], list.shuffle(Random.new(1)))
  assert_equal([1, 2, 3, 4, 5], list)
  assert_raise(TypeError) { list.shuffle(5) }
end

assert('rand without a limit answers a Float in [0, 1)') do
  10.times do
    f = rand
    assert_kind_of(Float, f)
    assert_true(f >= 0.0 && f < 1.0)
  end
end
