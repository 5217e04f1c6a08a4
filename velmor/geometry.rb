# The geometry toolbox every rect-like class includes (Hash, entities, attr_rect objects, points).
# Here: anchored containment and the script quad tree a game builds once and searches every tick.
# The intersection test, the list searches, the quad-tree searches and the per-call native trees of
# find_collisions / each_intersect_rect are native and join this module after the framework loads.
module QVK
  module Geometry
    # Insertion into a script quad tree stops this many levels below the root: a rect of size 0 fits
    # a child at every depth, so without a limit it would descend forever.
    QUADTREE_MAX_DEPTH = 12

    def self.__rect_anchor__(rect, name)
      return 0 unless rect.respond_to?(name)
      rect.send(name) || 0
    end

    def self.inside_rect?(inner, outer, tolerance = 0.0)
      return nil if !inner || !outer
      begin
        inner_ax = __rect_anchor__(inner, :anchor_x)
        inner_ay = __rect_anchor__(inner, :anchor_y)
        outer_ax = __rect_anchor__(outer, :anchor_x)
        outer_ay = __rect_anchor__(outer, :anchor_y)
        inner_left = inner.x - inner_ax * inner.w
        inner_bottom = inner.y - inner_ay * inner.h
        outer_left = outer.x - outer_ax * outer.w
        outer_bottom = outer.y - outer_ay * outer.h
        t = tolerance
        inner_left + t >= outer_left - t &&
          inner_left + inner.w - t <= outer_left + outer.w + t &&
          inner_bottom + t >= outer_bottom - t &&
          inner_bottom + inner.h - t <= outer_bottom + outer.h + t
      rescue Exception => e
        raise e.class, ":inside_rect? failed for inner_rect: #{inner} outer_rect: #{outer}.\n#{e.message}"
      end
    end

    def inside_rect?(outer, tolerance = 0.0)
      QVK::Geometry.inside_rect?(self, outer, tolerance)
    end

    def self.quadtree_bounding_box(rects)
      return { x: 0, y: 0, w: 0, h: 0 } if !rects || rects.length == 0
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
      { x: min_x, y: min_y, w: max_x - min_x, h: max_y - min_y }
    end

    def self.quadtree_create(rects)
      tree = { bounding_box: quadtree_bounding_box(rects), rects: [] }
      rects.each { |r| quadtree_insert_rect(tree, r) } if rects
      tree
    end

    def self.quadtree_insert_rect(node, rect)
      __quadtree_insert__(node, rect, 0)
    end

    def self.__quadtree_insert__(node, rect, depth)
      return nil unless inside_rect?(rect, node.bounding_box)
      return node.rects << rect if depth >= QUADTREE_MAX_DEPTH

      bb = node.bounding_box
      half_w = bb.w / 2
      half_h = bb.h / 2
      node.top_left ||= { bounding_box: { x: bb.x, y: bb.y + bb.h / 2, w: half_w, h: half_h }, rects: [] }
      node.top_right ||= { bounding_box: { x: bb.x + bb.w / 2, y: bb.y + bb.h / 2, w: half_w, h: half_h }, rects: [] }
      node.bottom_left ||= { bounding_box: { x: bb.x, y: bb.y, w: half_w, h: half_h }, rects: [] }
      node.bottom_right ||= { bounding_box: { x: bb.x + bb.w / 2, y: bb.y, w: half_w, h: half_h }, rects: [] }
      [node.top_left, node.top_right, node.bottom_left, node.bottom_right].each do |child|
        return __quadtree_insert__(child, rect, depth + 1) if inside_rect?(rect, child.bounding_box)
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
