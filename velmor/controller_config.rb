# The on-screen controller set-up ($qvk.controller_config): a joystick the platform has no mapping
# for is offered here. The screen takes over the display, asks for 25 controls one after another on
# a picture of a controller, builds an SDL game-controller mapping line from the answers, lets the
# player try it, and on confirmation stores the line (for this run and in
# "user_controller_mappings.txt") and turns the joystick into a player controller.
module QVK
  class Controller
    class Config
      # [x, y, label, binding name] of each control in asking order; x, y is the bottom-left corner
      # of its 41x41 highlight box on the controller picture.
      PARTS = [
        [919, 282, "A button", "a"],
        [960, 323, "B button", "b"],
        [878, 323, "X button", "x"],
        [919, 365, "Y button", "y"],
        [433, 246, "left stick left", "-leftx"],
        [497, 246, "left stick right", "+leftx"],
        [466, 283, "left stick up", "-lefty"],
        [466, 218, "left stick down", "+lefty"],
        [466, 246, "left stick button", "leftstick"],
        [741, 246, "right stick left", "-rightx"],
        [802, 246, "right stick right", "+rightx"],
        [773, 283, "right stick up", "-righty"],
        [773, 218, "right stick down", "+righty"],
        [772, 246, "right stick button", "rightstick"],
        [263, 465, "left shoulder button", "leftshoulder"],
        [263, 503, "left trigger", "lefttrigger"],
        [977, 465, "right shoulder button", "rightshoulder"],
        [977, 503, "right trigger", "righttrigger"],
        [318, 365, "D-pad up", "dpup"],
        [360, 322, "D-pad right", "dpright"],
        [318, 280, "D-pad down", "dpdown"],
        [275, 322, "D-pad left", "dpleft"],
        [570, 402, "select/back button", "back"],
        [619, 448, "guide/home button", "guide"],
        [669, 402, "start button", "start"]
      ].freeze

      # The stick directions whose two halves fold into one whole axis.
      FOLDED = ["-leftx", "-lefty", "-rightx", "-righty"].freeze

      AXIS_BIND_DISTANCE = 16000   # how far from rest a stick must go
      AXIS_RETURN_DISTANCE = 10000 # and how near rest it must come back
      FADE_IN = [:flip, :quint, :flip].freeze  # the screen's alpha over its fade, 0 to 1
      FADE_OUT = [:flip, :quint].freeze        # and 1 to 0

      attr_accessor :disabled
      attr_reader :raw_joysticks, :target, :parts, :bindings, :used_bindings, :current_part, :joystick_state,
                  :playing_around, :animation_duration, :toggled_at, :fading, :part_alpha, :part_alpha_increment

      def initialize(runtime)
        @runtime = runtime
        @disabled = false
        @raw_joysticks = {}
        @target = nil
        @parts = PARTS
        @bindings = []
        @used_bindings = {}
        @current_part = 0
        @joystick_state = __empty_joystick_state__
        @playing_around = false
        @animation_duration = 90 # 1.5 seconds
        @toggled_at = 0
        @fading = 0
        @part_alpha = 0
        @part_alpha_increment = 10
      end

      def __empty_joystick_state__
        { axes: [], hats: [], buttons: [] }
      end

      def should_tick?
        @target ? true : false
      end

      def __target_id__
        @target ? @target[0] : nil
      end

      def __misc__
        @runtime.ffi_misc
      end

      # ---- from the event bridge

      def rawjoystick_connected(jid, name, guid)
        return if jid < 0
        @raw_joysticks[jid] = { name: name, guid: guid }
      end

      def rawjoystick_disconnected(jid)
        return if jid < 0
        if @raw_joysticks.key?(jid)
          @raw_joysticks.delete(jid)
          __misc__.close_raw_joystick(jid)
        end
        return unless @target && @target[0] == jid
        __misc__.close_raw_joystick(jid)
        @target[0] = nil
        # Nothing is left to try out or save.
        @playing_around = false
        __fade_out__
      end

      def __accepts__?(jid)
        @target && !@target[0].nil? && @target[0] == jid && @fading == 0
      end

      def rawjoystick_axis(jid, axis, value)
        return unless __accepts__?(jid)
        record = (@joystick_state[:axes][axis] ||= { moving: false, startingval: 0, currentval: 0, farthestval: 0 })
        record[:currentval] = value
        unless record[:moving]
          # The first report is the stick at rest.
          record[:moving] = true
          record[:startingval] = value
          record[:farthestval] = value
        end
        start = record[:startingval]
        travel = (value - start).abs
        record[:farthestval] = value if travel > (record[:farthestval] - start).abs
        return if @playing_around
        farthest = record[:farthestval]
        if (farthest - start).abs >= AXIS_BIND_DISTANCE && travel <= AXIS_RETURN_DISTANCE
          __bind__("#{farthest < 0 ? '-' : '+'}a#{axis}")
        end
      end

      def rawjoystick_hat(jid, hat, value)
        return unless __accepts__?(jid)
        @joystick_state[:hats][hat] = value
        return if value == 0 || @playing_around
        __bind__("h#{hat}.#{value}")
      end

      def rawjoystick_button(jid, button, pressed)
        return unless __accepts__?(jid)
        @joystick_state[:buttons][button] = pressed
        return if !pressed || @playing_around
        __bind__("b#{button}")
      end

      def __bind__(binding)
        next_part if set_binding(binding)
      end

      # ---- the asking

      def choose_target
        return true if @target
        id = nil
        joystick = nil
        until @raw_joysticks.empty?
          jid = @raw_joysticks.keys.first
          entry = @raw_joysticks.delete(jid)
          if jid >= 0 && entry[:guid]
            id = jid
            joystick = entry
            break
          end
        end
        return false unless joystick
        @target = [id, joystick]
        @toggled_at = Kernel.global_tick_count
        @fading = 1
        @current_part = 0
        @part_alpha = 0
        @part_alpha_increment = 10
        @joystick_state = __empty_joystick_state__
        @used_bindings = {}
        @playing_around = false
        @bindings = []
        true
      end

      def set_binding(binding)
        return false if @used_bindings.key?(binding)
        @used_bindings[binding] = @current_part
        @bindings[@current_part] = binding
        true
      end

      # Every axis starts its next movement from rest, so that the other half of the axis just
      # bound can be bound too.
      def move_to_different_part(part)
        @joystick_state[:axes].each { |record| record[:farthestval] = record[:startingval] if record }
        @current_part = part
      end

      def next_part
        if @current_part + 1 < PARTS.length
          move_to_different_part(@current_part + 1)
        else
          @playing_around = true
        end
      end

      def previous_part
        return if @current_part <= 0
        part = @current_part - 1
        binding = @bindings[part]
        @used_bindings.delete(binding) if binding
        @bindings[part] = nil
        move_to_different_part(part)
      end

      # The mapping line: GUID, name (commas become blanks), platform, then each bound control in
      # asking order; both halves of a stick direction bound to one axis fold into that axis.
      def build_binding_string
        guid, name = @target[1][:guid], @target[1][:name]
        entries = []
        i = 0
        while i < PARTS.length
          part_name = PARTS[i][3]
          binding = @bindings[i]
          folded = FOLDED.include?(part_name) && __folded_axis__(binding, @bindings[i + 1])
          if folded
            entries << "#{part_name[1..-1]}:#{folded}"
            i += 2
            next
          end
          entries << "#{part_name}:#{binding}" if binding
          i += 1
        end
        "#{__mapping_guid__(guid)},#{name.to_s.gsub(',', ' ')},platform:#{@runtime.platform},#{entries.join(',')}"
      end

      # The joystick's GUID as a mapping names it: without the checksum of the device name that
      # SDL keeps in bytes 2 and 3 (hex digits 4 to 7). SDL clears those bytes of a device's GUID
      # before it looks for a mapping, so a line that kept them would never match its joystick.
      def __mapping_guid__(guid)
        guid = guid.to_s
        return guid unless guid.length == 32
        "#{guid[0, 4]}0000#{guid[8, 24]}"
      end

      # "a<n>" when the minus control got the negative half of axis n and the plus control its
      # positive half, "a<n>~" when the other way round; nil unless both are halves of one axis.
      def __folded_axis__(minus, plus)
        m = __half_axis__(minus)
        p = __half_axis__(plus)
        return nil unless m && p && m[1] == p[1] && m[0] != p[0]
        m[0] == "-" ? "a#{m[1]}" : "a#{m[1]}~"
      end

      # ["-" or "+", axis digits] of a half-axis binding ("-a3"), else nil.
      def __half_axis__(binding)
        return nil unless binding.is_a?(String) && binding.length > 2
        sign = binding[0]
        digits = binding[2..-1]
        return nil unless (sign == "-" || sign == "+") && binding[1] == "a"
        return nil unless digits.each_char.all? { |c| c >= "0" && c <= "9" }
        [sign, digits]
      end

      def __fade_out__
        @toggled_at = Kernel.global_tick_count
        @fading = -1
      end

      # ---- the screen

      def tick(args)
        return false if @disabled
        return true if play_around(args)
        return false unless choose_target
        if @fading == 0
          keys = args.inputs.keyboard.key_down
          if keys.escape
            __fade_out__
          elsif keys.backspace
            previous_part
          elsif keys.space
            next_part
          end
        end
        fading_out = @fading == -1
        alpha = calc_fading
        if fading_out && alpha <= 0
          id = @target[0]
          __misc__.close_raw_joystick(id) if id && id >= 0
          @target = nil
          return false
        end
        text = fading_out ? "" : "We don't recognize this controller, so tell us about it!"
        render_basics(args, text, alpha)
        return true if alpha < 255
        w = @runtime.logical_width
        part = PARTS[@current_part]
        args.outputs.primitives << __label__(w / 2, 575, "Please press the #{part[2]}.")
        render_part_highlight(args, @current_part, @part_alpha)
        args.outputs.primitives << __label__(w / 2, 90, "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, " \
                                                        "[SPACE]: Skip this button")
        unless @runtime.production
          args.outputs.primitives << __label__(w / 2, 60, "(You can disable this screen with " \
                                                          "$qvk.disable_controller_config at the top of main.rb)")
        end
        @part_alpha += @part_alpha_increment
        if @part_alpha_increment > 0 && @part_alpha >= 255
          @part_alpha = 255
          @part_alpha_increment = -10
        elsif @part_alpha_increment < 0 && @part_alpha <= 0
          @part_alpha = 0
          @part_alpha_increment = 10
        end
        true
      end

      def calc_fading
        return 255 if @fading == 0
        now = Kernel.global_tick_count
        ends = @toggled_at + @animation_duration
        if @fading > 0
          value = QVK::Easing.__ease__(@toggled_at, now, ends, FADE_IN)
          @fading = 0 if value >= 1.0
        else
          value = QVK::Easing.__ease__(@toggled_at, now, ends, FADE_OUT)
          @fading = 0 if value <= 0.0
        end
        (value * 255).to_i
      end

      def __label__(x, y, text, size = 0, alpha = 255)
        { x: x, y: y, text: text, size_enum: size, alignment_enum: 1, r: 0, g: 0, b: 0, a: alpha,
          primitive_marker: :label }
      end

      def render_basics(args, text, alpha = 255)
        w = @runtime.logical_width
        h = @runtime.logical_height
        out = args.outputs.primitives
        out << { x: 0, y: 0, w: w, h: h, r: 255, g: 255, b: 255, a: alpha, primitive_marker: :solid }
        render_controller_picture(args, alpha)
        out << __label__(w / 2, 700, @target[1][:name].to_s, 2, alpha)
        out << __label__(w / 2, 650, text) unless text.to_s.empty?
      end

      # The controller, drawn from rectangles so that every control sits under its highlight box:
      # a dark body with two grips, light sticks, buttons and d-pad, shoulders and triggers on top.
      def render_controller_picture(args, alpha = 255)
        out = args.outputs.primitives
        body = [[240, 150, 800, 300], [200, 120, 260, 200], [820, 120, 260, 200]]
        body.each do |x, y, w, h|
          out << { x: x, y: y, w: w, h: h, r: 60, g: 64, b: 72, a: alpha, primitive_marker: :solid }
        end
        [[418, 198, 140, 140], [726, 198, 140, 140]].each do |x, y, w, h|
          out << { x: x, y: y, w: w, h: h, r: 90, g: 96, b: 108, a: alpha, primitive_marker: :solid }
        end
        [[270, 275, 131, 43], [318, 227, 41, 180]].each do |x, y, w, h| # the d-pad's cross
          out << { x: x, y: y, w: w, h: h, r: 30, g: 30, b: 34, a: alpha, primitive_marker: :solid }
        end
        PARTS.each_with_index do |(x, y, _label, name), i|
          shade = name.start_with?("+", "-") ? 150 : 200
          shade = 120 if i >= 14 && i <= 17
          next if name.start_with?("dp")
          out << { x: x + 3, y: y + 3, w: 35, h: 35, r: shade, g: shade, b: shade + 10, a: alpha,
                   primitive_marker: :solid }
        end
      end

      def render_part_highlight(args, part, alpha = 255)
        x, y = PARTS[part]
        out = args.outputs.primitives
        [[x, y, 41], [x - 1, y - 1, 43], [x - 2, y - 2, 45]].each do |bx, by, size|
          out << { x: bx, y: by, w: size, h: size, r: 255, g: 0, b: 0, a: alpha, primitive_marker: :border }
        end
      end

      def render_part_highlight_from_bindstr(args, binding, alpha = 255)
        part = @used_bindings[binding]
        render_part_highlight(args, part, alpha) if part
      end

      # The try-out: every control in use lights up; Escape starts over, Space saves.
      def play_around(args)
        return false unless @playing_around
        keys = args.inputs.keyboard.key_down
        if keys.escape
          @current_part = 0
          @part_alpha = 0
          @part_alpha_increment = 10
          @bindings = []
          @used_bindings = {}
          @playing_around = false
        elsif keys.space
          __save__
          return false
        end
        w = @runtime.logical_width
        render_basics(args, "Now play around with the controller, and make sure it feels right!")
        args.outputs.primitives << __label__(w / 2, 90, "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration")
        @joystick_state[:axes].each_with_index do |record, axis|
          next unless record && record[:currentval].abs >= AXIS_BIND_DISTANCE
          render_part_highlight_from_bindstr(args, "#{record[:currentval] < 0 ? '-' : '+'}a#{axis}")
        end
        @joystick_state[:hats].each_with_index do |value, hat|
          render_part_highlight_from_bindstr(args, "h#{hat}.#{value}") if value && value != 0
        end
        @joystick_state[:buttons].each_with_index do |pressed, button|
          render_part_highlight_from_bindstr(args, "b#{button}") if pressed
        end
        true
      end

      def __save__
        line = build_binding_string
        misc = __misc__
        misc.add_controller_config(line)
        misc.convert_rawjoystick_to_controller(@target[0])
        @target[0] = -1
        guid = @target[1][:guid]
        @raw_joysticks.each do |jid, entry|
          next unless entry[:guid] == guid
          misc.convert_rawjoystick_to_controller(jid)
          entry[:guid] = nil
        end
        @playing_around = false
        __fade_out__
      end
    end
  end
end
