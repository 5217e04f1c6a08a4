"""Sound through args.audio on the real executable, heard through OpenAL Soft's wave output: each game
plays its sounds one after the other with silence between, ends itself, and the test measures the
WAV file the mixer wrote. Fixtures are made here with sox, oggenc and lame.

Times are compared in the mixer's own time, never on the wall clock: on a loaded machine the wave
output's mixer thread stalls and then catches up in a burst, so the file and the wall clock drift
apart by tenths of a second. Each game keeps a clock entry playing (a click, then a minute of
silence) and logs its playtime every tick: every sync pass reads it back, so it tells where the mixer
was in the file (counted from the click) when the game saw it. What the engine does in the passes
after one tick lies in the file between the clock readings of the ticks around it.

One game is not heard: a bad element of outputs.sounds, reported once, and the reload of a fixed
app/main.rb resuming the game."""
import os
import re
import subprocess

from harness import check, collect, main
from wav_measure import frequency, read_wav, rms, segments, unbroken

# A position read back from the mixer moves in whole updates (1024 frames at 44100 Hz, 23 ms) and
# segments are found in 1 ms windows: a position in the file may lie that much beyond its reading.
SLOP = 0.03


def make_sound(sb, game, rel, *sox_args, encoder=None):
    """Writes game/rel with sox (through a WAV and oggenc or lame for Ogg and MP3). Without dither:
    silence in a fixture is exact zeros, not noise whose zero crossings a frequency would count."""
    out = os.path.join(game, rel)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    wav = out if encoder is None else out + ".src.wav"
    subprocess.run(["sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", wav] + list(sox_args), check=True)
    if encoder == "ogg":
        subprocess.run(["oggenc", "-Q", "-o", out, wav], check=True)
    elif encoder == "mp3":
        subprocess.run(["lame", "--quiet", "-b", "192", wav, out], check=True)
    if wav != out:
        os.remove(wav)


def run_heard(sb, game, timeout=90, drivers="wave"):
    """Runs the game with the mixer writing to a WAV file; returns (result, rate, samples)."""
    wav = sb.path("mix.wav")
    conf = sb.write("alsoft.conf", "[general]\ndrivers=%s\n[wave]\nfile=%s\n" % (drivers, wav))
    r = sb.run(game, timeout=timeout, env={"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": drivers})
    check(r.returncode == 0, "exit", r)
    if drivers != "wave":
        return r, 0, []
    rate, samples = read_wav(wav)
    return r, rate, samples


def game_lines(r, tag):
    return [line.split("] ", 1)[1] for line in r.log().splitlines() if ("[Game] " + tag) in line]


def logged(r, tag):
    """The numbers of the first line the game logged with the tag."""
    lines = game_lines(r, tag + " ")
    check(lines, "the game logged %s" % tag, r)
    return [float(v) for v in lines[0].split()[1:]]


class Heard:
    """The file a sequencer game's run wrote: the sounds after the clock's click, and where the mixer
    was in the file by the clock the game saw at each tick."""

    def __init__(self, r, rate, samples):
        self.r, self.rate, self.samples = r, rate, samples
        segs = segments(rate, samples)
        check(segs and segs[0][1] - segs[0][0] < 0.05, "the clock's click comes first: %r" % segs[:3], r)
        self.sounds = segs[1:]
        click = segs[0][0]
        self.clocks = {}
        for line in game_lines(r, "CLOCK "):
            tick, position = line.split()[1:]
            self.clocks[int(tick)] = click + float(position)

    def at(self, tick):
        """Where the mixer was in the file by the clock the game saw at the tick (read back by the
        last pass before it)."""
        tick = int(tick)
        check(tick in self.clocks, "a clock reading at tick %d" % tick, self.r)
        return self.clocks[tick]

    def check_between(self, position, first, last, what, slop=SLOP):
        """The position in the file lies between the clocks the game saw at ticks first and last."""
        lo, hi = self.at(first), self.at(last)
        check(lo - slop <= position <= hi + slop, "%s at %.3f s, but the mixer was between %.3f and %.3f s "
              "(ticks %d to %d)" % (what, position, lo, hi, first, last), self.r)


