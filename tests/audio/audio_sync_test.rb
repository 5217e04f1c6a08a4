# The audio hash sync driven by hand: each `pass` runs one sync over $qvk.args.audio, the way the
# simulation step does after every tick. Sounds are procedural (silent samples) or small WAV files
# written by the test; the mixer runs in real time, so waits poll with a deadline. A loaded machine
# stalls the mixer for as long as it likes: deadlines are generous, and how far a sound may have
# played is compared with the time that passed in this run, or with another sound's play position.

def audio
  $qvk.args.audio
end

def pass
  $pass_at = Time.now.to_f
  $qvk.update_simulation_audio_state
end

def fresh_audio
  $qvk.args.audio = AudioHash.new
  pass
  $qvk.args.audio
end

# Mono samples at 8 kHz: a small Array for a sound of the given length.
def silence(seconds, channels = 1)
  [channels, 8000, Array.new((8000 * seconds * channels).to_i, 0.0)]
end

def wait_until(seconds = 60.0)
  deadline = Time.now.to_f + seconds
  until yield
    return false if Time.now.to_f > deadline
    sleep 0.01
    pass
  end
  true
end

# The most a sound started at or after the moment `since` (a Time.now.to_f) can have played: the
# mixer never runs ahead of the clock, apart from the block it is mixing.
def played_at_most(since)
  Time.now.to_f - since + 0.05
end

# A 16-bit mono WAV file of silence (the sync reads files through the game's search path).
def write_wav(path, seconds, rate = 8000)
  frames = (rate * seconds).to_i
  data = "\0" * (frames * 2)
  header = ["RIFF", 36 + data.size, "WAVE", "fmt ", 16, 1, 1, rate, rate * 2, 2, 16, "data", data.size]
           .pack("a4Va4a4VvvVVvva4V")
  $qvk.ffi_file.write(path, header + data)
end

write_wav("audio_test/half.wav", 0.5)
$qvk.ffi_file.write("audio_test/text.wav", "this is no sound file\n")

assert('a new entry gets cptr, length, playlength and playtime from its first pass') do
  a = fresh_audio
  a[:s] = { input: silence(1.0, 2) }
  a[:w] = { input: "audio_test/half.wav" }
  pass
  assert_kind_of(FFI::CPtr, a[:s][:cptr])
  assert_equal([1.0, 1.0], [a[:s][:length], a[:s][:playlength]])
  assert_equal(0.5, a[:w][:length])
  assert_kind_of(Float, a[:w][:playtime])
  assert_true(wait_until { a[:s][:playtime] > 0.05 }, "the play position moves")
end

assert('invalid entries are deleted by the pass that finds them') do
  a = fresh_audio
  cases = {
    not_a_hash: 5,
    no_input: { gain: 1 },
    three_channels: { input: [3, 8000, [0.0] * 30] },
    rate_zero: { input: [1, 0, [0.0] * 30] },
    third_is_42: { input: [1, 8000, 42] },
    cptr_a_string: { input: silence(1.0), cptr: "x" },
    not_a_sound_file: { input: "audio_test/text.wav" },
    missing_file: { input: "audio_test/none.wav" },
    symbol_input: { input: :half },
    nul_in_path: { input: "audio_test/half.wav\0" },
  }
  cases.each { |key, entry| a[key] = entry }
  a[:good] = { input: silence(1.0) }
  pass
  assert_equal([:good], a.keys)
end

assert('a sound that ends loses its key; a looping one keeps it and starts again from 0') do
  a = fresh_audio
  a[:once] = { input: silence(0.2) }
  a[:loop] = { input: silence(0.2), looping: true }
  pass
  assert_true(wait_until { !a.key?(:once) }, "the key of the ended sound goes")
  restarted = wait_until { a[:loop] && a[:loop][:cptr].nil? } && wait_until { a[:loop][:cptr] }
  assert_true(restarted, "the looping entry ended once and was started again")
  # Started again from 0 by the last pass.
  assert_true(a[:loop][:playtime] <= played_at_most($pass_at), a[:loop][:playtime].inspect)
end

assert('playtime seeks; at or past the end it ends the sound, or goes to 0 when looping') do
  a = fresh_audio
  a[:s] = { input: silence(2.0) }
  a[:l] = { input: silence(2.0), looping: true }
  pass
  a[:s][:playtime] = 1.0
  pass
  assert_true(a[:s][:playtime] >= 1.0, a[:s][:playtime].inspect)
  a[:s][:playtime] = 5
  a[:l][:playtime] = 2.0
  pass
  assert_false(a.key?(:s))
  assert_true(a[:l][:playtime] <= played_at_most($pass_at), a[:l][:playtime].inspect)
end

assert('paused holds the play position; clearing it resumes where it stopped') do
  a = fresh_audio
  a[:s] = { input: silence(3.0) }
  a[:other] = { input: silence(3.0) }
  pass
  assert_true(wait_until { a[:s][:playtime] > 0.05 })
  a[:s][:paused] = true
  pass
  held = a[:s][:playtime]
  # Held while the mixer plays 0.2 s of the other sound.
  from = a[:other][:playtime]
  assert_true(wait_until { a[:other][:playtime] > from + 0.2 }, "the other sound plays on")
  assert_equal(held, a[:s][:playtime])
  a[:s][:paused] = false
  assert_true(wait_until { a[:s][:playtime] > held + 0.05 }, "resumed")
