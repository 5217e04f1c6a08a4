# The game's frame rate as the developer sees it: an estimate from wall-clock time, restarted on
# every paused tick, reset and hot reload, and a warning once it stays below 30 frames per second.
# Time is measured in fractions of a second: counted in whole seconds, the estimate would depend on
# where in a second the restart fell (a restart just before a second boundary read 16, then 40, 50
# ... for up to 24 seconds at a steady 60 ticks a second).
# The report and overlay live in framerate_diagnostics.rb. The native meters' rates arrive
# separately through current_fps (current_framerate_calc, current_framerate_render).
module QVK
  class Runtime
    module Framerate
      WARNING_INTERVAL = 1800

      def framerate_init
        @tick_time = Time.now.to_f
      end

      # The clock restarts at the next tick too: the tick that made the restart (a reset that builds
      # a big level, say) does not count against the new estimate.
      def reset_framerate_calculation
        @tick_speed_sum = 0
        @tick_speed_count = 10
        @tick_time = nil
        @framerate_warning_message_shown_at = -1
      end

      def check_framerate
        if @framerate_diagnostics_requested
          log("================================")
          @framerate_diagnostics_requested = false
          log(framerate_get_diagnostics) if @args.inputs.keyboard.has_focus
        end
        if @paused
          reset_framerate_calculation
          return
        end
        now = Time.now.to_f
        if @tick_time
          @tick_speed_count += 1
          @tick_speed_sum += now - @tick_time
          if @tick_speed_count > 120 && framerate_below_threshold?
            @framerate_warning_message_shown_at ||= -1
            if framerate_should_show_warning?
              QVK::Log.puts_important("* WARNING: Framerate below 30fps for over 120 frames.",
                                      message_code: [:framerate_warning])
              log(framerate_warning_message)
              @framerate_warning_message_shown_at = Kernel.global_tick_count
              __capture_framerate_diagnostics__
            end
          end
        end
        @tick_time = now
      rescue StandardError
        reset_framerate_calculation
      end

      # About (ticks + 10) / seconds since the last restart; 60 in the first second after it, and
      # 60 for anything above 58.
      def current_framerate
        return 60 if !@tick_speed_sum || @tick_speed_sum < 1
        fps = 100 / ((@tick_speed_sum / @tick_speed_count.to_f) * 100)
        return 60 if fps.nan? || fps.infinite? || fps > 58
        fps.round
      rescue StandardError
        60
      end

      def framerate_below_threshold?
        current_framerate < 30 && Kernel.tick_count > 60
      end

      def framerate_should_show_warning?
        return false if @framerate_disable_warning
        now = Kernel.global_tick_count
        return false if now < 0
        # Without a reset (-1) the window counts from the first global tick.
        return false if now - [@last_any_reset_global_at || 0, 0].max < WARNING_INTERVAL
        return false if now - (@last_reload_complete_global_at || 0) < WARNING_INTERVAL
        shown = @framerate_warning_message_shown_at || -1
        return false unless shown == -1 || now - shown > WARNING_INTERVAL
        !@console.visible? && !@recording.is_replaying?
      end

      def delta_framerate
        (current_framerate || 0) - (@previous_framerate || 0)
      end

      def disable_framerate_warning!
        @framerate_disable_warning = true
        log("Framerate warning disabled. To re-enable, call ~$qvk.enable_framerate_warning!~")
      end

      def enable_framerate_warning!
        @framerate_disable_warning = false
        log("Framerate warning re-enabled. To disable, call ~$qvk.disable_framerate_warning!~")
      end

      def framerate_warning_message
        "* WARNING: The average FPS was #{current_framerate}.\n" \
        "- $qvk.get_framerate_diagnostics  : Get framerate diagnostics.\n" \
        "- $qvk.disable_framerate_warning! : Disable this warning.\n"
      end
    end
  end
end
