# The developer console's input line (QVK::Console::Prompt): a one-line editor with a cursor, word
# movement, Tab completion of method names and the table printer the completion lists with.
module QVK
  class Console
    class Prompt
      WORD_LIMITER_CHARS = ["`", "~", "!", "@", "#", "$", "%", "^", "&", "*", "-", "=", "+", "(", ")", "[", "]",
                            "{", "}", "|", ";", ":", "'", "\"", ",", ".", "<", ">", "/", "?", "_", " ", "\t",
                            "\n", "\0"].freeze

      IDENTIFIER_START = ("a".."z").to_a + ("A".."Z").to_a + ["_"]
      IDENTIFIER_CHARS = IDENTIFIER_START + ("0".."9").to_a

      # A name a completion may step through: an identifier, optionally ending in ? or !.
      def self.identifier?(text)
        body = text.end_with?("?") || text.end_with?("!") ? text[0..-2] : text
        return false if body.empty? || !IDENTIFIER_START.include?(body[0])
        body.each_char.all? { |c| IDENTIFIER_CHARS.include?(c) }
      end

      # The parts of a completion target: identifiers (the first may be a global's $name) joined by
      # "." or "::"; nil for anything else, which Tab never evaluates.
      def self.identifier_chain(text)
        parts = QVK::Text.fields(text.strip.gsub("::", "."), ".")
        return nil if parts.empty?
        first = parts[0].start_with?("$") ? parts[0][1..-1] : parts[0]
        return nil unless identifier?(first) && parts[1..-1].all? { |part| identifier?(part) }
        parts
      end

      attr_accessor :font_style, :console_text_width, :last_input_str, :last_input_str_changed
      attr_reader :current_input_str, :cursor_position

      def initialize(font_style:, text_color:, console_text_width:)
        @prompt = "-> "
        @current_input_str = ""
        @font_style = font_style
        @text_color = text_color
        @cursor_color = Color.new([187, 21, 6])
        @console_text_width = console_text_width
        @cursor_position = 0
        @cursor_position_px = 0
        @last_input_str = ""
        @last_input_str_changed = false
        @current_input_changed_at = nil
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
      end

      def current_input_str=(text)
        @current_input_str = text.to_s.dup
        update_cursor_position(@current_input_str.length)
      end

      def <<(text)
        text = text.to_s
        @current_input_str = @current_input_str[0, @cursor_position] + text + @current_input_str[@cursor_position..-1].to_s
        @current_input_changed_at = Kernel.global_tick_count
        update_cursor_position(@cursor_position + text.length)
        reset_autocomplete
        self
      end

      def backspace
        return if @current_input_str.empty? || @cursor_position == 0
        @current_input_str = @current_input_str[0, @cursor_position - 1] + @current_input_str[@cursor_position..-1].to_s
        update_cursor_position(@cursor_position - 1)
        reset_autocomplete
      end

      def delete
        return if @current_input_str.empty? || @cursor_position >= @current_input_str.length
        @current_input_str = @current_input_str[0, @cursor_position] + @current_input_str[(@cursor_position + 1)..-1].to_s
        update_cursor_position(@cursor_position)
        reset_autocomplete
      end

      def move_cursor_left
        update_cursor_position(@cursor_position - 1)
      end

      def move_cursor_right
        update_cursor_position(@cursor_position + 1)
      end

      def move_cursor_left_word
        return if @cursor_position == 0
        p = @cursor_position - 1
        if boundary?(p)
          p -= 1 while p > 0 && boundary?(p - 1)
        else
          p -= 1 while p > 0 && !boundary?(p - 1)
        end
        update_cursor_position(p)
      end

      def move_cursor_right_word
        length = @current_input_str.length
        return if @cursor_position >= length
        p = @cursor_position + 1
        if boundary?(p)
          p += 1 while p < length && boundary?(p)
        else
          p += 1 while p < length && !boundary?(p)
        end
        update_cursor_position(p)
      end

      def move_cursor_home
        update_cursor_position(0)
      end

      def move_cursor_end
        update_cursor_position(@current_input_str.length)
      end

      def clear
        @current_input_str = ""
        update_cursor_position(0)
        reset_autocomplete
      end

      def autocomplete
        text = @current_input_str
        dot = text.rindex(".")
        prefix = dot ? text[(dot + 1)..-1] : text
        completable, object = dot ? completion_target(text[0, dot]) : [true, QVK::ConsoleEvaluator]
        names = completable ? Console.__autocomplete_methods_of__(object).map(&:to_s) : []
        candidates = names.select { |m| m.start_with?(prefix) }
        if @last_autocomplete_prefix.nil?
          @last_autocomplete_prefix = prefix
          @next_candidate_index = 0
          Console.__print__("* AUTOCOMPLETE CANDIDATES: #{text}..")
          pretty_print_strings_as_table(candidates)
          return
        end
        # The cycle keeps going through the candidates of the prefix that started it.
        candidates = names.select { |m| m.start_with?(@last_autocomplete_prefix) }
        return if candidates.empty?
        candidate = candidates[@next_candidate_index % candidates.length]
        if candidate.end_with?("=") && candidate.length > 1 && IDENTIFIER_CHARS.include?(candidate[-2])
          candidate = "#{candidate[0..-2]} = "
        end
        @next_candidate_index = (@next_candidate_index + 1) % candidates.length
        self.current_input_str = dot ? text[0..dot] + candidate : candidate
      rescue Exception => e
        Console.__print__("* BUG: Tab autocompletion failed. Let us know about this.\n#{e}")
      end

      # The object a completion lists the methods of. Only a chain of identifiers is followed, one
      # step at a time: a kept local, a global, a constant or a method of the evaluator first, then
      # constants and methods that take no arguments. Anything else (calls with arguments,
      # operators, literals) gives nil instead of being run.
      def completion_target(text)
        parts = Prompt.identifier_chain(text)
        return [false, nil] unless parts
        first = parts.shift
        object = if first.start_with?("$")
                   global_value(first)
                 elsif QVK::ConsoleEvaluator.locals.key?(first.to_sym)
                   QVK::ConsoleEvaluator.locals[first.to_sym]
                 elsif ("A".."Z").include?(first[0])
                   Object.const_defined?(first) ? Object.const_get(first) : (return [false, nil])
                 elsif QVK::ConsoleEvaluator.respond_to?(first)
                   return [false, nil] unless takes_no_arguments?(QVK::ConsoleEvaluator, first)
                   QVK::ConsoleEvaluator.send(first)
                 else
                   return [false, nil]
                 end
        parts.each do |part|
          if ("A".."Z").include?(part[0]) && object.is_a?(Module)
            return [false, nil] unless object.const_defined?(part)
            object = object.const_get(part)
          elsif object.respond_to?(part) && takes_no_arguments?(object, part)
            object = object.__send__(part)
          else
            return [false, nil]
          end
        end
        [true, object]
      rescue NameError
        [true, nil]
      end

      def pretty_print_strings_as_table(items)
        if items.empty?
          Console.__print__(("+--------+\n" + "| (none) |\n" + "+--------+\n").strip)
          return
        end
        longest = items.map(&:to_s).max_by(&:length)
        cell_width = longest.length + 2
        column_width = cell_width + 2
        per_row = @console_text_width.idiv(column_width)
        per_row = 1 if per_row < 1
        per_row = items.length if per_row > items.length
        separator = ("+" + "-" * cell_width) * per_row + "+"
        lines = []
        items.each_slice(per_row) do |slice|
          slice += [""] * (per_row - slice.length)
          row = "|" + slice.map { |item| " " * (longest.length - item.to_s.length) + " " + item.to_s + " |" }.join
          lines << separator
          lines << row.gsub("  |  ", "     ")
        end
        lines << separator
        Console.__print__(lines.join("\n"))
      end

      def render(args, x:, y:)
        args.outputs.reserved << @font_style.label(x: x, y: y, text: "#{@prompt}#{@current_input_str}", color: @text_color)
        letter_h = @font_style.letter_size[:h]
        alpha = Math.sin(Kernel.tick_count / 10.0) * 64 + 192
        color = @cursor_color.to_h.merge(a: alpha)
        [0.5, 1].each do |dx|
          cx = x + @cursor_position_px + dx
          args.outputs.reserved << { x: cx, y: y + 5, x2: cx, y2: y + letter_h + 4 }.merge!(color).line!
        end
      end

      def tick
        if @current_input_changed_at && @current_input_changed_at < Kernel.global_tick_count &&
           @current_input_str != @last_input_str
          @last_input_str_changed = true
          @last_input_str = @current_input_str.dup
          @current_input_changed_at = nil
        else
          @last_input_str_changed = false
        end
      end

      private

      def boundary?(p)
        WORD_LIMITER_CHARS.include?(@current_input_str[p])
      end

      def reset_autocomplete
        @last_autocomplete_prefix = nil
        @next_candidate_index = 0
      end

      def update_cursor_position(position)
        position = 0 if position < 0
        position = @current_input_str.length if position > @current_input_str.length
        @cursor_position = position
        w, = $qvk.calcstringbox("#{@prompt}#{@current_input_str[0, position]}", @font_style.size_enum, @font_style.font)
        @cursor_position_px = w || 0
      end

      def takes_no_arguments?(object, name)
        arity = object.method(name).arity
        arity == 0 || arity < 0 && arity.abs == 1
      rescue NameError
        true # answered through method_missing: no declared parameters to check
      end

      def global_value(name)
        return nil unless global_variables.include?(name.to_sym)
        eval(name) # a global variable's name that the identifier pattern allowed, nothing else
      end
    end
  end
end
