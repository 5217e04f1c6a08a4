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
      end

      # One line per kept local, then the command wrapped so that its value lands in _ and every
      # local it made is kept, also when it raised. args comes from the method above ($args is not
      # always set), so a kept args is never nil.
      def __program__(code)
        kept = @locals.keys.map { |name| "#{name} = locals[:#{name}]" }.join("\n")
        "#{kept}\n\n" \
        "locals[:args] ||= args\n" \
        "locals[:qvk]  ||= $qvk\n" \
        "\n" \
        "begin\n" \
        "  _ = begin\n" \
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
