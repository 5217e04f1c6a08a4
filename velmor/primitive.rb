# Array primitives: an Array whose elements stand in a fixed order ([x, y, w, h, r, g, b] is a
# solid) gets its attribute names from a kind module mixed into that one Array's singleton class.
# Every Array answers the names that imply a kind through ConversionCapabilities: such a name marks
# the Array as that kind first, then asks again and the kind's module answers.
module QVK
  module Primitive
    TRIANGLE_EXAMPLE = <<~TEXT
      #+begin_src
        def tick args
          args.outputs.solids << { x: 0, y: 0, x2: 100, y2: 100, x3: 200, y3: 0, r: 255, g: 0, b: 0 }
          args.outputs.sprites << { x: 200, y: 200, x2: 300, y2: 300, x3: 400, y3: 200,
                                    source_x: 0, source_y: 0, source_x2: 40, source_y2: 80,
                                    source_x3: 80, source_y3: 0, path: "sprites/square/blue.png" }
        end
      #+end_src
    TEXT

    module RectDeprecated
      def w_half
        raise "rect.w_half has been deprecated. Use rect.w.half instead."
      end

      def width_half
        raise "rect.width_half has been deprecated. Use rect.w.half instead."
      end

      def h_half
        raise "rect.h_half has been deprecated. Use rect.h.half instead."
      end

      def height_half
        raise "rect.height_half has been deprecated. Use rect.h.half instead."
      end
    end

    module Common
      def primitive_marker
        :pending
      end

      # A drawable kind marks the merged Hash in place with the Hash's "!" method (the plain kind
      # names are deprecated on a Hash); any other marker is sent as it is.
      HASH_MARK_METHODS = { solid: :solid!, border: :border!, label: :label!, line: :line!, sprite: :sprite! }.freeze

      def merge(*hashes)
        merged = hashes.inject(to_hash) { |h, other| h.merge(other) }
        marker = primitive_marker
        merged.send(HASH_MARK_METHODS[marker] || marker)
      end
    end

    module Point
      include QVK::Geometry

      def x
        at(0)
      end

      def x=(value)
        self[0] = value
      end

      def y
        at(1)
      end

      def y=(value)
        self[1] = value
      end

      alias x1 x
      alias x1= x=
      alias y1 y
      alias y1= y=

      def w
        at(2) || 0
      end

      def h
        at(3) || 0
      end

      def z
        0
      end

      def z=(_value)
        nil
      end

      alias z1 z
      alias z1= z=

      def right
        x + w
      end

      def top
        y + h
      end

      def left
        x
      end

      def bottom
        y
      end

      def point
        [at(0), at(1)]
      end

      def associate(other = nil)
        h = to_hash
        h = h.merge(other) if other
        yield h if block_given?
        h
      end

      def to_hash
        { x: x, y: y, z: 0, w: 0, h: 0, primitive_marker: :point }
      end
    end

    module Rect
      include RectDeprecated

      def w=(value)
        self[2] = value
      end

      def h=(value)
        self[3] = value
      end

      def right
        x + w
      end

      def top
        y + h
      end

      alias x2 right
      alias y2 top

      def rect
        [at(0), at(1), at(2), at(3)].mark_as_rect!
      end

      def to_hash
        { x: x, y: y, w: w, h: h, primitive_marker: :rect }
      end

      def center_inside_rect(*args)
        other = args[0]
        ox, oy, ow, oh = if other.is_a?(Array)
                           [other[0], other[1], other[2], other[3]]
                         elsif other.is_a?(Hash)
                           [other.x, other.y, other.w, other.h]
                         else
                           args[0, 4]
                         end
        [self[0] + ox + ow / 2.0 - self[2] / 2.0, self[1] + oy + oh / 2.0 - self[3] / 2.0, self[2], self[3]] +
          (self[4..-1] || [])
      rescue Exception => e
        raise_immediately e, :center_inside_rect, args
      end

      def rect_shift_right(d)
        [x + d, y, w, h, self[4..-1] || []]
      rescue Exception => e
        raise_immediately e, :rect_shift_right, d
      end

      def rect_shift_up(d)
        [x, y + d, w, h, self[4..-1] || []]
      rescue Exception => e
        raise_immediately e, :rect_shift_up, d
      end

      def rect_shift_left(d)
        rect_shift_right(-d)
      rescue Exception => e
        raise_immediately e, :rect_shift_left, d
      end

      def rect_shift_down(d)
        rect_shift_up(-d)
      rescue Exception => e
        raise_immediately e, :rect_shift_down, d
      end

      def rect_shift(*args)
        flat = args.flatten
        rect_shift_right(flat[0]).rect_shift_up(flat[1])
      rescue Exception => e
        raise_immediately e, :rect_shift, args
      end

      def shift_rect(*args)
        rect_shift(*args)
      rescue Exception => e
        raise_immediately e, :shift_rect, args
      end
    end

    module Determined
    end

    module Color
      def looks_like_a_sprite?
        at(4).is_a?(String)
      end

      def r
        looks_like_a_sprite? ? 0 : at(4)
      end

      def g
        looks_like_a_sprite? ? 0 : at(5)
      end

      def b
        looks_like_a_sprite? ? 0 : at(6)
      end

      def a
        looks_like_a_sprite? ? 255 : at(7)
      end

      def r=(value)
        self[4] = value
      end

      def g=(value)
        self[5] = value
      end

      def b=(value)
        self[6] = value
      end

      def a=(value)
        self[7] = value
      end
    end

    # Refuses every attribute: Arrays cannot be triangles.
    module Triangle
      include Determined

      def primitive_marker
        :triangle
      end

      def __raise_triangle_primitive_not_supported__(name)
        raise "* ERROR: ~Array##{name}~ is not supported, use a ~Hash~.\n" \
              "~Arrays~ do not support the ability to be interacted with as if it were a triangle. Use a ~Hash~ instead.\n" \
              "\n" \
              "Example:\n" + TRIANGLE_EXAMPLE
      end

      %i[x x1 y1 x2 y2 x3 y3 r g b a path blendmode_enum
         source_x source_y source_x2 source_y2 source_x3 source_y3].each do |name|
        define_method(name) { __raise_triangle_primitive_not_supported__(name) }
        define_method("#{name}=") { |_value| __raise_triangle_primitive_not_supported__("#{name}=") }
      end

      def to_hash
        __raise_triangle_primitive_not_supported__(:to_hash)
      end
    end

    # Shared by solids and borders: elements 8 to 10 after the rect and the colour.
    module SolidBorderAttributes
      def blendmode_enum
        at(8)
      end

      def blendmode_enum=(value)
        self[8] = value
      end

      def anchor_x
        at(9)
      end

      def anchor_x=(value)
        self[9] = value
      end

      def anchor_y
        at(10)
      end

      def anchor_y=(value)
        self[10] = value
      end

      def to_hash
        { x: x, y: y, z: z, w: w, h: h, r: r, g: g, b: b, a: a, blendmode_enum: blendmode_enum,
          anchor_x: anchor_x, anchor_y: anchor_y, primitive_marker: primitive_marker }
      end
    end

    module Solid
      include Determined
      include SolidBorderAttributes

      def primitive_marker
        :solid
      end
    end

    module Border
      include Determined
      include SolidBorderAttributes

      def primitive_marker
        :border
      end
    end

    module Line
      include Determined

      def primitive_marker
        :line
      end

      def x2
        at(2)
      end

      def x2=(value)
        self[2] = value
      end

      def y2
        at(3)
      end

      def y2=(value)
        self[3] = value
      end

      def w
        nil
      end

      def h
        nil
      end

      def blendmode_enum
        at(8)
      end

      def blendmode_enum=(value)
        self[8] = value
      end

      def to_hash
        { x: x, y: y, x2: x2, y2: y2, z: z, r: r, g: g, b: b, a: a, primitive_marker: :line,
          blendmode_enum: blendmode_enum }
      end
    end

    module Label
      include Determined

      def primitive_marker
        :label
      end

      # Lengths 0, 1, 2, 6 and 7 have no enums, 4, 5 and 8 or more have them; 3 is undecided (nil).
      def defines_enums?
        case length
        when 0, 1, 2, 6, 7 then false
        when 3 then nil
        else true
        end
      end

      def __raise_no_enums__
        raise "* ERROR:\n" \
              "It doesn't look like this label is structured in such a way that allows for text_size.\n" \
              "\n"
      end

      def text
        at(2)
      end

      def text=(value)
        self[2] = value
      end

      def size_enum
        defines_enums? ? at(3) : 0
      end

      def size_enum=(value)
        __raise_no_enums__ unless defines_enums?
        self[3] = value
      end

      def alignment_enum
        defines_enums? ? at(4) : 0
      end

      def alignment_enum=(value)
        __raise_no_enums__ unless defines_enums?
        self[4] = value
      end

      { r: [5, 3], g: [6, 4], b: [7, 5], a: [8, 6] }.each do |name, (with_enums, without)|
        define_method(name) { at(defines_enums? ? with_enums : without) }
        define_method("#{name}=") { |value| self[defines_enums? ? with_enums : without] = value }
      end

      { font: 9, vertical_alignment_enum: 10, blendmode_enum: 11, anchor_x: 12, anchor_y: 13 }.each do |name, index|
        define_method(name) { at(index) }
        define_method("#{name}=") { |value| self[index] = value }
      end

      def w
        raise "Labels do not support :w."
      end

      def h
        raise "Labels do not support :h."
      end

      def to_hash
        { x: x, y: y, z: z, text: text, size_enum: size_enum, alignment_enum: alignment_enum, r: r, g: g, b: b,
          a: a, font: font, vertical_alignment_enum: vertical_alignment_enum, anchor_x: anchor_x,
          anchor_y: anchor_y, primitive_marker: :label, blendmode_enum: blendmode_enum }
      end
    end

    module Sprite
      include Determined

      ATTRIBUTES = %i[x y w h path angle a r g b tile_x tile_y tile_w tile_h flip_horizontally flip_vertically
                      angle_anchor_x angle_anchor_y source_x source_y source_w source_h blendmode_enum
                      anchor_x anchor_y].freeze

      def primitive_marker
        :sprite
      end

      # x, y, w and h come from Point and Rect.
      ATTRIBUTES.each_with_index do |name, index|
        next if index < 4
        define_method(name) { at(index) }
        define_method("#{name}=") { |value| self[index] = value }
      end

      def angle_x
        0
      end

      def angle_x=(_value)
        nil
      end

      def angle_y
        0
      end

      def angle_y=(_value)
        nil
      end

      def to_hash
        { x: x, y: y, w: w, h: h, z: z, path: path, angle: angle, a: a, r: r, g: g, b: b, tile_x: tile_x,
          tile_y: tile_y, tile_w: tile_w, tile_h: tile_h, flip_horizontally: flip_horizontally,
          flip_vertically: flip_vertically, angle_anchor_x: angle_anchor_x, angle_anchor_y: angle_anchor_y,
          source_x: source_x, source_y: source_y, source_w: source_w, source_h: source_h, primitive_marker: :sprite,
          blendmode_enum: blendmode_enum, angle_x: angle_x, angle_y: angle_y, anchor_x: anchor_x,
          anchor_y: anchor_y }
      end
    end

    # Included by Array: marking, the forwarders that mark on first use, and collection conversion.
    module ConversionCapabilities
      MARKS = {
        mark_as_point!: [Point],
        mark_as_rect!: [Point, Rect],
        mark_as_solid!: [Solid, Color, Point, Rect],
        mark_as_border!: [Border, Color, Point, Rect],
        mark_as_line!: [Point, Line, Color],
        mark_as_label!: [Label, Point],
        mark_as_sprite!: [Sprite, Point, Rect],
        mark_as_triangle!: [Triangle]
      }.freeze

      FORWARDERS = {
        mark_as_point!: %i[x x= y y= left bottom angle_given_point angle_to angle_from],
        mark_as_line!: %i[x1 x1= y1 y1= x2 y2],
        mark_as_rect!: %i[w w= h h= width height right top rect w_half width_half h_half height_half inside_rect?
                          intersects_rect? intersect_rect? scale_rect scale_rect_extended center_inside_rect
                          anchor_rect shift_rect rect_shift rect_shift_right rect_shift_left rect_shift_up
                          rect_shift_down],
        mark_as_sprite!: %i[path path= angle angle=],
        mark_as_label!: %i[text text=],
        mark_as_triangle!: %i[x3 x3= y3 y3= source_x2 source_x2= source_y2 source_y2= source_x3 source_x3=
                              source_y3 source_y3=]
      }.freeze

      # These let a FrozenError pass unchanged.
      PLAIN_FORWARDERS = {
        mark_as_point!: %i[z z=],
        mark_as_sprite!: %i[angle_x angle_x= angle_y angle_y=]
      }.freeze

      KINDS = { point: :mark_as_point!, solid: :mark_as_solid!, sprite: :mark_as_sprite!, label: :mark_as_label!,
                line: :mark_as_line!, border: :mark_as_border! }.freeze

      COLLECTIONS = { sprites: [:mark_as_sprite!, :sprite], solids: [:mark_as_solid!, :solid],
                      labels: [:mark_as_label!, :label], borders: [:mark_as_border!, :border],
                      lines: [:mark_as_line!, :line] }.freeze

      ARRAY_PRIMITIVE_HASHES_TEXT = "* IMPORTANT: Array primitive that contains hashes was detected.\n" \
                                    "This can cause performance issues. Please consider changing this primitive\n" \
                                    "to a Hash in its entirety.\n" \
                                    "** Backtrace:\n"

      def mark_as_primitive!(mod)
        return self if is_a?(mod)
        raise FrozenError, "can't modify frozen #{self.class}" if frozen?
        extend(mod)
        self
      end

      def mark_as_common!
        return self if is_a?(Common)
        raise FrozenError, "can't modify frozen #{self.class}" if frozen?
        if $warn_array_primitives && !(lines = caller).empty?
          $warn_array_primitives_caller_lookup ||= {}
          unless $warn_array_primitives_caller_lookup.key?(lines[0])
            puts "* ARRAY PRIMITIVE DETECTED AT:"
            puts lines.join("\n")
            $warn_array_primitives_caller_lookup[lines[0]] = lines
          end
        end
        __flatten_inner_arrays_and_hashes__!
        extend(Common)
        self
      end

      def __flatten_inner_arrays_and_hashes__!
        count = length
        index = 0
        while index < count
          element = self[index]
          if element.is_a?(Hash)
            log_once_important :array_primitive_contains_hashes,
                               ARRAY_PRIMITIVE_HASHES_TEXT + caller.join("\n") + "\n" \
                               "\n" \
                               "NOTE: You can put ~$qvk.warn_array_primitives!~ at the bottom of =app/main.rb=\n" \
                               "to perform a full audit of your codebase.\n"
            self[index] = element.values
          end
          index += 1
        end
        flatten!
        self
      end

      MARKS.each do |mark_method, modules|
        define_method(mark_method) do
          mark_as_common!
          modules.each { |mod| mark_as_primitive!(mod) }
          self
        end
      end

      def __forward_primitive__(mark_method, name, args, block)
        send(mark_method)
        # Nothing mixed in answers the name (a geometry name before the geometry unit is loaded):
        # asking again would come back here.
        return method_missing(name, *args, &block) if method(name).owner == ConversionCapabilities
        send(name, *args, &block)
      end

      FORWARDERS.each do |mark_method, names|
        names.each do |name|
          define_method(name) do |*args, &block|
            begin
              __forward_primitive__(mark_method, name, args, block)
            rescue FrozenError
              raise_frozen!(mark_method, name)
            end
          end
        end
      end

      PLAIN_FORWARDERS.each do |mark_method, names|
        names.each do |name|
          define_method(name) { |*args, &block| __forward_primitive__(mark_method, name, args, block) }
        end
      end

      KINDS.each do |name, mark_method|
        define_method(name) do
          begin
            send(mark_method)
          rescue FrozenError
            raise_frozen!(mark_method, name)
          end
        end
      end

      COLLECTIONS.each do |name, (mark_method, marker)|
        define_method(name) do
          begin
            copy = dup
            clear
            outputs_add_dwim(copy, mark_method, marker)
          rescue FrozenError
            raise_frozen!(mark_method, name)
          end
        end
      end

      %i[a a= to_hash associate].each do |name|
        define_method(name) { |*_args| raise_ambigous!(name) }
      end

      def raise_frozen!(mark_method, name)
        raise "* ERROR:\n" \
              "The primitive function ~#{name}~ was invoked on array #{self}, which\n" \
              "required the invocation of ~#{mark_method}~ (this function dynamically\n" \
              "adds the ~#{name}~ helper function). This invocation failed because\n" \
              "the array is frozen (at some point before this exception, ~Array#freeze~\n" \
              "was invoked on this ~Array~ instance).\n" \
              "\n" \
              "Here's how you can resolve this issue:\n" \
              "\n" \
              "- Call ~#{mark_method}~ before freezing the array.\n" \
              "\n" \
              "OR\n" \
              "\n" \
              "- Convert the array to a ~Hash~ (primitive functions are not dynamically\n" \
              "  added to ~Hash~ and can safely be frozen).\n"
      end

      def raise_ambigous!(name)
        text = "* ERROR:\n" \
               "The invocation of :#{name} is ambiguous on #{self} #{better_class_hierarchy_information}.\n" \
               "\n" \
               "You need first tell me what kind of primitive you're trying to create:\n" \
               "\n" \
               "self.solid.#{name}\n" \
               "self.label.#{name}\n" \
               "self.sprite.#{name}\n" \
               "self.line.#{name}\n" \
               "self.border.#{name}\n"
        text += "self.rect.#{name}\nself.point.#{name}\n" if name == :to_hash
        raise text + "\n"
      end

      def outputs_resolve_collection(value)
        return nil if !value || value.is_a?(ValueType)
        return nil if value.is_a?(Array) && value.empty?
        return value if value.is_a?(Array) || value.is_a?(Hash) || value.is_a?(Struct)
        if value.is_a?(Enumerable)
          list = value.to_a
          return list.empty? ? nil : list
        end
        value
      end

      def outputs_resolved?(value)
        return true if value.is_a?(Hash) || value.is_a?(QVK::OpenEntity) || value.is_a?(Struct)
        return true if value.respond_to?(:draw_override)
        marker = value.primitive_marker
        marker && marker != :pending ? true : false
      end

      def outputs_mark!(value, mark_method, marker)
        return nil if outputs_resolved?(value)
        value.send(mark_method)
        raise "Primitive conversion failed.\n" if value.primitive_marker != marker
        nil
      end

      def outputs_add_dwim(value, mark_method, marker)
        c = outputs_resolve_collection(value)
        return self unless c
        if outputs_resolved?(c)
          self << c
          return self
        end
        if c.is_a?(Enumerable) && c.all? { |e| e.primitive_marker }
          c.each { |e| outputs_mark!(e, mark_method, marker) }
          concat(c.to_a)
          return self
        end
        one = c.is_a?(Enumerable) && c.any? { |e| e.is_a?(ValueType) }
        one ||= c.is_a?(Enumerable) && !c.to_a.empty? && (second = c.to_a[1]).is_a?(Array) && second.length == 3 &&
                second.all? { |e| e.is_a?(Numeric) }
        if one
          outputs_mark!(c, mark_method, marker)
          self << c
        elsif c.is_a?(Enumerable)
          c.each { |e| outputs_add_dwim(e, mark_method, marker) }
        else
          self << c
        end
        self
      rescue Exception => e
        raise e.class, "* ERROR:\n" \
                       "Array##{marker}s\n" \
                       "Failed to convert #{c.better_class_hierarchy_information} to a primitive.\n" \
                       "\n" \
                       "A primitive must respond to :primitive_marker, and then subsequently\n" \
                       "respond to  ALL the methods required for that specific marker:\n" \
                       "\n" +
                       QVK::Help.primitive_contract(marker) + "\n" \
                       "\n" +
                       e.message + "\n"
      end

      def mark_assert!
        marker = primitive_marker
        return nil if marker && marker != :pending
        if first.is_a?(Symbol)
          pairs = %w[solid sprite label line border].map do |kind|
            [":#{kind}", "remove the symbol and call the .#{kind} method on the array."]
          end
          QVK::Primitive.__set_console_command__("$qvk.grep_source(#{pairs.map(&:inspect).join(', ')})")
          rest = self[1..-1]
          raise "* ERROR:\n" \
                "Cannot add #{self} to outputs.(primitives|debug|reserved).\n" \
                "\n" \
                "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n" \
                "\n" +
                %w[solid label sprite line border].map { |kind| "#{rest}.#{kind}\n" }.join + "\n"
        end
        QVK::Primitive.__set_console_command__(
          "$qvk.grep_source(#{['.primitives', 'you may need to call one of the methods above on this line.'].inspect})"
        )
        raise "* ERROR:\n" \
              "Cannot add #{self} to outputs.(primitives|debug|reserved).\n" \
              "\n" \
              "Auto-guessing the primitive has been deprecated. You need to mark #{self} explicitly as a primitive. " \
              "To do so, do one of the following:\n" \
              "\n" +
              %w[solid label sprite line border].map { |kind| "#{self}.#{kind}\n" }.join + "\n"
      end
    end

    # Puts a command into the developer console's prompt (one line, runs of blanks collapsed).
    def self.__set_console_command__(command)
      console = $qvk.respond_to?(:console) ? $qvk.console : nil
      console&.__suggest_command__(command.gsub("\n", " ").squeeze(" "))
      nil
    end
  end
end
