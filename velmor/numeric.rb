# Numbers in method form for timing, animation frames, angles, layout, randomness and arithmetic:
# `10.seconds`, `start.elapsed?(60)`, `angle.vector_x`, `5.randomize(:int, :sign)`. The tick count is
# Kernel.tick_count; random numbers come from the seeded Kernel.rand.
class Numeric
  include ValueType if Object.const_defined?(:ValueType)

  FRAME_INDEX_USAGE = "* ERROR:\n" \
                      "Numeric::%s must be given either ~count~ or ~frame_count~.\n" \
                      "\n" \
                      "Example:\n" \
                      "#+begin_src\n" \
                      "  Numeric.%s start_at: 0, count: 5, hold_for: 5\n" \
                      "  # OR\n" \
                      "  Numeric.%s start_at: 0, frame_count: 5, hold_for: 5\n" \
                      "#+end_src\n"

  RAND_USAGE = "** Usage:\n" \
               "- No arguments: ~Numeric.rand()~ will return a random float between 0.0 and 1.0.\n" \
               "- Numeric argument: ~Numeric.rand(10)~ will return a random integer between 0 and 10 (exclusive).\n" \
               "- Range argument (integer values): ~Numeric.rand(1..10)~ will return a random integer between 1 and 10 (inclusive).\n" \
               "- Range argument (integer values): ~Numeric.rand(-10..10)~ will return a random integer between -10 and 10 (inclusive).\n" \
               "- Range argument (float values): ~Numeric.rand(1.0..10.0)~ will return a random float between 1.0 and 10.0.\n" \
               "- Range argument (float values): ~Numeric.rand(-10.0..10.0)~ will return a random float between -10.0 and 10.0.\n"

  VECTOR_DEPRECATED = "* WARNGING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~.\n" \
                      "~Numeric#to_vector~ is more preformant and returns a ~Hash~ containing the keys ~x~ and ~y~ as opposed\n" \
                      "to an ~Array~ of ~[x, y]~. Please note that you will lose the ability to destucture the values of a ~Hash~.\n" \
                      "\n"

  def seconds = self * 60
  def half = self / 2.0
  def third = self / 3.0
  def quarter = self / 4.0

  def to_byte
    v = self
    v = 0 if v < 0
    v = 255 if v > 255
    v.to_i
  end

  def clamp(min, max = nil)
    return min if min && self < min
    return max if max && self > max
    self
  end

  def clamp_wrap(min, max)
    min, max = max, min if min > max
    min + ((self - min) % (max - min + 1))
  end

  def elapsed_time(tick_count_override = nil)
    (tick_count_override || Kernel.tick_count) - self
  end

  def elapsed_time_percent(duration)
    elapsed_time.percentage_of(duration)
  end

  def new?(tick_count_override = nil)
    elapsed_time(tick_count_override) == 0
  end

  def elapsed?(offset = 0, tick_count_override = Kernel.tick_count)
    self + offset < tick_count_override
  end

  def frame_index(*args)
    opts = args[0].is_a?(Hash) ? args[0] : nil
    if opts
      frame_count = opts[:frame_count] || opts[:count]
      hold_for = opts[:hold_for]
      repeat = opts[:repeat]
      tick_count_override = opts[:tick_count_override]
      repeat_index = opts[:repeat_index]
    else
      frame_count, hold_for, repeat, tick_count_override = args
    end
    Numeric.frame_index(start_at: self, frame_count: frame_count, hold_for: hold_for || 1, repeat: repeat || false,
                        repeat_index: repeat_index || 0, tick_count_override: tick_count_override || Kernel.tick_count)
  end

  def zero? = self == 0
  def zero = 0
  def one = 1
  def two = 2
  def five = 5
  def ten = 10

  def shift_right(n) = self + n
  def shift_up(n) = self + n

  def shift_left(n)
    shift_right(-n)
  rescue Exception => e
    raise_immediately e, :shift_left, n
  end

  def shift_down(n)
    shift_up(-n)
  rescue Exception => e
    raise_immediately e, :shift_down, n
  end

  def randomize(*modes)
    modes = modes.map { |m| m == :float ? :ratio : m }
    a, b = modes
    if modes == [:ratio]
      Kernel.rand * self
    elsif modes == [:int]
      Kernel.rand(self)
    elsif modes == [:sign]
      rand_sign * self
    elsif modes.length == 2 && [a, b].sort == %i[ratio sign]
      s = rand_sign
      s * Kernel.rand * self
    elsif modes.length == 2 && [a, b].sort == %i[int sign]
      s = rand_sign
      Kernel.rand(self) * s
    else
      self
    end
  end

  def rand_sign = Kernel.rand > 0.5 ? -1 : 1
  def rand_ratio = self * Kernel.rand

  def remainder_of_divide(n) = self % n
  def mod(n) = self % n

  def mod_zero?(*ns)
    ns.any? { |n| self % n == 0 }
  end

  def zmod?(n) = self % n == 0
  def multiply(n) = self * n
  def mult(n) = self * n
  def fmult(n) = self * n.to_f
  def imult(n) = (self * n).to_i
  def fdiv(n) = self / n.to_f
  def idiv(n) = (self / n.to_f).floor

  def towards(target, magnitude)
    return self if self == target
    return target if (self - target).abs < magnitude
    self < target ? self + magnitude : self - magnitude
  end

  def lerp(to, step) = self + step * (to - self)

  def remap(r1_begin, r1_end, r2_begin, r2_end)
    r2_begin + (r2_end - r2_begin) * ((self - r1_begin) / (r1_end - r1_begin))
  end

  def map_with_ys(ys, &block)
    out = []
    x = 0
    while x < self
      y = 0
      while y < ys
        out << block.call(x, y)
        y += 1
      end
      x += 1
    end
    out
  rescue Exception => e
    raise_immediately e, :map_with_ys, [self, ys]
  end

  def combinations(other) = numbers.product(other.numbers)

  def percentage_of(n)
    v = self / n.to_f
    v = 0 if v < 0
    v = 1 if v > 1
    v
  end

  def cap(max) = self > max ? max : self

  def cap_min_max(min, max)
    return min if self < min
    return max if self > max
    self
  end

  def lesser(other) = other < self ? other : self
  def greater(other) = other > self ? other : self
  def subtract(n) = self - n
  def minus(n) = self - n
  def add(n) = self + n
  def plus(n) = self + n
  def numbers = (0..self).to_a

  def each
    return to_enum(:each) unless block_given?
    i = 0
    n = to_i
    while i < n
      yield i
      i += 1
    end
    self
  end

  def each_with_index
    return to_enum(:each_with_index) unless block_given?
    each { |i| yield i, i }
  end

  def times_with_index
    return to_enum(:times_with_index) unless block_given?
    each { |i| yield i, i }
  end

  def map
    return to_enum(:map) unless block_given?
    out = []
    each { |i| out << yield(i) }
    out
  end

  def map_with_index
    return to_enum(:map_with_index) unless block_given?
    out = []
    each { |i| out << yield(i, i) }
    out
  end

  def flat_map
    return to_enum(:flat_map) unless block_given?
    out = []
    each { |i| out.concat(yield(i)) }
    out
  end

  def ease_extended(current_tick, duration, default_before, default_after, *definitions)
    QVK::Easing.ease_extended(self, current_tick, self + duration, default_before, default_after, *definitions)
  end

  def ease(duration, *definitions)
    ease_extended(Kernel.tick_count, duration, QVK::Easing.initial_value(*definitions),
                  QVK::Easing.final_value(*definitions), *definitions)
  end

  def global_ease(duration, *definitions)
    ease_extended(Kernel.global_tick_count, duration, QVK::Easing.initial_value(*definitions),
                  QVK::Easing.final_value(*definitions), *definitions)
  end

  def ease_spline_extended(current_tick, duration, spline)
    QVK::Easing.ease_spline_extended(self, current_tick, self + duration, spline)
  end

  def ease_spline(duration, spline) = ease_spline_extended(Kernel.tick_count, duration, spline)
  def global_ease_spline(duration, spline) = ease_spline_extended(Kernel.global_tick_count, duration, spline)

  def to_radians = self * Math::PI.fdiv(180)
  def to_degrees = self / Math::PI.fdiv(180)

  def to_square(x, y, anchor_x = 0.5, anchor_y = nil)
    QVK::Geometry.to_square(self, x, y, anchor_x, anchor_y)
  end

  def vector_x(max = 1) = max * Math.cos(to_radians)
  def vector_y(max = 1) = max * Math.sin(to_radians)
  def to_vector(max = 1) = { x: vector_x(max), y: vector_y(max) }
  def vector_x_r(max = 1) = max * Math.cos(self)
  def vector_y_r(max = 1) = max * Math.sin(self)
  def to_vector_r(max = 1) = { x: vector_x_r(max), y: vector_y_r(max) }
  alias vector_x_d vector_x
  alias x_vector vector_x
  alias vector_y_d vector_y
  alias y_vector vector_y
  alias to_vector_d to_vector

  def vector(max = 1)
    log_once(:consider_to_vector!, VECTOR_DEPRECATED)
    [vector_x(max), vector_y(max)]
  end

  def __layout_rect__(row, col, w, h)
    $layout.rect(row: row, col: col, w: w, h: h)
  end

  def to_layout_row(opts = {}) = __layout_rect__(self, opts[:col] || 0, opts[:w] || 0, opts[:h] || 0).y
  def to_layout_col(opts = {}) = __layout_rect__(0, self, opts[:w] || 0, opts[:h] || 0).x
  def to_layout_w = __layout_rect__(0, 0, self, 1).w
  def to_layout_h = __layout_rect__(0, 0, 1, self).h
  def to_layout_row_from_bottom(opts = {}) = ($layout.row_max_index - self).to_layout_row(opts)
  def to_layout_col_from_right(opts = {}) = ($layout.col_max_index - self).to_layout_col(opts)

  def mid?(a, b) = between?(a, b) || between?(b, a)

  def from_top = Numeric.from_top(self)
  def from_right = Numeric.from_right(self)
  def from_left = Numeric.from_left(self)
  def from_bottom = Numeric.from_bottom(self)

  def serialize = self

  def __raise_arithmetic_exception__(other, op, error)
    raise "* ERROR:\nAttempted to invoke :#{op} on #{self} with the right hand argument of:\n\n#{other}\n\n" \
          "The object above is not a Numeric.\n\n#{error}\n"
  end

  def self.__grid__
    grid = $qvk && $qvk.respond_to?(:args) && $qvk.args ? $qvk.args.grid : nil
    grid && grid.respond_to?(:top) ? grid : nil
  end

  def self.from_top(n)
    g = __grid__
    g ? g.top - n : 720 - n
  end

  def self.from_right(n)
    g = __grid__
    g ? g.right - n : 1280 - n
  end

  def self.from_left(n)
    g = __grid__
    g ? g.left + n : n
  end

  def self.from_bottom(n)
    g = __grid__
    g ? g.bottom + n : n
  end

  def self.clamp(n, min, max) = n.clamp(min, max)

  def self.rand(arg = nil)
    case arg
    when nil then Kernel.rand
    when Integer then Kernel.rand(arg)
    when Float then Kernel.rand * arg
    when Range
      min = arg.first
      max = arg.last
      if min.is_a?(Float) || max.is_a?(Float)
        # Kernel.rand never reaches 1, so the upper bound is left out of either kind of Range.
        return nil if max < min || (arg.exclude_end? && max == min)
        Kernel.rand * (max - min) + min
      else
        max -= 1 if arg.exclude_end?
        return nil if max < min
        Kernel.rand(max + 1 - min) + min
      end
    else
      raise "* ERROR: Numeric::rand does not support the argument type: #{arg.class}.\n" + RAND_USAGE
    end
  end

  def self.__frame_count__(name, count, frame_count)
    frame_count ||= count
    raise format(FRAME_INDEX_USAGE, name, name, name) unless frame_count
    frame_count
  end

  def self.frame_index_no_repeat(start_at: 0, count: nil, frame_count: nil, hold_for: 1,
                                 tick_count_override: Kernel.tick_count, **_ignored)
    hold_for ||= 1
    frame_count = __frame_count__(:frame_index_no_repeat, count, frame_count)
    return nil if tick_count_override < start_at
    return nil if start_at + hold_for * frame_count <= tick_count_override
    start_at.elapsed_time(tick_count_override).idiv(hold_for) % frame_count
  end

  def self.frame_index(start_at: 0, count: nil, frame_count: nil, hold_for: 1, repeat: false, repeat_index: 0,
                       tick_count_override: Kernel.tick_count, **_ignored)
    hold_for ||= 1
    frame_count = __frame_count__(:frame_index, count, frame_count)
    return nil if tick_count_override < start_at
    d = hold_for * frame_count
    first_pass = { start_at: start_at, frame_count: frame_count, hold_for: hold_for,
                   tick_count_override: tick_count_override }
    return frame_index_no_repeat(**first_pass) if !repeat && start_at + d <= tick_count_override
    e = tick_count_override - start_at
    return frame_index_no_repeat(**first_pass) if e < d
    repeat_index ||= 0
    n = frame_count - repeat_index
    loop = hold_for * n
    e2 = e - d
    repeat_index + frame_index_no_repeat(start_at: e2.idiv(loop) * loop, frame_count: n, hold_for: hold_for,
                                         tick_count_override: e2)
  end