# Plays its steps one after the other: each step is a lambda that starts something and a lambda that
# says when it is over (given the seconds since the start); between steps the game waits 0.4 s of
# silence. Every tick it logs the clock entry's playtime ($tick is the tick count). The waits and the
# seconds are the mixer's, read from the clock: on a loaded machine the wall clock runs on while the
# mixer stalls (or the clock's minute of sound loads), and a wait on it may last no time in the file.
SEQUENCER = """
def say *parts
  puts parts.join(" ")
end

def seq args, steps
  $tick = Kernel.tick_count
  clock = (args.audio[:clock] ||= { input: "sounds/clock.wav" })[:playtime]
  return unless clock
  say "CLOCK", $tick, clock
  $step ||= 0
  $wait_until ||= clock + 0.5
  return if clock < $wait_until
  step = steps[$step]
  unless step
    $qvk.request_quit
    return
  end
  unless $started
    $started = clock
    step[0].call(args)
    return
  end
  if step[1].call(args, clock - $started)
    $step += 1
    $started = nil
    $wait_until = clock + 0.4
  end
end
"""


def sequencer_game(sb, main_rb):
    """A game of SEQUENCER and main_rb, with the clock's sound."""
    game = sb.game(main_rb=SEQUENCER + main_rb)
    make_sound(sb, game, "sounds/clock.wav", "synth", "0.01", "sine", "1000", "vol", "0.5", "pad", "0", "60")
    return game


# A callable stream of a 550 Hz tone at 22050 Hz: `empty` empty answers first, then five blocks of
# 0.1 s (stereo ones one sample too long), then `ending`, which is not an Array.
STREAM = """
class Stream
  def initialize(channels, empty = 0, ending = nil)
    @channels = channels
    @empty = empty
    @ending = ending
    @calls = 0
    @frame = 0
  end

  def call
    @calls += 1
    return [] if @calls <= @empty
    return @ending if @calls > @empty + 5
    block = []
    2205.times do
      v = 0.4 * Math.sin(2 * Math::PI * 550 * @frame / 22050)
      @channels.times { block << v }
      @frame += 1
    end
    block << 0.9 if @channels == 2
    block
  end
end
"""


def test_wav_plays_its_length_and_pitch_and_gain_halves_rms(sb):
    game = sequencer_game(sb, """
def tick args
  seq args, [
    [->(a) { a.audio[:tone] = { input: "sounds/tone.wav" } },
     ->(a, t) { a.audio[:tone] ? false : (say("GONE", $tick); true) }],
    [->(a) { a.audio[:half] = { input: "sounds/tone.wav", gain: 0.5 } },
     ->(a, t) { !a.audio[:half] }],
  ]
end
""")
    make_sound(sb, game, "sounds/tone.wav", "synth", "1.0", "sine", "440", "vol", "0.5")
    r, rate, samples = run_heard(sb, game)
    heard = Heard(r, rate, samples)
    check(len(heard.sounds) == 2, "two sounds heard: %r" % heard.sounds, r)
    (a0, a1), (b0, b1) = heard.sounds
    check(abs((a1 - a0) - 1.0) <= 0.03, "played 1.00 s: %.3f" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.05, a1 - 0.05)
    check(abs(f - 440) <= 2, "440 Hz: %.2f" % f, r)
    ratio = rms(rate, samples, b0 + 0.1, b1 - 0.1) / rms(rate, samples, a0 + 0.1, a1 - 0.1)
    check(abs(ratio - 0.5) <= 0.02, "gain 0.5 halves the RMS: %.4f" % ratio, r)
    # The key went away at the first pass that found the sound over: the game still saw it at the
    # tick before GONE (that pass found it playing) and no longer at GONE (a pass before the next
    # tick's clock found it ended).
    gone, = logged(r, "GONE")
    heard.check_between(a1, gone - 1, gone + 1, "the key went away when the sound ended: the end")


