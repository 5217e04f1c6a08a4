# The runtime's event bridge: the methods through which the engine delivers input, layout and log
# entries each simulation step.
module QVK
  class Runtime
    module CBridge
      # Every published engine log entry goes to the console's scroll-back.
      def new_log_entry(level, _ticks, _subsystem, text)
        @console.add_text(text, level) if @console
      end

      # STAND-IN: the event bridge (keys, mouse, text, touch, controllers, sticks, raw events) and
      # the grid's copy of the window layout replace what follows; until then input is accepted and
      # dropped and the layout only marks the resize event.
      def windowevent_size_changed(*_layout)
        @args.events[:resize_occurred] = true if @args
        true
      end

      # Every platform event, whole, before its own dispatch; the game sees those of the steps
      # since its previous tick in args.events.raw.
      def raw_event(event)
        return unless @args
        @args.events[:raw] << event
        return unless event[:type] == :a11y_activation_event
        a11y = (@args.inputs.a11y ||= {})
        a11y[:activated] = true
        a11y[:activated_at] = Kernel.tick_count
        a11y[:activated_global_at] = Kernel.global_tick_count
        a11y[:activated_global_at_raw] = event[:activated_global_at]
        a11y[:activated_id] = event[:activated_id]
      end

      %w[key_down_raw key_up_raw scancode_down_raw scancode_up_raw textinput mouse_button_pressed
         mouse_button_up mouse_wheel finger_down finger_move finger_up window_keyboard_focus_changed
         window_mouse_focus_changed rawjoystick_connected rawjoystick_disconnected rawjoystick_axis
         rawjoystick_hat rawjoystick_button].each do |name|
        define_method(name) { |*_values| nil }
      end

      %w[one two three four].each do |word|
        define_method("controller_#{word}_connected") { |_name| nil }
        define_method("controller_#{word}_disconnected") { nil }
      end

      def controller_key_down(_player, _key); end

      def controller_key_held(_player, _key); end

      def controller_key_up(_player, _key); end

      (1..4).each do |player|
        %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |stick|
          define_method("#{stick}_player_#{player}") { |value| value }
        end
      end

      def left_controller_position(*_position); end

      def right_controller_position(*_position); end

      def headset_position(*_position); end

      def mouse_move_relative(*_values); end

      def new_http_request(*_request); end
    end
  end
end
