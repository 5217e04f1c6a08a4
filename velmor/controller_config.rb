# The on-screen controller set-up screen (runtime.controller_config).
#
# STAND-IN: the controller configuration screen replaces this; until then it never runs and never
# holds the game's tick.
module QVK
  class Controller
    class Config
      attr_accessor :disabled

      def initialize(runtime)
        @runtime = runtime
        @disabled = false
      end

      def should_tick?
        false
      end

      def tick(_args); end
    end
  end
end
