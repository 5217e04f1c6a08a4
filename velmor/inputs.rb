# The input model the game reads as args.inputs.
#
# STAND-IN: keyboard, mouse, touch and controller models replace this; until then args.inputs
# holds the fields the runtime sets and reads.
module QVK
  class Inputs
    attr_accessor :touch_enabled, :locale, :last_active, :last_active_at, :http_requests, :a11y,
                  :keyboard, :mouse, :controllers, :touch

    def initialize
      @http_requests = []
      @controllers = []
      @touch = {}
      @last_active = :keyboard
      @last_active_at = 0
    end

    def serialize
      { last_active: @last_active }
    end
  end
end
