# Short on-screen notices at the bottom of the screen (black bars with white text and the console
# logo), faded in and out over 15 ticks and mirrored into the console. Development runs only, unless
# notify_extended! is asked for :prod.
module QVK
  class Runtime
    module Notify
      # last_notification: the latest notice given, kept after it is gone from the screen.
      attr_reader :notification_message, :global_notification_at, :notification_duration, :last_notification

      def notify(message, duration = 300)
        notify!(message, duration)
      end

      def notify!(message, duration = 300)
        return nil if @production
        __show_notification__(message, duration)
      end

      # Only the logo, for one second; a text given is not shown.
      def notify_subdued!(*_ignored)
        notify!("", 60)
      end

      def notify_extended!(options = {})
        message = options.key?(:message) ? options[:message] : ""
        return nil if @production && options[:env] != :prod
        text = message.nil? ? "" : message.to_s
        return nil if !options[:overwrite] && text == @notification_message
        @notification_max_alpha = options.key?(:a) ? options[:a] : 255
        __show_notification__(text, options[:duration] || 300, overwrite: true)
      end

      def __show_notification__(message, duration, overwrite: false)
        message = message.nil? ? "" : message.to_s
        return nil if !overwrite && message == @notification_message
        @global_notification_at = Kernel.global_tick_count
        @notification_duration = duration
        @notification_message = message
        @last_notification = message
        @console.add_text("* NOTIFY: #{message}") unless message.strip.empty?
        nil
      end

      def tick_notification
        return if Kernel.tick_count <= -1
        @notification_max_alpha ||= 255
        @notification_message = nil if @console.visible?
        start = @global_notification_at
        duration = @notification_duration
        message = @notification_message
        return if message.nil? || duration.nil? || start.nil?
        now = Kernel.global_tick_count
        if now > start + duration
          @notification_message = @notification_duration = @global_notification_at = nil
          return
        end
        alpha = __notification_alpha__(start, duration, now)
        grid = @args.grid
        reserved = @args.outputs.reserved
        y = grid.bottom
        unless message.empty?
          width = Grid.orientation == :portrait ? 60 : 110
          lines = __notification_lines__(message.strip, width)
          lines.reverse.each_with_index do |line, i|
            reserved << { x: grid.left, y: grid.bottom + 40 * i, w: @logical_width, h: 40, path: :solid,
                          r: 0, g: 0, b: 0, a: alpha }
            reserved << { x: grid.left + 60, y: grid.bottom + 30 + 40 * i, text: line.lstrip,
                          r: 255, g: 255, b: 255, a: alpha }
          end
          y = grid.bottom + (lines.length * 40).idiv(2) - 20
        end
        reserved << { x: grid.left + 10, y: y, w: 40, h: 40, path: @console.logo || QVK::Console::LOGO, a: alpha }
      end

      def __notification_alpha__(start, duration, now)
        max = @notification_max_alpha
        if now > start + duration - 15
          Easing.smooth_start(start_at: start + duration - 15, tick_count: now, duration: 15, flip: true) * max
        elsif now > start + 15
          max
        else
          Easing.smooth_start(start_at: start, tick_count: now, duration: 15) * max
        end
      end

      def __notification_lines__(message, width)
        @args.string.wrapped_lines(message, width).map(&:rstrip)
      end
    end
  end
end