def test_ogg_loops_at_its_period_deleting_silences_and_mp3_plays_1khz(sb):
    game = sequencer_game(sb, """
def tick args
  seq args, [
    [->(a) { a.audio[:loop] = { input: "sounds/blip.ogg", looping: true } },
     ->(a, t) {
       # Each start gives the entry a new handle: logs the last tick that saw the old one and the
       # first that saw the new one.
       cptr = a.audio[:loop] && a.audio[:loop][:cptr]
       if cptr && !cptr.equal?($loop_cptr)
         say "RESTART", $loop_seen, $tick if $loop_cptr
         $loop_cptr = cptr
       end
       $loop_seen = $tick if cptr
       t > 2.3 ? (a.audio.delete(:loop); true) : false
     }],
    [->(a) { a.audio[:hum] = { input: "sounds/hum.ogg", looping: true } },
     ->(a, t) { t > 0.7 ? (a.audio.delete(:hum); say("DELETED", $tick); true) : false }],
    [->(a) { a.audio[:mp3] = { input: "sounds/khz.mp3" } },
     ->(a, t) { !a.audio[:mp3] }],
  ]
end
""")
    make_sound(sb, game, "sounds/blip.ogg", "synth", "0.1", "sine", "660", "vol", "0.5", "pad", "0", "0.4",
               encoder="ogg")
    make_sound(sb, game, "sounds/hum.ogg", "synth", "3.0", "sine", "330", "vol", "0.5", encoder="ogg")
    make_sound(sb, game, "sounds/khz.mp3", "synth", "0.6", "sine", "1000", "vol", "0.5", encoder="mp3")
    r, rate, samples = run_heard(sb, game)
    heard = Heard(r, rate, samples)
    segs = heard.sounds
    blips = [s for s in segs if s[1] - s[0] < 0.2]
    check(len(blips) >= 4, "the Ogg sound played again and again: %r" % segs, r)
    restarts = [tuple(int(v) for v in line.split()[1:]) for line in game_lines(r, "RESTART ")]
    check(len(restarts) >= len(blips) - 1, "a new handle for every start: %r for %r" % (restarts, blips), r)
    for (start, _), (again, _), (last_old, first_new) in zip(blips, blips[1:], restarts):
        # The sound is 0.5 s long, and it played whole before it started again.
        check(again - start >= 0.49, "onsets at least the sound's 0.5 s apart: %.3f" % (again - start), r)
        # Its end was found by the first pass after it: the last tick that saw the old handle read
        # the clock of a pass that found it playing. The sync started it again at its next pass:
        # the entry went without a sound for one tick at most, and the new start lies before the
        # clock of the tick after the game saw it.
        heard.check_between(start + 0.5, last_old, first_new + 1, "the Ogg sound's end")
        check(first_new - last_old <= 2, "started again within a tick: ticks %d to %d" % (last_old, first_new), r)
        heard.check_between(again, last_old, first_new + 1, "the Ogg sound's new start")
    longs = [s for s in segs if s[1] - s[0] >= 0.2]
    check(len(longs) == 2, "the hum and the MP3 follow: %r" % segs, r)
    (h0, h1), (m0, m1) = longs
    deleted, = logged(r, "DELETED")
    heard.check_between(h1, deleted, deleted + 1, "deleting the key silenced it within a tick: the end")
    f = frequency(rate, samples, m0 + 0.05, m1 - 0.05)
    check(abs(f - 1000) <= 2, "the MP3 tone is 1 kHz: %.2f" % f, r)


