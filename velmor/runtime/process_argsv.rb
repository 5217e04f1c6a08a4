# The framework's side of the command line: the joined argument String parsed into switches, and
# the development switches acted on once the game runs (speed, scale, record, replay, eval, test,
# no-tick).
module QVK
  class Runtime
    module ProcessARGSV
      # A run does one of these, the first given in this order; the others given are named in the log.
      RUN_SWITCHES = [:record, :replay, :eval, :test].freeze

      def cli_arguments
        @cli_arguments ||= QVK::Runtime.__parse_cli_pairs__(@argv).map { |key, value| [key.to_sym, value] }.to_h
      end

      def process_argsv
        return if @argsv_processed
        cli = cli_arguments
        speed = (cli[:speed] || "1").to_i.abs
        @simulation_speed = speed == 0 ? 1 : speed
        set_window_scale(cli[:scale].to_f) if cli.key?(:scale)
        if cli.key?(:record)
          @argsv_processed = true
          seed = cli[:seed] || 100
          log_info("--record switch found. Recording will be started with a seed value of #{seed} (--seed).")
          __log_switches_not_acted_on__(cli, :record)
          start_recording(seed.to_i)
        elsif cli.key?(:replay)
          return if Kernel.global_tick_count < 0
          @argsv_processed = true
          file = cli[:replay] || "last_replay.txt"
          log_info("--replay switch found. Replay will be started using file [#{file}] (--replay FILENAME) " \
                   "with replay speed [#{@simulation_speed}] (--speed SPEED).")
          __log_switches_not_acted_on__(cli, :replay)
          __start_cli_replay__(file)
        elsif cli.key?(:eval)
          @argsv_processed = true
          path = cli[:eval].to_s
          log_info("--eval switch found. Executing code inside of #{path} before first tick executes.", "Engine")
          __log_switches_not_acted_on__(cli, :eval)
          file, problem = __cli_game_file__(:eval, path)
          @eval_path = file
          if cli.key?(:"no-tick")
            log_info("--no-tick switch found. Exiting.", "Engine")
            @no_tick = true
            # Without the file nothing would ever end this run: fail it instead of idling.
            __fail_cli_run__(problem) if problem
          elsif problem
            # A ticking game gets it as it gets an error in its tick, once it has loaded (its
            # unhandled_exception hook is defined by then): shown and paused on, or handed to the hook.
            @eval_file_error = RuntimeError.new(problem)
          end
        elsif cli.key?(:test)
          @argsv_processed = true
          path = cli[:test].to_s
          log_info("--test switch found. Executing code inside of =#{path}=.")
          __log_switches_not_acted_on__(cli, :test)
          @no_tick = true
          @test_path, problem = __cli_game_file__(:test, path)
          # Nothing would ever end this run: fail it instead of idling.
          __fail_cli_run__(problem) if problem
        else
          @argsv_processed = true
        end
      end

      # The file an --eval or --test path names, as [the path the file system takes, nil], or [nil,
      # the error line that says why it is not loaded]: a path that leaves the game directory is
      # refused before anything reads it, and a path that holds something other than a readable
      # file (a symbolic link, a directory) is named with what it holds, in that one line.
      def __cli_game_file__(switch, path)
        file = __game_file_path__(path)
        refused = if file.nil?
                    "climbs out of its directory with \"..\""
                  elsif file.empty? && !path.empty?
                    "names the game directory itself, not a file in it"
                  else
                    @ffi_file.write_refusal(file)
                  end
        if refused
          return [nil, "* ERROR: --#{switch} #{path} is refused: the path #{refused}. --#{switch} loads only a file " \
                       "inside the game directory (#{get_game_dir}), named relative to it."]
        end
        text, why = @ffi_file.read_or_why(file)
        return [file, nil] if text
        unless why
          return [nil, "* ERROR: --#{switch} file does not exist: #{path} (the path is relative to the game " \
                       "directory #{get_game_dir}). Correct the path after --#{switch} and run again."]
        end
        fix = if why.include?("symbolic link")
                "Name the file the link leads to instead, or put the file itself at that path"
              else
                "Put a regular file at that path, or name one"
              end
        [nil, "* ERROR: --#{switch} #{path} cannot be read: #{why}. #{fix}, and run again."]
      end

      # A run asked to replay a file it cannot replay would play the game unattended or wait on the
      # paused exception forever: it fails instead, naming the file and the line.
      def __start_cli_replay__(file)
        @recording.replay_ends_run_on_error!
        started = start_replay(file, speed: @simulation_speed)
        return unless started == false
        problem = @recording.replay_file_problem
        why = if problem
                "#{problem} (in the game directory #{get_game_dir})"
              else
                "the game directory #{get_game_dir} holds no such file (the name is relative to it, without ..)"
              end
        __fail_cli_run__("* ERROR: --replay file #{file} cannot be read: #{why}.\n" \
                         "Name a replay file there, or record one with --record (each recording is also saved " \
                         "as last_replay.txt).")
      rescue QVK::Recording::ReplayFileError => e
        where = e.line_number ? "#{file}, line #{e.line_number}" : file
        __fail_cli_run__("* ERROR: --replay file #{where} cannot be replayed: #{e.message}\n" \
                         "Record the replay again with --record#{e.line_number ? ', or correct that line' : ''}.")
      end

      # One warning per switch of RUN_SWITCHES that was given but is not acted on, naming the one
      # that is (acted).
      def __log_switches_not_acted_on__(cli, acted)
        RUN_SWITCHES.each do |switch|
          next if switch == acted || !cli.key?(switch)
          log_warn("#{__switch_as_given__(cli, switch)} is not acted on: --#{acted} was given too and comes first " \
                   "(a run acts on only one of --record, --replay, --eval, --test: the first given, in this order).",
                   "Engine")
        end
      end

      def __switch_as_given__(cli, switch)
        cli[switch] ? "--#{switch} #{cli[switch]}" : "--#{switch}"
      end

      # A file named on the command line relative to the game directory, as the file system takes it:
      # the "." steps and doubled slashes a shell path may hold left out (./setup.rb, lib/./x.rb), and
      # each ".." step taken back on the name (lib/../setup.rb is setup.rb). nil for a path whose ".."
      # steps climb above the game directory (../x.rb), "" for one that names the directory itself;
      # an absolute path is kept for the refusal that names it.
      def __game_file_path__(path)
        return path if path.start_with?("/")
        kept = []
        path.split("/").each do |part|
          next if part == "." || part.empty?
          if part == ".."
            return nil if kept.empty?
            kept.pop
          else
            kept << part
          end
        end
        kept.join("/")
      end

      def tick_argv
        tick_argv_eval_path
        tick_argv_test_path
        tick_argv_replay_load
      end

      # Whether the run replays a file named on the command line (--replay, which --record overrides):
      # such a run checks the game for a script, which an error must fail instead of pausing it.
      def __replay_run__?
        cli = cli_arguments
        cli.key?(:replay) && !cli.key?(:record)
      end

      # A --replay run whose game did not load would wait for a corrected file that nobody writes,
      # also when the game's own unhandled_exception hook took the failure (it has seen it by now).
      def tick_argv_replay_load
        return unless @load_status == :main_rb_load_error_shown && !@replay_run_failed && __replay_run__?
        @replay_run_failed = true
        __fail_cli_run__(__cli_run_failure_message__(@load_status_exception))
      end

      # True once the loaded file's history shows its load completed; loads it the first time. The
      # file, and what it requires for the first time as it loads, belong to how the run started:
      # no source backup is made of them (only a save while the game runs makes one).
      def __startup_file_loaded__?(path)
        unless @reload_list_history[path]
          begin
            @loading_startup_file = true
            require(path)
          ensure
            @loading_startup_file = false
          end
          return false
        end
        @reload_list_history[path][:history].any? { |e| e[:event] == :reload_completed }
      end

      # True while an --eval file is still to be loaded: the game's load failure waits for it.
      def __startup_eval_pending__?
        @eval_path && !@reload_list_history[@eval_path] ? true : false
      end

      def tick_argv_eval_path
        if @eval_file_error && (@load_status == :ready || @load_status == :main_rb_load_error_shown)
          error = @eval_file_error
          @eval_file_error = nil
          raise error
        end
        return unless @eval_path
        begin
          return unless __startup_file_loaded__?(@eval_path)
        rescue Exception => e
          path = @eval_path
          # Tried once: a file that does not parse would otherwise be required again every step.
          @eval_path = nil
          # A ticking game shows the exception and waits for a fix; a run that only loads the file
          # has failed.
          raise e unless @no_tick
          __fail_cli_run__("* ERROR: --eval file #{path} failed to load.\n#{e}")
          return
        end
        if @no_tick
          # A run without ticks waits for the callbacks the file scheduled, then ends.
          return unless quit_after_startup_eval?
          request_quit
        end
        @eval_path = nil
      end

      def tick_argv_test_path
        return unless @test_path
        # Tests of a game that did not load would run against part of its code, or none of it.
        # The failure has been through the exception handler by now; the game's own
        # unhandled_exception hook may have let the run go on.
        if __game_load_failed__?
          @test_path = nil
          __fail_cli_run__(__cli_run_failure_message__(@load_status_exception))
          return
        end
        begin
          return unless __startup_file_loaded__?(@test_path)
        rescue Exception => e
          path = @test_path
          @test_path = nil
          __fail_cli_run__("* ERROR: --test file #{path} failed to load.\n#{e}")
          return
        end
        @test_path = nil
        $tests.start
        if $tests.failed.empty?
          request_quit
        else
          __fail_cli_run__("* ERROR: #{$tests.failed.length} test(s) failed.")
        end
      end

      def quit_after_startup_eval?
        return false unless @no_tick
        return true if @scheduled_callbacks.empty?
        Kernel.tick_count > @scheduled_callbacks.keys.max + 1
      end

      def __game_load_failed__?
        @load_status == :main_rb_load_failed || @load_status == :main_rb_load_error_shown
      end

      # The error line that ends a run without ticking (--test, --eval --no-tick), or a --replay run,
      # on an exception: the run, where the exception arose in the game's files, its message, and
      # what to do; for a replay, which nobody watches, also the exception's backtrace.
      def __cli_run_failure_message__(e)
        cli = cli_arguments
        replay = __replay_run__?
        run = if replay
                "--replay #{cli[:replay] || 'last_replay.txt'}"
              elsif cli.key?(:test)
                "--test #{cli[:test]}"
              else
                "--eval #{cli[:eval]} --no-tick"
              end
        file, line, message = __game_error_site__(e)
        site = file ? "#{file}, line #{line}: " : ""
        fix = file ? "Correct #{file}, line #{line}" : "Correct the game"
        trace = replay ? __cli_run_backtrace__(e) : ""
        if __game_load_failed__? && e.equal?(@load_status_exception)
          ran = cli.key?(:test) && !replay ? "ran no tests" : "ends"
          "* ERROR: #{run} #{ran}: the game did not load. #{site}#{message}\n#{trace}" \
            "#{fix} and run again (a run without #{run.split(' ').first} shows the same error in the console)."
        elsif replay
          raised = __innermost_exception__(e)
          "* ERROR: #{run} ends: the game raised an error at its tick #{Kernel.tick_count}. #{site}" \
            "#{QVK.module_name(raised.class)}: #{raised.message.to_s.strip}\n#{trace}" \
            "#{fix} and run again; the whole error is in logs/exceptions/current.txt."
        else
          "* ERROR: #{run} ends: #{site}#{e.class}: #{message}\n" \
            "#{fix} and run again; the whole error is in logs/exceptions/current.txt."
        end
      rescue Exception
        # The run must end whatever the exception looks like.
        "* ERROR: the run ends on the error above, which it does not handle."
      end

      # The first lines of the backtrace of the exception the game raised (the innermost of a load
      # failure), one a line, each ending in a line end; "" when it has none.
      def __cli_run_backtrace__(e)
        e = __innermost_exception__(e)
        frames = e.is_a?(Exception) ? (e.backtrace || []) : []
        frames.first(10).map { |frame| "  #{frame}\n" }.join
      end

      # A load failure's innermost exception (what the game's file raised); any other exception itself.
      def __innermost_exception__(e)
        e = e.inner_exception while e.is_a?(QVK::Runtime::LoadError) && e.inner_exception.is_a?(Exception)
        e
      end

      # [file, line, message]: where an exception arose in the game's own files and the first line
      # of its message. A load failure is looked at through to its innermost exception; a file that
      # does not parse names the parser's first line; otherwise the first backtrace frame outside
      # the framework. file and line are nil when none is found (a text, or only framework frames).
      def __game_error_site__(e)
        return [nil, nil, e.to_s.strip] unless e.is_a?(Exception)
        e = __innermost_exception__(e)
        lines = e.message.to_s.split("\n").map(&:strip).reject(&:empty?)
        # A load queued while the game runs wraps the message in a line of the framework's own.
        lines.shift if lines.length > 1 && lines.first.start_with?("* EXCEPTION: ~Runtime#add_to_require_queue~")
        first = lines.first.to_s
        parse_prefix = ["** Failed to load/reload ", "** Failed to load "].find { |p| first.start_with?(p) }
        if parse_prefix && lines[1].to_s.start_with?("line ")
          # "** Failed to load app/main.rb." then "line 3:3: syntax error, ..."
          file = first[parse_prefix.length..-1].chomp(".")
          position, detail = lines[1][5..-1].split(": ", 2)
          line = position.to_s.split(":").first
          return [file, line, detail.to_s] if __line_number_text__?(line)
        end
        (e.backtrace || []).each do |frame|
          next if frame.start_with?("velmor/") || frame.start_with?("(")
          file, line = frame.split(":")
          return [file, line, first] if __line_number_text__?(line)
        end
        [nil, nil, first]
      end

      def __line_number_text__?(text)
        text && !text.empty? && text.to_i.to_s == text
      end

      # Ends a run started for a script (to load a file, run tests, replay a file) that cannot
      # succeed: the engine quits in order (the game's shutdown hook, quit!) and the process ends
      # with status 1, the message in the log and on standard error, so that scripts driving the
      # engine see it.
      def __fail_cli_run__(message)
        log_error(message, "Engine")
        # Also where a script that runs the engine looks for why it failed.
        $stderr.write("#{message}\n")
        @ffi_misc.set_exit_status(1)
        request_quit
      end
    end

    # The joined command line as [key text, value] pairs: pieces split at " --", each piece's
    # first word the key (the executable's path becomes "velmorandi"), the rest the value with
    # its blanks as given ("--eval my  notes.rb" names "my  notes.rb").
    def self.__parse_cli_pairs__(argv)
      argv.to_s.split(" --").map do |piece|
        piece = piece.lstrip
        first = QVK::Text.words(piece).first.to_s
        value = piece[first.length..-1].to_s.strip
        value = nil if value.empty?
        if first.include?("velmorandi")
          value ||= "mygame"
          value = "" if value == "./"
          ["velmorandi", value]
        else
          [first, value]
        end
      end
    end

    def self.parse_cli_argument(argv, name, default = nil)
      pairs = __parse_cli_pairs__(argv).map { |key, value| [key.tr("-", "_").to_sym, value] }.to_h
      pairs.key?(name.to_sym) ? pairs[name.to_sym] : default
    end

    def self.parse_cli_argument_i(argv, name, default = 0)
      parse_cli_argument(argv, name, default).to_i
    end
  end
end