end

assert('a copied entry starts its own sound; the original keeps its own; stale handles are absent') do
  a = fresh_audio
  a[:a] = { input: silence(2.0) }
  pass
  a[:b] = a[:a].merge(gain: 0.5)
  pass
  assert_kind_of(FFI::CPtr, a[:b][:cptr])
  assert_false(a[:b][:cptr].equal?(a[:a][:cptr]))
  kept = a.delete(:a)
  old = kept[:cptr]
  pass
  assert_true(a.key?(:b))
  # Putting back an entry whose source was stopped starts it anew instead of touching the old one.
  a[:a] = kept
  pass
  assert_kind_of(FFI::CPtr, a[:a][:cptr])
  assert_false(a[:a][:cptr].equal?(old))
  assert_equal([:b, :a], a.keys)
  # The same entry under two keys is one sound.
  a[:twin] = a[:b]
  handle = a[:b][:cptr]
  pass
  assert_true(a[:b][:cptr].equal?(handle))
end

assert('a callable is called twice at the start and again as blocks are played; nil ends the sound') do
  a = fresh_audio
  calls = 0
  stream = Object.new
  stream.define_singleton_method(:call) do
    calls += 1
    calls <= 4 ? [0.0] * 800 : nil
  end
  a[:c] = { input: [1, 8000, stream] }
  pass
  assert_equal(2, calls)
  assert_equal(0.0, a[:c][:length])
  assert_true(wait_until { !a.key?(:c) }, "the stream drained and ended")
  assert_equal(5, calls)
end

assert('exceptions from a callable, from volume and from a key are caught; playing sounds stay') do
  a = fresh_audio
  a[:keep] = { input: silence(3.0) }
  pass
  handle = a[:keep][:cptr]
  bad = Object.new
  bad.define_singleton_method(:call) { raise "callable failed" }
  a[:raises] = { input: [1, 8000, bad] }
  a.define_singleton_method(:volume) { raise "volume failed" }
  pass
  assert_false(a.key?(:raises))
  assert_true(a[:keep][:cptr].equal?(handle))
  # A key whose lookup raises: that pass cannot read its entry and goes on with the others.
  a.singleton_class.send(:remove_method, :volume)
  $hash_raises = false
  bad_key = Object.new
  bad_key.define_singleton_method(:hash) { $hash_raises ? raise("no hash for you") : 7 }
  bad_key.define_singleton_method(:eql?) { |other| $hash_raises ? raise("no eql? for you") : equal?(other) }
  a[bad_key] = { input: silence(3.0) }
  pass
  bad_handle = a[bad_key][:cptr]
  $hash_raises = true
  a[:keep][:playtime] = 0.5
  pass
  assert_true(a[:keep][:cptr].equal?(handle))
  assert_true(a[:keep][:playtime] >= 0.5, a[:keep][:playtime].inspect)
  $hash_raises = false
  pass
  assert_true(a[bad_key][:cptr].equal?(bad_handle), "the unread entry's source was not stopped")
end

assert('volume: 1.0 by default, clamped to 0..1 when set; NaN is 0; a non-number is refused') do
  a = fresh_audio
  assert_equal(1.0, a.volume)
  [[2, 1.0], [-1, 0.0], [0.5, 0.5], [1, 1.0], [Float::NAN, 0.0], [Float::INFINITY, 1.0],
   [-Float::INFINITY, 0.0]].each do |value, stored|
    a.volume = value
    assert_equal(stored, a.volume, value.inspect)
    assert_kind_of(Float, a.volume, value.inspect)
  end
  a.volume = 0.25
  ["loud", nil, :loud, true, [0.5]].each do |value|
    error = assert_raise(ArgumentError) { a.volume = value }
    assert_true(error && error.message.include?("~args.audio.volume~") && error.message.include?("~#{value.inspect}~"),
                error && error.message)
    assert_equal(0.25, a.volume, "#{value.inspect} leaves the volume as it was")
  end
end

assert('an entry added during a tick starts silently at 0 and gets its gain back within the tick') do
  a = fresh_audio
  started = Time.now.to_f
  $qvk.args.tick_before
  a[:new] = { input: silence(2.0), playtime: 1.5, gain: 0.7 }
  $qvk.args.tick_after
  assert_kind_of(FFI::CPtr, a[:new][:cptr])
  assert_equal(0.7, a[:new][:gain])
  assert_true(a[:new][:playtime] <= played_at_most(started), a[:new][:playtime].inspect)
end

