# Accessibility on the runtime: switching the emulation, turning an activation (from the platform
# or the emulation) into a simulated click at the node's centre, handing the processed nodes to the
# platform in window points, and speech.
module QVK
  class Runtime
    module A11y
      def a11y_enable!
        @a11y_emulation.enable!
      end

      def a11y_disable!
        @a11y_emulation.disable!
      end

      def a11y_enabled?
        @a11y_emulation.enabled? || (@a11y_enabled ? true : false)
      end

      def a11y_emulation
        @a11y_emulation
      end

      # Start of the input work: the emulation reads its keys; a recent activation of a node that
      # is on screen becomes a click (__a11y_click__).
      def a11y_inputs_tick_before
        @a11y_emulation.tick_before
        a11y = @args.inputs.a11y
        return unless a11y && a11y[:activated] && a11y[:activated_global_at]
        return unless Kernel.global_tick_count - a11y[:activated_global_at] < 30
        __a11y_click__(a11y)
      end

      # Keys and controller buttons the game sends while its tick runs reach the emulation as they
      # arrive (CBridge calls this once the call put them in args.inputs), so that what the game
      # reads is what it reads when a device or a replay sends them before the tick: nothing, while
      # the emulation acts on them. A button they activate is clicked as for a device's Enter.
      def __a11y_take_sent_input__
        return unless @__input_seen_by_running_tick__ && !@__derived_input__
        return unless @a11y_emulation.should_tick? && @a11y_emulation.take_sent_input
        __a11y_click__(@args.inputs.a11y)
      end

      # The activated node, when it is on screen: a mouse move to its centre, a press 5 ticks later
      # and a release 5 after, counted from the tick of the input that activated it. The pointer is
      # the emulation's own (__a11y_own_input__): a replay activates again and moves and clicks again.
      def __a11y_click__(a11y)
        id = a11y[:activated_id].to_s
        node = id.empty? ? nil : @args.outputs.a11y_processed[id]
        return unless node
        x = __transform_x__(node[:x] + node[:w] / 2.0)
        y = __transform_y__(node[:y] + node[:h] / 2.0)
        __a11y_own_input__ { mouse_move_relative(x, y, 0, 0) }
        schedule_callback(__input_tick__ + 5) { __a11y_own_input__ { mouse_button_pressed(1) } }
        schedule_callback(__input_tick__ + 10) { __a11y_own_input__ { mouse_button_up(1) } }
      end

      # After the input work: the outputs' accessibility bookkeeping, then the emulation's outlines.
      def a11y_inputs_tick_after
        @args.outputs.tick_a11y
        @a11y_emulation.tick_after
      end

      # Every 30 global ticks (every tick while a notification is up) the platform gets the nodes
      # in window points, top to bottom.
      def a11y_tick_qvk_engine_after
        processed = @args.outputs.a11y_processed
        notification = processed.any? { |_, node| node[:a11y_trait] == "notification" }
        return unless notification || Kernel.global_tick_count % 30 == 0
        grid = @args.grid
        allscreen_h = grid.allscreen_h || grid.h
        offset_x = grid.allscreen_offset_x || 0
        offset_y = grid.allscreen_offset_y || 0
        nodes = processed.map do |id, node|
          text = node[:a11y_text].to_s
          text += " . Button." if node[:a11y_trait].to_s == "button"
          { x: a11y_logical_to_points(offset_x + node[:x]),
            y: a11y_logical_to_points(allscreen_h - (offset_y + node[:y]) - node[:h]),
            w: a11y_logical_to_points(node[:w]), h: a11y_logical_to_points(node[:h]),
            a11y_id: id.to_s, a11y_trait: node[:a11y_trait].to_s, a11y_text: text.gsub("\n", " "),
            a11y_notification_target: node[:a11y_notification_target].to_s }
        end
        @ffi_draw.draw_a11ys(nodes.sort_by { |n| [n[:y], n[:x]] })
      end

      def a11y_logical_to_points(value)
        grid = @args.grid
        w = grid.allscreen_w
        w_px = grid.allscreen_w_px
        w_pt = grid.allscreen_w_pt
        return value if !w || !w_px || !w_pt || w == 0 || w_px == 0
        value * (w_px / w.to_f) * (w_pt / w_px.to_f)
      end

      # Speech exists on macOS only; elsewhere the request is reported on standard output.
      def say(text)
        unless platform?(:mac)
          puts "* INFO - A11y#say only supported on Mac (for now)."
          return nil
        end
        @ffi_misc.say(text.to_s.gsub("...", "elipses, ").gsub("\n", " ").gsub(".", ", "))
      end
    end
  end

  # The outputs' accessibility bookkeeping asks the module before the runtime's shortcut for it
  # exists.
  def self.a11y_enabled?
    $qvk ? $qvk.a11y_enabled? : false
  end
end
