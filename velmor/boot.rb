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
end
