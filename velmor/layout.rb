# The layout (args.layout, $layout, Layout): the canvas divided into equal square cells separated by
# gutters, inside outer margins that every device shows. Landscape canvases have 12 rows of 24
# columns, portrait ones 24 rows of 12 columns; rows count from the top and columns from the left
# unless an origin says otherwise. Layout.rect(row:, col:, w:, h:) answers a rect Hash in canvas
# (grid) coordinates.
module QVK
  class Layout
    include Serialize

    attr_accessor :w, :h, :aspect_ratio_w, :aspect_ratio_h, :orientation, :gutter_left, :gutter_right,
                  :gutter_top, :gutter_bottom, :cell_size, :gutter
    attr_reader :left, :bottom, :origin_name, :row_count, :col_count

    def initialize(w, h, aspect_ratio_w, aspect_ratio_h, orientation)
      reinitialize(w, h, aspect_ratio_w, aspect_ratio_h, orientation)
    end

    def reinitialize(w, h, aspect_ratio_w, aspect_ratio_h, orientation)
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      if orientation == :portrait
        @gutter_left = @gutter_right = 50
        @gutter_top = @gutter_bottom = 15
        @row_count = 24
        @col_count = 12
      else
        @gutter_left = @gutter_right = 18
        @gutter_top = 47
        @gutter_bottom = 52
        @row_count = 12
        @col_count = 24
      end
      @cell_size = 48
      @gutter = 4
      @origin_name = :bottom_left
      @left = 0
      @bottom = 0
      @debug_primitives = nil
      # A new size or orientation gives new canvas rects.
      @logical_rect = nil
      @safe_rect = nil
      @control_rect = nil
      @corner_offsets = nil
      g = @gutter
      dx_left = -@gutter_left + g
      dy_top = @gutter_top - 1
      dy_bottom = (@h - rect(row: 0, col: 0, w: 1, h: @row_count)[:h]).idiv(2) - g
      dx_right = (@w - rect(row: 0, col: 0, w: @col_count, h: 1)[:w]).idiv(2) - g
      @corner_offsets = {
        top_left: [dx_left, dy_top], bottom_left: [dx_left, dy_bottom],
        top_right: [dx_right, dy_top], bottom_right: [dx_right, dy_bottom]
      }
      self
    end

    # The corner offsets of the unsafe (whole-canvas) placement: [dx, dy] per origin.
    def corner_offsets
      @corner_offsets
    end

    # After a resize or a reload, between two ticks: the grid's origin, which tick_after gave, is kept.
    # Forgetting it put a centred grid's next tick in bottom-left coordinates (a grid origin set
    # sends the renderer a new grid, which comes back as a resize before the next tick).
    def reset
      left, bottom, origin_name = @left, @bottom, @origin_name
      reinitialize(@w, @h, @aspect_ratio_w, @aspect_ratio_h, @orientation)
      @left, @bottom, @origin_name = left, bottom, origin_name
      self
    end

    # The grid turned: its size, aspect ratio and orientation, and its origin in the new size.
    def orientation_changed!
      grid = $qvk && $qvk.args ? $qvk.args.grid : Grid
      reinitialize(grid.w, grid.h, grid.aspect_ratio_w, grid.aspect_ratio_h, grid.orientation)
      @left, @bottom, @origin_name = grid.x, grid.y, grid.origin_name
      self
    end

    # Follows the grid after every tick (its origin and edges).
    def tick_after(left, bottom, w, h, aspect_ratio_w, aspect_ratio_h, orientation, origin_name)
      @left = left
      @bottom = bottom
      @w = w
      @h = h
      @aspect_ratio_w = aspect_ratio_w
      @aspect_ratio_h = aspect_ratio_h
      @orientation = orientation
      @debug_primitives = nil if origin_name != @origin_name
      @origin_name = origin_name
      nil
    end

    def landscape? = @orientation != :portrait
    def portrait? = @orientation == :portrait

    # ---- the cell grid

    def row_max_index = @row_count - 1
    def col_max_index = @col_count - 1
    def gutter_height = @gutter
    def gutter_width = @gutter
    def outer_gutter = @gutter_left
    def cell_height = @cell_size
    def cell_width = @cell_size

    ORIGINS = [:top_left, :bottom_left, :top_right, :bottom_right].freeze

    # A span [first, last] of cells: last 0 or less counts from the end (0 the last, -1 the one before).
    def __span__(value, size, count)
      if value.is_a?(Array) && value.length == 2
        first, last = value
        last = last - 1 + count if last <= 0
        [first, last - first + 1]
      else
        [value, size.nil? ? 1 : size]
      end
    end

    def rect(row: 0, col: 0, w: 1, h: 1, row_from_bottom: nil, col_from_right: nil, max_width: nil,
             max_height: nil, dx: 0, dy: 0, include_row_gutter: false, include_col_gutter: false, merge: nil,
             origin: :top_left, safe_area: true)
      c = @cell_size
      g = @gutter
      col_index, width = __span__(col || 0, w, @col_count)
      row_index, height = __span__(row || 0, h, @row_count)
      row_index = row_max_index - row_from_bottom if row_from_bottom
      col_index = col_max_index - col_from_right if col_from_right
      height = max_height if max_height && height > max_height
      width = max_width if max_width && width > max_width
      origin = (origin || :top_left).to_sym
      unless ORIGINS.include?(origin)
        raise ArgumentError, "* ERROR: ~Layout#rect~ origin ~#{origin.inspect}~ is not one of " \
                             "~:top_left~, ~:bottom_left~, ~:top_right~ or ~:bottom_right~."
      end
      row_index = @row_count - row_index - height if origin == :bottom_left || origin == :bottom_right
      col_index = @col_count - col_index - width if origin == :top_right || origin == :bottom_right
      x = @left + @gutter_left + (g + c) * col_index
      y = @bottom + @h - @gutter_top - (g + c) * row_index - c * height - (g * height - 1)
      rect_w = g * (width - 1) + c * width
      rect_h = g * (height - 1) + c * height
      x += dx
      y += dy
      if !safe_area && @corner_offsets
        odx, ody = @corner_offsets[origin]
        x += odx
        y += (origin == :top_left || origin == :top_right) ? ody : -ody
      end
      if include_col_gutter
        x -= g
        rect_w += 2 * g
      end
      if include_row_gutter
        y -= g
        rect_h += 2 * g
      end
      rect_w = 0 if rect_w < 0
      rect_h = 0 if rect_h < 0
      center_x = x + rect_w / 2
      center_y = y + rect_h / 2
      result = { x: x, y: y, w: rect_w, h: rect_h, center_x: center_x, center_y: center_y,
                 center: { x: center_x, y: center_y } }
      merge ? result.merge(merge) : result
    end

    # Items one after another, wrapping at the end of the row (direction :row) or column (:col).
    def rects(items, direction: :row, row: 0, col: 0, w: 1, h: 1, include_row_gutter: false,
              include_col_gutter: false)
      return [] if items.nil? || items.empty?
      current_row = row
      current_col = col
      results = []
      items.each_with_index do |item, i|
        opts = (item.is_a?(Hash) || item.respond_to?(:rect_args)) ? __rect_args__(item) : nil
        iw = (opts && opts[:w]) || w
        ih = (opts && opts[:h]) || h
        irg = opts && opts.key?(:include_row_gutter) ? opts[:include_row_gutter] : include_row_gutter
        icg = opts && opts.key?(:include_col_gutter) ? opts[:include_col_gutter] : include_col_gutter
        if direction == :col
          if i > 0 && current_row + ih > @row_count
            current_row = row
            current_col += iw
          end
        elsif i > 0 && current_col + iw > @col_count
          current_col = col
          current_row += ih
        end
        r = rect(row: current_row, col: current_col, w: iw, h: ih, include_row_gutter: irg,
                 include_col_gutter: icg)
        results << r.merge(item: item, layout: { row: current_row, col: current_col, w: iw, h: ih,
                                                 include_row_gutter: irg, include_col_gutter: icg })
        if direction == :col
          current_row += ih
        else
          current_col += iw
        end
      end
      results
    end

    def __rect_args__(item)
      args = item.is_a?(Hash) ? item[:rect_args] : item.rect_args
      args.is_a?(Hash) ? args : nil
    end

    # Each item of opts[:group] placed with a fixed step (drow, dcol) from a start cell.
    def rect_group(opts)
      row = opts[:row_from_bottom] ? row_max_index - opts[:row_from_bottom] : (opts[:row] || 0)
      col = opts[:col_from_right] ? col_max_index - opts[:col_from_right] : (opts[:col] || 0)
      drow = opts[:drow] || 0
      dcol = opts[:dcol] || 0
      w = opts[:w] || 0
      h = opts[:h] || 0
      merge = opts[:merge]
      col = calc_col_offset(opts[:col_offset]) if opts[:col_offset].is_a?(Hash)
      row = calc_row_offset(opts[:row_offset]) if opts[:row_offset].is_a?(Hash)
      (opts[:group] || []).map do |item|
        layout = item.is_a?(Hash) && item[:layout].is_a?(Hash) ? item[:layout] : {}
        spec = __keywords__(layout.merge(row: row, col: col, merge: merge, w: w, h: h))
        r = rect(**spec)
        r = r.merge(item) if item.is_a?(Hash)
        if item.is_a?(Hash) && __label?(item)
          r[:x] += r[:w] / 2 if item[:alignment_enum] == 1
          r[:x] += r[:w] if item[:alignment_enum] == 2
        end
        row += drow
        col += dcol
        r
      end
    end

    def __label?(item)
      item.respond_to?(:primitive_marker) && item.primitive_marker == :label
    end

    RECT_KEYWORDS = [:row, :col, :w, :h, :row_from_bottom, :col_from_right, :max_width, :max_height, :dx, :dy,
                     :include_row_gutter, :include_col_gutter, :merge, :origin, :safe_area].freeze

    def __keywords__(opts)
      opts.each_with_object({}) do |(k, v), h|
        key = k.to_sym
        h[key] = v if RECT_KEYWORDS.include?(key)
      end
    end

    # A one-point rect at a cell; the anchors move it across that cell.
    def point(opts = {})
      opts[:w] = 1
      opts[:h] = 1
      opts[:row] ||= 0
      opts[:col] ||= 0
      r = rect(**__keywords__(opts))
      r[:x] += r[:w] * opts[:col_anchor] if opts[:col_anchor]
      r[:y] += r[:h] * opts[:row_anchor] if opts[:row_anchor]
      r
    end

    def rect_center(a, b)
      { x: b[:x] - (a[:w] - b[:w]).fdiv(2), y: b[:y] - (a[:h] - b[:h]).fdiv(2), w: a[:w], h: a[:h] }
    end

    def row(n) = rect(row: n, col: 0, w: 0, h: 0)[:y]
    def row_from_bottom(n) = rect(row: @row_count - n, col: 0, w: 0, h: 0)[:y]
    def col(n) = rect(row: 0, col: n, w: 0, h: 0)[:x]
    def col_from_right(n) = rect(row: 0, col: col_max_index - n, w: 0, h: 0)[:x]

    # w(n): the width of n columns; with no argument, the canvas width.
    def w(n = nil) = n.nil? ? @w : rect(w: n)[:w]
    def h(n = nil) = n.nil? ? @h : rect(h: n)[:h]

    # The first row (column) that centres a run of count items of h rows (w columns).
    def calc_row_offset(opts = {})
      count = opts[:count] || opts[:length] || 0
      (@row_count - count * (opts[:h] || 1)) / 2.0
    end

    def calc_col_offset(opts = {})
      count = opts[:count] || opts[:length] || 0
      (@col_count - count * (opts[:w] || 1)) / 2.0
    end

    # ---- fonts

    def font_size_cell = cell_height / 1.33333
    def font_size_xl = font_size_cell
    def font_size_lg = font_size_cell * 0.8
    def font_size_med = font_size_cell * 0.7
    def font_size = font_size_cell * 0.7
    def font_size_sm = font_size_cell * 0.6
    def font_size_xs = font_size_cell * 0.5
    def font_px_to_pt(px) = (px / 1.33333).floor
    def font_pt_to_px(pt) = pt * 1.333333

    def font_relative_size_enum(n)
      n = 1 if n <= 0
      font_size_med / 22 * n
    end

    # ---- canvas rects

    def logical_rect
      @logical_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def safe_rect
      @safe_rect ||= { x: 0, y: 0, w: @w, h: @h }
    end

    def control_rect
      @control_rect ||= { x: @gutter_left, y: @gutter_bottom, w: @w - @gutter_left - @gutter_right,
                          h: @h - @gutter_top - @gutter_bottom }
    end

    def rect_defaults
      { row: nil, col: nil, h: 1, w: 1, dx: 0, dx_ratio: 1, dy: 0, dy_ratio: 1, dh_ratio: 1, dw_ratio: 1, merge: nil,
        rect: :control_rect }
    end

    def serialize
      { w: @w, h: @h, aspect_ratio_w: @aspect_ratio_w, aspect_ratio_h: @aspect_ratio_h, orientation: @orientation,
        gutter_left: @gutter_left, gutter_right: @gutter_right, gutter_top: @gutter_top,
        gutter_bottom: @gutter_bottom, cell_size: @cell_size, gutter: @gutter }
    end

    def inspect = serialize.to_s
    def to_s = serialize.to_s

    # ---- debug primitives

    def debug_primitives(invert_colors: false)
      if @debug_primitives.nil? || @debug_primitives_inverted != invert_colors
        @debug_primitives_inverted = invert_colors
        @debug_primitives = __debug_primitives__(invert_colors)
      end
      @debug_primitives
    end

    def __debug_primitives__(invert_colors)
      v = invert_colors ? 255 : 0
      g = @gutter
      out = []
      @col_count.times do |c|
        @row_count.times do |r|
          cell = rect(row: r, col: c)
          id = "row_#{r}_col_#{c}"
          out << { x: cell[:x], y: cell[:y], w: cell[:w], h: cell[:h], r: v, g: v, b: v, row: r, col: c,
                   id: "#{id}_border", docs: "border for cell at row #{r}, col #{c}", primitive_marker: :border }
          [["#{r},#{c}", "_oridinal_label", 1.0], ["#{cell[:x]},#{cell[:y]}", "_px_label", 0.0]].each do |text, suffix, ay|
            out << { x: cell[:center_x], y: cell[:center_y], text: text, size_px: 12, anchor_x: 0.5, anchor_y: ay,
                     r: v, g: v, b: v, row: r, col: c, id: "#{id}#{suffix}",
                     docs: "label for cell at row #{r}, col #{c}", primitive_marker: :label }
          end
        end
      end
      cx = @left + @w / 2
      cy = @bottom + @h / 2
      diag = Math.sqrt(@w * @w + @h * @h)
      angle = Math.atan2(@h, @w) * 180 / Math::PI
      [angle, -angle].each do |a|
        out << { x: cx - diag / 2, y: cy - g / 2, w: diag, h: g, angle: a, path: :solid, r: 232, g: 232, b: 232,
                 primitive_marker: :sprite }
      end
      [[cx - g / 2, @bottom, g, @h], [@left, cy - g / 2, @w, g], [@left, @bottom, g, @h],
       [@left + @w - g, @bottom, g, @h]].each do |x, y, w, h|
        out << { x: x, y: y, w: w, h: h, path: :solid, r: 128, g: 128, b: 128, primitive_marker: :sprite }
      end
      safe = rect(row: 0, col: 0, w: @col_count, h: @row_count, include_row_gutter: true, include_col_gutter: true)
      [[0.25, 232], [0.5, 128], [0.75, 232]].each do |f, shade|
        out << { x: safe[:x] + safe[:w] * f - g / 2, y: safe[:y], w: g, h: safe[:h], path: :pixel,
                 r: shade, g: shade, b: shade, primitive_marker: :sprite }
        out << { x: safe[:x], y: safe[:y] + safe[:h] * f - g / 2, w: safe[:w], h: g, path: :pixel,
                 r: shade, g: shade, b: shade, primitive_marker: :sprite }
      end
      out << safe.merge(r: v, g: v, b: v, id: :single_cell_border, primitive_marker: :border)
      out << { x: @left, y: @bottom + @h - 14 - 24, w: @w, h: 24, path: :pixel, r: 0, g: 0, b: 0,
               primitive_marker: :sprite }
      out << { x: @left, y: @bottom + 14, w: @w, h: 24, path: :pixel, r: 0, g: 0, b: 0, primitive_marker: :sprite }
      scale = $qvk && $qvk.args ? $qvk.args.grid.texture_scale_enum : nil
      one = rect(row: 0, col: 0)
      two = rect(row: 0, col: 0, w: 2, h: 2)
      text = ["scaling: [#{scale}]", "safe area: [#{safe[:x]},#{safe[:y]},#{safe[:w]},#{safe[:h]}]",
              "cell: [#{one[:w]},#{one[:h]}]", "cell 2X: [#{two[:w]},#{two[:h]}]"].join(" ")
      out << { x: cx, y: @bottom + @h - 14 - 12, text: text, size_px: 18, anchor_x: 0.5, anchor_y: 0.5,
               r: 255, g: 255, b: 255, primitive_marker: :label }
      hint = invert_colors ? "To restore colors use Layout.debug_primitives(invert_colors: false)" :
                             "To invert colors use Layout.debug_primitives(invert_colors: true)"
      out << { x: cx, y: @bottom + 14 + 12, text: hint,
               size_px: 18, anchor_x: 0.5, anchor_y: 0.5, r: 255, g: 255, b: 255, primitive_marker: :label }
      out
    end

    # ---- Layout.rect(...): $layout's methods, then its class's

    # Class-level forwarders defined up front, as for Grid (keywords survive).
    instance_methods(false).each do |name|
      next if singleton_class.method_defined?(name) || Class.method_defined?(name)
      define_singleton_method(name) { |*a, **o, &b| Grid.__forward__($layout, name, a, o, b) }
    end

    def self.method_missing(name, *args, **options, &block)
      layout = $layout
      if layout && layout.respond_to?(name)
        define_singleton_method(name) { |*a, **o, &b| Grid.__forward__($layout, name, a, o, b) }
        Grid.__forward__(layout, name, args, options, block)
      elsif layout && layout.class != self && layout.class.respond_to?(name)
        Grid.__forward__(layout.class, name, args, options, block)
      else
        super
      end
    end

    def self.respond_to_missing?(name, include_private = false)
      ($layout && $layout.respond_to?(name)) || super
    end
  end
end

Layout = QVK::Layout
