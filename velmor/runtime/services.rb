# The runtime's thin services for games and tools: files and data, the console, recording and
# replay, the cursor, URLs and shell commands, source search for the console's error help, and a
# few switches. Each forwards to FFI::File, FFI::Misc, FFI::Draw, the console or the recording and
# adds only a default, a guard or a message. Simulation thread.
module QVK
  class Runtime
    module Services
      # ---- files and data

      # The entries of a directory of the game, wherever the game directory lies and however its
      # path was written: what write_file writes there and stat_file and delete_file see.
      def list_files(path)
        return @ffi_file.list(path.to_s) if __mobile_platform__?
        @ffi_file.list_game_dir(path.to_s)
      end

      # The file write_file and append_file write, below the game directory wherever that lies;
      # nothing when it is not there.
      def delete_file(path)
        @ffi_file.delete_game_file(path)
        nil
      end

      alias delete_file_if_exist delete_file

      def delete_file_if_exist?(path)
        delete_file_if_exist(path)
        true
      end

      def load_image(path)
        @ffi_file.load_image(path)
      end

      def get_pixels(path)
        pixels, w, h = load_image(path)
        { pixels: pixels, w: w, h: h }
      end

      def get_base_dir
        (@ffi_file.get_base_dir || "").strip
      end

      # The game id the engine read from metadata/game_metadata.txt at start, which names this run's
      # log file: its own reading (keys in any case, blanks around "=", the last line of a key
      # winning), not a second reading of the file that could find another value.
      def get_game_id
        id = @ffi_misc.cvar_get("game_metadata.gameid")
        id.is_a?(String) ? id : "hello-SDL"
      end

      # ---- console

      def enable_console
        @console.enable
      end

      alias enable_console! enable_console

      def disable_console
        disable_reset_via_ctrl_r
        @console.disable
      end

      alias disable_console! disable_console

      def toast(id, message)
        @console.toast(id, message)
      end

      def print_console_activation_help
        return if @no_tick
        log_once(:hello_world, "* INFO: Hello World!\n" \
                               "This is the Velmorandi Console.\n" \
                               "Type \"docs\" and press the ENTER key for documentation.\n" \
                               "This notification will not be displayed when you release your game " \
                               "(it only displays during development).")
      end

      # A clickable console logo at the top right while the console is hidden (development only).
      def console_button_primitive
        return nil if @production || @console.visible?
        grid = @args.grid
        @console_button ||= { x: grid.right - 55, y: grid.top - 50, w: 50, h: 50,
                              path: @console.logo || QVK::Console::LOGO, a: 80 }
        mouse = @args.inputs.mouse
        if mouse.click && mouse.click.inside_rect?(@console_button)
          mouse.click = nil
          show_console
        end
        @console_button
      end

      # ---- recording and replay

      def stop_recording(path = nil)
        @recording.stop_recording(path)
      end

      def cancel_recording
        @recording.cancel_recording
      end

      def stop_replay
        @recording.stop_replay
      end

      def stage_replay_values
        @recording.stage_replay_values
      end

      def reset_and_replay(path = "last_replay.txt", speed: 1, force: false, &block)
        return if @production && !force
        slowmo!(1, false)
        return reset if @paused
        if @reset_and_replay_raised
          @reset_and_replay_raised = false
          return
        end
        if @inside_tick
          @reset_and_replay_raised = true
          raise "* ERROR: Can't call reset_and_replay inside tick.\n" \
                "The ~reset_and_replay~ method is designed to be called\n" \
                "outside of tick. For example:\n" \
                "#+begin_src\n" \
                "  def tick args\n" \
                "    # ...\n" \
                "  end\n" \
                "\n" \
                "  $qvk.reset_and_replay \"replay.txt\", speed: 2\n" \
                "#+end_src\n"
        end
        return if __replay_settling__?
        if @recording.is_replaying?
          @recording.stop_replay
          @recording.replay_stopped_at = nil if @recording.respond_to?(:replay_stopped_at=)
        end
        reset
        @simulation_speed = speed
        @recording.replay_next_tick(path, speed: speed, &block)
      end

      # Before global tick 60, while recording, and in the tick a recording or replay ended or a
      # replay began, a replay request would race the recorder.
      def __replay_settling__?
        return true if Kernel.global_tick_count < 60 || @recording.is_recording?
        now = Kernel.global_tick_count
        %i[recording_stopped_at replay_completed_at replay_started_at].any? do |name|
          @recording.respond_to?(name) && @recording.send(name) == now
        end
      end

      # ---- cursor, window-side calls, URLs and commands

      def hide_cursor
        return unless @cursor_shown
        if @console.visible?
          @ffi_draw.toggle_cursor(true)
          return
        end
        @cursor_shown = false
        @ffi_draw.toggle_cursor(false)
      end

      def cursor_shown?
        @cursor_shown ? true : false
      end

      def set_system_cursor(name)
        @ffi_draw.set_system_cursor(name.to_s)
      end

      def set_cursor(path, hot_x = 0, hot_y = 0)
        @ffi_draw.set_cursor(path, hot_x, hot_y)
      end

      def set_mouse_grab(value)
        return if @mouse_grab == value
        @mouse_grab = value
        @ffi_draw.set_mouse_grab(value.to_i)
      end

      # The URL is handed to the desktop's handler as one argument; it never passes a shell.
      def openurl(url)
        @ffi_draw.openurl(url.to_s)
      end

      alias open_url openurl

      def mailto(email:, subject:, body: nil, exception: nil)
        openurl("mailto:#{email}?subject=#{subject}&body=#{body}")
      end

      def simulate_render_targets_reset
        @ffi_draw.simulate_render_targets_reset
      end

      def simulate_render_device_reset
        @ffi_draw.simulate_render_device_reset
      end

      # Runs a command line through the system shell and returns its output. The game's own text is
      # the whole command: nothing from outside the game is spliced into it here.
      def exec(command)
        `#{command}`
      end

      def system(command)
        puts exec(command)
      end

      # ---- source search for the console's error help

      GREP_SOURCE_FILES = ["app/main.rb", "app/tests.rb", "app/test.rb"].freeze

      def grep_source(*pairs)
        if pairs.empty?
          return "No search parameters were provided. The request to search came from #{self.class} with value #{self}."
        end
        hits = (GREP_SOURCE_FILES + (@required_files || [])).uniq.flat_map { |path| grep_source_file(path, pairs) }
        return "No recommendations available. Searching the code yielded no results." if hits.empty?
        help = ""
        unless @grep_source_help_shown
          @grep_source_help_shown = true
          help = "You can run this search again by putting the following in =repl.rb= and opening the Console:\n" \
                 "#+begin_src\n" \
                 "  puts $qvk.grep_source(#{pairs.inspect[1..-2]})\n" \
                 "#+end_src\n"
        end
        "Here is a search of the source code:\n\n#{hits.join("\n")}\n\n#{help}"
      end

      def grep_source_file(path, pairs)
        return [] unless path.to_s.end_with?(".rb")
        text = @ffi_file.read(path)
        return [] unless text
        hits = []
        text.split("\n").each_with_index do |raw, index|
          line = __collapse_blanks__(raw)
          number = index + 1
          pairs.each do |term, recommendation|
            next if ignore_search_term?(term) || !line.include?(term.to_s)
            hits << "#{path}, line #{number}: #{line.strip}"
            next if recommendation.nil? || recommendation.to_s.empty?
            hits << " recommendation: #{recommendation} (#{path}, #{number})"
          end
        end
        hits.uniq
      end

      # Runs of 2 to 7 blanks count as one; a longer run as one per started group of seven.
      def __collapse_blanks__(line)
        out = ""
        run = 0
        line.each_char do |c|
          if c == " "
            run += 1
            next
          end
          out << " " * (run / 7 + (run % 7 > 0 ? 1 : 0)) if run > 0
          run = 0
          out << c
        end
        out << " " * (run / 7 + (run % 7 > 0 ? 1 : 0)) if run > 0
        out
      end

      def ignore_search_term?(term)
        term = term.to_s
        term.length < 3 || term == "state".delete(".")
      end

      def autocomplete_methods
        methods - QVK::Runtime::Deprecated.instance_methods
      end

      # ---- other switches

      def register_cvar(name, description, type, default)
        @ffi_misc.cvar_register(name, description, type.to_s, default.to_s)
      end

      def is_vr
        @vrmode.to_i > 0
      end

      def queue_key_up(key)
        @key_up_queue << key.to_sym
      end

      def open_docs
        openurl(get_game_dir_url("../docs/static/docs.html"))
      end

      def export_docs!
        Kernel.export_docs!
      end

      def disable_controller_config!
        disable_controller_config
      end

      def enable_controller_config!
        enable_controller_config
      end

      # The development API asks for globals by name: only a plain global variable name is read, so
      # a request can never make this evaluate other code.
      def __global_variable_get__(name)
        name = name.to_s
        return "" unless global_variables.include?(name.to_sym) && __plain_global_name__?(name)
        eval(name).to_s
      rescue Exception
        ""
      end

      def __plain_global_name__?(name)
        return false unless name.length > 1 && name[0] == "$"
        name[1..-1].each_char.all? { |c| c == "_" || ("a".."z").include?(c.downcase) || ("0".."9").include?(c) }
      end
    end
  end
end

module QVK
  class Runtime
    # The window switches of the command line: --window_scale 1.5, --window_position_x 10 ...
    def self.argv_window_scale(argv)
      value = parse_cli_argument(argv, :window_scale)
      value.nil? ? 1.0 : value.to_f
    end

    def self.argv_window_position_x(argv)
      parse_cli_argument_i(argv, :window_position_x, -1)
    end

    def self.argv_window_position_y(argv)
      parse_cli_argument_i(argv, :window_position_y, -1)
    end
  end
end
