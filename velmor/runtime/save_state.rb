# Saving and loading the game state as text: the value's literal inspect form, read back through the
# literal-only reader (nothing in the text runs) with entities rebuilt. On $qvk: save_state,
# load_state, serialize_state, deserialize_state.
module QVK
  class Runtime
    module SaveStateLoadState
      STATE_TEXT_LIMIT = 20_000
      # A refused text longer than this is shown by its beginning in the error, with its length.
      STATE_TEXT_EXCERPT = 200

      # The text writer (__state_text__) also answers on the module: entities' to_s use it.
      extend self

      def serialize_state(*args)
        path, value = args.length >= 2 && args[0].is_a?(String) ? args[0, 2] : [nil, args[0]]
        value.__delete_thrash_count__! if value.respond_to?(:__delete_thrash_count__!)
        text = __state_text__(value)
        if path
          # Not write_file, which logs a failure of its own: the line below tells it once, as a save.
          _kind, why = @ffi_file.write_or_why(path, text)
          if why
            __tell_state_not_saved__(path, text, why)
          else
            log_info "State with length of #{text.length} saved to file #{path}."
          end
        end
        if text.length > STATE_TEXT_LIMIT
          $serialize_state_serialization_too_large = true
          log_important(__serialization_too_large_help__)
        end
        text
      end

      def deserialize_state(argument)
        text = nil
        if argument.is_a?(String) && (argument.start_with?("{") || argument.start_with?("["))
          text = argument
        else
          text = read_file(argument)
          stripped = argument.to_s.strip
          if !text && !(stripped.end_with?(".txt") || stripped.end_with?(".dat") || stripped.end_with?(".rb"))
            text = argument
          end
        end
        return nil unless text
        begin
          data = QVK::Codegen.eval_hash(text)
          value = parse_serialization_data(data)
          if data.is_a?(Hash) && data[:tick_count]
            unless data[:tick_count].is_a?(Integer)
              raise ArgumentError, "tick_count must be an Integer, got #{data[:tick_count].inspect}"
            end
            Kernel.tick_count = data[:tick_count]
          end
          value
        rescue Exception => e
          raise e.class, "Failed to eval: #{__state_text_excerpt__(text)}. #{e.message}.\nSerialization data may be corrupt."
        end
      end

      def save_state
        serialize_state("game_state_#{Time.now.to_i}.txt", @args.state)
        serialize_state("game_state.txt", @args.state)
      end

      # Before the first save there is nothing to load: the state the game already has stays.
      def load_state
        state = deserialize_state("game_state.txt")
        if state.nil?
          log_info "load_state#{__game_site__} found no saved state in game_state.txt (there is none before " \
                   "the first $qvk.save_state); args.state is left as it is."
          return nil
        end
        @args.state = state
      end

      # A long text would bury the reason in megabytes of message: its beginning and its length.
      def __state_text_excerpt__(text)
        return text if text.length <= STATE_TEXT_EXCERPT
        "#{text[0, STATE_TEXT_EXCERPT]}... (the first #{STATE_TEXT_EXCERPT} of its #{text.length} characters)"
      end

      # A game that saves every tick to a full disk is told 30 times, as a failed write_file is, not 60
      # times a second: the 30th line says that no more follow.
      STATE_NOT_SAVED_TOLD = 30

      def __tell_state_not_saved__(path, text, why)
        told = @__state_not_saved_told__ || 0
        return if told >= STATE_NOT_SAVED_TOLD
        @__state_not_saved_told__ = told + 1
        log_warn __state_not_saved__(path, text, why)
        log_warn "(Too many logs entries like this, not logging it again.)" if told + 1 == STATE_NOT_SAVED_TOLD
      end

      # One line: which file was not written, from where in the game, why (the write's own words), and
      # what to do.
      def __state_not_saved__(path, text, why)
        site = __game_site__
        why = if @ffi_file.write_refusal(path)
                "#{why}; state files go below the game directory, so give a relative path " \
                "without \"..\" such as \"saves/game_state.txt\""
              else
                "writing the file failed: #{why}; an earlier save at that path is kept as it was"
              end
        "State with length of #{text.length} was not saved to file #{path}#{site}: #{why}."
      end

      # " (app/main.rb:12)": the game's line that called into the framework; empty when none is found.
      def __game_site__
        line = (caller || []).find { |l| !l.start_with?("velmor/") }
        line ? " (#{line.split(":in ").first})" : ""
      end

      def parse_serialization_data(value)
        QVK::Entity.parse_serialization_data(value)
      end

      # The state's literal text (QVK::Codegen.literal_text): what the literal reader reads back as the
      # same value, or an ArgumentError naming the place of a value without a literal form (from root). A value
      # reached twice without a cycle (two attributes holding one Array) is written in full both
      # times; loading shares it again through :entity_keys_by_ref, refreshed here for every entity.
      def __state_text__(value, root = "state")
        QVK::Codegen.literal_text(value, root) do |object|
          case object
          when QVK::OpenEntity
            object.update_entity_keys_by_ref
            object.as_hash
          when QVK::StrictEntity
            object.to_hash
          end
        end
      end

      def __serialization_too_large_help__
        return QVK::Help.serialization_too_large if QVK::Help.respond_to?(:serialization_too_large)
        "* INFO: The state's text is longer than 20,000 characters.\n" \
          "Saving and loading it still works, but consider saving parts of the state to separate files:\n" \
          "#+begin_src\n" \
          "  $qvk.serialize_state(\"level.txt\", args.state.level)\n" \
          "  $qvk.serialize_state(\"player.txt\", args.state.player)\n" \
          "#+end_src\n"
      end
    end
  end
end
