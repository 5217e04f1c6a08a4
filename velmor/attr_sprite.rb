# Attribute mixins that make a game's own classes primitives: AttrRect, AttrSprite, AttrLabel and
# AttrLine keep instance variables (read natively by the sprite encoder), and attr_rect,
# attr_sprite, attr_label and attr_line include them into a class.
module AttrRect
  include QVK::Geometry

  def left
    @x || x
  end

  def bottom
    @y || y
  end

  alias x1 left
  alias y1 bottom

  def right
    (@x || x) + (@w || w)
  end

  def top
    (@y || y) + (@h || h)
  end
end

module AttrSprite
  include AttrRect

  attr_accessor :x, :y, :w, :h, :path, :angle, :a, :r, :g, :b, :tile_x, :tile_y, :tile_w, :tile_h,
                :flip_horizontally, :flip_vertically, :angle_anchor_x, :angle_anchor_y, :id, :angle_x,
                :angle_y, :z, :source_x, :source_y, :source_w, :source_h, :blendmode_enum, :source_x2,
                :source_y2, :source_x3, :source_y3, :x2, :y2, :x3, :y3, :anchor_x, :anchor_y, :r2, :g2, :b2,
                :a2, :r3, :g3, :b3, :a3, :scale_quality_enum

  def primitive_marker
    :sprite
  end

  def sprite
    self
  end

  def x1=(value)
    @x = value
  end

  def y1=(value)
    @y = value
  end
end

module AttrLabel
  attr_accessor :x, :y, :z, :text, :size_enum, :alignment_enum, :vertical_alignment_enum, :r, :g, :b, :a, :font,
                :blendmode_enum, :anchor_x, :anchor_y, :size_px
end

module AttrLine
  attr_accessor :x, :y, :x2, :y2, :w, :h, :r, :g, :b, :a, :blendmode_enum

  def primitive_marker
    :line
  end

  def line
    self
  end

  def x1
    @x
  end

  def x1=(value)
    @x = value
  end

  def y1
    @y
  end

  def y1=(value)
    @y = value
  end
end

class Module
  { attr_rect: :AttrRect, attr_sprite: :AttrSprite, attr_label: :AttrLabel, attr_line: :AttrLine }.each do |name, mixin|
    define_method(name) { include(Object.const_get(mixin)) }
  end
end

class Object
  { attr_rect: :AttrRect, attr_sprite: :AttrSprite, attr_label: :AttrLabel, attr_line: :AttrLine }.each do |name, mixin|
    define_method(name) do
      mod = Object.const_get(mixin)
      is_a?(mod) ? nil : self.class.include(mod)
    end
  end
end
