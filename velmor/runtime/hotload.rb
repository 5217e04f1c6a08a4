# Hot reload: about once a second of wall time, compares every watched file (framework sources when
# they ship beside the game, the core files, every required file) with what was seen last, and
# queues a changed file for loading.
module QVK
  class Runtime
    module Hotload
      CORE_FILES = ["repl.rb", "app/main.rb", "app/repl.rb", "app/tests.rb", "app/test.rb", "app/stdin.rb"]

      FRAMEWORK_FILES = %w[
        velmor/cvar.rb velmor/docs.rb velmor/help.rb velmor/kernel_docs.rb velmor/kernel.rb velmor/easing.rb
        velmor/top_level.rb velmor/log.rb velmor/geometry.rb velmor/geometry_docs.rb velmor/attr_qvk.rb
        velmor/attr_sprite.rb velmor/object.rb velmor/object_matrix.rb velmor/class.rb velmor/string.rb
        velmor/entity.rb velmor/strict_entity.rb velmor/open_entity.rb velmor/serialize.rb velmor/primitive.rb
        velmor/nil_class_false_class.rb velmor/symbol.rb velmor/numeric_deprecated.rb velmor/numeric.rb
        velmor/hash_deprecated.rb velmor/hash.rb velmor/outputs_deprecated.rb velmor/array_docs.rb
        velmor/array.rb velmor/outputs.rb velmor/outputs_docs.rb velmor/keyboard.rb velmor/mouse_keys.rb
        velmor/mouse.rb velmor/keyboard.rb velmor/inputs.rb velmor/mouse.rb velmor/controller.rb
        velmor/inputs_docs.rb velmor/mouse_docs.rb velmor/recording.rb velmor/grid.rb velmor/layout.rb
        velmor/layout_docs.rb velmor/args_deprecated.rb velmor/fn.rb velmor/args.rb velmor/args_docs.rb
        velmor/console_font_style.rb velmor/console_prompt.rb velmor/console_menu.rb
        velmor/console_evaluator.rb velmor/console.rb velmor/assert.rb velmor/tests.rb
        velmor/controller_config.rb velmor/runtime/draw.rb velmor/runtime/deprecated.rb
        velmor/runtime/framerate.rb velmor/runtime/framerate_diagnostics.rb velmor/runtime/c_bridge.rb
        velmor/runtime/hotload.rb velmor/runtime/backup.rb velmor/runtime/require.rb
        velmor/runtime/async_require.rb velmor/runtime/platform.rb velmor/runtime/autocomplete.rb
        velmor/runtime/texture_atlas.rb velmor/runtime/download_stb_rb.rb velmor/runtime/auto_test.rb
        velmor/runtime/a11y.rb velmor/runtime/a11y_emulation.rb velmor/runtime/notify.rb
        velmor/runtime/window.rb velmor/runtime/developer_support.rb velmor/api.rb velmor/runtime.rb
        velmor/runtime_docs.rb velmor/readme_docs.rb velmor/hotload_client.rb velmor/wizards.rb
        velmor/ios_wizard.rb velmor/itch_wizard.rb velmor/runtime/benchmark.rb velmor/tweetcart.rb
      ]

      def core_files_to_reload
        CORE_FILES
      end

      def files_to_reload
        if @rcb_release_mode
          core_files_to_reload + @required_files
        else
          FRAMEWORK_FILES + core_files_to_reload + @required_files
        end
      end

      def hotload_init
        @hotload_debounce = 0
        @file_mtimes = {}
        files_to_reload.each { |path| init_mtimes(path) }
      end

      # What a watched file is compared by: its stamp, a number that changes with its device, inode,
      # size and its modification and status-change times to the nanosecond (-1 for a missing file).
      # The file system's clock moves in steps (milliseconds, a whole second on some disks), so a save
      # within the step of the one seen may leave the stamp as it was: while the file's times are that
      # recent, the entry also keeps a digest of its content, and the content tells.
      def file_mtime(path)
        @ffi_file.watch_stamp(path)
      end

      # A watch entry for the file as it stands now: looked at in this order (stamp, then whether it
      # is recent, then the content), so that a save between two looks is never taken for the
      # version seen.
      def __watch_entry__(path)
        stamp = file_mtime(path)
        { current: stamp, last: stamp, digest: __recent_digest__(path, stamp) }
      end

      # The content's digest while a further save could leave the stamp unchanged; nil once it cannot.
      def __recent_digest__(path, stamp)
        return nil if stamp == -1 || !@ffi_file.changed_lately?(path)
        @ffi_file.content_digest(path)
      end

      # The version looked at differs from the one an entry was made for. An entry made while the file
      # was recent holds its content's digest; the file looked at again once its times have settled
      # has none of its own, so its content is read for the comparison.
      def __watch_differs__(seen, entry, path)
        return true if seen[:last] != entry[:last]
        return false if seen[:digest].nil?
        (entry[:digest] || @ffi_file.content_digest(path)) != seen[:digest]
      end

      def init_mtimes(path)
        return if @file_mtimes[path]
        @file_mtimes[path] = __watch_entry__(path)
      end

      # Also while app/main.rb failed to load: the game never ticks then, and fixing the file must
      # still be seen after the pause ended (closing the console, another file's reload).
      def tick_hotload
        return if Kernel.tick_count <= 0 && !@paused && @load_status != :main_rb_load_error_shown
        hotload_source_files
      end

      def hotload_source_files
        rate = current_framerate.to_i
        step = rate <= 0 ? 1 : 60 / rate
        step = 1 if step < 1
        @hotload_debounce += step
        return if @hotload_debounce < 60
        @hotload_debounce = 0
        files_to_reload.each { |path| reload_if_needed(path) }
      end

      def reload_if_needed(path, force = false)
        init_mtimes(path)
        entry = @file_mtimes[path]
        stamp = file_mtime(path)
        entry[:current] = stamp
        lately = stamp != -1 && @ffi_file.changed_lately?(path)
        digest = lately || entry[:digest] ? @ffi_file.content_digest(path) : nil
        changed = stamp != entry[:last] || (!entry[:digest].nil? && digest != entry[:digest])
        unless force || changed
          # Settled once its times are older than the clock's step: a later save changes the stamp.
          entry[:digest] = lately ? digest : nil
          return nil
        end
        # A change within 60 global ticks of the file's last queued load stays unseen, so the
        # next look after that window picks it up instead of losing it.
        return nil if !force && __reload_debounced__?(path)
        begin
          @hotload_global_at = Kernel.global_tick_count
          @load_status = :velmorandi_started if @load_status == :main_rb_load_error_shown
          on_load_succeeded(path) if reload_ruby_file(path)
        ensure
          # A failed file is tried again only after its next change. Looked at before the load read
          # it: a save after the look is a change at the next one.
          entry[:last] = entry[:current]
          entry[:digest] = lately ? digest : nil
        end
      end

      def on_load_succeeded(path)
        $qvk.reset_framerate_calculation
        @files_reloaded << path
        @reloaded_files << path
      end

      def reset_all_mtimes
        (@file_mtimes.keys + files_to_reload).uniq.each do |path|
          @file_mtimes[path] = __watch_entry__(path)
        end
      end
    end
  end
end
