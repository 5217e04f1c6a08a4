# The framework's root module. Everything the game programs against lives below it.
module QVK
  VERSION = "6.24"

  # Module#name as the interpreter defines it, taken before any game code runs. A game may give its
  # own module or class a `name` method of its own (`def self.name(card)` is plain Ruby), so the
  # framework never sends `name` to a module it did not make: it reads the name through this.
  MODULE_NAME = Module.instance_method(:name)

  # The name of a module or class (nil for an anonymous one), whatever methods it defines itself.
  def self.module_name(mod)
    MODULE_NAME.bind_call(mod)
  end

  # The same for the texts of the framework's messages: a game may give its module, class or object a
  # `to_s` or `inspect` that takes arguments (`def self.to_s(x)`), so the framework calls a value's own
  # `to_s` or `inspect` only when it can be called without any, and otherwise reads the text the
  # interpreter gives (a module's name, "#<Deck:0x...>" for an object).
  MODULE_TO_S = Module.instance_method(:to_s)
  KERNEL_TO_S = Kernel.instance_method(:to_s)
  KERNEL_METHOD = Kernel.instance_method(:method)

  # Whether the value's method of that name takes no arguments (none required).
  def self.callable_without_arguments?(value, name)
    arity = KERNEL_METHOD.bind_call(value, name).arity
    arity == 0 || arity == -1
  rescue StandardError
    false
  end

  # The value's text as "#{value}" shows it.
  def self.value_to_s(value)
    return MODULE_TO_S.bind_call(value) if Module === value
    return value.to_s if callable_without_arguments?(value, :to_s)
    KERNEL_TO_S.bind_call(value)
  end

  # The value's text as inspect shows it; an Array shows each element this way.
  def self.value_inspect(value, seen = [])
    return MODULE_TO_S.bind_call(value) if Module === value
    if value.instance_of?(Array)
      return "[...]" if seen.any? { |outer| outer.equal?(value) }
      seen << value
      text = "[#{value.map { |element| value_inspect(element, seen) }.join(', ')}]"
      seen.pop
      return text
    end
    return value.inspect if callable_without_arguments?(value, :inspect)
    KERNEL_TO_S.bind_call(value)
  end
end
