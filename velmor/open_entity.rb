# Entities: the open, Hash-backed state object behind args.state and the entity id counter.
#
# STAND-IN: entities (OpenEntity with nil punning, StrictEntity, the Entity id and strict-class
# registry) replace this; until then args.state answers any attribute it was given and nil for
# the rest, and the runtime's reset finds the calls it makes.
module QVK
  module Entity
    @id = 0
    @strict_entities = {}

    def self.strict_entities
      @strict_entities
    end

    def self.id!
      @id += 1
    end

    def self.__reset_id__!
      @id = 0
    end
  end

  class OpenEntity
    attr_accessor :__touched__, :entity_id

    def initialize
      @hash = {}
      @entity_id = Entity.id!
    end

    def as_hash
      @hash
    end

    def clear!
      @hash.clear
      self
    end

    def [](key)
      @hash[key.to_sym]
    end

    def []=(key, value)
      @hash[key.to_sym] = value
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      if text.end_with?("=") && args.length == 1
        @__touched__ = true
        @hash[text[0..-2].to_sym] = args[0]
      elsif args.empty?
        @hash[name]
      else
        super
      end
    end

    def respond_to_missing?(name, include_private = false)
      name.to_s.end_with?("=") || @hash.key?(name) || super
    end
  end

  class StrictEntity
  end
end
