# On-screen notifications of the runtime.
#
# STAND-IN: the notification banners replace this; until then a notification is remembered (the
# latest one is readable as last_notification) and not drawn.
module QVK
  class Runtime
    module Notify
      attr_reader :last_notification, :last_notification_global_at

      def notify!(message, *_rest, **_options)
        @last_notification = message
        @last_notification_global_at = Kernel.global_tick_count
        nil
      end

      def notify_subdued!(message, *rest, **options)
        notify!(message, *rest, **options)
      end

      def notify_extended!(message: nil, **_options)
        notify!(message)
      end

      def tick_notification; end
    end
  end
end
