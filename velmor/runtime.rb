# The runtime object ($qvk): the framework's central object that the engine creates once per VM and
# calls every simulation step.
#
# STAND-IN: the runtime object and the tick (construction of its services, the 16 ms gate, speed-up
# and slow motion, the game hooks, reset, reboot and quit, the default exception handler) replace
# this class. Until then it keeps the engine's calls answerable: it counts ticks, calls the game's
# top-level tick and answers every method the simulation step and shutdown call.
module QVK
  class Args
    attr_reader :runtime, :outputs, :state

    def initialize(runtime)
      @runtime = runtime
      @outputs = nil
      @state = {}
      $cvars = {}
    end

    def tick_count
      @runtime.__tick_count__
    end
  end

  class Cvar
    attr_reader :name, :description, :type

    def initialize(name, description, type)
      @name = name
      @description = description
      @type = type
    end
  end

  class OpenEntity
  end

  class StrictEntity
  end

  class Runtime
    include Draw

    attr_reader :platform, :production, :vrmode, :logical_width, :logical_height, :argv, :binary_path,
                :orientation, :ffi_draw, :ffi_file, :args, :current_framerate_calc,
                :current_framerate_render, :sdl_tick, :a11y_enabled, :log_entries
    attr_accessor :reboot_requested, :quit_requested

    def initialize(platform, production, vrmode, logical_width, logical_height, argv, binary_path,
                   y_offset, orientation, remote_hotload, a11y_enabled)
      @platform = platform
      @production = production
      @vrmode = vrmode
      @logical_width = logical_width
      @logical_height = logical_height
      @argv = argv.strip
      @binary_path = binary_path.strip
      @y_offset = y_offset
      @orientation = orientation
      @a11y_enabled = a11y_enabled
      @ffi_file = FFI::File.new
      @ffi_draw = FFI::Draw.new
      @args = Args.new(self)
      @tick_count = -1
      @global_tick_count = -1
      @reboot_requested = false
      @quit_requested = false
      @current_framerate_calc = 60
      @current_framerate_render = 60
      @log_entries = []
      $qvk = self
    end

    def __sdl_tick__(sdl_tick)
      @sdl_tick = sdl_tick
      @tick_count += 1
      @global_tick_count += 1
      $top_level.tick(@args)
    rescue Exception => e
      puts "* EXCEPTION: #{e.class}: #{e.message}"
    end

    def __tick_count__
      @tick_count
    end

    def __global_tick_count__
      @global_tick_count
    end

    def current_fps(calc, render)
      @current_framerate_calc = calc
      @current_framerate_render = render
    end

    def quit_requested?
      @quit_requested
    end

    def request_quit
      @quit_requested = true
    end

    def new_log_entry(level, ticks, subsystem, text)
      @log_entries << [level, ticks, subsystem, text]
      @log_entries.shift while @log_entries.length > 200
    end

    def windowevent_size_changed(*layout)
      @layout = layout
    end

    def __reboot__(mouse_x, mouse_y, relative_x, relative_y); end

    def new_http_request(*request); end

    def controller_key_down(player, key); end

    def controller_key_held(player, key); end

    def controller_key_up(player, key); end

    (1..4).each do |player|
      %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |stick|
        define_method("#{stick}_player_#{player}") { |value| value }
      end
    end

    def left_controller_position(*position); end

    def right_controller_position(*position); end

    def headset_position(*position); end

    def quit; end

    def quit!; end
  end
end

QVKRuntime = QVK::Runtime
QVKCvar = QVK::Cvar
