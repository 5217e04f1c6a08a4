# Kernel additions of the runtime: the two tick counters the engine reads after every step, and the
# output methods (puts, p and the every-N-ticks variants) that write to the engine's log and to
# logs/puts.log while a runtime exists.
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

  alias __puts__ puts unless method_defined?(:__puts__)

  def puts(*args)
    return __puts__(*args) unless $qvk
    texts = args.flatten.map(&:to_s)
    trace = $trace_puts ? (caller || []) : []
    unless $qvk.production
      file_text = texts.join("\n") + "\n"
      file_text += trace.join("\n") + "\n" unless trace.empty?
      begin
        $qvk.append_file_root("logs/puts.log", file_text)
      rescue StandardError
        nil # a log that cannot be written must not break the caller
      end
    end
    texts.each { |t| $qvk.log_info(t) }
    trace.each { |t| $qvk.log_info(t) }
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
