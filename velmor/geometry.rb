# The geometry toolbox every rect-like class includes (Hash, entities, attr_rect objects, points):
# containment, scaling, centring, points and angles, and the script quad tree a game builds once and
# searches every tick. Lines, vectors, circles and navigation are in geometry_lines.rb. The
# intersection test, the list searches, the quad-tree searches and the per-call native trees of
# find_collisions / each_intersect_rect are native and join this module after the framework loads.
# Values are read through methods (x, y, w, h, anchor_x, anchor_y, radius) and computed with the
# script's own arithmetic: Integer / Integer floors.
module QVK
  module Geometry
    # Insertion into a script quad tree stops this many levels below the root: a rect of size 0 fits
    # a child at every depth, so without a limit it would descend forever.
    QUADTREE_MAX_DEPTH = 12

    INTERSECTS_RECT_DEPRECATED = "intersects_rect? (with an \"s\") has been deprecated.\n" \
                                 "Use intersect_rect? instead (remove the \"s\").\n" \
                                 "\n" \
                                 "* NOTE:\n" \
                                 "Ruby's naming convention is to *never* include the \"s\" for\n" \
                                 "interrogative method names (methods that end with a ?). It\n" \
                                 "doesn't sound grammatically correct, but that has been the\n" \
                                 "rule for a long time (and why intersects_rect? has been deprecated).\n" \
                                 "\n"

    TO_SQUARE_DEPRECATED = "* WARNING: Numeric#to_square and Geometry::to_square are deprecated and will not be replaced by another function.\n" \
                           "\n" \
                           "An equivalent to this function would be\n" \
                           "\n" \
                           "#+begin_src\n" \
                           "  def to_square size, x, y, anchor_x = 0.5, anchor_y = nil\n" \
                           "    { x: x,\n" \
                           "      y: y,\n" \
                           "      w: size,\n" \
                           "      h: size,\n" \
                           "      anchor_x: anchor_x,\n" \
                           "      anchor_y: anchor_y || anchor_x }\n" \
                           "  end\n" \
                           "#+end_src\n"

    # Runs the block; an exception comes back of the same class with the pieces (each as "#{piece}"
    # shows it, nil written as nil) before its own message and the suffix after it.
    def self.__wrap_errors__(pieces, suffix = "")
      yield
    rescue Exception => e
      raise __wrapped_error__(e, pieces, suffix)
    end

    # The exception e again, of the same class, with the pieces before its message and the suffix
    # after it: for functions that rescue in their own body (no block made on every call).
    def self.__wrapped_error__(e, pieces, suffix = "")
      # A value's own to_s is called only when it takes no arguments (QVK.value_to_s): a game's
      # `def to_s(format)` must not replace this error with one about its arguments.
      e.class.new(pieces.map { |piece| piece.nil? ? "nil" : QVK.value_to_s(piece) }.join + e.message.to_s + suffix)
    end

    # The rect's anchor, 0 when it has none or it is nil or false.
    def self.__anchor_of__(rect, name)
      return 0 unless rect.respond_to?(name)
      rect.send(name) || 0
    end

    # ---- instance forms: the receiver is the first rect or point ----

    def inside_rect?(outer, tolerance = 0.0)
      QVK::Geometry.inside_rect?(self, outer, tolerance)
    end

    def intersects_rect?(*args)
      QVK::Geometry.intersects_rect?(*args)
    end

    def scale_rect_extended(percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
      QVK::Geometry.scale_rect_extended(
        self,
        percentage_x: percentage_x || (respond_to?(:percentage_x) ? self.percentage_x : nil),
        percentage_y: percentage_y || (respond_to?(:percentage_y) ? self.percentage_y : nil),
        anchor_x: anchor_x || (respond_to?(:anchor_x) ? self.anchor_x : nil),
        anchor_y: anchor_y || (respond_to?(:anchor_y) ? self.anchor_y : nil)
      )
    end

    def scale_rect(percentage, *anchors)
      QVK::Geometry.scale_rect(self, percentage, *anchors)
    end

    def angle_to(other)
      QVK::Geometry.angle_to(self, other)
    end

    def angle_from(other)
      QVK::Geometry.angle_from(self, other)
    end

    def point_inside_circle?(center, radius = nil)
      QVK::Geometry.point_inside_circle?(self, center, radius)
    end

    def center_inside_rect(other)
      QVK::Geometry.center_inside_rect(self, other)
    end

    def center_inside_rect_x(other)
      QVK::Geometry.center_inside_rect_x(self, other)
    end

    def center_inside_rect_y(other)
      QVK::Geometry.center_inside_rect_y(self, other)
    end

    def anchor_rect(anchor_x, anchor_y)
      shift_rect(-(anchor_x * w), -(anchor_y * h))
    end

    def angle_given_point(_other)
      raise ":angle_given_point has been deprecated use :angle_from instead."
    end

    def line_to_rect(min_w: 0, min_h: 0)
      QVK::Geometry.line_to_rect(self, min_w: min_w, min_h: min_h)
    end

    def rect_to_line
      QVK::Geometry.rect_to_line(self)
    end

    def rect_center_point
      QVK::Geometry.rect_center_point(self)
    end

    # ---- rects ----

    def self.inside_rect?(inner, outer, tolerance = 0.0)
      return nil if !inner || !outer
      __wrap_errors__([":inside_rect? failed for inner_rect: ", inner, " outer_rect: ", outer, ".\n"]) do
        inner_left = inner.x - __anchor_of__(inner, :anchor_x) * inner.w
        inner_bottom = inner.y - __anchor_of__(inner, :anchor_y) * inner.h
        outer_left = outer.x - __anchor_of__(outer, :anchor_x) * outer.w
        outer_bottom = outer.y - __anchor_of__(outer, :anchor_y) * outer.h
        t = tolerance
        inner_left + t >= outer_left - t &&
          inner_left + inner.w - t <= outer_left + outer.w + t &&
          inner_bottom + t >= outer_bottom - t &&
          inner_bottom + inner.h - t <= outer_bottom + outer.h + t
      end
    end

    def self.intersects_rect?(*_args)
      raise INTERSECTS_RECT_DEPRECATED
    end

    def self.scale_rect_extended(rect, percentage_x: nil, percentage_y: nil, anchor_x: nil, anchor_y: nil)
      __wrap_errors__([":scale_rect_extended failed for rect: ", rect, " percentage_x: ", percentage_x,
                       " percentage_y: ", percentage_y, " anchors_x: ", anchor_x, " anchor_y: ", anchor_y, ".\n"]) do
        percentage_x ||= 1.0
        percentage_y ||= 1.0
        anchor_x ||= 0.0
        anchor_y ||= 0.0
        new_w = rect.w * percentage_x
        new_h = rect.h * percentage_y
        new_x = rect.x + (rect.w - new_w) * anchor_x
        new_y = rect.y + (rect.h - new_h) * anchor_y
        if rect.is_a?(Array)
          [new_x, new_y, new_w, new_h] + (rect[4..-1] || [])
        elsif rect.is_a?(Hash)
          rect.merge(x: new_x, y: new_y, w: new_w, h: new_h)
        else
          rect.x = new_x
          rect.y = new_y
          rect.w = new_w
          rect.h = new_h
          rect
        end
      end
    end

    def self.scale_rect(rect, percentage, *anchors)
      flat = anchors.flatten
      anchor_x = flat[0] || 0
      anchor_y = flat[1] || anchor_x
      __wrap_errors__([":scale_rect failed for rect: ", rect, " percentage: ", percentage,
                       " anchors [", anchor_x, " (x), ", anchor_y, " (y)].\n"]) do
        scale_rect_extended(rect, percentage_x: percentage, percentage_y: percentage, anchor_x: anchor_x,
                                  anchor_y: anchor_y)
      end
    end

    def self.rect_to_line(rect)
      { x: rect.x, y: rect.y, x2: rect.x + rect.w - 1, y2: rect.y + rect.h }
    rescue Exception => e
      raise __wrapped_error__(e, [":rect_to_line failed for rect: ", rect, ".\n"])
    end

    def self.__center_inside__(name, rect, other)
      __wrap_errors__(["* ERROR:\n", "#{name} for self ", rect, " and other_rect ", other, ".\n"], ".\n") do
        moved = rect.shift_rect(0, 0)
        yield moved
        moved
      end
    end

    def self.center_inside_rect(rect, other)
      __center_inside__("center_inside_rect", rect, other) do |moved|
        moved.x = other.x + (other.w - rect.w).half
        moved.y = other.y + (other.h - rect.h).half
      end
    end

    def self.center_inside_rect_x(rect, other)
      __center_inside__("center_inside_rect_x", rect, other) do |moved|
        moved.x = other.x + (other.w - rect.w).half
        moved.y = other.y
      end
    end

    def self.center_inside_rect_y(rect, other)
      __center_inside__("center_inside_rect_y", rect, other) do |moved|
        moved.x = other.x
        moved.y = other.y + (other.h - rect.h).half
      end
    end

    def self.rect_props(rect)
      __wrap_errors__(["* ERROR:\n", "Geometry.rect_props for rect ", rect, "\n"], "\n") do
        x = rect.x || 0
        y = rect.y || 0
        w = rect.w || 0
        h = rect.h || 0
        left = x - w * __anchor_of__(rect, :anchor_x)
        bottom = y - h * __anchor_of__(rect, :anchor_y)
        { x: left, y: bottom, w: w, h: h, center: { x: left + w / 2, y: bottom + h / 2 } }
      end
    end

    def self.rect_normalize(rect)
      rect_props(rect)
    end

    def self.rect_center_point(rect)
      if rect.is_a?(Hash) && (rect.anchor_x || rect.anchor_y)
        rect_props(rect)[:center]
      else
        { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 }
      end
    rescue Exception => e
      raise __wrapped_error__(e, [":rect_center_point failed for rect: ", rect, ".\n"])
    end

    def self.center(shape)
      if shape.w && shape.h
        rect_center_point(shape)
      else
        line_center_point(shape)
      end
    rescue Exception => e
      raise __wrapped_error__(e, [":center failed for shape: ", shape, ".\n"])
    end

    # ---- points and angles ----

    def self.rotate_point(point, angle, around = nil)
      radians = angle.to_radians
      s = Math.sin(radians)
      c = Math.cos(radians)
      cx = around ? around.x : 0
      cy = around ? around.y : 0
      dx = point.x - cx
      dy = point.y - cy
      point.merge(x: dx * c - dy * s + cx, y: dx * s + dy * c + cy)
    rescue Exception => e
      raise __wrapped_error__(e, [":rotate_point failed for point: ", point, " angle: ", angle, " around: ", around, ".\n"])
    end

    def self.cubic_bezier(t, a, b, c, d)
      s = 1 - t
      s * s * s * a + 3 * s * s * t * b + 3 * s * t * t * c + t * t * t * d
    rescue Exception => e
      raise __wrapped_error__(e, [":cubic_bezier failed for t: ", t, " a: ", a, " b: ", b, " c: ", c, " d: ", d, ".\n"])
    end

    def self.distance(point_one, point_two)
      __wrap_errors__([":distance failed for point_one: ", point_one, " point_two ", point_two, ".\n"]) do
        dx = point_two.x - point_one.x
        dy = point_two.y - point_one.y
        Math.sqrt(dx * dx + dy * dy)
      end
    end

    def self.distance_squared(p1, p2)
      __wrap_errors__(["* ERROR:\n", "Geometry::distance_squared for p1 ", p1, " and p2 ", p2, ".\n"], ".\n") do
        dx = p1.x - p2.x
        dy = p1.y - p2.y
        dx * dx + dy * dy
      end
    end

    def self.angle(start_point, end_point)
      __wrap_errors__([":angle failed for start_point: ", start_point, " end_point: ", end_point, ".\n"]) do
        (Math::PI + Math.atan2(start_point.y - end_point.y, start_point.x - end_point.x)).to_degrees % 360
      end
    end

    def self.angle_to(start_point, end_point)
      __wrap_errors__([":angle_to failed for start_point: ", start_point, " end_point: ", end_point, ".\n"]) do
        angle(start_point, end_point)
      end
    end

    def self.angle_from(start_point, end_point)
      __wrap_errors__([":angle_from failed for start_point: ", start_point, " end_point: ", end_point, ".\n"]) do
        angle(end_point, start_point)
      end
    end

    def self.angle_delta(a, b)
      from = a % 360
      to = b % 360
      ((to - from + 180) % 360) - 180
    rescue Exception => e
      raise __wrapped_error__(e, [":angle_delta failed for a: ", a, " b: ", b, ".\n"])
    end

    def self.angle_within_range?(a, b, range)
      angle_delta(b, a).abs <= range
    rescue Exception => e
      raise __wrapped_error__(e, [":angle_within_range? failed for a: ", a, " b: ", b, " range: ", range, ".\n"])
    end

    def self.angle_turn_direction(angle, target_angle)
      d = (target_angle % 360) - (angle % 360)
      if d.abs > 180
        d = d > 0 ? d - 360 : d + 360
      end
      d.sign
    rescue Exception => e
      raise __wrapped_error__(e, [":angle_turn_direction failed for angle: ", angle, " target_angle: ", target_angle, ".\n"])
    end

    def self.point_inside_circle?(point, circle_center_point, radius = nil)
      __wrap_errors__([":point_inside_circle? failed for point: ", point, " circle_center_point: ",
                       circle_center_point, " radius: ", radius, ".\n"]) do
        radius ||= circle_center_point.radius
        dx = point.x - circle_center_point.x
        dy = point.y - circle_center_point.y
        dx * dx + dy * dy < radius * radius
      end
    end

    def self.to_square(size, x, y, anchor_x = 0.5, anchor_y = nil)
      __wrap_errors__([":to_square failed for size: ", size, " x: ", x, " y: ", y, " anchor_x: ", anchor_x,
                       " anchor_y: ", anchor_y, ".\n"]) do
        log_once(:to_square, TO_SQUARE_DEPRECATED)
        anchor_y ||= anchor_x
        [x.shift_left(size * anchor_x), y.shift_down(size * anchor_y), size, size]
      end
    end

    # ---- the script quad tree ----

    # The box around the rects a tree can divide: rects that reach past every box (an endless floor,
    # a NaN or a coordinate such as 1e300, endless in single precision) are left out; the tree keeps
    # them beside its boxes (see quadtree_create).
    def self.quadtree_bounding_box(rects)
      return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.length == 0
      rects = rects.reject { |r| __quadtree_unbounded__?(r) }
      return { x: 0, y: 0, w: 0, h: 0 } if rects.length == 0
      first = rects[0]
      min_x = first.x
      min_y = first.y
      max_x = first.x + first.w
      max_y = first.y + first.h
      rects.each do |r|
        min_x = r.x if r.x < min_x
        min_y = r.y if r.y < min_y
        max_x = r.x + r.w if r.x + r.w > max_x
        max_y = r.y + r.h if r.y + r.h > max_y
      end
      box = { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
      # In floating point x + w can come out short of the right edge it was taken from (1.1 + 4.7 is
      # below 5.8), and an anchored rect reaches below its x or y: the box grows to hold every rect
      # as the searches read it, so no rect is left out of the tree.
      rects.each { |r| __quadtree_cover__(box, r) }
      box
    end

    def self.quadtree_create(rects)
      tree = { bounding_box: quadtree_bounding_box(rects), rects: [] }
      rects.each { |r| quadtree_insert_rect(tree, r) } if rects
      tree
    rescue Exception => e
      raise __wrapped_error__(e, [":quadtree_create failed for rects: ", rects, ".\n"])
    end

    def self.quadtree_insert_rect(node, rect)
      __quadtree_insert__(node, rect, 0)
    rescue Exception => e
      raise __wrapped_error__(e, [":quadtree_insert_rect failed for rect: ", rect, ".\n"])
    end

    # A rect no box can hold joins the list of such rects of the node it is inserted into (made on
    # the first), which every search from that node tests as a plain list: it answers what
    # find_all_intersect_rect answers for it.
    def self.__quadtree_insert__(node, rect, depth)
      return (node[:unbounded_rects] ||= []) << rect if depth == 0 && __quadtree_unbounded__?(rect)
      return nil unless __quadtree_holds__?(node.bounding_box, rect)
      return node.rects << rect if depth >= QUADTREE_MAX_DEPTH

      bb = node.bounding_box
      half_w = bb.w / 2
      half_h = bb.h / 2
      node.top_left ||= { bounding_box: { x: bb.x, y: bb.y + bb.h / 2, w: half_w, h: half_h }, rects: [] }
      node.top_right ||= { bounding_box: { x: bb.x + bb.w / 2, y: bb.y + bb.h / 2, w: half_w, h: half_h }, rects: [] }
      node.bottom_left ||= { bounding_box: { x: bb.x, y: bb.y, w: half_w, h: half_h }, rects: [] }
      node.bottom_right ||= { bounding_box: { x: bb.x + bb.w / 2, y: bb.y, w: half_w, h: half_h }, rects: [] }
      [node.top_left, node.top_right, node.bottom_left, node.bottom_right].each do |child|
        return __quadtree_insert__(child, rect, depth + 1) if __quadtree_holds__?(child.bounding_box, rect)
      end
      node.rects << rect
    end

    class << self
      alias quad_tree_create quadtree_create
      alias create_quad_tree quadtree_create
      alias create_quadtree quadtree_create
      alias quad_tree_bounding_box quadtree_bounding_box
      alias quad_tree_insert_rect quadtree_insert_rect
    end
  end
end

class Hash
  include QVK::Geometry
end

Geometry = QVK::Geometry
