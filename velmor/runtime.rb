# The runtime object ($qvk): made once per VM by the engine, called every simulation step. It owns
# the game's life cycle (load, boot, tick, reset, pause, reboot, quit), runs the engine's work
# before and after the game's tick(args) under the 16 ms gate, counts ticks, and keeps every game
# exception away from the engine (the game's unhandled_exception hook, else the default handler
# that writes logs/exceptions/ and pauses).
module QVK
  class Runtime
    # The tick pipeline: one simulation pass and the engine's work around the game's tick.
    module Tick
      def __sdl_tick__(sdl_tick)
        @last_accepted_sdl_tick ||= sdl_tick
        @sdl_tick = sdl_tick
        return nil if sdl_tick - @last_accepted_sdl_tick < 16
        @last_accepted_sdl_tick = sdl_tick
        begin
          tick_argv
          # Without ticking nothing more runs, unless the start-up file scheduled callbacks, which
          # need passes (and game ticks) to come due, or the game's load failure is still to be
          # raised: the pass raises it, and a run that only loads files must not end as if it loaded.
          return nil if @no_tick && quit_after_startup_eval? && @load_status != :main_rb_load_failed
          __sdl_tick__simulation__
          @simulation_speed = @speedup_factor if @speedup_factor > 1
          if @simulation_speed && @simulation_speed != 1
            (@simulation_speed - 1).abs.times do
              __hand_off_frame__ if __pass_draws_off_screen__? && respond_to?(:__hand_off_frame__)
              __sdl_tick__simulation__
            end
          end
          update_simulation_audio_state if respond_to?(:update_simulation_audio_state)
        rescue Exception => e
          __dispatch_exception__(e)
        end
        nil
      end

      # A game's hook that raises itself has not handled the exception: both are logged and the
      # default handler takes the original, so the game pauses on it (a run without ticks fails)
      # instead of ticking on as if it had been handled.
      def __dispatch_exception__(e)
        if $top_level.respond_to?(:unhandled_exception)
          begin
            $top_level.unhandled_exception(@args, e)
          rescue Exception => inner
            log_error("* EXCEPTION: the game's unhandled_exception hook raised, so the exception below is shown " \
                      "and the game pauses as without a hook. Correct the hook.\n#{__exception_text__(inner)}\n" \
                      "** ORIGINAL EXCEPTION\n#{__exception_text__(e)}")
            unhandled_exception(e)
          end
        else
          unhandled_exception(e)
        end
      rescue Exception => inner
        log_error("* EXCEPTION: the exception handler raised.\n#{__exception_text__(inner)}\n" \
                  "** ORIGINAL EXCEPTION\n#{__exception_text__(e)}")
      end

      def __sdl_tick__simulation__
        @__simulation_pass__ = (@__simulation_pass__ || 0) + 1
        @__screenshots_due__ = true
        $state = @args.state
        $grid = @args.grid
        $trace_puts = false
        load_main_rb
        tick_hotload
        tick_auto_test
        process_argsv
        calc_wrapper
        if @load_status == :main_rb_load_failed
          # An --eval file is loaded first (by the next step's tick_argv), so that the
          # unhandled_exception hook it defines sees the failure.
          __raise_load_failure__ unless __startup_eval_pending__?
        elsif @load_status == :boot
          __finish_boot__
        end
      end

      # Kept as the exception raised, so that a handler can tell the load failure from other errors.
      def __raise_load_failure__
        @load_status = :main_rb_load_error_shown
        failure = @load_status_exception
        failure = RuntimeError.new(failure.to_s) unless failure.is_a?(Exception)
        @load_status_exception = failure
        raise failure
      end

      def __finish_boot__
        Kernel.tick_count = -1
        Kernel.global_tick_count = -1
        letterbox = @ffi_misc.cvar_get("game_metadata.hd_letterbox")
        @args.grid.letterbox = letterbox if @args.grid.respond_to?(:letterbox=)
        write_file_root("#{QVK::Backup.backup_directory}/boot.txt", Time.now.to_i.to_s)
        @load_status = :ready
        begin
          $top_level.boot(@args) if $top_level.respond_to?(:boot)
        ensure
          # What the game started with is loaded; a file loaded for the first time from now on is
          # new to it (its source backup, see require).
          @initial_load_over = true
        end
        __settle_boot_state__
        __set_tick_count_on__(@args.state, -1)
        inputs = @args.inputs
        inputs.last_active = if @args.inputs.touch_enabled || __mobile_platform__?
                               :mouse
                             elsif @platform == "Steam Deck"
                               :controller
                             else
                               :keyboard
                             end
        inputs.last_active_at = 0
      end

      # What boot left in args.state decides between a Hash state and an OpenEntity state.
      def __settle_boot_state__
        state = @args.state
        if state.is_a?(QVK::OpenEntity)
          @__state_assigned_to_hash_on_boot__ = false
        elsif state.is_a?(Hash)
          @__state_assigned_to_hash_on_boot__ = true
          @args.temp_state = {}
          disable_nil_punning!
          log_info("* INFO - ~args.state~ was initialized to ~Hash~ during ~boot~. ~nil~ punning has been disabled.")
        elsif !state
          @__state_assigned_to_hash_on_boot__ = true
          @args.state = {}
          @args.temp_state = {}
          disable_nil_punning!
          log_info("* INFO - ~args.state~ was initialized to ~nil~. This experimental behavior has been changed.\n" \
                   "Initialize ~args.state~ to an empty ~Hash~ in ~boot~ instead, and initialize each top-level\n" \
                   "property of it separately in ~tick~:\n" \
                   "#+begin_src\n" \
                   "  def boot args\n" \
                   "    args.state = {}\n" \
                   "  end\n" \
                   "\n" \
                   "  def tick args\n" \
                   "    args.state.player ||= { x: 0, y: 0 }\n" \
                   "  end\n" \
                   "#+end_src")
        else
          @__state_assigned_to_hash_on_boot__ = false
          @args.state = QVK::OpenEntity.new
          @args.temp_state = QVK::OpenEntity.new
          log_info("* WARNING - ~args.state~ was initialized to something other than ~Hash~ during ~boot~. " \
                   "Ignoring initialization and using ~OpenEntity~.\n" \
                   "The only allowed form is:\n" \
                   "#+begin_src\n" \
                   "  def boot args\n" \
                   "    args.state = {}\n" \
                   "  end\n" \
                   "#+end_src")
        end
      end

      def __set_tick_count_on__(state, value)
        if state.is_a?(Hash)
          state[:tick_count] = value
        elsif state.is_a?(QVK::OpenEntity) || state.respond_to?(:tick_count=)
          state.tick_count = value
        end
      end

      def calc_wrapper
        if @slowmo_factor.is_a?(Integer) && @slowmo_factor != 1
          @slowmo_countdown ||= @slowmo_factor
          @slowmo_countdown -= 1
          @slowmo_countdown = nil if @slowmo_countdown <= 0
        else
          @slowmo_countdown = nil
        end
        @debug_require = false
        @tick_ran_this_pass = false
        @__game_restarted_in_pass__ = false
        begin
          tick_qvk_engine_before
          tick_usr_engine
        ensure
          @__input_seen_by_running_tick__ = false
          @__game_pass_running__ = false
        end
        tick_qvk_engine_after
        @simulation_speed = 1 unless @recording.is_replaying? || @recording.is_recording?
      end

      def skip_tick_usr_engine?
        @paused ||
          @no_tick ||
          @controller_config.should_tick? ||
          !@slowmo_countdown.nil? ||
          @load_status != :ready ||
          @is_reloading
      end

      def tick_qvk_engine_before
        unpause_if_needed
        will_tick = !skip_tick_usr_engine?
        # A run without the game's tick (--no-tick, --test) still counts ticks, so that callbacks
        # its start-up file scheduled come due.
        counts_tick = will_tick || (@no_tick && @load_status == :ready && !@paused)
        @recording.tick_before if will_tick
        clear_draw_passes
        inputs_tick_before if respond_to?(:inputs_tick_before)
        @args.inputs.http_requests = @http_requests.dup
        if @load_status == :ready || @load_status == :main_rb_load_error_shown
          Kernel.global_tick_count += 1
          __install_native_split__
        end
        @console.tick(@args) unless take_screenshot
        tick_notification
        tick_download_stb_rb
        tick_controller_config
        render_replay_mouse
        @args.state.__touched__ = false if @args.state.is_a?(QVK::OpenEntity)
        @args.tick_before
        tick_remote_hotload_client
        # A replay started since this pass's replay step (the console's commands and buttons run
        # after it) holds the tick count at -1 until the next pass, whose replay step sends the
        # events recorded before tick 0 first, as for a replay started anywhere else.
        counts_tick = false if will_tick && @recording.replay_awaiting_first_step?
        if counts_tick
          Kernel.tick_count += 1
          # From here to the end of the game's tick, input sent is seen by this tick (CBridge).
          @__input_seen_by_running_tick__ = true
          # (Without the game's tick, as in a --no-tick run, nothing waits for the pass to end.)
          @__game_pass_running__ = will_tick
          __set_tick_count_on__(@args.state, Kernel.tick_count)
          tick_scheduled_callbacks
        end
        tick_capture_timings_before
      end

      # The native String.split replaces String#split once it exists; the old one stays reachable.
      def __install_native_split__
        return if @native_split_installed
        @native_split_installed = true
        return unless String.respond_to?(:split)
        String.class_eval do
          alias_method :__original_split__, :split unless method_defined?(:__original_split__)
          def split(*args)
            String.split(self, *args)
          end
        end
      end

      def tick_usr_engine
        return if skip_tick_usr_engine?
        @tick_ran_this_pass = true
        $perf_counter_outputs_push_count = 0
        $perf_counter_primitive_is_array = 0
        if @reset_next_tick
          request = @reset_next_tick
          @reset_next_tick = nil
          reset(request[:rng_override], seed: request[:seed])
        end
        tick_core
        if !@slowmo_called_in_tick && @slowmo_factor != 1
          notify!("Simulation loop has been returned to 60 fps.")
          @slowmo_factor = 1
        end
        if !@speedup_called_in_tick && @speedup_factor != 1
          notify!("Simulation loop has been returned to 60 fps.")
          @speedup_factor = 1
        end
        # The marks are cleared after this check rather than before the game's tick: a callback
        # scheduled for this tick runs before it, and its call holds the factor as one in tick does.
        @slowmo_called_in_tick = false
        @speedup_called_in_tick = false
      end

      def tick_core
        @inside_tick = true
        $top_level.tick(@args) if Kernel.tick_count >= 0
      ensure
        @inside_tick = false
      end

      # Other engines' names for the per-frame method, named in the message when the game defines one.
      OTHER_TICK_NAMES = [:update, :draw, :game_loop, :frame].freeze

      # The engine's tick while app/main.rb defines none: logs once and says on the screen that the
      # game has no tick(args), instead of a silent empty window.
      def __default_tick__(args)
        other = OTHER_TICK_NAMES.find { |name| $top_level.respond_to?(name, true) }
        hint = other ? "app/main.rb defines #{other}, which the engine never calls: rename it to tick." : nil
        unless @__default_tick_reported__
          @__default_tick_reported__ = true
          log_error("* ERROR: app/main.rb defines no tick(args) method, so the game runs but does nothing.\n" \
                    "The engine calls tick(args) 60 times a second. Define it in app/main.rb:\n" \
                    "#+begin_src ruby\n" \
                    "  def tick args\n" \
                    "    args.outputs.labels << { x: 640, y: 360, text: \"Hello World!\" }\n" \
                    "  end\n" \
                    "#+end_src\n" \
                    "#{hint}")
        end
        lines = ["app/main.rb defines no tick(args) method.",
                 "The engine calls tick(args) 60 times a second: define it in app/main.rb.", hint].compact
        grid = args.grid
        x = (grid.left + grid.right) / 2
        y = (grid.bottom + grid.top) / 2 + 40
        lines.each_with_index do |text, i|
          args.outputs.labels << { x: x, y: y - 40 * i, text: text, alignment_enum: 1, size_enum: i.zero? ? 4 : 1,
                                   r: 160, g: 0, b: 0 }
        end
        nil
      end

      def tick_qvk_engine_after
        tick_api
        check_framerate
        check_thermal_state
        outputs = @args.outputs
        outputs.target = nil if outputs.respond_to?(:target=)
        @args.capture_render_target_sizes
        @args.passes << outputs if QVK.__outputs_model__?(outputs)
        @args.passes.each { |pass| pass.tick if QVK.__outputs_model__?(pass) }
        reject_stale_http_requests
        process_one_time_sounds if respond_to?(:process_one_time_sounds)
        @args.tick_after
        # After a reset inside the game's part of the pass, the input there is the new game's, for its
        # tick 0 (as a recording and its replay agree): it is not aged or cleared as a tick's.
        inputs_tick_after if respond_to?(:inputs_tick_after) && !@__game_restarted_in_pass__
        if Kernel.global_tick_count == 1 && !@server_started && @ffi_misc.cvar_get("webserver.enabled")
          start_server!(port: @ffi_misc.cvar_get("webserver.port"), enable_in_prod: false)
        end
        @recording.tick_after if @tick_ran_this_pass
        a11y_tick_qvk_engine_after
        tick_capture_timings_after
        layout = @args.layout
        if layout && layout.respond_to?(:tick_after)
          g = @args.grid
          layout.tick_after(g.x, g.y, g.w, g.h, g.aspect_ratio_w, g.aspect_ratio_h, g.orientation, g.origin_name)
        end
      end

      def clear_draw_passes
        ([@args.outputs] + @args.passes).each do |outputs|
          next unless QVK.__outputs_model__?(outputs)
          outputs.target = nil
          outputs.width = nil
          outputs.height = nil
          outputs.clear_non_static unless @slowmo_countdown
          outputs.clear_non_static_reserved
        end
        @args.passes.clear
        @args.__recycle_render_targets__
        @args.clear_pixel_arrays
      end

      def unpause_if_needed
        return unless @paused && !@console.visible? && @console.toggled_at == Kernel.global_tick_count
        unpause!
      end

      def tick_controller_config
        return if __mobile_platform__? || @platform == "Steam Deck"
        return if @controller_config.disabled || Kernel.tick_count < 0
        @args.layout.reset if @args.events[:resize_occurred] && @args.layout.respond_to?(:reset)
        @controller_config.tick(@args)
      end

      # The controller set-up screen for unknown joysticks stays hidden while disabled.
      def disable_controller_config
        @controller_config.disabled = true
      end

      def enable_controller_config
        @controller_config.disabled = false
      end

      # While a replay runs, the replayed pointer is drawn over the game.
      def render_replay_mouse
        @recording.render_mouse(@args)
      end

      def tick_api
        @api.tick(@args)
      end

      # With metadata/velmorandi_remote_hotload in the game, sources changed on the development machine
      # are fetched and written over the game's own (QVK::RemoteHotloadClient). A file of blanks names
      # no machine: nothing starts and nothing says it is enabled (start-up's log says how to turn it on).
      def tick_remote_hotload_client
        return unless @load_status == :ready
        unless @remote_hotload_client_wrapper
          @remote_hotload_on = @remote_hotload_enabled && !@remote_hotload_enabled.to_s.strip.empty?
          @remote_hotload_client_wrapper = RemoteHotloadClientWrapper.new(self)
          $remote_hotload_client = @remote_hotload_client_wrapper
          @remote_hotload_client_wrapper.start if @remote_hotload_on
        end
        return unless @remote_hotload_on
        @remote_hotload_client_wrapper.tick
        notify_extended!(message: "Remote hotload enabled.", env: :prod) if Kernel.global_tick_count == 60
      end

      # Thermal state is reported on iOS only.
      def check_thermal_state; end

      def tick_scheduled_callbacks
        current = Kernel.tick_count
        (@scheduled_callbacks[current] || []).each do |callback|
          callback.arity == 1 ? callback.call(@args) : callback.call
        end
        @scheduled_callbacks.keys.each { |tick| @scheduled_callbacks.delete(tick) if tick <= current }
      end
    end

    include CBridge
    include Deprecated
    include Hotload
    include Framerate
    include Draw
    include DrawVR
    include AsyncRequire
    include Require
    include Autocomplete
    include SaveStateLoadState
    include Notify
    include ProcessARGSV
    include AutoTest
    include DeveloperSupport
    include MiscServices
    include Services
    include Platform
    include Messages
    include Window
    include A11y
    include DownloadStbRb
    include Tick

    attr_accessor :argv, :required_files, :files_reloaded, :paused, :time_per_tick, :reloaded_files,
                  :scheduled_callbacks, :suppress_hotload, :reload_list_history, :simulation_speed, :started_at,
                  :production, :__state_assigned_to_hash_on_boot__, :rng_seed, :hotload_global_at
    attr_reader :ffi_file, :ffi_mrb, :ffi_misc, :input_history, :recording, :console, :reserved_primitives,
                :ffi_draw, :args, :controller_config, :logical_width, :logical_height, :device_width,
                :device_height, :binary_path, :current_framerate_render, :current_framerate_calc, :sdl_tick,
                :vrmode, :y_offset, :remote_hotload_client_wrapper, :orientation, :mouse_grab,
                :last_reset_global_at, :require_stack, :debug_require, :remote_hotload_enabled,
                :current_thermal_state, :reboot_requested, :capture_timings_data, :platform, :a11y_enabled,
                :last_tick_exception_global_at, :last_reset_caller, :tests

    def initialize(platform, production, vrmode, logical_width, logical_height, argv, binary_path, y_offset,
                   orientation, _remote_hotload, a11y_enabled)
      $qvk = self
      QVK.__forward_runtime_methods__
      @core_modules = []
      @user_modules = []
      __collect_core_modules__ unless production
      @binary_path = binary_path.to_s.strip
      @log_level = :on
      @platform = platform
      @production = production
      @vrmode = vrmode
      @argv = argv.to_s.strip
      @ffi_file = FFI::File.new
      @ffi_misc = FFI::Misc.new
      @ffi_mrb = FFI::MRB.new
      @ffi_draw = FFI::Draw.new
      # Start-up ignores the marker in a production run (and says so in the log).
      @remote_hotload_enabled = production ? nil : @ffi_file.read("metadata/velmorandi_remote_hotload")
      @orientation = orientation
      device = @ffi_misc.respond_to?(:device_size) ? (@ffi_misc.device_size || []) : []
      @device_width, @device_height = device
      @logical_width = logical_width
      @logical_height = logical_height
      @required_files ||= []
      @files_reloaded ||= []
      @reserved_primitives ||= []
      @reloaded_files = []
      @key_up_queue = []
      @replay_autoload_check_ran = false
      @recording = Recording.new(self)
      @console = Console.new
      @tests = Tests.new
      $recording = @recording
      $console = @console
      $tests = @tests
      @args = Args.new(self, @recording)
      $wizards = @args.wizards
      inputs = @args.inputs
      inputs.touch_enabled = @ffi_misc.respond_to?(:touch_enabled?) ? @ffi_misc.touch_enabled? : false
      locale = @ffi_misc.respond_to?(:get_locale) ? @ffi_misc.get_locale : nil
      inputs.locale = locale || "en"
      @quit_requested = false
      @rcb_release_mode = (@ffi_file.read("velmor/top_level.rb") || "").strip.empty?
      @is_steam_release = !@ffi_file.stat("metadata/velmorandi_steam_build").nil?
      @sound_queue = []
      @scheduled_callbacks = {}
      @http_requests = []
      @api = Api.new(production: production)
      $api = @api
      @controller_config = Controller::Config.new(self)
      @slowmo_factor = 1
      @speedup_factor = 1
      @load_status = :velmorandi_started
      @cursor_shown = true
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @current_touch_count = 0
      @current_touch_count_changed_at = 0
      @current_touch_count_changed_global_at = 0
      @mouse_grab = 0
      @last_reset_global_at = -1  # no reset inside a tick yet
      @last_any_reset_global_at = -1  # no reset yet, wherever it was asked for
      @last_reload_complete_global_at = 0
      @y_offset = y_offset
      @require_stack = []
      @require_history = {}
      @started_at = Time.now.to_i
      @rng_seed = @started_at
      @reset_via_ctrl_r = true
      @current_thermal_state = nil
      @render_targets_to_reset = []
      @a11y_emulation = A11yEmulation.new(self)
      @a11y_enabled = a11y_enabled
      @capture_timings_data = {}
      framerate_init
      @hotload_global_at = -1
      @reload_list = []
      @reload_list_history = {}
      @is_reloading = false
      @paused = false
      @reboot_requested = false
      __reset__
      hotload_init
      # The framework's globals are made above ($recording, $console, $cvars, $layout ...): a purge
      # leaves alone every global that exists now, and those the framework makes later on.
      @core_global_variables = global_variables | FRAMEWORK_GLOBAL_VARIABLES
    end

    def __collect_core_modules__
      return unless Object.const_defined?(:ObjectSpace) && ObjectSpace.respond_to?(:each_object)
      ObjectSpace.each_object(Module) do |m|
        name = QVK.module_name(m)
        @core_modules << name if name
      end
    end

    def __mobile_platform__?
      @platform == "iOS" || @platform == "Android"
    end

    # ---- counters read by the engine after every step

    def __tick_count__
      Kernel.tick_count
    end

    def __global_tick_count__
      Kernel.global_tick_count
    end

    def inside_tick?
      @inside_tick ? true : false
    end

    # The game's part of a pass runs: its scheduled callbacks and its tick (a reset inside it does
    # not end it).
    def __game_pass_running__?
      @__game_pass_running__ ? true : false
    end

    def production?
      @production ? true : false
    end

    def paused?
      @paused ? true : false
    end

    def disable_aggressive_gc!; end

    # ---- life cycle

    def reset(rng_override = nil, seed: nil, include_sprites: true)
      return if Kernel.tick_count <= 0 && !@paused
      log_debug("~reset~ has been invoked (#{Kernel.global_tick_count}).", "Engine")
      __reset__(rng_override, seed: seed, include_sprites: include_sprites)
      unpause!
    end

    def __reset__(rng_override = nil, seed: nil, include_sprites: true)
      # One reset a pass. The pass, not the global tick, which a pass counts only part way through:
      # a recording or replay started from the game's tick restarts the game at the start of the next
      # pass, before its global tick, and must do so even when the game reset itself in that tick.
      return if @last_reset_pass && @last_reset_pass == @__simulation_pass__
      @last_reset_pass = @__simulation_pass__
      $warn_array_primitives = false
      $warn_array_primitives_caller_cache = {}
      pin_root_values
      if @args
        # The game's reset hook is part of the reset: a sprites directory it names and that does
        # not exist is warned about like one the engine's own call finds missing.
        @is_resetting = true
        begin
          if $top_level.respond_to?(:reset)
            hook_arity = $top_level.method(:reset).arity rescue 1
            hook_arity == 0 ? $top_level.reset : $top_level.reset(@args)
          end
          reset_sprites(suppress_logging: true) if include_sprites
        ensure
          @is_resetting = false
        end
      end
      QVK::Entity.strict_entities.clear if QVK::Entity.respond_to?(:strict_entities)
      nil.unassign_method_missing if nil.respond_to?(:unassign_method_missing)
      if @args
        @recording.game_restarting(Kernel.tick_count) if @recording
        @__game_restarted_in_pass__ = true if @__game_pass_running__
        Kernel.tick_count = -1
        # The game starts over: input sent in the rest of this pass is the new tick 0's, as a
        # device's would be, and is recorded for it (after a reset the game made in its tick, say).
        @__input_seen_by_running_tick__ = false
        clear_draw_passes
        reset_state
        @args.reset
      end
      @paused = false
      show_cursor
      if @args
        __forget_keys_held_across_reset__
      else
        __forget_keys_behind_console__
      end
      @console.hide
      @console.clear_toasts
      set_rng(rng_override || seed || @rng_seed)
      if @args
        @args.inputs.keyboard.clear
        @args.grid.origin_bottom_left!(force: true)
      end
      if @inside_tick
        @last_reset_global_at = Kernel.global_tick_count
        @last_reset_caller = caller
      end
      # Every reset quiets the frame-rate warning: one asked for with reset_next_tick, from the
      # console or by a replay as much as one called inside the tick.
      @last_any_reset_global_at = Kernel.global_tick_count
      @scheduled_callbacks = {}
      reset_framerate_calculation
      QVK::Entity.__reset_id__! if QVK::Entity.respond_to?(:__reset_id__!)
    end

    def pin_root_values
      @files_reloaded = [] unless @files_reloaded.is_a?(Array)
      @reloaded_files = [] unless @reloaded_files.is_a?(Array)
      @paused = false if @paused.nil?
      @time_per_tick ||= 16
    end

    def reset_state
      if @__state_assigned_to_hash_on_boot__
        @args.state = {}
      else
        @args.state.clear! if @args.state.respond_to?(:clear!)
        @args.state.entity_id = QVK::Entity.id! if @args.state.respond_to?(:entity_id=)
      end
    end

    def reset_next_tick(rng_override = nil, seed: nil)
      log_debug("~reset_next_tick~ has been invoked (#{Kernel.global_tick_count - 1}).", "Engine")
      @reset_next_tick = { rng_override: rng_override, seed: seed }
    end

    def set_rng(seed)
      @rng_seed = seed unless seed.nil?
      srand(@rng_seed)
      log_debug("RNG seed has been set to #{@rng_seed}.", "Engine")
    end

    def seed
      @rng_seed
    end

    def pause!
      @paused = true
    end

    # Resuming a paused game starts the frame-rate estimate again 30 ticks later, past the resume's
    # own hitches. A game that was not paused (a reset, a completed reload) has its estimate restarted
    # by what unpaused it, once.
    def unpause!
      was_paused = @paused
      clear_draw_passes
      @paused = false
      return if !was_paused || @no_tick || (@tests && @tests.running?) || Kernel.global_tick_count == -1
      schedule_callback(Kernel.tick_count + 30) { reset_framerate_calculation }
    end

    def reboot
      return if @production || Kernel.global_tick_count < 1
      @reboot_requested = true
    end

    # Called by the engine on the runtime a reboot is about to drop, with its VM.
    def __before_reboot__
      @recording.__dropped_by_reboot__
      nil
    end

    # Called by the engine on the new runtime. r_held: the reboot chord's R is still down, and its
    # repeats must not reboot this runtime again before R is released.
    def __reboot__(mouse_x, mouse_y, relative_x, relative_y, r_held = false)
      @__ctrl_r_waiting_for_release__ = r_held ? true : false
      schedule_callback(0) do
        @args.grid.origin_bottom_left!(force: true)
        mouse_move_relative(mouse_x, mouse_y, relative_x, relative_y)
      end
    end

    def request_quit
      log_info("* INFO: Quit requested (#{Kernel.global_tick_count}).", "Engine")
      @quit_requested = true
      # The quit watchdog counts from here: a tick that goes on looping after the call is ended too.
      __note_quit_request__
    end

    # A quit from outside (a quit signal, the window closed) ends the run once the game's code has
    # loaded and its first tick has run: the first pass loads and boots the game, the second ticks it.
    # Taken before that (a signal while the engine was still starting), it would end a game that never
    # ran, its shutdown method never defined. A run without ticks runs no passes: it ends at once.
    def __platform_quit_due__?
      @no_tick || (@__simulation_pass__ || 0) >= 2
    end

    def quit_requested?
      @quit_requested ? true : false
    end

    def request_quit_fatal(message)
      @ffi_misc.request_quit_fatal(message) if @ffi_misc.respond_to?(:request_quit_fatal)
    end

    # Engine shutdown calls quit then quit!; each does its work once.
    def quit
      return if @quit_ran
      @quit_ran = true
      $top_level.shutdown(@args) if $top_level.respond_to?(:shutdown)
    rescue Exception => e
      log_error("* EXCEPTION: ~shutdown~ raised.\n#{__exception_text__(e)}")
    ensure
      quit!
    end

    def quit!
      return if @quit_bang_ran
      @quit_bang_ran = true
      if cli_arguments.key?(:record) && @recording.is_recording?
        @recording.stop_recording("replay_#{Time.now.to_i}.txt")
      end
      @console.save_history
      @http_requests.dup.each(&:reject)
      nil
    end

    def schedule_callback(tick, &block)
      ((@callbacks_for_restart || @scheduled_callbacks)[tick] ||= []) << block
      nil
    end

    # While a restart that $recording.start or $replay.start asked for waits for the pass to end, the
    # callbacks scheduled are the restarted game's, at its ticks: they are kept apart from the ending
    # game's, which the restart drops, and handed to the restarted game (__callbacks_for_restart__).
    def __keep_callbacks_for_restart__
      @callbacks_for_restart ||= {}
      nil
    end

    # The callbacks kept for the restart ({} when none were), no longer kept apart.
    def __callbacks_for_restart__
      kept = @callbacks_for_restart || {}
      @callbacks_for_restart = nil
      kept
    end

    # Callbacks kept for the restart, scheduled on the restarted game.
    def __schedule_kept_callbacks__(kept)
      kept.each { |tick, blocks| (@scheduled_callbacks[tick] ||= []).concat(blocks) }
      nil
    end

    def on_tick_count(tick, &block)
      # (Scheduled for a restarted game, any tick from its tick 0 on is still to come.)
      if tick <= (@callbacks_for_restart ? -1 : Kernel.tick_count)
        log_info("* INFO - ~on_tick_count~ has been ignored. Requested tick: #{tick}, current tick: " \
                 "#{Kernel.tick_count}.\n#{(caller || []).join("\n")}")
        return nil
      end
      schedule_callback(tick, &block)
    end

    # ---- exceptions

    def unhandled_exception(e)
      @last_tick_exception_global_at = Kernel.global_tick_count
      @exception_occurred = true if @is_reloading
      @inside_tick = false
      path = "logs/exceptions/game_state_#{Kernel.tick_count}.txt"
      log_info("* INFO - Game state and exception will be written to #{path} and logs/exceptions/current.txt. " \
               "global_tick_count: #{Kernel.global_tick_count} tick_count: #{Kernel.tick_count}")
      pretty_print_exception_and_export!(e)
      if @no_tick
        # A run that only loads files (--test, --eval --no-tick) has failed: nobody is there to fix
        # it, and a status of 0 would tell a script that it passed.
        __fail_cli_run__(__cli_run_failure_message__(e))
      elsif __replay_run__?
        # A run started to replay a file checks the game for a script: paused, it would wait for a
        # fix for ever, and a quit would then end it as if the replay had passed.
        pause!
        __fail_cli_run__(__cli_run_failure_message__(e)) unless @replay_run_failed
        @replay_run_failed = true
      else
        pause!
      end
    end

    def pretty_print_exception_and_export!(e)
      text = __pretty_exception_text__(e)
      # Logged once, as an error: the outline text shows the message only; the log also names the
      # exception's class.
      log_error("#{text.rstrip}\n** Class: ~#{e.class}~ (#{Kernel.global_tick_count})")
      request_quit_fatal(text) if @production && @platform == "iOS"
      export!(text)
      show_console(@is_reloading ? :exception_on_load : :exception)
      unless @console.command_set_at == Kernel.global_tick_count
        command = "$qvk.reset seed: #{@rng_seed}"
        marker = e.message.to_s.index("** docs:")
        if marker
          docs = e.message.to_s[(marker + "** docs: ".length)..-1].to_s.strip
          command = docs unless docs.empty?
        end
        @console.__suggest_command__(command)
      end
    rescue Exception => inner
      log_error("* EXCEPTION: pretty_print_exception_and_export! had an unhandled exception. " \
                "You might want to let Velmorandi know about this.\n" \
                "** INNER EXCEPTION\n#{__exception_text__(inner)}\n")
    end

    def __exception_text__(e)
      "#{e.class}: #{e.message}\n#{e.__backtrace_to_org__}"
    end

    def __backtrace_to_org__(e)
      e.__backtrace_to_org__
    end

    # Names of the object's methods that look like `name`: those starting with it (sorted), or,
    # when there are none, those for the name without its last character; none for 3 characters or fewer.
    def grep_did_you_mean_recommendations(object, name)
      text = name.to_s
      return [] if text.length <= 3
      found = object.methods.select { |m| m.to_s.start_with?(text) }.sort
      return found unless found.empty?
      grep_did_you_mean_recommendations(object, text[0..-2])
    end

    # A reader that is missing is offered readers only: a writer of the same name (labels= for a
    # missing label) is no way to read, and some writers exist only to raise.
    def grep_did_you_mean(object, name, prefix = "", separator = ", ", take: nil)
      words = name.to_s.split("_")
      found = grep_did_you_mean_recommendations(object, name)
      words.each { |word| found += grep_did_you_mean_recommendations(object, word) }
      found = found.flatten.uniq
      found = found.reject { |m| m.to_s.end_with?("=") } unless name.to_s.end_with?("=")
      found = found.take(take) if take
      return "" if found.empty?
      ("Here's a list of methods that kind of look like :#{name}.\n" +
        found.map { |m| "#{prefix}:#{m}" }.join(separator)).strip
    end

    # ---- what the engine encodes after each step

    # Render targets made during the tick, then the screen.
    def passes
      @args.passes
    end

    # The pass encoder reads each pass's frame attributes through the runtime.
    def target(pass)
      pass.target
    end

    def render_width(pass)
      pass.width
    end

    def render_height(pass)
      pass.height
    end

    def render_transient(pass)
      pass.transient
    end

    def take_screenshot
      screenshots = QVK.__outputs_model__?(@args.outputs) ? @args.outputs.screenshots : nil
      screenshots ? !screenshots.empty? : false
    end

    # Whether the pass just run asked for work that outlives its frame: screenshots, render targets
    # (which keep their pixels) or pixel arrays. In a step that runs several ticks (speedup!, a
    # replay at --speed N) only the last one's outputs would reach the renderer, so such a pass
    # hands them over first, as a frame of their own: each screenshot then shows its own tick.
    def __pass_draws_off_screen__?
      take_screenshot || !@args.render_targets.empty? || !@args.pixel_arrays.empty?
    end

    # ---- services the tick and the handlers use

    def export!(comments = nil, path = nil)
      text = ""
      if comments
        text = comments.to_s.split("\n").map { |line| "# #{line.strip}" }.join("\n") + "\n\n"
      end
      text += "Game State:\n#{@args.serialize}"
      path ||= "logs/exceptions/game_state_#{Kernel.tick_count}.txt"
      @ffi_file.write_root("logs/exceptions/current.txt", text)
      # A path the write refused (the log says why) was not written: no path is answered for it.
      @ffi_file.write_root(path, text) ? path : nil
    rescue Exception => e
      log("* ERROR:\nExporting the game state failed:\n\nExport exception: #{e}.\n\n" \
          "Original comments: #{comments || '(none)'}.\n\n" \
          "If the export exception above looks confusing, you should let Velmorandi know about this error.\n\n")
      nil
    end

    def __file_call__(name, path)
      yield
    rescue Exception => e
      raise e.exception("* ERROR:\n~$qvk.#{name}~ for #{path} failed.\n#{e.message}\n")
    end

    def read_file(path)
      __file_call__("read_file", path) { @ffi_file.read(path) }
    end

    def write_file(path, text)
      __file_call__("write_file", path) { @ffi_file.write(path, text) }
    end

    def append_file(path, text)
      __file_call__("append_file", path) { @ffi_file.append(path, text) }
    end

    def write_file_root(path, text)
      @ffi_file.write_root(path, text)
    end

    def append_file_root(path, text)
      @ffi_file.append_root(path, text)
    end

    # append_file_root for the development logs (logs/puts.log, logs/all.log), which take an append
    # per puts or log call: the file stays open between calls.
    def __append_log__(path, text)
      @ffi_file.append_root_kept(path, text)
    end

    def stat_file(path)
      @ffi_file.stat(path)
    end

    def show_console(reason = nil)
      @console.show(reason)
    end

    def hide_console
      @console.hide
    end

    def show_cursor
      return if @cursor_shown
      @cursor_shown = true
      @ffi_draw.toggle_cursor(true) if @ffi_draw.respond_to?(:toggle_cursor)
    end

    def start_recording(seed)
      hide_console
      @recording.start_recording(seed)
    end

    def start_replay(path = "last_replay.txt", speed: nil)
      started = @recording.start_replay(path, speed: speed)
      hide_console if started
      started
    end

    def reload_history
      @reload_list_history
    end

    def reload_history_pending
      @reload_list_history.reject { |_path, history| history[:current] && history[:current][:event] == :reload_completed }
    end

    def start_server!(port: nil, enable_in_prod: false, **_options)
      return if @load_status != :ready || @server_started
      return if @production && !enable_in_prod
      return unless @ffi_misc.respond_to?(:httpserver_init)
      # Serving a production build never opens it to other machines by itself: that takes the cvar.
      remote = @ffi_misc.cvar_get("webserver.remote_clients")
      # A port that is no port raises here, and the start stays for the next call (or webserver.enabled).
      @ffi_misc.httpserver_init((port || @ffi_misc.cvar_get("webserver.port")).to_i, remote ? true : false)
      @server_started = true
      nil
    end

    # Nil punning switch: only the flag and the removal of the punning methods live here.
    def disable_nil_punning!
      return if $nil_punning_disabled
      raise "* ERROR: Can't call disable_nil_punning inside tick.\n" \
            "Call ~$qvk.disable_nil_punning!~ in ~boot~ instead.\n" if @inside_tick
      $nil_punning_disabled = true
      nil.unassign_method_missing if nil.respond_to?(:unassign_method_missing)
      if Object.const_defined?(:NilClassFalseClass)
        [NilClass, FalseClass].each do |klass|
          NilClassFalseClass.instance_methods(false).each do |m|
            begin
              klass.send(:remove_method, m)
            rescue StandardError
              nil
            end
          end
        end
      end
      reset if Kernel.global_tick_count >= 0
    end

    alias disable_nil_coersion! disable_nil_punning!

    # Nil punning stays built into nil and false; enabling only clears the switch.
    def enable_nil_punning!
      return unless $nil_punning_disabled
      raise "* ERROR: Can't call ~enable_nil_punning~ inside tick.\n" \
            "Call ~$qvk.enable_nil_punning!~ in ~boot~ instead.\n" if @inside_tick
      $nil_punning_disabled = false
      reset if Kernel.global_tick_count >= 0
    end

    def trace_nil_punning!
      return if $nil_punning_trace_enabled
      $nil_punning_trace_enabled = true
      log_info("* INFO: trace_nil_punning! enabled\n" + (caller || []).map { |line| "** #{line}" }.join("\n") + "\n" \
               "To disable, remove any invocations of ~$qvk.trace_nil_punning!~ and invoke " \
               "~$qvk.untrace_nil_punning!~ in the Console.\n")
    end

    def untrace_nil_punning!
      $nil_punning_trace_enabled = false
    end

    def serialize
      { argv: @argv, platform: @platform, required_files: @required_files, reload_list_history: @reload_list_history }
    end

    def rcb_release_mode
      @rcb_release_mode
    end
  end

  # Module-level shortcuts: QVK.reset, QVK.unhandled_exception and any other runtime method.
  def self.reset(*args, **options)
    $qvk.reset(*args, **options)
  end

  def self.unhandled_exception(e)
    $qvk.unhandled_exception(e)
  end

  # A call that reaches method_missing with keywords and no other argument arrives without its
  # keywords (the interpreter drops them: QVK.benchmark(iterations: 10) would be QVK.benchmark()), so
  # the runtime's methods do not wait for method_missing: each gets its forwarder when the runtime is
  # made, and a method defined on the runtime afterwards gets one as it is defined. Keywords are
  # passed on as keywords, and only when given, so other calls arrive unchanged.
  def self.__forward_to_runtime__(name)
    return if respond_to?(name)
    define_singleton_method(name) { |*a, **o, &b| o.empty? ? $qvk.send(name, *a, &b) : $qvk.send(name, *a, **o, &b) }
  end

  def self.__forward_runtime_methods__
    Runtime.instance_methods.each { |name| __forward_to_runtime__(name) }
  end

  class Runtime
    def self.method_added(name)
      QVK.__forward_to_runtime__(name) if $qvk
    end
  end

  # Names the runtime does not define when it is made: methods of its class, and methods it gains
  # through a module included later.
  def self.method_missing(name, *args, **options, &block)
    if $qvk && $qvk.respond_to?(name)
      __forward_to_runtime__(name)
    elsif $qvk && $qvk.class.respond_to?(name)
      define_singleton_method(name) do |*a, **o, &b|
        o.empty? ? $qvk.class.send(name, *a, &b) : $qvk.class.send(name, *a, **o, &b)
      end
    else
      return super
    end
    options.empty? ? send(name, *args, &block) : send(name, *args, **options, &block)
  end
end

QVKRuntime = QVK::Runtime
