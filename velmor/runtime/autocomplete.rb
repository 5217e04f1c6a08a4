# Editor completion on the runtime: given a source text (or a file) and a cursor index, the names
# that may follow the cursor. After a "." the members of a known framework object, of a constant or
# of an entity under args.state; elsewhere the words already used in the text. Nothing in the text
# is evaluated. Runs on the simulation thread (the development server's autocomplete route).
module QVK
  class Runtime
    module Autocomplete
      WORD_SEPARATORS = ["[", "]", "(", ")", ".", "="].freeze

      def autocomplete_parse(options)
        text = options[:text]
        if text.nil? && options[:file]
          text = read_file(options[:file])
          options[:text] = text
        end
        text = text.to_s
        index = options[:index].to_i
        sum = 0
        records = __lines_with_ends__(text).map do |line|
          sum += line.length
          { line: line, length: line.length, sum: sum }
        end
        cursor_line = records.find { |r| r[:sum] >= index }
        previous_line = records.select { |r| r[:sum] < index }.last || { sum: 0 }
        result = { text: text, file: options[:file], index: options[:index], cursor_line: cursor_line,
                   previous_line: previous_line }
        return result unless cursor_line
        column = index - previous_line[:sum]
        word = cursor_line[:line][0, column].to_s.strip
        token = QVK::Text.words(word).last
        dots = []
        if token
          token.split(".").each do |part|
            pieces = [part]
            ["[", "]", "(", ")"].each { |sep| pieces = pieces.flat_map { |p| p.split(sep) } }
            dots.concat(pieces)
          end
        end
        result.merge(word: word, token: token, dots: dots, dot: dots.last)
      end

      def suggest_autocompletion(options)
        parse = autocomplete_parse(options)
        return [] unless parse[:cursor_line]
        word = parse[:word]
        return [] if word.start_with?("#")
        if word.end_with?(".") && parse[:token]
          __member_candidates__(parse)
        else
          __word_candidates__(parse[:text])
        end
      end

      def autocomplete_filter_methods(keys, *ignores)
        ignored = __autocomplete_always_ignore__ + ignores.flatten.map(&:to_s)
        keys.map(&:to_s)
            .reject { |k| k.include?("\"") || k.start_with?("'") || k.include?(",") || k.start_with?("#") }
            .reject { |k| ignored.include?(k) || k.to_i.to_s == k }
            .uniq
      end

      def __autocomplete_always_ignore__
        @autocomplete_always_ignore ||= %w[
          def end entity_keys_by_ref entity_name as_hash clear! created_at_elapsed entity_id entity_id=
          tick_count= global_created_at_elapsed load_entity_data! meta meta! new? old? __original_eq_eq__
          set! update_entity_keys_by_ref with_meta
        ]
      end

      # Name before the "." => how to find its candidates (looked up again at every request, so
      # entities and state keys are current).
      def __autocomplete_lookup__
        @autocomplete_lookup ||= begin
          methods_of = ->(object) { QVK::Console.__autocomplete_methods_of__(object) }
          table = {
            "args" => ->(_text) { methods_of.call(@args) },
            "layout" => ->(_text) { methods_of.call(@args.layout) },
            "assert" => ->(_text) { QVK.const_defined?(:Assert) ? QVK::Assert.instance_methods(false) : [] },
            "$qvk" => ->(_text) { methods_of.call(self) },
            "qvk" => ->(_text) { methods_of.call(self) },
            "mouse" => ->(_text) { methods_of.call(@args.inputs.mouse) },
            "click" => ->(_text) { [:x, :y, :point] }
          }
          %w[inputs geometry outputs keyboard state fn].each do |name|
            table[name] = lambda do |_text|
              member = @args.respond_to?(name) ? @args.send(name) : nil
              member.nil? ? [] : methods_of.call(member)
            end
          end
          %w[controller_one controller_two controller_three controller_four].each do |name|
            table[name] = ->(_text) { methods_of.call(@args.inputs.controller_one) }
          end
          %w[key_down key_up].each do |name|
            table[name] = lambda do |text|
              device = text.include?("keyboard") ? @args.inputs.keyboard : @args.inputs.controller_one
              methods_of.call(device.send(name))
            end
          end
          table
        end
      end

      def __member_candidates__(parse)
        dot = parse[:dot].to_s
        lookup = __autocomplete_lookup__[dot]
        return autocomplete_filter_methods(lookup.call(parse[:text])) if lookup
        constant = __autocomplete_constant__(dot)
        return QVK::Console.__autocomplete_methods_of__(constant) if constant
        current = @args.state
        after_state = false
        parse[:dots].each do |part|
          unless after_state
            after_state = part == "state"
            next
          end
          hash = __autocomplete_hash_of__(current)
          break unless hash
          current = hash[part.to_sym]
        end
        hash = __autocomplete_hash_of__(current)
        keys = hash ? hash.keys : QVK::Console.__autocomplete_methods_of__(current)
        autocomplete_filter_methods(keys)
      end

      # A capitalised name that is a constant of Object (or of the framework's QVK module).
      def __autocomplete_constant__(name)
        return nil if name.empty? || name[0] != name[0].upcase || !QVK::Console::Prompt.identifier?(name)
        return Object.const_get(name) if Object.const_defined?(name)
        return QVK.const_get(name) if QVK.const_defined?(name)
        nil
      rescue NameError
        nil
      end

      # Entities answer as_hash; a Hash state is walked the same way.
      def __autocomplete_hash_of__(object)
        return object.as_hash if QVK::Console.__answers__?(object, :as_hash)
        return object if object.is_a?(Hash)
        nil
      end

      def __word_candidates__(text)
        lines = __lines_with_ends__(text).reject { |line| line.strip.start_with?("#") }
        joined = lines.map { |line| (at = line.index("#")) ? line[0, at] : line }.join
        WORD_SEPARATORS.each { |sep| joined = joined.gsub(sep, " ") }
        joined = joined.delete(":")
        words = __whitespace_split__(joined)
        autocomplete_filter_methods(words, :qvk, :false, :true, :args, :end)
      end

      def __whitespace_split__(text)
        words = []
        current = String.new
        text.each_char do |c|
          if c == " " || c == "\n" || c == "\t" || c == "\r"
            words << current unless current.empty?
            current = String.new
          else
            current << c
          end
        end
        words << current unless current.empty?
        words
      end

      def __lines_with_ends__(text)
        lines = []
        current = String.new
        text.each_char do |c|
          current << c
          if c == "\n"
            lines << current
            current = String.new
          end
        end
        lines << current unless current.empty?
        lines
      end
    end
  end
end
