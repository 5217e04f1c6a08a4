"""Sound through args.audio on the real executable, heard through OpenAL Soft's wave output: each game
plays its sounds one after the other with silence between, ends itself, and the test measures the
WAV file the mixer wrote. Fixtures are made here with sox, oggenc and lame."""
import os
import re
import subprocess

from harness import check, collect, main
from wav_measure import frequency, read_wav, rms, segments


def make_sound(sb, game, rel, *sox_args, encoder=None):
    """Writes game/rel with sox (through a WAV and oggenc or lame for Ogg and MP3)."""
    out = os.path.join(game, rel)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    wav = out if encoder is None else out + ".src.wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav] + list(sox_args), check=True)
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


def tick_gap(r):
    """The longest time between two ticks while the game's steps ran: a loaded machine runs the
    simulation late, and the sync (which ends and restarts sounds) runs with it."""
    return max(1 / 60, float(game_lines(r, "MAXGAP")[0].split()[1]))


# Plays its steps one after the other: each step is a lambda that starts something and a lambda that
# says when it is over; between steps the game waits 0.4 s of silence.
SEQUENCER = """
$t0 = nil
def say *parts
  puts parts.join(" ")
end

def seq args, steps
  $step ||= 0
  $wait_until ||= Time.now.to_f + 0.5
  return if Time.now.to_f < $wait_until
  step = steps[$step]
  unless step
    say "MAXGAP", $max_gap
    $qvk.request_quit
    return
  end
  now = Time.now.to_f
  $max_gap = [$max_gap || 0.0, now - $last_tick].max if $started && $last_tick
  $last_tick = now
  unless $started
    $started = Time.now.to_f
    step[0].call(args)
    return
  end
  if step[1].call(args, Time.now.to_f - $started)
    $step += 1
    $started = nil
    $wait_until = Time.now.to_f + 0.4
  end
end
"""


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
    game = sb.game(main_rb=SEQUENCER + """
def tick args
  seq args, [
    [->(a) { a.audio[:tone] = { input: "sounds/tone.wav" } },
     ->(a, t) { a.audio[:tone] ? false : (say("GONE", t); true) }],
    [->(a) { a.audio[:half] = { input: "sounds/tone.wav", gain: 0.5 } },
     ->(a, t) { !a.audio[:half] }],
  ]
end
""")
    make_sound(sb, game, "sounds/tone.wav", "synth", "1.0", "sine", "440", "vol", "0.5")
    r, rate, samples = run_heard(sb, game)
    segs = segments(rate, samples)
    check(len(segs) == 2, "two sounds heard: %r" % segs, r)
    (a0, a1), (b0, b1) = segs
    check(abs((a1 - a0) - 1.0) <= 0.03, "played 1.00 s: %.3f" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.05, a1 - 0.05)
    check(abs(f - 440) <= 2, "440 Hz: %.2f" % f, r)
    ratio = rms(rate, samples, b0 + 0.1, b1 - 0.1) / rms(rate, samples, a0 + 0.1, a1 - 0.1)
    check(abs(ratio - 0.5) <= 0.02, "gain 0.5 halves the RMS: %.4f" % ratio, r)
    gone = float(game_lines(r, "GONE")[0].split()[1])
    # The pass after the end deletes the key; the game sees it at its next tick. The wave output's
    # mixer catches up after a stall on a loaded machine, so a sound that starts while it is behind
    # plays its second in less wall time: the lower bound leaves room for that, not for an early end.
    check(0.75 <= gone <= 1.0 + 2 * tick_gap(r) + 0.03,
          "the key went away when the sound ended: after %.3f s (ticks %.3f s apart at most)" % (gone, tick_gap(r)), r)


