# The logical canvas (args.grid, $grid, Grid): its size in points and output pixels, where its
# origin is (bottom-left or the centre), how engine coordinates (y down from the top) map to the
# game's (y up), and the allscreen area (the whole window, letterbox margins included). The window
# numbers arrive through the runtime's windowevent_size_changed.
module QVK
  # Old grid names: each reader and writer warns once per class and name, then forwards.
  module GridDeprecated
    RENAMED = [
      [:name, :origin_name, nil],
      [:hd_left, :allscreen_left, nil], [:hd_right, :allscreen_right, nil],
      [:hd_bottom, :allscreen_bottom, nil], [:hd_top, :allscreen_top, nil],
      [:hd_w, :allscreen_w, nil], [:hd_width, :allscreen_w, nil],
      [:hd_h, :allscreen_h, nil], [:hd_height, :allscreen_h, nil],
      [:hd_offset_x, :allscreen_offset_x, nil], [:hd_offset_y, :allscreen_offset_y, nil],
      [:allscreen_height, :allscreen_h, nil], [:allscreen_width, :allscreen_w, nil],
      [:native_h, :h_px, :h_pixels], [:native_height, :h_px, :h_pixels], [:render_height, :h_px, :h_pixels],
      [:native_w, :w_px, :w_pixels], [:native_width, :w_px, :w_pixels], [:render_width, :w_px, :w_pixels],
      [:render_scale_enum, :texture_scale_enum, nil], [:native_scale_enum, :texture_scale_enum, nil],
      [:window_h, :h_pt, :h_points], [:window_height, :h_pt, :h_points],
      [:window_w, :w_pt, :w_points], [:window_width, :w_pt, :w_points]
    ].freeze

    def self.__warning__(kind, old_name, new_name, alternative)
      hint = alternative ? "(or ~Grid##{alternative}~)" : ""
      "* WARNING: ~Grid##{old_name}~ #{kind} Use ~Grid##{new_name}~ instead#{hint}.\n" +
        (caller || []).join("\n") + "\n"
    end

    # The warning carries a backtrace, which is not built again once it was logged: old games read
    # these names every tick.
    def __warn_deprecated__(kind, old_name, new_name, alternative)
      return nil if QVK::Log.once_logged?(QVK.module_name(self.class), old_name)

      log_once_important(QVK.module_name(self.class), old_name,
                         GridDeprecated.__warning__(kind, old_name, new_name, alternative))
    end

    def __method_deprecated__(old_name, new_name, alternative = nil)
      __warn_deprecated__("is deprecated.", old_name, new_name, alternative)
    end

    def __attribute_deprecated__(old_name, new_name, alternative = nil)
      __warn_deprecated__("is deprecated.", old_name, new_name, alternative)
    end

    RENAMED.each do |old_name, new_name, alternative|
      define_method(old_name) do
        __warn_deprecated__("has been renamed.", old_name, new_name, alternative)
        send(new_name)
      end
      # The setter's names are made once here, not on every call of a game that still uses the old one.
      old_setter = "#{old_name}="
      new_setter = "#{new_name}="
      alternative_setter = alternative && "#{alternative}="
      new_setter_symbol = new_setter.to_sym
      define_method(old_setter) do |value|
        __warn_deprecated__("has been renamed.", old_setter, new_setter, alternative_setter)
        send(new_setter_symbol, value)
      end
    end
  end

  class Grid
    include Serialize
    include GridDeprecated

    SCREEN_Y_DIRECTION = -1.0

    ATTRIBUTES = [
      :origin_name, :w, :h, :w_px, :h_px,
      :left, :right, :bottom, :top, :left_px, :right_px, :bottom_px, :top_px,
      :center_x, :center_y, :center, :rect, :origin_x, :origin_y, :origin_x_px, :origin_y_px,
      :allscreen_w, :allscreen_h, :allscreen_w_px, :allscreen_h_px, :allscreen_w_pt, :allscreen_h_pt,
      :allscreen_left, :allscreen_right, :allscreen_bottom, :allscreen_top,
      :allscreen_left_px, :allscreen_right_px, :allscreen_bottom_px, :allscreen_top_px,
      :allscreen_offset_x, :allscreen_offset_y, :allscreen_offset_x_px, :allscreen_offset_y_px,
      :native_scale, :render_scale, :high_dpi_scale, :texture_scale_enum, :texture_scale, :letterbox
    ].freeze

    attr_accessor(*ATTRIBUTES)
    attr_writer :x, :y, :x_px, :y_px
    attr_accessor :ffi_draw

    def self.attributes
      ATTRIBUTES
    end

    def initialize(runtime)
      @runtime = runtime
      @ffi_draw = runtime.ffi_draw
      @letterbox = true
      __apply_origin__(:bottom_left)
    end

    def x = @left
    def y = @bottom
    def x_px = @left_px
    def y_px = @bottom_px
    def letterbox? = @letterbox ? true : false

    def transform_x(x) = @origin_x + x
    def untransform_x(x) = x - @origin_x
    def transform_y(y) = @origin_y + y * SCREEN_Y_DIRECTION
    def untransform_y(y) = @origin_y + y * SCREEN_Y_DIRECTION

    def origin_bottom_left!(force: false)
      return nil if !force && @origin_name == :bottom_left
      __apply_origin__(:bottom_left)
      __send_grid__
    end

    def origin_center!(force: false)
      return nil if !force && @origin_name == :center
      __apply_origin__(:center)
      __send_grid__
    end

    # The edges of an origin in the runtime's logical size (no command is sent).
    def __apply_origin__(name)
      width = @runtime.logical_width
      height = @runtime.logical_height
      @origin_name = name
      @w = width
      @h = height
      # The edges are whole points, as the window layout makes them (an odd size puts the extra
      # point above and to the right of the centre); the centre and the origin are Floats.
      if name == :center
        @left = -(width / 2)
        @right = @left + width
        @bottom = -(height / 2)
        @top = @bottom + height
        @center_x = 0.0
        @center_y = 0.0
        @center = { x: 0.0, y: 0.0, w: 0, h: 0 }
        @origin_x = width.half
        @origin_y = height.half
      else
        @left = 0
        @right = width
        @top = height
        @bottom = 0
        @center_x = width.half
        @center_y = height.half
        @center = { x: @center_x, y: @center_y }
        @origin_x = 0.0
        @origin_y = height
      end
      @rect = { x: @left, y: @bottom, w: @w, h: @h }
      # Once the window is known its edges move with the origin in this same tick: the renderer's
      # next report says nothing new, and when it comes depends on how far the renderer lags.
      __place_edges__ if @w_px
      nil
    end

    def __send_grid__
      @ffi_draw.set_grid(@origin_x, @origin_y, SCREEN_Y_DIRECTION) if @ffi_draw.respond_to?(:set_grid)
      nil
    end

    # The renderer's layout (the runtime's windowevent_size_changed): the window, the canvas in
    # pixels and the allscreen area in points and pixels, relative to the current origin.
    def __window_layout__(w, h, window_w, window_h, allscreen_w_px, allscreen_h_px, allscreen_offset_x_px,
                          allscreen_offset_y_px, native_scale, texture_scale_enum, render_scale, high_dpi_scale)
      @allscreen_w_pt = window_w
      @allscreen_h_pt = window_h
      @native_scale = native_scale
      @render_scale = render_scale
      @high_dpi_scale = high_dpi_scale
      @texture_scale_enum = texture_scale_enum
      @texture_scale = texture_scale_enum.fdiv(100)
      @allscreen_w_px = allscreen_w_px
      @allscreen_h_px = allscreen_h_px
      @w = w
      @h = h
      s = render_scale.to_f
      @w_px = __ceil_whole__(w * s)
      @h_px = __ceil_whole__(h * s)
      # The renderer reports the margins left of and above the canvas. The canvas's top row is
      # drawn that many pixels below the window's top, so the margin below it is what is left of
      # the window's height, which can be a pixel more or less than above when the canvas is not a
      # whole number of pixels high (a 1000x1000 window at 0.78125: 218 above, the canvas's 563
      # rows, 219 below).
      @allscreen_offset_x_px = allscreen_offset_x_px
      @allscreen_offset_y_px = allscreen_h_px - allscreen_offset_y_px - @h_px
      # The window's edges in points from the canvas's bottom-left corner, each rounded outward: a
      # rect from edge to edge covers every pixel of the window, and lies at most a point beyond it.
      window_left = __floor_whole__(-allscreen_offset_x_px / s)
      window_right = __ceil_whole__((allscreen_w_px - allscreen_offset_x_px) / s)
      window_bottom = __floor_whole__(h - (allscreen_h_px - allscreen_offset_y_px) / s)
      window_top = __ceil_whole__(h + allscreen_offset_y_px / s)
      @allscreen_w = window_right - window_left
      @allscreen_h = window_top - window_bottom
      @allscreen_offset_x = -window_left
      @allscreen_offset_y = -window_bottom
      __place_edges__
    end

    # The canvas's and the window's edges relative to the origin, from the last window report.
    def __place_edges__
      @allscreen_left_px = -@allscreen_offset_x_px
      @allscreen_bottom_px = -@allscreen_offset_y_px
      @allscreen_left = -@allscreen_offset_x
      @allscreen_bottom = -@allscreen_offset_y
      @left_px = @bottom_px = @left = @bottom = 0
      if @origin_name == :center
        @allscreen_left_px -= @w_px / 2
        @left_px -= @w_px / 2
        @allscreen_bottom_px -= @h_px / 2
        @bottom_px -= @h_px / 2
        @allscreen_left -= @w / 2
        @left -= @w / 2
        @allscreen_bottom -= @h / 2
        @bottom -= @h / 2
      end
      # The allscreen sizes already hold both margins: the far edges are the near ones plus them.
      @allscreen_right_px = @allscreen_left_px + @allscreen_w_px
      @allscreen_top_px = @allscreen_bottom_px + @allscreen_h_px
      @allscreen_right = @allscreen_left + @allscreen_w
      @allscreen_top = @allscreen_bottom + @allscreen_h
      @right_px = @left_px + @w_px
      @top_px = @bottom_px + @h_px
      @right = @left + @w
      @top = @bottom + @h
      @rect = { x: @left, y: @bottom, w: @w, h: @h }
      nil
    end

    # Rounds a size or an edge up (or down) to whole pixels or points, except that one within a
    # millionth of a whole number is that number: the scale arrives as a Float whose last bits the
    # VM drops, so a window exactly 1280 points wide can read 1280.0000000000002. A real fraction
    # here is a multiple of one over the window's pixels or the canvas's points, far above the
    # tolerance.
    def __ceil_whole__(value) = (value - 1e-6).ceil
    def __floor_whole__(value) = (value + 1e-6).floor

    def w_half = @w / 2
    def h_half = @h / 2

    def rect_px = { x: @left_px, y: @bottom_px, w: @w_px, h: @h_px }
    def allscreen_rect = { x: @allscreen_left, y: @allscreen_bottom, w: @allscreen_w, h: @allscreen_h }
    def allscreen_rect_px = { x: @allscreen_left_px, y: @allscreen_bottom_px, w: @allscreen_w_px, h: @allscreen_h_px }
    def allscreen_x = @allscreen_left
    def allscreen_y = @allscreen_bottom
    def allscreen_x_px = @allscreen_left_px
    def allscreen_y_px = @allscreen_bottom_px

    # The window's size in points (the old window_w / window_h names forward here).
    def w_pt = @allscreen_w_pt
    def h_pt = @allscreen_h_pt

    def orientation = @runtime.orientation
    def landscape? = orientation == :landscape
    def portrait? = !landscape?
    def aspect_ratio_w = landscape? ? 16 : 9
    def aspect_ratio_h = landscape? ? 9 : 16

    def hd?
      @hd ||= __metadata_flag__("game_metadata.hd")
    end
    alias hd hd?

    def highdpi?
      @highdpi ||= __metadata_flag__("game_metadata.highdpi")
    end
    alias highdpi highdpi?

    def __metadata_flag__(name)
      misc = @runtime.respond_to?(:ffi_misc) ? @runtime.ffi_misc : nil
      misc && misc.respond_to?(:cvar_get) ? misc.cvar_get(name) : nil
    end

    def serialize
      ATTRIBUTES.each_with_object({}) { |name, h| h[name] = instance_variable_get("@#{name}") }
    end

    def inspect
      "#<QVK::Grid origin_name: #{@origin_name.inspect}, w: #{@w}, h: #{@h}, left: #{@left}, bottom: #{@bottom}>"
    end

    alias to_s inspect

    # The grid of the running game: $grid, set before every pass, else the runtime's.
    def self.__current__
      $grid || ($qvk && $qvk.respond_to?(:args) && $qvk.args ? $qvk.args.grid : nil)
    end

    # A class-level call forwarded to an object. mruby hands a missing method's keywords over as a
    # trailing Hash; they go on as keywords.
    def self.__forward__(target, name, args, options, block)
      if options.empty? && args.last.is_a?(Hash) && !args.last.empty? && args.last.keys.all? { |k| k.is_a?(Symbol) }
        options = args.last
        args = args[0..-2]
      end
      options.empty? ? target.send(name, *args, &block) : target.send(name, *args, **options, &block)
    end

    # mruby hands a missing class method no keywords when it has no positional arguments
    # (Grid.origin_center!(force: true) would lose force), so every grid method gets its
    # class-level forwarder up front; method_missing covers methods added later.
    def self.__define_forwarders__
      (instance_methods(false) + GridDeprecated.instance_methods(false)).each do |name|
        next if singleton_class.method_defined?(name) || Class.method_defined?(name)
        define_singleton_method(name) { |*a, **o, &b| Grid.__forward__(Grid.__current__, name, a, o, b) }
      end
    end

    # Grid.w, Grid.origin_center! ...: the current grid's own methods, then its class's.
    def self.method_missing(name, *args, **options, &block)
      grid = __current__
      if grid && grid.respond_to?(name)
        define_singleton_method(name) { |*a, **o, &b| Grid.__forward__(Grid.__current__, name, a, o, b) }
        __forward__(grid, name, args, options, block)
      elsif grid && grid.class != self && grid.class.respond_to?(name)
        __forward__(grid.class, name, args, options, block)
      else
        super
      end
    end

    def self.respond_to_missing?(name, include_private = false)
      grid = __current__
      (grid && grid.respond_to?(name)) || super
    end
  end

  Grid.__define_forwarders__
end

Grid = QVK::Grid
