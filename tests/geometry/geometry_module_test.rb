# The script geometry module: rects, points, angles, lines, vectors, circles and navigation.

G = QVK::Geometry

def assert_point(expected, actual, message = nil)
  ok = actual && near?(expected[:x], actual.x) && near?(expected[:y], actual.y)
  return ScriptAssert.pass if ok
  ScriptAssert.record_failure("expected about #{expected.inspect}, got #{actual.inspect}#{message ? " (#{message})" : ''}")
end

assert('inside_rect? with tolerance and anchors') do
  outer = { x: 0, y: 0, w: 4, h: 4 }
  assert_true(G.inside_rect?({ x: 1, y: 1, w: 2, h: 2 }, outer))
  assert_false(G.inside_rect?({ x: 3, y: 1, w: 2, h: 2 }, outer))
  assert_true(G.inside_rect?({ x: 3, y: 1, w: 2, h: 2 }, outer, 0.5))
  assert_true({ x: 2, y: 2, w: 2, h: 2, anchor_x: 0.5, anchor_y: 0.5 }.inside_rect?({ x: 1, y: 1, w: 2, h: 2 }))
  assert_nil(G.inside_rect?(nil, outer))
  e = assert_raise(RuntimeError) { G.inside_rect?(Object.new, outer) }
  assert_true(e.message.start_with?(":inside_rect? failed for inner_rect: "), e.message) if e
end

assert('scale_rect keeps the anchored point and the kind of rect') do
  assert_equal({ x: 25.0, y: 12.5, w: 50.0, h: 25.0 }, G.scale_rect({ x: 0, y: 0, w: 100, h: 50 }, 0.5, 0.5))
  assert_equal([0, 0, 200, 100, 255, 0, 0], G.scale_rect([0, 0, 100, 50, 255, 0, 0], 2))
  assert_equal({ x: 0.0, y: 0.0, w: 50.0, h: 100.0 },
               G.scale_rect_extended({ x: 0, y: 0, w: 100, h: 50 }, percentage_x: 0.5, percentage_y: 2))
end

assert('lines and centres from rects use the script arithmetic') do
  assert_equal({ x: 0, y: 0, x2: 9, y2: 10 }, G.rect_to_line({ x: 0, y: 0, w: 10, h: 10 }))
  assert_equal({ x: 12, y: 12 }, G.rect_center_point({ x: 10, y: 10, w: 5, h: 5 }))
  assert_equal({ x: 9.5, y: 12 }, G.rect_center_point({ x: 10, y: 10, w: 5, h: 5, anchor_x: 0.5 }))
  assert_equal({ x: 5, y: 5 }, G.center({ x: 0, y: 0, x2: 10, y2: 10 }))
end

assert('angles') do
  cases = [
    [:angle, [{ x: 0, y: 0 }, { x: 0, y: 10 }], 90.0],
    [:angle_from, [{ x: 0, y: 0 }, { x: 0, y: 10 }], 270.0],
    [:angle_to, [{ x: 0, y: 0 }, { x: 10, y: 0 }], 0.0],
    [:angle_delta, [350, 10], 20],
    [:angle_delta, [10, 350], -20],
    [:angle_turn_direction, [300, 30], 1],
    [:angle_turn_direction, [30, 300], -1],
    [:angle_turn_direction, [10, 10], 0],
  ]
  cases.each do |name, args, expected|
    assert_near(expected, G.send(name, *args), "#{name}#{args}")
  end
  assert_true(G.angle_within_range?(355, 5, 10))
  assert_false(G.angle_within_range?(355, 20, 10))
  assert_near(90.0, { x: 0, y: 0 }.angle_to({ x: 0, y: 5 }))
end

assert('points, circles, distances') do
  assert_false(G.point_inside_circle?({ x: 3, y: 4 }, { x: 0, y: 0 }, 5))
  assert_true(G.point_inside_circle?({ x: 3, y: 4 }, { x: 0, y: 0 }, 6))
  assert_true(G.point_inside_circle?({ x: 1, y: 1 }, { x: 0, y: 0, radius: 2 }))
  assert_point({ x: 0, y: 10 }, G.rotate_point({ x: 10, y: 0 }, 90))
  assert_point({ x: 20, y: 10 }, G.rotate_point({ x: 10, y: 0 }, 90, { x: 10, y: 10 }))
  assert_equal(5.0, G.distance({ x: 0, y: 0 }, { x: 3, y: 4 }))
  assert_equal(25, G.distance_squared({ x: 0, y: 0 }, { x: 3, y: 4 }))
  assert_equal([95.0, 95.0, 10, 10], G.to_square(10, 100, 100))
  e = assert_raise(RuntimeError) { { x: 1 }.intersects_rect?({ x: 2 }) }
  assert_true(e.message.start_with?("intersects_rect? (with an \"s\") has been deprecated.\n"), e.message) if e
end

assert('line slopes, angles and ray tests') do
  assert_equal(0.5, G.line_slope({ x: 0, y: 0, x2: 10, y2: 5 }))
  assert_equal(Float::INFINITY, G.line_slope({ x: 0, y: 0, x2: 0, y2: 5 }))
  assert_equal(-Float::INFINITY, G.line_slope({ x: 0, y: 5, x2: 0, y2: 0 }))
  assert_equal(1000, G.line_slope({ x: 0, y: 0, x2: 0, y2: 5 }, replace_infinity: 1000))
  assert_equal(-1000, G.line_slope({ x: 0, y: 5, x2: 0, y2: 0 }, replace_infinity: 1000))
  e = assert_raise(RuntimeError) { G.line_slope({ x: 1, y: 1, x2: 1, y2: 1 }) }
  assert_true(e.message.include?("I was given a line with zero length"), e.message) if e
  assert_near(0.0, G.line_angle({ x: 0, y: 0, x2: 10, y2: 0 }))
  assert_equal(90, G.line_angle({ x: 0, y: 0, x2: 0, y2: 10 }))
  assert_equal(270, G.line_angle({ x: 0, y: 10, x2: 0, y2: 0 }))
  assert_true(G.line_vertical?({ x: 0, y: 0, x2: 0, y2: 10 }))
  line = { x: 0, y: 0, x2: 10, y2: 0 }
  assert_equal(:left, G.ray_test({ x: 0, y: 10 }, line))
  assert_equal(:right, G.ray_test({ x: 0, y: -10 }, line))
  assert_equal(:on, G.ray_test({ x: 5, y: 0 }, line))
  e = assert_raise(RuntimeError) { G.line_y_intercept({ x: 0, y: 0, x2: 0, y2: 10 }) }
  assert_true(e.message.include?("Consider passing in ~replace_infinity: VALUE~"), e.message) if e
end

assert('line rects and intersections') do
  assert_equal({ x: 0, y: 8, w: 10, h: 4 }, G.line_rect({ x: 10, y: 10, x2: 0, y2: 10 }, min_h: 4))
  assert_raise(RuntimeError) { G.line_rect({ x: 0, y: 0, x2: 1, y2: 1 }, min_w: -1) }
  assert_nil(G.ray_intersect({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 0, y: 5, x2: 10, y2: 5 }))
  assert_point({ x: 5.0, y: 5.0 }, G.ray_intersect({ x: 0.0, y: 0.0, x2: 10.0, y2: 10.0 }, { x: 0.0, y: 10.0, x2: 10.0, y2: 0.0 }))
  # Integer lines cross where they cross, in Floats: the fraction along the first line is no Integer.
  [
    [{ x: 0, y: 0, x2: 10, y2: 10 }, { x: 0, y: 10, x2: 10, y2: 0 }, { x: 5.0, y: 5.0 }],
    [{ x: 0, y: 0, x2: 10, y2: 0 }, { x: 5, y: -5, x2: 5, y2: 5 }, { x: 5.0, y: 0.0 }],
    [{ x: 0, y: 0, x2: 3, y2: 0 }, { x: 1, y: -1, x2: 2, y2: 1 }, { x: 1.5, y: 0.0 }]
  ].each do |a, b, crossing|
    [G.ray_intersect(a, b), G.line_intersect(a, b), G.line_intersect(b, a)].each do |p|
      assert_equal(crossing, p, [a, b].inspect)
      assert_kind_of(Float, p.x)
      assert_kind_of(Float, p.y)
    end
  end
  assert_nil(G.line_intersect({ x: 0.0, y: 0.0, x2: 1.0, y2: 1.0 }, { x: 0.0, y: 10.0, x2: 1.0, y2: 9.0 }))
  assert_point({ x: 5.0, y: 5.0 }, G.line_intersect({ x: 0.0, y: 0.0, x2: 10.0, y2: 10.0 }, { x: 0.0, y: 10.0, x2: 10.0, y2: 0.0 }))
end

assert('segments that meet at an end point cross there, and a line holds its own end points') do
  # [line_one, line_two, the crossing line_intersect answers (nil: none)]
  [
    # A corner shared as the first line's end and the second's start, either way round.
    [{ x: -13, y: -21, x2: 88, y2: 61 }, { x: 88, y: 61, x2: 58, y2: -69 }, { x: 88.0, y: 61.0 }],
    [{ x: 61, y: 7, x2: 162, y2: 53 }, { x: 162, y: 53, x2: 20, y2: 41 }, { x: 162.0, y: 53.0 }],
    [{ x: 162, y: 53, x2: 20, y2: 41 }, { x: 61, y: 7, x2: 162, y2: 53 }, { x: 162.0, y: 53.0 }],
    # Shared starts, shared ends.
    [{ x: 3, y: 7, x2: 91, y2: 40 }, { x: 3, y: 7, x2: -50, y2: 77 }, { x: 3.0, y: 7.0 }],
    [{ x: 91, y: 40, x2: 3, y2: 7 }, { x: -50, y: 77, x2: 3, y2: 7 }, { x: 3.0, y: 7.0 }],
    # A segment that ends on a wall, between the wall's ends, from either side and as either line.
    [{ x: 0, y: 0, x2: 90, y2: 30 }, { x: 30, y: 10, x2: 25, y2: 60 }, { x: 30.0, y: 10.0 }],
    [{ x: 25, y: -60, x2: 30, y2: 10 }, { x: 0, y: 0, x2: 90, y2: 30 }, { x: 30.0, y: 10.0 }],
    # Floats: ends written as the same Float in two places, and a point computed onto the wall.
    [{ x: 0.1, y: 0.7, x2: 0.3, y2: 0.9 }, { x: 0.3, y: 0.9, x2: 1.1, y2: -0.2 }, { x: 0.3, y: 0.9 }],
    [{ x: 0.1, y: 0.7, x2: 0.3, y2: 0.9 }, { x: 1.1, y: -0.2, x2: 0.3, y2: 0.9 }, { x: 0.3, y: 0.9 }],
    [{ x: 0.0, y: 0.0, x2: 10.0, y2: 3.0 }, { x: 10.0 / 3, y: 1.0, x2: 2.0, y2: 7.0 }, { x: 10.0 / 3, y: 1.0 }],
    # Near misses stay misses: one short of the wall, or on the wall's line beyond its end.
    [{ x: 0, y: 0, x2: 90, y2: 30 }, { x: 30, y: 11, x2: 25, y2: 60 }, nil],
    [{ x: 0, y: 0, x2: 90, y2: 30 }, { x: 93, y: 31, x2: 100, y2: 0 }, nil],
    [{ x: 0.0, y: 0.0, x2: 10.0, y2: 3.0 }, { x: 10.0 / 3, y: 1.001, x2: 2.0, y2: 7.0 }, nil],
    # Lines along one line never cross, however near their ends are.
    [{ x: 0, y: 0, x2: 10, y2: 5 }, { x: 10, y: 5, x2: 20, y2: 10 }, nil],
    [{ x: 0.0, y: 0.0, x2: 1.0, y2: 1e-12 }, { x: 2.0, y: 0.0, x2: 3.0, y2: 2e-12 }, nil],
    [{ x: 0.1, y: 0.1, x2: 0.3, y2: 0.3 }, { x: 0.5, y: 0.5, x2: 0.7, y2: 0.7 + 1e-15 }, nil],
  ].each do |a, b, crossing|
    assert_equal(crossing, G.line_intersect(a, b), "line_intersect(#{a}, #{b})")
  end
  # [point, line, point_on_line?]
  [
    [{ x: 29, y: 28 }, { x: -49, y: 2, x2: 29, y2: 28 }, true],
    [{ x: -49, y: 2 }, { x: -49, y: 2, x2: 29, y2: 28 }, true],
    [{ x: 0.3, y: 0.9 }, { x: 0.1, y: 0.7, x2: 0.3, y2: 0.9 }, true],
    [{ x: 0.1, y: 0.7 }, { x: 0.1, y: 0.7, x2: 0.3, y2: 0.9 }, true],
    [{ x: 30, y: 10 }, { x: 0, y: 0, x2: 90, y2: 30 }, true],
    [{ x: 91, y: 30 }, { x: 0, y: 0, x2: 90, y2: 30 }, false],
    [{ x: -1, y: 0 }, { x: 0, y: 0, x2: 90, y2: 30 }, false],
    [{ x: 0.3001, y: 0.9 }, { x: 0.1, y: 0.7, x2: 0.3, y2: 0.9 }, false],
    [{ x: 4, y: 4 }, { x: 4, y: 4, x2: 4, y2: 4 }, true],
    [{ x: 4, y: 5 }, { x: 4, y: 4, x2: 4, y2: 4 }, false],
  ].each do |point, line, on|
    assert_equal(on, G.point_on_line?(point, line), "point_on_line?(#{point}, #{line})")
  end
end

assert('random segments sharing an end point cross at it; random ends placed on a wall hit it') do
  rng = Random.new(20240611)
  int = -> { rng.rand(401) - 200 }
  misses = []
  2000.times do
    shared = { x: int.call, y: int.call }
    p = [int.call, int.call]
    q = [int.call, int.call]
    # Lines along one line do not cross (parallel lines never do).
    next if (p[0] - shared.x) * (q[1] - shared.y) == (p[1] - shared.y) * (q[0] - shared.x)
    one = [{ x: p[0], y: p[1], x2: shared.x, y2: shared.y }, { x: shared.x, y: shared.y, x2: p[0], y2: p[1] }]
    two = [{ x: q[0], y: q[1], x2: shared.x, y2: shared.y }, { x: shared.x, y: shared.y, x2: q[0], y2: q[1] }]
    one.product(two).each do |a, b|
      got = G.line_intersect(a, b)
      misses << "line_intersect(#{a}, #{b}) = #{got.inspect}" unless got == { x: shared.x.to_f, y: shared.y.to_f }
      misses << "point_on_line?(#{shared}, #{a})" unless G.point_on_line?(shared, a)
    end
  end
  float = -> { rng.rand * 400 - 200 }
  2000.times do
    wall = { x: float.call, y: float.call, x2: float.call, y2: float.call }
    t = rng.rand
    hit = { x: wall.x + t * (wall.x2 - wall.x), y: wall.y + t * (wall.y2 - wall.y) }
    from = { x: float.call, y: float.call }
    ray = { x: from.x, y: from.y, x2: hit.x, y2: hit.y }
    away = (ray.x2 - ray.x) * (wall.y2 - wall.y) - (ray.y2 - ray.y) * (wall.x2 - wall.x)
    length = Math.sqrt((ray.x2 - ray.x)**2 + (ray.y2 - ray.y)**2) * Math.sqrt((wall.x2 - wall.x)**2 + (wall.y2 - wall.y)**2)
    # Nearly parallel lines cross nowhere in particular.
    next if away.abs < 1e-3 * length
    got = G.line_intersect(ray, wall)
    misses << "line_intersect(#{ray}, #{wall}) = #{got.inspect}" unless got && near?(got.x, hit.x, 1e-6) && near?(got.y, hit.y, 1e-6)
    misses << "point_on_line?(#{hit}, #{ray})" unless G.point_on_line?(hit, ray)
    misses << "line_intersect(#{wall}, #{ray}) differs from the swapped call" unless G.line_intersect(wall, ray) == got
    # The same ray stopping a thousandth of a unit before the wall.
    back = 1e-3 / Math.sqrt((hit.x - from.x)**2 + (hit.y - from.y)**2)
    short = { x: from.x, y: from.y, x2: hit.x - (hit.x - from.x) * back, y2: hit.y - (hit.y - from.y) * back }
    got = G.line_intersect(short, wall)
    misses << "line_intersect(#{short}, #{wall}) stopped short yet = #{got.inspect}" if got
  end
  assert_true(misses.empty?, "#{misses.size} wrong, first: #{misses.first(5).join("; ")}")
end

assert('Float ends equal up to rounding meet, with one answer whichever line comes first; Integers stay exact') do
  seven = 0.0
  7.times { seven += 0.1 }
  # [line_one, line_two, about the crossing (nil: none)]
  [
    # A corner whose two ends are written differently.
    [{ x: 0.0, y: 0.0, x2: 0.1 + 0.2, y2: 1.0 }, { x: 0.3, y: 1.0, x2: 0.9, y2: 0.0 }, { x: 0.3, y: 1.0 }],
    [{ x: 0.0, y: 0.0, x2: seven, y2: 0.5 }, { x: 0.7, y: 0.5, x2: 1.3, y2: -2.0 }, { x: 0.7, y: 0.5 }],
    [{ x: 17 * 0.1, y: 3.0, x2: -5.0, y2: 2.0 }, { x: 9.0, y: 9.0, x2: 17 / 10.0, y2: 3.0 }, { x: 1.7, y: 3.0 }],
    # An end on the middle of the other line, and one just past the other line's end.
    [{ x: 0.1, y: -2.0, x2: 0.1, y2: 3 * 0.1 }, { x: 0.0, y: 0.3, x2: 0.2, y2: 0.3 }, { x: 0.1, y: 0.3 }],
    [{ x: 0.0, y: 0.0, x2: 0.3, y2: 1.0 + 1e-13 }, { x: 0.3, y: 1.0, x2: 0.9, y2: 0.0 }, { x: 0.3, y: 1.0 }],
    # Misses stay misses: an end a millionth short of the other line, and lines far apart.
    [{ x: 0.0, y: 0.0, x2: 0.3 - 1e-6, y2: 1.0 }, { x: 0.3, y: 1.0, x2: 0.9, y2: 0.0 }, nil],
    [{ x: 0.0, y: 0.0, x2: 1.0, y2: 1.0 }, { x: 1.0 + 1e-6, y: 1.0 + 1e-6, x2: 3.0, y2: 0.0 }, nil],
    # Integers are exact: one unit short of a long wall misses.
    [{ x: 0, y: 0, x2: 999_999_999, y2: 0 }, { x: 1_000_000_000, y: 5, x2: 1_000_000_000, y2: -5 }, nil],
  ].each do |a, b, crossing|
    got = G.line_intersect(a, b)
    back = G.line_intersect(b, a)
    assert_equal(got, back, "line_intersect(#{a}, #{b}) differs from the swapped call")
    if crossing
      assert_point(crossing, got, "line_intersect(#{a}, #{b})")
    else
      assert_nil(got, "line_intersect(#{a}, #{b})")
    end
  end
  # [point, line, point_on_line?]
  [
    [{ x: 1.0 + 1e-12, y: 1.0 + 1e-12 }, { x: 0, y: 0, x2: 1, y2: 1 }, true],
    [{ x: -1e-300, y: 0 }, { x: 0, y: 0, x2: 1, y2: 1 }, true],
    [{ x: seven, y: seven }, { x: 0.0, y: 0.0, x2: 0.7, y2: 0.7 }, true],
    [{ x: 0.1 + 0.2, y: 1.0 }, { x: 0.9, y: 0.0, x2: 0.3, y2: 1.0 }, true],
    [{ x: 1.0 + 1e-6, y: 1.0 + 1e-6 }, { x: 0, y: 0, x2: 1, y2: 1 }, false],
    [{ x: -1e-6, y: 0 }, { x: 0, y: 0, x2: 1, y2: 1 }, false],
    [{ x: 1_000_000_001, y: 0 }, { x: 0, y: 0, x2: 1_000_000_000, y2: 0 }, false],
    [{ x: 1_000_000_000, y: 0 }, { x: 0, y: 0, x2: 1_000_000_000, y2: 0 }, true],
  ].each do |point, line, on|
    assert_equal(on, G.point_on_line?(point, line), "point_on_line?(#{point}, #{line})")
  end
end

assert('seeded sweeps: an end written px * 0.1 in one line and px / 10.0 in the other meets it; a crossing is one either way round') do
  rng = Random.new(20261215)
  coordinate = -> { rng.rand(4001) - 2000 }
  misses = []
  tried = 0
  3000.times do |i|
    px = coordinate.call
    py = coordinate.call
    times = { x: px * 0.1, y: py * 0.1 }
    divided = { x: px / 10.0, y: py / 10.0 }
    from = { x: coordinate.call * 0.1, y: coordinate.call * 0.1 }
    to = { x: coordinate.call / 10.0, y: coordinate.call / 10.0 }
    # Both ways round for each line: the shared point as its start or as its end.
    a = i.even? ? { x: from.x, y: from.y, x2: times.x, y2: times.y } : { x: times.x, y: times.y, x2: from.x, y2: from.y }
    b = i % 4 < 2 ? { x: divided.x, y: divided.y, x2: to.x, y2: to.y } : { x: to.x, y: to.y, x2: divided.x, y2: divided.y }
    ux = from.x - times.x
    uy = from.y - times.y
    vx = to.x - divided.x
    vy = to.y - divided.y
    # Lines nearly along one line cross nowhere in particular.
    next if (ux * vy - uy * vx).abs < 0.05 * Math.sqrt(ux * ux + uy * uy) * Math.sqrt(vx * vx + vy * vy)
    tried += 1
    got = G.line_intersect(a, b)
    misses << "line_intersect(#{a}, #{b}) = #{got.inspect}" unless got && near?(got.x, divided.x, 1e-9) && near?(got.y, divided.y, 1e-9)
    back = G.line_intersect(b, a)
    misses << "line_intersect(#{b}, #{a}) = #{back.inspect}, swapped #{got.inspect}" unless back == got
    misses << "point_on_line?(#{times}, #{b})" unless G.point_on_line?(times, b)
    misses << "point_on_line?(#{divided}, #{a})" unless G.point_on_line?(divided, a)
    # The same line a thousandth of a unit short of the shared point meets nothing.
    f = 1e-3 / Math.sqrt(ux * ux + uy * uy)
    short = { x: from.x, y: from.y, x2: times.x + ux * f, y2: times.y + uy * f }
    misses << "line_intersect(#{short}, #{b}) stopped short yet = #{G.line_intersect(short, b).inspect}" if G.line_intersect(short, b)
  end
  assert_true(tried > 2000, "only #{tried} of 3000 lines were tried")
  # Far from the origin, where a Float holds fewer digits after the point, lines about a unit long.
  far = -> { rng.rand(2_000_000_000) - 1_000_000_000 }
  differed = 0
  1000.times do
    px = far.call
    py = far.call
    differed += 1 if px * 0.1 != px / 10.0 || py * 0.1 != py / 10.0
    a = { x: px * 0.1 - 0.5 - rng.rand, y: py * 0.1 + rng.rand, x2: px * 0.1, y2: py * 0.1 }
    b = { x: px / 10.0, y: py / 10.0, x2: px / 10.0 + 0.5 + rng.rand, y2: py / 10.0 + rng.rand }
    got = G.line_intersect(a, b)
    misses << "line_intersect(#{a}, #{b}) = #{got.inspect}" unless got && near?(got.x, b.x, 1e-6) && near?(got.y, b.y, 1e-6)
    misses << "line_intersect(#{b}, #{a}) differs from the swapped call" unless G.line_intersect(b, a) == got
  end
  assert_true(differed > 300, "only #{differed} of 1000 far ends were written differently")
  # Lines crossing between their ends: the crossing, rounded as it is, is the same either way round.
  crossed = 0
  1000.times do
    a = { x: rng.rand * 100, y: rng.rand * 100, x2: rng.rand * -100, y2: rng.rand * -100 }
    b = { x: rng.rand * -100, y: rng.rand * 100, x2: rng.rand * 100, y2: rng.rand * -100 }
    got = G.line_intersect(a, b)
    crossed += 1 if got
    misses << "line_intersect(#{a}, #{b}) = #{got.inspect}, swapped #{G.line_intersect(b, a).inspect}" unless G.line_intersect(b, a) == got
  end
  assert_true(crossed > 500, "only #{crossed} of 1000 crossing lines crossed")
  assert_true(misses.empty?, "#{misses.size} wrong, first: #{misses.first(5).join("; ")}")
end

assert('shift_line moves a copy of a Hash line or an Array line, marked or not') do
  [
    [-> { { x: 0, y: 0, x2: 1, y2: 1 } }, { x: 1, y: 2, x2: 2, y2: 3 }],
    [-> { [0, 0, 1, 1].line }, [1, 2, 2, 3]],
    [-> { [0, 0, 1, 1] }, [1, 2, 2, 3]],
    [-> { [0, 0, 1, 1, 255, 0, 0].line }, [1, 2, 2, 3, 255, 0, 0]],
  ].each do |make, expected|
    line = make.call
    original = line.dup
    moved = G.shift_line(line, 1, 2)
    assert_equal(expected, moved, original.inspect)
    assert_equal(original, line, "#{original.inspect} is left as it was")
    assert_equal([2, 3], [moved.x2, moved.y2], "the copy of #{original.inspect} reads as a line") if moved.is_a?(Array)
  end
  e = assert_raise(RuntimeError) { G.shift_line(5, 1, 2) }
  assert_equal("shift_line for 5 is not supported.", e.message) if e
end

assert('vectors') do
  assert_near(270.0, G.vec2_angle({ x: 0, y: -1 }))
  assert_equal({ x: 0, y: 1 }, G.vec2_normal({ x: 1, y: 0 }))
  assert_equal({ x: 4, y: 6 }, G.vec2_add({ x: 1, y: 2 }, { x: 3, y: 4 }))
  assert_equal({ x: -2, y: -2 }, G.vec2_sub({ x: 1, y: 2 }, { x: 3, y: 4 }))
  assert_near(5.0, G.vec2_magnitude({ x: 3, y: 4 }))
  assert_true(G.point_on_line?({ x: 5, y: 3 }, { x: 0, y: 0, x2: 10, y2: 0 }))
  assert_false(G.point_on_line?({ x: 11, y: 0 }, { x: 0, y: 0, x2: 10, y2: 0 }))
  assert_point({ x: 5, y: 0 }, G.line_normal({ x: 0, y: 0, x2: 10, y2: 0 }, { x: 5, y: 7 }))
end

assert('circles from rects') do
  assert_equal({ x: 5.0, y: 10.0, radius: 5 }, G.rect_to_circle({ x: 0, y: 0, w: 10, h: 20 }))
  c = { x: 1, y: 1, radius: 3 }
  assert_true(G.rect_to_circle(c).equal?(c))
  assert_true(G.intersect_circle?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 }))
  assert_false(G.intersect_circle?({ x: 0, y: 0, w: 10, h: 10 }, { x: 11, y: 0, w: 10, h: 10 }))
  e = assert_raise(RuntimeError) { G.rect_to_circle({ x: 1 }) }
  assert_true(e.message.include?("returned false for both Geometry::circle? and Geometry::rect?"), e.message) if e
  assert_true(G.circle_intersect_line?({ x: 5, y: 2, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 }))
  assert_false(G.circle_intersect_line?({ x: 5, y: 5, radius: 3 }, { x: 0, y: 0, x2: 10, y2: 0 }))
