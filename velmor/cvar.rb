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

  # The object behind Cvars: every call that $cvars answers goes to $cvars, also the ones any
  # object or module would answer itself (==, to_s, inspect, include? ...), so it is a bare object
  # rather than a Module. A forwarder is defined on first use, so later calls skip method_missing.
  class CvarsForwarder < BasicObject
    def method_missing(name, *args, &block)
      cvars = $cvars
      if cvars.respond_to?(name)
        ::QVK::CvarsForwarder.define_method(name) { |*a, &b| $cvars.__send__(name, *a, &b) }
        return cvars.__send__(name, *args, &block)
      end
      ::Kernel.raise "* ERROR - :#{name} method missing on ~Cvars~.\n" \
                     "\n" \
                     "Cvars passes every call on to $cvars, the Hash from cvar name to QVKCvar, which has\n" \
                     "no method :#{name} either. Read a cvar with Cvars[\"log.level\"].value and list\n" \
                     "them with Cvars.keys."
    end

    def ==(other)
      $cvars == other
    end

    def !=(other)
      $cvars != other
    end
  end

  Cvars = CvarsForwarder.new
end

QVKCvar = QVK::Cvar
Cvars = QVK::Cvars
