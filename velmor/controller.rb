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

      def activate(label)
        __send__(SETTERS[label] || "#{label}=", Kernel.tick_count + 1)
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

    def activate_down(label)
      @key_down.activate(label)
      @key_held.deactivate(label)
      @key_up.deactivate(label)
    end

    # The held stamp is the first held report's. A down that no tick has seen yet stays down: the
    # engine reports keys every simulation step, and a step without a game tick (the 16 ms gate)
    # would otherwise drop the press; the clearing after each tick ends it.
    def activate_held(label)
      @key_held.activate(label) unless @key_held.send(label)
      @key_up.deactivate(label)
    end

    def activate_up(label)
      @key_down.deactivate(label)
      @key_held.deactivate(label)
      @key_up.activate(label)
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