end

# A 3 x 2 grid of buttons: top row a b c, bottom row d e f.
def nav_buttons
  names = %i[a b c d e f]
  names.each_with_index.map do |name, i|
    { name: name, x: (i % 3) * 100, y: i < 3 ? 100 : 0, w: 50, h: 50 }
  end
end

def nav_name(buttons, name)
  buttons.find { |b| b[:name] == name }
end

assert('navigation in a 3x2 grid') do
  b = nav_buttons
  cases = [
    [:left_right, :a, 1, true, :b],
    [:left_right, :c, 1, true, :d],   # end of the top row: first of the row below
    [:left_right, :f, 1, true, :a],   # end of the bottom row: top-left
    [:left_right, :f, 1, false, :f],
    [:left_right, :d, -1, true, :c],  # start of the bottom row: end of the row above
    [:left_right, :a, -1, true, :f],  # start of the top row: bottom-right
    [:up_down, :e, 1, true, :b],
    [:up_down, :b, 1, true, :e],      # up from the top row wraps to the bottom row, nearest in x
    [:up_down, :b, 1, false, :b],
    [:up_down, :b, -1, true, :e],
  ]
  cases.each do |kind, from, dir, wrap, expected|
    got = if kind == :left_right
            G.rect_navigate_left_right(rect: nav_name(b, from), rects: b, left_right: dir, wrap: wrap)
          else
            G.rect_navigate_up_down(rect: nav_name(b, from), rects: b, up_down: dir, wrap: wrap)
          end
    assert_equal(expected, got[:name], "#{kind} from #{from} by #{dir} wrap #{wrap}")
  end
  assert_equal(:b, G.rect_navigate(rect: nav_name(b, :a), rects: b, directional_vector: { x: 1, y: 0 })[:name])
  assert_equal(:f, G.rect_navigate(rect: nav_name(b, :f), rects: b, directional_vector: { x: 1, y: 0 }, wrap_y: false)[:name])
  holders = b.map { |h| { rect: h } }
  got = G.rect_navigate_left_right(rect: holders[0], rects: holders, left_right: 1, using: :rect)
  assert_true(got.equal?(holders[1]))
