# Tweetcart mode: a whole game in a few lines. app/main.rb calls TICK { ... } once instead of
# defining tick; TICK defines tick(args) and short drawing methods on the main object. The block
# draws on :scene, a small render target (160 x 90 unless scene! changes it) stretched to the screen,
# or fills the whole screen with one palette colour after pixels!.
module QVK
  module Tweetcart
    PALETTE = [
      [0, 0, 0], [34, 32, 52], [69, 40, 60], [102, 57, 49], [143, 86, 59], [223, 113, 38], [217, 160, 102],
      [238, 195, 154], [251, 242, 54], [153, 229, 80], [106, 190, 48], [55, 148, 110], [75, 105, 47], [82, 75, 36],
      [50, 60, 57], [63, 63, 116], [48, 96, 130], [91, 110, 225], [99, 155, 255], [95, 205, 228], [203, 219, 252],
      [255, 255, 255], [155, 173, 183], [132, 126, 135], [105, 106, 106], [89, 86, 82], [118, 66, 138],
      [172, 50, 50], [217, 87, 99], [215, 123, 186], [143, 151, 74], [138, 111, 48]
    ].freeze

    # The methods TICK gives the main object.
    module Methods
      def __tweetcart_args__
        $args || $qvk.args
      end

      def create_tweetcart_palette
        PALETTE.map(&:dup)
      end

      def pal
        $tweetcart_palette
      end

      def pixels!
        state = __tweetcart_args__.state.tweetcart_state
        return nil if state[:render_method] == :pixels
        state[:render_method] = :pixels
      end

      def color(n)
        __tweetcart_args__.state.tweetcart_state[:pallet_number] = n
      end

      def no_clear!(target = :scene)
        __tweetcart_args__.outputs[target].clear_before_render = false
      end

      def no_clr!(target = :scene)
        no_clear!(target)
      end

      def bg!(r = 255, g = r, b = g)
        __tweetcart_args__.outputs.background_color = [r, g, b]
        [r, g, b]
      end

      def slds
        __tweetcart_args__.outputs[:scene].sprites
      end

      def sld!(*values)
        x, y, w, h, r, g, b, a = nil
        color = nil
        count = values.length
        if count == 2
          x, y = values
        elsif count == 3 && values[2].is_a?(Array)
          x, y, color = values
        elsif count == 4
          x, y, w, h = values
        elsif count == 5 && values[4].is_a?(Array)
          x, y, w, h, color = values
        elsif count >= 7
          x, y, w, h, r, g, b = values
        else
          raise RuntimeError, "I don't know how to render #{values} with reasonable defaults."
        end
        if color
          r = color[0] || 255
          g = color[1] || r
          b = color[2] || g
          a = color[3] || 255
        end
        slds << { x: x, y: y, w: w || 1, h: h || 1, r: r || 255, g: g || 255, b: b || 255, a: a || 255,
                  path: :pixel }
      end

      def slds!(*values)
        if values.first.is_a?(Numeric)
          sld!(*values)
        else
          values.each { |v| sld!(*v) }
        end
      end

      def sin(d) = Math.sin(d * Math::PI / 180)
      def cos(d) = Math.cos(d * Math::PI / 180)
      def sin_d(d) = sin(d)
      def cos_d(d) = cos(d)
      def sin_r(r) = Math.sin(r)
      def cos_r(r) = Math.cos(r)

      def tc
        Kernel.tick_count
      end

      def scene!(w = 1280, h = 720, scale = nil)
        args = __tweetcart_args__
        grid = args.grid
        scale ||= [grid.w / w, grid.h / h].min
        target = args.outputs[:scene]
        target.w = w
        target.h = h
        scene = args.state.tweet_scene
        scene[:w] = w * scale
        scene[:h] = h * scale
        scene[:x] = (grid.w - w * scale) / 2
        scene[:y] = (grid.h - h * scale) / 2
        scene
      end

      def __tweetcart_tick__(args, block)
        target = args.outputs[:scene]
        target.transient!
        target.w = 160
        target.h = 90
        target.background_color = [0, 0, 0, 0]
        state = args.state
        state.tweetcart_state ||= { pallet_number: 0, render_method: :scene }
        state.tweet_scene ||= { x: 0, y: 0, w: 1280, h: 720, path: :scene }
        $tweetcart_palette ||= create_tweetcart_palette
        block.call(args)
        tweetcart = state.tweetcart_state
        case tweetcart[:render_method]
        when :scene
          args.outputs.sprites << state.tweet_scene
        when :pixels
          pixels = args.pixel_array(:pixels)
          pixels.width = 160
          pixels.height = 90
          r, g, b = $tweetcart_palette[tweetcart[:pallet_number]]
          pixels.pixels = Array.new(160 * 90, 255 << 24 | b << 16 | g << 8 | r)
          args.outputs.primitives << { x: 0, y: 0, w: 1280, h: 720, path: :pixels }
        else
          raise RuntimeError, "I don't know how to process $args.state.tweetcart_state with value #{tweetcart}"
        end
      end
    end
  end
end

# Defines the game's tick (which calls the block every tick) and the tweetcart methods on the main object.
def $top_level.TICK(&block)
  extend QVK::Tweetcart::Methods
  game = block
  define_singleton_method(:tick) { |args| __tweetcart_tick__(args, game) }
  nil
end
