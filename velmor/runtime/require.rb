# require and require_relative for the game's scripts: a path is resolved to its precompiled
# ".rbc" when one sits beside the source, syntax-checked, queued, watched from then on, and loaded
# at once by the native synchronous reload (also while app/main.rb itself is still loading).
module QVK
  class Runtime
    class LoadError < Exception
      attr_reader :path, :inner_exception

      def initialize(path, inner_exception = nil, message = nil)
        super(message || path.to_s)
        @path = path
        @inner_exception = inner_exception
      end
    end

    # Every global the framework's own code makes, also those it makes only when a feature is first
    # used (a replay, a watched output, the tweetcart palette): purge_user_global_variables leaves
    # them alone. A global added to the framework belongs here.
    FRAMEWORK_GLOBAL_VARIABLES = %i[
      $api $check_thrash_help_message_debounce $console $cvars $docs_classes $fn $grid $layout
      $nil_class_method_missing_assigned $nil_punning_disabled $nil_punning_trace_enabled
      $perf_counter_outputs_push_count $perf_counter_primitive_is_array $qvk $qvk_watch_target $recording
      $remote_hotload_client $replay $replay_data $serialize_state_serialization_too_large $state $tests
      $top_level $trace_puts $tweetcart_palette $warn_array_primitives $warn_array_primitives_caller_cache
      $warn_array_primitives_caller_lookup $wizards
    ].freeze

    module Require
      def get_require_metadata(path)
        path = path.to_s
        rb = if path.end_with?(".rb")
               path
             elsif path.end_with?(".rbc")
               path[0..-2]
             else
               "#{path}.rb"
             end
        rbc = "#{rb}c"
        rb_exist = @ffi_file.path_exists(rb)
        rbc_exist = @ffi_file.path_exists(rbc)
        {
          input_file: path,
          file_exist: rb_exist || rbc_exist,
          file_path_with_rb_extension: rb,
          file_path_with_rbc_extension: rbc,
          file_with_rb_extension_exist: rb_exist,
          file_with_rbc_extension_exist: rbc_exist,
          output_file: rbc_exist ? rbc : rb
        }
      end

      def __require_trace__(text)
        return unless @debug_require
        log_info("#{'*' * (@require_stack.length + 1)} #{text}")
      end

      def require(path)
        @user_modules = [] if path == "app/main.rb" && !@production
        metadata = get_require_metadata(path)
        path = metadata[:output_file]
        __require_trace__("REQUIRE: Started for =#{path}=.")
        # Read as the load reads it: a symbolic link (not found by the file system), a named pipe, a
        # directory or a device is named for what it is, and nothing is loaded.
        text, why = @ffi_file.read_or_why(path)
        raise __unreadable_code__(path, why) if why
        raise "#{path} does not exist." unless text
        unless path.end_with?(".rbc")
          result = @ffi_mrb.parse(text, path)
          raise "** Failed to load #{path}.\n#{result}\n\n" unless result == "Syntax OK"
        end
        add_to_require_queue(path)
        @required_files << path unless @required_files.include?(path)
        # Watched from the version loaded now, so a change before the first check is not missed.
        entry = __watch_entry__(path)
        seen = @file_mtimes[path]
        # A changed file loaded here (a reloaded file requires it) is picked up here rather than by
        # the watch, so it gets its source backup here; so does a file loaded for the first time
        # once the game has started (a new file the edited one requires), or a device following
        # the change list would get the new require without the file. The --eval or --test file the
        # run was started with is loaded after boot, but was not saved: it gets none.
        backup = seen ? __watch_differs__(seen, entry, path) : @initial_load_over && !@loading_startup_file
        if backup && !@suppress_hotload
          QVK::Backup.backup_create(path, ffi_file: @ffi_file, production: @production)
        end
        @file_mtimes[path] = entry
        __require_sync__(path)
        __require_trace__("REQUIRE: Completed for =#{path}=.")
        __record_user_modules__ if metadata[:input_file] == "app/main.rb" && !@production
        true
      rescue Exception => e
        raise LoadError.new(path, e, "* ERROR: Exception while requiring #{path}.\n#{e}\n#{__backtrace_to_org__(e)}")
      end

      # Why a code file the game names is not loaded, and what to do: why completes "cannot be read: ".
      def __unreadable_code__(path, why)
        fix = if why.include?("symbolic link")
                "Put the file itself at #{path}, not a link to it"
              else
                "Put a regular file at #{path}"
              end
        "#{path} cannot be read: #{why}. #{fix}."
      end

      def require_relative(path)
        current = @require_stack.last || "app/main.rb"
        parts = current.split("/")
        parts.pop
        directory = parts.join("/")
        joined = directory.empty? || directory == "." ? path : "#{directory}/#{path}"
        __require_trace__("REQUIRE RELATIVE: Started for =#{path}=.")
        result = require(joined)
        __require_trace__("REQUIRE RELATIVE: Completed for =#{path}=.")
        result
      end

      def __require_sync__(path)
        return nil if @require_history[path] == Kernel.global_tick_count
        @require_history[path] = Kernel.global_tick_count
        @require_stack << path unless @require_stack.include?(path)
        begin
          reload_requested_ruby_files_synchronously
        rescue Exception => e
          __record_reload_failed__(path)
          raise e
        ensure
          @require_stack.delete(path)
        end
        nil
      end

      def debug_require!
        return if @debug_require
        @debug_require = true
        log_info("* REQUIRE DEBUG: ~$qvk.debug_require!~ enabled in =#{@require_stack.last || 'app/main.rb'}=.")
      end

      # Every named module that did not exist when the runtime was made. The names and modules seen
      # are looked up in Hashes: a linear search per module walks a few hundred names each, in Ruby,
      # for each of several hundred modules, while the walk over the heap holds the collector off.
      def __record_user_modules__
        return unless Object.const_defined?(:ObjectSpace) && ObjectSpace.respond_to?(:each_object)
        core = {}
        @core_modules.each { |name| core[name] = true }
        recorded = {}
        @user_modules.each { |m| recorded[m] = true }
        ObjectSpace.each_object(Module) do |m|
          name = QVK.module_name(m)
          next if !name || core[name] || recorded[m]
          recorded[m] = true
          @user_modules << m
        end
      end

      # The game's own globals: those neither the interpreter nor the framework made.
      def purge_user_global_variables
        return if @production
        (global_variables - @core_global_variables).each do |name|
          puts "setting #{name} to nil"
          eval("#{name} = nil")
        end
      end

      def purge_user_modules
        return if @production
        @user_modules.each do |m|
          begin
            puts "purging #{QVK.module_name(m)}"
            Object.purge_class(m)
          rescue Exception => e
            log_info("Failed to purge #{QVK.module_name(m)}. Skipping...\n#{e}")
          end
        end
      end
    end
  end
end

class Object
  def require(path)
    $qvk.require(path)
  end

  def require_relative(path)
    $qvk.require_relative(path)
  end
end
