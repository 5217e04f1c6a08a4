# The controller model: args.inputs.controllers holds four of these, one per player slot.
module QVK
  class Controller
    class Keys
      include Serialize

      LABELS = [:up, :down, :left, :right, :a, :b, :x, :y, :l1, :r1, :l2, :r2, :l3, :r3, :start, :select,
                :home, :directional_up, :directional_down, :directional_left, :directional_right].freeze

      attr_accessor(*LABELS)

      # The writer of each label, named once here: per-tick clearing sends these, not Strings.
      SETTERS = LABELS.to_h { |label| [label, :"#{label}="] }.freeze

      { directional_up: [:dpad_up, :up_dpad], directional_down: [:dpad_down, :down_dpad],
        directional_left: [:dpad_left, :left_dpad], directional_right: [:dpad_right, :right_dpad],
        select: [:back], home: [:guide] }.each do |label, seconds|
        seconds.each do |second|
          alias_method second, label
          alias_method "#{second}=", "#{label}="
        end
      end

      # at: the count of the tick that first sees the button in this set.
      def activate(label, at = Kernel.tick_count + 1)
        __send__(SETTERS[label] || "#{label}=", at)
      end

      def deactivate(label)
        __send__(SETTERS[label] || "#{label}=", nil)
      end

      # Runs for two sets of four controllers after every tick: one assignment per label, no loop.
      def clear
        @up = @down = @left = @right = @a = @b = @x = @y = @l1 = @r1 = @l2 = @r2 = @l3 = @r3 = nil
        @start = @select = @home = nil
        @directional_up = @directional_down = @directional_left = @directional_right = nil
      end

      def truthy_keys
        LABELS.select { |label| send(label) }
      end

      def serialize
        LABELS.map { |label| [label, send(label)] }.to_h
      end

      def to_s
        serialize.to_s
      end
      alias inspect to_s
    end

    attr_accessor :key_down, :key_up, :key_held, :left_analog_x_raw, :left_analog_y_raw, :right_analog_x_raw,
                  :right_analog_y_raw, :left_analog_x_perc, :left_analog_y_perc, :right_analog_x_perc,
                  :right_analog_y_perc, :active, :active_at, :active_global_at, :analog_dead_zone, :connected
    attr_writer :name, :left_hand, :right_hand

    def initialize
      @key_down = Keys.new
      @key_up = Keys.new
      @key_held = Keys.new
      @left_analog_x_raw = @left_analog_y_raw = @right_analog_x_raw = @right_analog_y_raw = 0
      @left_analog_x_perc = @left_analog_y_perc = @right_analog_x_perc = @right_analog_y_perc = 0
      @analog_dead_zone = 3600
      @connected = false
    end

    def name
      @name || ""
    end

    def left_hand
      @left_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def right_hand
      @right_hand ||= { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
    end

    def activate_down(label, at = Kernel.tick_count + 1)
      @key_down.activate(label, at)
      @key_held.deactivate(label)
      @key_up.deactivate(label)
    end

    # The held stamp is the first held report's. A down that no tick has seen yet stays down: the
    # engine reports keys every simulation step, and a step without a game tick (the 16 ms gate)
    # would otherwise drop the press; the clearing after each tick ends it.
    def activate_held(label, at = Kernel.tick_count + 1)
      @key_held.activate(label, at) unless @key_held.send(label)
      @key_up.deactivate(label)
    end

    def activate_up(label, at = Kernel.tick_count + 1)
      @key_down.deactivate(label)
      @key_held.deactivate(label)
      @key_up.activate(label, at)
    end

    # What presses a direction (up, down, left, right): its own button, the d-pad's button
    # (directional_up ...) and the left stick beyond STICK_PRESS of its 32767. A pad's d-pad sends
    # both buttons; its stick sends only its value, which presses and releases the direction in the
    # tick it arrives, from a pad, a game's call or a replay alike. The direction goes down with the
    # first of them and up when the last lets go.
    BUTTON_PRESSES = 1
    DPAD_PRESSES = 2
    STICK_PRESSES = 4
    STICK_PRESS = 20000

    def press_direction(label, source, event, at)
      sources = (@direction_sources ||= {})
      before = sources[label] || 0
      if event == :key_up
        sources[label] = before & ~source
        activate_up(label, at) if sources[label] == 0
        return
      end
      sources[label] = before | source
      if event == :key_held
        activate_held(label, at)
      elsif (before & ~source) == 0 || !(@key_down.send(label) || @key_held.send(label))
        activate_down(label, at)
      end
    end

    # The left stick's value as the platform gives it on one axis (y grows downward): beyond
    # STICK_PRESS either way it presses that direction.
    def left_stick_press(axis, value, at)
      direction = if value > STICK_PRESS
                    axis == :x ? :right : :down
                  elsif value < -STICK_PRESS
                    axis == :x ? :left : :up
                  end
      previous = axis == :x ? @stick_x_direction : @stick_y_direction
      return if direction == previous
      if axis == :x
        @stick_x_direction = direction
      else
        @stick_y_direction = direction
      end
      press_direction(previous, STICK_PRESSES, :key_up, at) if previous
      press_direction(direction, STICK_PRESSES, :key_down, at) if direction
    end

    # After each tick: the stick is reported only when it moves, so a direction it still presses is
    # held from the next tick on (a pad's buttons are reported held every step instead).
    def hold_stick_directions(at)
      activate_held(@stick_x_direction, at) if @stick_x_direction
      activate_held(@stick_y_direction, at) if @stick_y_direction
    end

    def key_down?(k) = @key_down.send(k)
    def key_up?(k) = @key_up.send(k)
    def key_held?(k) = @key_held.send(k)

    def key_down_or_held?(k)
      key_down?(k) || key_held?(k)
    end

    def up = @key_down.up || @key_held.up
    def down = @key_down.down || @key_held.down
    def left = @key_down.left || @key_held.left
    def right = @key_down.right || @key_held.right

    def method_missing(name, *args, &block)
      return super unless args.empty? && @key_down.respond_to?(name) && !name.to_s.end_with?("=")
      self.class.send(:define_method, name) { @key_down.send(name) || @key_held.send(name) }
      send(name)
    end

    def respond_to_missing?(name, include_private = false)
      (@key_down.respond_to?(name) && !name.to_s.end_with?("=")) || super
    end

    def left_analog_angle
      return nil if @left_analog_x_raw == 0 && @left_analog_y_raw == 0
      Controller.__stick_angle__(@left_analog_x_perc.to_f, @left_analog_y_perc.to_f)
    end

    def right_analog_angle
      return nil if @right_analog_x_raw == 0 && @right_analog_y_raw == 0
      Controller.__stick_angle__(@right_analog_x_perc.to_f, @right_analog_y_perc.to_f)
    end

    def left_analog_active?(threshold_raw: nil, threshold_perc: nil)
      analog_active?(@left_analog_x_raw, @left_analog_y_raw, @left_analog_x_perc, @left_analog_y_perc, threshold_perc)
    end

    def right_analog_active?(threshold_raw: nil, threshold_perc: nil)
      analog_active?(@right_analog_x_raw, @right_analog_y_raw, @right_analog_x_perc, @right_analog_y_perc,
                     threshold_perc)
    end

    def analog_active?(x_raw, y_raw, x_perc, y_perc, threshold_perc)
      return x_raw != 0 || y_raw != 0 unless threshold_perc
      !(x_perc.abs < threshold_perc && y_perc.abs < threshold_perc)
    end

    def clear
      @key_down.clear
      @key_up.clear
      @key_held.clear
      @active = nil
    end

    # The pad as a new game has it: no button down, the sticks at rest, never active (a recording or
    # a replay restarts the game so). Its connection and name stay.
    def __forget_presses__
      clear
      @direction_sources = nil
      @stick_x_direction = @stick_y_direction = nil
      @left_analog_x_raw = @left_analog_y_raw = @right_analog_x_raw = @right_analog_y_raw = 0
      @left_analog_x_perc = @left_analog_y_perc = @right_analog_x_perc = @right_analog_y_perc = 0
      @active_at = @active_global_at = nil
    end

    def serialize
      { left_analog_x_raw: @left_analog_x_raw, left_analog_y_raw: @left_analog_y_raw,
        left_analog_x_perc: @left_analog_x_perc, left_analog_y_perc: @left_analog_y_perc,
        right_analog_x_raw: @right_analog_x_raw, right_analog_y_raw: @right_analog_y_raw,
        right_analog_x_perc: @right_analog_x_perc, right_analog_y_perc: @right_analog_y_perc,
        active: @active, key_down: @key_down.serialize, key_held: @key_held.serialize, key_up: @key_up.serialize,
        left_analog_angle: left_analog_angle, right_analog_angle: right_analog_angle,
        left_analog_active: left_analog_active?, right_analog_active: right_analog_active? }
    end
    alias to_h serialize
    alias to_hash serialize

    def to_s
      serialize.to_s
    end
    alias inspect to_s

    include DirectionalInputHelperMethods
  end
end