end

class Integer
  def even? = self % 2 == 0
  def odd? = !even?
  def sign = self > 0 ? 1 : (self < 0 ? -1 : 0)
  def pos? = sign > 0
  def neg? = sign < 0
  def sin = Math.sin(to_radians)
  def cos = Math.cos(to_radians)
  def tan = Math.tan(to_radians)
  def sin_d = sin
  def cos_d = cos
  def tan_d = tan
  def sin_r = Math.sin(self)
  def cos_r = Math.cos(self)
  def tan_r = Math.tan(self)
  def to_sf = format("%.2f", self)

  def to_si
    digits = abs.to_s
    groups = []
    while digits.length > 3
      groups.unshift(digits[-3, 3])
      digits = digits[0, digits.length - 3]
    end
    groups.unshift(digits)
    (self < 0 ? "-" : "") + groups.join("_")
  end

  def ifloor(n) = idiv(n.to_i) * n.to_i
  def round(*_args) = self
  def nan? = false
  def center(other) = (self - other).abs.fdiv(2)

  def rand(*modes)
    modes = modes.map { |m| m == :float ? :ratio : m }
    if modes == [:ratio]
      Numeric.rand * to_f
    elsif modes == [:int]
      Numeric.rand(self)
    elsif modes == [:sign]
      rand_sign * self
    elsif modes.length == 2 && modes.sort == %i[ratio sign]
      Numeric.rand(-to_f..to_f)
    elsif modes.length == 2 && modes.sort == %i[int sign]
      Numeric.rand(-self..self)
    else
      Kernel.rand(self)
    end
  end
end

Fixnum = Integer unless Object.const_defined?(:Fixnum)

class Float
  def serialize = self
  def sign = self > 0 ? 1 : (self < 0 ? -1 : 0)

  def replace_infinity(value)
    return self if !value || finite?
    self < 0 ? -value : value
  end

  def to_sf = format("%.2f", self)
  def ifloor(n) = idiv(n.to_i) * n.to_i
  def sin = Math.sin(to_radians)
  def cos = Math.cos(to_radians)
  def tan = Math.tan(to_radians)
  def sin_d = sin
  def cos_d = cos
  def tan_d = tan
  def sin_r = Math.sin(self)
  def cos_r = Math.cos(self)
  def tan_r = Math.tan(self)

  def rand(*modes)
    modes = modes.map { |m| m == :float ? :ratio : m }
    if modes == [:ratio]
      Numeric.rand * self
    elsif modes == [:int]
      Numeric.rand(to_i)
    elsif modes == [:sign]
      rand_sign * self
    elsif modes.length == 2 && modes.sort == %i[ratio sign]
      Numeric.rand(-self..self)
    elsif modes.length == 2 && modes.sort == %i[int sign]
      Numeric.rand(-to_i..to_i)
    else
      Kernel.rand * self
    end
  end
end
