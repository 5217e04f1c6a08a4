# Developer support on the runtime: slow motion, speed-up, sprite reset and timing capture.
#
# STAND-IN: the developer-support tools replace this; until then slowmo! and speedup! only set
# their factor and mark the call for the tick pipeline, which holds them while the game keeps
# calling them.
module QVK
  class Runtime
    module DeveloperSupport
      def slowmo!(factor = 2, _notify = true)
        @slowmo_called_in_tick = true
        @slowmo_factor = factor.to_i < 1 ? 1 : factor.to_i
      end

      def speedup!(factor = 2, _notify = true)
        @speedup_called_in_tick = true
        @speedup_factor = factor.to_i < 1 ? 1 : factor.to_i
      end

      def reset_sprites(suppress_logging: false); end

      def tick_capture_timings_before; end

      def tick_capture_timings_after; end
    end
  end
end
