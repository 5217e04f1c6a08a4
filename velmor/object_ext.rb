# Extensions every script object gets, and the framework's way of reporting programming errors:
# the undefined-method text (with suggestions and the receiver's inspect), the exception printer
# that recognises common misuses, object metadata, the ValueType marker and the attribute lists.
# Loaded in this order: Exception and BareDefinitionsContainer, NIL, Class, ObjectMetadata,
# ValueType and QVK::Serialize, Module, Object.

class Exception
  # The back trace as outline text: "** Backtrace:" and one "*** " line per frame.
  def __backtrace_to_org__
    lines = backtrace
    return "" if lines.nil? || lines.empty?
    ("** Backtrace:\n" + lines.map { |line| "*** #{line}" }.join("\n")).strip
  end
end

# The receiver of repl blocks.
class BareDefinitionsContainer
  attr_accessor :assert

  def initialize
    @assert = QVK::Assert.new if QVK.const_defined?(:Assert)
  end

  def args
    $qvk.args
  end
end

# The receiver of the undefined-method error for a nil value: the error text names NilClass for it.
class NIL
end

class Class
  def serialize
    name.to_s
  end

  def defaults_alias_method_once
    { new_method_name: :original_method, target_method_name: :method }
  end

  def alias_method_once(options = {})
    options = defaults_alias_method_once.merge(options)
    outputs = Object.const_defined?(:Outputs) ? Object.const_get(:Outputs) : nil
    return nil if outputs.is_a?(Module) && outputs.instance_methods.include?(options[:new_method_name])
    alias_method options[:new_method_name], options[:target_method_name]
  end
end

# Metadata attached to objects from the outside, keyed by their metadata_object_id.
class ObjectMetadata
  class << self
    def __meta__
      @meta ||= {}
    end

    def with_meta(object, meta)
      id = object.metadata_object_id
      if __meta__.key?(id) && __meta__[id] != meta
        log_important(["WARNING:", "Object:", QVK.value_to_s(object), "", "Current Metadata:",
                       QVK.value_to_s(__meta__[id]), "", "New Metadata:", QVK.value_to_s(meta), "",
                       "The object (details above) already has metadata associated with it and will be over written.",
                       ""].join("\n"))
      end
      __meta__[id] = meta
      object
    end

    def meta(object)
      __meta__[object.metadata_object_id]
    end

    def meta!(object)
      id = object.metadata_object_id
      return __meta__[id] if __meta__.key?(id)
      raise "* ERROR:\nNo metadata found for #{QVK.value_to_s(object)} of type #{object.class}. " \
            "Did the reference change?\n" \
            "** BACKTRACE:\n#{(caller || []).join("\n")}\n"
    end
  end
end

# Marker of plain values: the outputs ignore them and the state text stores them as they are.
module ValueType
  def copy
    self
  end
end

Numeric.include(ValueType)

module QVK
  # The Hash form of an object made from its instance variables (the key is the name without "@"):
  # nil and false are left out, plain values (ValueType) kept as they are, collections stored as
  # Arrays, anything else as its own serialize. inspect is that Hash's text.
  module Serialize
    def serialize
      result = {}
      instance_variables.each do |ivar|
        value = instance_variable_get(ivar)
        next unless value
        result[ivar.to_s.delete("@=").to_sym] = if value.is_a?(ValueType)
                                                   value
                                                 elsif value.is_a?(Enumerable)
                                                   value.to_a
                                                 else
                                                   value.serialize
                                                 end
      end
      result
    end

    def inspect
      serialize.to_s
    end
  end
end

class Module
  def attr(*names)
    @attributes ||= []
    names.each do |n|
      sym = n.to_sym
      @attributes << sym unless @attributes.include?(sym)
    end
    attr_accessor(*names)
  end

  def attributes
    @attributes || []
  end
end

