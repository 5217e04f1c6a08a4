# Loaded the way a game's own file is (inside a real tick): a script quad tree holds every rect it
# was built from and answers exactly what the plain list search answers over the same rects, probe
# for probe, on Floats, Integers, negative and zero sizes, and with rects no box can hold (endless,
# not a number, or huge) among them. Random trees come from a fixed seed.

G = QVK::Geometry

# A small generator of its own, so the trees are the same on every run and every machine.
class QuadtreeTestRandom
  def initialize(seed)
    @state = seed
  end

  def int(n)
    @state = (@state * 1103515245 + 12345) % 2147483648
    (@state / 65536) % n
  end

  # A Float with two decimals in [low, high).
  def float(low, high)
    low + int(((high - low) * 100).to_i) / 100.0
  end
end

def quadtree_rect(rng, kind)
  case kind
  when :float then { x: rng.float(-40, 40), y: rng.float(-40, 40), w: rng.float(0.1, 12), h: rng.float(0.1, 12) }
  when :integer then { x: rng.int(80) - 40, y: rng.int(80) - 40, w: rng.int(12) + 1, h: rng.int(12) + 1 }
  when :negative then { x: rng.float(-40, 40), y: rng.float(-40, 40), w: -rng.float(0.1, 12), h: rng.float(-12, 12) }
  when :zero then { x: rng.float(-40, 40), y: rng.float(-40, 40), w: 0, h: rng.int(2) * rng.float(0.1, 5) }
  end
end

# Probes: random boxes, and one inside (or on the edge of) rects of the tree, where a rect the tree
# left out is missed.
def quadtree_probes(rng, rects)
  probes = Array.new(8) { { x: rng.float(-50, 50), y: rng.float(-50, 50), w: rng.float(0, 20), h: rng.float(0, 20) } }
  rects.each_with_index do |r, i|
    next unless i % 4 == 0
    probes << { x: r.x + r.w * 0.25, y: r.y + r.h * 0.25, w: r.w.abs * 0.5, h: r.h.abs * 0.5 }
    probes << { x: r.x + r.w - 0.05, y: r.y + r.h - 0.05, w: 0.1, h: 0.1 }
  end
  probes
end

def quadtree_stored(node, into = [])
  return into unless node
  into.concat(node.rects)
  into.concat(node[:unbounded_rects]) if node[:unbounded_rects]
  [node.top_left, node.top_right, node.bottom_left, node.bottom_right].each { |child| quadtree_stored(child, into) }
  into
end

# The first difference between the tree's answers and the plain search's, or nil.
def quadtree_difference(rects, tree, probe, tolerance)
  plain = G.find_all_intersect_rect(probe, rects, tolerance).map(&:object_id).sort
  found = G.find_all_intersect_rect_quad_tree(probe, tree, tolerance).map(&:object_id).sort
  return "find_all: plain #{plain.length}, tree #{found.length}" unless plain == found
  first = G.find_intersect_rect_quad_tree(probe, tree, tolerance)
  return "find: #{first.inspect} for #{plain.length} plain hits" unless first ? plain.include?(first.object_id) : plain.empty?
  nil
end

def quadtree_check(rects, probes, what)
  tree = G.quadtree_create(rects)
  stored = quadtree_stored(tree)
  missing = rects.reject { |r| stored.count { |s| s.equal?(r) } == 1 }
  assert_equal([], missing, "#{what}: every rect is stored once, box #{tree.bounding_box}")
  probes.each do |probe|
    [nil, 0, 0.1, -0.5].each do |tolerance|
      difference = quadtree_difference(rects, tree, probe, tolerance)
      assert_nil(difference, "#{what}, probe #{probe}, tolerance #{tolerance.inspect}, box #{tree.bounding_box}")
    end
  end
end

assert('a rect on the right edge of a Float bounding box is stored and found') do
  a = { x: 1.1, y: 0, w: 1, h: 1 }
  b = { x: 5.2, y: 0, w: 0.6, h: 1 }
  tree = G.quadtree_create([a, b])
  assert_true(G.find_intersect_rect_quad_tree({ x: 5.3, y: 0.2, w: 0.3, h: 0.5 }, tree).equal?(b))
  quadtree_check([a, b], [{ x: 5.3, y: 0.2, w: 0.3, h: 0.5 }, { x: 1.5, y: 0.5, w: 4, h: 0.1 }], "the two rects")
end

assert('random trees answer what the plain search answers, probe for probe') do
  [:float, :integer, :negative, :zero, :mixed].each_with_index do |kind, k|
    rng = QuadtreeTestRandom.new(7919 + k)
    kinds = [:float, :integer, :negative, :zero]
    6.times do |t|
      rects = Array.new(60) { quadtree_rect(rng, kind == :mixed ? kinds[rng.int(4)] : kind) }
      quadtree_check(rects, quadtree_probes(rng, rects), "#{kind} tree #{t}")
    end
  end
end

assert('an anchored rect is in the tree where the searches read it') do
  rects = [{ x: 10, y: 10, w: 4, h: 4, anchor_x: 1, anchor_y: 1 }, { x: 20.3, y: 0.7, w: 2.1, h: 3.3, anchor_x: 0.5 }]
  quadtree_check(rects, [{ x: 7, y: 7, w: 1, h: 1 }, { x: 19.5, y: 1, w: 0.4, h: 0.4 }], "anchored")
