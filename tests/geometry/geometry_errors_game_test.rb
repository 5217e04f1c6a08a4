# Loaded the way a game's own file is (inside a real tick): a game's object or class may define a
# to_s that takes arguments (plain Ruby), and the geometry functions given such a value where a rect,
# point, line or matrix goes still raise their own error, naming the function and showing the value,
# never the error of a to_s called without its argument.

G = QVK::Geometry

# A game's card, printed with a format: `to_s` needs an argument, on the object and on the class.
class ErrorsTestCard
  def to_s(format)
    "card #{format}"
  end

  def self.to_s(format)
    "Card #{format}"
  end
end

def error_message_of
  yield
  nil
rescue Exception => e
  e
end

assert('every geometry function given a value whose to_s takes an argument raises its own error, showing it') do
  card = ErrorsTestCard.new
  r = { x: 0, y: 0, w: 10, h: 10 }
  p1 = { x: 1, y: 2 }
  line = { x: 0, y: 0, x2: 10, y2: 5 }
  [["intersect_rect?", -> { G.intersect_rect?(card, { x: 1, y: 1, w: 1, h: 1 }) }],
   ["intersect_rect?", -> { r.intersect_rect?(card) }],
   ["find_intersect_rect", -> { G.find_intersect_rect({ x: 1, y: 1, w: 1, h: 1 }, [card]) }],
   ["find_intersect_rect", -> { G.find_intersect_rect(card, [r]) }],
   ["find_all_intersect_rect", -> { G.find_all_intersect_rect(r, [r.merge(x: 1), card]) }],
   # A tree search names the test it failed in.
   ["intersect_rect?", -> { G.find_intersect_rect_quad_tree(r, G.quadtree_create([r]).merge(rects: [card])) }],
   ["intersect_rect?", -> { G.find_all_intersect_rect_quad_tree(card, G.quadtree_create([r])) }],
   ["find_collisions", -> { G.find_collisions([r, card]) }],
   ["each_intersect_rect", -> { G.each_intersect_rect([r], [card]) { |_a, _b| } }],
   ["quadtree_create", -> { G.quadtree_create([r, card]) }],
   ["quadtree_insert_rect", -> { G.quadtree_insert_rect(G.quadtree_create([r]), card) }],
   ["inside_rect?", -> { G.inside_rect?(card, r) }],
   ["scale_rect", -> { G.scale_rect(card, 0.5) }],
   ["rect_to_line", -> { G.rect_to_line(card) }],
   ["center_inside_rect", -> { G.center_inside_rect(card, r) }],
   ["rect_center_point", -> { G.rect_center_point(card) }],
   ["center", -> { G.center(card) }],
   ["rotate_point", -> { G.rotate_point(card, 90) }],
   ["distance", -> { G.distance(card, p1) }],
   ["angle_to", -> { G.angle_to(p1, card) }],
   ["angle_delta", -> { G.angle_delta(card, 10) }],
   ["point_inside_circle?", -> { G.point_inside_circle?(card, p1, 5) }],
   ["shift_line", -> { G.shift_line(card, 1, 1) }],
   ["line_slope", -> { G.line_slope(card) }],
   ["line_y_intercept", -> { G.line_y_intercept(card) }],
   ["angle_between_lines", -> { G.angle_between_lines(line, card) }],
   ["line_rect", -> { G.line_rect(card) }],
   ["line_rect", -> { G.line_rect(line, min_w: -1, min_h: card) }],
   ["line_length", -> { G.line_length(card) }],
   ["ray_intersect", -> { G.ray_intersect(line, card) }],
   ["vec2_add", -> { G.vec2_add(card, p1) }],
   ["rect_to_circle", -> { G.rect_to_circle(card) }],
   ["circle_intersect_line?", -> { G.circle_intersect_line?(card, line) }]].each do |name, call|
    e = error_message_of(&call)
    assert_true(!e.nil?, "#{name} raised nothing")
    next unless e
    message = e.message
    assert_false(message.include?("wrong number of arguments"), "#{name}: the card's to_s was called: #{e.class}: #{message}")
    assert_true(message.include?(name), "#{name} not named in: #{message}")
    assert_true(message.include?("#<ErrorsTestCard:0x"), "#{name}: the card is not shown in: #{message}")
  end
end
