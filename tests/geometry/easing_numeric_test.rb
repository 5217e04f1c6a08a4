# Easing functions and the numeric extensions.

E = QVK::Easing

assert('ease with definition chains, clamped') do
  assert_near(0.5, E.ease(0, 30, 60))
  assert_near(0.25, E.ease(0, 30, 60, :quad))
  assert_near(1, E.ease(0, 90, 60))
  assert_near(0.75, E.ease(0, 30, 60, :quad, :flip))
  assert_near(1.0, E.ease(0, 30, 60, ->(y, _s, _d) { y * 2 }))
  seen = nil
  E.ease(5, 30, 60, ->(y, s, d) { seen = [s, d]; y })
  assert_equal([5, 60], seen)
  missing = assert_raise(RuntimeError) { E.ease(0, 30, 60, :nonexistent) }
  assert_true(missing.message.start_with?("* ERROR - :nonexistent method missing on ~"), missing.message) if missing
  e = assert_raise(RuntimeError) { E.ease(0, 30, 60, "quad") }
  assert_true(e.message.include?("I don't know how to execute easing function with definition quad."), e.message) if e
  assert_near(0.03125, E.quint(0.5))
  assert_near(0.0625, E.quart(0.5))
end

assert('duration 0 answers the end value, and the start value before it starts') do
  assert_near(1, E.ease(10, 10, 0))
  assert_near(0, E.ease(10, 5, 0))
  assert_near(1, E.ease_spline(10, 10, 0, [[0, 0.5, 0.5, 1]]))
  assert_near(0, E.ease_spline(10, 5, 0, [[0, 0.5, 0.5, 1]]))
  assert_near(0, E.ease_spline(10, 5, 20, [[0, 0.5, 0.5, 1]]))
end

assert('splines') do
  assert_near(1, E.ease_spline(0, 60, 60, [[0, 0.5, 0.5, 1]]))
  assert_near(0.5, E.ease_spline(0, 30, 60, [[0, 0, 1, 1]]))
  assert_near(0.5, E.spline(0, 30, 60, [[0, 0, 1, 1]]))
end

assert('smooth functions by time and by percentage') do
  args = { start_at: 0, duration: 100, tick_count: 50, power: 2 }
  assert_near(0.25, E.smooth_start(**args))
  assert_near(0.75, E.smooth_stop(**args))
  assert_near(0.5, E.smooth_step(**args))
  assert_near(0.75, E.smooth_start(**args, flip: true))
  assert_near(15.0, E.smooth_start(initial: 10, final: 20, perc: 0.5))
  assert_near(0, E.smooth_start(start_at: 100, duration: 10, tick_count: 50))
  e = assert_raise(RuntimeError) { E.smooth_start(start_at: 0) }
  if e
    assert_true(e.message.start_with?("* ERROR: Easing::smooth_start failed to resolve parameters.\n"), e.message)
    assert_true(e.message.include?("start_at: 0, end_at: REQUIRED"), e.message)
    assert_true(e.message.include?("duration: REQUIRED"), e.message)
  end
end

assert('numeric clamps, timing and towards') do
  cases = [
    [3.clamp_wrap(0, 2), 0], [-1.clamp_wrap(0, 2), 2], [5.clamp(0), 5], [5.clamp(0, 3), 3],
    [100.elapsed?(60, 160), false], [100.elapsed?(60, 161), true], [100.new?(100), true],
    [7.towards(10, 2), 9], [9.towards(10, 2), 10], [10.towards(10, 2), 10],
    [5.remap(0, 10, 0, 100), 0], [5.remap(0, 10.0, 0, 100), 50.0],
    [10.seconds, 600], [300.to_byte, 255], [3.idiv(2), 1], [-3.idiv(2), -2],
  ]
  cases.each_with_index { |(got, expected), i| assert_equal(expected, got, "case #{i}") }
end

assert('frame_index with and without repeat') do
  assert_equal(2, 0.frame_index(4, 5, false, 12))
  assert_nil(0.frame_index(4, 5, false, 20))
  assert_equal(0, 0.frame_index(4, 5, true, 20))
  frames = [20, 25, 30, 35, 40, 45].map { |t| 0.frame_index(frame_count: 4, hold_for: 5, repeat: true, repeat_index: 1, tick_count_override: t) }
  assert_equal([1, 2, 3, 1, 2, 3], frames)
  assert_nil(Numeric.frame_index_no_repeat(start_at: 10, count: 3, tick_count_override: 5))
  e = assert_raise(RuntimeError) { Numeric.frame_index(start_at: 0) }
  assert_true(e.message.include?("Numeric::frame_index must be given either ~count~ or ~frame_count~."), e.message) if e