assert('a new entry is held until it has its gain back: a slow stream started in the same tick costs it nothing') do
  a = fresh_audio
  slow = Object.new
  slow.define_singleton_method(:call) do
    done = Time.now.to_f + 0.15
    nil while Time.now.to_f < done
    $slow_done = Time.now.to_f
    [0.0] * 800
  end
  $qvk.args.tick_before
  a[:tone] = { input: silence(2.0) }
  a[:slow] = { input: [1, 8000, slow] }
  a[:held] = { input: silence(2.0), paused: true }
  $qvk.args.tick_after
  # The stream's first two blocks took 0.3 s after the tone was started; the mixer ran meanwhile.
  assert_true(a[:tone][:playtime] <= played_at_most($slow_done),
              "the tone starts once the stream's blocks are made: at #{a[:tone][:playtime]}, " \
              "#{Time.now.to_f - $slow_done} s after the last one")
  assert_false(a[:tone].key?(:paused))
  assert_true(wait_until { a[:tone][:playtime] > 0.05 }, "the tone plays")
  assert_equal(true, a[:held][:paused])
  assert_false(wait_until(0.2) { a[:held][:playtime] > 0.0 }, "a sound added paused stays paused")
end

assert('an entry added with a playtime at or past its end also starts at 0 and plays') do
  a = fresh_audio
  started = Time.now.to_f
  $qvk.args.tick_before
  a[:at_end] = { input: silence(0.5), playtime: 0.5 }
  a[:past_end] = { input: silence(0.5), playtime: 3.0, gain: 0.7 }
  a[:file] = { input: "audio_test/half.wav", playtime: 9 }
  $qvk.args.tick_after
  %i[at_end past_end file].each do |key|
    assert_true(a.key?(key), "#{key} kept")
    next unless a.key?(key)
    assert_kind_of(FFI::CPtr, a[key][:cptr], key)
    assert_true(a[key][:playtime] <= played_at_most(started), "#{key} at #{a[key][:playtime].inspect}")
  end
  assert_equal(0.7, a[:past_end] && a[:past_end][:gain])
  assert_true(wait_until { a[:at_end] && a[:at_end][:playtime] > 0.1 }, "it plays from the start")
  assert_true(wait_until { a.empty? }, "and ends after its length")
end

assert('a callable answering [] goes on; only an answer that is not an Array ends the stream') do
  a = fresh_audio
  answers = [[], [0.0] * 400, [], [], [0.0] * 400, [], "done"]
  calls = 0
  stream = Object.new
  stream.define_singleton_method(:call) do
    calls += 1
    answers[calls - 1]
  end
  a[:c] = { input: [1, 8000, stream] }
  pass
  assert_kind_of(FFI::CPtr, a[:c] && a[:c][:cptr])
  assert_true(wait_until { !a.key?(:c) }, "the stream ended")
  assert_equal(answers.size, calls)
end

assert('QVK::Sound.parse') do
  [[nil, nil], [false, nil], ["a.wav", ["a.wav", 1.0]], [{ input: "b.wav", gain: 0.5 }, ["b.wav", 0.5]],
   [{ path: "c.wav" }, ["c.wav", 1.0]]].each do |value, expected|
    sound = QVK::Sound.parse(value)
    assert_equal(expected, sound && [sound.path, sound.gain], value.inspect)
  end
  sound = QVK::Sound.new(path: "d.wav")
  assert_true(QVK::Sound.parse(sound).equal?(sound))
  error = assert_raise(RuntimeError) { QVK::Sound.parse(42) }
  assert_equal("* ERROR: I don't know how to parse 42 into a QVK::Sound.", error.message)
end

assert('outputs.sounds: a .wav path becomes a one-time audio entry; other endings play nothing') do
  a = fresh_audio
  outputs = $qvk.args.outputs
  outputs.sounds << "audio_test/half.wav" << "audio_test/half.WAV" << "audio_test/half.flac"
  $qvk.process_one_time_sounds
  keys = a.keys
  assert_equal(1, keys.size)
  assert_true(keys[0].to_s.start_with?("ONE_TIME_SOUND_"), keys.inspect)
  assert_equal({ input: "audio_test/half.wav", gain: 1.0, playtime: 0.0 }, a[keys[0]])
  assert_equal([], outputs.sounds)
  assert_true(wait_until { a.empty? }, "the entry goes when the sound ended")
end

# Both places that parse the queue: an outputs object's tick, and the after-tick work for one that
# was not ticked. Each raises once; the next pass finds an empty queue.
assert('a bad outputs.sounds element raises once and is dropped with its queue') do
  [[:tick, ->(o) { o.tick }], [:dequeue, ->(_) { $qvk.process_one_time_sounds }]].each do |where, run|
    fresh_audio
    outputs = $qvk.args.outputs
    outputs.sounds << "audio_test/half.wav" << 42
    error = assert_raise(RuntimeError) { run.call(outputs) }
    assert_equal("* ERROR: I don't know how to parse 42 into a QVK::Sound.", error.message, where)
    assert_equal([], outputs.sounds, where)
    run.call(outputs)
    assert_equal([], outputs.sounds, where)
  end
end

assert('args.audio replaced by something else becomes a fresh AudioHash in the after-tick work') do
  $qvk.args.audio = { x: 1 }
  $qvk.process_one_time_sounds
  assert_kind_of(AudioHash, $qvk.args.audio)
  assert_true($qvk.args.audio.empty?)
end
