# Loaded the way a game's own file is (inside a real tick): a script quad tree holds every rect it
# was built from and answers exactly what the plain list search answers over the same rects, probe
# for probe, on Floats, Integers, negative and zero sizes. Random trees come from a fixed seed.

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
