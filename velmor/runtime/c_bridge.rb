# The runtime's event bridge: the methods through which the engine delivers input, layout and log
# entries each simulation step, and the input lifecycle around the game's tick. Methods marked
# "gated" drop live input while a replay runs (the replayer calls them with :replay as the last
# argument); input that reaches the game is also handed to the recorder.
module QVK
  class Runtime
    module CBridge
      RAW_CONTROLLER_KEY_LOOKUP = {
        1 => :up, 2 => :down, 3 => :left, 4 => :right, 13 => :start, 14 => :b, 15 => :a, 16 => :x, 17 => :y,
        18 => :l1, 19 => :r1, 20 => :l3, 21 => :r3, 22 => :l2, 23 => :r2, 24 => :directional_up,
        25 => :directional_down, 26 => :directional_left, 27 => :directional_right, 28 => :select, 29 => :home
      }.freeze

      PLAYER_WORDS = [:one, :two, :three, :four].freeze

      # Every published engine log entry goes to the console's scroll-back, except what the console
      # printed itself (already in its log). A console that fails here reports on standard output,
      # never to the log, so a failure cannot feed itself one entry per step.
      def new_log_entry(level, _ticks, subsystem, text)
        return if !@console || subsystem == QVK::Console::LOG_SUBSYSTEM || @__adding_log_entry__
        @__adding_log_entry__ = true
        @console.add_text(text, level)
      rescue Exception => e
        $stdout.puts("* ERROR: the console could not show a log entry: #{e}")
      ensure
        @__adding_log_entry__ = false
      end

      # The renderer's layout, after every script boot and whenever it changed: a new orientation
      # swaps the logical size and re-applies the grid's origin and the layout; then the grid copies
      # the window numbers.
      def windowevent_size_changed(orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                                   allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                                   render_scale, high_dpi_scale)
        return true unless @args
        grid = @args.grid
        if orientation_w != grid.w
          @args.events[:orientation_changed] = true
          @orientation = @orientation == :landscape ? :portrait : :landscape
          @logical_width, @logical_height = @logical_height, @logical_width
          if grid.origin_name == :bottom_left
            grid.origin_bottom_left!(force: true)
          else
            grid.origin_center!(force: true)
          end
          @args.layout.orientation_changed! if @args.layout.respond_to?(:orientation_changed!)
        end
        grid.__window_layout__(orientation_w, orientation_h, window_w, window_h, allscreen_w_px, allscreen_h_px,
                               allscreen_offset_x_px, allscreen_offset_y_px, native_scale, texture_scale_enum,
                               render_scale, high_dpi_scale)
        @args.events[:resize_occurred] = true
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

      # The native meters' rates each step: simulation steps and rendered frames per second.
      def current_fps(calc, render)
        @current_framerate_calc = calc
        @current_framerate_render = render
        nil
      end

      # The screen's clear colour this tick, as the pass header carries it.
      def background_color
        @args.outputs.background_color
      end

      # --- gate, record, last active ---------------------------------------------------------

      def __input_gated__?(replay_mode)
        @recording.is_replaying? && replay_mode != :replay && !@__derived_input__ && !@__a11y_own_input__
      end

      # Input one event makes of another (the mouse of a touch, the wheel of a pinch) is neither
      # recorded nor gated: a replay makes it again from the replayed event.
      def __derived_input__
        was = @__derived_input__
        @__derived_input__ = true
        yield
      ensure
        @__derived_input__ = was
      end

      # The pointer the accessibility emulation moves and clicks for an activation is neither recorded
      # nor shut off by a replay, as derived input: the replay's keys activate again and it comes again.
      # (A recording would hand it over before the tick, where the emulation clears the game's input.)
      def __a11y_own_input__
        was = @__a11y_own_input__
        @__a11y_own_input__ = true
        yield
      ensure
        @__a11y_own_input__ = was
      end

      # The slow-motion debounce: active exactly while a slow-motion pass skips the game's tick, so
      # input arriving then waits in its sets for the next tick that runs instead of being cleared.
      def __input_debounce__?
        @slowmo_countdown ? true : false
      end

      # Live input of a key or mouse button that was down before the recording started belongs to
      # the run that started it: neither the restarted game nor the recording sees it until it is
      # let go (QVK::Recording#held_from_before?).
      def __held_from_before_recording__?(replay_mode, name, value_1, value_2)
        __live_input_while_recording__?(replay_mode) && @recording.held_from_before?(name, value_1, value_2)
      end

      # Input from a device while a recording runs: not replayed, not made by the framework from other
      # input, not the accessibility emulation's own.
      def __live_input_while_recording__?(replay_mode)
        replay_mode != :replay && !@__derived_input__ && !@__a11y_own_input__ && @recording.is_recording?
      end

      # A recording or a replay restarts the game with its devices as a new game finds them: the
      # pointer at (0, 0) with no button down and no press behind it, the pads with no button down
      # and their sticks at rest, the keyboard the device last used. Whatever they did before, the
      # replayed game never saw it; a recording's first events put the pointer and the sticks back
      # where they are (__device_positions__).
      def __forget_devices__
        return unless @args
        inputs = @args.inputs
        inputs.mouse.__forget_position__
        inputs.finger_left = nil
        inputs.finger_right = nil
        @__mouse_finger__ = false
        inputs.controllers.each(&:__forget_presses__)
        @__last_stick_values__ = {}
        inputs.last_active = :keyboard
        inputs.last_active_at = 0
        inputs.last_active_global_at = nil
        nil
      end

      # Where the pointer and the sticks are, as the events that put them there ([method, values...]):
      # the pointer's last position as it came to the bridge, when it ever moved, and every stick
      # axis off its rest.
      def __device_positions__
        positions = []
        positions << [:mouse_move, @__pointer_x__, @__pointer_y__] if @__pointer_x__
        (@__last_stick_values__ || {}).each { |method, value| positions << [method, value] if value != 0 }
        positions
      end

      # Live input of a pad button down before the recording started: see __held_from_before_recording__?.
      def __pad_key_held_from_before_recording__?(replay_mode, player_num, raw_key, event)
        __live_input_while_recording__?(replay_mode) && @recording.pad_key_held_from_before?(player_num, raw_key, event)
      end

      def record_input_history(name, value_1, value_2, value_count)
        return if @__derived_input__ || @__a11y_own_input__
        return unless @recording.is_recording? && @recording.respond_to?(:record_input_history)
        @recording.record_input_history(name, value_1, value_2, value_count)
      end

      def record_input_history_3_params(name, value_1, value_2, value_3)
        return if @__derived_input__ || @__a11y_own_input__
        return unless @recording.is_recording? && @recording.respond_to?(:record_input_history_3_params)
        @recording.record_input_history_3_params(name, value_1, value_2, value_3)
      end

      # The counts input is stamped with. The engine hands a device's events over between two ticks,
      # so they carry the counts of the last tick before the one that first sees them. Input sent
      # while a tick runs (from a callback scheduled for it, or from tick itself) is seen by that
      # tick: it carries the counts of the tick before, as the same input from a device would.
      def __input_tick__
        @__input_seen_by_running_tick__ ? Kernel.tick_count - 1 : Kernel.tick_count
      end

      def __input_global_tick__
        @__input_seen_by_running_tick__ ? Kernel.global_tick_count - 1 : Kernel.global_tick_count
      end

      # A point of the pointer (moved, click, up) stamped as the input that makes it.
      def __input_point__(x, y)
        point = MousePoint.new(x, y)
        if @__input_seen_by_running_tick__
          point.created_at = __input_tick__
          point.global_created_at = __input_global_tick__
        end
        point
      end

      def __last_active__(device)
        inputs = @args.inputs
        if inputs.last_active != device
          inputs.last_active_at = __input_tick__
          inputs.last_active_global_at = __input_global_tick__
        end
        inputs.last_active = device
      end

      def __touch_platform__?
        __mobile_platform__?
      end

      # --- keyboard ---------------------------------------------------------------------------

      def key_down_raw(raw_key, modifier, replay_mode = false)
        raw_key = raw_key.to_i
        modifier = modifier.to_i
        @__text_of_key_dropped__ = false
        @__scancode_of_key_dropped__ = false
        stops_replay = false
        if @recording.is_replaying? && replay_mode != :replay
          return nil unless __replay_stop_key__?(raw_key, modifier)
          @recording.stop_replay
          stops_replay = true
        end
        toggle = __console_toggle_key__?(raw_key, modifier)
        # The toggle keys type nothing: not into the game, not into the prompt, however long held.
        @__text_of_key_dropped__ = toggle
        if __game_key_behind_console__?(__keys_behind_console__, raw_key) ||
           __console_key__?(__console_keys__, raw_key, true, @args.inputs.keyboard)
          @__text_of_key_dropped__ = true
          @__scancode_of_key_dropped__ = true
          return nil
        end
        return nil if __held_from_before_recording__?(replay_mode, :key_down_raw, raw_key, modifier)
        record_input_history(:key_down_raw, raw_key, modifier, 2)
        return nil if __input_debounce__?
        # Neither the key that stops a replay nor a key the console takes is the game's activity.
        sent = key_down_in_game(raw_key, modifier, !stops_replay && !toggle && !__console_has_keyboard__?)
        __a11y_take_sent_input__
        sent
      end

      # A key pressed while the console is open is the console's until it is let go, and so are the
      # toggle key that opened it and any key pressed since the game's last tick (the game never saw
      # them go down). The console takes the keys of the ticks it is open from every key set; its
      # repeats and its release that come once the console has closed (the key that closed it, let
      # go a moment later) reach neither the game nor a recording. Answers whether the event is to
      # be dropped.
      #
      # The keys held across a reset join them (__forget_keys_held_across_reset__). A key code the
      # game came to hold since, through another key's modifier bits (Ctrl kept down after Ctrl+R,
      # then S), is the game's from then on: its release releases what the game holds.
      def __console_key__?(keys, code, down, keyboard = nil)
        if __console_has_keyboard__?
          down ? keys[code] = true : keys.delete(code)
          return false
        end
        return false unless keys.key?(code)
        if keyboard && keyboard.__pressed_names__.key?(code)
          keys.delete(code)
          return false
        end
        keys.delete(code) unless down
        true
      end

      def __console_has_keyboard__?
        @console && @console.visible? ? true : false
      end

      def __console_keys__
        @__console_keys__ ||= {}
      end

      def __console_scancodes__
        @__console_scancodes__ ||= {}
      end

      # The console's toggle keys (backtick, and the keys in its place on other layouts) belong to
      # the console while it takes input; a disabled console leaves them to the game.
      def __console_toggle_key__?(raw_key, modifier)
        return false unless @console.respond_to?(:console_toggle_keys)
        return false if @console.respond_to?(:disabled?) && @console.disabled?
        names = KeyboardKeys.char_to_method(KeyboardKeys.char_with_shift(raw_key, modifier), raw_key)
        names.first ? @console.console_toggle_keys.include?(names.first) : false
      end

      def __replay_stop_key__?(raw_key, modifier)
        char = KeyboardKeys.char_with_shift(raw_key, modifier)
        names = KeyboardKeys.char_to_method(char, raw_key)
        toggles = @console.respond_to?(:console_toggle_keys) ? @console.console_toggle_keys : []
        return true if names.first && toggles.include?(names.first)
        char == "r" && modifier == 64
      end

      def key_up_raw(raw_key, modifier, replay_mode = false)
        @__text_of_key_dropped__ = false
        @__scancode_of_key_dropped__ = false
        return nil if __input_gated__?(replay_mode)
        raw_key = raw_key.to_i
        modifier = modifier.to_i
        return nil if __release_behind_console__(__keys_behind_console__, :key_up_raw, raw_key, modifier)
        if __console_key__?(__console_keys__, raw_key, false, @args.inputs.keyboard)
          # R let go ends the Ctrl+R chord's wait for its release all the same: the chord made with
          # the console open resets the game, which closes the console before R comes up.
          @__ctrl_r_waiting_for_release__ = false if raw_key == R_KEY_CODE
          # A key down when a recording started from the console (the Enter that ran the command) is
          # let go: its next press is the game's.
          @recording.let_go(raw_key) if @recording.respond_to?(:let_go)
          @__scancode_of_key_dropped__ = true
          return nil
        end
        activity = !__console_has_keyboard__? && !__console_toggle_key__?(raw_key, modifier)
        __key_up__(raw_key, modifier, replay_mode, activity)
      end

      def __key_up__(raw_key, modifier, replay_mode, activity)
        return nil if __held_from_before_recording__?(replay_mode, :key_up_raw, raw_key, modifier)
        record_input_history(:key_up_raw, raw_key, modifier, 2)
        sent = key_up_in_game(raw_key, modifier, activity)
        __a11y_take_sent_input__
        sent
      end

      # The engine sends a key's scancode event right after its key event: that of a key event
      # dropped as none of the game's is dropped too, unless the scancode is a positional key's,
      # which keeps its own account.
      def __scancode_of_dropped_key__?(scancode)
        dropped = @__scancode_of_key_dropped__
        @__scancode_of_key_dropped__ = false
        dropped && !KeyboardKeys.scancode_to_method_hash[scancode]
      end

      def scancode_down_raw(scancode, modifier, replay_mode = false)
        scancode = scancode.to_i
        return nil if __scancode_of_dropped_key__?(scancode)
        return nil if __input_gated__?(replay_mode)
        return nil if __game_key_behind_console__?(__scancodes_behind_console__, scancode)
        return nil if __console_key__?(__console_scancodes__, scancode, true)
        return nil if __held_from_before_recording__?(replay_mode, :scancode_down_raw, scancode, modifier.to_i)
        record_input_history(:scancode_down_raw, scancode, modifier.to_i, 2)
        return nil if __input_debounce__?
        name = KeyboardKeys.scancode_to_method_hash[scancode]
        return nil unless name
        keyboard = @args.inputs.keyboard
        unless keyboard.__pressed_names__.key?(name) || __held_names__(keyboard).include?(name)
          keyboard.key_down.set([name], __input_tick__)
        end
        keyboard.__press__(name, [name])
        __a11y_take_sent_input__
        nil
      end

      def scancode_up_raw(scancode, modifier, replay_mode = false)
        scancode = scancode.to_i
        return nil if __scancode_of_dropped_key__?(scancode)
        return nil if __input_gated__?(replay_mode)
        return nil if __release_behind_console__(__scancodes_behind_console__, :scancode_up_raw, scancode, modifier.to_i)
        return nil if __console_key__?(__console_scancodes__, scancode, false)
        __scancode_up__(scancode, modifier.to_i, replay_mode)
      end

      def __scancode_up__(scancode, modifier, replay_mode)
        return nil if __held_from_before_recording__?(replay_mode, :scancode_up_raw, scancode, modifier)
        record_input_history(:scancode_up_raw, scancode, modifier, 2)
        name = KeyboardKeys.scancode_to_method_hash[scancode]
        if name
          keyboard = @args.inputs.keyboard
          keyboard.key_up.set(keyboard.__release__(name), __input_tick__)
          __release_in_running_tick__(keyboard)
          __a11y_take_sent_input__
        end
        nil
      end

      # --- the game's keys across the console ------------------------------------------------
      #
      # A key the game saw go down before the console opened stays the game's. While the console is
      # open its repeats reach neither the console nor the game, and its release waits: the console
      # closing hands it to the game's key_up (in the tick the console closes), recorded then as well.
      # A key still down when the console closes is held again (key_held, with the count of the
      # tick it went down in), and its release is the game's as any other. A reset hands them to the
      # console (__forget_keys_behind_console__).

      # Key code => { stamp: count in key_held.keycodes, held: { name => count } }.
      def __keys_behind_console__
        @__keys_behind_console__ ||= {}
      end

      # Scancode => { name: positional name, stamp: count }.
      def __scancodes_behind_console__
        @__scancodes_behind_console__ ||= {}
      end

      # [event method, code, modifier] of the game's keys let go while the console is open, in order.
      def __releases_behind_console__
        @__releases_behind_console__ ||= []
      end

      def __game_key_behind_console__?(behind, code)
        !behind.empty? && __console_has_keyboard__? && behind.key?(code)
      end

      # Answers whether the release is kept for the console's closing.
      def __release_behind_console__(behind, method, code, modifier)
        return false unless __game_key_behind_console__?(behind, code)
        behind.delete(code)
        __releases_behind_console__ << [method, code, modifier]
        true
      end

      # Called by the console whenever it opens or closes.
      def __console_toggled__(visible)
        return unless @args
        visible ? __keys_to_console__ : __keys_back_from_console__
        nil
      end

      # The keys down as the console opens: those the game saw go down (held, or down in a tick of
      # the game that already ran in this pass) stay the game's; the others are the console's.
      def __keys_to_console__
        keyboard = @args.inputs.keyboard
        held = keyboard.key_held
        down = keyboard.key_down
        seen_down = @tick_ran_this_pass
        keys = __keys_behind_console__
        scancodes = __scancodes_behind_console__
        keyboard.__pressed_names__.each do |key, names|
          if key.is_a?(Integer)
            stamp = held.keycodes[key] || (seen_down && down.keycodes[key])
            unless stamp
              __console_keys__[key] = true
              next
            end
            seen = {}
            names.each do |name|
              name = KeyboardKeys.resolve(name)
              ivar = KeyboardKeys.ivar(name)
              count = held.instance_variable_get(ivar) || (seen_down && down.instance_variable_get(ivar))
              seen[name] = count if count
            end
            keys[key] = { stamp: stamp, held: seen }
            __console_keys__.delete(key)
          else
            scancode = KeyboardKeys.scancode_to_method_hash.key(key)
            next unless scancode
            ivar = KeyboardKeys.ivar(key)
            count = held.instance_variable_get(ivar) || (seen_down && down.instance_variable_get(ivar))
            if count
              scancodes[scancode] = { name: key, stamp: count }
              __console_scancodes__.delete(scancode)
            else
              __console_scancodes__[scancode] = true
            end
          end
        end
      end

      # The console closed: the key sets hold nothing of the console's keys, which stop being down
      # for the game; its own keys still down are held again, and those let go meanwhile go up.
      def __keys_back_from_console__
        keyboard = @args.inputs.keyboard
        [keyboard.key_down, keyboard.key_up, keyboard.key_held, keyboard.key_repeat].each(&:clear)
        keyboard.active = false
        keys = __keys_behind_console__
        scancodes = __scancodes_behind_console__
        releases = __releases_behind_console__
        @__keys_behind_console__ = {}
        @__scancodes_behind_console__ = {}
        @__releases_behind_console__ = []
        kept = {}
        keys.each_key { |code| kept[code] = true }
        scancodes.each_value { |entry| kept[entry[:name]] = true }
        releases.each do |method, code, _|
          if method == :key_up_raw
            kept[code] = true
          elsif (name = KeyboardKeys.scancode_to_method_hash[code])
            kept[name] = true
          end
        end
        pressed = keyboard.__pressed_names__
        pressed.delete_if { |key, _| !kept[key] }
        held = keyboard.key_held
        keys.each do |code, entry|
          held.keycodes[code] = entry[:stamp]
          entry[:held].each { |name, count| held.set([name], count) }
        end
        scancodes.each_value { |entry| held.set([entry[:name]], entry[:stamp]) }
        releases.each do |method, code, modifier|
          if method == :key_up_raw
            __key_up__(code, modifier, false, false)
          else
            __scancode_up__(code, modifier, false)
          end
        end
      end

      # The game restarts (a reset from the game's code or the console, reset_next_tick, Ctrl+R, a
      # recording or a replay starting): the restarted game never saw the keys the old run held go
      # down, so until let go they are no keys of its own, as the keys pressed in the console: their
      # repeats and their release reach none of its key sets, nor a recording (the repeat of the R
      # that made the game reset on key_down.r is no new press). Those the game held when the console
      # opened go the same way.
      def __forget_keys_held_across_reset__
        keyboard = @args.inputs.keyboard
        keyboard.__pressed_names__.each_key do |key|
          if key.is_a?(Integer)
            __console_keys__[key] = true
          elsif (scancode = KeyboardKeys.scancode_to_method_hash.key(key))
            __console_scancodes__[scancode] = true
          end
        end
        __forget_keys_behind_console__
      end

      # A key event sent again to the restarted game (one a recording kept from the moment its start
      # was asked for to the restart) makes its key the game's.
      def __key_of_restarted_game__(name, code)
        case name
        when :key_down_raw, :key_up_raw then __console_keys__.delete(code.to_i)
        when :scancode_down_raw, :scancode_up_raw then __console_scancodes__.delete(code.to_i)
        end
        nil
      end

      def __forget_keys_behind_console__
        __keys_behind_console__.each_key { |code| __console_keys__[code] = true }
        __scancodes_behind_console__.each_key { |scancode| __console_scancodes__[scancode] = true }
        @__keys_behind_console__ = {}
        @__scancodes_behind_console__ = {}
        @__releases_behind_console__ = []
      end

      # A key code from 128 to 255 that no table names is logged once and otherwise ignored.
      def __unnamed_high_key__?(raw_key, modifier)
        return false unless KeyboardKeys.unnamed_high_key?(raw_key, modifier)
        @__unnamed_keys_logged__ ||= {}
        unless @__unnamed_keys_logged__[raw_key]
          @__unnamed_keys_logged__[raw_key] = true
          log_info("* INFO: The key with raw_key #{raw_key} has no name in QVK::KeyboardKeys and is ignored.")
        end
        true
      end

      # Names in key_held that no release since has let go of: pressing one of them again is no
      # new press. (A device's releases reach key_held only before the next tick, so a key let go
      # and pressed again between two ticks is pressed anew.)
      def __held_names__(keyboard)
        held = keyboard.key_held.truthy_keys
        up = keyboard.key_up.truthy_keys
        up.empty? ? held : held - up
      end

      # activity: whether the press counts as the player's use of the keyboard (inputs.last_active).
      def key_down_in_game(raw_key, modifier, activity = true)
        keyboard = @args.inputs.keyboard
        tick = __input_tick__
        # What this key already holds down: its repeat is no new press of those names, even where
        # key_held no longer lists them (the console empties the key sets each tick it is open).
        holding = keyboard.__pressed_names__[raw_key]
        holding = holding.dup if holding
        keyboard.key_down.keycodes[raw_key] = tick
        keyboard.__press__(raw_key, [])
        return nil if __unnamed_high_key__?(raw_key, modifier)
        names = KeyboardKeys.sdl_to_key(raw_key, modifier)
        return nil unless names
        modifier_key = KeyboardKeys.sdl_modifier_key?(raw_key)
        # A modifier bit holds its modifier's plain name for as long as that modifier's key is down,
        # whichever key brought the bit.
        keyboard.__press_modifier_bits__(modifier)
        if !modifier_key && (keyboard.shift || keyboard.__holds__?(:shift))
          names += names.map { |n| KeyboardKeys.shift_char_to_char_hash[n] }.compact
        end
        down = (names - __held_names__(keyboard)).uniq
        down -= holding if holding
        # The names this key holds, for its release to release them all whatever the modifiers do
        # meanwhile (Shift let go before 1 still releases the "one" that Shift+1 set), and nothing
        # more: a plain modifier name stays its modifier key's.
        own = if modifier_key
                KeyboardKeys.char_to_method(nil, raw_key)
              else
                names - KeyboardKeys.sdl_modifier_key_methods(modifier)
              end
        keyboard.__press__(raw_key, own)
        # The modifiers held when a key went down: a chord released before the next tick keeps
        # them held for that tick (inputs_tick_before). A key sent while a tick runs counts as sent
        # before it, for the releases that tick sees.
        unless modifier_key
          chord = KeyboardKeys.sdl_modifier_key_methods(modifier)
          unless chord.empty?
            if @__input_seen_by_running_tick__
              (@__chord_of_running_tick__ ||= []).concat(chord)
            else
              (@__chord_modifiers__ ||= []).concat(chord)
            end
          end
        end
        keyboard.active = tick
        keyboard.key_down.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        keyboard.key_down.raw_key = raw_key
        keyboard.key_down.set(down, tick)
        keyboard.key_repeat.set(names, tick)
        __r_sent_in_tick__(keyboard, true) if @__input_seen_by_running_tick__ && names.include?(:r)
        __last_active__(:keyboard) if activity
        :keyboard
      end

      def key_up_in_game(raw_key, modifier, activity = true)
        keyboard = @args.inputs.keyboard
        tick = __input_tick__
        keyboard.key_up.keycodes[raw_key] = tick
        # What this key's press holds, once, and nothing another key still holds: releasing one Shift
        # or Ctrl leaves the other modifiers held, and a key let go with another modifier than it was
        # pressed with releases what it pressed.
        names = keyboard.__release__(raw_key)
        return nil if __unnamed_high_key__?(raw_key, modifier)
        return nil unless KeyboardKeys.sdl_to_key(raw_key, modifier)
        # Releasing Shift releases the shifted names of the keys still down.
        if KeyboardKeys.sdl_shift_key?(raw_key) && !keyboard.__holds__?(:shift)
          names += keyboard.__release_shifted_names__
        end
        keyboard.active = tick
        keyboard.key_up.char = KeyboardKeys.char_with_shift(raw_key, modifier)
        keyboard.key_up.raw_key = raw_key
        keyboard.key_up.set(names, tick)
        __r_sent_in_tick__(keyboard, false) if @__input_seen_by_running_tick__ && raw_key == R_KEY_CODE
        __release_in_running_tick__(keyboard)
        __last_active__(:keyboard) if activity
        :keyboard
      end

      # A release sent while a tick runs reads in that tick as a device's release before it does:
      # the key leaves key_held at once (the lifecycle does that for a device's release before the
      # tick, inputs_tick_before).
      def __release_in_running_tick__(keyboard)
        return unless @__input_seen_by_running_tick__ && !__input_debounce__?
        __apply_key_releases__(keyboard, @__chord_of_running_tick__)
      end

      def textinput(text, replay_mode = false)
        # The text a key types comes right after its key event: a dropped press types nothing.
        dropped = @__text_of_key_dropped__
        @__text_of_key_dropped__ = false
        return nil if dropped
        return nil if __input_gated__?(replay_mode)
        return nil if __held_from_before_recording__?(replay_mode, :textinput, text, nil)
        record_input_history(:textinput, text, nil, 1)
        @args.inputs.text << text
        nil
      end

      def window_keyboard_focus_changed(gained)
        @args.inputs.keyboard.has_focus = gained
      end

      def window_mouse_focus_changed(gained)
        @args.inputs.mouse.has_focus = gained
      end

      # --- mouse ------------------------------------------------------------------------------

      def __grid_origin__
        grid = @args.grid
        centred = grid.origin_name == :center
        [centred ? grid.w / 2.0 : 0.0, centred ? grid.h / 2.0 : grid.h.to_f]
      end

      def untransform_mouse_x(x)
        grid = @args.grid
        return grid.untransform_x(x) if grid.respond_to?(:untransform_x)
        x - __grid_origin__[0]
      end

      def untransform_mouse_y(y)
        grid = @args.grid
        return grid.untransform_y(y) if grid.respond_to?(:untransform_y)
        __grid_origin__[1] - y
      end

      def __transform_x__(x)
        grid = @args.grid
        return grid.transform_x(x) if grid.respond_to?(:transform_x)
        __grid_origin__[0] + x
      end

      def __transform_y__(y)
        grid = @args.grid
        return grid.transform_y(y) if grid.respond_to?(:transform_y)
        __grid_origin__[1] - y
      end

      # The canvas centre in grid coordinates, whatever the origin.
      def __grid_center_x__
        grid = @args.grid
        grid.left + grid.w / 2
      end

      def mouse_move_relative(x, y, relative_x, relative_y, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        relative_y = -relative_y
        record_input_history(:mouse_move, x, y, 2)
        @__pointer_x__ = x
        @__pointer_y__ = y
        x = untransform_mouse_x(x)
        y = untransform_mouse_y(y)
        inputs = @args.inputs
        mouse = inputs.mouse
        tick = __input_tick__
        mouse.active = tick
        mouse.moved = __input_point__(x, y)
        mouse.previous_x = mouse.x
        mouse.previous_y = mouse.y
        mouse.x = x
        mouse.y = y
        if @mouse_grab == 2
          mouse.relative_x = relative_x
          mouse.relative_y = relative_y
        else
          mouse.relative_x = mouse.x - mouse.previous_x
          mouse.relative_y = mouse.y - mouse.previous_y
        end
        mouse.moved_at = tick
        mouse.global_moved_at = __input_global_tick__
        __last_active__(:mouse)
        # A held left button acts as a finger, which follows the pointer into the half it is in. The
        # pointer that follows touches (their centre) leaves the fingers' own rects where they are.
        __finger_halves__(nil) if @__mouse_finger__ && !@__derived_input__
        mouse.buttons.each do |b|
          b.x = x
          b.y = y
          b.relative_x = mouse.relative_x
          b.relative_y = mouse.relative_y
        end
        nil
      end

      def mouse_move(x, y, replay_mode = false)
        mouse_move_relative(x, y, 0, 0, replay_mode)
      end

      def update_mouse_buttons(bits)
        mouse = @args.inputs.mouse
        mouse.active = __input_tick__
        mouse.button_bits = bits
        mouse.button_left = (bits & 1) != 0
        mouse.button_middle = (bits & 2) != 0
        mouse.button_right = (bits & 4) != 0
        mouse.button_x1 = (bits & 8) != 0
        mouse.button_x2 = (bits & 16) != 0
        __last_active__(:mouse)
      end

      MOUSE_BUTTON_NAMES = [nil, :left, :middle, :right, :x1, :x2].freeze

      def mouse_button_pressed(button, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        button = button.to_i
        return nil if __held_from_before_recording__?(replay_mode, :mouse_button_pressed, button, nil)
        record_input_history(:mouse_button_pressed, button, nil, 1)
        inputs = @args.inputs
        mouse = inputs.mouse
        update_mouse_buttons(mouse.button_bits | (1 << (button - 1))) if button >= 1
        mouse.active = __input_tick__
        __last_active__(:mouse)
        if button == 1 && !__touch_platform__? && !@__derived_input__
          @__mouse_finger__ = true
          __finger_halves__(nil)
        end
        name = MOUSE_BUTTON_NAMES[button] if button >= 1
        return nil unless name
        b = mouse.buttons.send(name)
        b.click = __input_point__(mouse.x, mouse.y)
        b.click_at = __input_tick__
        b.global_click_at = __input_global_tick__
        nil
      end

      def mouse_button_up(button, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        button = button.to_i
        return nil if __held_from_before_recording__?(replay_mode, :mouse_button_up, button, nil)
        inputs = @args.inputs
        mouse = inputs.mouse
        mouse.active = __input_tick__
        record_input_history(:mouse_button_up, button, nil, 1)
        update_mouse_buttons(mouse.button_bits & ~(1 << (button - 1))) if button >= 1
        __last_active__(:mouse)
        if button == 1 && !__touch_platform__? && !@__derived_input__
          @__mouse_finger__ = false
          __finger_halves__(nil)
        end
        name = MOUSE_BUTTON_NAMES[button] if button >= 1
        return nil unless name
        b = mouse.buttons.send(name)
        b.up = __input_point__(mouse.x, mouse.y)
        b.up_at = __input_tick__
        b.global_up_at = __input_global_tick__
        nil
      end

      def mouse_pressed(_x, _y, replay_mode = false)
        @args.inputs.mouse.active = __input_tick__
        mouse_button_pressed(1, replay_mode)
        __last_active__(:mouse)
        :mouse
      end

      def mouse_up(_x, _y, replay_mode = false)
        @args.inputs.mouse.active = __input_tick__
        mouse_button_up(1, replay_mode)
        __last_active__(:mouse)
        :mouse
      end

      def __mouse_wheel_to_pinch_zoom_ratio__
        25
      end

      def mouse_wheel(x, y = 0, inverted = false, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        inputs = @args.inputs
        mouse = inputs.mouse
        mouse.active = __input_tick__
        record_input_history_3_params(:mouse_wheel, x, y, inverted)
        if mouse.wheel.nil?
          mouse.wheel = { x: x, y: y, inverted: inverted }
        else
          mouse.wheel[:x] += x
          mouse.wheel[:y] += y
        end
        mouse.wheel[:created_at] = __input_tick__
        mouse.wheel[:global_created_at] = __input_global_tick__
        __last_active__(:mouse)
        inputs.pinch_zoom = mouse.wheel[:y] * __mouse_wheel_to_pinch_zoom_ratio__ unless __touch_platform__?
        nil
      end

      def simulate_mouse_clicks(points)
        t = Kernel.tick_count + 1
        points.each do |point|
          px = point.is_a?(Hash) ? point[:x] : point.x
          py = point.is_a?(Hash) ? point[:y] : point.y
          @scheduled_callbacks[t] = [lambda do
            @args.inputs.mouse.x = px
            @args.inputs.mouse.y = py
            mouse_button_pressed(1)
          end]
          t += 7
          @scheduled_callbacks[t] = [lambda do
            @args.inputs.mouse.x = px
            @args.inputs.mouse.y = py
            mouse_button_up(1)
          end]
          t += 30
        end
        nil
      end

      # --- touch ------------------------------------------------------------------------------

      def increase_touch_count
        old = @touch_count || 0
        @touch_count = old + 1
        @touch_count_changed_at = __input_tick__
        @touch_count_changed_global_at = __input_global_tick__
        old
      end

      def reset_touch_count
        @touch_count = 0
        @touch_count_changed_at = __input_tick__
        @touch_count_changed_global_at = __input_global_tick__
      end

      # Engine y counts from 0 at the top row for fingers: one more makes the top row the grid's
      # height - 1, as for the mouse.
      def __finger_grid__(x, y)
        [untransform_mouse_x(x), untransform_mouse_y(y + 1)]
      end

      # finger_left and finger_right each name a finger that is down in that half of the canvas,
      # where it is now: of several there, the one put down or moved last. A finger that moves into
      # the other half, or is lifted, leaves its name to the next such finger (or nil), never a place
      # where no finger is. On a desktop the held left button is a finger too, at the pointer: it
      # names the half it is in when no touch is down there (it never takes a touch's name).
      # moved_id: the finger of this event (nil for a lift or the mouse).
      def __finger_halves__(moved_id)
        inputs = @args.inputs
        turns = (@__finger_turns__ ||= {})
        if moved_id
          @__finger_turn__ = (@__finger_turn__ || 0) + 1
          turns[moved_id] = @__finger_turn__
        end
        center = __grid_center_x__
        left = right = nil
        inputs.touch.each do |id, touch|
          if touch.x < center
            left = id if left.nil? || turns[id].to_i > turns[left].to_i
          elsif touch.x > center
            right = id if right.nil? || turns[id].to_i > turns[right].to_i
          end
        end
        inputs.finger_left = __finger_rect__(inputs.finger_left, left, moved_id)
        inputs.finger_right = __finger_rect__(inputs.finger_right, right, moved_id)
        return unless @__mouse_finger__ && !__touch_platform__?
        mouse_x = inputs.mouse.x
        if mouse_x < center
          inputs.finger_left = __mouse_finger_rect__(inputs.finger_left) unless left
        elsif mouse_x > center
          inputs.finger_right = __mouse_finger_rect__(inputs.finger_right) unless right
        end
      end

      # The held left button's rect at the pointer: the one it holds while the pointer stays put.
      def __mouse_finger_rect__(held)
        mouse = @args.inputs.mouse
        return held if held && held.equal?(@__mouse_finger_rect__) && held[:x] == mouse.x && held[:y] == mouse.y
        @__mouse_finger_rect__ = { x: mouse.x, y: mouse.y, w: 1, h: 1 }
      end

      # The 1x1 rect of finger id: a new one for the finger of the event, the one held when it is
      # already where that finger is.
      def __finger_rect__(held, id, moved_id)
        return nil if id.nil?
        touch = @args.inputs.touch[id]
        return held if held && id != moved_id && held[:x] == touch.x && held[:y] == touch.y
        { x: touch.x, y: touch.y, w: 1, h: 1 }
      end

      def finger_down(id, x, y, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        record_input_history_3_params(:finger_down, id, x, y)
        x, y = __finger_grid__(x, y)
        inputs = @args.inputs
        count_before = inputs.touch.size
        touch = (inputs.touch[id] ||= FingerTouch.new)
        touch.moved = true
        touch.down_at = __input_tick__
        touch.moved_at = __input_tick__
        touch.previous_x = touch.x = x
        touch.previous_y = touch.y = y
        touch.touch_order = increase_touch_count
        touch.global_down_at = __input_global_tick__
        touch.global_moved_at = __input_global_tick__
        inputs.finger_one = touch if touch.touch_order == 0
        inputs.finger_two = touch if touch.touch_order == 1
        __finger_halves__(id)
        __last_active__(:mouse)
        __derived_input__ { __simulate_mouse_move_for_touches__(count_before) }
        if inputs.touch.size == 1
          __derived_input__ { mouse_button_pressed(1) }
        elsif inputs.touch.size == 2
          inputs.pinch_zoom = 0
        end
        nil
      end

      def finger_move(id, x, y, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        record_input_history_3_params(:finger_move, id, x, y)
        inputs = @args.inputs
        touch = inputs.touch[id]
        return nil unless touch
        x, y = __finger_grid__(x, y)
        touch.moved = true
        touch.moved_at = __input_tick__
        touch.previous_x = touch.x
        touch.previous_y = touch.y
        touch.x = x
        touch.y = y
        touch.global_moved_at = __input_global_tick__
        inputs.finger_one = touch if touch.touch_order == 0
        inputs.finger_two = touch if touch.touch_order == 1
        __finger_halves__(id)
        __last_active__(:mouse)
        if inputs.touch.size == 2
          a = inputs.touch.values.first
          b = inputs.touch.values.last
          d0 = Math.sqrt((a.previous_x - b.previous_x)**2 + (a.previous_y - b.previous_y)**2)
          d1 = Math.sqrt((a.x - b.x)**2 + (a.y - b.y)**2)
          inputs.pinch_zoom = d0 - d1
          __derived_input__ { mouse_wheel(0, inputs.pinch_zoom / 25.0, false) }
        else
          inputs.pinch_zoom = 0
        end
        __derived_input__ { __simulate_mouse_move_for_touches__(inputs.touch.size) }
        nil
      end

      def finger_up(id, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        record_input_history(:finger_up, id, nil, 1)
        inputs = @args.inputs
        touch = inputs.touch[id]
        if touch
          order = touch.touch_order
          inputs.touch.delete(id)
          @__finger_turns__.delete(id) if @__finger_turns__
          inputs.finger_one = nil if order == 0
          inputs.finger_two = nil if order == 1
          __finger_halves__(nil)
        end
        if inputs.touch.empty?
          reset_touch_count
          @__finger_turns__ = nil
          inputs.finger_one = inputs.finger_two = nil
          __finger_halves__(nil)
        end
        __last_active__(:mouse)
        if inputs.touch.empty?
          __derived_input__ { mouse_button_up(1) }
        else
          inputs.multi_touch_finger_up_at = __input_tick__
        end
        inputs.pinch_zoom = 0
        0
      end

      def __simulate_mouse_move_for_touches__(count_before)
        inputs = @args.inputs
        touches = inputs.touch.values
        return if touches.empty?
        target_x = __transform_x__(touches.inject(0) { |a, t| a + t.x } / touches.size.to_f)
        target_y = __transform_y__(touches.inject(0) { |a, t| a + t.y } / touches.size.to_f)
        center = inputs.touch_center
        if touches.size == 1 && count_before == 0
          center[:x] = target_x
          center[:y] = target_y
        else
          center[:x] += (target_x - center[:x]) * 0.1
          center[:y] += (target_y - center[:y]) * 0.1
        end
        mouse_move(center[:x], center[:y])
      end

      # --- controllers ------------------------------------------------------------------------

      def controller_key_event(player_num, raw_key, event, replay_mode = false)
        return nil if __input_gated__?(replay_mode)
        return nil if __pad_key_held_from_before_recording__?(replay_mode, player_num, raw_key.to_i, event)
        record_input_history("#{event}_player_#{PLAYER_WORDS[player_num - 1]}".to_sym, raw_key, nil, 1)
        raw = raw_key.to_i
        name = RAW_CONTROLLER_KEY_LOOKUP.fetch(raw)
        controller = @args.inputs.controllers[player_num - 1]
        controller.active = __input_tick__
        seen_at = __input_tick__ + 1
        unless event == :key_down || event == :key_held || event == :key_up
          raise "  * ERROR:\n  Layout#set_key failed for player_num: #{player_num}, raw_key: #{raw_key}, event: #{event}.\n\n"
        end
        # up, down, left and right are pressed by their own buttons, the d-pad's and the left stick.
        if raw <= 4
          controller.press_direction(name, Controller::BUTTON_PRESSES, event, seen_at)
        else
          case event
          when :key_down then controller.activate_down(name, seen_at)
          when :key_held then controller.activate_held(name, seen_at)
          else controller.activate_up(name, seen_at)
          end
          direction = DPAD_DIRECTIONS[raw]
          controller.press_direction(direction, Controller::DPAD_PRESSES, event, seen_at) if direction
        end
        __last_active__(:controller)
        __a11y_take_sent_input__
        :controller
      end

      DPAD_DIRECTIONS = { 24 => :up, 25 => :down, 26 => :left, 27 => :right }.freeze

      def controller_key_down(player_num, raw_key, replay_mode = false)
        controller_key_event(player_num, raw_key, :key_down, replay_mode)
      end

      def controller_key_held(player_num, raw_key, replay_mode = false)
        controller_key_event(player_num, raw_key, :key_held, replay_mode)
      end

      def controller_key_up(player_num, raw_key, replay_mode = false)
        controller_key_event(player_num, raw_key, :key_up, replay_mode)
      end

      PLAYER_WORDS.each_with_index do |word, i|
        [:key_down, :key_held, :key_up].each do |event|
          define_method("#{event}_player_#{word}") do |raw_key, replay_mode = false|
            controller_key_event(i + 1, raw_key, event, replay_mode)
          end
        end

        define_method("controller_#{word}_connected") do |name|
          controller = @args.inputs.controllers[i]
          controller.connected = true
          controller.name = name
        end

        define_method("controller_#{word}_disconnected") do
          @args.inputs.controllers[i].connected = false
          reset_controller_last_active_if_needed
        end
      end

      def reset_controller_last_active_if_needed
        inputs = @args.inputs
        return unless inputs.last_active == :controller
        inputs.last_active = __mobile_platform__? ? :mouse : :keyboard
        inputs.last_active_at = __input_tick__
      end

      # Kept to 2 decimals, halves away from zero.
      def analog_to_perc(value)
        perc = value.to_f / 32767
        rounded = (perc.abs * 100 + 0.5).floor / 100.0
        rounded = 1.0 if rounded > 1.0
        perc < 0 ? -rounded : rounded
      end

      def __stick__(method, player, stick, axis, value, replay_mode)
        return nil if __input_gated__?(replay_mode)
        @__last_stick_values__ ||= {}
        return nil if @__last_stick_values__[method] == value
        @__last_stick_values__[method] = value
        record_input_history(method, value, nil, 1)
        controller = @args.inputs.controllers[player - 1]
        inputs = @args.inputs
        if value.abs > controller.analog_dead_zone
          unless controller.active
            controller.active = true
            controller.active_at = __input_tick__
            controller.active_global_at = __input_global_tick__
          end
          if inputs.last_active != :controller
            inputs.last_active_at = __input_tick__
            inputs.last_active_global_at = __input_global_tick__
            inputs.last_active = :controller
          end
        end
        controller.left_stick_press(axis, value, __input_tick__ + 1) if stick == :left
        value = 0 if value.abs <= controller.analog_dead_zone
        value = -value if axis == :y
        raw_writer, perc_writer = STICK_WRITERS[stick][axis]
        controller.send(raw_writer, value)
        controller.send(perc_writer, analog_to_perc(value))
        __a11y_take_sent_input__
        nil
      end

      # The controller's writers of each stick's axis, [raw, perc], named once.
      STICK_WRITERS = {
        left: { x: [:left_analog_x_raw=, :left_analog_x_perc=].freeze,
                y: [:left_analog_y_raw=, :left_analog_y_perc=].freeze }.freeze,
        right: { x: [:right_analog_x_raw=, :right_analog_x_perc=].freeze,
                 y: [:right_analog_y_raw=, :right_analog_y_perc=].freeze }.freeze
      }.freeze

      (1..4).each do |player|
        [:left, :right].each do |stick|
          [:x, :y].each do |axis|
            method = "#{stick}_analog_#{axis}_player_#{player}".to_sym
            define_method(method) do |value, replay_mode = false|
              __stick__(method, player, stick, axis, value, replay_mode)
            end
          end
        end
      end

      # --- raw joysticks, tracked devices -----------------------------------------------------

      def rawjoystick_connected(jid, name, guid)
        @controller_config.rawjoystick_connected(jid, name, guid) if @controller_config.respond_to?(:rawjoystick_connected)
      end

      def rawjoystick_disconnected(jid)
        @controller_config.rawjoystick_disconnected(jid) if @controller_config.respond_to?(:rawjoystick_disconnected)
      end

      def rawjoystick_axis(jid, axis, value)
        @controller_config.rawjoystick_axis(jid, axis, value) if @controller_config.respond_to?(:rawjoystick_axis)
      end

      def rawjoystick_hat(jid, hat, value)
        @controller_config.rawjoystick_hat(jid, hat, value) if @controller_config.respond_to?(:rawjoystick_hat)
      end

      def rawjoystick_button(jid, button, pressed)
        return unless @controller_config.respond_to?(:rawjoystick_button)
        @controller_config.rawjoystick_button(jid, button, pressed)
      end

      def __tracked_pose__(pose, x, y, z, ox, oy, oz)
        pose[:position] = { x: x, y: y, z: z }
        pose[:orientation] = { x: ox, y: oy, z: oz }
      end

      def left_controller_position(x, y, z, ox, oy, oz)
        __tracked_pose__(@args.inputs.controller_one.left_hand, x, y, z, ox, oy, oz)
      end

      def right_controller_position(x, y, z, ox, oy, oz)
        __tracked_pose__(@args.inputs.controller_one.right_hand, x, y, z, ox, oy, oz)
      end

      def headset_position(x, y, z, ox, oy, oz)
        __tracked_pose__(@args.inputs.headset, x, y, z, ox, oy, oz)
      end

      # --- input lifecycle around the game's tick ---------------------------------------------

      def inputs_tick_before
        @__text_of_key_dropped__ = false
        @__scancode_of_key_dropped__ = false
        return if __input_debounce__?
        keyboard = @args.inputs.keyboard
        chord = @__chord_modifiers__
        @__chord_modifiers__ = nil
        @__chord_of_running_tick__ = chord
        __apply_key_releases__(keyboard, chord)
        sent = @__ctrl_r_sent_in_tick__
        released = @__r_released_in_tick__
        @__ctrl_r_sent_in_tick__ = nil
        @__r_released_in_tick__ = false
        __ctrl_r_reset__(keyboard, sent, released) unless @__reset_via_ctrl_r_disabled__
        a11y_inputs_tick_before
      end

      # The keys in key_up leave key_held, and their codes the down and held codes. A key pressed
      # and released since the previous tick stays in key_down for this tick, so a quick tap is
      # seen (down and up together) instead of lost; a key released and pressed again is in key_down
      # and key_up, and stays down. Likewise a held modifier released after a key went down with it
      # (Ctrl held, then S down, S up, Ctrl up, all before this tick) stays in key_held for this
      # tick, so the chord is seen; inputs_tick_after clears it.
      def __apply_key_releases__(keyboard, chord)
        down = keyboard.key_down
        held = keyboard.key_held
        up = keyboard.key_up
        up.truthy_keys.each do |name|
          ivar = KeyboardKeys.ivar(name)
          down.instance_variable_set(ivar, false) unless down.instance_variable_get(ivar)
          next if chord && chord.include?(name) && held.instance_variable_get(ivar)
          held.instance_variable_set(ivar, false)
        end
        [down, held, up].each do |set|
          set.keycodes.delete_if { |_, v| !v }
        end
        pressed = keyboard.__pressed_names__
        up.keycodes.each_key do |code|
          down.keycodes.delete(code) unless pressed.key?(code)
          held.keycodes.delete(code)
        end
      end

      R_KEY_CODE = 114

      def disable_reset_via_ctrl_r
        @__reset_via_ctrl_r_disabled__ = true
      end

      def enable_reset_via_ctrl_r
        @__reset_via_ctrl_r_disabled__ = false
      end

      # One press of the chord acts once. The reset it starts clears the keyboard, and the reboot
      # starts a new runtime with an empty one, so while R stays down the operating system's repeats
      # of it would read as new presses: the chord waits for R's release before it acts again (the
      # engine hands the wait on to the new runtime at a reboot).
      #
      # The chord is looked for before the game's tick, where a device's keys arrive. Keys the game
      # sends itself from its tick are looked at before the next one; an R it pressed and let go in
      # that tick is no longer down there, so the chord it made is noted as R goes down (sent) and
      # its release as R goes up (released).
      def __ctrl_r_reset__(keyboard, sent = nil, released = false)
        r_up = keyboard.key_up.r || released
        if @__ctrl_r_waiting_for_release__
          # By its key code: R pressed before a reset or a reboot is a key this keyboard never saw go down.
          @__ctrl_r_waiting_for_release__ = false if r_up || keyboard.key_up.keycodes.key?(R_KEY_CODE)
          return
        end
        chord = keyboard.key_down.r || keyboard.key_held.r ? __r_chord__(keyboard) : nil
        chord ||= sent
        return unless chord
        @__ctrl_r_waiting_for_release__ = !r_up
        if chord == :reboot
          reboot
        else
          if @a11y_emulation.enabled?
            log_important(messages_a11y_emulation_off_via_ctrl_r)
            @a11y_emulation.disable_via_ctrl_r!
            @args.inputs.clear
            return
          end
          unless @__ctrl_r_logged__
            @__ctrl_r_logged__ = true
            log_important(messages_reset_via_ctrl_r)
          end
          if @console && @console.respond_to?(:visible?) && @console.visible?
            __ctrl_r_reset_of_player__(:now)
          else
            __ctrl_r_reset_of_player__(:next_tick)
          end
        end
      end

      # What R makes with the modifiers down: :reboot (Ctrl+Shift, Ctrl+Meta or Meta+Shift), :reset
      # (Ctrl) or nil.
      def __r_chord__(keyboard)
        down = keyboard.key_down
        held = keyboard.key_held
        ctrl = down.control || held.control
        shift = down.shift || held.shift
        meta = down.meta || held.meta
        return :reboot if (ctrl && (shift || meta)) || (meta && shift)
        ctrl ? :reset : nil
      end

      # R going down or up while the game's tick runs (sent by the game), for the chord's next look.
      def __r_sent_in_tick__(keyboard, down)
        if down
          @__ctrl_r_sent_in_tick__ = __r_chord__(keyboard) || @__ctrl_r_sent_in_tick__
        else
          @__r_released_in_tick__ = true
        end
      end

      # A recording keeps the chord's reset as an entry of its own, and a replay of a file that
      # holds them resets where they say (__ctrl_r_reset_of_replay__), not where its keys arrive.
      def __ctrl_r_reset_of_player__(kind)
        return if @recording.replay_makes_ctrl_r_resets?
        @recording.record_ctrl_r_reset(kind)
        __ctrl_r_reset_of_replay__(kind)
      end

      def __ctrl_r_reset_of_replay__(kind)
        kind == :now ? reset : reset_next_tick
      end

      # Read by the engine from the runtime a reboot replaces (see __reboot__).
      def __ctrl_r_waiting_for_release__?
        @__ctrl_r_waiting_for_release__ ? true : false
      end

      def inputs_tick_after
        keyboard = @args.inputs.keyboard
        char_before = keyboard.key_down.char
        unless __input_debounce__?
          down = keyboard.key_down
          held = keyboard.key_held
          tick = Kernel.tick_count
          released = keyboard.key_up.truthy_keys
          # A key released since the previous tick is held after this one only when it went down again.
          down.truthy_keys.each do |name|
            ivar = KeyboardKeys.ivar(name)
            down.instance_variable_set(ivar, false)
            next if released.include?(name) && !keyboard.__holds__?(name)
            held.instance_variable_set(ivar, tick)
          end
          # A released modifier kept held for a chord's tick is held no longer.
          released.each do |name|
            ivar = KeyboardKeys.ivar(name)
            next unless held.instance_variable_get(ivar)
            held.instance_variable_set(ivar, false) unless keyboard.__holds__?(name)
          end
          down.instance_variable_set(:@__all__, nil)
          held.instance_variable_set(:@__all__, nil)
          keyboard.key_up.clear
          [down, held, keyboard.key_up].each { |set| set.keycodes.delete_if { |_, v| !v } }
          down.keycodes.each_key { |code| held.keycodes[code] = tick }
          down.keycodes = {}
          keyboard.key_repeat.clear
        end
        @__chord_of_running_tick__ = nil
        a11y_inputs_tick_after
        keyboard.key_held.instance_variable_set(:@char, char_before)
        __ease_touch_center__
        clear_inputs
      end

      def __ease_touch_center__
        return if @args.inputs.touch.size < 2
        __derived_input__ { __simulate_mouse_move_for_touches__(@args.inputs.touch.size) }
      end

      def clear_inputs
        # Files reloaded count for the tick of their reload only (the console forgets its toasts
        # while the list is not empty).
        @files_reloaded.clear if @files_reloaded
        @reloaded_files.clear if @reloaded_files
        return if __input_debounce__?
        inputs = @args.inputs
        seen_at = __input_tick__ + 1
        inputs.controllers.each do |c|
          c.key_down.clear
          c.key_up.clear
          c.hold_stick_directions(seen_at)
        end
        inputs.mouse.clear
        inputs.text.clear
        inputs.http_requests.clear
        inputs.keyboard.active = false
        inputs.controllers.each { |c| c.active = false }
        inputs.mouse.active = false
        inputs.a11y.clear if inputs.a11y
        inputs.pinch_zoom = 0
        if __mobile_platform__? && inputs.touch.empty? && !(respond_to?(:a11y_enabled?) && a11y_enabled?)
          inputs.mouse.x = -1000
          inputs.mouse.y = -1000
        end
      end
    end
  end
end
