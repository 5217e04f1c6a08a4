# Frame rate reports and the framerate diagnostics.
#
# STAND-IN: the frame-rate measurement, the 30-fps pin and the diagnostics replace this; until then
# the runtime keeps the two rates the engine reports.
module QVK
  class Runtime
    module Framerate
      def current_fps(calc, render)
        @current_framerate_calc = calc
        @current_framerate_render = render
        nil
      end

      def current_framerate
        @current_framerate_calc
      end

      def reset_framerate_calculation; end

      def check_framerate; end
    end
  end
end
