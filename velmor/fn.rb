# QVK::Fn ($fn, args.fn): small nil-tolerant functions (variadic arithmetic and comparisons, Array
# helpers) and the framework's pretty printer, in a compact form and an outline form.
module QVK
  module Fn
    SORT_PREFERENCE = %i[Class type id entity_id x x2 x3 y y2 y3 z w h path angle angle_x angle_y angle_anchor_x
                         angle_anchor_y a flip_horizontally flip_vertically anchor_x anchor_y tile_x tile_y tile_w
                         tile_h source_x source_x2 source_x3 source_y source_y2 source_y3 source_w source_h r g b
                         blendmode_enum].freeze

    PRETTY_FORMAT_EXCLUDED_METHODS = %i[alias_method_once allocate attr attr_qvk attr_label attr_line attr_rect
                                        attr_sprite attributes inherited initialize superclass to_s inspect].freeze

    class << self
      # The values left once nil and false are skipped and Array arguments flattened; :bad when an
      # infinite or NaN value makes the result nil.
      def __operands__(values)
        values = values.flatten if values.any? { |v| v.is_a?(Array) }
        values = values.select { |v| v }
        return :bad if values.any? { |v| (v.respond_to?(:infinite?) && v.infinite?) || (v.respond_to?(:nan?) && v.nan?) }
        values
      end

      def add(*values)
        values = __operands__(values)
        return nil if values == :bad
        values.inject(0) { |sum, v| sum + v }
      end

      def sub(*values)
        values = __operands__(values)
        return nil if values == :bad || values.empty?
        return -values[0] if values.length == 1
        values[1..-1].inject(values[0]) { |acc, v| acc - v }
      end

      def mul(*values)
        values = __operands__(values)
        return nil if values == :bad
        return 1 if values.empty?
        values.inject { |acc, v| acc * v }
      end

      def __divide__(values, op)
        values = __operands__(values)
        return nil if values == :bad
        return 1 if values.empty?
        if values.length == 1
          return nil if values[0] == 0
          return 1.send(op, values[0])
        end
        acc = values[0]
        values[1..-1].each do |v|
          return nil if v == 0
          acc = acc.send(op, v)
        end
        acc
      end

      def div(*values)
        __divide__(values, :/)
      end

      def idiv(*values)
        __divide__(values, :idiv)
      end

      def __chain__(values)
        values = __operands__(values)
        return nil if values == :bad
        return nil if values.empty?
        (1...values.length).each { |i| return nil unless yield(values[i - 1], values[i]) }
        values[-1]
      end

      def lt(*values)
        __chain__(values) { |before, v| v < before }
      end

      def lte(*values)
        __chain__(values) { |before, v| v <= before }
      end

      def gt(*values)
        __chain__(values) { |before, v| v > before }
      end

      def gte(*values)
        __chain__(values) { |before, v| v >= before }
      end

      def and(*values)
        return true if values.empty?
        return nil if values.any? { |v| !v }
        values[-1]
      end

      def or(*values)
        values.find { |v| v }
      end

      # Each value is compared with the one before it unless that one was nil or false.
      def eq?(*values)
        values = values.flatten if values.any? { |v| v.is_a?(Array) }
        return true if values.empty?
        reference = values[0]
        values[1..-1].each do |v|
          return false if reference && v != reference
          reference = v
        end
        true
      end

      def eq_any?(value, *candidates)
        candidates.any? { |c| c == value }
      end

      alias_method :+, :add
      alias_method :-, :sub
      alias_method :*, :mul
      alias_method :/, :div
      alias_method :<, :lt
      alias_method :<=, :lte
      alias_method :>, :gt
      alias_method :>=, :gte
      alias_method :==, :eq?

      def acopy(array)
        array.map { |e| e }
      end

      def aget(array, index)
        return nil if array.nil? || index.nil?
        array.at(index)
      end

      def alength(array)
        array.nil? ? nil : array.length
      end

      def amap(array, fn)
        return nil if array.nil? || fn.nil?
        array.map { |e| fn.call(e) }
      end

      def apply(args, fn)
        return nil if args.nil? || fn.nil?
        fn.call(*args)
      end

      def areduce(array, initial, fn)
        acc = initial
        array.each { |e| acc = fn.call(e, acc) }
        acc
      end

      def array_hash(*args)
        Hash[*args]
      end

      def gsub(text, *pairs)
        if pairs[0].is_a?(Array)
          return gsub(text, *pairs.flatten)
        end
        result = text
        i = 0
        while i + 1 < pairs.length
          result = result.gsub(pairs[i], pairs[i + 1])
          i += 2
        end
        result
      end

      # ---- pretty text

      def pretty_format(object)
        out = if object.is_a?(Hash)
                pretty_format_hash(object, [])
              elsif object.is_a?(QVK::OpenEntity)
                pretty_format_hash(object.as_hash, [])
              elsif object.is_a?(Array)
                pretty_format_array(object, [])
              else
                pretty_format_object(object, [])
              end
        "\n#{out.strip}\n"
      end

      def pretty_print(object)
        puts pretty_format(object)
      end

      def __format_value__(value, stack)
        if value.is_a?(Hash) then pretty_format_hash(value, stack)
        elsif value.is_a?(Array) then pretty_format_array(value, stack)
        else pretty_format_object(value, stack)
        end
      end

      def pretty_format_array(array, stack)
        out = "["
        stack.push(1)
        array.each_with_index do |e, i|
          out += __format_value__(e, stack)
          out += "\n" + " " * stack.sum if i < array.length - 1
        end
        stack.pop
        out + "]"
      end

      def pretty_format_hash(hash, stack)
        out = "{"
        stack.push(1)
        n = hash.values.length
        keys = pretty_format_sort_keys(hash.keys)
        keys = keys.reject { |k| k == :__thrash_count__ && hash[k] == {} }
        keys.each_with_index do |key, i|
          out += " " * stack.sum unless i == 0
          key_text = key.is_a?(Symbol) ? ":#{key}" : key.to_s
          out += "#{key_text} "
          value = hash[key]
          out += if value.is_a?(String) then value.inspect
                 elsif value.is_a?(Symbol) then ":#{value}"
                 else
                   stack.push(key_text.length + 1)
                   text = __format_value__(value, stack)
                   stack.pop
                   text
                 end
          out += "\n" unless i == n - 1
        end
        out += "}"
        stack.pop
        if out.strip.delete(" ").length < 80
          out = out.split("\n").map(&:strip).join(" ").tr("\n", " ")
        end
        out
      end

      def pretty_format_sort_keys(keys)
        preferred = SORT_PREFERENCE.select { |k| keys.include?(k) }
        preferred + (keys - preferred).sort_by(&:to_s)
      end

      def pretty_format_object(object, stack)
        return ":#{object}" if object.is_a?(Symbol)
        return "nil" if object.nil?
        return object.to_sf if object.is_a?(Float)
        if object.is_a?(String) || object.is_a?(Integer) || object == true || object == false || object.is_a?(Class)
          return object.to_s
        end
        klass = object.class
        table = { Class: QVK.module_name(klass).to_s.to_sym }
        object.instance_variables.sort.each { |iv| table[iv] = object.instance_variable_get(iv) }
        setters = klass.instance_methods(false).select { |m| m.to_s.end_with?("=") }
        attributes = setters.map { |m| m.to_s.delete("=").to_sym }
        methods = klass.instance_methods(false).reject { |m| m.to_s.end_with?("=") || attributes.include?(m) }
        methods += klass.singleton_methods(false) if klass.respond_to?(:singleton_methods)
        methods = (methods - PRETTY_FORMAT_EXCLUDED_METHODS).uniq
        table[:Methods] = pretty_format_sort_keys(methods)
        table[:Attributes] = pretty_format_sort_keys(attributes)
        pretty_format_hash(table, stack)
      end

      # ---- outline text

      def pretty_format_verbose(object)
        __org_s__(__object_to_org__(object))
      end

      def pretty_print_verbose(object)
        puts pretty_format_verbose(object)
        puts object.to_s
        object
      end

      def __object_to_org__(object, options = {})
        level = options[:level] || 0
        path = options[:path] || [:self]
        path_s = options[:path_s] || "self"
        if object.is_a?(Hash)
          __container_node__(QVK.module_name(object.class).to_s.downcase.to_sym, object, level, path, path_s, :kvp) { |k| "[:#{k}]" }
        elsif object.is_a?(QVK::OpenEntity) || object.is_a?(QVK::StrictEntity)
          hash = object.is_a?(QVK::OpenEntity) ? object.as_hash : object.to_hash
          __container_node__(:entity, hash, level, path, path_s, :kvp) { |k| ".#{k}" }
        elsif object.is_a?(Array)
          __container_node__(:array, object.each_with_index.map { |v, i| [i, v] }, level, path, path_s, :array_entry) { |i| "[#{i}]" }
        elsif QVK.module_name(object.class).to_s.include?("QVK::") && object.respond_to?(:serialize)
          __object_to_org__(object.serialize, options)
        else
          { level: level, type: :string, contents: object.to_s }
        end
      end

      def __container_node__(type, pairs, level, path, path_s, entry_type)
        entries = pairs.map do |k, v|
          entry_path = path + [k]
          entry_path_s = path_s + yield(k)
          child = __object_to_org__(v, level: level + 2, path: entry_path, path_s: entry_path_s)
          contents = child[:type] == :string ? child[:contents] : child
          entry = { level: level + 1, path: entry_path, path_s: entry_path_s, type: entry_type, contents: contents }
          entry_type == :kvp ? entry.merge(key: k) : entry.merge(index: k)
        end
        { level: level, path: path, path_s: path_s, type: type, length: pairs.length, contents: entries }
      end

      def __org_s__(node, out = "")
        heading = "*" * (node[:level] + 1) + " "
        prop = " " * (node[:level] + 1) + " "
        contents = node[:contents]
        case node[:type]
        when :kvp, :array_entry
          out << (node[:type] == :kvp ? "#{heading}#{node[:key]}\n" : "#{heading}[#{node[:index]}]\n")
          out << "#{prop}:PROPERTIES:\n"
          out << "#{prop}:path: #{node[:path_s]}\n"
          out << "#{prop}:key: #{node[:key]}\n" if node[:type] == :kvp
          if contents.is_a?(Hash)
            out << "#{prop}:value: #{contents[:type]}\n#{prop}:END:\n"
            __org_s__(contents, out)
          else
            out << "#{prop}:value: #{contents}\n#{prop}:END:\n"
          end
        when :string
          out << "#{heading}#{contents}\n"
        when :array, :hash, :entity
          title = { array: "Array", hash: "Hash", entity: "Entity" }[node[:type]]
          out << "#{heading}#{title} (#{node[:path_s]})\n"
          out << "#{prop}:PROPERTIES:\n#{prop}:path: #{node[:path_s]}\n#{prop}:length: #{node[:length]}\n#{prop}:END:\n"
          contents.each { |entry| __org_s__(entry, out) }
        else
          raise "#{node} not recognized."
        end
        out
      end
    end
  end
end

$fn = QVK::Fn
