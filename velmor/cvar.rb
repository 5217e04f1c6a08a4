# Script view of the engine's cvars: QVK::Cvar (one registered cvar, value read and written through
# the engine) and QVK::Cvars, which forwards to the $cvars mirror Hash the engine keeps filled.
module QVK
  class Cvar
    attr_reader :name, :description, :type

    def initialize(name, description, type)
      @name = name
      @description = description
      @type = type
    end

    def value
      $qvk.ffi_misc.cvar_get(@name)
    end

    # Goes through the engine's text parser, so a locked cvar refuses (and the engine logs it).
    def value=(v)
      $qvk.ffi_misc.cvar_set(@name, v.to_s)
    end

    def locked
      $qvk.ffi_misc.cvar_islocked(@name)
    end

    def serialize
      { name: @name, value: value, description: @description, type: @type, locked: locked }
    end

    def inspect
      serialize.to_s
    end

    def to_s
      "#{super} #{inspect}"
    end
  end

  module Cvars
    def self.method_missing(name, *args, &block)
      if $cvars.respond_to?(name)
        # Later calls skip method_missing.
        define_singleton_method(name) { |*a, &b| $cvars.send(name, *a, &b) }
        return $cvars.send(name, *args, &block)
      end
      super
    end

    def self.respond_to_missing?(name, include_private = false)
      $cvars.respond_to?(name) || super
    end
  end
end

QVKCvar = QVK::Cvar
Cvars = QVK::Cvars
