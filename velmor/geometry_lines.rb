# The second half of QVK::Geometry: lines {x, y, x2, y2} and rays, 2D vectors {x, y}, circles
# {x, y, radius}, conversions between rects, lines and circles, and focus navigation over a set of
# rects for menus driven by keys or a controller (y grows upward).
module QVK
  module Geometry
    LINE_INTERSECT_NOTE = "\n** NOTE:\n" \
                          "As of Velmorandi version 5.17, Geometry::line_intersect treats lines as line\n" \
                          "segments. If you want to treat lines as rays (infinite lines), use Geometry::ray_intersect.\n"

    RECT_TO_CIRCLE_HINT = "Make sure the parameter adheres to one of the following:\n" \
                          "- A ~Hash~ with ~x~, ~y~, and ~radius~ (or an object that responds to ~x~, ~y~, and ~radius~).\n" \
                          "- A ~Hash~ with ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~ (or an object that responds to ~x~, ~y~, ~w~, ~h~, ~anchor_x~, and ~anchor_y~).\n" \
                          "  If the parameter is a ~Hash~, ~anchor_x~ and ~anchor_y~ are optional and default to ~0~.\n"

    # ---- lines ----

    def self.shift_line(line, dx, dy)
      raise "shift_line for #{QVK.value_inspect(line)} is not supported." unless line.is_a?(Array) || line.is_a?(Hash)
      # The copy of an Array keeps none of the original's marks: mark it a line before moving its ends.
      moved = line.is_a?(Array) ? line.dup.mark_as_line! : line.dup
      moved.x = moved.x + dx
      moved.x2 = moved.x2 + dx
      moved.y = moved.y + dy
      moved.y2 = moved.y2 + dy
      moved
    end

    def self.line_slope(line, replace_infinity: Float::INFINITY)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_slope for v1 ", line, " replace_infinity: ", replace_infinity, ".\n"],
                      "\n") do
        replace_infinity = line[:replace_infinity] if !replace_infinity && line.is_a?(Hash)
        if line.y == line.y2 && line.x == line.x2
          raise "* ERROR: ~Geometry::line_slope~\n  I was given a line with zero length and can't compute its slope:\n #{QVK.value_to_s(line)}\n"
        end
        if line.y == line.y2
          0
        elsif line.x == line.x2
          line.y2 < line.y ? -replace_infinity : replace_infinity
        else
          (line.y2 - line.y).fdiv(line.x2 - line.x).replace_infinity(replace_infinity)
        end
      end
    end

    def self.line_y_intercept(line, replace_infinity: nil)
      line.y - line_slope(line, replace_infinity: replace_infinity) * line.x
    rescue Exception => e
      raise "* ERROR: ~Geometry::line_y_intercept~\nThe following exception was thrown for line: #{QVK.value_inspect(line)}\n" \
            "#{e.message}\n\nConsider passing in ~replace_infinity: VALUE~ to handle for vertical lines.\n"
    end

    def self.line_angle(line)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_angle for line ", line, ".\n"], "\n") do
        s = line_slope(line)
        if s == Float::INFINITY
          90
        elsif s == -Float::INFINITY
          270
        else
          Math.atan(s).to_degrees
        end
      end
    end

    def self.line_horizontal?(line)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_horizontal? for line ", line, ".\n"], "\n") do
        a = line_angle(line)
        a == 0 || a == 180
      end
    end

    def self.line_vertical?(line)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_vertical? for line ", line, ".\n"], "\n") do
        a = line_angle(line)
        a == 90 || a == 270
      end
    end

    def self.angle_between_lines(line_one, line_two, replace_infinity: nil)
      m1 = line_slope(line_one, replace_infinity: replace_infinity)
      m2 = line_slope(line_two, replace_infinity: replace_infinity)
      Math.atan((m1 - m2) / (1 + m2 * m1)).to_degrees
    rescue Exception => e
      raise __wrapped_error__(e, [":angle_between_lines failed for line_one: ", line_one, " line_two: ", line_two, ".\n"])
    end

    def self.line_rise_run(line)
      dx = line.x2 - line.x
      dy = line.y2 - line.y
      m = Math.sqrt(dx * dx + dy * dy)
      return { x: 0, y: 0 } unless m > 0
      f = 1.fdiv(m)
      { x: dx * f, y: dy * f }
    rescue Exception => e
      raise __wrapped_error__(e, [":line_rise_run failed for line: ", line, ".\n"])
    end

    def self.ray_test(point, line)
      x, y, x2, y2 = line.x, line.y, line.x2, line.y2
      slope = (y2 - y).fdiv(x2 - x)
      x, y, x2, y2 = x2, y2, x, y if x2 < x
      c = (x2 - x) * (point.y - y) - (point.x - x) * (y2 - y)
      if c == 0
        :on
      elsif c < 0
        slope >= 0 ? :right : :left
      elsif c > 0
        slope >= 0 ? :left : :right
      end
    rescue Exception => e
      raise __wrapped_error__(e, [":ray_test failed for point: ", point, " line: ", line, ".\n"])
    end

    def self.line_rect(line, min_w: 0, min_h: 0)
      if min_w < 0 || min_h < 0
        raise "* ERROR: ~Geometry::line_rect~\n  ~min_w~ and ~min_h~ must be greater than min\n  line:  #{QVK.value_to_s(line)}\n" \
              "  min_w: #{QVK.value_to_s(min_w)}\n  min_h: #{QVK.value_to_s(min_h)}\n"
      end
      x, x2 = line.x < line.x2 ? [line.x, line.x2] : [line.x2, line.x]
      y, y2 = line.y < line.y2 ? [line.y, line.y2] : [line.y2, line.y]
      w = x2 - x
      h = y2 - y
      if w < min_w
        w = min_w
        x -= min_w / 2
      end
      if h < min_h
        h = min_h
        y -= min_h / 2
      end
      { x: x, y: y, w: w, h: h }
    rescue Exception => e
      raise __wrapped_error__(e, [":line_rect failed for line: ", line, ".\n"])
    end

    def self.line_to_rect(line, min_w: 0, min_h: 0)
      line_rect(line, min_w: min_w, min_h: min_h)
    rescue Exception => e
      raise __wrapped_error__(e, [":line_to_rect failed for line: ", line, ".\n"])
    end

    def self.ray_intersect(line_one, line_two)
      __wrap_errors__(["* ERROR:\n", "Geometry::ray_intersect for line_one ", line_one, ", line_two ", line_two, ".\n"],
                      "\n") do
        x1, y1, x2, y2 = line_one.x, line_one.y, line_one.x2, line_one.y2
        x3, y3, x4, y4 = line_two.x, line_two.y, line_two.x2, line_two.y2
        d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4)
        if d == 0
          nil
        else
          # The fraction of line_one's length at which the lines cross, a Float whatever the
          # coordinates are: an Integer quotient would drop it to 0 or a whole length.
          t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)).fdiv(d)
          { x: x1 + t * (x2 - x1), y: y1 + t * (y2 - y1) }
        end
      end
    end

    def self.line_intersect(line_one, line_two)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_intersect for line_one ", line_one, ", line_two ", line_two, ".\n",
                       LINE_INTERSECT_NOTE], "\n") do
        x1, y1, x2, y2 = line_one.x, line_one.y, line_one.x2, line_one.y2
        x3, y3, x4, y4 = line_two.x, line_two.y, line_two.x2, line_two.y2
        # The crossing is computed from the two lines in one order, whichever order they came in,
        # so that swapping them gives the very same answer, not one rounded differently.
        order = x3 <=> x1
        order = y3 <=> y1 if order == 0
        order = x4 <=> x2 if order == 0
        order = y4 <=> y2 if order == 0
        p = order == -1 ? ray_intersect(line_two, line_one) : ray_intersect(line_one, line_two)
        p && __segments_meet__(p, x1, y1, x2, y2, x3, y3, x4, y4)
      end
    end

    # How near a line a Float end point must lie to count as on it: this fraction of the two lines'
    # lengths together. Far from the origin a Float holds fewer digits after the point, so the
    # margin is never below LINE_ROUNDING of the largest coordinate: two ends written differently
    # (0.1 + 0.2 and 0.3) meet there too. Integer coordinates are decided exactly.
    LINE_FLOAT_TOLERANCE = 1e-9
    # About a thousand times the rounding of one Float of this interpreter (50 bits of mantissa).
    LINE_ROUNDING = 1e-12

    # The larger magnitude of a and b.
    def self.__larger_abs__(a, b)
      a = a.abs
      b = b.abs
      a > b ? a : b
    end

    # The sign (-1, 0, 1) of a - b, two products of coordinates: 0 within limit for Floats, exact
    # for Integers; nil for a NaN.
    def self.__side_sign__(a, b, limit)
      s = a - b
      return s <=> 0 if s.is_a?(Integer)
      s.abs <= limit ? 0 : s <=> 0
    end

    # Whether a segment's two ends lie on opposite sides of a line, or one of them on it. With both
    # ends within the tolerance of the line (segments that are nearly one line) only the exact signs
    # count, so that the tolerance never joins segments lying apart along that line.
    def self.__straddles__(sign_a, a, sign_b, b)
      if sign_a == 0 && sign_b == 0
        sign_a = a <=> 0
        sign_b = b <=> 0
      end
      !sign_a.nil? && !sign_b.nil? && sign_a * sign_b <= 0
    end

    # p (where the two lines cross) when it lies on both segments, decided from the sides the ends
    # of each segment lie on from the other line, not from p, which is rounded: exact for Integer
    # coordinates, within the tolerance above for Floats. The same tests, in the same arithmetic,
    # are made whichever segment comes first. A crossing at an end point of either segment answers
    # that end point itself; where ends of both lie on the other (a corner written in two ways) the
    # one first by x, then y.
    def self.__segments_meet__(p, x1, y1, x2, y2, x3, y3, x4, y4)
      dx1 = x2 - x1
      dy1 = y2 - y1
      dx2 = x4 - x3
      dy2 = y4 - y3
      length1 = dx1.abs + dy1.abs
      length2 = dx2.abs + dy2.abs
      largest = __larger_abs__(__larger_abs__(__larger_abs__(x1, y1), __larger_abs__(x2, y2)),
                               __larger_abs__(__larger_abs__(x3, y3), __larger_abs__(x4, y4)))
      # A distance from a line, times that line's length, is what the side products measure.
      reach = LINE_FLOAT_TOLERANCE * (length1 + length2) + LINE_ROUNDING * largest
      a1 = dx2 * (y1 - y3)
      b1 = dy2 * (x1 - x3)
      a2 = dx2 * (y2 - y3)
      b2 = dy2 * (x2 - x3)
      s1 = __side_sign__(a1, b1, length2 * reach)
      s2 = __side_sign__(a2, b2, length2 * reach)
      return nil unless __straddles__(s1, a1 - b1, s2, a2 - b2)
      a3 = dx1 * (y3 - y1)
      b3 = dy1 * (x3 - x1)
      a4 = dx1 * (y4 - y1)
      b4 = dy1 * (x4 - x1)
      s3 = __side_sign__(a3, b3, length1 * reach)
      s4 = __side_sign__(a4, b4, length1 * reach)
      return nil unless __straddles__(s3, a3 - b3, s4, a4 - b4)
      ends = nil
      ends = __first_point__(ends, x1, y1) if s1 == 0 && s2 != 0
      ends = __first_point__(ends, x2, y2) if s2 == 0 && s1 != 0
      ends = __first_point__(ends, x3, y3) if s3 == 0 && s4 != 0
      ends = __first_point__(ends, x4, y4) if s4 == 0 && s3 != 0
      ends || p
    end

    # Of the point so far (nil: none yet) and the point x, y, the one first by x, then by y.
    def self.__first_point__(point, x, y)
      x = x.to_f
      y = y.to_f
      return { x: x, y: y } if point.nil? || x < point.x || (x == point.x && y < point.y)
      point
    end

    def self.line_center_point(line)
      { x: (line.x + line.x2) / 2, y: (line.y + line.y2) / 2 }
    rescue Exception => e
      raise __wrapped_error__(e, [":line_center_point failed for line: ", line, ".\n"])
    end

    def self.line_length(line)
      dx = line.x2 - line.x
      dy = line.y2 - line.y
      Math.sqrt(dx * dx + dy * dy)
    rescue Exception => e
      raise __wrapped_error__(e, [":line_length failed for line: ", line, ".\n"])
    end

    def self.line_vec2(line)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_vec2 for line ", line, ".\n"], ".\n") do
        { x: line.x2 - line.x, y: line.y2 - line.y }
      end
    end

    # ---- vectors ----

    def self.vec2_dot_product(a, b)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_dot_product for v1 ", a, " v2: ", b, ".\n"], "\n") do
        a.x * b.x + a.y * b.y
      end
    end

    def self.vec2_angle(v)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_angle for v ", v, ".\n"], "\n") do
        (Math.atan2(v.y, v.x).to_degrees + 360) % 360
      end
    end

    def self.vec2_add(a, b)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_add for v1 ", a, " and v2 ", b, ".\n"], "\n") do
        { x: a.x + b.x, y: a.y + b.y }
      end
    end

    def self.vec2_subtract(a, b)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_subtract for v1 ", a, " and v2 ", b, ".\n"], "\n") do
        { x: a.x - b.x, y: a.y - b.y }
      end
    end

    def self.vec2_scale(v, scalar)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_scale for v ", v, " and scalar ", scalar, ".\n"], "\n") do
        { x: v.x * scalar, y: v.y * scalar }
      end
    end

    def self.vec2_magnitude(v)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_magnitude for v ", v, ".\n"], ".\n") do
        (v.x * v.x + v.y * v.y)**0.5
      end
    end

    def self.vec2_normalize(v)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_normalize for v ", v, ".\n"], "\n") do
        m = vec2_magnitude(v)
        { x: v.x / m, y: v.y / m }
      end
    end

    def self.vec2_normal(v)
      __wrap_errors__(["* ERROR:\n", "Geometry::vec2_normal for v ", v, ".\n"], "\n") do
        { x: -v.y, y: v.x }
      end
    end

    def self.line_normal(line, point)
      __wrap_errors__(["* ERROR:\n", "Geometry::line_normal for line ", line, " and point ", point, ".\n"], "\n") do
        point ||= { x: line.x, y: line.y }
        n = vec2_normalize(line_vec2(line))
        t = vec2_dot_product(n, { x: point.x - line.x, y: point.y - line.y })
        { x: line.x + n.x * t, y: line.y + n.y * t }
      end
    end

    def self.point_on_line?(point, line)
      __wrap_errors__(["* ERROR:\n", "Geometry::point_on_line? for line ", line, " and point ", point, ".\n"], "\n") do
        x, y, x2, y2 = line.x, line.y, line.x2, line.y2
        px = point.x
        py = point.y
        dx = x2 - x
        dy = y2 - y
        if dx == 0 && dy == 0
          # A line of no length holds its one point.
          px == x && py == y
        else
          # How far along the line the point lies, from the start and back from the end, scaled by
          # the line's length: neither may be below zero (for Floats, by more than the tolerance
          # of line_intersect: a billionth of the length, or the rounding of the coordinates).
          from_start = dx * (px - x) + dy * (py - y)
          from_end = dx * (x2 - px) + dy * (y2 - py)
          if from_start.is_a?(Integer) && from_end.is_a?(Integer)
            from_start >= 0 && from_end >= 0
          else
            length = dx.abs + dy.abs
            largest = __larger_abs__(__larger_abs__(__larger_abs__(x, y), __larger_abs__(x2, y2)), __larger_abs__(px, py))
            limit = -length * (LINE_FLOAT_TOLERANCE * length + LINE_ROUNDING * largest)
            from_start >= limit && from_end >= limit
          end
        end
      end
    end

    # ---- circles and shapes ----

    def self.circle?(shape)
      return !!shape.radius if shape.is_a?(Hash)
      shape.respond_to?(:radius)
    end

    def self.rect?(shape)
      __wrap_errors__(["* ERROR:\n", "Geometry::rect? for shape ", shape, ".\n"], "\n") do
        if shape.is_a?(Hash)
          shape.w && shape.h
        else
          %i[x y w h anchor_x anchor_y].all? { |m| shape.respond_to?(m) }
        end
      end
    end

    def self.rect_to_circle(shape)
      __wrap_errors__(["* ERROR:\n", "Geometry::rect_to_circle for rect ", shape, ".\n"], "\n" + RECT_TO_CIRCLE_HINT) do
        if circle?(shape)
          shape
        elsif rect?(shape)
          ax = shape.anchor_x || 0
          ay = shape.anchor_y || 0
          radius = shape.w <= shape.h ? shape.w / 2 : shape.h / 2
          { x: shape.x + shape.w * (0.5 - ax), y: shape.y + shape.h * (0.5 - ay), radius: radius }
        else
          raise "Parameter provided returned false for both Geometry::circle? and Geometry::rect?.\n"
        end
      end
    end

    def self.intersect_circle?(circle_one, circle_two)
      __wrap_errors__(["* ERROR:\n", "Geometry::intersect_circle? for circle_one ", circle_one, " and circle_two ",
                       circle_two, ".\n"], "\n") do
        a = rect_to_circle(circle_one)
        b = rect_to_circle(circle_two)
        reach = a.radius + b.radius
        distance_squared(a, b) <= reach * reach
      end
    end

    def self.circle_intersect_line?(circle, line)
      __wrap_errors__(["* ERROR:\n", "Geometry::circle_intersect_line? for circle ", circle, " and line ", line, ".\n"],
                      "\n") do
        c = { x: circle.x, y: circle.y }
        r2 = circle.radius * circle.radius
        p = line_normal(line, c)
        if distance_squared(c, p) > r2
          false
        elsif point_on_line?(p, line)
          true
        else
          distance_squared(c, { x: line.x, y: line.y }) <= r2 || distance_squared(c, { x: line.x2, y: line.y2 }) <= r2
        end
      end
    end

    # ---- navigation ----

    def self.__nav_candidates__(rect, rects, using)
      using = using.to_proc if using.is_a?(Symbol)
      using ||= ->(r) { r }
      current = rect_normalize(using.call(rect))[:center]
      candidates = rects.map do |r|
        center = rect_normalize(using.call(r))[:center]
        { element: r, cx: center.x, cy: center.y, distance: distance(current, center) }
      end
      [current, candidates]
    end

    # The candidate whose key (an Array compared element by element) is smallest; the first on a tie.
    def self.__nav_first__(candidates)
      best = nil
      best_key = nil
      candidates.each do |c|
        key = yield c
        if best.nil? || (key <=> best_key) < 0
          best = c
          best_key = key
        end
      end
      best
    end

    def self.rect_navigate_left_right(rect: nil, rects: nil, left_right: 0, using: nil, wrap: true)
      left_right ||= 0
      return rect if !rect || !rects || rects.empty? || left_right == 0
      current, candidates = __nav_candidates__(rect, rects, using)
      row = candidates.select { |c| c[:cy] == current.y }
      target = nil
      if left_right > 0
        target = row.select { |c| c[:cx] > current.x }.min_by { |c| c[:distance] }
        if !target && wrap
          below = candidates.select { |c| c[:cy] < current.y }
          if below.empty?
            target = __nav_first__(candidates) { |c| [-c[:cy], c[:cx]] }
          else
            row_y = __nav_first__(below) { |c| [-c[:cy], c[:distance]] }[:cy]
            target = candidates.select { |c| c[:cy] == row_y }.min_by { |c| c[:cx] }
          end
        end
      else
        target = row.select { |c| c[:cx] < current.x }.min_by { |c| c[:distance] }
        if !target && wrap
          above = candidates.select { |c| c[:cy] > current.y }
          if above.empty?
            target = __nav_first__(candidates) { |c| [c[:cy], -c[:cx]] }
          else
            row_y = __nav_first__(above) { |c| [c[:cy], c[:distance]] }[:cy]
            target = candidates.select { |c| c[:cy] == row_y }.max_by { |c| c[:cx] }
          end
        end
      end
      target ? target[:element] : rect
    end

    def self.rect_navigate_up_down(rect: nil, rects: nil, up_down: 0, using: nil, wrap: true)
      up_down ||= 0
      return rect if !rect || !rects || rects.empty? || up_down == 0
      current, candidates = __nav_candidates__(rect, rects, using)
      target = nil
      if up_down > 0
        key = ->(c) { [c[:cy], (current.x - c[:cx]).abs] }
        target = __nav_first__(candidates.select { |c| c[:cy] > current.y }, &key)
        target = __nav_first__(candidates, &key) if !target && wrap
      else
        key = ->(c) { [-c[:cy], (current.x - c[:cx]).abs] }
        target = __nav_first__(candidates.select { |c| c[:cy] < current.y }, &key)
        target = __nav_first__(candidates, &key) if !target && wrap
      end
      target ? target[:element] : rect
    end

    def self.rect_navigate(rect: nil, rects: nil, left_right: nil, up_down: nil, directional_vector: nil, wrap_x: true,
                           wrap_y: true, using: nil)
      directional_vector ||= { x: 0, y: 0 }
      left_right ||= directional_vector.x.sign
      up_down ||= directional_vector.y.sign
      r = rect_navigate_left_right(rect: rect, rects: rects, left_right: left_right, using: using, wrap: wrap_x)
      if !wrap_y && r && rect
        r = rect if (r.y > rect.y && left_right == 1) || (r.y < rect.y && left_right == -1)
      end
      rect_navigate_up_down(rect: r, rects: rects, up_down: up_down, using: using, wrap: wrap_y)
    end

    class << self
      alias line_to_vec2 line_vec2
      alias vec2_sub vec2_subtract
    end
  end
end
