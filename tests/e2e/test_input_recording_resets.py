"""Recordings and replays that restart the game inside a run, through the real engine with test-only
event injection (velmor_input_driver): a recording or a replay the game starts from its own tick
begins where one started from the command line begins, row for row; a recording that spans a reset
(the player's Ctrl+R, Ctrl+R the game sends itself, held or tapped within one tick,
$qvk.reset_next_tick or $qvk.reset from the game) replays to the state it ended in, and so does a
recording of more than a thousand resets; the callbacks scheduled after a start made from a callback
run in the recording or the replay it starts, and the replay reads as the recording. Every wait is a
condition with a generous deadline."""
import os
import re

from harness import check, collect, main, run_plan


def read(path):
    with open(path) as f:
        return f.read()


# What both games below trace: every tick adds 1 to n and draws rand(1000); from the recorded or
# replayed run's tick 0 on, each tick adds a row: the tick, n, the number drawn, Space down and held.
ROWS = """
def add_row(args, t)
  args.state.n ||= 0
  args.state.n += 1
  drawn = rand(1000)
  kb = args.inputs.keyboard
  active = $recording.is_recording? || $recording.is_replaying?
  $rows = [] if t == 0 && active
  $rows << [t, args.state.n, drawn, kb.key_down.space ? 1 : 0, kb.key_held.space ? 1 : 0].join(" ") if $rows && active
end
"""


# A recording or a replay the game starts from its own tick, at tick 5 (plan.txt: "tick" for
# $recording.start(9) with Space sent right after it, "cli" for --record or --replay on the command
# line); its rows are ROWS'. The start is first in tick, so the rest of the starting tick runs after
# it.
STARTED_IN_TICK = ROWS + """
def tick args
  plan = ($plan ||= $qvk.read_file("plan.txt").to_s.strip)
  t = Kernel.tick_count
  idle = !$recording.is_recording? && !$recording.is_replaying?
  if plan == "tick" && t == 5 && idle && !$qvk.cli_arguments.key?(:replay)
    $recording.start(9)
    $qvk.key_down_raw(32, 0)
  end
  $replay.start("rec.txt") if plan == "tick_replay" && t == 5 && idle
  $qvk.key_down_raw(32, 0) if plan == "cli" && t == 0 && $qvk.cli_arguments.key?(:record)
  add_row(args, t)
  return unless $recording.is_recording? && $rows && $rows.size == 31
  $qvk.write_file("rows.txt", $rows.join("\\n"))
  $recording.stop("rec.txt")
  $qvk.request_quit
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("rows.txt", $rows.join("\\n"))
  $qvk.request_quit
end
"""


def test_a_recording_or_a_replay_started_in_tick_begins_where_its_counterpart_begins(sb):
    game = sb.game(main_rb=STARTED_IN_TICK)

    def run(plan, *switches):
        rows, r = run_plan(sb, game, "rows.txt", plan, *switches)
        return rows.split("\n"), r

    # (how the recording starts, how each replay of it starts)
    for record, replays in [(("tick",), [("cli", "--replay", "rec.txt"), ("tick_replay",)]),
                            (("cli", "--record", "--seed", "9"), [("tick_replay",)])]:
        recorded, r = run(*record)
        # The recording's tick 0 is the restarted game's first: n 1, Space just down.
        check(len(recorded) == 31 and recorded[0].startswith("0 1 ") and recorded[0].endswith(" 1 0")
              and recorded[1].startswith("1 2 ") and recorded[1].endswith(" 0 1"),
              "%s: the recorded rows\n%s\n%s" % (record, "\n".join(recorded), read(os.path.join(game, "rec.txt"))), r)
        for replay in replays:
            replayed, r = run(*replay)
            for i, (a, b) in enumerate(zip(recorded, replayed)):
                check(a == b, "recorded by %s, replayed by %s: row %d differs:\nrecorded %s\nreplayed %s"
                      % (record, replay, i, a, b), r)
            check(len(replayed) == len(recorded), "%s replayed by %s: %d rows" % (record, replay, len(replayed)), r)


