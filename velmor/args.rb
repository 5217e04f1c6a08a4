# args: the one object every tick(args) receives. It bundles the input model, the outputs, the
# audio hash, the game state, the logical canvas (grid), the layout and a few shortcuts, and carries
# the per-tick event flags.
module QVK
  # True for the outputs model's objects; a stand-in outputs object only gets drawn.
  def self.__outputs_model__?(value)
    QVK.const_defined?(:Outputs) && value.is_a?(QVK::Outputs)
  end

  # Names args once answered; each now raises with the name to use instead.
  module ArgsDeprecated
    def velmor
      raise "* ERROR:\n" \
            "Args#velmor has been deprecated use Args#qvk instead (just rename args.velmor to args.qvk and you should be good to go).\n" \
            "\n"
    end

    def game
      raise "* ERROR:\n" \
            "Args#game has been deprecated use Args#state instead (just rename args.game to args.state and you should be good to go).\n" \
            "\n"
    end
  end

  class Args
    include ArgsDeprecated
    include Serialize

    attr_accessor :cvars, :inputs, :outputs, :audio, :grid, :recording, :geometry, :fn, :state, :temp_state,
                  :runtime, :events, :passes, :wizards, :layout, :easing, :string
    attr_reader :pixel_arrays, :render_targets

    alias qvk runtime
    alias qvk= runtime=

    def initialize(runtime, recording)
      @runtime = runtime
      @recording = recording
      @inputs = Inputs.new
      @outputs = make_outputs
      @cvars = {}
      $cvars ||= @cvars
      @audio = AudioHash.new
      @passes = []
      if runtime.__state_assigned_to_hash_on_boot__
        @state = {}
        @temp_state = {}
      else
        @state = OpenEntity.new
        @temp_state = OpenEntity.new
      end
      self.tick_count = -1
      @grid = Grid.new(runtime)
      @render_targets = {}
      @render_target_sizes = {}
      @render_target_given = {}
      @render_target_collections = {}
      @pixel_arrays = {}
      @render_targets_render_at = {}
      @geometry = QVK::Geometry
      @fn = QVK.const_defined?(:Fn) ? QVK::Fn : nil
      @easing = QVK::Easing
      @wizards = Wizards.new
      @layout = if runtime.orientation == :portrait
                  Layout.new(@grid.w, @grid.h, 9, 16, runtime.orientation)
                else
                  Layout.new(@grid.w, @grid.h, 16, 9, runtime.orientation)
                end
      $layout = @layout
      @string = String
      @events = { resize_occurred: false, raw: [] }
    end

    # A stand-in outputs class (not yet a QVK::Outputs) is made without arguments.
    def make_outputs
      if QVK.const_defined?(:Outputs) && QVKTopLevelOutputs <= QVK::Outputs
        QVKTopLevelOutputs.new(args: self)
      else
        QVKTopLevelOutputs.new
      end
    end

    def tick_count
      @state.is_a?(Hash) ? @state[:tick_count] : @state.tick_count
    end

    def tick_count=(value)
      if @state.is_a?(Hash)
        @state[:tick_count] = value
      else
        @state.tick_count = value
      end
    end

    # ---- render targets and pixel arrays

    # One target per name per tick, added to the passes so the pass encoder draws it before the
    # screen: a target first asked for after the screen joined the passes (by the engine's own work
    # after the game's tick) goes in front of it, so the screen stays the last pass, the one
    # screenshots capture, and finds the target drawn. Its size is the one remembered at the end of
    # the previous tick.
    def render_target(name)
      name = name.to_s
      if name == "pixel" || name == "solid"
        raise "* ERROR: Unable to create render target with name ~#{name}~.\n" \
              "The render target name ~#{name}~ is reserved/used by Velmorandi.\n" \
              "Please use another name for your render target.\n"
      end
      target = @render_targets[name]
      return target if target
      target = QVK::RenderTargetOutputs.new(args: self, target: name, background_color_override: [255, 255, 255, 0],
                                            collections: @render_target_collections.delete(name))
      size = @render_target_sizes[name]
      if size
        target.w = size[:w]
        target.h = size[:h]
      end
      @render_targets[name] = target
      screen_at = @passes.index { |pass| pass.equal?(@outputs) }
      screen_at ? @passes.insert(screen_at, target) : @passes << target
      target
    end

    def clear_render_targets
      @render_targets = {}
    end

    alias render_targets_clear clear_render_targets

    # Between ticks: this tick's targets give their collections to next tick's targets of the same
    # names (see Outputs#initialize); the collections of names this tick did not use are let go.
    def __recycle_render_targets__
      kept = {}
      @render_targets.each do |name, target|
        kept[name] = target.__hand_over_collections__ if target.respond_to?(:__hand_over_collections__)
      end
      @render_target_collections = kept
      clear_render_targets
    end

    # How long the last size the game gave a render target is remembered for calcspritebox: long past
    # the render thread's drawing of it, so the renderer's own answer agrees by then.
    RENDER_TARGET_SIZE_TICKS = 600

    def capture_render_target_sizes
      @render_target_sizes = {}
      now = Kernel.global_tick_count
      @render_targets.each do |name, target|
        @render_target_sizes[name] = { w: target.w, h: target.h }
        @render_target_given[name] = [__pass_size__(target.w), __pass_size__(target.h), now]
      end
      if now % RENDER_TARGET_SIZE_TICKS == 0
        @render_target_given.delete_if { |_, given| now - given[2] >= RENDER_TARGET_SIZE_TICKS }
      end
    end

    # [w, h] of the render target of that name (a String) as the game sized it, the way its pass takes
    # them: this tick's once the game asked for the target in this tick, else the last it was given;
    # nil for a name that was no render target lately. The script knows this before the render thread
    # draws the target, which may be ticks later.
    def __render_target_size__(name)
      target = @render_targets[name]
      return [__pass_size__(target.w), __pass_size__(target.h)] if target
      given = @render_target_given[name]
      given ? [given[0], given[1]] : nil
    end

    # A pass's w or h as its record carries it: an Integer's low 32 bits, a Float truncated (and held
    # to 32 bits), anything else 0.
    def __pass_size__(value)
      if value.is_a?(Integer)
        ((value & 0xFFFF_FFFF) ^ 0x8000_0000) - 0x8000_0000
      elsif value.is_a?(Float)
        return 0 if value.nan?
        return 2_147_483_647 if value >= 2_147_483_647.0
        return -2_147_483_648 if value <= -2_147_483_648.0
        value.truncate
      else
        0
      end
    end

    def render_targets_render_at
      @render_targets_render_at ||= {}
    end

    # The pixel array stored under name (a String), made on first use in a tick.
    def pixel_array(name)
      @pixel_arrays[name.to_s] ||= QVK::PixelArray.new
    end

    def clear_pixel_arrays
      @pixel_arrays = {}
    end

    alias pixel_arrays_clear clear_pixel_arrays

    # ---- shortcuts

    [:solids, :static_solids, :sprites, :static_sprites, :labels, :static_labels, :lines, :static_lines,
     :borders, :static_borders, :primitives, :static_primitives].each do |name|
      define_method(name) { @outputs.send(name) }
    end

    def keyboard = @inputs.keyboard
    def mouse = @inputs.mouse
    def controller_one = @inputs.controller_one
    def controller_two = @inputs.controller_two
    def controller_three = @inputs.controller_three
    def controller_four = @inputs.controller_four

    def click
      click = mouse.click
      click ? click.point : nil
    end

    def click_at
      click = mouse.click
      click ? click.created_at : nil
    end

    def autocomplete_methods
      [:inputs, :outputs, :qvk, :state, :geometry, :audio, :grid, :layout, :fn]
    end

    def destructure
      [@grid, @inputs, @state, @outputs, @runtime, @passes]
    end

    # ---- around the game's tick

    def tick_before; end

    def tick_after
      @inputs.touch.each_value { |touch| touch.first_tick_down = false if touch.respond_to?(:first_tick_down=) }
      @temp_state.clear! if @temp_state.respond_to?(:clear!)
      __clear_events__
    end

    def __clear_events__
      @events[:orientation_changed] = false
      @events[:resize_occurred] = false
      @events[:raw].clear
    end

    def reset
      self.tick_count = Kernel.tick_count if @state
      @outputs.reset if QVK.__outputs_model__?(@outputs)
      @audio.clear if @audio.respond_to?(:clear)
      __clear_events__
      @render_targets_render_at = {}
    end

    def serialize
      state = if !@state
                nil
              elsif @state.respond_to?(:as_hash)
                @state.as_hash
              else
                @state
              end
      temp = @temp_state.respond_to?(:as_hash) ? @temp_state.as_hash : @temp_state
      {
        state: state,
        temp_state: temp,
        inputs: __serialize_part__(@inputs),
        passes: @passes.map { |pass| __serialize_part__(pass) },
        outputs: __serialize_part__(@outputs),
        grid: @grid.serialize
      }
    end

    def __serialize_part__(value)
      value.respond_to?(:serialize) ? value.serialize : value.to_s
    end

    def inspect
      "#<QVK::Args tick_count: #{tick_count.inspect}>"
    end

    alias to_s inspect

    # args.player where args.state.player exists: say where it is.
    def method_missing(name, *args, &block)
      text = name.to_s
      # args has no values of the game's own: a writer (args.player = ...) was meant for args.state.
      if args.size == 1 && text.end_with?("=") && text.length > 1 && !text.start_with?("[")
        property = text[0..-2]
        raise "* ERROR - :#{name} method missing on ~#{QVK.module_name(self.class)}~.\n" \
              "~args~ holds no values of your game's own, so ~args.#{property} = ...~ has nowhere to go.\n" \
              "** POSSIBLE SOLUTION - write ~args.state.#{property} = ...~\n" \
              "Did you forget ~.state~ before ~.#{property}~?\n"
      end
      state = @state.respond_to?(:as_hash) ? @state.as_hash : @state
      if args.size <= 1 && state.is_a?(Hash) && state.key?(name)
        raise "* ERROR - :#{name} method missing on ~#{QVK.module_name(self.class)}~.\n" \
              "The method\n" \
              "  :#{name}\n" \
              "with args\n" \
              "  #{args}\n" \
              "doesn't exist on #{inspect}.\n" \
              "** POSSIBLE SOLUTION - ~args.state.#{name}~ exists.\n" \
              "Did you forget ~.state~ before ~.#{name}~?\n"
      end
      super
    end
  end
end
