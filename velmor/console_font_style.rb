# The developer console's colours and font style: QVK::Console::Color wraps an [r, g, b, a] Array,
# QVK::Console::FontStyle measures the console's letters and makes its labels.
module QVK
  class Console
    class Color
      def initialize(color)
        @color = color.to_a.dup
        @color << 255 if @color.length == 3
      end

      def mult_alpha(f)
        r, g, b, a = @color
        Color.new([r, g, b, (a.to_f * f).to_i])
      end

      def to_a
        @color.dup
      end

      def to_h
        { r: @color[0], g: @color[1], b: @color[2], a: @color[3] }
      end

      def to_s
        "QVK::Console::Color #{to_h}"
      end

      alias inspect to_s
    end

    class FontStyle
      attr_accessor :font, :size_enum, :line_height

      def initialize(font:, size_enum:, line_height:)
        @font = font
        @size_enum = size_enum
        @line_height = line_height
      end

      # Without a usable font the measurement is 0; the console then falls back to a fixed letter
      # cell so that its line arithmetic never divides by zero.
      def letter_size
        @letter_size ||= begin
          w, h = $qvk.calcstringbox("W", @size_enum, @font)
          w = 10 if w.nil? || w <= 0
          h = 20 if h.nil? || h <= 0
          { w: w, h: h }
        end
      end

      def line_height_px
        @line_height_px ||= letter_size[:h] * @line_height
      end

      def label(x:, y:, text:, color:, alignment_enum: 0)
        { x: x, y: y + line_height_px, text: text, font: @font, size_enum: @size_enum,
          alignment_enum: alignment_enum }.merge(color.to_h)
      end
    end
  end
end