# A reset inside a recording, whichever way it comes (plan.txt): the player's left Ctrl+R from the
# device ("device", or "device_tap" with R let go before the next tick), $qvk.reset_next_tick from
# the game's own logic, in every run ("reset_next_tick"), Ctrl+R the game sends itself from tick
# ("game_ctrl_r", or "game_tap" with R pressed and let go in that tick), or $qvk.reset in the
# middle of the game's tick, in every run, with X sent right after it while recording ("reset"), at
# tick 10 of the game's first life. In its second life
# the game sends Space at tick 3 and stops at tick 15. Each life begins at tick 0; the end state is
# the life, the tick, the ticks counted and the random numbers summed since the reset, and the
# Space presses seen.
RESET_INSIDE = """
LCTRL = 1073742048

def end_state(args)
  [$life, Kernel.tick_count, args.state.n, args.state.sum, args.state.spaces].join(" ")
end

# The input the game gives itself while recording, first in tick, so that the tick sees it.
def send_input(plan, t)
  if $life == 1 && t == 10
    case plan
    when "device"
      TestInput.push_key(true, LCTRL, 224, 64, 0)
      TestInput.push_key(true, 114, 21, 64, 0)
    when "device_tap"
      TestInput.push_keys([[true, LCTRL, 224, 64], [true, 114, 21, 64], [false, 114, 21, 64]])
    when "game_ctrl_r", "game_tap"
      $qvk.key_down_raw(LCTRL, 64)
      $qvk.key_down_raw(114, 64)
      $qvk.key_up_raw(114, 64) if plan == "game_tap"
    end
  end
  return unless $life == 2
  if t == 0 && plan == "device"
    TestInput.push_key(false, 114, 21, 64, 0)
    TestInput.push_key(false, LCTRL, 224, 0, 0)
  elsif t == 0 && plan == "device_tap"
    TestInput.push_key(false, LCTRL, 224, 0, 0)
  elsif t == 0 && plan == "game_ctrl_r"
    $qvk.key_up_raw(114, 64)
    $qvk.key_up_raw(LCTRL, 0)
  elsif t == 0 && plan == "game_tap"
    $qvk.key_up_raw(LCTRL, 0)
  end
  $qvk.key_down_raw(32, 0) if t == 3
  $qvk.key_up_raw(32, 0) if t == 4
end

def tick args
  plan = ($plan ||= $qvk.read_file("plan.txt").to_s.strip)
  t = Kernel.tick_count
  recording = $recording.is_recording?
  $life = ($life || 0) + 1 if t == 0 && (recording || $recording.is_replaying?)
  send_input(plan, t) if recording
  $qvk.reset_next_tick if plan == "reset_next_tick" && $life == 1 && t == 10
  if plan == "reset" && $life == 1 && t == 10
    $qvk.reset
    $qvk.key_down_raw(120, 0) if recording
  end
  $qvk.key_up_raw(120, 0) if plan == "reset" && recording && $life == 2 && t == 1
  kb = args.inputs.keyboard
  args.state.n ||= 0
  args.state.n += 1
  args.state.sum ||= 0
  args.state.sum += rand(1000)
  args.state.spaces ||= 0
  args.state.spaces += 1 if Kernel.tick_count >= 0 && (kb.key_down.space || kb.key_down.x)
  return unless recording && (($life == 2 && t == 15) || t > 3000 || $life > 2)
  $qvk.write_file("end.txt", end_state(args))
  $recording.stop("rec.txt")
  $qvk.request_quit
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("end.txt", end_state(args))
  $qvk.request_quit
end
"""


def test_a_recording_that_spans_a_reset_replays_to_its_end_state_however_the_reset_came(sb):
    game = sb.game(main_rb=RESET_INSIDE)

    # (plan, ticks counted at the end, keys seen down): $qvk.reset lets the rest of its tick count one
    # more on the new state, and X pressed after it is the new life's first key.
    for plan, n, presses in [("device", 16, 1), ("device_tap", 16, 1), ("reset_next_tick", 16, 1), ("game_ctrl_r", 16, 1),
                             ("game_tap", 16, 1), ("reset", 17, 2)]:
        recorded, r = run_plan(sb, game, "end.txt", plan, "--record", "--seed", "3")
        check(re.fullmatch(r"2 15 %d \d+ %d" % (n, presses), recorded), "%s: the recording ended in its second life "
              "at tick 15 with %d ticks and %d keys seen, got %r" % (plan, n, presses, recorded), r)
        text = read(os.path.join(game, "rec.txt"))
        replayed, r = run_plan(sb, game, "end.txt", plan, "--replay", "rec.txt")
        check(replayed == recorded, "%s: replayed to %r, recorded %r\n%s" % (plan, replayed, recorded, text), r)


# A game that resets itself with Ctrl+R in every life: it presses Ctrl and R in its tick 2 and lets
# them go in the next life's tick 0. It counts its lives and sums its random numbers, and stops in
# tick 5 of life 1,101: the recording holds 1,100 resets.
MANY_RESETS = """
LCTRL = 1073742048

def tick args
  t = Kernel.tick_count
  recording = $recording.is_recording?
  return unless recording || $recording.is_replaying?
  $life = ($life || 0) + 1 if t == 0
  $sum = ($sum || 0) + rand(1000)
  return unless recording
  if t == 0 && $life > 1
    $qvk.key_up_raw(114, 64)
    $qvk.key_up_raw(LCTRL, 0)
  end
  if t == 2 && $life <= 1100
    $qvk.key_down_raw(LCTRL, 64)
    $qvk.key_down_raw(114, 64)
  end
  return unless ($life == 1101 && t == 5) || t > 3000
  $qvk.write_file("end.txt", "#{$life} #{t} #{$sum}")
  $recording.stop("rec.txt")
  $qvk.request_quit
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("end.txt", "#{$life} #{Kernel.tick_count} #{$sum}")
  $qvk.request_quit
end
"""


