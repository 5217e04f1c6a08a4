# Hash and Array additions: primitive markers and conversions for Hashes used as rendering
# primitives, rect edges, merging that accepts entities, deep copies, two-dimensional walks, the
# framework's own Array#map, reject, map_with_index, sum and sample, and the deprecation modules
# that explain removed methods. The native registration that follows replaces Hash#s, #id, #area,
# #area=, #hypotenuse, #hypotenuse= (key accessors) and Array#value.

module HashDeprecated
  %i[border solid label line sprite].each do |kind|
    define_method(kind) do
      next self[kind] if key?(kind)
      log_once("consider_#{kind}!".to_sym, __primitive_deprecation_message__(kind))
      self[:primitive_marker] = kind
      self
    end
  end

  def __primitive_deprecation_message__(kind)
    "* WARNING: ~Hash##{kind}~ is deprecated becuase it's poorly named. Use ~Hash##{kind}!~ instead.\n" \
    "To mark a Hash as a #{kind} in place, use the \"!\" form:\n" \
    "#+begin_src\n" \
    "  args.outputs.primitives << { x: 0, y: 0, w: 100, h: 100 }.#{kind}!\n" \
    "#+end_src\n" \
    "To get a new Hash marked as a #{kind}, use the ~to_~ form:\n" \
    "#+begin_src\n" \
    "  args.outputs.primitives << { x: 0, y: 0, w: 100, h: 100 }.to_#{kind}\n" \
    "#+end_src\n" \
    "** Caller:\n" \
    "Run ~Log.reset~ to see this message again.\n" +
      (caller || []).map { |line| "*** #{line}" }.join("\n")
  end
end