class Object
  OBJECT_METHODS_EXCLUDED_FROM_COMPLETION = %i[
    define_singleton_method purge_class instance_of? raise_with_caller initialize_copy instance_variable_get
    format instance_variable_defined? instance_variable_set __printstr__ instance_variables is_a? p kind_of?
    == protected_methods private_methods help open != initialize object_id include Hash methods ! respond_to?
    yield_self send instance_eval then __method__ custom_methods public_methods dig itself
    remove_instance_variable __id__ raise instance_exec gets __send__ local_variables tap class singleton_class
    defaults block_given? _inspect puts global_variables getc iterator? hash to_enum printf frozen? print srand
    freeze rand extend eql? equal? sprintf clone dup to_s piano_button inspect proc private available_notes
    Float protected tick render_score public enum_for __supports_ivars__? nil? fast_rand or and
    __caller_without_noise__ __qvk_ruby_string_contains_source_file_path__? __pretty_print_exception__
    __qvk_ruby_source_files__ String Array putsc render Integer queue_click_feedback here
    raise_method_missing_better_error input_mouse define_method method_missing lambda === fail require
    __case_eqq caller !~ calc class_defined? singleton_methods ` loop __object_methods__
    __custom_object_methods__ < <= <=> > >= __to_int __to_str alias_method ancestors append_features attr
    attr_accessor attr_reader attr_writer better_instance_information class_eval class_exec
    class_variable_defined? class_variable_get class_variable_set class_variables comment const_defined?
    const_get const_missing const_set constants eval exit extend_object extended include? included
    included_modules instance_method instance_methods log log_important log_info log_once log_once_info
    log_print metadata_object_id method method_defined? method_removed module_eval module_exec
    module_function name original_puts prepend prepend_features prepended primitive_marker
    raise_error_with_kind_of_okay_message raise_immediately remove_class_variable remove_const remove_method
    repl serialize singleton_class? singleton_method sleep trace! undef_method usleep xrepl associate
    better_class_hierarchy_information id ios ios= log_black log_blue log_bright_black log_bright_blue
    log_bright_cyan log_bright_green log_bright_magenta log_bright_red log_bright_white log_bright_yellow
    log_cyan log_green log_magenta log_red log_reset_color log_white log_with_color log_yellow metadata
    metadata= autocomplete_methods attributes log_error
  ].freeze

  QVK_RUBY_SOURCE_FILES = ["object.rb", "layout.rb", "layout_juiced.rb", "velmor.rb"].freeze

  @@__fast_rand_numbers__ = (0..100).map { |i| (i / 100.0).round(2) }

  def fn
    Fn
  end

  def purge_class(name)
    name = QVK.module_name(name) if name.is_a?(Module)
    unless name.is_a?(String) || name.is_a?(Symbol)
      raise "* ERROR:\nObject#purge_class needs a ~Class~, ~Module~, ~String~, or ~Symbol~\n"
    end
    parts = name.to_s.split("::")
    last = parts.pop.to_sym
    owner = parts.inject(Object) { |mod, part| mod.const_get(part.to_sym) }
    owner.send(:remove_const, last) if owner.const_defined?(last)
    nil
  end

  def raise_immediately(e, method, *args)
    text = e.to_s.rstrip
    puts text unless text.empty?
    raise e.class, "** value: #{QVK.value_to_s(self)}\n** type: #{self.class}\n** method: :#{method}\n" \
                   "** args: #{QVK.value_inspect(args)}\n" \
                   "** docs: $qvk.docs.#{method}\n"
  end

  def raise_with_caller(message, extra = nil)
    log(extra) if extra
    raise message
  end

  def __supports_ivars__?
    true
  end

  def fast_rand
    @@__fast_rand_numbers__.shuffle!
    @@__fast_rand_numbers__[0]
  end

  def __qvk_ruby_source_files__
    QVK_RUBY_SOURCE_FILES
  end

  def __qvk_ruby_string_contains_source_file_path__?(text)
    __qvk_ruby_source_files__.any? { |file| text.to_s.include?(file) }
  end

  def __caller_without_noise__
    lines = caller
    return "" if lines.nil?
    lines.reject { |line| __qvk_ruby_string_contains_source_file_path__?(line) }
  end

  def __caller_to_org__(title, lines)
    "* #{title}\n" + (lines || []).map { |line| "** #{line}" }.join("\n")
  end

  def better_instance_information
    "#{QVK.value_to_s(self)} #{self.class}"
  end

  def better_class_hierarchy_information
    return NilClass if equal?(NIL)
    return Kernel if equal?(Kernel)
    list = if is_a?(Module)
             [self] + ancestors
           else
             # Integers, Floats, Symbols, nil, true and false have no singleton class.
             owner = begin
               singleton_class
             rescue TypeError
               self.class
             end
             [owner] + owner.ancestors
           end
    noise = ["QVK::", "Deprecated", "Kernel", "Object", "BasicObject"]
    # The singleton class is searched for the modules the object was extended with; it is no
    # class of the hierarchy itself (it prints as the object's address).
    list = list.reject do |entry|
      text = QVK.value_to_s(entry)
      entry.singleton_class? || noise.any? { |n| text.include?(n) }
    end
    ([self.class] + list).uniq
  end

  # respond_to_missing? (false: the end of every `... || super` chain of a class that answers
  # names through method_missing) and the respond_to? that asks it are natives
  # (core_ext/object_natives.cpp).

  def method_missing(name, *args, &block)
    # A `super` that found no superclass method keeps the interpreter's own text.
    raise NoMethodError.new("no superclass method '#{name}'", name, args) if __called_by_super__?(name)
    method_missing_core(name, *args, &block)
  end

  # Replaced at boot by the native that looks at the calling instruction.
  def __called_by_super__?(name)
    false
  end

  def method_missing_core(name, *args, &block)
    return __try_invoke_docs_method__(name, *args, &block) if __looks_like_docs__?(name)
    if name == :* && args[0].is_a?(Enumerable)
      raise ["* ERROR:", "You attempted to do multiplication on #{self.class}. This construct",
             "doesn't support multiplication. What's interesting is the",
             "arguments sent is Enumerable... which implies that you probably",
             "ment to send \"spat args\", but are missing a comma. Look for a",
             "splat operator next to the following instance:", "#{better_instance_information}.", ""].join("\n")
    end
    if self.class == Object
      if name == :args
        raise "* ERROR:\nUndefined method args for #{QVK.value_to_s(self)}. " \
              "Did you forget to pass in args as a parameter?\n\n"
      end
      raise "* ERROR:\nUndefined method #{name} for #{QVK.value_to_s(self)}.\n\n"
    end
    raise_method_missing_better_error(name, *args, &block)
  end

  def __normalized_docs_method__(name)
    return :docs_search if name == :doc_search
    return :docs if name == :doc
    name.to_s.gsub("doc_", "docs_").to_sym
  end

  def __looks_like_docs__?(name)
    normalized = __normalized_docs_method__(name)
    return true if normalized == :docs
    normalized.to_s.include?("docs_") && (respond_to?(normalized) || self.class.respond_to?(normalized))
  end

  def __try_invoke_docs_method__(name, *args, &block)
    normalized = __normalized_docs_method__(name)
    return send(normalized, *args, &block) if respond_to?(normalized)
    return self.class.send(normalized, *args, &block) if self.class.respond_to?(normalized)
    raise "* ERROR:\nUnable to find documentation named #{normalized} on either the instance " \
          "#{QVK.value_to_s(self)} " \
          "or the class #{QVK.module_name(self.class)}.\n\n"
  end

  def raise_method_missing_better_error(name, *args, &block)
    message = begin
      suggestions = ""
      if $qvk.respond_to?(:grep_did_you_mean)
        suggestions = $qvk.grep_did_you_mean(self, name, "*** ", "\n", take: 20).to_s
        suggestions = suggestions.strip.empty? ? "" : "** Did you mean?\n#{suggestions}"
      end
      # The suggestions' block and the closing pointer to it only when something was suggested.
      suggested = suggestions.empty? ? "" : "#{suggestions}\n\n\n"
      pointer = suggestions.empty? ? "" : "\n\n(suggestions above)"
      inspected = begin
        QVK.value_inspect(self)
      rescue Exception => e
        "Failed to inspect: #{e}"
      end
      klass = QVK.module_name(self.class)
      text = "* ERROR - :#{name} method missing on ~#{klass}~.\n" \
             "\n" \
             "#+begin_src ~#{klass}#inspect~\n" \
             "#{inspected}\n" \
             "#+end_src ~#{klass}#inspect~\n" \
             "\n" \
             "#{suggested}" \
             "The method named\n" \
             "  :#{name}\n" \
             "with args\n" \
             "  #{QVK.value_inspect(args)}\n" \
             "doesn't exist on #{QVK.value_inspect(better_class_hierarchy_information)}." \
             "#{pointer}"
      text.gsub("with args\n  []\n", "").strip
    rescue Exception => e
      raise_error_with_kind_of_okay_message(e, name, args)
    end
    raise message
  end

  def raise_error_with_kind_of_okay_message(error, name, args)
    text = QVK.value_to_s(self)
    lines = ["* ERROR:", "** method_missing: #{name}", "** instance:       #{text}",
             "** on class:       #{self.class}",
             "** with modules:   #{QVK.value_inspect(self.class.included_modules)}",
             "** with values:    #{text}", "** given args:     #{QVK.value_inspect(args)}",
             "** exception:      #{error}",
             "** backtrace:", (error.backtrace || []).join("\n")]
    raise error.class, lines.join("\n")
  end

  # ---- exception text

  def __pretty_print_exception__(e, inner = nil)
    text = __pretty_exception_text__(e, inner)
    log("#{text.rstrip} (#{Kernel.global_tick_count})")
    text
  end

  # The outline text of an exception that __pretty_print_exception__ logs, without logging it.
  def __pretty_exception_text__(e, inner = nil)
    suffix = equal?(QVK) || is_a?(QVK::Runtime) ? "" : "\n#{self.class}"
    inner = "#{inner}\n" if inner
    message = e.to_s
    text = if message.include?("uninitialized constant") && $qvk.respond_to?(:reload_history_pending) &&
              !$qvk.reload_history_pending.empty?
             __pretty_format_exception_text_uninitialized_constant__(e)
           elsif message.include?("can't convert Range to Integer")
             __pretty_format_exception_text_recommend_Numeric_rand__(e)
           elsif inner
             "* EXCEPTION:\n#{e}\n* INNER EXCEPTION: #{inner}#{suffix}"
           elsif __exception_soon_after_reset__?
             __pretty_format_exception_text_recommend_reset_next_tick__(e)
           elsif suffix.empty? && !message.strip.include?("\n")
             "* EXCEPTION: #{e}\n#{e.__backtrace_to_org__}"
           else
             "* EXCEPTION:\n#{e}#{suffix}\n#{e.__backtrace_to_org__}"
           end
    text
  end

  def __exception_soon_after_reset__?
    return false unless $qvk.respond_to?(:last_reset_global_at)
    global = Kernel.global_tick_count
    reset_at = $qvk.last_reset_global_at
    raised_at = $qvk.last_tick_exception_global_at
    global != 0 && reset_at && reset_at != -1 && raised_at && (raised_at - reset_at).abs <= 2 &&
      global >= 0 && ($qvk.require_stack || []).empty?
  end

  def __pretty_format_exception_text_uninitialized_constant__(e)
    "* RELOAD EXCEPTION: ~require~ order might not be valid (or require statement may be missing).\n" \
    "A constant could not be found while files were being reloaded. A file that uses a class or module\n" \
    "must be required after the file that defines it. To see the order in which files are required,\n" \
    "add ~$qvk.debug_require!~ at the top of =main.rb=.\n" \
    "* EXCEPTION THROWN:\n#{e}\n#{e.__backtrace_to_org__}"
  end

  def __pretty_format_exception_text_recommend_Numeric_rand__(e)
    "* EXCEPTION POSSIBLY CAUSED BY CALLING ~rand~ with ~Range~ parameter: Use ~Numeric.rand~ instead.\n" \
    "Velmorandi's ~Kernel.rand~ function does NOT support arguments of type ~Range~. If you want a\n" \
    "random number within a range, use ~Numeric.rand~:\n" \
    "#+begin_src\n" \
    "  Numeric.rand(-10..10)\n" \
    "#+end_src\n" \
    "* EXCEPTION THROWN:\n#{e}\n#{e.__backtrace_to_org__}"
  end

  def __pretty_format_exception_text_recommend_reset_next_tick__(e)
    "* EXCEPTION POSSIBLY CAUSED BY CALLING ~qvk.reset~: maybe use ~$qvk.reset_next_tick~ instead.\n" \
    "The exception happened within two ticks of ~$qvk.reset~, which ran in the middle of a tick. Try one of these:\n" \
    "1. Call ~$qvk.reset_next_tick~ instead of ~$qvk.reset~, so the reset happens before the next tick.\n" \
    "2. Return from ~tick~ right after calling ~$qvk.reset~.\n" \
    "3. Initialize every value that ~tick~ uses again after calling ~$qvk.reset~.\n" \
    "* EXCEPTION THROWN:\n#{e}\n#{e.__backtrace_to_org__}\n" +
      __caller_to_org__("Backtrace ~$qvk.reset~ last invocation:", $qvk.last_reset_caller)
  end

  # ---- small conveniences

  def primitive_marker
    nil
  end

  def id
    nil
  end

  def comment
    nil
  end

  def xrepl
    nil
  end

  def metadata_object_id
    object_id
  end

  def repl(&block)
    repl_silent(&block)
    $qvk.console.__suggest_command__("$qvk.console.close", :repl_rb) if $qvk.respond_to?(:console) && $qvk.console
    nil
  end

  def repl_silent(&block)
    BareDefinitionsContainer.new.instance_eval(&block)
  end

  def serialize
    name = QVK.module_name(self.class).to_s
    unless name.include?("QVK::")
      if QVK.const_defined?(:Help) && QVK::Help.respond_to?(:serialization_implementation_help)
        log_once(name.to_sym, QVK::Help.serialization_implementation_help(self.class))
      end
    end
    nil
  end

  def associate(other = {})
    to_hash.merge(other)
  end

  def let(&block)
    return block.call(self) if block
    raise "* ERROR: Object#let needs a block. Here's an example of how to use let:\n" \
          "#+begin_src\n" \
          "  args.state.player.let do |player|\n" \
          "    player.x += 1\n" \
          "  end\n" \
          "#+end_src\n"
  end

  def ivar(name)
    instance_variable_get("@#{name}")
  end

  def ivar!(name, value)
    instance_variable_set("@#{name}", value)
  end

  def __help_contract_implementation__(methods)
    implemented = methods.select { |m| respond_to?(m) }
    { contract_methods: methods, implemented_methods: implemented,
      not_implemented_methods: methods - implemented,
      all_methods_implemented: implemented.length == methods.length, exception: nil }
  rescue Exception => e
    { exception: e }
  end

  def __help_contract_implementation(methods)
    log_once(:help_contract_private_method!,
             "* WARNING: ~__help_contract_implementation~ is deprecated use ~__help_contract_implementation__~.")
  end

  def docs
    if Object.const_defined?(:Docs) && self.class.is_a?(Object.const_get(:Docs))
      return self.class.docs
    end
    raise "* ERROR: #{QVK.module_name(self.class)} does not have any documentation.\n" \
          "Documentation for a class comes from a file named CLASSNAME_docs.rb that defines a module\n" \
          "CLASSNAME::Docs; extend the class with ~Docs~ to make ~docs~ answer its text.\n"
  end

  def into(target)
    target << self
    target
  end

  def hmap(h = {})
    h
  end

  def pretty_print(x)
    $fn.pretty_print(x)
  end

  def pretty_format(x)
    $fn.pretty_format(x)
  end

  alias pp pretty_print
  alias pf pretty_format

  def to_sf
    to_s
  end

  def numeric_or_default(default = 0)
    is_a?(Numeric) ? self : default
  end

  def f_or_default(default = 0)
    is_a?(Numeric) ? to_f : default
  end

  def i_or_default(default = 0)
    is_a?(Numeric) ? to_i : default
  end

  def s_or_default(default = "")
    to_s
  end

  def help
    if self.class == Object
      return "\nType $qvk.help into the console.\n"
    end
    "\nCustomized help is not available for type [#{self.class}]. But, here are a list of methods that are " \
    "available to invoke:\n\n#{__custom_object_methods__}\n\n" \
    "If the methods above don't provide you what you need, you should contact Velmorandi about fleshing this " \
    "out a bit more.\n"
  end

  def __object_methods__
    OBJECT_METHODS_EXCLUDED_FROM_COMPLETION
  end

  def __custom_object_methods__
    excluded = __object_methods__
    (methods.reject { |m| excluded.include?(m) || m.to_s.start_with?("__") }.sort - Object.methods)
  end

  def autocomplete_methods
    __custom_object_methods__
  end
end

# nil and false answer the Object methods that depend on having a value differently.
[NilClass, FalseClass].each do |klass|
  klass.class_eval do
    def __supports_ivars__?
      false
    end

    def fast_rand
      rand
    end

    def __qvk_ruby_source_files__
      []
    end

    def s_or_default(default = "")
      default
    end
  end
end