end

assert('random helpers and their errors') do
  assert_equal([1], Array.new(20) { Numeric.rand(1..1) }.uniq)
  assert_nil(Numeric.rand(5..1))
  e = assert_raise(RuntimeError) { Numeric.rand("a") }
  assert_true(e.message.start_with?("* ERROR: Numeric::rand does not support the argument type: String.\n** Usage:\n"), e.message) if e
  100.times do
    v = 10.randomize(:int, :sign)
    raise "out of range #{v}" unless v.is_a?(Integer) && v > -10 && v < 10
  end
  assert_true(Array.new(50) { 3.rand(:int, :sign) }.all? { |v| v >= -3 && v <= 3 })
end

assert('Numeric.rand over a Range keeps to its bounds and spreads over all of it') do
  # [range, lowest allowed, highest allowed, upper bound reachable]
  cases = [
    [0.0...1.0, 0.0, 1.0, false], [-1.0...1.0, -1.0, 1.0, false], [0.0..1.0, 0.0, 1.0, true],
    [0...10.0, 0, 10.0, false], [2.5...3, 2.5, 3, false],
  ]
  cases.each do |range, low, high, inclusive|
    draws = Array.new(400) { Numeric.rand(range) }
    assert_true(draws.all? { |v| v.is_a?(Float) }, "#{range.inspect} gives Floats")
    assert_true(draws.all? { |v| v >= low && (inclusive ? v <= high : v < high) }, "#{range.inspect} in bounds: #{draws.minmax}")
    mid = (low + high) / 2.0
    assert_true(draws.min < mid && draws.max > mid, "#{range.inspect} spreads: #{draws.minmax}")
  end
  assert_equal([0, 1, 2], Array.new(200) { Numeric.rand(0...3) }.uniq.sort)
  assert_equal([-1, 0, 1], Array.new(200) { Numeric.rand(-1..1) }.uniq.sort)
  [1...1, 1.0...1.0, 2.0..1.0].each { |empty| assert_nil(Numeric.rand(empty), empty.inspect) }
end

assert('retired Numeric names raise the whole conversion text') do
  cases = [
    [-> { 1.5.pos? }, "pos?", "1.pos?\n", "1.positive?\n\n\n"],
    [-> { 2.gt(1) }, "gt", "1.gt 2\n", "1 > 2\n\n\n"],
    [-> { 2.lte(1) }, "lte", "1.lte 2\n", "1 <= 2\n\n\n"],
    [-> { 3.perc_to_zero(0, 10) }, "perc_to_zero", "state.tick_count.perc_to_zero(start_time, duration)\n",
     "start_time.ease(duration, :flip)\n\nFor more usages, checkout the the easing sample app\n" \
     "located at samples/13_easing_functions.\n\n"],
  ]
  cases.each do |call, name, old_form, tail|
    e = assert_raise(RuntimeError) { call.call }
    expected = "* ERROR:\nNumeric##{name} has been deprecated.\nYou'll want to convert your code:\n\n" \
               "From:\n\n#{old_form}\nTo:\n\n#{tail}"
    assert_equal(expected, e.message, name) if e
  end
end

assert('formatting, vectors and iteration') do
  assert_equal("1_234_567", 1234567.to_si)
  assert_equal("1.50", 1.5.to_sf)
  assert_equal(2, 2.round(3))
  assert_near(0, 90.vector_x)
  assert_near(1, 90.vector_y)
  v = 90.to_vector(10)
  assert_near(0, v.x)
  assert_near(10, v.y)
  assert_equal(700, Numeric.from_top(20)) unless $qvk && $qvk.respond_to?(:args) && $qvk.args
  assert_equal([0, 0, 1, 1, 2, 2], 3.flat_map { |i| [i, i] })
  assert_kind_of(Enumerator, 3.map)
  assert_equal([0, 2, 4], 3.map { |i| i * 2 })
  assert_true(1.pos?)
  e = assert_raise(RuntimeError) { 1.5.pos? }
  assert_true(e.message.start_with?("* ERROR:\nNumeric#pos? has been deprecated.\n"), e.message) if e
  assert_equal(1.0, Float::INFINITY.replace_infinity(1.0))
  assert_equal(-1.0, (-Float::INFINITY).replace_infinity(1.0))
end
