# The input model the game reads as args.inputs: keyboard, mouse with its five buttons, touches,
# four controllers, text typed this tick, and which device was used last. Positions are grid
# coordinates. The runtime's event bridge writes it; the input lifecycle clears it after each tick.
module QVK
  class MousePoint
    include QVK::Geometry
    attr_accessor :x, :y, :point, :created_at, :global_created_at

    def initialize(x, y)
      @x = x
      @y = y
      @point = { x: x, y: y, w: 0, h: 0 }
      @created_at = Kernel.tick_count
      @global_created_at = Kernel.global_tick_count
    end

    def w = 0
    def h = 0
    def left = @x
    def right = @x
    def top = @y
    def bottom = @y

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def serialize
      { x: @x, y: @y, created_at: @created_at, global_created_at: @global_created_at }
    end
    alias to_hash serialize
    alias to_h serialize

    def inspect
      serialize.to_s
    end
    alias to_s inspect
  end

  class MouseButton
    BUFFERED_DURATION_THRESHOLD = 12
    BUFFERED_DISTANCE_THRESHOLD = 10

    attr_accessor :id, :index, :x, :y, :relative_x, :relative_y, :click, :click_at, :global_click_at, :up,
                  :up_at, :global_up_at, :previous_click

    alias down click
    alias down= click=
    alias down_at click_at
    alias down_at= click_at=
    alias global_down_at global_click_at
    alias global_down_at= global_click_at=

    def initialize(id, index, _x = 0, _y = 0)
      @id = id
      @index = index
      @x = 0
      @y = 0
      @relative_x = 0
      @relative_y = 0
    end

    def w = 0
    def h = 0

    def buffered_duration_threshold = BUFFERED_DURATION_THRESHOLD
    def buffered_distance_threshold = BUFFERED_DISTANCE_THRESHOLD

    def clear
      @click = nil
      @up = nil
      @relative_x = 0
      @relative_y = 0
    end

    # No press, release or hold behind the button, as in a new game (its position stays).
    def __forget_presses__
      clear
      @click_at = @global_click_at = @up_at = @global_up_at = @previous_click = nil
      @held_point = @held_at = @global_held_at = @buffered_held = nil
    end

    def clicked_last_tick?
      @global_click_at && @global_click_at == Kernel.global_tick_count - 1
    end

    def released?
      @global_click_at && @global_up_at && @global_up_at >= @global_click_at
    end

    # Held from the tick of the press up to, not including, the tick of its release.
    def held
      return @held_point = nil if @global_click_at.nil? || released?
      if clicked_last_tick? || @held_point.nil?
        @held_point = MousePoint.new(@x, @y)
        @held_point.created_at = @click_at + 1
        @held_point.global_created_at = @global_click_at + 1
      end
      @held_point.x = @x
      @held_point.y = @y
      @held_point
    end

    def held_at
      if clicked_last_tick? && @global_up_at != @global_click_at
        @held_at = @click_at + 1
      end
      @held_at
    end

    def global_held_at
      if clicked_last_tick? && !(@global_up_at && @global_up_at != @global_click_at)
        @global_held_at = @global_click_at + 1
      end
      @global_held_at
    end

    def held_duration
      return 0 unless held && held_at
      Kernel.tick_count - held_at
    end

    def distance_to_previous_click
      return nil unless @previous_click
      Math.sqrt((@x - @previous_click.x)**2 + (@y - @previous_click.y)**2)
    end

    def buffered_click
      return MousePoint.new(@x, @y) if @click && @up_at == @click_at
      return nil unless @previous_click && held_duration < BUFFERED_DURATION_THRESHOLD
      distance_to_previous_click < BUFFERED_DISTANCE_THRESHOLD ? MousePoint.new(@x, @y) : nil
    end

    def buffered_held
      return @buffered_held = nil unless held
      return nil unless held_duration > 1
      far = @previous_click && distance_to_previous_click >= BUFFERED_DISTANCE_THRESHOLD
      return nil unless far || held_duration >= BUFFERED_DURATION_THRESHOLD
      @buffered_held ||= MousePoint.new(@x, @y)
      @buffered_held.x = @x
      @buffered_held.y = @y
      @buffered_held
    end
  end

  class MouseButtons
    include Enumerable

    attr_accessor :left, :middle, :right, :x1, :x2

    def initialize
      @left = MouseButton.new(:left, 0)
      @middle = MouseButton.new(:middle, 1)
      @right = MouseButton.new(:right, 2)
      @x1 = MouseButton.new(:x1, 3)
      @x2 = MouseButton.new(:x2, 4)
    end

    def each(&block)
      [@left, @middle, @right, @x1, @x2].each(&block)
    end
  end

  class MouseKeys
    def initialize(buttons)
      @buttons = buttons
    end
  end

  class MouseKeysDown < MouseKeys
    [:left, :middle, :right, :x1, :x2].each { |b| define_method(b) { @buttons.send(b).down } }
  end

  class MouseKeysHeld < MouseKeys
    [:left, :middle, :right, :x1, :x2].each { |b| define_method(b) { @buttons.send(b).held } }
  end

  class MouseKeysUp < MouseKeys
    [:left, :middle, :right, :x1, :x2].each { |b| define_method(b) { @buttons.send(b).up } }
  end

  class Mouse
    attr_accessor :x, :y, :previous_x, :previous_y, :relative_x, :relative_y, :moved, :moved_at, :global_moved_at,
                  :has_focus, :button_bits, :button_left, :button_middle, :button_right, :button_x1, :button_x2,
                  :wheel, :active, :buttons, :key_down, :key_up, :key_held

    def initialize
      @x = 0
      @y = 0
      @previous_x = 0
      @previous_y = 0
      @relative_x = 0
      @relative_y = 0
      @has_focus = false
      @button_bits = 0
      @buttons = MouseButtons.new
      @key_down = MouseKeysDown.new(@buttons)
      @key_up = MouseKeysUp.new(@buttons)
      @key_held = MouseKeysHeld.new(@buttons)
    end

    def click = @buttons.left.click

    def click=(value)
      @buttons.left.click = value
    end

    def click_at = click && click.created_at
    def global_click_at = click && click.global_created_at
    def held = @buttons.left.held
    def held_at = held && held.created_at
    def global_held_at = held && held.global_created_at

    def up
      @up_override || @buttons.left.up
    end

    def up=(value)
      @up_override = value
    end

    def up_at = up && up.created_at
    def global_up_at = up && up.global_created_at
    def down = @buttons.left.down
    def previous_click = @buttons.left.previous_click

    [:left, :middle, :right, :x1, :x2].each do |b|
      define_method(b) { button = @buttons.send(b); button.click || button.held }
    end

    def key_down?(b) = @key_down.send(b)
    def key_up?(b) = @key_up.send(b)
    def key_held?(b) = @key_held.send(b)

    def key_down_or_held?(b)
      key_down?(b) || key_held?(b)
    end

    def point
      { x: @x, y: @y, w: 0, h: 0 }
    end
    alias position point

    def rect = point
    def w = 0
    def h = 0

    # The geometry tests of the pointer as a point: any rect form, anchors included.
    def inside_rect?(r)
      point.inside_rect?(r)
    end

    def intersect_rect?(r)
      rect.intersect_rect?(r)
    end

    def inside_circle?(center, radius)
      point.point_inside_circle?(center, radius)
    end

    def merge(h)
      rect.merge(h)
    end

    def buffered_click
      @buttons.each { |b| v = b.buffered_click; return v if v }
      nil
    end

    def buffered_held
      @buttons.each { |b| v = b.buffered_held; return v if v }
      nil
    end

    # No button down and none pressed before (a recording or a replay restarts the game so).
    def __forget_presses__
      @button_bits = 0
      @button_left = @button_middle = @button_right = @button_x1 = @button_x2 = nil
      @buttons.each(&:__forget_presses__)
    end

    # The pointer as a new game has it, at (0, 0) and never moved, its buttons as __forget_presses__
    # leaves them: a recording or a replay restarts the game so, and the recording's first event puts
    # the pointer back where it is.
    def __forget_position__
      __forget_presses__
      @x = @y = @previous_x = @previous_y = @relative_x = @relative_y = 0
      @moved = @moved_at = @global_moved_at = nil
      @buttons.each do |b|
        b.x = b.y = b.relative_x = b.relative_y = 0
      end
    end

    def clear
      @active = nil
      @moved = nil
      @wheel = nil
      @relative_x = 0
      @relative_y = 0
      @buttons.each do |b|
        if b.click
          previous = MousePoint.new(b.click.x, b.click.y)
          previous.created_at = b.click.created_at
          previous.global_created_at = b.click.global_created_at
          b.previous_click = previous
        end
        b.clear
      end
    end

    def serialize
      h = { x: @x, y: @y, moved: @moved, moved_at: @moved_at, has_focus: @has_focus }
      h[:up] = @up_override if @up_override
      h
    end
    alias to_h serialize
    alias to_hash serialize

    def to_s
      serialize.to_s
    end
    alias inspect to_s
  end

  class FingerTouch
    attr_accessor :moved, :moved_at, :global_moved_at, :down_at, :global_down_at, :touch_order, :first_tick_down,
                  :x, :y, :previous_x, :previous_y

    def initialize
      @moved = false
      @moved_at = 0
      @global_moved_at = 0
      @down_at = 0
      @global_down_at = 0
      @touch_order = 0
      @first_tick_down = true
      @x = 0
      @y = 0
    end

    def point
      { x: @x, y: @y }
    end
    alias position point

    def inside_rect?(r)
      { x: @x, y: @y, w: 0, h: 0 }.inside_rect?(r)
    end

    def inside_circle?(center, radius)
      point.point_inside_circle?(center, radius)
    end

    def serialize
      { x: @x, y: @y, touch_order: @touch_order, moved: @moved, moved_at: @moved_at,
        global_moved_at: @global_moved_at, down_at: @down_at, global_down_at: @global_down_at }
    end

    def to_s
      serialize.to_s
    end
    alias inspect to_s
  end

  class Inputs
    attr_reader :controllers, :keyboard, :mouse, :touch, :application_control
    attr_accessor :http_requests, :multi_touch_finger_up_at, :finger_one, :finger_two, :finger_left,
                  :finger_right, :pinch_zoom, :text, :history, :headset, :last_active, :last_active_at,
                  :last_active_global_at, :touch_enabled, :locale, :locale_raw, :a11y, :touch_center

    def initialize
      @controllers = [Controller.new, Controller.new, Controller.new, Controller.new]
      @keyboard = Keyboard.new
      @mouse = Mouse.new
      @pinch_zoom = 0
      @touch = {}
      @finger_one = nil
      @finger_two = nil
      @text = []
      @http_requests = []
      @a11y = {}
      @headset = { position: { x: 0, y: 0, z: 0 }, orientation: { x: 0, y: 0, z: 0 } }
      @touch_center = { x: -1000, y: -1000 }
      @last_active = :keyboard
      @last_active_at = 0
    end

    def controller_one = @controllers[0]
    def controller_two = @controllers[1]
    def controller_three = @controllers[2]
    def controller_four = @controllers[3]

    def up = @keyboard.up || controller_one.up
    def down = @keyboard.down || controller_one.down
    def left = @keyboard.left || controller_one.left
    def right = @keyboard.right || controller_one.right
    alias up_with_wasd up
    alias down_with_wasd down
    alias left_with_wasd left
    alias right_with_wasd right

    def directional_vector
      @keyboard.directional_vector || controller_one.directional_vector
    end

    def directional_angle
      @keyboard.directional_angle || controller_one.directional_angle
    end

    def left_right
      return -1 if left
      return 1 if right
      0
    end
    alias left_right_with_wasd left_right

    def up_down
      return 1 if up
      return -1 if down
      0
    end
    alias up_down_with_wasd up_down

    def left_right_arrow
      return -1 if @keyboard.left_arrow || controller_one.directional_left
      return 1 if @keyboard.right_arrow || controller_one.directional_right
      0
    end
    alias left_right_directional left_right_arrow

    def up_down_arrow
      return 1 if @keyboard.up_arrow || controller_one.directional_up
      return -1 if @keyboard.down_arrow || controller_one.directional_down
      0
    end
    alias up_down_directional up_down_arrow

    def left_right_perc
      v = controller_one.left_analog_x_perc
      v != 0 ? v : left_right
    end
    alias left_right_perc_with_wasd left_right_perc

    def left_right_directional_perc
      v = controller_one.left_analog_x_perc
      v != 0 ? v : left_right_directional
    end

    def up_down_perc
      v = controller_one.left_analog_y_perc
      v != 0 ? v : up_down
    end

    def up_down_directional_perc
      v = controller_one.left_analog_y_perc
      v != 0 ? v : up_down_directional
    end

    def click
      c = @mouse.click
      c && c.point
    end

    def clear
      @mouse.clear
      @keyboard.clear
      @controllers.each(&:clear)
      @touch.clear
      @http_requests.clear
      @application_control = { key_down: {}, key_up: {} }
      @finger_one = nil
      @finger_two = nil
      @pinch_zoom = 0
    end

    def touch_enabled?
      @touch_enabled
    end

    def serialize
      { controller_one: controller_one.serialize, controller_two: controller_two.serialize,
        controller_three: controller_three.serialize, controller_four: controller_four.serialize,
        keyboard: @keyboard.serialize, mouse: @mouse.serialize, text: @text, application_control: @application_control }
    end
  end
end
