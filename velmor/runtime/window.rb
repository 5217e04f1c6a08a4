# Window and orientation control for the game. Each command appends a window record to this
# tick's render command buffer (FFI::Draw); the render back end applies it on the main thread, and
# a size it changes comes back to the game as args.grid's window numbers. Commands a platform cannot
# honour do nothing and return nil.
module QVK
  class Runtime
    module Window
      HD_HINT_TAIL = "HD Mode is not enabled. Go to your game's =metadata/game_metadata.txt= file, " \
                     "make the following changes, and restart:\n" \
                     "\n" \
                     "  # enable HD Mode\n" \
                     "  hd=true\n" \
                     "\n" \
                     "  # optionally enable High DPI\n" \
                     "  highdpi=true\n" \
                     "\n" \
                     "  # optionally disable letterbox\n" \
                     "  hd_letterbox=false\n" \
                     "\n"

      def can_resize_window?
        !(platform?(:steamdeck) || platform?(:ios) || platform?(:android))
      end

      def can_move_window?
        !(platform?(:steamdeck) || platform?(:ios) || platform?(:android) || platform?(:web))
      end

      def can_close_window?
        !(platform?(:ios) || platform?(:web))
      end

      # Until the game sets it, the mode the window opened in (--fullscreen, renderer.fullscreen),
      # so that the first toggle of a full-screen start leaves full screen.
      def window_fullscreen?
        @window_fullscreen = @ffi_misc.cvar_get("renderer.fullscreen") ? true : false if @window_fullscreen.nil?
        @window_fullscreen
      end

      # The mouse grab is released and applied again after the mode change, which drops it.
      def set_window_fullscreen(value = true)
        return nil if value == window_fullscreen?
        @window_fullscreen = value
        @ffi_draw.toggle_fullscreen(value)
        @ffi_draw.set_mouse_grab(0)
        @ffi_draw.set_mouse_grab(@mouse_grab.to_i)
        nil
      end

      def toggle_window_fullscreen
        set_window_fullscreen(!window_fullscreen?)
      end

      def set_window_title(title)
        @ffi_draw.set_window_title(title.nil? ? "" : title)
      end

      def set_window_scale(scale, aspect_w = 16, aspect_h = 9)
        @ffi_draw.set_window_scale(scale, aspect_w, aspect_h)
      end

      def set_window_size(w, h)
        @ffi_draw.set_window_size(w, h)
      end

      def set_window_position(x, y)
        @ffi_draw.set_window_position(x, y)
      end

      def move_window_to_next_display
        return nil unless can_move_window?
        @ffi_draw.move_window_to_next_display
      end

      def raise_window
        return nil if @production
        @ffi_draw.raise_window
      end

      def maximize_window
        return nil unless can_resize_window?
        @ffi_draw.maximize_window
      end

      def can_change_orientation?
        return false if platform?(:steamdeck)
        return @ffi_misc.cvar_get("game_metadata.orientation_both") ? true : false if platform?(:ios) || platform?(:android)
        !platform?(:web)
      end

      def set_orientation(value)
        return nil if value == @orientation
        toggle_orientation
      end

      def toggle_orientation
        return nil unless can_change_orientation?
        @ffi_draw.toggle_orientation
      end

      def set_hd_max_scale(value)
        return __hd_hint__("set_hd_max_scale") unless Grid.hd?
        @ffi_draw.set_hd_max_scale(value)
      end

      def set_scale_quality(value)
        @ffi_draw.set_scale_quality(value)
      end

      def set_hd_letterbox(value)
        return nil if Grid.letterbox == value
        toggle_hd_letterbox
      end

      def toggle_hd_letterbox
        return __hd_hint__("toggle_hd_letterbox") unless Grid.hd?
        Grid.letterbox = !Grid.letterbox?
        @ffi_draw.toggle_hd_letterbox
      end

      def __hd_hint__(name)
        puts "* INFO - ~#{name}~ ignored.\n#{HD_HINT_TAIL}"
        nil
      end
    end
  end
end