end

INF = Float::INFINITY
NAN = Float::NAN

# Rects whose edges, in single precision, are endless, not a number, or too far out for a box to
# hold beside the others (1e300 and 3.5e38 are endless in single precision), and huge ones the tree
# can still divide.
ODD_RECTS = [
  [:endless_floor, { x: 0, y: 0, w: INF, h: 1 }],
  [:endless_both_ways, { x: -INF, y: -2, w: INF, h: 3 }],
  [:endless_wall, { x: 5, y: -INF, w: 2, h: INF }],
  [:negative_endless_width, { x: 10, y: 0, w: -INF, h: 2 }],
  [:beyond_single_precision, { x: 3.5e38, y: 0, w: 1, h: 1 }],
  [:double_only, { x: 1e300, y: 0, w: 1, h: 1 }],
  [:far_below, { x: 0, y: -1e300, w: 10, h: 10 }],
  [:nan_x, { x: NAN, y: 0, w: 1, h: 1 }],
  [:nan_height, { x: 2, y: 3, w: 4, h: NAN }],
  [:nan_anchor, { x: 2, y: 3, w: 4, h: 4, anchor_x: NAN }],
  [:right_edge_overflows, { x: 3e38, y: 0, w: 3e38, h: 1 }],
  [:anchored_past_the_limit, { x: 0, y: 0, w: 3e38, h: 1, anchor_x: 0.5 }],
  [:huge_but_held, { x: 3e38, y: 0, w: 1, h: 1 }],
  [:far_apart_held, { x: -1e38, y: 1e38, w: 1, h: 1 }],
  [:far_apart_too_far, { x: -1.5e38, y: 1.5e38, w: 1, h: 1 }],
  [:integer_huge, { x: 2**62, y: -2**62, w: 3, h: 3 }],
].freeze

def odd_probes(rng, rects)
  quadtree_probes(rng, rects.select { |r| [r.x, r.y, r.w, r.h].all? { |v| v.to_f.finite? && v.abs < 1e6 } }) +
    [{ x: 1e6, y: 0.2, w: 1, h: 0.5 }, { x: -1e6, y: -1, w: 5, h: 5 }, { x: 6, y: -1e6, w: 0.5, h: 5 },
     { x: 3.5e38, y: 0, w: 1, h: 1 }, { x: -INF, y: -INF, w: INF, h: INF }, { x: NAN, y: 0, w: 1, h: 1 },
     { x: 2.9e38, y: 0, w: 1e38, h: 1 }, { x: -1e38, y: 1e38, w: 1, h: 1 }]
end

assert('trees holding endless, not-a-number and huge rects answer what the plain search answers') do
  rng = QuadtreeTestRandom.new(104729)
  ODD_RECTS.each do |name, odd|
    [0, 1, 6, 40].each do |others|
      rects = Array.new(others) { quadtree_rect(rng, [:float, :integer, :negative, :zero][rng.int(4)]) }
      rects.insert(rng.int(rects.length + 1), odd)
      quadtree_check(rects, odd_probes(rng, rects), "#{name} among #{others}")
    end
  end
  # Every kind together, and a tree made of them only.
  rects = ODD_RECTS.map { |_, r| r } + Array.new(30) { quadtree_rect(rng, :float) }
  quadtree_check(rects, odd_probes(rng, rects), "all of them")
  quadtree_check(ODD_RECTS.map { |_, r| r }, odd_probes(rng, []), "odd rects only")
end

assert('an endless floor among six rects: the tree finds all six, and the floor where the plain search does') do
  six = Array.new(6) { |i| { x: i * 10, y: 0, w: 8, h: 8 } }
  floor = { x: 0, y: 0, w: INF, h: 1 }
  tree = G.quadtree_create(six + [floor])
  probe = { x: -5, y: 2, w: 100, h: 4 }
  assert_equal(6, G.find_all_intersect_rect(probe, six).length)
  assert_equal(G.find_all_intersect_rect(probe, six + [floor]).map(&:object_id).sort,
               G.find_all_intersect_rect_quad_tree(probe, tree).map(&:object_id).sort)
  far = { x: 5000, y: 0.2, w: 1, h: 0.5 }   # far outside the six, on the floor
  assert_true(G.find_intersect_rect(far, [floor]).equal?(floor))
  assert_true(G.find_intersect_rect_quad_tree(far, tree).equal?(floor))
  assert_equal([floor], G.find_all_intersect_rect_quad_tree(far, tree))
  # Inserted later, an endless rect is kept beside the boxes too and found.
  wall = { x: 200, y: -INF, w: 1, h: INF }
  assert_true(G.quadtree_insert_rect(tree, wall).include?(wall))
  assert_true(G.find_all_intersect_rect_quad_tree({ x: 199, y: 1e9, w: 3, h: 1 }, tree).include?(wall))
  assert_equal({ x: 0, y: 0, w: 58, h: 8 }, G.quadtree_bounding_box(six + [floor]))
end
