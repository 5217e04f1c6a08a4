# Accessibility work of the runtime after each tick.
#
# STAND-IN: accessibility nodes and their hand-off to the platform replace this; until then there
# is nothing to send.
module QVK
  class Runtime
    module A11y
      def a11y_tick_qvk_engine_after; end

      def a11y_enabled?
        @a11y_enabled
      end
    end
  end
end
