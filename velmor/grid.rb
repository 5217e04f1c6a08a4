# The logical canvas (args.grid, Grid).
#
# STAND-IN: the grid with its pixel, allscreen and origin-centred values and the window-layout
# copy replaces this; until then it knows the logical size and the bottom-left origin, and class
# calls (Grid.letterbox = ..., Grid.origin_bottom_left!) reach the current runtime's grid.
module QVK
  class Grid
    attr_accessor :w, :h, :left, :right, :top, :bottom, :origin_name, :letterbox, :ffi_draw

    def initialize(runtime)
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      @letterbox = true
      origin_bottom_left!(force: true, send_command: false)
    end

    def x
      @left
    end

    def y
      @bottom
    end

    def orientation
      @runtime.orientation
    end

    def landscape?
      orientation == :landscape
    end

    def portrait?
      !landscape?
    end

    def aspect_ratio_w
      landscape? ? 16 : 9
    end

    def aspect_ratio_h
      landscape? ? 9 : 16
    end

    def origin_bottom_left!(force: false, send_command: true)
      return if !force && @origin_name == :bottom_left
      @origin_name = :bottom_left
      @w = @runtime.logical_width
      @h = @runtime.logical_height
      @left = 0.0
      @bottom = 0.0
      @right = @w
      @top = @h
      if send_command && @ffi_draw.respond_to?(:set_grid)
        @ffi_draw.set_grid(0.0, @h.to_f, -1.0)
      end
    end

    def serialize
      { w: @w, h: @h, origin_name: @origin_name }
    end

    def self.method_missing(name, *args, &block)
      grid = $qvk && $qvk.args && $qvk.args.grid
      return grid.send(name, *args, &block) if grid && grid.respond_to?(name)
      super
    end
  end
end

Grid = QVK::Grid
