# Assertions for script tests, in the style of mruby's own test suite:
#   assert('Hash#x reads :x') do assert_equal(1, { x: 1 }.x) end
# A failed assertion does not stop its test; every failure is recorded with the test's name and the
# file and line of the failing assertion. The runner reads ScriptAssert.passed and .failures at the end.

module ScriptAssert
  @passed = 0
  @failures = []
  @current = nil

  class << self
    attr_accessor :passed, :failures, :current

    # The test file's own frame nearest the failure; $script_test_file is set by the runner.
    def location(lines)
      file = $script_test_file.to_s
      hit = (lines || []).find { |line| !file.empty? && line.start_with?(file) }
      hit ? hit.split(":in ").first : "#{file}:?"
    end

    def pass
      @passed += 1
      true
    end

    def record_failure(message, lines = caller)
      @failures << "#{location(lines)}: [#{@current}] #{message}"
      false
    end
  end
end

def assert(name = 'assertion')
  ScriptAssert.current = name
  begin
    yield
  rescue Exception => e
    ScriptAssert.record_failure("unexpected #{e.class}: #{e.message}", e.backtrace)
  end
  ScriptAssert.current = nil
end

def assert_equal(expected, actual, message = nil)
  return ScriptAssert.pass if expected == actual
  ScriptAssert.record_failure("expected #{expected.inspect}, got #{actual.inspect}#{message ? " (#{message})" : ''}")
end

def assert_not_equal(unexpected, actual, message = nil)
  return ScriptAssert.pass if unexpected != actual
  ScriptAssert.record_failure("expected anything but #{unexpected.inspect}#{message ? " (#{message})" : ''}")
end

def assert_true(value, message = nil)
  return ScriptAssert.pass if value == true
  ScriptAssert.record_failure("expected true, got #{value.inspect}#{message ? " (#{message})" : ''}")
end

def assert_false(value, message = nil)
  return ScriptAssert.pass if value == false
  ScriptAssert.record_failure("expected false, got #{value.inspect}#{message ? " (#{message})" : ''}")
end

def assert_nil(value, message = nil)
  return ScriptAssert.pass if value.nil?
  ScriptAssert.record_failure("expected nil, got #{value.inspect}#{message ? " (#{message})" : ''}")
end

# Floats computed in script lose their two lowest mantissa bits (word boxing): compare with a tolerance.
def near?(a, b, eps = 1e-3)
  (a - b).abs <= eps
end

def assert_near(expected, actual, message = nil)
  return ScriptAssert.pass if actual.is_a?(Numeric) && near?(expected, actual)
  ScriptAssert.record_failure("expected about #{expected.inspect}, got #{actual.inspect}#{message ? " (#{message})" : ''}")
end

def assert_kind_of(klass, value, message = nil)
  return ScriptAssert.pass if value.kind_of?(klass)
  ScriptAssert.record_failure("expected a #{klass}, got #{value.inspect} (#{value.class})#{message ? " (#{message})" : ''}")
end

# Returns the exception raised by the block when it is one of `classes`, else records a failure.
def assert_raise(*classes)
  classes = [StandardError] if classes.empty?
  begin
    yield
  rescue Exception => e
    if classes.any? { |c| e.kind_of?(c) }
      ScriptAssert.pass
      return e
    end
    ScriptAssert.record_failure("expected #{classes.join(' or ')}, got #{e.class}: #{e.message}")
    return nil
  end
  ScriptAssert.record_failure("expected #{classes.join(' or ')}, nothing was raised")
  nil
end

# The message of the RuntimeError the block raises; nil when it raises nothing.
def raised_message
  yield
  nil
rescue RuntimeError => e
  e.message
end

# Runs the engine's real per-tick passes n times, 16 ms apart on the test's own clock ($clock, which
# a test file may start where it likes).
$clock ||= 100_000
def step(n = 1)
  n.times do
    $clock += 16
    $qvk.__sdl_tick__($clock)
  end
end

# Replaces the runtime's shell, URL opener and log with recorders, for tests of code that runs
# commands: every command line goes to $commands and answers the output registered in $outputs for
# the first prefix it starts with ("" otherwise); opened URLs go to $urls, log lines to $logs as
# [level, message].
def install_recording_shell
  $commands = []
  $outputs = {}
  $urls = []
  $logs = []
  def $qvk.exec(command)
    $commands << command
    prefix = $outputs.keys.find { |k| command.start_with?(k) }
    prefix ? $outputs[prefix] : ""
  end

  def $qvk.openurl(url)
    $urls << url
  end

  def $qvk.__log__(_subsystem, level, message)
    $logs << [level, message.to_s]
    nil
  end
end

# Framework code never calls the framework's own deprecated names: their warnings would reach the
# game's log and console as if the game had made the call. Every deprecated method is wrapped for
# the whole run of a test file, and a call made from a framework frame (velmor/...) is a failure of
# the file that ran it. A framework frame that only passes the caller's call on (method_missing, a
# forwarder, or another deprecated name) is not the framework's own call.
module DeprecationWatch
  FORWARDING_FRAMES = %w[method_missing __forward__ __forward_primitive__].freeze
  HIDDEN_PREFIX = "__deprecation_watch_"

  def self.targets
    modules = [HashDeprecated, ArrayDeprecated, NumericDeprecated, QVK::ArgsDeprecated, QVK::OutputsDeprecated,
               QVK::FlatArrayDeprecated, QVK::Primitive::RectDeprecated, QVK::Runtime::Deprecated,
               QVK::Console::ConsoleDeprecated, QVK::GridDeprecated]
    pairs = modules.flat_map do |mod|
      mod.instance_methods(false).reject { |name| name.to_s.start_with?("__") }.map { |name| [mod, name] }
    end
    pairs + [[Numeric, :vector], [Numeric, :to_square], [QVK::Geometry, :intersects_rect?],
             [QVK::Geometry, :angle_given_point], [QVK::Geometry.singleton_class, :intersects_rect?],
             [QVK::Geometry.singleton_class, :to_square], [QVK::Runtime, :stop_music],
             [Object, :__help_contract_implementation]]
  end

  def self.install
    watched = targets
    @names = watched.map { |_, name| name.to_s }
    watched.each do |owner, name|
      hidden = :"#{HIDDEN_PREFIX}#{name}__"
      owner.send(:alias_method, hidden, name)
      owner.send(:define_method, name) do |*args, &block|
        DeprecationWatch.check(owner, name, caller)
        __send__(hidden, *args, &block)
      end
    end
  end

  # frames[0] is the frame that made the call.
  def self.check(owner, name, frames)
    call = frames[0].to_s
    return unless call.start_with?("velmor/")
    method = call.split(":in ", 2)[1].to_s
    return if FORWARDING_FRAMES.include?(method) || @names.include?(method) || method.start_with?(HIDDEN_PREFIX)
    @reported ||= {}
    return if @reported[call]  # once per call site
    @reported[call] = true
    ScriptAssert.record_failure("framework code calls the deprecated #{owner}##{name} at #{call}", frames)
  end
end

DeprecationWatch.install
