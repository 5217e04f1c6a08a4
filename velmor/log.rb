# Logging from script: the runtime's leveled log methods over FFI::Misc#log, QVK::Log (the
# development text log logs/all.log, headlines, once-only messages and notifications) and the log
# shortcuts every object gets.
module QVK
  class Runtime
    LOG_LEVEL_NUMBERS = { spam: 0, debug: 1, info: 2, warn: 3, error: 4, unfiltered: 2147483646 }

    def log_spam(message, subsystem = nil)
      __log__(subsystem, 0, message)
    end

    def log_debug(message, subsystem = nil)
      __log__(subsystem, 1, message)
    end

    def log_info(message, subsystem = nil)
      __log__(subsystem, 2, message)
    end

    def log_warn(message, subsystem = nil)
      __log__(subsystem, 3, message)
    end

    def log_error(message, subsystem = nil)
      __log__(subsystem, 4, message)
    end

    def log_unfiltered(message, subsystem = nil)
      __log__(subsystem, 2147483646, message)
    end

    # The engine leaves the text's NULs out, and whatever passes what one log entry holds without
    # reading it.
    def __log__(subsystem, level, message)
      @ffi_misc.log(subsystem.nil? ? nil : subsystem.to_s.delete("\0"), level, message.to_s)
      nil
    end

    def log(message, source = nil, subsystem = nil)
      if source.nil? || (source == QVK::Log && log_level == :on)
        log_info(message, subsystem)
      end
      nil
    end

    def log_level
      @log_level ||= :on
    end

    def log_levels
      [:on, :off]
    end

    def log_level=(value)
      unless log_levels.include?(value)
        @log_level = :on
        return nil
      end
      old = log_level
      return nil if old == value
      log_important("* IMPORTANT: Log level has been changed to: [#{value}] from [#{old}].")
      @log_level = value
    end
  end

  class Log
    @once_ids = {}

    class << self
      def production?
        $qvk && $qvk.production
      end

      # A text longer than one log entry holds, cut as the log cuts it (with a note of how much is
      # left out): logs/all.log and logs/puts.log get what the log gets, and nothing copies the rest.
      def cut(text)
        text.bytesize > FFI::Misc::LOG_ENTRY_MAX_BYTES ? $qvk.ffi_misc.cut_log_text(text) : text
      end

      def write_to_log_and_puts(*messages)
        return nil if production?
        messages = messages.map { |m| cut(m.to_s) }
        # The log first, as puts does: a line logs/all.log holds is in the log or counted there.
        messages.each { |m| $qvk.log(m, QVK::Log) }
        append_all_log(messages.join("\n") + "\n")
        nil
      end

      def write_to_log_and_print(*messages)
        return nil if production?
        append_all_log(messages.join("\n"))
        $top_level.send(:print, *messages)
        nil
      end

      def append_all_log(text)
        $qvk.__append_log__("logs/all.log", text)
      rescue StandardError
        nil
      end

      def puts(*args)
        write_to_log_and_puts(args[1] ? args[1] : args[0])
      end

      def print(*args)
        write_to_log_and_print(*args)
      end

      def puts_important(*messages, message_code: nil)
        return nil if production?
        messages = messages.map { |m| cut(m.to_s) }
        messages.each { |m| $qvk.log(m) }
        append_all_log(messages.join("\n"))
        text = "An important notification occurred. Open Console to see details."
        text += " #{message_code}" if message_code
        $qvk.notify!(text) if $qvk.respond_to?(:notify!)
        nil
      end

      def puts_error(*args)
        puts(leveled_text("ERROR", args))
      end

      def puts_info(*args)
        puts(leveled_text("INFO", args))
      end

      def leveled_text(word, args)
        first = cut(args[0].to_s)
        rest = args.length > 1 ? args[1..-1] : ""
        if !first.include?("\n") && join_lines(rest).to_s.include?("\n")
          headline("#{word}: #{first}") { dynamic_block { rest } }
        elsif first.include?("\n")
          headline("#{word}: ") { dynamic_block { first } }
        else
          rest_text = rest.is_a?(Array) ? rest.inspect : rest.to_s
          "* #{word}: #{first} #{rest_text}".strip
        end
      end

      def headline(message)
        body = join_lines(yield).to_s.split("\n").map { |l| "  #{l}" }.join("\n")
        "* #{message}\n#{body}"
      end

      def dynamic_block
        "#+BEGIN:\n#{join_lines(yield)}\n#+END:\n\n"
      end

      def join_lines(lines)
        return lines if lines.is_a?(String)
        return "" if lines.nil? || lines.empty?
        return lines.first if lines.length == 1
        lines.map(&:to_s).join("\n")
      end

      def multiline?(*args)
        return true if args.length > 1
        !args.first.to_s.include?("\n")
      end

      def once_id(ids)
        ids.to_s
      end

      # Whether a message of these ids was already logged once (without counting this as its time):
      # a caller whose message is costly to build asks first.
      def once_logged?(*ids)
        @once_ids.key?(once_id(ids))
      end

      def seen?(id)
        return true if @once_ids[id]
        @once_ids[id] = true
        false
      end

      def puts_once(*ids, message, include_caller: false)
        id = once_id(ids)
        return nil if seen?(id)
        cli = $qvk.respond_to?(:cli_arguments) ? $qvk.cli_arguments : {}
        unless cli.key?(:replay) || cli.key?(:record)
          if $qvk.respond_to?(:notify!)
            $qvk.notify!("Open the Velmorandi Console by pressing [`] [~] [²] [^] [º] or [§]. [Message ID: #{id}].")
          end
        end
        lines = ["", message.to_s.strip, "", "[Message ID: #{id}]", ""]
        lines << (caller || []).join("\n") if include_caller
        write_to_log_and_puts(*lines)
      end

      def puts_once_important(*ids, message, include_caller: false)
        id = once_id(ids)
        return nil if seen?(id)
        puts_important(message, message_code: id)
        puts_important((caller || []).join("\n"), message_code: id) if include_caller
        nil
      end

      def puts_once_info(*ids, message, include_caller: false)
        id = once_id(ids)
        return nil if seen?(id)
        $qvk.log_info(message)
        $qvk.log_info((caller || []).join("\n")) if include_caller
        nil
      end

      def reset
        @once_ids = {}
      end
    end
  end
