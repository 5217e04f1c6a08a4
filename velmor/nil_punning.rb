# Nil punning: reading an attribute of an OpenEntity that was never set returns nil (or false) and
# arms a record naming the entity's Hash, the attribute and the entity's thrash table. The next
# missing method called on that value is taken as a call on the attribute: an assignment creates
# the attribute as a new entity, arithmetic is suppressed (and counted: a warning at the fourth,
# an error after the fifth).
#
# NilClass and FalseClass each get one permanent method_missing (from NilClassFalseClass) that
# reads the armed record of their class; arming and disarming only change that record, so the
# method cache is never flushed by punning. A call is punned only when it is made on the very value
# the attribute read returned: from the same frame, on the register the read left it in (checked by
# NilClassFalseClass.__site_matches__?, a native). Any other nil gets the ordinary error.
#
# `args.state.player.x ||= 100` reads x through the punned nil (which creates player) and then sends
# x= to that same nil, still in its register, while the read of x has armed another: each read made
# through a punned nil is kept with the site of that nil, so the NAME= that follows a read of NAME
# on it writes to the entity the read created.

class FalseClass
  include ValueType
end

class TrueClass
  include ValueType
end

module NilClassFalseClass
  NIL_PUNNING_HELP = "** Additional Help\n" \
                     "To help track down the issue, add $qvk.trace_nil_punning! at the top of =main.rb=. If\n" \
                     "you still can't find the root cause, instead add $qvk.disable_nil_punning! at the top of\n" \
                     "=main.rb= and make sure all null references have have a default value.\n"
  TRACE_HINT = "To track method invocations on ~nil~, add $qvk.trace_nil_punning! in =main.rb=.\n"

  # Per slot (0 nil, 1 false): the state (nil never armed, :armed, :disarmed), the armed record
  # (the entity's Hash, the attribute, the thrash table) and the record the thrash check uses, which
  # stays until the next arming. Kept in plain instance variables: arming runs on every read of an
  # unset attribute and must not allocate.
  @state_nil = nil
  @state_false = nil

  # Reads made through a punned nil, newest last in a ring: the entity's Hash and attribute the nil
  # stood for, and the writer (:x=) that may follow. The nil's site is kept in native slot 2 + index.
  # More than one, so that a right-hand side reading through another unset attribute
  # (`args.state.a.b ||= args.state.c.d`) does not drop the first.
  THROUGH_KEPT = 4
  @through_next = 0
  @through_hash = Array.new(THROUGH_KEPT)
  @through_name = Array.new(THROUGH_KEPT)
  @through_read = Array.new(THROUGH_KEPT)
  @through_writer = Array.new(THROUGH_KEPT)
  @writers = {} # :x => :x=, made once per name

  class << self
    attr_reader :state_nil, :state_false, :hash_nil, :hash_false, :name_nil, :name_false, :thrash_nil, :thrash_false,
                :check_nil, :check_false

    def states
      [@state_nil, @state_false]
    end

    def __arm__(slot, hash, name, thrash)
      if slot == 0
        @state_nil = :armed
        @hash_nil = hash
        @name_nil = name
        @thrash_nil = thrash
        @check_nil = true
        @state_false = :disarmed if @state_false == :armed
      else
        @state_false = :armed
        @hash_false = hash
        @name_false = name
        @thrash_false = thrash
        @check_false = true
        @state_nil = :disarmed if @state_nil == :armed
      end
      __mark_site__(slot)
      nil
    end

    def __disarm__
      @state_nil = :disarmed if @state_nil == :armed
      @state_false = :disarmed if @state_false == :armed
    end

    def state(slot)
      slot == 0 ? @state_nil : @state_false
    end

    # [hash, name, thrash] of the slot's last arming, or nil when never armed.
    def record(slot)
      return nil unless slot == 0 ? @check_nil : @check_false
      slot == 0 ? [@hash_nil, @name_nil, @thrash_nil] : [@hash_false, @name_false, @thrash_false]
    end

    # A suppressed call yields nil, which `attr += 1` writes back to the attribute; that write must
    # leave the attribute unset, so the punning (and its counting) goes on at the next read.
    def __suppressed__(hash, name)
      @suppressed_hash = hash
      @suppressed_name = name
    end

    def __suppressed?(hash, name)
      @suppressed_hash.equal?(hash) && @suppressed_name == name
    end

    def __suppressed_write_back?(hash, name)
      return false unless @suppressed_hash.equal?(hash) && @suppressed_name == name
      @suppressed_hash = nil
      @suppressed_name = nil
      true
    end

    # A read of `read` was made through the punned nil standing for hash[name] (slot's last arming).
    def __read_through__(slot, hash, name, read)
      index = @through_next
      @through_next = (index + 1) % THROUGH_KEPT
      @through_hash[index] = hash
      @through_name[index] = name
      @through_read[index] = read
      @through_writer[index] = @writers[read] ||= "#{read}=".to_sym
      __keep_site__(slot, 2 + index)
      nil
    end

    # [hash, name] when writer (:x=) is sent to the very nil a read of x went through, newest first;
    # that record is used up. The nil an `attr += 1` suppressed writes back is left to the ordinary
    # rule (the attribute stays unset and the write on the parent's nil raises).
    def __write_through_target__(writer, value)
      i = 0
      while i < THROUGH_KEPT
        index = (@through_next - 1 - i) % THROUGH_KEPT
        i += 1
        next unless @through_writer[index] == writer && __site_matches__?(2 + index)
        hash = @through_hash[index]
        name = @through_name[index]
        read = @through_read[index]
        @through_hash[index] = @through_name[index] = @through_read[index] = @through_writer[index] = nil
        entity = hash[name]
        return nil if value.nil? && entity.is_a?(QVK::OpenEntity) && __suppressed?(entity.as_hash, read)
        return [hash, name]
      end
      nil
    end

    # Replaced at boot by the natives that look at the VM's frames.
    def __mark_site__(slot)
      nil
    end

    def __site_matches__?(slot)
      true
    end

    def __keep_site__(slot, into)
      nil
    end

    def caller_lines(lines)
      (lines || []).map { |line| "** #{line}" }.join("\n")
    end

    def first_caller_location(lines)
      first = (lines || [])[0]
      first ? first.split(":in").first.to_s : ""
    end

    def thrash_warning_unset(m, args, name, lines)
      "* WARNING: Method invocation on a nil value detected.\n" \
      "The method ~#{m}~ with args #{args} was invoked on ~#{name}~ within args.state, but ~#{name}~ has a\n" \
      "value of nil (the invocation of ~#{m}~ was suppressed). Consider setting\n" \
      "a default value for ~#{name}~ to avoid null reference exceptions later on.\"\n\n" \
      "#{caller_lines(lines)}\n\n#{TRACE_HINT}"
    end

    def thrash_warning_local(m, args, lines, tilde: true)
      shown = tilde ? "~#{args}~" : args.to_s
      "* WARNING: Method invocation on a nil value detected.\n" \
      "The method ~#{m}~ with args #{shown} was invoked at #{first_caller_location(lines)}, but the local variable has a\n" \
      "value of nil (the invocation of ~#{m}~ was suppressed). Consider setting\n" \
      "a default value for the local variable to avoid null reference exceptions later on.\"\n\n" \
      "#{caller_lines(lines)}\n\n#{tilde ? TRACE_HINT : NIL_PUNNING_HELP}"
    end

    def thrash_limit_error(m, name, hash)
      "* ERROR:\n" \
      "The method ~#{m}~ was invoked on ~#{name}~ within args.state, but ~#{name}~ has\n" \
      "a value of nil. The temporary coersion of this nil value, has reached it's\n" \
      "invocation limit (you've called this function a lot and should probably\n" \
      "set a default value for ~#{name}~).\n\n" \
      "Here is the details:\n\n" \
      "object:\n#{hash}\n\n" \
      "member: [#{m}]\n" \
      "attribute: [#{name}].\n\n" \
      "Set a default value for this property.\n\n"
    end

    def suppressed_call_warning(m, args, name, hash, lines)
      "* Warning: Method invoked on nil.\n" \
      "The method ~#{m}~ was invoked on ~#{name}~ within args.state, but ~#{name}~ has\n" \
      "a value of nil.\n\n" \
      "Here are the details:\n\n" \
      "object:\n#{hash}\n\n" \
      "member: #{m}\n" \
      "attribute: #{name}\n" \
      "args: #{args}\n\n" \
      "Set a default value for this property or you might get an exception later on.\n\n" \
      "#{caller_lines(lines)}\n\n#{TRACE_HINT}"
    end

    def symbol_index_error(key, args)
      ["* ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.",
       "An ~Entity's~ property was accessed via ~[] (array indexor)~, but the",
       "parent object of ~#{key}~ is ~nil~. Please initialize the parent of",
       "~#{key}~ with a default value.",
       "",
       "The indexor function",
       "  :[]",
       "with argument(s)",
       "  #{args.join(', ')}",
       "was used without first initializing ~#{key}~'s parent.",
       "",
       "You are getting this exception because:",
       "1. The parent object of ~#{key}~ is ~nil~.",
       "2. The parent object is being accessed via ~[] (array indexor)~.",
       "",
       "#+begin_src",
       "  # The following is not allowed if ~args.state[:some_parent]~ is ~nil~.",
       "  args.state[:some_parent][:#{key}]",
       "#+end_src",
       "",
       "There are a number of ways to fix this issue:",
       "",
       "*** Option 1: Remove the usage of array indexors for the parent object.",
       "#+begin_src",
       "  args.state.some_parent[:#{key}]",
       "#+end_src",
       "",
       "*** Option 2: Initialize the parent object of #{key} before using array indexors.",
       "If you want to continue using ~[] (array indexor)~, first initialize the parent object.",
       "#+begin_src",
       "  args.state[:some_parent] ||= {} # initialize parent first",
       "  args.state[:some_parent][:#{key}] # now array indexors are allowed",
       "#+end_src",
       "",
       "** Additional Help",
       "To help track down the issue, add $qvk.trace_nil_punning! at the top of =main.rb=. If",
       "you still can't find the root cause, instead add $qvk.disable_nil_punning! at the top of",
       "=main.rb= and make sure all null references have have a default value."].map { |l| "#{l}\n" }.join
    end

    def ambiguous_index_message(name, args)
      ["* ERROR: Ambiguous indexor invocation.",
       "I can't initialize ~:#{name}~ with a default value on your behalf because I don't know if",
       "the property is meant to represent an ~Array~ or a ~Hash~. Please initialize ~.:#{name}~",
       "with a default value.",
       "",
       "The indexor function",
       "  :[]",
       "with argument(s)",
       "  #{args.join(', ')}",
       "was invoked on an Entity with an uninitialized property named",
       "  ~.#{name}~",
       "** EXAMPLE:",
       "#+begin_src",
       "  # example initialization to an ~Array~",
       "  args.state.[...].#{name} ||= []",
       "",
       "  # example initialization to a ~Hash~",
       "  args.state.[...].#{name} ||= {}",
       "",
       "  # example initialization to a ~Entity~",
       "  args.state.[...].#{name} ||= args.state.new_entity(:#{name})",
       "#+end_src"].map { |l| "#{l}\n" }.join
    end
  end

  def __punning_slot__
    equal?(false) ? 1 : 0
  end

  def assign_method_missing(hash, name, thrash)
    $nil_class_method_missing_assigned = true
    NilClassFalseClass.__arm__(equal?(false) ? 1 : 0, hash, name, thrash)
  end

  # Disarms every class that is armed; the next missing method gets the ordinary error.
  def unassign_method_missing
    return nil unless $nil_class_method_missing_assigned == true
    NilClassFalseClass.__disarm__
    $nil_class_method_missing_assigned = false
    false
  end

  def unassign_method_missing_and_raise(message)
    unassign_method_missing if $nil_class_method_missing_assigned == true
    raise message
  end

  def method_missing(m, *args, &block)
    slot = __punning_slot__
    state = NilClassFalseClass.state(slot)
    if state == :armed && NilClassFalseClass.__site_matches__?(slot)
      hash, name, thrash = NilClassFalseClass.record(slot)
      return __punned_call__(hash, name, thrash, m, args, block)
    end
    if args.length == 1 && !block
      target = NilClassFalseClass.__write_through_target__(m, args[0])
      return __write_through__(target[0], target[1], m, args[0]) if target
    end
    return NIL.method_missing(m, *args) if state == :disarmed
    super
  end

  def __punned_call__(hash, name, thrash, m, args, block)
    if args.length > 2 || block || m == :* || m == :- || m == :/ || m == :+
      if thrash[m] == 0
        log(NilClassFalseClass.suppressed_call_warning(m, args, name, hash, caller))
      end
      unassign_method_missing
      NilClassFalseClass.__suppressed__(hash, name)
      __check_thrash__!(m, args)
      return nil
    end
    unassign_method_missing
    if name.to_s == m.to_s.delete("=")
      hash[name] = args[0]
      return args[0]
    end
    if m == :[]
      raise NilClassFalseClass.symbol_index_error(args[0], args) if args[0].is_a?(Symbol)
      puts NilClassFalseClass.ambiguous_index_message(name, args)
      return NIL.method_missing(m, *args)
    end
    hash[name] = QVK::OpenEntity.new(name) unless hash[name]
    NilClassFalseClass.__read_through__(__punning_slot__, hash, name, m) if args.empty?
    hash[name].send(m, *args)
  end

  # The NAME= of `parent.NAME ||= value` on the parent's nil, after the read of NAME went through it.
  def __write_through__(hash, name, m, value)
    unassign_method_missing
    hash[name] = QVK::OpenEntity.new(name) unless hash[name]
    hash[name].send(m, value)
    value
  end

  def __check_thrash__!(m, args)
    record = NilClassFalseClass.record(__punning_slot__)
    return __default_check_thrash__!(m, args) unless record
    hash, name, thrash = record
    thrash[m] = 0 unless thrash.key?(m)
    thrash[m] += 1 unless m == :[] || m == :[]=
    still_unset = !hash[name]
    if thrash[m] == 4
      lines = caller
      if still_unset
        log(NilClassFalseClass.thrash_warning_unset(m, args, name, lines))
      else
        log(NilClassFalseClass.thrash_warning_local(m, args, lines))
      end
    end
    return unassign_method_missing_and_raise(NilClassFalseClass.thrash_limit_error(m, name, hash)) if thrash[m] > 5
    nil
  end

  def __default_check_thrash__!(m, args)
    countdown = $check_thrash_help_message_debounce || 0
    if countdown > 0
      $check_thrash_help_message_debounce = countdown - 1
      return nil
    end
    $check_thrash_help_message_debounce = 60
    log(NilClassFalseClass.thrash_warning_local(m, args, caller, tilde: false))
    nil
  end

  def feels_like_an_array?(m, args)
    return true if m == :at && args.length == 1
    ARRAY_WHITELIST.include?(m)
  end

  def feels_like_a_hash?(m, args)
    return true if m == :fetch && args.length == 1
    nil
  end

  def serialize
    "nil"
  end
end

class NilClass
  include NilClassFalseClass
end

class FalseClass
  include NilClassFalseClass
end
