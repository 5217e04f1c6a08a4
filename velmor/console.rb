# The developer console ($console, runtime.console).
#
# STAND-IN: the console (its window, prompt, evaluator, menu, history and toasts) replaces this;
# until then it keeps the state the runtime asks about: whether it is shown and why, when it was
# toggled, the prefilled command, and the recent log lines it would display.
module QVK
  class Console
    attr_reader :show_reason, :toggled_at, :command, :command_set_at, :log_lines
    attr_accessor :disabled

    def initialize
      @visible = false
      @toggled_at = -1
      @command_set_at = nil
      @log_lines = []
    end

    def visible?
      @visible
    end

    def hidden?
      !@visible
    end

    def show(reason = nil)
      @toggled_at = Kernel.global_tick_count unless @visible
      @visible = true
      @show_reason = reason
    end

    def hide
      @toggled_at = Kernel.global_tick_count if @visible
      @visible = false
      @show_reason = nil
    end

    def enable
      @disabled = false
    end

    def disable
      @disabled = true
    end

    def set_command(command, _reason = nil)
      @command = command
      @command_set_at = Kernel.global_tick_count
      nil
    end

    def clear_toasts; end

    def toast(_id, *_messages); end

    def add_text(text, level = 2)
      @log_lines << [level, text]
      @log_lines.shift while @log_lines.length > 200
    end

    def tick(_args); end

    def save_history; end
  end
end