def test_playtime_seeks_and_procedural_sources_play_their_samples(sb):
    game = sequencer_game(sb, """
def tone_samples hz, rate, seconds
  (rate * seconds).to_i.times.map { |i| 0.4 * Math.sin(2 * Math::PI * hz * i / rate) }
end

""" + STREAM + """
def tick args
  seq args, [
    [->(a) { a.audio[:seek] = { input: "sounds/two.wav" } },
     ->(a, t) {
       e = a.audio[:seek]
       # Once the mixer played 0.3 s of the first second's 440 Hz (the entry's playtime says where it is).
       if e && e[:playtime] && e[:playtime] > 0.3 && !$seeked
         e[:playtime] = 1.5
         $seeked = $tick
         say "SEEKED", $tick
       end
       # Two ticks on, the playtime was read back after the seek.
       if $seeked && !$read && $tick >= $seeked + 2
         $read = true
         say "READ", $tick, e ? e[:playtime] : -1
       end
       !e
     }],
    [->(a) { a.audio[:array] = { input: [1, 44100, tone_samples(330, 44100, 0.5)] } },
     ->(a, t) { !a.audio[:array] }],
    [->(a) { a.audio[:callable] = { input: [2, 22050, Stream.new(2)] } },
     ->(a, t) { !a.audio[:callable] }],
  ]
end
""")
    make_sound(sb, game, "sounds/two.wav", "synth", "1.0", "sine", "440", "vol", "0.5", ":", "synth", "1.0",
               "sine", "880", "vol", "0.5")
    r, rate, samples = run_heard(sb, game)
    heard = Heard(r, rate, samples)
    # A stream whose queued blocks ran out (a stalled tick, or the mixer catching up in a burst) goes
    # quiet until its next blocks are queued: its sound may come in parts.
    check(len(heard.sounds) >= 3, "three sounds heard: %r" % heard.sounds, r)
    (s0, s1), (a0, a1), *stream = heard.sounds
    seeked, = logged(r, "SEEKED")
    read_tick, read = logged(r, "READ")
    # The playtime read two ticks after the seek is 1.5 plus what the mixer played since the seek.
    lo = 1.5 + heard.at(read_tick) - heard.at(seeked + 1) - SLOP
    hi = 1.5 + heard.at(read_tick) - heard.at(seeked) + SLOP
    check(lo <= read <= hi, "playtime reads the position after the seek: %.3f, not within %.3f to %.3f"
          % (read, lo, hi), r)
    # Where the 440 Hz part gives way to the 880 Hz part: the seek, found in 10 ms steps. What
    # follows is the file's last 0.5 s, sample-exact; the switch came in the passes after SEEKED.
    switch = next(t / 100 for t in range(int(s0 * 100) + 1, int(s1 * 100))
                  if frequency(rate, samples, t / 100, t / 100 + 0.02) > 660)
    check(abs((s1 - switch) - 0.5) <= 0.03, "after the seek the last 0.5 s played: %.3f" % (s1 - switch), r)
    heard.check_between(switch, seeked, seeked + 1, "the seek", SLOP + 0.01)
    before, after = frequency(rate, samples, s0 + 0.03, switch - 0.03), frequency(rate, samples, switch + 0.03, s1 - 0.03)
    check(abs(before - 440) <= 2 and abs(after - 880) <= 2, "440 Hz, then 880 Hz: %.1f %.1f" % (before, after), r)
    check(abs((a1 - a0) - 0.5) <= 0.03, "the Array plays 0.5 s: %.3f" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.03, a1 - 0.03)
    check(abs(f - 330) <= 2, "at 330 Hz: %.2f" % f, r)
    # Measured over the stretches between the moments the stream ran dry (shorter ones than
    # segments() tells apart leave a few exact zeros in what it joins).
    runs = [run for piece in stream for run in unbroken(rate, samples, *piece)]
    played = sum(end - begin for begin, end in runs)
    check(abs(played - 0.5) <= 0.03, "the callable's five blocks play 0.5 s: %.3f in %r" % (played, runs), r)
    c0, c1 = max(runs, key=lambda s: s[1] - s[0])
    f = frequency(rate, samples, c0 + 0.03, c1 - 0.03)
    check(abs(f - 550) <= 2, "at 550 Hz (odd-length stereo blocks cut to whole frames): %.2f" % f, r)


