# Entities, the framework's game-state objects: QVK::OpenEntity (args.state and args.temp_state: an
# attribute bag over a Hash whose accessors are defined on the class at first use, and whose unset
# attributes read as nil with nil punning armed), QVK::StrictEntity (one generated subclass per
# entity type with a fixed set of attributes) and QVK::Entity (the factory, the id counter and the
# rebuilding of entities from state text).
module QVK
  # Rect and point maths for entities; the geometry unit fills the module.
  module Geometry
  end

  module Entity
    class << self
      def id!
        @id = (@id || 0) + 1
      end

      def __reset_id__!
        @id = 0
      end

      # Ids loaded from state text are never handed out again.
      def __advance_id__!(loaded_id)
        @id = loaded_id if loaded_id.is_a?(Integer) && loaded_id > (@id || 0)
      end

      def strict_entities
        @strict_entities ||= {}
      end

      def new_entity(entity_type, init_hash = nil, block = nil)
        entity = OpenEntity.new(entity_type)
        entity.entity_type = entity_type
        entity.created_at = Kernel.tick_count
        entity.global_created_at = Kernel.global_tick_count
        init_hash.each { |k, v| entity.as_hash[k] = v } if init_hash
        block.call(entity) if block
        entity
      end

      def new_entity_strict(entity_type, init_hash = nil, block = nil)
        klass = strict_entities[entity_type]
        unless klass
          init_hash ||= {}
          prototype = new_entity(entity_type, init_hash, block)
          klass = Class.new(StrictEntity)
          keys = init_hash.keys
          prototype.as_hash.keys.each { |k| keys << k unless keys.include?(k) }
          keys.each { |k| klass.send(:attr_accessor, k) }
          strict_entities[entity_type] = klass
        end
        klass.new(entity_type, init_hash, block)
      end

      def parse_serialization_data(value)
        if value.is_a?(Hash) && value[:entity_id] && value[:entity_strict]
          entity = new_entity_strict(value[:entity_name], value)
          entity.load_entity_data!(value)
          entity
        elsif value.is_a?(Hash) && value[:entity_id]
          entity = OpenEntity.new
          entity.load_entity_data!(value)
          entity
        elsif value.is_a?(Array)
          value.map { |v| parse_serialization_data(v) }
        else
          value
        end
      end
    end

    RESERVED_KEYS = [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at, :global_created_at].freeze

    def self.__load_failed__(data, error)
      raise ["* ERROR:", "Failed to load entity data from:", "", "#+begin_src", data.to_s, "#+end_src", "",
             "The save data looks to be corrupt.", "", "** INNER EXCEPTION:", error.to_s].join("\n") + "\n"
    end

    def self.attributes_assignment_error
      "* ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because it would " \
      "overwrite ~Object::attributes~. Please pick a different property name."
    end

    def self.hash_renamed_warning
      "* WARNING:\nEntity#hash has been renamed to Entity#as_hash so as not to clober Object#hash. If you get a " \
      "weird exception later on, this may end up being why (since now this function returns a fixnum and not " \
      "a dictionary).\n"
    end

    # Maps every key after the first that holds the same (non-plain) object to that first key;
    # nil, true and false are one object each, and two attributes holding nil share nothing.
    def self.keys_by_ref(pairs)
      groups = {}
      pairs.each do |key, value|
        next if value.is_a?(Symbol) || value.is_a?(Integer) || value.is_a?(Float) || value.is_a?(String)
        next if value.equal?(nil) || value.equal?(true) || value.equal?(false)
        (groups[value.object_id] ||= []) << key
      end
      result = {}
      groups.each_value do |keys|
        next if keys.length < 2
        keys[1..-1].each { |k| result[k] = keys[0] }
      end
      result
    end
  end

  class OpenEntity
    include QVK::Geometry

    attr_accessor :__touched__, :__contains_array_indexers__

    alias __original_eq_eq__ == unless method_defined?(:__original_eq_eq__)

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def initialize(name = nil)
      @hash = {}
      @hash[:entity_id] = Entity.id!
      @hash[:entity_name] = name if name
      @hash[:entity_keys_by_ref] = {} unless @hash.key?(:entity_keys_by_ref)
      if $nil_punning_trace_enabled
        log("* INFO: OpenEntity#new invocation occurred (trace_nil_punning!)\n" +
            (caller || []).map { |line| "** #{line}" }.join("\n") + "\n")
      end
    end

    def __reserved_keys__
      Entity::RESERVED_KEYS
    end

    def as_hash
      if @__contains_array_indexers__ && !@has_been_warned_about_array_indexers
        @has_been_warned_about_array_indexers = true
        log_important("* IMPORTANT:\nThis dynamic entity contains array indexers. You may want to use attributes " \
                      "instead of the hash function to exclude reserved keys which are not numeric.\n\n")
      end
      @hash
    end

    def attributes
      @hash.reject { |k, _| Entity::RESERVED_KEYS.include?(k) }
    end

    def attributes=(_value)
      raise Entity.attributes_assignment_error
    end

    def hash
      log_once(:hash_renamed_to_as_hash, Entity.hash_renamed_warning)
      super
    end

    def ==(other)
      return true if __original_eq_eq__(other)
      return entity_id == other if other.is_a?(Numeric)
      nil
    end

    def entity_id
      @hash[:entity_id]
    end

    def merge(*args)
      @hash.merge(*args)
    end

    def inspect
      @hash.inspect
    end

    def _inspect(recur_list)
      @hash._inspect(recur_list)
    end

    # The game state text, which loads back (two attributes holding one Array included). An entity
    # holding what that text cannot (an object of another class, NaN ...) prints as its Hash does.
    def to_s
      QVK::Runtime::SaveStateLoadState.__state_text__(self, "entity")
    rescue ArgumentError
      @hash.to_s
    end

    def set!(key, value)
      if key.is_a?(Array)
        key.each { |k| @hash[k.to_sym] = value }
        return key
      end
      @hash[key.to_sym] = value
    end

    def clear!
      @hash.clear
      self
    end

    def old?
      lifetime = @hash[:lifetime]
      return false unless lifetime.is_a?(Numeric)
      created_at_elapsed > lifetime
    end

    # Created this tick, or (given an age) exactly that many ticks ago.
    def new?(age = 0)
      created_at_elapsed == age
    end

    def created_at_elapsed
      Kernel.tick_count - @hash[:created_at]
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @hash[:global_created_at]
    end

    def new_entity(type, init = nil, &block)
      Entity.new_entity(type, init, block)
    end

    def new_entity_strict(type, init = nil, &block)
      Entity.new_entity_strict(type, init, block)
    end

    def with_meta(object, meta)
      ObjectMetadata.with_meta(object, meta)
    end

    def meta(object)
      ObjectMetadata.meta(object)
    end

    def meta!(object)
      ObjectMetadata.meta!(object)
    end

    def __meta__
      ObjectMetadata.__meta__
    end

    # Entities that refer to each other in a cycle are each visited once.
    def __delete_thrash_count__!(visited = {})
      return nil if visited[object_id]
      visited[object_id] = true
      @hash.delete(:__thrash_count__)
      @hash.each_value do |v|
        next unless v.respond_to?(:__delete_thrash_count__!)
        v.is_a?(OpenEntity) ? v.__delete_thrash_count__!(visited) : v.__delete_thrash_count__!
      end
      nil
    end

    def __thrash_table__
      table = @hash[:__thrash_count__]
      table = @hash[:__thrash_count__] = {} unless table.is_a?(Hash)
      table
    end

    # Defines the shared reader `name` on OpenEntity and calls it.
    def __get_hash_property__(name)
      OpenEntity.class_eval do
        define_method(name) do
          @__touched__ = true
          value = @hash[name]
          if !value && !$nil_punning_disabled && !@hash.key?(name)
            # assign_method_missing, inlined: this runs on every read of an unset attribute.
            thrash = @hash[:__thrash_count__] ||= {}
            $nil_class_method_missing_assigned = true
            NilClassFalseClass.__arm__(value.nil? ? 0 : 1, @hash, name, thrash)
          end
          value
        end
      end
      send(name)
    end

    # Defines the shared writer `name` (ending in "=") on OpenEntity and calls it.
    def __set_hash_property__(name, values)
      key = name.to_s.delete("=").to_sym
      OpenEntity.class_eval do
        define_method(name) do |v|
          @__touched__ = true
          if v.nil? && !$nil_punning_disabled
            nil.unassign_method_missing
            # The nil of a suppressed `attr += 1` keeps the attribute unset.
            next nil if !@hash.key?(key) && NilClassFalseClass.__suppressed_write_back?(@hash, key)
          end
          @hash[key] = v
        end
      end
      send(name, values[0])
    end

    def method_missing(name, *args, &block)
      return super if block
      return super if name == :+ || name == :- || name == :/ || name == :*
      return super if args.length > 2
      text = name.to_s
      return super if text.end_with?("!") || text.end_with?("?")
      if name == :[]
        key = args[0]
        value = @hash[key]
        value.assign_method_missing(@hash, key, __thrash_table__) if !value && !@hash.key?(key)
        return value
      end
      if name == :[]=
        key, value = args
        if !@hash[key] && key.is_a?(Integer)
          @__contains_array_indexers__ = true
          @hash[key] = OpenEntity.new(:[]=)
        end
        @hash[key] = value
        return value
      end
      return __get_hash_property__(name) if args.empty?
      return __set_hash_property__(name, args) if args.length == 1 && text.include?("=")
      nil
    end

    def respond_to_missing?(name, include_private = false)
      text = name.to_s
      text.end_with?("=") || @hash.key?(name) || super
    end

    # Attribute paths for console completion, breadth first; an entity reached twice is not walked again.
    def autocomplete_methods
      excluded = [:entity_id, :entity_name, :entity_keys_by_ref, :entity_type, :created_at, :global_created_at,
                  :__thrash_count__]
      queue = as_hash.keys.reject { |k| excluded.include?(k) }.map { |k| [k] }
      seen = { object_id => true }
      result = []
      until queue.empty?
        path = queue.shift
        result << path.join(".")
        reached = path.inject(self) { |o, step| o.respond_to?(:as_hash) ? o.as_hash[step] : o.send(step) }
        next unless reached.respond_to?(:as_hash)
        next if seen[reached.object_id]
        seen[reached.object_id] = true
        reached.as_hash.keys.each do |k|
          queue << path + [k] if k.is_a?(Symbol) && !excluded.include?(k)
        end
      end
      result
    end

    def load_entity_data!(data)
      self[:entity_id] = Entity.id!
      data.each { |k, v| self[k] = Entity.parse_serialization_data(v) }
      Entity.__advance_id__!(@hash[:entity_id])
      refs = data[:entity_keys_by_ref]
      refs.each { |k, v| self[k] = self[v] } if refs.is_a?(Hash)
      self
    rescue Exception => e
      Entity.__load_failed__(data, e)
    end

    def update_entity_keys_by_ref
      @hash[:entity_keys_by_ref] = {}
      @hash[:entity_keys_by_ref] = Entity.keys_by_ref(@hash.reject { |k, _| k == :entity_keys_by_ref })
    end
  end

  class StrictEntity
    include QVK::Geometry

    attr_accessor :entity_id, :entity_name, :entity_strict, :created_at, :created_at_elapsed,
                  :global_created_at_elapsed, :entity_type, :entity_keys_by_ref

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def initialize(entity_type, init_hash = nil, block = nil)
      @entity_id = Entity.id!
      @entity_name = entity_type
      @entity_type = entity_type
      @created_at = Kernel.tick_count
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_strict = true
      @entity_keys_by_ref = {}
      init_hash.each { |k, v| instance_variable_set("@#{k}", v) } if init_hash
      block.call(self) if block
    end

    def method_missing(name, *args)
      attribute = name.to_s.delete("=")
      raise ["* ERROR:",
             "The *strict* entity with name :#{@entity_name} doesn't have the property #{attribute}. When converting",
             "an entity to a strict entity (going from \"args.state.new_entity\" to \"args.state.new_entity_strict\"),",
             "all possible properties must be defined when the entity was originially created. Make sure",
             "#{attribute} is defined within args.state.new_entity_strict(:#{@entity_name}) do ... end.",
             ""].join("\n")
    end

    def [](key)
      send(key)
    end

    # Setter names by attribute key, made once per key: assigning through [] every tick interns nothing.
    SETTER_NAMES = Hash.new { |names, key| names[key] = :"#{key}=" }

    def []=(key, value)
      __send__(SETTER_NAMES[key], value)
    end

    def set!(key, value)
      __send__(SETTER_NAMES[key], value)
    end

    def as_hash
      self
    end

    def to_hash
      update_entity_keys_by_ref
      __ivars_hash__
    end

    def __ivars_hash__
      result = {}
      instance_variables.each { |iv| result[iv.to_s[1..-1].to_sym] = instance_variable_get(iv) }
      result
    end

    def inspect
      to_hash.inspect
    end

    # As OpenEntity#to_s.
    def to_s
      QVK::Runtime::SaveStateLoadState.__state_text__(self, "entity")
    rescue ArgumentError
      to_hash.to_s
    end

    def is_a?(x)
      klass = Entity.strict_entities[x]
      return klass if klass
      super
    end

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @global_created_at_elapsed
    end

    def clear!
      instance_variables.each { |iv| instance_variable_set(iv, nil) }
      self
    end

    def hash
      log_once(:hash_renamed_to_as_hash, Entity.hash_renamed_warning)
      super
    end

    def attributes=(_value)
      raise Entity.attributes_assignment_error
    end

    def __delete_thrash_count__!
      nil
    end

    def load_entity_data!(data)
      self.entity_id = Entity.id!
      data.each do |k, v|
        self.class.send(:attr_accessor, k) unless respond_to?(k)
        send("#{k}=", Entity.parse_serialization_data(v))
      end
      Entity.__advance_id__!(@entity_id)
      refs = data[:entity_keys_by_ref]
      refs.each { |k, v| send("#{k}=", send(v)) } if refs.is_a?(Hash)
      self
    rescue Exception => e
      Entity.__load_failed__(data, e)
    end

    def update_entity_keys_by_ref
      @entity_keys_by_ref = {}
      pairs = __ivars_hash__.reject { |k, _| k == :entity_keys_by_ref }
      @entity_keys_by_ref = Entity.keys_by_ref(pairs)
    end
  end
end