end

assert('every geometry function given nil (or a number for a rect) raises an error naming the function and the value') do
  r = { x: 0, y: 0, w: 10, h: 10 }
  p1 = { x: 1, y: 2 }
  line = { x: 0, y: 0, x2: 10, y2: 5 }
  [["intersect_rect?", -> { G.intersect_rect?(r, nil) }],
   ["intersect_rect?", -> { r.intersect_rect?(nil) }],
   ["find_intersect_rect", -> { G.find_intersect_rect(r, [5]) }, "rect_two:\n5\n"],
   ["find_all_intersect_rect", -> { G.find_all_intersect_rect(r, [r.merge(x: 1), 5]) }, "rect_two:\n5\n"],
   ["find_collisions", -> { G.find_collisions([r, nil]) }],
   ["each_intersect_rect", -> { G.each_intersect_rect([r], [nil]) { |_a, _b| } }],
   ["quadtree_create", -> { G.quadtree_create([r, nil]) }],
   ["scale_rect", -> { G.scale_rect(nil, 0.5) }],
   ["scale_rect_extended", -> { G.scale_rect_extended(nil, percentage_x: 0.5) }],
   ["rect_to_line", -> { G.rect_to_line(nil) }],
   ["center_inside_rect", -> { G.center_inside_rect(nil, r) }],
   ["center_inside_rect_x", -> { G.center_inside_rect_x(r, nil) }],
   ["center_inside_rect_y", -> { G.center_inside_rect_y(r, nil) }],
   ["rect_props", -> { G.rect_props(nil) }],
   ["rect_center_point", -> { G.rect_center_point(nil) }],
   ["center", -> { G.center(nil) }],
   ["rotate_point", -> { G.rotate_point(nil, 90) }],
   ["cubic_bezier", -> { G.cubic_bezier(nil, 0, 1, 2, 3) }],
   ["distance", -> { G.distance(nil, p1) }],
   ["distance_squared", -> { G.distance_squared(p1, nil) }],
   ["angle", -> { G.angle(nil, p1) }],
   ["angle_to", -> { G.angle_to(p1, nil) }],
   ["angle_from", -> { G.angle_from(nil, p1) }],
   ["angle_delta", -> { G.angle_delta(nil, 10) }],
   ["angle_within_range?", -> { G.angle_within_range?(355, nil, 10) }],
   ["angle_turn_direction", -> { G.angle_turn_direction(nil, 30) }],
   ["point_inside_circle?", -> { G.point_inside_circle?(nil, p1, 5) }],
   ["shift_line", -> { G.shift_line(nil, 1, 1) }],
   ["line_slope", -> { G.line_slope(nil) }],
   ["line_y_intercept", -> { G.line_y_intercept(nil) }],
   ["line_angle", -> { G.line_angle(nil) }],
   ["angle_between_lines", -> { G.angle_between_lines(line, nil) }],
   ["line_rise_run", -> { G.line_rise_run(nil) }],
   ["ray_test", -> { G.ray_test(nil, line) }],
   ["line_rect", -> { G.line_rect(nil) }],
   ["line_to_rect", -> { G.line_to_rect(nil) }],
   ["ray_intersect", -> { G.ray_intersect(line, nil) }],
   ["line_intersect", -> { G.line_intersect(nil, line) }],
   ["line_center_point", -> { G.line_center_point(nil) }],
   ["line_length", -> { G.line_length(nil) }],
   ["line_vec2", -> { G.line_vec2(nil) }],
   ["vec2_dot_product", -> { G.vec2_dot_product(p1, nil) }],
   ["vec2_angle", -> { G.vec2_angle(nil) }],
   ["vec2_add", -> { G.vec2_add(nil, p1) }],
   ["vec2_subtract", -> { G.vec2_subtract(p1, nil) }],
   ["vec2_scale", -> { G.vec2_scale(nil, 2) }],
   ["vec2_magnitude", -> { G.vec2_magnitude(nil) }],
   ["vec2_normalize", -> { G.vec2_normalize(nil) }],
   ["vec2_normal", -> { G.vec2_normal(nil) }],
   ["line_normal", -> { G.line_normal(nil, p1) }],
   ["point_on_line?", -> { G.point_on_line?(p1, nil) }],
   ["rect_to_circle", -> { G.rect_to_circle(nil) }],
   ["intersect_circle?", -> { G.intersect_circle?(nil, { x: 0, y: 0, radius: 2 }) }],
   ["circle_intersect_line?", -> { G.circle_intersect_line?(nil, line) }]].each do |name, call, shown|
    shown ||= "nil"
    message = begin
      call.call
      nil
    rescue Exception => e
      e.message
    end
    assert_true(!message.nil?, "#{name} raised nothing")
    next unless message
    assert_true(message.include?(name), "#{name} not named in: #{message}")
    assert_true(message.include?(shown), "#{name}: #{shown.inspect} is not shown in: #{message}")
  end
end
