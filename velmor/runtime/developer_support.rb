# Developer conveniences on the runtime object ($qvk, args.qvk): environment variables, versions,
# reloading sprites from disk, simulation speed-up and slow motion, the game directory, and an
# on-screen timing graph of code blocks (capture_timings).
module QVK
  class Runtime
    module DeveloperSupport
      TIMING_SCALE = 40000

      def setenv(name, value, overwrite)
        @ffi_misc.setenv(name, value, overwrite)
      end

      def getenv(name)
        @ffi_misc.getenv(name)
      end

      def version
        QVK_VERSION
      end

      def game_version
        @ffi_misc.cvar_get("game_metadata.version")
      end

      # The render thread drops the cached texture; its next use loads the file again.
      def reset_sprite(path)
        @ffi_draw.unload_sprite(path)
      end

      def reset_sprites(directory: nil, indentation: 1, suppress_logging: false)
        return nil if Kernel.global_tick_count <= 0
        named = !directory.nil?
        directory ||= @ffi_misc.cvar_get("game_metadata.sprites_directory") || "sprites"
        unless @ffi_file.stat(directory)
          # A game without a sprites directory has nothing to reset: only a directory the game
          # named itself (from its reset hook) is worth a warning.
          return nil unless @is_resetting && named
          log_warn("* WARNING: ~QVK.reset_sprites~ skipped during QVK.reset.\n" \
                   "The directory =#{directory}= does not exist. ~QVK.reset_sprites~ requires a valid directory.\n" \
                   "\n" \
                   "To explicitly provide a directory during reset, place the following code in =main.rb=:\n" \
                   "\n" \
                   "#+begin_src ruby\n" \
                   "  # inside of main.rb\n" \
                   "  def reset args\n" \
                   "    QVK.reset_sprites directory: \"DIRECTORY_NAME\"\n" \
                   "  end\n" \
                   "#+end_src\n")
          return nil
        end
        puts "#{'*' * indentation} Resetting sprites in directory =#{directory}=" unless suppress_logging
        names = (@ffi_file.list(directory) || []).sort_by { |name| [name.end_with?(".png") ? 0 : 1, name] }
        names.each do |name|
          path = File.join(directory, name)
          type = (@ffi_file.stat(path) || {})[:file_type]
          if type == :regular && name.end_with?(".png")
            puts "#{' ' * indentation} - #{name}" unless suppress_logging
            reset_sprite(path)
          elsif type == :directory
            reset_sprites(directory: path, indentation: indentation + 1, suppress_logging: suppress_logging)
          end
        end
        nil
      end

      # A render target answers the w and h the game gave it (the renderer may draw it ticks later);
      # any other path what the renderer draws for it.
      def calcspritebox(path)
        name = path.is_a?(Symbol) ? path.to_s : path
        size = @args.__render_target_size__(name) if name.is_a?(String) && @args.respond_to?(:__render_target_size__)
        size || @ffi_misc.calcspritebox(path)
      end

      def warn_array_primitives!
        $warn_array_primitives = true
      end

      def trace_puts!
        $trace_puts = true
      end

      def add_caller_to_puts!
        trace_puts!
      end

      # Runs the game's tick factor times per frame; held while the game keeps calling it each tick.
      def speedup!(factor)
        @speedup_was_invoked = true
        @speedup_called_in_tick = true
        factor = [factor.to_i, 1].max
        return nil if factor == @speedup_factor
        if factor != 1
          notify!("Simulation loop sped up by #{factor}x. ~args.qvk.speedup! #{factor}~")
          log_info("Simulation loop sped up by #{factor}x. ~args.qvk.speedup! #{factor}~")
        end
        @speedup_factor = factor
        @speedup_factor_global_at = Kernel.global_tick_count
      end

      # Runs the game's tick once every factor frames; held while the game keeps calling it each tick.
      def slowmo!(factor, notify = true)
        @slowmo_was_invoked = true
        @slowmo_called_in_tick = true
        factor = [factor.to_i, 1].max
        return nil if factor == @slowmo_factor
        if factor != 1
          message = "Simulation loop slowed down to #{(60 / factor).to_i} fps. ~args.qvk.slowmo! #{factor}~"
          notify!(message) if notify
          log_info(message)
        else
          log_info("~def tick args~ SlowMo factor has been set to normal speed.")
        end
        @slowmo_factor = factor
        @slowmo_factor_debounce = nil
      end

      def slowdown!(factor, notify = true)
        slowmo!(factor, notify)
      end

      def get_game_dir
        (@ffi_file.get_game_dir || "").strip.gsub("//", "/")
      end

      def get_relative_game_dir
        dir = get_game_dir.sub(@ffi_file.get_base_dir.to_s, "")
        dir = dir[2..-1] if dir.start_with?("./") || dir.start_with?(".\\")
        dir
      end

      def get_game_dir_url(path = "")
        "file://#{File.expand_path(File.join(get_game_dir, path))}".gsub(" ", "%20")
      end

      def open_game_dir(path = "")
        url = get_game_dir_url(path)
        respond_to?(:openurl) ? openurl(url) : @ffi_draw.openurl(url)
      end

      # Runs the block and, outside production, records how long it took under its category; the
      # timing graph shows the last 240 ticks of every category.
      def capture_timings(category: nil, color: nil, &block)
        category ||= (block.respond_to?(:source_location) && block.source_location || ["capture_timings"]).join(":")
        return block.call if @production
        @capture_timings_invoked = true
        record = (@capture_timings_data[category] ||= { color: color, entries: [] })
        record[:entries].shift if record[:entries].length > 240
        started = Time.now
        result = block.call
        finished = Time.now
        record[:color] = color
        record[:entries] << { at: Kernel.tick_count, ms_elapsed: finished.to_f - started.to_f }
        result
      end

      def tick_capture_timings_before
        @capture_timings_invoked = false
        @capture_timings_data.clear if Kernel.global_tick_count - 1 == @hotload_global_at
      end

      def tick_capture_timings_after
        if !@capture_timings_invoked || @production
          @capture_timings_data.clear
          return
        end
        @current_scale ||= TIMING_SCALE
        @target_scale = TIMING_SCALE
        target = @args.outputs[:__timing_prefab__]
        target.background_color = [0, 0, 0, 0]
        target.w = 720
        target.h = 720
        longest = 0
        @capture_timings_data.each_value do |record|
          record[:entries].each { |e| longest = e[:ms_elapsed] if e[:ms_elapsed] > longest }
        end
        @target_scale = [TIMING_SCALE * 0.016 / longest, TIMING_SCALE].min if longest > 0
        @current_scale = @current_scale.lerp(@target_scale, 0.1)
        [[0.016, [255, 0, 0]], [0.012, [0, 128, 0]], [0.008, [0, 255, 0]], [0.004, [0, 128, 0]]].each do |d, (r, g, b)|
          y = d * @current_scale
          target.lines << { x: 0, y: y, x2: 720, y2: y, r: r, g: g, b: b }
        end
        target.lines << { x: 0, y: 1, x2: 720, y2: 1, r: 0, g: 255, b: 0 }
        colors = __capture_timings_colors__
        @capture_timings_data.each_with_index do |(category, record), i|
          c = record[:color] || colors[i % 16]
          target.labels << { x: 9, y: 639, text: category.to_s, anchor_y: i + 0.5, r: 0, g: 0, b: 0 }
          target.labels << { x: 8, y: 640, text: category.to_s, anchor_y: i + 0.5, r: c[0], g: c[1], b: c[2] }
          record[:entries].each_with_index do |entry, j|
            y = entry[:ms_elapsed] * @current_scale
            target.solids << { x: 3 * j, y: y, w: 4, h: 4, anchor_x: 0.5, anchor_y: 0.5, r: 0, g: 0, b: 0 }
            target.solids << { x: 3 * j, y: y, w: 2, h: 2, anchor_x: 0.5, anchor_y: 0.5, r: c[0], g: c[1], b: c[2] }
          end
          record[:entries].reject! { |entry| entry[:at].elapsed_time > 240 }
        end
        grid = @args.grid
        @args.outputs.debug << { x: grid.w / 2, y: grid.h / 2, w: 720, h: 720, anchor_x: 0.5, anchor_y: 0.5,
                                 path: :__timing_prefab__ }
      end

      def __capture_timings_colors__
        [[70, 62, 78], [118, 86, 102], [98, 102, 159], [128, 124, 128], [183, 126, 98], [102, 151, 86],
         [258, 120, 122], [167, 163, 147], [139, 175, 256], [260, 175, 94], [183, 199, 211], [159, 220, 94],
         [260, 220, 203], [159, 244, 252], [268, 262, 144], [272, 288, 264]]
      end
    end
  end
end
