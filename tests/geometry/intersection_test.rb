# Rect reading, the tolerance intersection test and the list searches of QVK::Geometry.

G = QVK::Geometry

assert('intersect_rect? decides by edges, tolerance and anchors') do
  a = { x: 0, y: 0, w: 10, h: 10 }
  cases = [
    # other rect, tolerance (:default leaves it out), expected
    [{ x: 10, y: 0, w: 10, h: 10 }, :default, false],   # touching edge: apart at 0.1
    [{ x: 10, y: 0, w: 10, h: 10 }, 0, true],           # touching edge: intersects at 0
    [{ x: 9.5, y: 0, w: 10, h: 10 }, :default, true],   # overlap 0.5 >= 0.2
    [{ x: 9.8, y: 0, w: 10, h: 10 }, :default, false],  # overlap 0.2 exactly, lost to single-precision rounding
    [{ x: 0, y: 10, w: 10, h: 10 }, 0, true],           # touching top edge at 0
    [{ x: 0, y: 10.5, w: 10, h: 10 }, 0, false],
    [{ x: 11, y: 0, w: 10, h: 10 }, -1, true],          # negative tolerance joins rects that are apart
    [{ x: 10, y: 0, w: 10, h: 10 }, nil, false],         # nil, strings and symbols count as 0.1
    [{ x: 10, y: 0, w: 10, h: 10 }, "abc", false],
    [{ x: 10, y: 0, w: 10, h: 10 }, :x, false],
    [{ x: 8.5, y: 0, w: 10, h: 10 }, 1, false],          # Integer tolerance 1 is 1.0: 1.5 overlap is short of 2
    [{ x: 7.5, y: 0, w: 10, h: 10 }, 1, true],
    [{ x: 15, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, 0, true], # covers 10..20: touches
    [{ x: 15.5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }, 0, false],
    [[5, 5, 2, 2], :default, true],                      # an Array through its accessors
  ]
  cases.each do |other, tolerance, expected|
    got = tolerance == :default ? G.intersect_rect?(a, other) : G.intersect_rect?(a, other, tolerance)
    assert_equal(expected, got, "#{other} tolerance #{tolerance.inspect}")
  end
end

assert('an anchored rect covers its anchored span on both axes') do
  r = { x: 5, y: 5, w: 10, h: 10, anchor_x: 0.5, anchor_y: 0.5 }
  assert_true(G.intersect_rect?(r, { x: 9, y: 9, w: 2, h: 2 }, 0))
  assert_true(G.intersect_rect?(r, { x: -2, y: -2, w: 2, h: 2 }, 0))   # touches the corner at 0,0
  assert_false(G.intersect_rect?(r, { x: -2.5, y: 0, w: 2, h: 2 }, 0))
end

assert('the instance form takes the receiver as the first rect') do
  assert_true({ x: 0, y: 0, w: 10, h: 10 }.intersect_rect?({ x: 5, y: 5, w: 10, h: 10 }))
  assert_false({ x: 0, y: 0, w: 10, h: 10 }.intersect_rect?({ x: 10, y: 0, w: 10, h: 10 }))
  assert_true({ x: 0, y: 0, w: 10, h: 10 }.intersect_rect?({ x: 10, y: 0, w: 10, h: 10 }, 0))
end

class GeomBox
  attr_accessor :x, :y, :w, :h
  def initialize(x, y, w, h)
    @x, @y, @w, @h = x, y, w, h
  end

  def to_s
    "GeomBox(#{x},#{y},#{w},#{h})"
  end
end

class GeomAnchoredBox < GeomBox
  def anchor_x
    1
  end
end

assert('objects are read through x, y, w, h and anchors only when answered') do
  assert_true(G.intersect_rect?(GeomBox.new(0, 0, 10, 10), { x: 5, y: 5, w: 1, h: 1 }))
  # anchor_x 1 puts the right edge at x: this box spans -10..0
  assert_false(G.intersect_rect?(GeomAnchoredBox.new(0, 0, 10, 10), { x: 5, y: 5, w: 1, h: 1 }))
  assert_true(G.intersect_rect?(GeomAnchoredBox.new(0, 0, 10, 10), { x: -5, y: 5, w: 1, h: 1 }))
  # An object without x is no rect: the intersection's own error names the function and both values.
  plain = Object.new
  e = assert_raise(ArgumentError) { G.intersect_rect?(plain, { x: 0, y: 0, w: 1, h: 1 }) }
  assert_true(e.message.start_with?("* ERROR: ~Geometry::intersect_rect?~\n") && e.message.include?(plain.to_s),
              e.message) if e
end

assert('invalid rects raise the ArgumentError naming both rects') do
  good = { x: 0, y: 0, w: 1, h: 1 }
  invalid = [{ x: nil, y: 0, w: 1, h: 1 }, { "x" => 0, "y" => 0, "w" => 1, "h" => 1 }, [], ["a", 1, 2, 3],
             GeomBox.new(0, :y, 1, 1)]
  invalid.each do |bad|
    e = assert_raise(ArgumentError) { G.intersect_rect?(bad, good) }
    next unless e
    assert_true(e.message.start_with?("* ERROR: ~Geometry::intersect_rect?~\nI was given arguments that look invalid.\n** rect_one:\n#{bad}\n** rect_two:\n#{good}\n** NOTE:\n"), e.message)
    assert_true(e.message.end_with?("all of which must return ~Numeric~ values."), e.message)
  end
  # an anchor that is not a number is 0, never invalid
  assert_true(G.intersect_rect?({ x: 0, y: 0, w: 2, h: 2, anchor_x: "no" }, good))
end

assert('a wrong argument count raises ArgumentError') do
  assert_raise(ArgumentError) { G.intersect_rect?({ x: 0, y: 0, w: 1, h: 1 }) }
  assert_raise(ArgumentError) { G.find_collisions([], []) }
  assert_raise(ArgumentError) { G.find_intersect_rect({}, [], 0.1, 4) }
end

assert('find_intersect_rect returns the first hit, wraps a single rect, skips nil') do
  r = { x: 0, y: 0, w: 10, h: 10 }
  far = { x: 100, y: 100, w: 1, h: 1 }
  near1 = { x: 5, y: 5, w: 10, h: 10, name: 1 }
  near2 = { x: 6, y: 6, w: 10, h: 10, name: 2 }
  assert_equal(near1, G.find_intersect_rect(r, [far, near1, near2]))
  assert_equal(near1, G.find_intersect_rect(r, near1))
  assert_nil(G.find_intersect_rect(r, far))
  assert_equal(near2, G.find_intersect_rect(r, [nil, near2]))
  assert_nil(G.find_intersect_rect(nil, [near1]))
  tiny = { x: 0, y: 0, w: 1, h: 1 }
  assert_true(G.find_intersect_rect(tiny, [tiny]).equal?(tiny))   # a rect finds itself
  flat = { x: 0, y: 0, w: 0, h: 1 }
  assert_nil(G.find_intersect_rect(flat, [flat]))
end

assert('jagged lists raise with the index; an invalid rect with an empty list does not raise') do
  r = { x: 0, y: 0, w: 10, h: 10 }
  e = assert_raise(ArgumentError) { G.find_intersect_rect(r, [[{ x: 1 }, { x: 2 }]]) }
  assert_true(e.message.start_with?("* ERROR: ~Geometry::find_intersect_rect~\n"), e.message) if e
  assert_true(e.message.include?("** rects at index [0] is invalid:\n"), e.message) if e
  e = assert_raise(ArgumentError) { G.find_all_intersect_rect(r, [r.merge(x: 1), []]) }
  assert_true(e.message.start_with?("* ERROR: ~Geometry::find_all_intersect_rect~\n"), e.message) if e
  assert_true(e.message.include?("** rects at index [1] is invalid:\n[]\n"), e.message) if e
  assert_nil(G.find_intersect_rect({ x: nil }, []))
  assert_equal([], G.find_all_intersect_rect({ x: nil }, []))
  e = assert_raise(ArgumentError) { G.find_intersect_rect({ x: nil, y: 0, w: 1, h: 1 }, [r]) }
  assert_true(e.message.start_with?("* ERROR: ~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~\n"), e.message) if e
end

assert('find_all_intersect_rect keeps list order and never returns the rect itself') do
  r = { x: 0, y: 0, w: 10, h: 10 }
  s = { x: 5, y: 0, w: 10, h: 10 }
  t = { x: 1, y: 1, w: 2, h: 2 }
  assert_equal([s, t], G.find_all_intersect_rect(r, [r, s, { x: 50, y: 0, w: 1, h: 1 }, t]))
  assert_equal([], G.find_all_intersect_rect(nil, [s]))
  assert_equal([], G.find_all_intersect_rect(r, nil))
end

class GeomHolder
  attr_reader :rect
  def initialize(rect)
    @rect = rect
  end
end

assert('using: reads through a method or a callable and returns the element') do
  r = GeomHolder.new({ x: 0, y: 0, w: 10, h: 10 })
  a = GeomHolder.new({ x: 50, y: 0, w: 10, h: 10 })
  b = GeomHolder.new({ x: 5, y: 5, w: 10, h: 10 })
  assert_true(G.find_intersect_rect(r, [a, b], using: :rect).equal?(b))
  assert_equal([b], G.find_all_intersect_rect(r, [a, b, r], using: ->(h) { h.rect }))
  assert_nil(G.find_intersect_rect(r, [a, b], using: ->(h) { nil }))
  # other keywords are accepted and ignored
  assert_true(G.find_intersect_rect(r, [b], using: :rect, anything: 1).equal?(b))
end

assert('script quad trees: bounding box, Integer halves, insertion outside the root') do
  assert_equal({ x: 0, y: 0, w: 10, h: 105 },
               G.quadtree_bounding_box([{ x: 0, y: 0, w: 10, h: 50 }, { x: 5, y: 5, w: 1, h: 100 }]))
  assert_equal({ x: 0, y: 0, w: 0, h: 0 }, G.quadtree_bounding_box([]))
  tree = G.quadtree_create([{ x: 0, y: 0, w: 5, h: 4 }])
  tree2 = { bounding_box: { x: 0, y: 0, w: 5, h: 4 }, rects: [] }
  edge = { x: 4, y: 0, w: 1, h: 1 }
  G.quadtree_insert_rect(tree2, edge)
  assert_equal(2, tree2.bottom_left.bounding_box.w)   # 5 / 2 with Integer division
  assert_true(tree2.rects.include?(edge))              # x 4..5 is in no quarter 2 wide
  assert_nil(G.quadtree_insert_rect(tree2, { x: 10, y: 10, w: 1, h: 1 }))
  assert_equal(tree.bounding_box, G.create_quad_tree([{ x: 0, y: 0, w: 5, h: 4 }]).bounding_box)
end

assert('points of size 0 are stored at the depth limit and found again') do
  p = { x: 3, y: 3, w: 0, h: 0 }
  tree = G.quadtree_create([{ x: 0, y: 0, w: 0, h: 0 }, p, { x: 10, y: 10, w: 0, h: 0 }])
  assert_true(G.find_intersect_rect_quad_tree({ x: 2, y: 2, w: 2, h: 2 }, tree, 0).equal?(p))
  assert_true(G.find_all_intersect_rect_quadtree({ x: 2.5, y: 2.5, w: 1, h: 1 }, tree, 0)[0].equal?(p))
  q = { x: 3, y: 3, w: 0, h: 0, other: true }
  assert_true(G.find_collisions([p, q])[p].equal?(q))
end

assert('a quad-tree node whose box misses the rect is not searched below') do
  child = { bounding_box: { x: 100, y: 100, w: 10, h: 10 }, rects: [{ x: 0, y: 0, w: 5, h: 5 }] }
  tree = { bounding_box: { x: 100, y: 100, w: 20, h: 20 }, rects: [], bottom_left: child }
  assert_nil(G.find_intersect_rect_quad_tree({ x: 0, y: 0, w: 5, h: 5 }, tree))
  assert_equal([], G.find_all_intersect_rect_quad_tree({ x: 0, y: 0, w: 5, h: 5 }, tree))
end

assert('find_collisions: touching edges collide, a value never collides with itself, anchors ignored') do
  a = { x: 0, y: 0, w: 10, h: 10 }
  b = { x: 10, y: 0, w: 10, h: 10 }
  c = { x: 50, y: 50, w: 1, h: 1 }
  result = G.find_collisions([a, b, c])
  assert_equal(2, result.length)
  assert_true(result[a].equal?(b))
  assert_true(result[b].equal?(a))
  assert_equal({}, G.find_collisions([]))
  assert_equal({}, G.find_collisions(nil))
  assert_equal({}, G.find_collisions([a, a]))
  twin = a.dup   # equal but distinct: they collide (as Hash keys they are one entry)
  assert_equal(1, G.find_collisions([a, twin]).length)
  anchored = { x: 0, y: 0, w: 10, h: 10, anchor_x: 1 }   # still read from x 0 to 10
  assert_equal(2, G.find_collisions([anchored, { x: 5, y: 5, w: 1, h: 1 }]).length)
end

assert('each_intersect_rect yields every touching pair, never (a, a)') do
  a = { x: 0, y: 0, w: 10, h: 10 }
  b = { x: 5, y: 5, w: 10, h: 10 }
  c = { x: 100, y: 0, w: 1, h: 1 }
  pairs = []
  assert_nil(G.each_intersect_rect([a, b, c], [a, b, c]) { |p, q| pairs << [p, q] })
  assert_equal(2, pairs.length)
  assert_true(pairs.any? { |p, q| p.equal?(a) && q.equal?(b) })
  assert_true(pairs.any? { |p, q| p.equal?(b) && q.equal?(a) })
  single = []
  G.each_intersect_rect(a, b) { |p, q| single << [p, q] }
  assert_equal(1, single.length)
  assert_nil(G.each_intersect_rect([], []) { raise 'not called' })
  e = assert_raise(ArgumentError) { G.each_intersect_rect([], []) }
  assert_true(e.message.start_with?("* ERROR: ~Geometry::each_intersect_rect~\n"), e.message) if e
  holders = [GeomHolder.new(a), GeomHolder.new(b)]
  seen = []
  G.each_intersect_rect(holders, holders, using: :rect) { |p, q| seen << [p, q] }
  assert_equal(2, seen.length)
  assert_true(seen.all? { |p, q| p.is_a?(GeomHolder) && q.is_a?(GeomHolder) })
end

assert('an exception from the block passes through and the next search still works') do
  a = { x: 0, y: 0, w: 10, h: 10 }
  assert_raise(RuntimeError) { G.each_intersect_rect([a], [a.dup, a.dup]) { raise 'stop' } }
  count = 0
  G.each_intersect_rect([a], [a.dup, a.dup]) { count += 1 }
  assert_equal(2, count)
end

# Brute force: the same answers as testing every pair, on random rects with many overlaps. Each
# rect carries its index, so no two are equal as Hash keys.
def geom_random_rects(n, seed)
  state = seed
  Array.new(n) do |i|
    state = (state * 1103515245 + 12345) % 2147483648
    x = state % 1000
    state = (state * 1103515245 + 12345) % 2147483648
    y = state % 1000
    state = (state * 1103515245 + 12345) % 2147483648
    w = state % 40
    state = (state * 1103515245 + 12345) % 2147483648
    h = state % 40
    { x: x, y: y, w: w, h: h, index: i }
  end
end

def geom_touch?(a, b)
  !(a.x > b.x + b.w || b.x > a.x + a.w || a.y > b.y + b.h || b.y > a.y + a.h)
end

assert('find_collisions and each_intersect_rect agree with a brute-force search on 2,000 rects') do
  rects = geom_random_rects(2000, 7)
  expected_pairs = 0
  partners = Hash.new { |h, k| h[k] = [] }
  rects.each_with_index do |a, i|
    rects.each_with_index do |b, j|
      next if i == j
      next unless geom_touch?(a, b)
      expected_pairs += 1
      partners[i] << j
    end
  end
  index = {}
  rects.each_with_index { |r, i| index[r.object_id] = i }
  collisions = G.find_collisions(rects)
  assert_equal(partners.length, collisions.length)
  bad = collisions.count { |k, v| !partners[index[k.object_id]].include?(index[v.object_id]) }
  assert_equal(0, bad)
  yielded = 0
  wrong = 0
  G.each_intersect_rect(rects, rects) do |a, b|
    yielded += 1
    wrong += 1 unless partners[index[a.object_id]].include?(index[b.object_id])
  end
  assert_equal(expected_pairs, yielded)
  assert_equal(0, wrong)
end

assert('the script quad tree finds what find_all_intersect_rect finds on 2,000 rects') do
  rects = geom_random_rects(2000, 11)
  tree = G.quadtree_create(rects)
  queries = geom_random_rects(100, 23).map { |q| q.merge(w: q.w + 20, h: q.h + 20) }
  mismatches = 0
  firsts = 0
  queries.each do |q|
    brute = G.find_all_intersect_rect(q, rects).map(&:object_id).sort
    found = G.find_all_intersect_rect_quad_tree(q, tree).map(&:object_id).sort
    mismatches += 1 unless brute == found
    first = G.find_intersect_rect_quad_tree(q, tree)
    firsts += 1 if (first.nil? && brute.empty?) || (first && brute.include?(first.object_id))
  end
  assert_equal(0, mismatches)
  assert_equal(queries.length, firsts)
end