def test_a_recording_of_more_than_a_thousand_resets_replays_to_its_end(sb):
    game = sb.game(main_rb=MANY_RESETS)
    recorded, r = run_plan(sb, game, "end.txt", "", "--record", "--seed", "4", "--speed", "60")
    text = read(os.path.join(game, "rec.txt"))
    resets = re.findall(r"^\[:ctrl_r_reset, :next_tick, nil, 1, \d+, \d+\]$", text, re.M)
    check(recorded.startswith("1101 5 ") and len(resets) == 1100,
          "the recording ended in life 1101 with 1,100 reset entries: %r, %d entries" % (recorded, len(resets)), r)
    # The sum over the lives differs when the replay resets elsewhere or stops early.
    replayed, r = run_plan(sb, game, "end.txt", "", "--replay", "rec.txt", "--speed", "60")
    check(replayed == recorded, "replayed to %r, recorded %r\n%s" % (replayed, recorded, r.log()), r)
    check("Replay completed [rec.txt]." in r.log(), "the replay completed\n" + r.log(), r)


# Started from a callback (an --eval file's, at tick 3), a recording or a replay restarts the game
# once that pass ends: the callbacks scheduled after the start are the restarted game's, at its
# ticks. The recording's callbacks press Space at tick 10 and let it go at 12; every recorded or
# replayed tick writes a row: the tick, the ticks counted, a random number, Space down and held. The
# game stops the recording at tick 20.
STARTED_FROM_A_CALLBACK = ROWS + """
def tick args
  t = Kernel.tick_count
  add_row(args, t)
  return unless $recording.is_recording? && t == 20
  $qvk.write_file("recorded.txt", $rows.join("\\n"))
  $recording.stop("rec.txt")
  $qvk.request_quit
end

$recording.on_replay_completed_successfully do |args|
  $qvk.write_file("replayed.txt", $rows.join("\\n"))
  $qvk.request_quit
end
"""

RECORD_FROM_A_CALLBACK = """
$qvk.schedule_callback(3) do
  $recording.start 42
  $qvk.schedule_callback(10) { puts "PRESS AT #{Kernel.tick_count}"; $qvk.key_down_raw(32, 0) }
  $qvk.schedule_callback(12) { $qvk.key_up_raw(32, 0) }
  $qvk.on_tick_count(2) { puts "TICK 2 AT #{Kernel.tick_count}" }
end
"""

REPLAY_FROM_A_CALLBACK = """
$qvk.schedule_callback(3) do
  $replay.start "rec.txt"
  $qvk.schedule_callback(15) { puts "REPLAY CALLBACK AT #{Kernel.tick_count}" }
end
"""


def test_callbacks_scheduled_after_a_start_from_a_callback_run_in_the_run_it_starts(sb):
    game = sb.game(main_rb=STARTED_FROM_A_CALLBACK, files={"record.rb": RECORD_FROM_A_CALLBACK,
                                                           "replay.rb": REPLAY_FROM_A_CALLBACK})
    recorded_path, replayed_path = os.path.join(game, "recorded.txt"), os.path.join(game, "replayed.txt")
    r = sb.run(game, "--eval", "record.rb", timeout=120, quit_when=lambda: os.path.exists(recorded_path))
    check(r.returncode == 0 and os.path.exists(recorded_path), "the recording ran", r)
    log = r.log()
    for line in ["[Game] TICK 2 AT 2", "[Game] PRESS AT 10"]:
        check(line in log, "missing %r\n%s" % (line, log), r)
    recorded = read(recorded_path).split("\n")
    text = read(os.path.join(game, "rec.txt"))
    check(len(recorded) == 21 and recorded[0].startswith("0 1 ") and recorded[10].startswith("10 11 ")
          and recorded[10].endswith(" 1 0") and recorded[11].endswith(" 0 1") and recorded[13].endswith(" 0 0"),
          "the recording saw Space down at its tick 10\n%s\n%s" % ("\n".join(recorded), text), r)
    for switches in (("--replay", "rec.txt"), ("--eval", "replay.rb")):
        if os.path.exists(replayed_path):
            os.remove(replayed_path)
        r = sb.run(game, *switches, timeout=120, quit_when=lambda: os.path.exists(replayed_path))
        check(r.returncode == 0 and os.path.exists(replayed_path), "%s: the replay ran" % (switches,), r)
        replayed = read(replayed_path).split("\n")
        for i, (a, b) in enumerate(zip(recorded, replayed)):
            check(a == b, "%s: row %d differs:\nrecorded %s\nreplayed %s\n%s" % (switches, i, a, b, text), r)
        check(len(replayed) == len(recorded), "%s: %d rows replayed" % (switches, len(replayed)), r)
    check("[Game] REPLAY CALLBACK AT 15" in r.log(), "the replay's callback ran\n" + r.log(), r)


if __name__ == "__main__":
    main(collect(globals()))