def test_a_sound_started_beside_a_slow_stream_is_heard_from_its_beginning(sb):
    game = sequencer_game(sb, """
# Silence, but each block takes 0.15 s to make. The tone is started in the same pass, before it.
class Slow
  def initialize
    @calls = 0
  end

  def call
    @calls += 1
    return nil if @calls > 3
    done = Time.now.to_f + 0.15
    nil while Time.now.to_f < done
    [0.0] * 2205
  end
end

def tick args
  seq args, [
    [->(a) {
       a.audio[:tone] = { input: "sounds/tone.wav" }
       a.audio[:slow] = { input: [1, 22050, Slow.new] }
     },
     ->(a, t) { !a.audio[:tone] && !a.audio[:slow] }],
  ]
end
""")
    make_sound(sb, game, "sounds/tone.wav", "synth", "1.0", "sine", "440", "vol", "0.5")
    r, rate, samples = run_heard(sb, game)
    heard = Heard(r, rate, samples)
    check(len(heard.sounds) == 1, "one sound heard: %r" % heard.sounds, r)
    (a0, a1), = heard.sounds
    check(abs((a1 - a0) - 1.0) <= 0.03, "the tone played whole: %.3f s" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.05, a1 - 0.05)
    check(abs(f - 440) <= 2, "440 Hz: %.2f" % f, r)


def test_a_stream_that_runs_dry_while_its_next_block_is_made_plays_every_block(sb):
    game = sequencer_game(sb, """
# Four 0.1 s blocks, each at its own pitch; from the third on each takes 0.25 s to make, so the two
# queued blocks have played out before the next one is handed over.
class Pitches
  HZ = [300, 500, 700, 900]

  def initialize
    @calls = 0
  end

  def call
    @calls += 1
    hz = HZ[@calls - 1]
    return nil unless hz
    if @calls > 2
      done = Time.now.to_f + 0.25
      nil while Time.now.to_f < done
    end
    2205.times.map { |i| 0.4 * Math.sin(2 * Math::PI * hz * i / 22050) }
  end
end

def tick args
  seq args, [
    [->(a) { a.audio[:pitches] = { input: [1, 22050, Pitches.new] } },
     ->(a, t) { !a.audio[:pitches] }],
  ]
end
""")
    r, rate, samples = run_heard(sb, game)
    heard = Heard(r, rate, samples)
    runs = [run for piece in heard.sounds for run in unbroken(rate, samples, *piece)]
    # Each run is whole blocks (a source that ran dry starts again with its next block).
    blocks = [begin + 0.1 * i for begin, end in runs for i in range(int(round((end - begin) / 0.1)))]
    heard_hz = [round(frequency(rate, samples, b + 0.02, b + 0.08)) for b in blocks]
    check(len(blocks) == 4 and all(abs(f - hz) <= 3 for f, hz in zip(heard_hz, [300, 500, 700, 900])),
          "the four blocks in order: %r Hz in %r" % (heard_hz, runs), r)


def test_a_new_entry_past_its_end_and_a_stream_that_first_answers_empty_play_in_full(sb):
    game = sequencer_game(sb, STREAM + """
def tick args
  seq args, [
    [->(a) { a.audio[:late] = { input: "sounds/tone.wav", playtime: 5.0 } },
     ->(a, t) { !a.audio[:late] }],
    [->(a) { a.audio[:stream] = { input: [1, 22050, Stream.new(1, 2, :over)] } },
     ->(a, t) { !a.audio[:stream] }],
  ]
end
""")
    make_sound(sb, game, "sounds/tone.wav", "synth", "1.0", "sine", "440", "vol", "0.5")
    r, rate, samples = run_heard(sb, game)
    heard = Heard(r, rate, samples)
    check(len(heard.sounds) >= 2, "both sounds heard: %r" % heard.sounds, r)
    (a0, a1), stream = heard.sounds[0], heard.sounds[1:]
    check(abs((a1 - a0) - 1.0) <= 0.03, "the entry added past its end played its whole 1.00 s: %.3f" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.05, a1 - 0.05)
    check(abs(f - 440) <= 2, "440 Hz: %.2f" % f, r)
    # A mixer that catches up after a stall on a loaded machine may run the stream's queue dry for a
    # moment: the blocks then sound in more than one piece, all of them together 0.5 s.
    runs = [run for piece in stream for run in unbroken(rate, samples, *piece)]
    played = sum(b - a for a, b in runs)
    check(abs(played - 0.5) <= 0.03, "the stream's five blocks after two empty answers play 0.5 s: %r" % runs, r)
    b0, b1 = max(runs, key=lambda s: s[1] - s[0])
    f = frequency(rate, samples, b0 + 0.03, b1 - 0.03)
    check(abs(f - 550) <= 2, "at 550 Hz: %.2f" % f, r)


