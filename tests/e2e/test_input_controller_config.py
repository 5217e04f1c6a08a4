"""The controller set-up screen end to end on the engine with test-only joystick natives
(velmor_input_driver): a virtual arcade stick without a mapping opens the screen; buttons, one axis
both ways, the hat's four directions and Space (skip, then save) answer its questions; the mapping
line lands in "user_controller_mappings.txt" and the stick becomes player one. A second run proves
SDL takes the stored line: the same stick is a controller at once. The driver runs after each
pass (the game's own tick is held while the screen shows); every wait is a condition with a
generous deadline."""
import os

from harness import check, collect, main

# One step at a time: do it, then wait for the screen (or the joystick state) to show it arrived.
DRIVER = """
DEADLINE = 4000
SPACE = [32, 44]

def cc = $qvk.controller_config
def part = cc.current_part
def axis_at?(a, v) = (r = cc.joystick_state[:axes][a]) && r[:currentval] == v
def hat_at?(h, v) = cc.joystick_state[:hats][h] == v
def button_at?(b, v) = cc.joystick_state[:buttons][b] == v

def press_step(b)
  [[-> { TestInput.set_button($jid, b, true) }, ->(p) { part == p + 1 || cc.playing_around }],
   [-> { TestInput.set_button($jid, b, false) }, ->(_) { button_at?(b, false) }]]
end

def axis_step(a, v, advance: false)
  [[-> { TestInput.set_axis($jid, a, v) }, advance ? ->(p) { part == p + 1 } : ->(_) { axis_at?(a, v) }]]
end

def hat_step(v)
  [[-> { TestInput.set_hat($jid, 0, v) }, ->(p) { part == p + 1 }],
   [-> { TestInput.set_hat($jid, 0, 0) }, ->(_) { hat_at?(0, 0) }]]
end

# Releases the engine has delivered, so that the next press cannot share a step with one.
$space_ups = 0
class << $qvk
  def key_up_raw(raw_key, modifier, replay_mode = false)
    $space_ups += 1 if raw_key == 32
    super
  end
end

def space_step(done)
  [[-> { TestInput.push_key(true, *SPACE, 0, 0) }, done],
   [-> { $ups_wanted = $space_ups + 1; TestInput.push_key(false, *SPACE, 0, 0) }, ->(_) { $space_ups == $ups_wanted }]]
end

def skip_step = space_step(->(p) { part == p + 1 })

STEPS =
  (0..3).flat_map { |b| press_step(b) } +                                     # a b x y
  axis_step(0, 100) + axis_step(0, -32768) + axis_step(0, 0, advance: true) + # left stick left
  axis_step(0, 32767) + axis_step(0, 0, advance: true) +                      # left stick right
  skip_step + skip_step +                                                     # left stick up, down
  press_step(4) +                                                             # left stick button
  skip_step + skip_step + skip_step + skip_step +                             # right stick
  (5..9).flat_map { |b| press_step(b) } +                                     # right stick button .. right trigger
  [1, 2, 4, 8].flat_map { |v| hat_step(v) } +                                 # d-pad up, right, down, left
  (10..12).flat_map { |b| press_step(b) } +                                   # back, guide, start
  space_step(->(_) { cc.target && cc.target[0] == -1 })                       # save

def $qvk.tick_qvk_engine_after
  super
  drive
end

def drive
  inputs = $qvk.args.inputs
  $phase ||= :attach
  case $phase
  when :attach
    $jid = TestInput.attach(true, "Arcade, Stick", 2, 16, 1)
    $phase = :screen
  when :screen
    if cc.target && cc.target[0] == $jid && cc.fading == 0
      puts "SCREEN #{cc.target[1][:name]}"
      $step = 0
      $phase = :steps
    end
  when :steps
    if $waiting
      if $waiting.call($waiting_part)
        $waiting = nil
        $step += 1
      end
    elsif $step < STEPS.size
      action, $waiting = STEPS[$step]
      $waiting_part = part
      action.call
    else
      $phase = :player
    end
  when :player
    if inputs.controller_one.connected && cc.target.nil?
      puts "PLAYER ONE #{inputs.controller_one.name}"
      $qvk.request_quit
    end
  end
  if Kernel.global_tick_count > DEADLINE
    puts "TIMEOUT in phase #{$phase} step #{$step} part #{part}"
    $qvk.request_quit
  end
end

def tick args
end
"""

# The second run: the stored line makes the same stick a player controller when it is plugged in.
SECOND = """
def tick args
  $jid ||= TestInput.attach(true, "Arcade, Stick", 2, 16, 1)
  c = args.inputs.controller_one
  if c.connected
    puts "SECOND RUN PLAYER ONE screen=#{$qvk.controller_config.should_tick?}"
    $qvk.request_quit
  end
  if Kernel.tick_count > 3000
    puts "TIMEOUT second run"
    $qvk.request_quit
  end
end
"""


def test_arcade_stick_is_configured_saved_and_becomes_player_one(sb):
    game = sb.game(main_rb=DRIVER)
    r = sb.run(game, timeout=240)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("TIMEOUT" not in log, "every step arrived\n" + log, r)
    check("[Game] SCREEN Arcade, Stick" in log, "the set-up screen took the stick\n" + log, r)
    # The screen's fades are the framework's own: the game never called Easing::ease, so it is not
    # advised about it, neither in the log nor on screen (the console shows the log's lines).
    check("Easing::ease" not in log, "the framework's fade raised the game's notice\n" + log, r)
    check("  Assigned to: player 1" in log and "[Game] PLAYER ONE" in log, "converted to player one\n" + log, r)
    path = sb.path("user_controller_mappings.txt")
    check(os.path.exists(path), "mapping file written next to the engine\n" + log, r)
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n") and data.count(b"\n") == 1, "one line ending CR LF: %r" % data, r)
    fields = data[:-2].decode().split(",")
    check(len(fields[0]) == 32 and fields[0][4:8] == "0000" and fields[1] == "Arcade  Stick" and fields[2] == "platform:Linux",
          "guid, name with its comma blanked, platform: %r" % fields, r)
    expected = ["a:b0", "b:b1", "x:b2", "y:b3", "leftx:a0", "leftstick:b4", "rightstick:b5", "leftshoulder:b6",
                "lefttrigger:b7", "rightshoulder:b8", "righttrigger:b9", "dpup:h0.1", "dpright:h0.2",
                "dpdown:h0.4", "dpleft:h0.8", "back:b10", "guide:b11", "start:b12"]
    check(fields[3:] == expected, "bindings in asking order, skipped ones left out: %r" % fields[3:], r)

    game2 = sb.game(name="again", main_rb=SECOND)
    r2 = sb.run(game2, timeout=120)
    check(r2.returncode == 0, "exit of the second run", r2)
    log2 = r2.log().split("Log started")[-1]  # this run's part of the log
    check("[Game] SECOND RUN PLAYER ONE screen=false" in log2, "SDL took the stored line\n" + log2, r2)
    check("New non-controller joystick connected!" not in log2, "no raw joystick the second time\n" + log2, r2)


if __name__ == "__main__":
    main(collect(globals()))
