# What the developer console's commands run in: QVK::ConsoleEvaluator evaluates a command as Ruby
# with args, qvk, state and the local variables of earlier commands defined, keeps the locals the
# command made (also when it raised) and the last result as _.
module QVK
  module ConsoleEvaluator
    @locals = {}

    class << self
      def locals
        @locals
      end

      def args
        $args || ($qvk && $qvk.args)
      end

      def qvk
        $qvk
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      def docs
        Kernel.docs
      end

      def docs_search(term = nil, &block)
        Kernel.docs_search(term, &block)
      end

      def search(term = nil, &block)
        Kernel.docs_search(term, &block)
      end

      def export_docs!
        Kernel.export_docs!
      end

      def evaluate(code)
        @__program__ = __program__(code.to_s)
        __run_program__
      rescue SyntaxError => e
        raise SyntaxError, __command_line_numbers__(e.message)
      end

      # The parser counts lines of the whole program; a developer typed only the command.
      def __command_line_numbers__(message)
        marker = "file (eval) line "
        at = message.index(marker)
        return message unless at
        digits = ""
        rest = at + marker.length
        while rest < message.length && ("0".."9").include?(message[rest])
          digits += message[rest]
          rest += 1
        end
        return message if digits.empty?
        line = digits.to_i - @__code_first_line__ + 1
        line = 1 if line < 1
        # An unfinished command is reported on the program's next line: the command's last line.
        line = @__code_line_count__ if line > @__code_line_count__
        "#{message[0, at]}line #{line}#{message[rest..-1]}"
      end

      # One line per kept local, then the command wrapped so that its value lands in _ and every
      # local it made is kept, also when it raised. args comes from the method above ($args is not
      # always set), so a kept args is never nil.
      def __program__(code)
        kept = @locals.keys.map { |name| "#{name} = locals[:#{name}]" }.join("\n")
        prefix = "#{kept}\n\n" \
                 "locals[:args] ||= args\n" \
                 "locals[:qvk]  ||= $qvk\n" \
                 "\n" \
                 "begin\n" \
                 "  _ = begin\n"
        @__code_first_line__ = prefix.each_char.select { |c| c == "\n" }.length + 1
        @__code_line_count__ = code.each_char.select { |c| c == "\n" }.length + 1
        "#{prefix}" \
        "    #{code}\n" \
        "  end\n" \
        "ensure\n" \
        "  local_variables.each do |name|\n" \
        "    locals[name] = eval(name.to_s)\n" \
        "  end\n" \
        "end\n"
      end

      # A string eval shares the scope of the method that runs it, so this method has no local
      # variables of its own: the command sees (and keeps) only its own locals.
      def __run_program__
        instance_eval(@__program__)
      end
    end
  end
end
