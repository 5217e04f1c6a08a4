# Kernel additions of the runtime: the two tick counters the engine reads after every step, the
# output methods (puts, p and the every-N-ticks variants) that write to the engine's log and to
# logs/puts.log while a runtime exists (appended at once, through a file kept open), and the way to
# standard output and standard error.
#
# Whatever reaches file descriptor 1 or 2 through IO ($stdout, $stderr, STDOUT, STDERR, and print,
# printf and the interpreter's own puts, which go through $stdout here) is handed to the engine's log
# writer: it keeps its order with the log's lines and never blocks the game on a stream nobody reads.
class IO
  alias __io_syswrite__ syswrite unless method_defined?(:__io_syswrite__)

  def syswrite(text)
    fd = fileno
    return __io_syswrite__(text) unless fd == 1 || fd == 2
    IO.__stream_write__(fd, text.to_s)
  end
end

module Kernel
  @tick_count = -1
  @global_tick_count = -1

  # Game ticks since the last reset (-1 before the first; back to -1 at every reset).
  def self.tick_count
    @tick_count
  end

  def self.tick_count=(value)
    @tick_count = value
  end

  # Simulation passes since the game finished loading.
  def self.global_tick_count
    @global_tick_count
  end

  def self.global_tick_count=(value)
    @global_tick_count = value
  end

  # The interpreter's print, printf and puts write to the C library's standard output, which waits
  # for a reader: these write through $stdout, as Ruby's do.
  def print(*args)
    $stdout.print(*args)
  end

  def printf(*args)
    $stdout.printf(*args) unless args.empty?
    nil
  end

  def __printstr__(text)
    $stdout.write(text)
  end

  def __puts__(*args)
    $stdout.puts(*args)
  end

  def puts(*args)
    return __puts__(*args) unless $qvk
    # One String, the common call, needs no list built; games call puts thousands of times a tick.
    texts = args.length == 1 && String === args[0] ? args : args.flatten.map(&:to_s)
    # A text longer than one log entry holds is cut here, as the log would: logs/puts.log gets the
    # same, and the rest is never copied.
    texts = texts.map { |t| QVK::Log.cut(t) } if texts.any? { |t| t.bytesize > FFI::Misc::LOG_ENTRY_MAX_BYTES }
    trace = $trace_puts ? (caller || []) : []
    # The log first, then logs/puts.log: when the engine is ended at once (a second quit signal, the
    # quit watchdog) the log takes no more lines and this call stops in it, so each line puts.log
    # holds is in the log or counted there.
    texts.each { |t| $qvk.log_info(t) }
    trace.each { |t| $qvk.log_info(t) }
    unless $qvk.production
      file_text = texts.length == 1 ? texts[0] + "\n" : texts.join("\n") + "\n"
      file_text += trace.join("\n") + "\n" unless trace.empty?
      begin
        $qvk.__append_log__("logs/puts.log", file_text)
      rescue StandardError
        nil # a log that cannot be written must not break the caller
      end
    end
    nil
  end

  def putz(*args)
    puts(*args)
  end

  def p(*args)
    args.each { |a| puts a.inspect }
    args.length <= 1 ? args.first : args
  end

  def puts6(*args)
    puts(*args) if Kernel.tick_count % 6 == 0
  end

  def puts60(*args)
    puts(*args) if Kernel.tick_count % 60 == 0
  end

  def puts600(*args)
    puts(*args) if Kernel.tick_count % 600 == 0
  end

  def putz6(*args)
    puts6(*args)
  end

  def putz60(*args)
    puts60(*args)
  end

  def putz600(*args)
    puts600(*args)
  end

  def trace_puts!
    $trace_puts = true
  end
end
