# Recording and replay of input ($recording, $replay). A recording resets the game, seeds the random
# generator and logs every input event the event bridge hands it, stamped with its tick; stopping
# writes the log as a replay file. A replay resets the game, seeds the generator with the recorded
# seed and sends the recorded events back through the bridge, tick by tick, with :replay as the
# last argument (live input is dropped meanwhile). Runs on the simulation thread.
#
# Replay file: "replay_version 2.2", "stopped_at N", "seed N", "recorded_at TIME", then one entry
# per line in Array#inspect form: [name, value_1, value_2, value_count, id, tick] or, for events
# with three values, [name, value_1, value_2, value_3, 3, id, tick]. A recording's first entries, at
# tick -1, put the pointer and the sticks off their rest where they were (see begin_recording).
# ReplayFile (native) reads it a piece at a time and keeps the entries compact; it leaves the entry
# lines in other literal forms to parse_entry here, which also words what is wrong with a line, and
# checks every entry, however it was read, against what its event takes (ENTRY_VALUES).
#
# Ticks count the recording's game ticks from its start and go on across the resets inside it
# (Kernel.tick_count starts again at 0 after each), so that they are the replay's own count. A reset
# the Ctrl+R chord made is an entry of its own, [:ctrl_r_reset, :next_tick or :now, nil, 1, id,
# tick]: the chord acts before the tick that sees its keys, and keys the game sent itself from tick
# are replayed before the tick that saw them, so the replay resets where the entry says rather than
# where the replayed keys would. Version 2.1 and 2.0 files carry no such entries: replaying them, the
# chord in the replayed keys resets as it always did.
module QVK
  class Recording
    VERSIONS = ["2.0", "2.1", "2.2"].freeze
    VERSION = "2.2"
    # Versions whose files hold no Ctrl+R reset entries (the chord in their keys resets).
    VERSIONS_WITHOUT_RESET_ENTRIES = ["2.0", "2.1"].freeze
    CTRL_R_RESET = :ctrl_r_reset

    # The event-bridge methods a replay may call: a replay file names methods of the runtime, so
    # only input events are accepted from it.
    CONTROLLER_EVENTS = [:one, :two, :three, :four].flat_map do |word|
      [:key_down, :key_held, :key_up].map { |event| :"#{event}_player_#{word}" }
    end
    STICK_EVENTS = (1..4).flat_map do |player|
      [:left, :right].flat_map { |stick| [:x, :y].map { |axis| :"#{stick}_analog_#{axis}_player_#{player}" } }
    end
    KEY_EVENTS = [:key_down_raw, :key_up_raw, :scancode_down_raw, :scancode_up_raw].freeze
    REPLAYABLE_EVENTS = (KEY_EVENTS + [:textinput, :mouse_move, :mouse_button_pressed, :mouse_button_up,
                                       :mouse_pressed, :mouse_up, :mouse_wheel, :finger_down, :finger_move,
                                       :finger_up, CTRL_R_RESET] + CONTROLLER_EVENTS + STICK_EVENTS).freeze
    # The replayable events, for one Hash lookup per entry.
    REPLAYABLE = REPLAYABLE_EVENTS.each_with_object({}) { |name, known| known[name] = true }.freeze
    # What each replayable event takes, as a recording writes it (the values the event bridge made
    # from a device's input): its values' names and kinds, one letter each (:k a key code, :p a
    # scancode, :o the modifier keys' bits, :c a controller button code, :m a mouse button number, :a a
    # stick's position, :i a whole number, :n a number, :s a String, :b true or false, :y a Symbol). A
    # whole number is an Integer, never a Float such as 5.0. An entry's value_count is the number of
    # values its event takes (3 for mouse_wheel), and the values past it are nil. The replay file
    # reader refuses an entry that does not fit, so a replay never calls an event method with
    # arguments no device could have sent.
    ENTRY_VALUES = {
      key_down_raw: [[:key_code, :k], [:modifiers, :o]], key_up_raw: [[:key_code, :k], [:modifiers, :o]],
      scancode_down_raw: [[:scancode, :p], [:modifiers, :o]], scancode_up_raw: [[:scancode, :p], [:modifiers, :o]],
      textinput: [[:text, :s]], mouse_move: [[:x, :n], [:y, :n]], mouse_button_pressed: [[:button, :m]],
      mouse_button_up: [[:button, :m]], mouse_pressed: [[:x, :n], [:y, :n]], mouse_up: [[:x, :n], [:y, :n]],
      mouse_wheel: [[:x, :n], [:y, :n], [:inverted, :b]], finger_down: [[:finger, :n], [:x, :n], [:y, :n]],
      finger_move: [[:finger, :n], [:x, :n], [:y, :n]], finger_up: [[:finger, :n]], CTRL_R_RESET => [[:kind, :y]]
    }.merge(CONTROLLER_EVENTS.map { |name| [name, [[:raw_key, :c]]] }.to_h).
      merge(STICK_EVENTS.map { |name| [name, [[:value, :a]]] }.to_h).freeze
    NUMBER_RANGE = "from -2147483648 to 2147483647"
    ENTRY_VALUE_KINDS = { k: "a key code (a whole number that names a key: 0 to 1114111 for a key that types a " \
                             "character, 1073741824 to 1073742335 for one that types none)",
                          p: "a scancode (a whole number from 0 to 511)",
                          o: "the modifier keys held (a whole number from 0 to 65535)",
                          c: "a controller button code (1 to 4, or 13 to 29)",
                          m: "a mouse button number (a whole number from 0 to 63)",
                          a: "a stick position (a number from -32768 to 32767)",
                          i: "a whole number #{NUMBER_RANGE}", n: "a number #{NUMBER_RANGE}", s: "a String",
                          b: "true or false", y: "a Symbol" }.freeze
    ENTRY_VALUE_CLASSES = { Integer => true, Float => true, Symbol => true, String => true, NilClass => true,
                            TrueClass => true, FalseClass => true }.freeze
    RECENT_TICKS = 5
    # The kinds of a Ctrl+R reset entry: restart in place of the next tick, or before it.
    RESET_KINDS = [:next_tick, :now].freeze

    # What the replay file reader raises: the reader's own messages, with the file and the line (nil when
    # the fault is no single line) for callers that report them, such as --replay.
    class ReplayFileError < RuntimeError
      attr_reader :file_name, :line_number

      def initialize(message, file_name = nil, line_number = nil)
        super(message)
        @file_name = file_name
        @line_number = line_number
      end
    end

    attr_reader :should_reset_after_replay_completed, :replay_file_name, :seed_number, :input_history,
                :recording_stopped_at, :replay_started_at

    def initialize(runtime)
      @runtime = runtime
      @is_recording = false
      @is_replaying = false
      @input_history = []
      @global_input_order = 1
      @keys_to_ignore_during_recording = []
      @last_recorded_input_was_ignored = false
      @last_recorded_input_was_ignored_at = nil
      @skipped_key_follows = nil
      @skipped_key_modifier = nil
      @held_from_before = {}
      @held_buttons_from_before = 0
      @held_pad_keys_from_before = {}
      @held_follows = nil
      @held_modifier = nil
      @restart_pending = false
      @should_reset_after_replay_completed = true
      @tick_offset = 0
      @start_pending = nil
      @replay_pending = nil
    end

    def is_recording?
      @is_recording
    end

    def is_replaying?
      @is_replaying
    end

    # ---- recording ---------------------------------------------------------------------------

    def start_recording(seed = nil, rng_seed: nil, simulation_speed: nil)
      seed = rng_seed if seed.nil?
      if seed.nil?
        @runtime.log("* ERROR:\n" \
                     "To start recording, you must provide an integer value to\n" \
                     "seed random number generation.\n")
        console_command("$recording.start rng_seed: 100")
        return
      end
      if @is_recording
        @runtime.log("* ERROR:\n" \
                     "You are already recording, first cancel (or stop) the current recording.\n")
        console_command("$recording.cancel")
        return
      end
      if @is_replaying
        @runtime.log("* ERROR:\n" \
                     "You are currently replaying a recording, first stop the replay.\n")
        return
      end
      @runtime.log_info("Recording has begun with RNG seed value set to #{seed}.\n" \
                        "To stop recording and save it, use $recording.stop FILE_NAME.\n" \
                        "To stop recording without saving a file, use $recording.cancel.\n")
      console = @runtime.console
      if console
        console.__suggest_command__("$recording.stop 'replay.txt'", nil, open_console: false)
      end
      @keys_to_ignore_during_recording = toggle_keys.map { |k| k.to_s.chomp("!").to_sym }
      note_held_from_before
      @is_recording = true
      @seed_number = seed
      @global_input_order = 1
      @input_history = []
      @last_recorded_input_was_ignored = false
      @last_recorded_input_was_ignored_at = nil
      # Called while the game's part of a pass runs (from tick, or a callback scheduled for the
      # tick), the restart waits for the pass to end: the rest of the tick still belongs to the game
      # that is ending, and the recording's tick 0 is the next one, as from anywhere else.
      # Callbacks scheduled from the call on are the restarted game's.
      if @runtime.__game_pass_running__?
        @start_pending = { simulation_speed: simulation_speed }
        @runtime.__keep_callbacks_for_restart__
        return nil
      end
      begin_recording(simulation_speed)
    end
    alias start start_recording

    # The game restarts seeded and the recording's ticks begin. Input the game sent after
    # $recording.start in the tick that called it is the new run's first: it was recorded for the
    # tick before tick 0, and it is handed to the restarted game now, as the replay hands it over.
    def begin_recording(simulation_speed)
      sent = @input_history
      positions = @runtime.__device_positions__
      @start_pending = nil
      @restart_pending = false
      kept = @runtime.__callbacks_for_restart__
      @runtime.__reset__
      @runtime.__schedule_kept_callbacks__(kept)
      @runtime.__forget_devices__
      @tick_offset = 0
      @runtime.simulation_speed = simulation_speed if simulation_speed
      @runtime.set_rng(@seed_number)
      @global_input_order = 1
      @input_history = []
      @runtime.notify!("Recording started. When completed, open the console to save it using " \
                       "$recording.stop FILE_NAME (or cancel).", 300)
      # The restarted game finds the pointer and the sticks where they are, through the run's first
      # events: the file holds them, and its replay, which starts from a pointer at (0, 0) and sticks
      # at rest, puts them there too.
      positions.each { |name, *values| @runtime.send(name, *values) }
      # The keys sent since the start was asked for are the restarted game's, not keys the reset
      # found held by the run that ended.
      sent.each { |entry| @runtime.__key_of_restarted_game__(entry[0], entry[1]) }
      sent.each { |entry| @runtime.send(entry[0], *entry_values(entry)) unless entry[0] == CTRL_R_RESET }
      nil
    end

    # The values a recorded entry hands its event method.
    def entry_values(entry)
      entry.length == 7 ? [entry[1], entry[2], entry[3]] : [entry[1], entry[2]].take(entry[3].clamp(0, 2))
    end

    # The recording's count of the game tick that last ran (or runs): it goes on across resets.
    def recording_tick
      Kernel.tick_count + @tick_offset
    end

    # Called by the runtime when the game starts over (Kernel.tick_count about to go back to -1).
    def game_restarting(tick_count)
      @tick_offset += tick_count + 1 if @is_recording && !@start_pending
      nil
    end

    # The Ctrl+R chord reset the game (kind :next_tick, or :now while the console was open).
    def record_ctrl_r_reset(kind)
      return unless @is_recording
      @input_history << [CTRL_R_RESET, kind, nil, 1, @global_input_order, input_stamp]
      @global_input_order += 1
      nil
    end

    # While a replay of a file that holds the chord's resets runs, those entries make them.
    def replay_makes_ctrl_r_resets?
      @is_replaying && $replay_data && $replay_data[:resets_marked] ? true : false
    end

    def cancel
      drop_start_pending
      @is_recording = false
      forget_held_from_before
      @input_history = []
      @global_input_order = 1
      restart_game
      @runtime.notify!("Recording cancelled.")
      nil
    end
    alias cancel_recording cancel

    SCANCODE_EVENT_OF = { key_down_raw: :scancode_down_raw, key_up_raw: :scancode_up_raw }.freeze

    # The engine sends a key's scancode event right after its key event, and the text a pressed key
    # types right after that: what follows a key event that is not recorded (a console toggle key)
    # is not recorded either.
    def record_input?(name, value_1, value_2)
      follows = @skipped_key_follows
      @skipped_key_follows = nil
      return false if !@is_recording || @is_replaying
      console = @runtime.console
      return false if console && console.visible?
      case name
      when :key_up_raw, :key_down_raw
        keys = KeyboardKeys.sdl_to_key(value_1.to_i, value_2.to_i) || []
        if keys.any? { |k| @keys_to_ignore_during_recording.include?(k) }
          @skipped_key_follows = SCANCODE_EVENT_OF[name]
          @skipped_key_modifier = value_2
          return false
        end
      when :scancode_down_raw, :scancode_up_raw
        if follows == name && @skipped_key_modifier == value_2
          @skipped_key_follows = :textinput if name == :scancode_down_raw
          return false
        end
      when :textinput
        return false if follows == :textinput
      end
      true
    end

    # Keys, mouse buttons and pad buttons down when a recording starts (the Enter that ran
    # $recording.start in the console, the one the player chose a menu entry with when the game
    # started it from tick, an arrow or a pad's A held meanwhile) were pressed in the run that
    # started it. The restarted game never saw them go down, so until each is let go it does not see
    # it at all: not its repeats or held reports, not the text they type, not its release; nor is any
    # of it recorded, and the replay, which sends only what was recorded, shows the game the same.
    # Once let go, its next press is the game's. (A key the restarted game came to hold through
    # another key's modifier bits is the game's from then on.)
    def note_held_from_before
      forget_held_from_before
      args = @runtime.args
      return unless args
      # Every key code down, named or not, modifier keys among them (a modifier bit counts as its key).
      args.inputs.keyboard.__pressed_names__.each_key { |key| @held_from_before[key] = true if key.is_a?(Integer) }
      @held_buttons_from_before = args.inputs.mouse.button_bits.to_i
      # A pad's buttons likewise: the pad reports them held every step, and then let go.
      args.inputs.controllers.each_with_index do |controller, i|
        QVK::Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.each do |raw, label|
          next unless controller.key_down.send(label) || controller.key_held.send(label)
          @held_pad_keys_from_before[pad_key(i + 1, raw)] = true
        end
      end
    end

    def pad_key(player, raw)
      player * 256 + raw
    end

    # Whether a live report of a pad button belongs to one held since before the recording started
    # (see note_held_from_before): dropped by the event bridge until the button is let go. A press of
    # a button thought down is the game's own (its release was lost).
    def pad_key_held_from_before?(player, raw, event)
      return false if @held_pad_keys_from_before.empty?
      key = pad_key(player, raw)
      return false unless @held_pad_keys_from_before[key]
      if event != :key_held
        @held_pad_keys_from_before.delete(key)
        return false if event == :key_down
      end
      true
    end

    # A key down when the recording started was let go where the bridge dropped the release before
    # asking held_from_before? (the console's Enter that ran $recording.start, let go after the
    # console closed): the key's next press is the game's.
    def let_go(code)
      @held_from_before.delete(code.to_i) unless @held_from_before.empty?
      nil
    end

    def forget_held_from_before
      @held_from_before = {}
      @held_buttons_from_before = 0
      @held_pad_keys_from_before = {}
      @held_follows = nil
    end

    # Whether a live input event belongs to a key or button held since before the recording started
    # (see note_held_from_before): the event bridge drops such an event before the game or the
    # recording sees it. The engine sends a key's scancode event right after its key event and the
    # text it types after that, so those follow the key event's fate.
    def held_from_before?(name, value_1, value_2)
      follows = @held_follows
      @held_follows = nil
      return false if follows.nil? && @held_from_before.empty? && @held_buttons_from_before == 0
      case name
      when :key_down_raw, :key_up_raw
        code = value_1.to_i
        return false unless @held_from_before[code]
        if !@start_pending && (keyboard = @runtime.args && @runtime.args.inputs.keyboard) &&
           keyboard.__pressed_names__.key?(code)
          @held_from_before.delete(code)
          return false
        end
        @held_from_before.delete(code) if name == :key_up_raw
        @held_follows = SCANCODE_EVENT_OF[name]
        @held_modifier = value_2
        true
      when :scancode_down_raw, :scancode_up_raw
        return false unless follows == name && @held_modifier == value_2
        @held_follows = :textinput if name == :scancode_down_raw
        true
      when :textinput
        follows == :textinput
      when :mouse_button_pressed, :mouse_button_up
        button = value_1.to_i
        return false if button < 1
        bit = 1 << (button - 1)
        return false if (@held_buttons_from_before & bit) == 0
        @held_buttons_from_before &= ~bit
        # A press of a button thought down is the game's own (its release was lost).
        name == :mouse_button_up
      else
        false
      end
    end

    # An event is stamped with the tick before the one that first sees it, as the bridge stamps it in
    # the key sets: a device's event handed over between ticks 9 and 10 and one the game sends itself
    # while tick 10 runs (from tick, or from a callback scheduled for 10) both carry 9, and the
    # replay sends both before tick 10.
    def record_input_history(name, value_1, value_2, value_count, clear_cache = false)
      return unless note_ignored(record_input?(name, value_1, value_2))
      @input_history << [name, value_1, value_2, value_count, @global_input_order, input_stamp]
      @global_input_order += 1
      nil
    end

    def record_input_history_3_params(name, value_1, value_2, value_3, clear_cache = false)
      return unless note_ignored(record_input?(name, value_1, value_2))
      @input_history << [name, value_1, value_2, value_3, 3, @global_input_order, input_stamp]
      @global_input_order += 1
      nil
    end

    # Input sent before a recording's pending start is the restarted game's first: before tick 0.
    def input_stamp
      @start_pending ? -1 : @runtime.__input_tick__ + @tick_offset
    end

    def stop_recording(file_name = nil)
      if file_name.nil?
        @runtime.log("* ERROR:\n" \
                     "To please specify a file name when calling:\n" \
                     "$recording.stop FILE_NAME\n" \
                     "\n" \
                     "If you do NOT want to save the recording, call:\n" \
                     "$recording.cancel\n")
        console_command("$recording.stop 'replay.txt'")
        return
      end
      unless @is_recording
        @runtime.log_info("You are not currently recording. Use $recording.start SEED to start recording.")
        console_command("$recording.start")
        return
      end
      # The inputs that led to this call (typically the key that opened the console) are not part
      # of the run.
      stopped_at = recording_tick
      stopped_at = @last_recorded_input_was_ignored_at if @last_recorded_input_was_ignored && @last_recorded_input_was_ignored_at
      # Stopped before its tick 0 ran (the console opened at once): a replay file ends at 0 at the earliest.
      stopped_at = 0 if stopped_at < 0
      text = self.class.replay_text(stopped_at, @seed_number, Time.now.to_s, @input_history)
      @runtime.write_file(file_name, text)
      @runtime.write_file("last_replay.txt", text)
      @runtime.log_info("The recording has been saved successfully at #{file_name}. " \
                        "You can use $replay.start \"#{file_name}\", speed: 1 to replay the recording.")
      console_command("$replay.start '#{file_name}', speed: 1")
      @is_recording = false
      drop_start_pending
      forget_held_from_before
      @input_history = []
      @global_input_order = 1
      restart_game
      @runtime.notify!("Recording saved to #{file_name}. To replay it: ~$replay.start \"#{file_name}\", speed: 1~.")
      @runtime.log_info("You can run the replay later on startup using: ./velmorandi #{__game_dir_argument__} " \
                        "--replay #{file_name}")
      @recording_stopped_at = Kernel.global_tick_count
      nil
    end
    alias stop stop_recording

    # The running game's directory as the command line names it from the engine's directory: "."
    # when the game is the engine's directory itself, in quotes when it holds a blank.
    def __game_dir_argument__
      dir = @runtime.get_relative_game_dir.to_s
      dir = "." if dir.empty?
      dir.include?(" ") ? "\"#{dir}\"" : dir
    end

    # The engine is about to reboot: the recording ends with the VM, unsaved. The log says so, and how
    # to keep one.
    def __dropped_by_reboot__
      return unless @is_recording
      again = @runtime.cli_arguments.key?(:record) ? " The rebooted game records again from its start (--record), and " \
                                                     "that recording is saved when the game quits." : ""
      @runtime.log_warn("* WARNING: The game rebooted while recording: the recording (seed #{@seed_number}, " \
                        "#{@input_history.length} input events in #{[recording_tick + 1, 0].max} ticks) was not " \
                        "saved: a reboot drops it with the game's old VM. To keep a recording, save it before you " \
                        "reboot: $recording.stop FILE_NAME.#{again}")
      nil
    end

    def on_recording_tick(&block)
      @on_recording_tick = block
    end

    # ---- replay ------------------------------------------------------------------------------

    def start_replay(file_name = nil, speed: 1)
      return if @replay_stopped_at && Kernel.global_tick_count - @replay_stopped_at <= RECENT_TICKS
      @replay_completed_successfully = false
      @replay_completed_at = nil
      @exception_in_completed_successfully_block = nil
      if file_name.nil?
        @runtime.log("* ERROR:\n" \
                     "Please provide a file name to $replay.start.\n")
        console_command("$replay.start 'replay.txt', speed: 1", silent: true)
        return
      end
      data = read_replay(file_name)
      return false unless data
      @is_replaying = true
      # From the game's tick, the replay begins once the pass ends (see start_recording); live input
      # is ignored from the call on.
      if @runtime.__game_pass_running__?
        @replay_pending = [file_name, data, speed]
        @runtime.__keep_callbacks_for_restart__
        return true
      end
      begin_replay(file_name, data, speed)
      true
    end

    def begin_replay(file_name, data, speed)
      @replay_pending = nil
      @restart_pending = false
      kept = @runtime.__callbacks_for_restart__
      @replay_started_at = Kernel.global_tick_count
      @replay_file_name = file_name
      $replay_data = { seed: data[:seed], stopped_at: data[:stopped_at], recorded_at: data[:recorded_at],
                       input_history: data[:input_history], stopped_at_current_tick: -1,
                       resets_marked: !VERSIONS_WITHOUT_RESET_ENTRIES.include?(data[:version]) }
      @runtime.__reset__
      @runtime.__schedule_kept_callbacks__(kept)
      @runtime.__forget_devices__
      @runtime.set_rng(data[:seed])
      @replay_click = nil
      @runtime.simulation_speed = self.class.clamp_speed(speed) if speed
      @runtime.log_info("Replay started =#{file_name}= speed: #{@runtime.simulation_speed}. (#{Kernel.global_tick_count})")
      @runtime.notify!("Replay started =#{file_name}= speed: #{@runtime.simulation_speed}.")
      nil
    end

    # Why the replay file last looked for could not be read: a phrase such as "it is a directory, not
    # a file"; nil when it was read or there was no such file.
    attr_reader :replay_file_problem

    # The replay file's data (see parse_replay), its entries kept by the reader and made tick by tick
    # as the replay sends them; nil when there is no such file or it cannot be read (see
    # replay_file_problem). The file is read a piece at a time, as the virtual file system finds it,
    # else below the game directory, through symbolic links that lead to a file inside it. Raises
    # ReplayFileError.
    def read_replay(file_name)
      @replay_file_problem = nil
      file = self.class.new_replay_file
      opened = file.open(file_name.to_s)
      unless opened == true
        @replay_file_problem = opened
        return nil
      end
      self.class.read_replay_file(file, file_name)
    ensure
      file.close if file
    end

    def replay_next_tick(file_name, speed: 1, &block)
      lines = (caller || []).map { |line| "*** #{line}" }.join("\n")
      @runtime.log("* INFO - Replay queued for next tick for file_name: =#{file_name}=, speed: ~#{speed}~.\n" \
                   "** Caller\n#{lines}\n")
      @replay_next_tick = true
      @replay_next_tick_file_name = file_name
      @replay_next_tick_simulation_speed = self.class.clamp_speed(speed)
      @on_replay_tick_only_this_run = block
      nil
    end
    alias start_replay_next_tick replay_next_tick

    def stop_replay(message = "Replay has been stopped.")
      @runtime.simulation_speed = 1
      unless @is_replaying
        @runtime.log("* ERROR:\n" \
                     "No replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n")
        console_command("$replay.start 'replay.txt', speed: 1")
        return
      end
      @runtime.log_info("#{message} (#{Kernel.global_tick_count})")
      $replay_data = nil
      # The restart that a replay waiting to begin asked for is the one the stop asks for: the
      # callbacks kept for it go as every callback does at a restart.
      @runtime.__callbacks_for_restart__ if @replay_pending
      @replay_pending = nil
      @global_input_order = 1
      @replay_stopped_at = Kernel.global_tick_count
      console_command("$replay.start '#{@replay_file_name}', speed: 1", silent: true)
      @is_replaying = false
      @replay_ends_run_on_error = false
      @on_replay_tick_only_this_run = nil
      if @exception_in_completed_successfully_block
        e = @exception_in_completed_successfully_block
        @exception_in_completed_successfully_block = nil
        @runtime.log("* ERROR: Exception was raised when on_replay_completed_successfully's callback was invoked.")
        raise e
      end
      @runtime.__reset__ if @should_reset_after_replay_completed
      @runtime.notify!(message)
      nil
    end

    def on_replay_tick(&block)
      @on_replay_tick = block
    end

    def on_replay_completed_successfully(&block)
      @replay_completed_successfully_block = block
    end

    def replay_completed_successfully?
      @replay_completed_successfully ? true : false
    end

    def replay_completed_at
      @replay_completed_at
    end

    def replay_stopped_at
      @replay_stopped_at
    end

    def clear_replay_stopped_at!
      @replay_stopped_at = nil
    end

    def recording_recently_completed?
      recent?(@recording_stopped_at)
    end

    def replay_recently_started?
      recent?(@replay_started_at)
    end

    def replay_recently_stopped?
      recent?(@replay_stopped_at)
    end

    def replay_recently_completed?
      recent?(@replay_completed_at)
    end

    # A replay whose events of the ticks before the game's tick 0 are still to be sent: started
    # since the last replay step.
    def replay_awaiting_first_step?
      @is_replaying && $replay_data && $replay_data[:stopped_at_current_tick] < 0 ? true : false
    end

    # Before the game's tick: a recording or replay started in the previous pass's game part
    # begins, a queued replay starts, then this tick's recorded events are sent.
    def tick_before
      # (A recording or replay that begins now restarts the game itself.)
      if @restart_pending && !@start_pending && !@replay_pending
        @restart_pending = false
        @runtime.__reset__
      end
      begin_recording(@start_pending[:simulation_speed]) if @start_pending
      begin_replay(*@replay_pending) if @replay_pending
      if @replay_next_tick && !@is_replaying
        @replay_next_tick = false
        start_replay(@replay_next_tick_file_name, speed: @replay_next_tick_simulation_speed)
      end
      stage_replay_values
    end

    # After the game's tick: the replay-tick blocks.
    def tick_after
      return unless @is_replaying && !@replay_pending
      args = @runtime.args
      @on_replay_tick.call(args) if @on_replay_tick
      @on_replay_tick_only_this_run.call(args) if @on_replay_tick_only_this_run
    end

    # The counter is the game tick that last ran: the events stamped with it were recorded before
    # the next tick and are sent before it. The recording stopped during its tick stopped_at, so the
    # replay ends once the game has ticked that tick too, which took the events of the tick before.
    def stage_replay_values
      return unless @is_replaying && $replay_data
      data = $replay_data
      if data[:stopped_at_current_tick] >= data[:stopped_at]
        complete_replay
        return
      end
      entries = data[:input_history][data[:stopped_at_current_tick]] || []
      speed = (@runtime.simulation_speed || 1).to_i.abs
      speed = 1 if speed == 0
      if Kernel.global_tick_count % (60 * speed) == 0
        left = (data[:stopped_at] + @replay_started_at - Kernel.global_tick_count).idiv(60 * speed)
        @runtime.log_info("Replay ends in #{left} second(s). (#{Kernel.global_tick_count})")
      end
      data[:stopped_at_current_tick] += 1
      entries.each do |entry|
        begin
          if entry[:name] == CTRL_R_RESET
            @runtime.__ctrl_r_reset_of_replay__(entry[:value_1])
            next
          end
          $qvk.send(entry[:name], *replay_entry_values(entry), :replay)
        rescue Exception => e
          # In the developer's own session the game shows the error and waits for a fix, as for one in
          # its tick; a run started to replay a file has nobody to fix it and would wait for ever.
          raise unless @replay_ends_run_on_error
          replay_entry_raised(entry, e)
          return nil
        end
      end
      nil
    end

    # The replay started next is the command line's: an entry that makes the game raise ends the
    # run with status 1 (see replay_entry_raised) instead of pausing on the error.
    def replay_ends_run_on_error!
      @replay_ends_run_on_error = true
    end

    # The values a replayed entry (a Hash of the file's) sends its event.
    def replay_entry_values(entry)
      [entry[:value_1], entry[:value_2], entry[:value_3]].take(entry[:value_count].clamp(0, 3))
    end

    def replay_entry_raised(entry, exception)
      @replay_ends_run_on_error = false
      values = replay_entry_values(entry)
      trace = (exception.backtrace || []).first(10).map { |line| "  #{line}" }.join("\n")
      message = "* ERROR: --replay file #{@replay_file_name}: the game raised while the replay sent it " \
                "#{entry[:name]}(#{values.map(&:inspect).join(', ')}), the entry of id #{entry[:id]} at tick " \
                "#{entry[:tick]}: #{QVK.module_name(exception.class)}: #{exception.message}\n#{trace}\n" \
                "The replay cannot go on: correct the game (or that entry), or record the replay again."
      stop_replay("Replay stopped: the game raised while an entry was sent.")
      @runtime.__fail_cli_run__(message)
    end

    # The replayed mouse while a replay runs: the game sees no real pointer.
    CLICK_ANIMATION_TICKS = 12 # 0.2 s

    # The replayed pointer over the game: a black 10x10 and a white 12x12 border around it, and for
    # 0.2 s after a click two borders (black 40, white 42 pixels across) around the click point
    # that shrink and fade together.
    def render_mouse(args)
      return unless @is_replaying
      mouse = args.inputs.mouse
      x = mouse.x.to_i
      y = mouse.y.to_i
      reserved = args.outputs.reserved
      reserved << { x: x - 5, y: y - 5, w: 10, h: 10, r: 0, g: 0, b: 0, a: 255, primitive_marker: :border }
      reserved << { x: x - 6, y: y - 6, w: 12, h: 12, r: 255, g: 255, b: 255, a: 255, primitive_marker: :border }
      click = mouse.click
      if click && !click.equal?(@replay_click)
        @replay_click = click
        @replay_click_at = Kernel.tick_count
      end
      return unless @replay_click
      elapsed = Kernel.tick_count - @replay_click_at
      return if elapsed < 0 || elapsed >= CLICK_ANIMATION_TICKS
      left = QVK::Easing.smooth_stop(start_at: @replay_click_at, duration: CLICK_ANIMATION_TICKS,
                                     tick_count: Kernel.tick_count, flip: true)
      cx = @replay_click.x
      cy = @replay_click.y
      alpha = 255 * left
      size = 40 * left
      reserved << { x: cx - size / 2, y: cy - size / 2, w: size, h: size, r: 0, g: 0, b: 0, a: alpha,
                    primitive_marker: :border }
      size = 42 * left
      reserved << { x: cx - size / 2, y: cy - size / 2, w: size, h: size, r: 255, g: 255, b: 255, a: alpha,
                    primitive_marker: :border }
    end

    # ---- the replay file ---------------------------------------------------------------------

    def self.clamp_speed(speed)
      speed.to_i.clamp(1, 60)
    end

    def self.replay_text(stopped_at, seed, recorded_at, input_history)
      lines = ["replay_version #{VERSION}", "stopped_at #{stopped_at}", "seed #{seed}", "recorded_at #{recorded_at}"]
      input_history.each { |entry| lines << entry.inspect }
      lines.join("\n") + "\n"
    end

    # The replay file's contents as {version, seed, stopped_at, recorded_at, input_history}, where
    # input_history maps a tick to its entries sorted by id. Raises ReplayFileError (a RuntimeError)
    # on anything else.
    def self.parse_replay(text, file_name)
      file = new_replay_file
      file.use_text(text.to_s)
      data = read_replay_file(file, file_name)
      data[:input_history] = data[:input_history].to_h
      data
    ensure
      file.close if file
    end

    # A reader of replay files that checks every entry against what its event takes.
    def self.new_replay_file
      shapes = REPLAYABLE_EVENTS.map { |name| (ENTRY_VALUES[name] || []).map { |_, kind| kind.to_s }.join }
      ReplayFile.new(REPLAYABLE_EVENTS, VERSIONS, shapes, keyless_key_codes,
                     QVK::Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.keys)
    end

    # The key codes below 256 that name no key the keyboard has, and that it does not ignore either
    # (control characters: 1 to 7, 14 to 26, 28 to 31): a key event with one would make the keyboard
    # raise.
    def self.keyless_key_codes
      @keyless_key_codes ||= (0..255).select do |code|
        next false if KeyboardKeys.unnamed_high_key?(code, 0)
        names = KeyboardKeys.sdl_to_key(code, 0) || []
        names.any? do |name|
          next false if name.nil? || name.to_s.strip.empty?
          key = KeyboardKeys.resolve(name)
          !(KeyboardKeys::KEY_NAMES.include?(key) || key == :char || key == :raw_key)
        end
      end
    end

    # Reads an opened ReplayFile to its end: the lines the reader leaves to the framework are read
    # by parse_entry; what ends the reading raises its message.
    def self.read_replay_file(file, file_name)
      while (found = file.read)
        kind, line_number, line, number = found
        if kind == :line
          file.add(parse_entry(line, file_name, line_number))
        else
          reading_problem(kind, file_name, line_number, line, number, file)
        end
      end
      unless file.text?
        file_error("The replay file #{file_name} is empty: a replay file begins with the line replay_version #{VERSION}. " \
                   "Please recreate the replay.", file_name)
      end
      [[:seed, file.seed], [:stopped_at, file.stopped_at]].each do |key, value|
        next if value
        file_error("The replay file #{file_name} has no #{key} line. Please recreate the replay.", file_name)
      end
      { version: file.version, seed: file.seed, stopped_at: file.stopped_at, recorded_at: file.recorded_at,
        input_history: InputHistory.new(file) }
    end

    def self.reading_problem(kind, file_name, line_number, line, number, file)
      case kind
      when :version
        file_error("The replay file #{file_name} is not compatible with this version of Velmorandi Game Toolkit. " \
                   "Please recreate the replay (sorry).", file_name, 1)
      when :corrupt
        file_error("Replay data seems corrupt. I don't know how to parse #{shown_line(line)}.", file_name, line_number)
      when :not_text
        file_error("The replay file #{file_name} is not a text file: line #{line_number} holds a NUL byte (byte " \
                   "#{number} of the file). A replay file is the text a recording writes; record the replay again.",
                   file_name, line_number)
      when :too_large
        file_error("The replay file #{file_name} is #{number} bytes (#{mebibytes(number)} MiB), more than a replay " \
                   "file may have (#{ReplayFile::MAX_BYTES >> 20} MiB), so it was not read. Record shorter " \
                   "sessions: each $recording.stop saves its own replay file.", file_name)
      when :line_too_long
        file_error("The replay file #{file_name}, line #{line_number}, is longer than " \
                   "#{ReplayFile::LINE_MAX_BYTES >> 20} MiB, while a recording writes short lines: it is no " \
                   "replay file, or a damaged one. Record the replay again.", file_name, line_number)
      when :stopped_at_late
        stopped_at = QVK::Text.words(line).last.to_i
        file_error("The replay file #{file_name}, line #{line_number}, #{shown_line(line)}, ends the replay " \
                   "#{stopped_at - number} ticks after the file's last entry (tick #{number}), more than the " \
                   "#{ReplayFile::TICKS_AFTER_LAST_ENTRY_MAX} (an hour at 60 ticks a second) a replay may run past it: " \
                   "the number is damaged. Set stopped_at to the tick the recording stopped in, or record the replay " \
                   "again.", file_name, line_number)
      when :stopped_at_negative
        file_error("The replay file #{file_name}, line #{line_number}, #{shown_line(line)}, ends the replay before its " \
                   "first tick: a recording stops in its tick 0 or later, so the number is damaged. Set stopped_at to " \
                   "the tick the recording stopped in, or record the replay again.", file_name, line_number)
      when :entry_past_stopped_at
        file_error("The replay file #{file_name}, line #{line_number}, #{shown_line(line)}, holds an entry at tick " \
                   "#{number}, after the tick the replay ends in (stopped_at #{file.stopped_at}, line " \
                   "#{file.stopped_at_line}): a recording writes no entry after the tick it stopped in, and the replay " \
                   "would drop it. Correct the line or stopped_at, or record the replay again.", file_name, line_number)
      when :entry_misfit
        entry_misfit(file_name, line_number, line, number)
      when :too_many_other_forms
        file_error("The replay file #{file_name}, line #{line_number}, is the " \
                   "#{ReplayFile::OTHER_FORM_LINES_MAX + 1}th entry written in a form a recording never writes (such " \
                   "as 0x1F, 'text' or :\"name\"); such lines take the interpreter's parser, and a replay file may " \
                   "hold #{ReplayFile::OTHER_FORM_LINES_MAX}. Record the replay again.", file_name, line_number)
      else
        file_error("The replay file #{file_name} could not be read to its end (line #{line_number}): #{line}.",
                   file_name, line_number)
      end
    end

    # An entry that does not give its event what the event takes (ENTRY_VALUES): what is wrong with
    # it, said from the line as the reader read it.
    def self.entry_misfit(file_name, line_number, line, code)
      entry = parse_entry(line, file_name, line_number)
      name = entry[:name]
      takes = ENTRY_VALUES[name] || []
      index = code >> 4
      where = "The replay file #{file_name}, line #{line_number}, #{shown_line(line)},"
      said = case code & 15
             when ReplayFile::MISFIT_COUNT
               "gives #{name} a value_count of #{entry[:value_count]}, but #{name} takes #{takes.length} " \
                 "#{takes.length == 1 ? 'value' : 'values'} (#{entry_values_text(takes)})"
             when ReplayFile::MISFIT_KEY
               "gives #{name} the key code #{entry[:"value_#{index + 1}"]}, which no key has"
             else
               value = entry[:"value_#{index + 1}"]
               if index < takes.length
                 value_name, kind = takes[index]
                 "gives #{name} #{value.inspect} as its #{value_name} (value_#{index + 1}), but #{name} takes " \
                   "#{ENTRY_VALUE_KINDS[kind]} there"
               else
                 "gives #{name} #{value.inspect} as value_#{index + 1}, but #{name} takes #{takes.length} " \
                   "#{takes.length == 1 ? 'value' : 'values'} (#{entry_values_text(takes)}), so a recording writes " \
                   "nil there"
               end
             end
      file_error("#{where} #{said}: a recording never writes such an entry, so the line is damaged. Correct the " \
                 "line or record the replay again.", file_name, line_number)
    end

    def self.entry_values_text(takes)
      takes.map { |value_name, kind| "#{value_name}: #{ENTRY_VALUE_KINDS[kind]}" }.join(", ")
    end

    def self.mebibytes(bytes)
      (bytes * 10 / (1024 * 1024)) / 10.0
    end

    # A replay's entries by tick, as $replay_data[:input_history] holds them: read like a Hash of
    # tick => Array of entries. The Hashes of a tick are made when it is asked for, so a long replay
    # keeps its entries in the reader's compact form, not as millions of Hashes.
    class InputHistory
      def initialize(file)
        @file = file
      end

      def [](tick)
        @file.at(tick)
      end

      def key?(tick)
        !@file.at(tick).nil?
      end
      alias has_key? key?
      alias include? key?

      def keys
        @file.ticks
      end

      def values
        @file.ticks.map { |tick| @file.at(tick) }
      end

      def each
        @file.ticks.each { |tick| yield tick, @file.at(tick) }
        self
      end
      alias each_pair each

      def each_value
        @file.ticks.each { |tick| yield @file.at(tick) }
        self
      end

      def size
        @file.ticks.size
      end
      alias length size

      def empty?
        @file.size == 0
      end

      def to_h
        hash = {}
        each { |tick, entries| hash[tick] = entries }
        hash
      end
      alias to_hash to_h

      def ==(other)
        (other.is_a?(Hash) || other.is_a?(InputHistory)) && to_h == other.to_h
      end

      def inspect
        to_h.inspect
      end
      alias to_s inspect
    end

    # Numbers that name counts, ids and ticks: Integers, as a recording writes them (never 5.0).
    def self.whole_number(value)
      value.is_a?(Integer) ? value : nil
    end

    # The values of an entry line: an Array literal of Symbols, Strings, Integers, Floats, true, false
    # and nil, read by the literal-only reader (so a String holding a comma or a bracket reads back
    # whole, and nothing in the line runs). Answers [values, nil], or [nil, what the line holds instead].
    def self.entry_values(line)
      return [nil, "it holds a NUL character"] if line.index("\0")
      values = QVK::Codegen.eval_hash(line)
      return [nil, "it is not one Array of values"] unless values.is_a?(Array)
      values.each_with_index do |v, i|
        return [nil, "its value #{i + 1} is #{QVK.module_name(v.class)}, not a plain value"] unless ENTRY_VALUE_CLASSES[v.class]
      end
      [values, nil]
    rescue RuntimeError => e
      [nil, literal_problem(e.message)]
    end

    # What the literal reader's refusal of an entry line means for a replay file.
    def self.literal_problem(message)
      node_at = message.index("disallowed node of type: ")
      if node_at
        node = message[(node_at + 25)..-1].split(" ").first
        return "it holds a command in backticks, which a replay never runs" if node == "NODE_XSTR" || node == "NODE_DXSTR"
        if node == "NODE_DSTR" || node == "NODE_DSYM" || node == "NODE_DREGX" || node == "NODE_DREGX_ONCE"
          return "it holds an interpolation (\#{...}), which a replay never runs"
        end
        return "it holds an expression (#{node}) where only plain values may stand"
      end
      return "it holds a whole number beyond the 64-bit range" if message.include?("beyond the 64-bit range")
      detail = message.split("\n")[1..-1].to_a.join(" ").strip
      syntax = message.include?("Invalid hash.")
      detail = "the reader says: #{detail}" unless detail.empty?
      syntax ? "it is not a complete Array literal (#{detail})" : detail
    end

    def self.parse_entry(line, file_name, line_number)
      parts, problem = entry_values(line)
      if problem
        file_error("Unable to parse replay entry #{shown_line(line)}: #{problem}. A replay entry holds only Symbols, " \
                   "Strings, numbers, true, false and nil.", file_name, line_number)
      end
      name = parts.first
      length = parts.length
      bad_entry(line, file_name, line_number, length) unless length == 6 || length == 7
      unless REPLAYABLE[name]
        file_error("The replay file #{file_name}, line #{line_number}, names #{name.inspect}, which is not an input " \
                   "event. Please recreate the replay.", file_name, line_number)
      end
      value_1 = parts[1]
      value_2 = parts[2]
      value_3 = length == 7 ? parts[3] : nil
      count = whole_entry_number(parts[length - 3], "value_count", line, file_name, line_number)
      id = whole_entry_number(parts[length - 2], "id", line, file_name, line_number)
      tick = whole_entry_number(parts[length - 1], "tick", line, file_name, line_number)
      if name == CTRL_R_RESET && !(length == 6 && RESET_KINDS.include?(value_1) && value_2.nil? && count == 1)
        file_error("The replay file #{file_name}, line #{line_number}, holds a reset entry a recording never writes: " \
                   "#{shown_line(line)}. A reset entry is [:ctrl_r_reset, :next_tick, nil, 1, id, tick] or " \
                   "[:ctrl_r_reset, :now, nil, 1, id, tick]. Correct the line or record the replay again.",
                   file_name, line_number)
      end
      if tick < ReplayFile::FIRST_TICK
        file_error("The replay file #{file_name}, line #{line_number}, holds an entry at tick #{tick}: " \
                   "#{shown_line(line)}. A recording's first entries, the input before the game's tick 0, are at " \
                   "tick -1 and none is earlier. Correct the line or record the replay again.", file_name, line_number)
      end
      { id: id, name: name, value_1: value_1, value_2: value_2, value_3: value_3, value_count: count, tick: tick }
    end

    def self.whole_entry_number(value, what, line, file_name, line_number)
      number = whole_number(value)
      return number if number
      file_error("Unable to parse replay entry #{line}: its #{what} #{value.inspect} is not a whole number: a recording " \
                 "writes its #{what} as one, such as 12 (never 12.0 or 12.5). Correct the line or record the replay again.",
                 file_name, line_number)
    end

    # A line as a message shows it: a NUL the log would drop is written \0, and a long line is cut.
    SHOWN_LINE_MAX = 300

    def self.shown_line(line)
      line = QVK::Text.fields(line, "\0").join("\\0") if line.index("\0")
      line.length > SHOWN_LINE_MAX ? "#{line[0, SHOWN_LINE_MAX]}... (#{line.length} characters)" : line
    end

    def self.bad_entry(line, file_name, line_number, count)
      file_error("The replay file #{file_name}, line #{line_number}, holds an entry of #{count} values: " \
                 "#{shown_line(line)}. An entry has 6 values, [event, value_1, value_2, value_count, id, tick], or 7, " \
                 "[event, value_1, value_2, value_3, value_count, id, tick]. Correct the line or record the replay " \
                 "again.", file_name, line_number)
    end

    def self.file_error(message, file_name, line_number = nil)
      raise ReplayFileError.new(message, file_name, line_number)
    end

    # A generator of its own for the engine's needs (such as request ids) during a recording or a
    # replay: drawing from it leaves the game's seeded sequence untouched.
    def self.engine_rand(max = 2**30)
      @engine_rand_state ||= (Time.now.to_i ^ (Time.now.usec << 8) ^ 0x2545f491) & 0xffffffff
      @engine_rand_state = 1 if @engine_rand_state == 0
      x = @engine_rand_state
      x ^= (x << 13) & 0xffffffff
      x ^= x >> 17
      x ^= (x << 5) & 0xffffffff
      @engine_rand_state = x
      x % max
    end

    private

    # A start that waits for the pass to end is given up (the recording is stopped or cancelled in
    # the same pass): the restart that ending asks for drops the callbacks kept for the start, as it
    # drops every other.
    def drop_start_pending
      @runtime.__callbacks_for_restart__ if @start_pending
      @start_pending = nil
    end

    # The game restarts once a recording ends. Ended from the game's part of a pass (tick, or a
    # callback scheduled for the tick), the restart waits for the pass to end, as a start does: the
    # rest of that tick, what it draws and the screenshots it asks for, belong to the game that
    # was recorded.
    def restart_game
      if @runtime.__game_pass_running__?
        @restart_pending = true
      else
        @runtime.__reset__
      end
    end

    def complete_replay
      @replay_completed_successfully = true
      @runtime.log_info("Checking callback provided by ~QVK.recording.on_replay_completed_successfully(&block)~.")
      if @replay_completed_successfully_block
        @runtime.log_info("Callback found. Invoking ~callback.call(args)~.")
        begin
          @replay_completed_successfully_block.call(@runtime.args)
        rescue Exception => e
          @exception_in_completed_successfully_block = e
        end
      else
        @runtime.log_info("No callback found.")
      end
      @replay_completed_at = Kernel.global_tick_count
      stop_replay("Replay completed [#{@replay_file_name}]. To rerun, bring up the Console and press enter.")
      @runtime.simulation_speed = 1
    end

    def note_ignored(recorded)
      if recorded
        @last_recorded_input_was_ignored = false
        @last_recorded_input_was_ignored_at = nil
      else
        @last_recorded_input_was_ignored = true
        @last_recorded_input_was_ignored_at ||= recording_tick
      end
      recorded
    end

    def recent?(global_at)
      !global_at.nil? && Kernel.global_tick_count - global_at <= RECENT_TICKS
    end

    def toggle_keys
      console = @runtime.console
      console && console.respond_to?(:console_toggle_keys) ? console.console_toggle_keys : []
    end

    # The command to run next, offered in the console's prompt (opening it unless silent); it enters
    # the history only if the developer runs it.
    def console_command(command, silent: false)
      console = @runtime.console
      return unless console
      console.__suggest_command__(command, nil, open_console: !silent)
    end
  end

  # Shortcuts: $replay.start and $replay.stop.
  module Replay
    def self.start(file_name = nil, speed: 1)
      $recording.start_replay(file_name, speed: speed)
    end

    def self.stop
      $recording.stop_replay
    end
  end
end

$replay = QVK::Replay
