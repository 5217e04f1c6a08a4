# The developer console ($console, $qvk.console): the overlay that slides down over the game, shows
# the log coloured by level and markers, runs Ruby typed at its prompt, keeps the command history in
# logs/console_history.txt, shows toasts and offers a button menu. Runs on the simulation thread from
# the runtime's tick and draws into args.outputs.reserved.
#
# What the console prints goes into its own log at once and into the engine log under the "Console"
# subsystem; the log feeds every other entry back through new_log_entry, which skips that subsystem,
# so a printed line shows once and printing never feeds itself.
module QVK
  class Console
    module ConsoleDeprecated
      def addtext(*_args)
        raise "* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\n"
      end

      def addsprite(*_args)
        raise "* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\n"
      end
    end

    include ConsoleDeprecated

    LOG_SUBSYSTEM = "Console"
    QUIT_COMMANDS = ["quit", ":wq", ":q!", ":q", ":wqa"].freeze
    EXCEPTION_REASONS = [:exception, :exception_on_load].freeze
    # The framework's own logo, built into the engine: no file to miss, so never the missing-image
    # pattern. A game may set `logo` to an image of its own.
    LOGO = "velmor:logo"
    ERROR_WORDS = ["exception:", "error:", "undefined method", "failed", "syntax error", "deprecated",
                   "exception possibly", "exception thrown"].freeze
    TOAST_SIGNATURE_ERROR =
      "* ERROR:\n" \
      "args.qvk.console.toast has the following signature:\n" \
      "\n" \
      "  def toast id, *messages\n" \
      "  end\n" \
      "\n" \
      "The id property uniquely defines the message and must be\n" \
      "a symbol.\n" \
      "\n" \
      "After that, you can provide all the objects you want to\n" \
      "look at.\n" \
      "\n" \
      "Example:\n" \
      "\n" \
      "  args.qvk.console.toast :say_hello,\n" \
      "                        \"Hello world.\",\n" \
      "                          Kernel.tick_count\n" \
      "\n" \
      "Toast messages autohide after 5 seconds.\n" \
      "\n" \
      "If you need to look at something for longer, use\n" \
      "args.qvk.console.perma_toast instead (which you can manually dismiss).\n" \
      "\n"

    attr_accessor :show_reason, :log, :logo, :animation_duration, :max_log_lines, :max_history,
                  :last_command_errored, :last_command, :shown_at, :archived_log, :last_log_lines,
                  :last_log_lines_count, :suppress_left_arrow_behavior, :command_set_at, :toast_ids, :bottom,
                  :font_style, :menu, :toggled_at,
                  :background_color, :text_color, :header_color, :header_2_color, :header_3_color, :code_color,
                  :comment_color, :spam_color, :debug_color, :warn_color, :error_color, :unfiltered_color

    def initialize
      @font_style = FontStyle.new(font: "font.ttf", size_enum: -2, line_height: 1.1)
      @disabled = false
      @visible = false
      @log_offset = 0
      @log_invocation_count = 0
      @log = ["Console ready."]
      @logo = LOGO
      @animation_duration = 60
      @max_log_lines = 1000
      @max_history = 5000
      @archived_log = []
      @last_log_lines = nil
      @last_log_lines_count = 1
      @shown_at = -1
      @toggled_at = nil
      @command_history = []
      @command_history_index = -1
      @nonhistory_input = ""
      @history_fname = "logs/console_history.txt"
      @add_primitive_queue = []
      @clear_logs_request_queue = []
      @toast_ids = []
      @toasted_at = nil
      @toast_duration = 0
      @inertia = 0
      @last_sprite_line = nil
      @last_line_log_index = nil
      @background_color = Color.new([0, 0, 0])
      @text_color = Color.new([255, 255, 255])
      @header_color = Color.new([94, 170, 248])
      @header_2_color = Color.new([216, 95, 135])
      @header_3_color = Color.new([214, 134, 214])
      @code_color = Color.new([210, 168, 255])
      @comment_color = Color.new([0, 200, 100])
      @spam_color = Color.new([160, 160, 160])
      @debug_color = Color.new([0, 255, 0])
      @warn_color = Color.new([255, 255, 0])
      @error_color = Color.new([255, 80, 80])
      @unfiltered_color = Color.new([0, 255, 255])
      @hint_color = Color.new([80, 80, 80])
      @menu = Menu.new(self) if Console.const_defined?(:Menu)
      load_history
    end

    # A rect of the layout grid (row and column from the top left, sizes in cells).
    def self.layout_rect(row:, col:, w:, h:)
      $qvk.args.layout.rect(row: row, col: col, w: w, h: h)
    end

    def self.layout_col_max_index
      $qvk.args.layout.col_max_index
    end

    # ---- printing and the log

    # Prints from inside the framework: to $console when there is one, else to the engine log.
    def self.__print__(text)
      if $console.respond_to?(:__print__)
        $console.__print__(text)
      elsif $qvk
        $qvk.log_info(text.to_s)
      end
      nil
    end

    def __print__(text)
      add_text(text)
      $qvk.log_info(text.to_s, LOG_SUBSYSTEM) if $qvk
      nil
    end

    # What Tab offers after "object.": the object's own completion list (entities list their
    # attributes); nothing for an object that cannot say.
    def self.__autocomplete_methods_of__(object)
      __answers__?(object, :autocomplete_methods) ? object.autocomplete_methods : []
    end

    # respond_to? that counts an object whose respond_to_missing? fails as not answering.
    def self.__answers__?(object, name)
      object.respond_to?(name)
    rescue StandardError
      false
    end

    def add_text(obj, color_index = -1)
      color_index = color_index.to_i
      color_index = -1 if color_index < -1
      color_index = 5 if color_index > 5
      text = obj.to_s
      color_index = 2 if color_index == -1 && text.start_with?("!c!")
      prefix = color_index == -1 ? "" : "!c!#{color_index}"
      @log_invocation_count += 1
      lines = []
      text.split("\n").each do |line|
        wrap(line, console_text_width).each { |wrapped| lines << "#{prefix}#{wrapped}" }
      end
      if !lines.empty? && lines == @last_log_lines && @last_line_log_index &&
         @log.length == @last_line_log_index + lines.length
        @last_log_lines_count += 1
        lines.length.times { @log.pop }
        @log.concat(lines[0..-2])
        @log << "#{lines[-1]} (#{@last_log_lines_count})"
        return
      end
      lines.each do |line|
        @log.shift while @log.length > @max_log_lines
        @log << line
      end
      # Where this copy starts, taken after the appends: dropping the oldest lines moves it.
      @last_line_log_index = @log.length >= lines.length ? @log.length - lines.length : nil
      @last_log_lines = lines
      @last_log_lines_count = 1
      nil
    end

    def add_sprite(hash)
      @log_invocation_count += 1
      hash[:id] ||= "id_#{hash[:path]}_#{Time.now.to_i}".to_sym
      if @last_sprite_line && @last_sprite_line[:id] == hash[:id] && @log[@last_sprite_line[:index]].equal?(@last_sprite_line[:hash])
        @log[@last_sprite_line[:index]] = hash
      else
        @log.shift while @log.length > @max_log_lines
        @log << hash
      end
      @last_sprite_line = { id: hash[:id], index: @log.index { |l| l.equal?(hash) }, hash: hash }
      @last_log_lines = nil
      nil
    end

    def add_primitive(obj, global_at: nil)
      @add_primitive_queue << { primitive: obj, global_at: global_at || Kernel.global_tick_count }
      nil
    end

    def clear_logs(global_at: Kernel.global_tick_count)
      @clear_logs_request_queue << global_at
      nil
    end

    def clear
      @archived_log.clear
      @log.clear
      @last_log_lines = nil
      @last_line_log_index = nil
      prompt.clear
      :console_silent_eval
    end

    def process_add_primitive_queue
      due, @add_primitive_queue = @add_primitive_queue.partition { |q| q[:global_at] <= Kernel.global_tick_count }
      due.each { |q| q[:primitive].is_a?(Hash) ? add_sprite(q[:primitive]) : add_text(q[:primitive]) }
    end

    def process_clear_logs_request_queue
      due, @clear_logs_request_queue = @clear_logs_request_queue.partition { |at| at <= Kernel.global_tick_count }
      return if due.empty?
      @log.clear
      @archived_log.clear
      @last_log_lines = nil
      @last_line_log_index = nil
    end

    # ---- showing and hiding

    # A reason given while already open replaces the old one; none keeps it (a toast or an
    # exception that puts a command into the prompt keeps its reason). An exception scrolls to the
    # newest line, where its text is, however far the log was scrolled up before.
    def show(reason = nil)
      @shown_at = Kernel.global_tick_count
      @show_reason = reason if reason || hidden?
      scroll_to_bottom if EXCEPTION_REASONS.include?(reason)
      toggle if hidden?
      nil
    end
    alias open show

    def hide
      return nil unless visible?
      toggle
      @archived_log.concat(@log)
      @archived_log = @archived_log.last(1000) if @archived_log.length > 1000
      @log = []
      @log_offset = 0  # the lines it counted up from are gone
      @last_log_lines = nil
      @last_line_log_index = nil
      @show_reason = nil
      clear_toast
      nil
    end
    alias close hide

    def toggle
      if @visible
        $qvk.hide_cursor if !@cursor_visibilty_before_show && $qvk.respond_to?(:hide_cursor)
      else
        @cursor_visibilty_before_show = $qvk.respond_to?(:cursor_shown?) ? $qvk.cursor_shown? : true
        $qvk.show_cursor if $qvk.respond_to?(:show_cursor)
      end
      @visible = !@visible
      @toggled_at = Kernel.global_tick_count
      # The event bridge keeps the game's own keys across the console (QVK::Runtime::CBridge).
      $qvk.__console_toggled__(@visible) if $qvk.respond_to?(:__console_toggled__)
      nil
    end

    def visible?
      @visible ? true : false
    end

    def hidden?
      !visible?
    end

    def ready?
      visible? && !@toggled_at.nil? && Kernel.global_tick_count - @toggled_at >= @animation_duration
    end

    def disable
      @disabled = true
    end

    def enable
      @disabled = false
    end

    def disabled?
      @disabled ? true : false
    end

    def console_toggle_keys
      [:backtick, :tilde, :superscript_two, :section_sign, :ordinal_indicator, :circumflex]
    end

    def console_toggle_key_down?(args)
      key_down = args.inputs.keyboard.key_down
      console_toggle_keys.any? { |k| key_down.send(k) }
    end

    # ---- toasts

    def toast(id, *messages)
      toast_extended(id, nil, *messages)
    end

    def perma_toast(id, *messages)
      toast_extended(id, 600, *messages)
    end

    def toast_extended(id, duration, *messages)
      raise TOAST_SIGNATURE_ERROR unless id.is_a?(Symbol)
      return nil if currently_toasting? || @toast_ids.include?(id)
      @toasted_at = Kernel.global_tick_count
      QVK::Log.puts_once_info(:perma_toast_tip, "Use $console.perma_toast to show the toast for longer.")
      time = 5
      add_text("* toast :#{id}")
      $qvk.log_info("* TOAST: :#{id}", LOG_SUBSYSTEM) if $qvk
      messages.each do |message|
        time += wrap(message.to_s, console_text_width).length
        add_text("** #{message}")
        $qvk.log_info("** #{message}", LOG_SUBSYSTEM) if $qvk
      end
      show(:toast)
      @toast_duration += (duration || time)
      @toast_ids << id
      __suggest_command__("$qvk.console.hide")
      nil
    end

    # A console that is open only for the toast closes with it: without a toast time nothing else
    # would ever close it (a hot reload clears the toast while it shows).
    def clear_toast
      showing = visible? && @show_reason == :toast
      @toasted_at = nil
      @toast_duration = 0
      hide if showing
      nil
    end

    def clear_toasts
      clear_toast
    end

    def currently_toasting?
      visible? && @show_reason == :toast && !@toasted_at.nil? && Kernel.global_tick_count - @toasted_at < 300
    end

    # ---- commands into the prompt and the history

    def set_command_extended(options)
      options = { command: "puts 'Hello World'", histories: [], show_reason: nil, force: false }.merge(options)
      command = options[:command].to_s
      @command_history.unshift(*options[:histories].map(&:to_s).reverse) unless options[:histories].empty?
      @command_history.unshift(command) unless @command_history.first == command
      @command_history.pop while @command_history.length > @max_history
      put_into_prompt(command, options[:force])
      save_history
      nil
    end

    # A command the engine offers (the reset after a game's exception, a recording's stop, the next
    # step of a wizard) waits in the prompt only, and opens the console unless open_console is
    # false: the history keeps what the developer ran, and Enter puts it there as it does any command.
    def __suggest_command__(command, reason = nil, open_console: true)
      put_into_prompt(command.to_s, false)
      show(reason) if open_console
      nil
    end

    def set_command_with_history_silent(command, histories, reason = nil)
      set_command_extended(command: command, histories: histories, show_reason: reason)
    end

    def set_command_silent(command, reason = nil)
      set_command_extended(command: command, histories: [], show_reason: reason)
    end

    def set_command_with_history(command, histories, reason = nil)
      set_command_with_history_silent(command, histories, reason)
      show(reason)
    end

    def set_command(command, reason = nil)
      set_command_silent(command, reason)
      show(reason)
    end

    def system_command
      $qvk.platform == "Mac OS X" ? "open" : "start"
    end

    def set_system_command(command, reason = nil)
      __suggest_command__("$qvk.system #{"#{system_command} #{command}".inspect}", reason, open_console: false)
    end

    def command_history
      @command_history
    end

    # Nothing is written before the first command, so a run that never used the console leaves no file.
    def save_history
      return if !$qvk || @command_history.empty?
      $qvk.write_file_root(@history_fname, @command_history.reverse.join("\n"))
    rescue Exception
      nil
    end

    # A file longer than the history keeps its newest lines: those are its last.
    def load_history
      @command_history = []
      text = $qvk && $qvk.ffi_file.read(@history_fname)
      return unless text
      text = text.chomp("\n").chomp("\r")
      text.split("\n").reverse_each do |line|
        line = line.chomp("\n").chomp("\r")
        next if line.empty?
        break if @command_history.length >= @max_history
        @command_history << line
      end
      @command_history.uniq!
    rescue Exception
      nil
    end

    # ---- scrolling

    def scroll_to_bottom
      @log_offset = 0
    end

    def scroll_up_full
      scroll_up(lines_on_one_page)
    end

    def scroll_up_half
      scroll_up(lines_on_one_page.idiv(2))
    end

    def scroll_down_full
      scroll_down(lines_on_one_page)
    end

    def scroll_down_half
      scroll_down(lines_on_one_page.idiv(2))
    end

    def console_text_width
      @console_text_width ||= ($qvk.logical_width - 20).idiv(@font_style.letter_size[:w])
    end

    def prompt
      @prompt ||= Prompt.new(font_style: @font_style, text_color: @text_color, console_text_width: console_text_width)
    end

    def current_input_str
      prompt.current_input_str
    end

    def current_input_str=(text)
      prompt.current_input_str = text
    end

    def log_offset
      @log_offset
    end

    # ---- the tick

    def tick(args)
      if @disabled
        if console_toggle_key_down?(args) && !@disabled_notice_shown
          @disabled_notice_shown = true
          $qvk.notify!("Console is currently disabled (this message will not show up in a production build).")
        end
        return
      end
      begin
        render(args)
        process_inputs(args)
        return unless should_tick?
        calc(args)
        prompt.tick
        process_add_primitive_queue
        process_clear_logs_request_queue
        @menu.tick(args) if @menu
      rescue Exception => e
        fatal = "* FATAL: The QVK::Console console threw an unhandled exception and has been reset. " \
                "You should report this exception (along with reproduction steps) to Velmorandi."
        begin
          __print__(e.to_s)
          __print__(fatal)
          __print__($qvk.__backtrace_to_org__(e))
        rescue Exception
          nil
        end
        disable
        $stdout.puts(e.to_s)
        $stdout.puts(fatal)
      end
    end

    def should_tick?
      !@toggled_at.nil? && slide_progress > 0 && !@disabled && visible?
    end

    def calc(_args)
      if @show_reason == :toast && @toasted_at && Kernel.global_tick_count - @toasted_at >= @toast_duration * 60
        hide
      end
      if !$qvk.paused && EXCEPTION_REASONS.include?(@show_reason)
        hide
      end
      files = $qvk.files_reloaded
      if files && !files.empty?
        clear_toast
        @toast_ids.clear
      end
    end

    # The keys of a tick in which the console is open, and of the tick in which it closes, are the
    # console's: the game's tick after this one finds every key set empty (the event bridge keeps
    # the repeats and the release of a key pressed while the console was open from the game too).
    def process_inputs(args)
      inputs = args.inputs
      kb = inputs.keyboard
      # Closing empties the key sets of everything the console's keys put there (CBridge).
      if console_toggle_key_down?(args)
        inputs.text.clear
        toggle
      end
      return unless visible?
      inputs.text.each { |text| prompt << text }
      inputs.text.clear
      wheel = inputs.mouse.wheel
      if wheel && wheel[:y].to_i != 0
        @inertia = wheel[:y] > 0 ? 1 : -1
      elsif inputs.mouse.click
        @inertia = 0
      end
      # Each tick moves one line while the inertia lasts, then it decays: one notch gives 13 lines.
      if @inertia != 0
        @inertia > 0 ? scroll_up(1) : scroll_down(1)
        @inertia *= 0.7
        @inertia = 0 if @inertia.abs < 0.01
      end
      @log_offset = 0 if @log_offset < 0
      handle_key(kb)
      # A command that closed the console left the game's keys in the sets.
      return unless visible?
      kb.key_down.clear
      kb.key_up.clear
      kb.key_held.clear
      kb.key_repeat.clear
      kb.active = false
    end

    def eval_the_set_command
      command = prompt.current_input_str.strip
      return if command.empty?
      @log_offset = 0
      prompt.clear
      @command_history.pop while @command_history.length >= @max_history
      @command_history.unshift(command)
      @command_history_index = -1
      @nonhistory_input = ""
      save_history
      if QUIT_COMMANDS.include?(command)
        $qvk.request_quit
        return
      end
      if command.start_with?("./velmorandi-publish") || command.start_with?(".\\velmorandi-publish") ||
         command.start_with?("velmorandi-publish")
        __print__("-> #{command}")
        __print__("* INFO:\n" \
                  "It looks like you are trying to publish your game. The velmorandi-publish\n" \
                  "command must be run from your terminal (not the Velmorandi Console).\n")
        return
      end
      __print__("-> #{command}")
      @last_command = command
      begin
        result = QVK::ConsoleEvaluator.evaluate(command)
        if result.nil?
          __print__("=> nil")
        elsif result == :console_silent_eval
          nil
        elsif result.is_a?(String) && result.start_with?("*") && command.include?("docs")
          __print__("=>\n#{result}")
        else
          __print__("=> #{result.inspect}")
        end
        @last_command_errored = false
      rescue Exception => e
        try_search_docs(e)
        text = "* EXCEPTION: #{e}"
        trace = command_backtrace(e)
        text += "\n#{trace.map { |line| "*** #{line}" }.join("\n")}" unless trace.empty? || trace.first.include?("(eval)")
        __print__(text)
      end
    end

    # The frames of an exception raised by a command, without the console's own frames below it
    # (the evaluator, the console's tick and the runtime's pass), which every command shares.
    def command_backtrace(exception)
      trace = exception.backtrace || []
      cut = trace.index { |line| line.include?("velmor/console_evaluator.rb") }
      cut ? trace[0, cut] : trace
    end

    # A wrong number of arguments is recognised by its class and wording, and the method by the
    # innermost frame and its arity (mruby's message names no method): the documentation is
    # searched for the method the command called. The search reads the user's guide; without the
    # guide beside the engine there is nothing to hint.
    def try_search_docs(exception)
      @last_command_errored = true
      word = wrong_arity_method_name(exception)
      return unless word && !word.include?(" ")
      return unless Kernel.respond_to?(:__docs_search_results__)
      return unless DocsTopics.pages_readable?
      results = Kernel.__docs_search_results__(word)
      return if results.empty? || results.include?("* No results found.")
      __print__(results.join("\n"))
      __print__("* INFO: #{results.length} matches(s) found in DOCS for ~#{word}~ (see above).\n" \
                "You can search the documentation yourself using the following command in the Console:\n" \
                "#+begin_src ruby\n" \
                "  docs_search \"#{word}\"\n" \
                "#+end_src\n")
      $qvk.write_file_root("docs/search_results.txt", results.join("\n"))
      QVK::Log.puts_once_info(:exported_search_results,
                              "The search results above are also in #{search_results_places}.")
    rescue Exception => inner
      __print__("* FATAL: ~QVK::Console#try_search_docs~\n" \
                "There was an exception searching for docs (~QVK::Console#try_search_docs~). " \
                "You might want to let Velmorandi know about this.\n" \
                "** INNER EXCEPTION\n#{inner}\n")
    end

    # Where the documentation hint's results can be read again: the log file the console's lines go
    # to (log.filename, inside logs/ unless it names a directory) and the search results file.
    def search_results_places
      name = $qvk.ffi_misc.cvar_get("log.filename").to_s
      return "docs/search_results.txt" if name.empty?
      "#{name.include?("/") ? name : "logs/#{name}"} and docs/search_results.txt"
    end

    # The method whose arity an ArgumentError broke: the innermost frame's method name when a
    # method of that name exists with a fixed or minimum argument count.
    def wrong_arity_method_name(exception)
      return nil unless exception.is_a?(ArgumentError) && exception.message.to_s.include?("wrong number of arguments")
      frame = (exception.backtrace || []).first.to_s
      at = frame.index(":in ")
      return nil unless at
      name = frame[(at + 4)..-1].to_s.delete("`'").strip
      name = name.split(" ").last.to_s.split(".").last.to_s.split("#").last.to_s
      return nil unless Prompt.identifier?(name.chomp("="))
      owner = [QVK::ConsoleEvaluator, $qvk, $args, Kernel].find { |o| o.respond_to?(name) }
      return nil unless owner
      owner.method(name).arity
      name
    rescue NameError
      nil
    end

    private

    def put_into_prompt(command, force)
      if force || @command_set_at != Kernel.global_tick_count
        prompt.current_input_str = command
      end
      @command_set_at = Kernel.global_tick_count
      @command_history_index = -1
    end

    # Keys that move through the prompt, the history or the log act again on each of the system's
    # repeats (key_repeat); the others once per press (key_down).
    def handle_key(kb)
      down = kb.key_down
      repeat = kb.key_repeat
      ctrl = down.control || kb.key_held.control
      alt = down.alt || kb.key_held.alt
      if down.enter || down.kp_enter
        eval_the_set_command if slide_progress > 0.5
      elsif down.v && (down.control || down.meta)
        clip = $qvk.ffi_misc.getclipboard
        prompt << clip.to_s.delete("\r").tr("\n", " ") if clip
      elsif down.home
        prompt.move_cursor_home
      elsif down.end
        prompt.move_cursor_end
      elsif down.up_arrow || repeat.up_arrow
        history_older
      elsif down.down_arrow || repeat.down_arrow
        history_newer
      elsif down.left_arrow || repeat.left_arrow
        ctrl || alt ? prompt.move_cursor_left_word : prompt.move_cursor_left
      elsif down.right_arrow || repeat.right_arrow
        ctrl || alt ? prompt.move_cursor_right_word : prompt.move_cursor_right
      elsif down.page_up || repeat.page_up || (kb.key_up.b && kb.key_up.control)
        scroll_up_full
      elsif down.page_down || repeat.page_down || (kb.key_up.f && kb.key_up.control)
        scroll_down_full
      elsif ctrl && (down.u || down.b || repeat.u || repeat.b)
        scroll_up_half
      elsif ctrl && (down.d || down.f || repeat.d || repeat.f)
        scroll_down_half
      elsif down.escape || (ctrl && down.g)
        prompt.clear
        @command_history_index = -1
      elsif down.backspace || repeat.backspace
        prompt.backspace
      elsif down.delete || repeat.delete
        prompt.delete
      elsif down.tab
        prompt.autocomplete
      end
    end

    def history_older
      return if @command_history.empty?
      @nonhistory_input = prompt.current_input_str if @command_history_index == -1
      return if @command_history_index >= @command_history.length - 1
      @command_history_index += 1
      prompt.current_input_str = @command_history[@command_history_index]
    end

    def history_newer
      return if @command_history_index == -1
      @command_history_index -= 1
      prompt.current_input_str = @command_history_index == -1 ? @nonhistory_input : @command_history[@command_history_index]
    end

    def scroll_up(lines)
      @log_offset += lines
      @log_offset = @log.length if @log_offset > @log.length
    end

    def scroll_down(lines)
      @log_offset -= lines
      @log_offset = 0 if @log_offset < 0
    end

    def grid
      $qvk.args.grid
    end

    def w
      grid.w
    end

    def h
      grid.h
    end

    def top
      grid.top
    end

    def left
      grid.left
    end

    def right
      grid.right
    end

    def line_height_px
      @font_style.line_height_px
    end

    def lines_on_one_page
      (h - 4).idiv(line_height_px)
    end

    # Lines wrapped at width characters at spaces (String.wrapped_lines); a longer word keeps its own line.
    def wrap(line, width)
      line = line.rstrip
      return [line] if line.length < width || width <= 0
      String.wrapped_lines(line, width).map(&:chomp)
    end

    def slide_progress
      return 0 if @toggled_at.nil?
      Easing.smooth_stop(start_at: @toggled_at, duration: @animation_duration, tick_count: Kernel.global_tick_count,
                         power: 5, flip: !@visible)
    end

    def line(y:, color:)
      { x: left, y: y, x2: right, y2: y, primitive_marker: :line }.merge(color.to_h)
    end

    def logo_final_y
      @logo_final_y ||= Console.layout_rect(row: 0, col: 0, w: 1, h: 1)[:center_y]
    end

    # The built-in logo is always there; an image of the game's is drawn when its file exists.
    def logo_present?
      return true if @logo == LOGO
      @logo_present = [@logo, !$qvk.stat_file(@logo).nil?] unless @logo_present && @logo_present[0] == @logo
      @logo_present[1]
    end

    def render(args)
      return if @toggled_at.nil?
      progress = slide_progress
      return if progress <= 0
      out = args.outputs.reserved
      edge = top - h * progress
      out << { x: left, y: edge, w: w, h: h, primitive_marker: :solid }.merge(@background_color.mult_alpha(progress).to_h)
      if logo_present?
        out << { x: 20, y: edge + (logo_final_y - 44), w: 100, h: 100, path: @logo, a: 80 * progress,
                 primitive_marker: :sprite }
      end
      y = edge + 2
      prompt.render(args, x: left + 10, y: y)
      y += line_height_px * 1.5
      out << line(y: y, color: @text_color.mult_alpha(progress))
      y += line_height_px * 0.5
      y = render_log(out, @log, y, @log_offset, progress)
      out << line(y: y + line_height_px * 0.5, color: @text_color.mult_alpha(0.25 * progress))
      y += line_height_px
      render_log(out, @archived_log, y, 0, progress * 0.5)
      if @log_offset > 0
        out << @font_style.label(x: right - 5, y: top - (5 + line_height_px), text: "[#{@log_offset}/#{@log.length}]",
                                 color: @text_color.mult_alpha(progress), alignment_enum: 2)
      end
      ["Press CTRL+g or ESCAPE to clear the prompt.", "Press SHIFT+CTRL+r to hard reboot your game.",
       "Press CTRL+r to soft reset your game."].each_with_index do |hint, i|
        out << @font_style.label(x: right - 10, y: edge + 35 + 25 * i, text: hint,
                                 color: @hint_color.mult_alpha(progress), alignment_enum: 2)
      end
      @bottom = edge
    end

    def render_log(out, lines, y, offset, alpha)
      index = lines.length - offset - 1
      while index >= 0 && y <= top
        entry = lines[index]
        if entry.is_a?(Hash)
          out << { x: left + 10, y: y + 5, w: entry[:w], h: entry[:h], path: entry[:path], a: 255 * alpha,
                   primitive_marker: :sprite }
          y += entry[:h].to_i + 10
        else
          text, color = line_text_and_color(entry.to_s)
          out << @font_style.label(x: left + 10, y: y, text: text, color: color.mult_alpha(alpha))
          y += line_height_px
        end
        index -= 1
      end
      y
    end

    def line_text_and_color(line)
      if line.start_with?("!c!") && line.length >= 4
        text = line[4..-1]
        color = { "0" => @spam_color, "1" => @debug_color, "3" => @warn_color, "4" => @error_color,
                  "5" => @unfiltered_color }[line[3]]
        return [text, color] if color
        return [text, plain_text_color(text)]
      end
      [line, plain_text_color(line)]
    end

    def plain_text_color(text)
      trimmed = text.strip
      starred = text.delete("*").strip
      if (starred.start_with?(":") && !starred.include?(" ") && !starred.include?("=>")) ||
         trimmed.start_with?("#+begin_src") || trimmed.start_with?("#+end_src")
        @code_color
      elsif trimmed.start_with?("# ")
        @comment_color
      elsif text.start_with?("|")
        @text_color
      elsif error_line?(text)
        @error_color
      elsif subdued_line?(text)
        @text_color.mult_alpha(0.5)
      elsif text.start_with?("*** ") && !text.include?(".rb")
        @header_3_color
      elsif text.start_with?("** ") && !text.include?(".rb")
        @header_2_color
      elsif text.start_with?("* ") && !text.include?(".rb")
        @header_color
      elsif text.start_with?("====")
        @header_color
      else
        @text_color
      end
    end

    def error_line?(text)
      lower = text.gsub("OutputsDeprecated", "").downcase
      ERROR_WORDS.any? do |word|
        at = lower.index(word)
        found = false
        while at
          if at == 0 || lower[at - 1] != ":"
            found = true
            break
          end
          at = lower.index(word, at + 1)
        end
        found
      end
    end

    def subdued_line?(text)
      text.start_with?("* INFO: ") && ["reloaded", "exported the", "~require~"].any? { |w| text.include?(w) }
    end
  end
end
