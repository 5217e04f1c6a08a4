# The script side of sound: args.audio (an AudioHash holding the master volume), the quiet start of
# entries added during a tick, and one-time sounds pushed onto outputs.sounds. The native audio
# sync (QVKRuntime#update_simulation_audio_state) reads the hash; this file only feeds it.

# args.audio: any key to an entry Hash ({ input:, gain:, pitch:, looping:, paused:, playtime:, x:, y:, z: }).
class AudioHash < Hash
  # The master volume: every entry's gain is multiplied by it. A production web build is silent
  # while it lacks keyboard focus.
  def volume
    @volume ||= $qvk.respond_to?(:platform?) && $qvk.platform?(:ios) ? 0.4 : 1.0
    return @volume if Kernel.tick_count == 0 || !__production__? || !__web__? || __keyboard_focus__?
    0.0
  end

  # Clamped to 0.0 .. 1.0; NaN counts as 0.0 (clamping leaves it NaN, which the mixer refuses and
  # keeps the old gain). Anything but a number is refused here, where the game's line is in the
  # backtrace, instead of failing inside the comparison.
  def volume=(value)
    unless value.is_a?(Integer) || value.is_a?(Float)
      raise ArgumentError, "* ERROR: ~args.audio.volume~ takes a number from 0.0 to 1.0, not ~#{value.inspect}~ " \
                           "(#{value.class}). Set it like this: args.audio.volume = 0.5"
    end
    value = value.to_f
    @volume = value.nan? ? 0.0 : value.clamp(0.0, 1.0)
  end

  # Runs one audio sync pass now.
  def sync!
    QVK.update_simulation_audio_state
  end

  def __production__?
    $qvk.respond_to?(:production?) ? $qvk.production? : !!$qvk.production
  end

  def __web__?
    $qvk.respond_to?(:platform?) && $qvk.platform?(:web)
  end

  def __keyboard_focus__?
    keyboard = $qvk.args.inputs.keyboard
    !keyboard.respond_to?(:has_focus) || keyboard.has_focus
  end
end

module QVK
  # A one-time sound request from outputs.sounds.
  class Sound
    include Serialize

    attr_accessor :path, :gain

    def self.parse(value)
      return nil if value.nil? || value == false
      return value if value.is_a?(Sound)
      return new(path: value) if value.is_a?(String)
      return new(value) if value.is_a?(Hash)
      raise "* ERROR: I don't know how to parse #{value} into a #{name}."
    end

    def initialize(hash = {})
      @path = hash[:path] || hash[:input]
      @gain = hash[:gain] || 1.0
    end
  end

  # args' part in the audio hash: every args gets an AudioHash, and entries added during a tick are
  # started silently and held, then played from their beginning with their gain within that tick.
  module ArgsAudio
    def initialize(*args, &block)
      super
      @audio = AudioHash.new
    end

    def tick_before
      super
      @audio_entry_ids = {}
      @audio.each_value { |entry| @audio_entry_ids[entry.object_id] = true } if @audio.is_a?(Hash)
    end

    def tick_after
      super
      __audio_quiet_start__
    end

    # Entries that were not there before the tick (added, or replaced by another Hash). All of them
    # start in one silent pass, held paused; one more pass puts each back to 0 with its own gain and
    # its own paused key, and only then does it play. A sound left playing silently in between would
    # lose its beginning whenever the mixer ran before the second pass (a slow callable stream started
    # in the same pass, a stalled thread): that pass finds the position it last wrote, 0, and does not
    # seek back.
    def __audio_quiet_start__
      audio = @audio
      return unless audio.is_a?(AudioHash)
      before = @audio_entry_ids || {}
      fresh = []
      seen = {}
      audio.each_value do |entry|
        id = entry.object_id
        next if before[id] || seen[id] || !entry.is_a?(Hash) || entry.frozen?
        seen[id] = true
        fresh << [entry, entry[:gain] || 1.0, entry.key?(:paused), entry[:paused]]
        entry[:gain] = 0
        entry[:paused] = true
      end
      @audio_entry_ids = nil
      return if fresh.empty?
      audio.sync!
      fresh.each do |entry, gain, had_paused, paused|
        entry[:playtime] = 0
        entry[:gain] = gain
        if had_paused
          entry[:paused] = paused
        else
          entry.delete(:paused)
        end
      end
      audio.sync!
    end
  end

  class Args
    prepend ArgsAudio
  end

  class Runtime
    unless method_defined?(:audio)
      def audio
        @args.audio
      end
    end

    def queue_sound(path, gain)
      @sound_queue << { input: path, gain: gain }
    end

    # Queues an outputs object's one-time sounds by their path's ending and empties its sounds.
    # Looping was never supported here; Ogg and MP3 still play once, after one hint per run.
    def dequeue_sounds(outputs)
      (outputs.sounds || []).each do |sound|
        sound = Sound.parse(sound)
        next unless sound
        path = sound.path.to_s
        if path.end_with?(".wav")
          queue_sound(path, sound.gain)
        elsif path.end_with?(".ogg") || path.end_with?(".mp3")
          log_once_important(:use_audio_for_looping_tracks, messages_looping_sounds_behavior_change)
          queue_sound(path, sound.gain)
        end
      end
    ensure
      # Also when a sound raised: left queued it would raise again every tick.
      sounds = outputs.sounds
      sounds.clear if sounds.respond_to?(:clear)
    end

    # After-tick work: a game that replaced args.audio by something else gets a fresh AudioHash;
    # every queued one-time sound becomes an audio entry that the sync deletes when it ends.
    def process_one_time_sounds
      @args.audio = AudioHash.new unless @args.audio.is_a?(AudioHash)
      ([@args.outputs] + @args.passes).uniq.each do |outputs|
        dequeue_sounds(outputs) if outputs.respond_to?(:sounds) && outputs.sounds
      end
      audio = @args.audio
      @sound_queue.each_with_index do |sound, i|
        key = "ONE_TIME_SOUND_#{sound.object_id}_#{Time.now.to_f}_#{i}".to_sym
        audio[key] = { input: sound[:input], gain: sound[:gain].to_f, playtime: 0.0 } unless audio[key]
      end
      @sound_queue.clear
    end

    def stop_music
      log_once_important(:stop_music_is_deprecated, messages_stop_music_is_deprecated)
    end
  end
end
