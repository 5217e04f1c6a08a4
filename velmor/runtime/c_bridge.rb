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

      def raw_event(*_event); end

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
