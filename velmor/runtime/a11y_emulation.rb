# The accessibility emulation: a keyboard- and controller-driven screen reader for developing
# accessible games on the desktop. While enabled it swallows the game's input, moves a focus over
# the processed accessibility nodes in reading order (top to bottom, left to right), announces them
# on screen and on standard output, outlines them, and turns Enter on a button into the
# args.inputs.a11y activation fields. Backspace and M are recognised and do nothing.
module QVK
  class A11yEmulation
    attr_accessor :args

    BUTTON_SUFFIX = " . Button.".freeze
    LABEL_SUFFIX = " . Label.".freeze

    def initialize(runtime)
      @runtime = runtime
      @enabled = false
      @current_action = nil
      @current_element_key = nil
      @current_element_value = nil
      @mouse_events = []
      @disabled_global_at = nil
      @ctrl_r_used_global_at = nil
    end

    def enabled?
      @enabled
    end

    def current_element_key
      @current_element_key
    end

    # A Ctrl+R that switched the emulation off less than a second ago makes enabling reset the
    # game instead: the developer meant to reset.
    def enable!
      return if @enabled
      if @ctrl_r_used_global_at && @ctrl_r_used_global_at.elapsed_time(Kernel.global_tick_count) < 60
        @ctrl_r_used_global_at = nil
        @runtime.reset_next_tick
        return
      end
      @enabled = true
      @runtime.notify!("A11y Emulation: Enabled")
    end

    def disable!
      return unless @enabled
      @disabled_global_at = Kernel.global_tick_count
      @enabled = false
      @runtime.notify!("A11y Emulation: Disabled")
    end

    def disable_via_ctrl_r!
      return unless @enabled
      disable!
      @ctrl_r_used_global_at = Kernel.global_tick_count
    end

    def reset
      @enabled = false
    end

    def args
      @runtime.args
    end

    def inputs
      args.inputs
    end

    def outputs
      args.outputs
    end

    def should_tick?
      console = @runtime.console
      return false if console.visible? || console.console_toggle_key_down?(args)
      @enabled
    end

    # ---- input reading

    def __shift__?
      kb = inputs.keyboard
      (kb.key_down.shift || kb.key_held.shift) ? true : false
    end

    def inputs_nav_first?
      kb = inputs.keyboard.key_down
      ((kb.left || kb.up) && __shift__?) || inputs.controller_one.key_down.l3 ? true : false
    end

    def inputs_nav_last?
      kb = inputs.keyboard.key_down
      ((kb.right || kb.down) && __shift__?) || inputs.controller_one.key_down.r3 ? true : false
    end

    def inputs_nav_left?
      pad = inputs.controller_one.key_down
      inputs.keyboard.key_down.left || pad.left || pad.up ? true : false
    end

    def inputs_nav_right?
      pad = inputs.controller_one.key_down
      inputs.keyboard.key_down.right || pad.right || pad.down ? true : false
    end

    def inputs_activate?
      inputs.keyboard.key_down.enter || inputs.controller_one.key_down.a ? true : false
    end

    # ---- nodes in reading order

    def __nodes__
      outputs.a11y_processed.values.sort_by { |n| [-n[:y], n[:x]] }
    end

    def __focus__(node)
      unless node
        @current_element_key = nil
        @current_element_value = nil
        return
      end
      @current_element_key = node[:a11y_id]
      @current_element_value = { x: node[:x], y: node[:y], w: node[:w], h: node[:h], a11y_id: node[:a11y_id],
                                 a11y_text: node[:a11y_text], a11y_trait: node[:a11y_trait] }
    end

    def __navigate__(left_right)
      Geometry.rect_navigate(rect: @current_element_value, rects: __nodes__, left_right: left_right, up_down: 0,
                             wrap_x: true, wrap_y: true)
    end

    def prev_element
      __navigate__(-1)
    end

    def next_element
      __navigate__(1)
    end

    def notify_extended!(message: nil, duration: 60)
      @runtime.notify_extended!(message: message, duration: duration, a: 255)
      puts "\n#{message}"
      @runtime.say(message) if @runtime.platform?(:mac)
    end

    def __announce__(node, suffixes = { "button" => BUTTON_SUFFIX })
      notify_extended!(message: "#{node[:a11y_text]}#{suffixes[node[:a11y_trait]]}")
    end

    # ---- before the game's tick

    def tick_before
      return unless should_tick?
      __act_on_input__ { inputs.clear }
    end

    # Keys and controller buttons the game sends itself while its tick runs (from tick or from a
    # callback scheduled for it) come here as they arrive, after the call put them in args.inputs:
    # the emulation acts on them and the game reads none of them, as for a device's keys before the
    # tick. Only the keyboard and the controllers are cleared: the pointer the emulation moves and
    # clicks for an activation is the game's.
    def take_sent_input
      return unless should_tick?
      __act_on_input__ do
        inputs.keyboard.clear
        inputs.controllers.each(&:clear)
      end
    end

    # Reads the action from the input, clears the input (the block), then acts; answers whether it
    # activated a button.
    def __act_on_input__
      nodes = __nodes__
      action = if inputs_nav_first?
                 __focus__(nodes.first)
                 :info
               elsif inputs_nav_last?
                 __focus__(nodes.last)
                 :info
               elsif inputs_nav_left? then :nav_left
               elsif inputs_nav_right? then :nav_right
               elsif inputs_activate? then :activate
               elsif inputs.keyboard.key_down.backspace then :back
               elsif inputs.keyboard.key_down.m then :magic_tap
               elsif inputs.keyboard.key_down.i then :info
               end
      __focus__(nodes.first) if action && !@current_element_key
      @current_action = action
      yield
      activated = @current_action && @current_element_key && __run_action__ == :activated
      inputs.last_active = :mouse
      @current_action = nil
      activated ? true : false
    end

    def __run_action__
      node = @current_element_value
      case @current_action
      when :nav_left, :nav_right
        target = @current_action == :nav_left ? prev_element : next_element
        if target.nil? || target[:a11y_id] == @current_element_key
          where = @current_action == :nav_left ? "beginning" : "end"
          notify_extended!(message: "Already at the #{where} of the list.")
        else
          __focus__(target)
          __announce__(target)
        end
      when :activate
        if node[:a11y_trait] == "button"
          a11y = (inputs.a11y ||= {})
          # Stamped as the input that activates: an Enter the game sent in its tick counts as one
          # from before that tick, as its key does.
          a11y[:activated] = true
          a11y[:activated_at] = @runtime.__input_tick__
          a11y[:activated_global_at] = @runtime.__input_global_tick__
          a11y[:activated_global_at_raw] = a11y[:activated_global_at]
          a11y[:activated_id] = @current_element_key.to_s
          puts a11y
          :activated
        else
          __announce__(node, "label" => LABEL_SUFFIX)
        end
      when :info
        __announce__(node)
      when :back, :magic_tap
        # Recognised so that the keys are swallowed; a screen reader's back and magic tap have no
        # meaning for a game here.
        nil
      else
        raise "Unknown a11y_emulation action: #{@current_action}"
      end
    end

    # ---- after the game's tick

    def tick_after
      return unless should_tick?
      inputs.clear
      inputs.mouse.click = nil
      inputs.mouse.up = nil
      processed = outputs.a11y_processed
      if processed.empty?
        log_once_important(:a11y_guidance, GUIDANCE)
        __focus__(nil)
        @current_action = nil
        return
      end
      __follow_notification__(processed)
      __focus__(@current_element_key ? processed[@current_element_key] : nil)
      __outline__(processed)
      @current_action = nil unless @current_element_key
    end

    def __follow_notification__(processed)
      notification = processed.values.find { |n| n[:a11y_trait] == "notification" }
      return unless notification
      target = notification[:a11y_notification_target].to_s
      if target.empty?
        notify_extended!(message: "\"#{notification[:a11y_text]}\".")
        return
      end
      @runtime.notify!(target)
      node = processed[target]
      return unless node
      __focus__(node)
      notify_extended!(message: node[:a11y_text].to_s)
    end

    def __outline__(processed)
      reserved = outputs.reserved
      node = @current_element_value
      if node
        reserved << { x: node[:x] - 2, y: node[:y] - 2, w: node[:w] + 4, h: node[:h] + 4,
                      r: 255, g: 0, b: 0, a: 255, primitive_marker: :border }
        label = if node[:a11y_trait] == "label"
                  { x: node[:x] + node[:w] / 2, y: node[:y] + node[:h] / 2, anchor_x: 0.5, anchor_y: -0.5 }
                else
                  { x: node[:x] + node[:w] / 2, y: node[:y] + node[:h], anchor_x: 0.5, anchor_y: 0 }
                end
        text = node[:a11y_id].to_s
        reserved << label.merge(x: label[:x] + 1, y: label[:y] - 1, text: text, r: 255, g: 255, b: 255)
        reserved << label.merge(text: text)
      end
      processed.each_value do |n|
        reserved << { x: n[:x] - 2, y: n[:y] - 2, w: n[:w] + 4, h: n[:h] + 4,
                      r: 255, g: 0, b: 0, a: 128, primitive_marker: :border }
      end
    end

    GUIDANCE = "* INFO: A11y Emulation: No element to interact with.\n" \
               "To create A11y nodes do:\n" \
               "#+begin_src\n" \
               "  args.outputs.a11y[:some_id] = {\n" \
               "    a11y_text: \"Hello World\",\n" \
               "    a11y_trait: :label, # or :button\n" \
               "    x: 640, y: 360,\n" \
               "    w: 100, h: 50,      # optional\n" \
               "    size_enum: 0,       # optional\n" \
               "    font: \"font.ttf\"  # optional\n" \
               "  }\n" \
               "#+end_src\n" \
               "Without ~w~ and ~h~ the size is computed from ~a11y_text~, using ~size_px~ before " \
               "~size_enum~ and ~font~ when they are given.\n".freeze
  end
end
