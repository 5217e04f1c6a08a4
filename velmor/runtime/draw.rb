# Script drawing: the runtime's side of encoding (passes, solids, borders, arrays, screenshots,
# pixel arrays) and the HD texture atlas.
#
# STAND-IN: script drawing and the texture atlas replace this; until then the runtime reports no
# passes, so nothing is drawn.
module QVK
  class Runtime
    module Draw
      def passes
        []
      end

      def pixel_arrays; end

      def take_screenshot
        false
      end

      def draw_screenshots; end

      def get_texture_atlas(_directory)
        {}
      end
    end
  end
end