def test_ogg_loops_at_its_period_deleting_silences_and_mp3_plays_1khz(sb):
    game = sb.game(main_rb=SEQUENCER + """
def tick args
  seq args, [
    [->(a) { a.audio[:loop] = { input: "sounds/blip.ogg", looping: true } },
     ->(a, t) { t > 2.3 ? (a.audio.delete(:loop); true) : false }],
    [->(a) { a.audio[:hum] = { input: "sounds/hum.ogg", looping: true } },
     ->(a, t) { t > 0.7 ? (a.audio.delete(:hum); say("DELETED", t); true) : false }],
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
    segs = segments(rate, samples)
    blips = [s for s in segs if s[1] - s[0] < 0.2]
    check(len(blips) >= 4, "the Ogg sound played again and again: %r" % segs, r)
    periods = [b[0] - a[0] for a, b in zip(blips, blips[1:])]
    # The sync restarts an ended looping sound at its next step: within one tick of its end, plus the
    # mixer's own update. A loaded machine may also stall the mixer thread now and then (it reports
    # the end late), so single periods get 0.1 s more; the typical one does not.
    slack = tick_gap(r) + 0.03
    typical = sorted(periods)[len(periods) // 2]
    check(all(0.49 <= p <= 0.5 + slack + 0.1 for p in periods) and 0.49 <= typical <= 0.5 + slack,
          "onsets at the 0.5 s period: %r (ticks %.3f s apart at most)" % (periods, tick_gap(r)), r)
    longs = [s for s in segs if s[1] - s[0] >= 0.2]
    check(len(longs) == 2, "the hum and the MP3 follow: %r" % segs, r)
    (h0, h1), (m0, m1) = longs
    deleted = float(game_lines(r, "DELETED")[0].split()[1])
    check(abs((h1 - h0) - deleted) <= tick_gap(r) + 0.03,
          "deleting the key silenced it within a tick: heard %.3f s, deleted after %.3f s" % (h1 - h0, deleted), r)
    f = frequency(rate, samples, m0 + 0.05, m1 - 0.05)
    check(abs(f - 1000) <= 2, "the MP3 tone is 1 kHz: %.2f" % f, r)


def test_playtime_seeks_and_procedural_sources_play_their_samples(sb):
    game = sb.game(main_rb=SEQUENCER + """
def tone_samples hz, rate, seconds
  (rate * seconds).to_i.times.map { |i| 0.4 * Math.sin(2 * Math::PI * hz * i / rate) }
end

""" + STREAM + """
def tick args
  seq args, [
    [->(a) { a.audio[:seek] = { input: "sounds/two.wav" } },
     ->(a, t) {
       e = a.audio[:seek]
       if e && t > 0.3 && !$seeked
         e[:playtime] = 1.5
         $seeked = t
         say "SEEKED", t
       end
       say("READ", e[:playtime]) if e && $seeked && !$read && t > $seeked + 0.1 && ($read = true)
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
    segs = segments(rate, samples)
    check(len(segs) == 3, "three sounds heard: %r" % segs, r)
    (s0, s1), (a0, a1), (c0, c1) = segs
    seeked = float(game_lines(r, "SEEKED")[0].split()[1])
    read = float(game_lines(r, "READ")[0].split()[1])
    # 0.1 s after the seek the mixer has usually moved on; on a loaded machine it may not have yet.
    check(1.5 <= read < 1.8, "playtime reads the position after the seek: %.3f" % read, r)
    # Where the 440 Hz part gives way to the 880 Hz part: the seek. What follows is the file's last
    # 0.5 s, sample-exact; what came before lasted about as long as the game waited.
    switch = next(t / 100 for t in range(int(s0 * 100), int(s1 * 100))
                  if frequency(rate, samples, t / 100, t / 100 + 0.02) > 660)
    check(abs((s1 - switch) - 0.5) <= 0.03, "after the seek the last 0.5 s played: %.3f" % (s1 - switch), r)
    check(abs((switch - s0) - seeked) <= tick_gap(r) + 0.1,
          "440 Hz until the seek: %.3f for a seek at %.3f" % (switch - s0, seeked), r)
    before, after = frequency(rate, samples, s0 + 0.03, switch - 0.03), frequency(rate, samples, switch + 0.03, s1 - 0.03)
    check(abs(before - 440) <= 2 and abs(after - 880) <= 2, "440 Hz, then 880 Hz: %.1f %.1f" % (before, after), r)
    check(abs((a1 - a0) - 0.5) <= 0.03, "the Array plays 0.5 s: %.3f" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.03, a1 - 0.03)
    check(abs(f - 330) <= 2, "at 330 Hz: %.2f" % f, r)
    check(abs((c1 - c0) - 0.5) <= 0.03, "the callable's five blocks play 0.5 s: %.3f" % (c1 - c0), r)
    f = frequency(rate, samples, c0 + 0.03, c1 - 0.03)
    check(abs(f - 550) <= 2, "at 550 Hz (odd-length stereo blocks cut to whole frames): %.2f" % f, r)


def test_a_new_entry_past_its_end_and_a_stream_that_first_answers_empty_play_in_full(sb):
    game = sb.game(main_rb=SEQUENCER + """
""" + STREAM + """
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
    segs = segments(rate, samples)
    check(len(segs) >= 2, "both sounds heard: %r" % segs, r)
    (a0, a1), stream = segs[0], segs[1:]
    check(abs((a1 - a0) - 1.0) <= 0.03, "the entry added past its end played its whole 1.00 s: %.3f" % (a1 - a0), r)
    f = frequency(rate, samples, a0 + 0.05, a1 - 0.05)
    check(abs(f - 440) <= 2, "440 Hz: %.2f" % f, r)
    # A mixer that catches up after a stall on a loaded machine may run the stream's queue dry for a
    # moment: the blocks then sound in more than one piece, all of them together 0.5 s.
    heard = sum(b - a for a, b in stream)
    check(abs(heard - 0.5) <= 0.03, "the stream's five blocks after two empty answers play 0.5 s: %r" % stream, r)
    b0, b1 = max(stream, key=lambda s: s[1] - s[0])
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
  $qvk.request_quit if $added && Time.now.to_f - $added > 10
end
""")
    make_sound(sb, game, "sounds/tone.wav", "synth", "0.5", "sine", "440")
    r, _, _ = run_heard(sb, game, drivers="no-such-driver")
    check("No audio playback device; sound is mixed and discarded." in r.log(), "fallback reported", r)
    gone = game_lines(r, "GONE")
    check(gone, "the sound ended within 10 s", r)
    # Our renderer never runs ahead of the clock; on a loaded machine it may fall behind it.
    gone = float(gone[0].split()[1])
    check(0.5 <= gone <= 1.5, "the sound ended after its length: %.3f s" % gone, r)


if __name__ == "__main__":
    main(collect(globals()))
