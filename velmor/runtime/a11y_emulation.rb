# Emulated accessibility activation for development.
#
# STAND-IN: the accessibility emulation replaces this; until then it is never active.
module QVK
  class Runtime
    class A11yEmulation
      def initialize(runtime)
        @runtime = runtime
      end

      def tick; end
    end
  end
end
