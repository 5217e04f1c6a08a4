# Runtime accessors that were removed: each raises a text that names its replacement. The
# console's autocomplete leaves these out.
module QVK
  class Runtime
    module Deprecated
      def current_framerate_raw
        raise "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"
      end

      def suppress_print_help_when_mouse_clicked
        raise "* ERROR: qvk.suppress_print_help_when_mouse_clicked has been deprecated. " \
              "Use qvk.log_level which can have the value of :on or :off."
      end

      def suppress_framerate_warning
        raise "* ERROR: qvk.suppress_framerate_warning has been deprecated. " \
              "Use qvk.log_level which can have the value of :on or :off."
      end

      def suppress_print_help_when_mouse_clicked=(_value)
        raise "* ERROR: qvk.suppress_print_help_when_mouse_clicked has been deprecated. Use qvk.log_level = :off."
      end

      def suppress_framerate_warning=(_value)
        raise "* ERROR: qvk.suppress_framerate_warning has been deprecated. Use qvk.log_level = :off."
      end

      def take_screenshot=(_value)
        raise "* ERROR: qvk.take_screenshot= has been deprecated. " \
              "Instead do: args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'screenshot.png', a: 255 }."
      end
    end
  end
end