def test_without_a_playback_device_sounds_still_run_in_real_time(sb):
    game = sb.game(main_rb="""
def tick args
  now = Time.now.to_f
  $max_gap = [$max_gap || 0.0, now - $last].max if $added && $last
  $last = now
  if Kernel.tick_count == 2
    args.audio[:tone] = { input: "sounds/tone.wav" }
    $added = Time.now.to_f
  end
  if $added && !args.audio[:tone] && !$gone
    $gone = Time.now.to_f - $added
    puts "GONE #{$gone}"
    puts "MAXGAP #{$max_gap}"
    $qvk.request_quit
  end
  $qvk.request_quit if $added && Time.now.to_f - $added > 60
end
""")
    make_sound(sb, game, "sounds/tone.wav", "synth", "0.5", "sine", "440")
    r, _, _ = run_heard(sb, game, drivers="no-such-driver")
    check("No audio playback device; sound is mixed and discarded." in r.log(), "fallback reported", r)
    gone = game_lines(r, "GONE")
    check(gone, "the sound ended within 60 s", r)
    # Mixed in time with the clock, not as fast as the machine can: our renderer never runs ahead of
    # the clock. On a loaded machine it falls behind it by as much as the machine stalls it; how
    # closely it keeps time is measured by bench/pacing/work.py no_device_sound.
    gone = float(gone[0].split()[1])
    check(gone >= 0.5, "the sound ended after its length: %.3f s" % gone, r)



def test_a_bad_one_time_sound_is_reported_once_and_a_fixed_main_rb_resumes_the_game(sb):
    # The editor writes the fixed file from the engine's after-tick work, which runs while the game is
    # paused; it writes before that work, so a failing after-tick cannot keep it from writing.
    editor = """
def $qvk.tick_qvk_engine_after
  g = Kernel.global_tick_count
  if g == 150
    puts "FIXING AT #{g}"
    write_file("app/main.rb", read_file("fixed.rb"))
  end
  request_quit if g == 1200
  super
end
"""
    fixed = """
def tick args
  unless $fixed_at
    $fixed_at = Kernel.global_tick_count
    puts "FIXED TICK AT #{$fixed_at}"
  end
  args.outputs.sounds << "sounds/blip.wav"
  $qvk.request_quit if Kernel.global_tick_count > $fixed_at + 30
end
"""
    game = sb.game(main_rb="""
def tick args
  args.outputs.sounds << "sounds/blip.wav" << 42 if Kernel.tick_count == 30
end
""", files={"fixed.rb": fixed, "setup.rb": editor})
    make_sound(sb, game, "sounds/blip.wav", "synth", "0.05", "sine", "440")
    r = sb.run(game, "--eval", "setup.rb", timeout=90, env={"ALSOFT_DRIVERS": "null"})
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("I don't know how to parse 42 into a QVK::Sound." in log, "the bad sound is reported\n" + log, r)
    reports = log.count("Game state and exception will be written to")
    check(reports == 1, "the exception is reported once, not every tick: %d reports" % reports, r)
    fixed_at = [int(t) for t in re.findall(r"FIXED TICK AT (\d+)", log)]
    check(fixed_at and fixed_at[0] > 150, "saving the fixed main.rb resumes the game: %r\n%s" % (fixed_at, log), r)

if __name__ == "__main__":
    main(collect(globals()))
