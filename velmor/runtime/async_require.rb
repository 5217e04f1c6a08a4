# The queue of script files to load, its history per file, and the load status of app/main.rb:
# a changed file is syntax-checked and queued, the native synchronous reload runs the queue, and
# reload_complete records what finished.
module QVK
  class Runtime
    # A changed source that does not parse: nothing of it is loaded, the old code stays and the game
    # pauses until a fixed version is saved.
    class ReloadSyntaxError < RuntimeError
    end

    module AsyncRequire
      def load_status
        @load_status
      end

      def __extname__(path)
        name = path.to_s.split("/").last.to_s
        dot = name.rindex(".")
        dot && dot > 0 ? name[dot..-1] : ""
      end

      def reload_ruby_file(path)
        extension = __extname__(path)
        return false unless extension == ".rb" || extension == ".rbc"
        return true if @suppress_hotload
        begin
          # A missing file reads as empty; one that cannot be read (a named pipe, a directory, a
          # link) fails the reload, naming what stands there.
          text, why = @ffi_file.read_or_why(path)
          raise __unreadable_code__(path, why) if why
          text ||= ""
          QVK::Backup.backup_create(path, ffi_file: @ffi_file, production: @production)
          return true if text.strip.empty?
          if @load_status == :main_rb_load_error_shown
            Kernel.tick_count = -1
            Kernel.global_tick_count = -1
            @load_status = :velmorandi_started
          end
          if extension == ".rb"
            result = @ffi_mrb.parse(text, path)
            unless result == "Syntax OK"
              raise ReloadSyntaxError, "** Failed to load/reload #{path}.\n#{result}\n\n"
            end
          end
          add_to_require_queue(path)
          log_debug("Reloaded #{path}. (#{Kernel.global_tick_count})", "Engine")
          $qvk.reset_framerate_calculation
          unless @reload_notified_at == Kernel.global_tick_count
            @reload_notified_at = Kernel.global_tick_count
            notify_subdued!("Reloaded #{path}.")
          end
          true
        rescue Exception => e
          pretty_print_exception_and_export!(e)
          pause!
          show_console(:exception)
          false
        end
      end

      def __reload_history_entry__(path)
        @reload_list_history[path] ||= { current: nil, history: [] }
      end

      def __record_reload_event__(path, event)
        entry = { path: path, global_at: Kernel.global_tick_count, event: event }
        history = __reload_history_entry__(path)
        history[:current] = entry
        history[:history] << entry
        entry
      end

      # A file is queued at most once per 60 global ticks.
      def __reload_debounced__?(path)
        history = __reload_history_entry__(path)
        last = history[:history].last || (history[:current] && history[:current][:event] ? history[:current] : nil)
        !last.nil? && (last[:global_at] || 0) + 60 > Kernel.global_tick_count
      end

      def add_to_require_queue(path)
        return nil if __reload_debounced__?(path)
        __record_reload_event__(path, :reload_queued)
        log_info("** INFO: =#{path}= queued to load via ~require~. (#{Kernel.global_tick_count}, #{Kernel.tick_count})",
                 "Engine")
        @reload_list << path unless @reload_list.include?(path)
        __require_sync__(path) if @load_status == :ready
        nil
      rescue Exception => e
        # Same class and fields; the message says where it failed.
        raise e.exception("* EXCEPTION: ~Runtime#add_to_require_queue~ failed for =#{path}=.\n#{e.message}")
      end

      # A file whose load raised ran only up to the raise: it must not count as loaded, neither by the
      # next reload_complete (another file loading) nor by one that a file it required ran before
      # the raise, or a half-loaded app/main.rb would boot. Its next change queues it again.
      def __record_reload_failed__(path)
        return unless @reload_list_history[path]
        __record_reload_event__(path, :reload_failed)
      end

      def get_ruby_reload_list
        return [] if @reload_list.empty?
        @reload_list.each { |path| __record_reload_event__(path, :processing) }
        @exception_occurred = false
        @is_reloading = true
        @reload_list
      end

      def reload_complete
        return nil unless @is_reloading
        @is_reloading = false
        unless @exception_occurred
          unpause!
          hide_console if [:exception, :exception_on_load].include?(@console.show_reason)
        end
        @reload_list_history.each do |path, history|
          current = history[:current]
          next unless current && [:processing, :reload_queued].include?(current[:event])
          log_info("* INFO: =#{path}= reloaded. (#{Kernel.global_tick_count}, #{Kernel.tick_count})", "Engine")
          __record_reload_event__(path, :reload_completed)
        end
        @last_reload_complete_global_at = Kernel.global_tick_count
        $layout.reset if $layout && $layout.respond_to?(:reset)
        $qvk.reset_framerate_calculation
        main_rb_loaded!
      end

      def most_recent_reload_history(path)
        history = @reload_list_history[path]
        history && history[:history].last
      end

      def on_file_reloaded(_path); end

      # Its latest load: an earlier one that completed says nothing of a later one that raised.
      def main_rb_reload_completed?
        ["app/main.rb", "app/main.rbc"].any? do |path|
          history = @reload_list_history[path]
          history && history[:current] && history[:current][:event] == :reload_completed
        end
      end

      def main_rb_loaded!
        process_load_status
      end

      def process_load_status
        return if @load_status == :ready || @load_status == :boot
        return if pending_reload?
        return unless main_rb_reload_completed?
        reset_all_mtimes
        @load_status = :boot
      end

      def pending_reload?
        return false if @load_status == :velmorandi_started
        @reload_list_history.values.any? do |history|
          history[:current] && [:reload_queued, :processing].include?(history[:current][:event])
        end
      end

      def load_main_rb
        return unless @load_status == :velmorandi_started
        rb = @ffi_file.path_exists("app/main.rb")
        rbc = @ffi_file.path_exists("app/main.rbc")
        # One that cannot be read is named by the require below.
        text = rb ? @ffi_file.read_or_why("app/main.rb")[0] : nil
        if text
          result = @ffi_mrb.parse(text, "app/main.rb")
          unless result == "Syntax OK"
            @load_status = :main_rb_load_failed
            @load_status_exception = "** Failed to load app/main.rb.\n#{result}\n\n"
          end
        end
        if rb || rbc
          begin
            require("app/main.rb")
          rescue Exception => e
            @load_status = :main_rb_load_failed
            @load_status_exception = e
          end
          auto_test_load_with_game unless @load_status == :main_rb_load_failed
        else
          # A symbolic link is not found by the file system: named for what it is.
          why = @ffi_file.read_or_why("app/main.rb")[1]
          @load_status = :main_rb_load_failed
          @load_status_exception = why ? __unreadable_code__("app/main.rb", why) : "app/main.rb not found."
        end
        # The files of a first load that failed are not what the game started with: what a later
        # reload loads for the first time is new (see require).
        @initial_load_over = true if @load_status == :main_rb_load_failed
      end

      def important_instance_methods
        methods = Object.instance_methods
        methods += $game.class.instance_methods if $game
        methods
      end

      def dollar_sign_game_methods
        $game ? $game.class.instance_methods(false) : []
      end
    end
  end
end
