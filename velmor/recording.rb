# Recording and replay of input.
#
# STAND-IN: recording and replay replace this; until then nothing is ever recorded or replayed and
# a request to start either is logged and ignored.
module QVK
  class Recording
    def initialize(runtime)
      @runtime = runtime
    end

    def is_recording?
      false
    end

    def is_replaying?
      false
    end

    def tick_before; end

    def tick_after; end

    def start_recording(seed = nil)
      @runtime.log_warn("Recording is not available in this build (seed #{seed}).", "Engine")
    end

    def stop_recording(_path = nil); end

    def start_replay(path = nil, speed: nil)
      @runtime.log_warn("Replay is not available in this build (#{path}, speed #{speed}).", "Engine")
    end

    def stop_replay; end

    def cancel_recording; end
  end
end