class Hash
  include QVK::Geometry
  include HashDeprecated

  alias_method :__original_merge__, :merge unless method_defined?(:__original_merge__)
  alias_method :__original_merge__!, :merge! unless method_defined?(:__original_merge__!)

  def self.pretty_format(hash, indent = " ")
    pairs = hash.map do |k, v|
      key = k.is_a?(Symbol) ? ":#{k}" : k.is_a?(String) ? "\"#{k}\"" : k.to_s
      value = if v.is_a?(Symbol) then ":#{v}"
              elsif v.is_a?(String) then "\"#{v}\""
              elsif v.nil? then "nil"
              elsif v.is_a?(Hash) then v.pretty_format(indent)
              else v.to_s
              end
      value = value.indent_lines(key.length + 4, indent)
      "#{indent}#{indent}#{key} => #{value}"
    end
    "{\n" + pairs.join(",\n").indent_lines(2, indent) + "\n}"
  end

  def primitive_marker
    return self[:primitive_marker] if key?(:primitive_marker)
    return :label if key?(:text)
    return :sprite if key?(:path)
    return :solid if key?(:x3)
    return :line if key?(:x2)
    nil
  end

  %i[label solid border line sprite].each do |kind|
    define_method("to_#{kind}") do |extra = nil|
      result = merge(primitive_marker: kind)
      result.merge!(extra) if extra
      result
    end

    define_method("#{kind}!") do |extra = nil|
      self[:primitive_marker] = kind
      merge!(extra) if extra
      self
    end
  end

  def rect
    return self[:rect] if key?(:rect)
    return self if key?(:w) || key?(:h)
    nil
  end

  def left
    return self[:left] if key?(:left)
    return nil unless key?(:x)
    self[:x]
  end

  def bottom
    return self[:bottom] if key?(:bottom)
    return nil unless key?(:y)
    self[:y]
  end

  def right
    return self[:right] if key?(:right)
    return nil unless key?(:w)
    self[:x] + self[:w]
  end

  def top
    return self[:top] if key?(:top)
    return nil unless key?(:h)
    self[:y] + self[:h]
  end

  def shift_rect(dx, dy)
    merge(x: (self[:x] || 0) + dx, y: (self[:y] || 0) + dy)
  end

  def rect_shift_right(d)
    shift_rect(d, 0)
  end

  def rect_shift_up(d)
    shift_rect(0, d)
  end

  def anchor_rect(ax, ay)
    merge(x: self[:x] - self[:w] * ax, y: self[:y] - self[:h] * ay)
  end

  def associate(other = nil, &block)
    result = to_hash.merge(other || {})
    block ? block.call(result) : result
  rescue Exception => e
    raise_immediately(e, :associate, other)
  end

  def merge(other, &block)
    __original_merge__(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def merge!(other, &block)
    __original_merge__!(other.is_a?(Hash) ? other : other.as_hash, &block)
  end

  def copy
    result = {}
    each do |k, v|
      k = k.copy if k.is_a?(Array) || k.is_a?(Hash)
      v = v.copy if v.is_a?(Array) || v.is_a?(Hash)
      result[k] = v
    end
    result
  end

  def into(other)
    return other.merge(self) if other.is_a?(Hash)
    other << self
    other
  end

  def <<(other)
    merge!(other)
    self
  end

  def >>(other)
    other.merge!(self)
    other
  end

  def to_sf
    result = {}
    each { |k, v| result[k] = v.to_sf }
    result.to_s.delete("\"")
  end

  def map_2d(&block)
    result = []
    each do |k, inner|
      next unless inner
      inner.each { |ik, v| result << block.call(k, ik, v) }
    end
    result
  end

  def each_2d(&block)
    map_2d(&block)
    []
  end

  def new_entity(type, &block)
    QVK::Entity.new_entity(type, self, block)
  end

  def new_entity_strict(type, &block)
    QVK::Entity.new_entity_strict(type, self, block)
  end

  def pretty_format(indent = " ")
    Hash.pretty_format(self, indent)
  end

  def as_hash
    self
  end

  def to_hash
    self
  end

  def serialize
    self
  end

  def clear!
    clear
  end

  %i[+ - * /].each do |op|
    define_method(op) do |*args|
      raise NoMethodError.new("Undefined method `#{op}' for #{self}:Hash", op, args)
    end
  end
end

module ArrayDeprecated
  def any_intersects_rect?(*args)
    raise ["* ERROR:", "~Array#any_intersects_rect?~ (with an \"s\") has been removed.",
           "Use ~Array#any_intersect_rect?~ instead (remove the \"s\").",
           "The Array method is named after ~Hash#intersect_rect?~, which has no \"s\" either.", ""].join("\n")
  end

  %i[triangle! solid! sprite! label! line! border!].each do |name|
    define_method(name) do |*args|
      kind = name.to_s.delete("!")
      raise "\n* INFO: ~Array##{name}~ isn't supported.\n" \
            "Write the #{kind} as a Hash and mark it with the Hash's \"!\" method instead:\n" \
            "#+begin_src\n" \
            "  args.outputs.primitives << { x: 0, y: 0, w: 100, h: 100 }.#{name}\n" \
            "#+end_src\n"
    end
  end

  def value(index)
    log_once(:array_value_deprecated, "* WARNING:\n~Array#value~ has been deprecated. Use ~Array#at~.")
    at(index)
  end
end

class Array
  include QVK::Primitive::ConversionCapabilities unless include?(QVK::Primitive::ConversionCapabilities)
  include ArrayDeprecated

  alias_method :__original_add__, :+ unless method_defined?(:__original_add__)
  alias_method :__original_map__, :map unless method_defined?(:__original_map__)
  alias_method :push_back, :push
  alias_method :pop_back, :pop
  alias_method :push_front, :unshift
  alias_method :pop_front, :shift

  def self.reject_nil(array)
    array.reject { |e| e.nil? }
  end

  def self.reject_falsey(array)
    array.reject { |e| !e }
  end

  def map(*args, &block)
    return __original_map__(*args) unless block
    n = length
    result = []
    i = 0
    while i < n
      result << block.call(self[i])
      i += 1
    end
    result
  end

  def __original_reject__(&block)
    return to_enum(:__original_reject__) unless block
    result = []
    each { |e| result << e unless block.call(e) }
    result
  end

  def reject(&block)
    return __original_reject__ unless block
    result = []
    i = 0
    n = length
    while i < n
      e = self[i]
      result << e unless block.call(e)
      i += 1
    end
    result
  end

  def map_with_index(*args, &block)
    return __original_map__.with_index(*args) unless block
    result = []
    i = 0
    n = length
    while i < n
      result << block.call(self[i], i)
      i += 1
    end
    result
  end

  def sum(&block)
    total = 0
    if block
      each { |e| total += block.call(e) }
    else
      each { |e| total += e }
    end
    total
  end

  def sample
    return nil if empty?
    self[rand(length)]
  end

  def product(other = self, &block)
    unless block
      result = []
      each { |a| other.each { |b| result << [a, b] } }
      return result
    end
    result = []
    each { |a| other.each { |b| result << block.call(a, b) } }
    result.flatten
  end

  def +(other)
    return __original_add__(other.to_a) if other.is_a?(Enumerable)
    raise_with_caller("* ERROR:\n#{other.class} doesn't look like an Array.\n#{other}\n" \
                      "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) " \
                      "#{other.class}). Did you mean to use << instead of :+? The :<< function adds a single item, " \
                      "while the :+ function adds multiple items and expects an Array.")
  end

  def map_2d(&block)
    result = []
    each_with_index do |row, y|
      row.each_with_index { |value, x| result << block.call(y, x, value) }
    end
    result
  end

  def filter_map_2d(&block)
    map_2d(&block).select { |v| v }
  end

  def any_intersect_rect?(other, tolerance = 0.1)
    any? { |e| e.intersect_rect?(other, tolerance) }
  end

  def include_any?(*values)
    values.any? { |v| include?(v) }
  end

  def copy
    map { |e| e.is_a?(Array) || e.is_a?(Hash) ? e.copy : e }
  end

  def rest
    self[1..-1] || []
  end

  def second
    at(1)
  end

  def third
    at(2)
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    Hash[self]
  end

  def reject_nil
    Array.reject_nil(self)
  end

  def reject_false
    Array.reject_falsey(self)
  end

  def reject_falsey
    Array.reject_falsey(self)
  end

  def serialize
    self
  end
end
