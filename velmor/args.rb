# args: the object every tick(args) receives.
#
# STAND-IN: args with its shortcuts, render targets, pixel arrays, serialisation and the layout
# replaces this; until then it holds inputs, outputs, state, grid, passes, events, render targets by
# name and the calls the runtime makes before and after each tick.
module QVK
  # True for the outputs model's objects; a stand-in outputs object only gets drawn.
  def self.__outputs_model__?(value)
    QVK.const_defined?(:Outputs) && value.is_a?(QVK::Outputs)
  end

  class Args
    attr_accessor :cvars, :inputs, :outputs, :audio, :grid, :recording, :state, :temp_state, :runtime,
                  :events, :passes, :wizards, :layout, :pixel_arrays, :render_targets

    def initialize(runtime, recording)
      @runtime = runtime
      @recording = recording
      @cvars = {}
      $cvars ||= @cvars
      @inputs = Inputs.new
      @passes = []
      @audio = {}
      @pixel_arrays = {}
      @render_targets = {}
      @events = { resize_occurred: false, raw: [] }
      @grid = Grid.new(runtime)
      @wizards = Wizards.new
      if runtime.__state_assigned_to_hash_on_boot__
        @state = {}
        @temp_state = {}
        @state[:tick_count] = -1
      else
        @state = OpenEntity.new
        @temp_state = OpenEntity.new
        @state.tick_count = -1
      end
      @outputs = make_outputs
    end

    # A stand-in outputs class (not yet a QVK::Outputs) is made without arguments.
    def make_outputs
      if QVK.const_defined?(:Outputs) && QVKTopLevelOutputs <= QVK::Outputs
        QVKTopLevelOutputs.new(args: self)
      else
        QVKTopLevelOutputs.new
      end
    end

    def qvk
      @runtime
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

    # One target per name per tick, appended to the passes so the pass encoder draws it before the
    # screen; its size is the one remembered at the end of the previous tick.
    def render_target(name)
      name = name.to_s
      if name == "pixel" || name == "solid"
        raise "* ERROR: Unable to create render target with name ~#{name}~.\n" \
              "The render target name ~#{name}~ is reserved/used by Velmorandi.\n" \
              "Please use another name for your render target.\n"
      end
      target = @render_targets[name]
      return target if target
      target = QVK::RenderTargetOutputs.new(args: self, target: name, background_color_override: [255, 255, 255, 0])
      size = (@render_target_sizes ||= {})[name]
      if size
        target.w = size[:w]
        target.h = size[:h]
      end
      @render_targets[name] = target
      @passes << target
      target
    end

    def clear_render_targets
      @render_targets = {}
    end

    def clear_pixel_arrays
      @pixel_arrays = {}
    end

    def capture_render_target_sizes
      @render_target_sizes = {}
      @render_targets.each { |name, target| @render_target_sizes[name] = { w: target.w, h: target.h } }
    end

    def tick_before; end

    def tick_after
      @temp_state.clear! if @temp_state.respond_to?(:clear!)
      __clear_events__
    end

    def __clear_events__
      @events[:resize_occurred] = false
      @events[:orientation_changed] = false
      @events[:raw].clear
    end

    def reset
      self.tick_count = Kernel.tick_count if @state
      @outputs.reset if QVK.__outputs_model__?(@outputs)
      __clear_events__
    end

    def serialize
      state = @state.is_a?(Hash) ? @state : (@state.respond_to?(:as_hash) ? @state.as_hash : @state)
      { state: state }
    end
  end
end
