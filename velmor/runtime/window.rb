# Window requests of the runtime.
#
# STAND-IN: window scale, position and title requests replace this; until then a scale request is
# logged and ignored.
module QVK
  class Runtime
    module Window
      def set_window_scale(scale, _aspect_w = 16, _aspect_h = 9)
        log_info("Window scale #{scale} requested; window requests are not available in this build.", "Engine")
      end
    end
  end
end
