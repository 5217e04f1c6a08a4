# Easing: turns the progress of an animation into a curved value from 0 to 1, from tick counts or
# from a percentage. Definition chains (ease), cubic Bezier splines (ease_spline) and the keyword
# smooth functions (smooth_start, smooth_stop, smooth_step). Also reachable as `Easing`.
module QVK
  module Easing
    CONSIDER_SMOOTH = "Easing::ease can be expensive to invoke, consider using Easing.smooth_(start|stop|step) instead."

    def self.identity(x) = x
    def self.flip(x) = 1 - x
    def self.quad(x) = x * x
    def self.cube(x) = x * x * x
    def self.quart(x) = x * x * x * x
    def self.quint(x) = x * x * x * x * x
    def self.smooth_start_quad(x) = quad(x)
    def self.smooth_start_cube(x) = cube(x)
    def self.smooth_start_quart(x) = quart(x)
    def self.smooth_start_quint(x) = quint(x)
    def self.smooth_stop_quad(x) = 1 - quad(1 - x)
    def self.smooth_stop_cube(x) = 1 - cube(1 - x)
    def self.smooth_stop_quart(x) = 1 - quart(1 - x)
    def self.smooth_stop_quint(x) = 1 - quint(1 - x)

    def self.__clamp01__(y)
      return 0 if y < 0
      return 1 if y > 1
      y
    end

    def self.ease(start_tick, current_tick, duration, *definitions)
      ease_extended(start_tick, current_tick, start_tick + duration, initial_value(*definitions),
                    final_value(*definitions), *definitions)
    end

    def self.ease_extended(start_tick, current_tick, end_tick, _default_before, _default_after, *definitions)
      log_once(:consider_smooth!, CONSIDER_SMOOTH, include_caller: true)
      __ease__(start_tick, current_tick, end_tick, definitions)
    end

    # ease_extended without its notice, for the framework's own animations (the controller set-up
    # screen's fade): the notice is advice for the game's code, which never made this call.
    def self.__ease__(start_tick, current_tick, end_tick, definitions)
      definitions = definitions.flatten
      definitions = [:identity] if definitions.empty?
      duration = end_tick - start_tick
      y = duration == 0 ? 1 : __clamp01__((current_tick - start_tick).fdiv(duration))
      y = 0 if duration == 0 && current_tick < start_tick
      Array.each(definitions) { |definition| y = exec_definition(definition, start_tick, duration, y) }
      y
    end

    def self.exec_definition(definition, start_tick, duration, y)
      if definition.is_a?(Symbol)
        __clamp01__(QVK::Easing.send(definition, y))
      elsif definition.is_a?(Proc)
        __clamp01__(definition.call(y, start_tick, duration))
      else
        raise "* ERROR:\nI don't know how to execute easing function with definition #{definition}.\n\n"
      end
    end

    def self.initial_value(*definitions)
      definitions.flatten!
      exec_definition(definitions.last || :identity, 0, 10, 0)
    end

    def self.final_value(*definitions)
      definitions.flatten!
      exec_definition(definitions.last || :identity, 0, 10, 1.0)
    end

    def self.ease_spline_extended(start_tick, current_tick, end_tick, spline)
      return spline[-1][-1] if current_tick >= end_tick
      # A zero-length or not yet started spline answers its start value.
      return spline[0][0] if end_tick <= start_tick || current_tick < start_tick
      t = (current_tick - start_tick).fdiv(end_tick - start_tick)
      seg = 1.fdiv(spline.length)
      p = t.fdiv(seg)
      i = p.to_i
      u = p - i
      a, b, c, d = spline[i]
      QVK::Geometry.cubic_bezier(u, a, b, c, d)
    end

    def self.ease_spline(start_tick, current_tick, duration, spline)
      ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
    end

    def self.spline(start_tick, current_tick, duration, spline)
      ease_spline_extended(start_tick, current_tick, start_tick + duration, spline)
    end

    def self.mix(a, b, perc)
      a * (1 - perc) + b * perc
    end

    def self.__resolve_params__(m: nil, initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                                tick_count: nil, power: nil)
      tick_count ||= Kernel.tick_count
      power ||= 1
      return { initial: initial, final: final, perc: perc, power: power } if initial && final && perc

      if start_at && (end_at || duration)
        end_at ||= start_at + duration
        span = end_at - start_at
        perc = span == 0 ? (tick_count >= end_at ? 1 : 0) : __clamp01__((tick_count - start_at).fdiv(span))
        perc = 0 if start_at > tick_count
        perc = 1 if end_at < tick_count
        return { initial: 0, final: 1, perc: perc, power: power }
      end

      raise __resolve_error__(m, initial, final, perc, start_at, end_at, duration, tick_count, power)
    end

    def self.__resolve_error__(m, initial, final, perc, start_at, end_at, duration, tick_count, power)
      req = ->(v) { v ? v.to_s : "REQUIRED" }
      "* ERROR: Easing::#{m} failed to resolve parameters.\n" \
        "** Given keyword arguments:\n" \
        "- initial:    #{initial.inspect}\n" \
        "- final:      #{final.inspect}\n" \
        "- perc:       #{perc.inspect}\n" \
        "- start_at:   #{start_at.inspect}\n" \
        "- end_at:     #{end_at.inspect}\n" \
        "- duration:   #{duration.inspect}\n" \
        "- tick_count: #{tick_count.inspect}\n" \
        "- power:      #{power.inspect}\n" \
        "** Easing::#{m} requires one of the following keyword arguments combinations\n" \
        "*** Percentage-based\n" \
        "Example:\n" \
        "#+begin_src ruby\n" \
        "  # NOTE:\n" \
        "  # power is optional and will default to 1\n" \
        "  Easing.#{m} initial: #{req.call(initial)}, final: #{req.call(final)}, perc: #{req.call(perc)}, power: #{power}\n" \
        "#+end_src\n" \
        "*** Time-based\n" \
        "Example:\n" \
        "#+begin_src ruby\n" \
        "  # NOTE:\n" \
        "  # power is optional and will default to 1\n" \
        "  # tick_count is optional and will default to Kernel.tick_count\n" \
        "  Easing.#{m} start_at: #{req.call(start_at)}, end_at: #{req.call(end_at)}, tick_count: #{tick_count}, power: #{power}\n" \
        "  # OR\n" \
        "  Easing.#{m} start_at: #{req.call(start_at)}, duration: #{req.call(duration)}, tick_count: #{tick_count}, power: #{power}\n" \
        "#+end_src\n"
    end

    def self.__smooth_start__(p)
      p[:initial] + p[:perc]**p[:power] * (p[:final] - p[:initial])
    end

    def self.__smooth_stop__(p)
      p[:initial] + (1 - (1 - p[:perc])**p[:power]) * (p[:final] - p[:initial])
    end

    def self.smooth_start(initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                          tick_count: nil, power: 1, flip: false)
      p = __resolve_params__(m: :smooth_start, initial: initial, final: final, perc: perc, start_at: start_at,
                             end_at: end_at, duration: duration, tick_count: tick_count, power: power)
      r = __smooth_start__(p)
      flip ? 1 - r : r
    end

    def self.smooth_stop(initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                         tick_count: nil, power: 1, flip: false)
      p = __resolve_params__(m: :smooth_stop, initial: initial, final: final, perc: perc, start_at: start_at,
                             end_at: end_at, duration: duration, tick_count: tick_count, power: power)
      r = __smooth_stop__(p)
      flip ? 1 - r : r
    end

    def self.smooth_step(initial: nil, final: nil, perc: nil, start_at: nil, end_at: nil, duration: nil,
                         tick_count: nil, power: 1, flip: false)
      p = __resolve_params__(m: :smooth_step, initial: initial, final: final, perc: perc, start_at: start_at,
                             end_at: end_at, duration: duration, tick_count: tick_count, power: power)
      r = mix(__smooth_start__(p), __smooth_stop__(p), 0.5)
      flip ? 1 - r : r
    end
  end
end

Easing = QVK::Easing unless Object.const_defined?(:Easing)