end

class Object
  def log(*args)
    QVK::Log.puts(*args)
  end

  def log_print(*args)
    QVK::Log.print(*args)
  end

  def log_important(*args)
    QVK::Log.puts_important(*args)
  end

  def log_error(*args)
    QVK::Log.puts_error(*args)
  end

  def log_info(*args)
    QVK::Log.puts_info(*args)
  end

  def log_once(*ids, message, include_caller: false)
    QVK::Log.puts_once(*ids, message, include_caller: include_caller)
  end

  def log_once_important(*ids, message, include_caller: false)
    QVK::Log.puts_once_important(*ids, message, include_caller: include_caller)
  end

  def log_once_info(*ids, message, include_caller: false)
    QVK::Log.puts_once_info(*ids, message, include_caller: include_caller)
  end

  def log_spam(message, subsystem = nil)
    $qvk.__log__(subsystem, 0, message)
  end

  def log_debug(message, subsystem = nil)
    $qvk.__log__(subsystem, 1, message)
  end

  def log_warn(message, subsystem = nil)
    $qvk.__log__(subsystem, 3, message)
  end

  def log_unfiltered(message, subsystem = nil)
    $qvk.__log__(subsystem, 2147483646, message)
  end

  def log_reset_color
    log_print(XTERM_COLOR[:reset])
  end

  def log_with_color(color, *args)
    log_print(color)
    log(*args)
  ensure
    log_reset_color
  end

  [:black, :red, :green, :yellow, :blue, :magenta, :cyan, :white].each do |name|
    define_method("log_#{name}") { |*args| log_with_color(XTERM_COLOR[name], *args) }
    bright = "bright_#{name}".to_sym
    define_method("log_#{bright}") { |*args| log_with_color(XTERM_COLOR[bright], *args) }
  end
end
