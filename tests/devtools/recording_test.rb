# Recording and replay driven through the runtime's real passes and event bridge: the replay file
# reader (entries, versions, errors), recording (what is kept, the file written), replay (events
# sent back at their ticks with Integer key codes, live input dropped, completion), and the engine's
# own generator.

$clock = 500_000

def step_until(limit = 600)
  limit.times do
    return true if yield
    step
  end
  yield
end

BACKTICK = 96
W = 119

step(3)
def tick(args); end
step(2)
rec = $recording

assert('entry lines read back as the values the bridge gave, in every form the file holds') do
  [
    ['[:key_down_raw, 119, 0, 2, 1, 130]',
     { name: :key_down_raw, value_1: 119, value_2: 0, value_3: nil, value_count: 2, id: 1, tick: 130 }],
    ['[:key_down_raw, 0x77, 0, 2, 1, 130]',
     { name: :key_down_raw, value_1: 119, value_2: 0, value_3: nil, value_count: 2, id: 1, tick: 130 }],
    ['[:mouse_move, 640.5, -3, 2, 4, 7]',
     { name: :mouse_move, value_1: 640.5, value_2: -3, value_3: nil, value_count: 2, id: 4, tick: 7 }],
    ['[:mouse_wheel, 0, 1, false, 3, 5, -1]',
     { name: :mouse_wheel, value_1: 0, value_2: 1, value_3: false, value_count: 3, id: 5, tick: -1 }],
    ['[:mouse_wheel, 0.5, -1.25, true, 3, 5, 9]',
     { name: :mouse_wheel, value_1: 0.5, value_2: -1.25, value_3: true, value_count: 3, id: 5, tick: 9 }],
    ['[:textinput, "a, [b]\\" \\\\ \\xC3\\xA9", nil, 1, 2, 3]',
     { name: :textinput, value_1: "a, [b]\" \\ \xC3\xA9", value_2: nil, value_3: nil, value_count: 1, id: 2, tick: 3 }],
    ['[:finger_down, 7, 1e2, 2.5e-1, 3, 8, 11]',
     { name: :finger_down, value_1: 7, value_2: 100.0, value_3: 0.25, value_count: 3, id: 8, tick: 11 }],
    ['[:ctrl_r_reset, :now, nil, 1, 3, -1]',
     { name: :ctrl_r_reset, value_1: :now, value_2: nil, value_3: nil, value_count: 1, id: 3, tick: -1 }],
  ].each do |line, expected|
    assert_equal(expected, QVK::Recording.parse_entry(line, "r.txt", 5), line)
  end
end

assert('a recorded String with commas, brackets, quotes and line breaks survives the file') do
  history = [[:textinput, "x,]\n\"[y\t\\", nil, 1, 1, 4], [:mouse_wheel, 2, -1, true, 3, 2, 4]]
  text = QVK::Recording.replay_text(10, 5, "now", history)
  data = QVK::Recording.parse_replay(text, "r.txt")
  assert_equal([10, 5, "now"], [data[:stopped_at], data[:seed], data[:recorded_at]])
  assert_equal(["x,]\n\"[y\t\\", true], [data[:input_history][4][0][:value_1], data[:input_history][4][1][:value_3]])
end

assert('unreadable files and lines raise, naming what is wrong and the line') do
  # [file text, message, line the error names]
  good = "replay_version 2.1\nstopped_at 10\nseed 1\n"
  [
    ["replay_version 1.0\nseed 1\n", "is not compatible with this version", 1],
    [good + "garbage\n", "I don't know how to parse garbage.", 4],
    [good + "[:key_down_raw, 1, 2, 3, 4]\n", "The replay file r.txt, line 4, holds an entry of 5 values: " \
                                          "[:key_down_raw, 1, 2, 3, 4]. An entry has 6 values", 4],
    [good + "\n[:key_down_raw, 1, 2, 3, 4, 5, 6, 7]\n", "line 5, holds an entry of 8 values", 5],
    [good + "[:mouse_wheel, 1, 2, 3, 4]\n", "line 4, holds an entry of 5 values: [:mouse_wheel, 1, 2, 3, 4]", 4],
    ["", "The replay file r.txt is empty", nil],
    [" \r\n\n", "The replay file r.txt is empty", nil],
    [good + "[:textinput, \"a, nil, 1, 2, 3]\n", "it is not a complete Array literal (the reader says: line 1:", 4],
    [good + "[:key_down_raw, 119, 0, 2, 1, 130] trailing\n", "it is not a complete Array literal", 4],
    [good + "[:key_down_raw, 119, 0, :two, 1, 130]\n", "its value_count :two is not a whole number", 4],
    [good + "[:exit, 0, nil, 1, 1, 3]\n", "names :exit, which is not an input event", 4],
    [good + "[:reset, 0, nil, 1, 1, 3]\n", "line 4", 4],
    ["replay_version 2.1\nseed 1\n", "has no stopped_at line", nil],
    ["replay_version 2.1\nstopped_at 10\nseed 99999999999999999999999\n", "I don't know how to parse seed", 3],
    [good + "[:key_down_raw, 99999999999999999999999, 0, 2, 1, 3]\n", "it holds a whole number beyond the 64-bit", 4],
    [good + "[:mouse_move, 1, 2, 2, 1, 1e400]\n", "its tick Infinity is not a whole number", 4],
    # value_count, id and tick are whole numbers, written as a recording writes them: never 5.0.
    [good + "[:key_down_raw, 119, 0, 2, 1, 5.5]\n", "Unable to parse replay entry [:key_down_raw, 119, 0, 2, 1, 5.5]: " \
                                                 "its tick 5.5 is not a whole number: a recording writes its tick as one", 4],
    [good + "[:key_down_raw, 119, 0, 2, 1.0, 5]\n", "its id 1.0 is not a whole number", 4],
    [good + "[:key_down_raw, 119, 0, 2.0, 1, 5]\n", "its value_count 2.0 is not a whole number", 4],
    [good + "[:textinput, [\"a\"], nil, 1, 1, 3]\n", "its value 2 is Array, not a plain value", 4],
    [good + "[:textinput, {a: 1}, nil, 1, 1, 3]\n", "its value 2 is Hash, not a plain value", 4],
    [good + "[:textinput, \"\#{1}\", nil, 1, 1, 3]\n", "it holds an interpolation (\#{...}), which a replay never", 4],
    [good + "[:textinput, :\"a\#{1}\", nil, 1, 1, 3]\n", "it holds an interpolation", 4],
    [good + "[:textinput, `ls`, nil, 1, 1, 3]\n", "it holds a command in backticks, which a replay never runs", 4],
    [good + "[:textinput, %x(ls), nil, 1, 1, 3]\n", "it holds a command in backticks", 4],
    [good + "[:textinput, 1..2, nil, 1, 1, 3]\n", "it holds an expression (NODE_DOT2) where only plain values", 4],
    [good + "[:key_down_raw, 119\0, 0, 2, 1, 3]\n", "r.txt is not a text file: line 4 holds a NUL byte (byte 59 ", 4],
    ["\xEF\xBB\xBFreplay_version 2.1\n[:textinput, \"#{'a' * (1 << 20)}\", nil, 1, 1, 3]\n",
     "r.txt, line 2, is longer than 1 MiB", 2],
    [good + "[:key_down_raw, 0x77, 0, 2, 1, 1]\n" * 1001, "line 1004, is the 1001th entry written in a form a " \
                                                        "recording never writes", 1004],
    # What a recording never writes: reset kinds but :next_tick and :now, other reset forms, ticks
    # before -1, a stopped_at more than an hour of ticks after the last entry.
    [good + "[:ctrl_r_reset, :bogus, nil, 1, 1, 3]\n", "line 4, holds a reset entry a recording never writes: " \
                                                     "[:ctrl_r_reset, :bogus, nil, 1, 1, 3]. A reset entry is", 4],
    [good + "[:ctrl_r_reset, \"next_tick\", nil, 1, 1, 3]\n", "holds a reset entry a recording never writes", 4],
    [good + "[:ctrl_r_reset, :now, 7, 1, 1, 3]\n", "holds a reset entry a recording never writes", 4],
    [good + "[:ctrl_r_reset, :now, nil, 2, 1, 3]\n", "holds a reset entry a recording never writes", 4],
    [good + "[:ctrl_r_reset, :now, nil, nil, 1, 1, 3]\n", "holds a reset entry a recording never writes", 4],
    [good + "[:ctrl_r_reset, :next_tick, nil, 1, 1, -9]\n", "line 4, holds an entry at tick -9: ", 4],
    [good + "[:key_down_raw, 119, 0, 2, 1, -2]\n", "line 4, holds an entry at tick -2: ", 4],
    [good + "[:key_down_raw, 0x77, 0, 2, 1, -2]\n", "line 4, holds an entry at tick -2: ", 4],
    ["replay_version 2.2\nstopped_at 216100\nseed 1\n[:key_down_raw, 32, 0, 2, 1, 99]\n",
     "r.txt, line 2, stopped_at 216100, ends the replay 216001 ticks after the file's last entry (tick 99)", 2],
    ["replay_version 2.2\nseed 1\nstopped_at 216000\n", "line 3, stopped_at 216000, ends the replay 216001 ticks " \
                                                      "after the file's last entry (tick -1)", 3],
  ].each do |text, message, line|
    error = begin
      QVK::Recording.parse_replay(text, "r.txt")
      nil
    rescue QVK::Recording::ReplayFileError => e
      e
    end
    assert_true(!error.nil? && error.message.include?(message), "#{text.inspect}: #{error.inspect}")
    assert_equal(["r.txt", line], [error.file_name, error.line_number], text.inspect) if error
  end
end

# Every event a replay may send, with values as a recording writes them and its value count.
FITTING_ENTRIES = {
  key_down_raw: ["1081, 0", 2], key_up_raw: ["1073741906, 65535", 2], scancode_down_raw: ["26, 0", 2],
  scancode_up_raw: ["511, 4096", 2], textinput: ['"w", nil', 1], mouse_move: ["640, 360.5", 2],
  mouse_button_pressed: ["1, nil", 1], mouse_button_up: ["3, nil", 1], mouse_pressed: ["10, 20", 2],
  mouse_up: ["10, 20.5", 2], mouse_wheel: ["0.5, -1, false", 3], finger_down: ["1, 0.5, 0.25", 3],
  finger_move: ["1, 0.6, 0.3", 3], finger_up: ["1, nil", 1], ctrl_r_reset: [":now, nil", 1]
}.merge(QVK::Recording::CONTROLLER_EVENTS.map { |name| [name, ["15, nil", 1]] }.to_h).
  merge(QVK::Recording::STICK_EVENTS.map { |name| [name, ["-32768, nil", 1]] }.to_h)

def replay_file_error(text)
  QVK::Recording.parse_replay(text, "r.txt")
  nil
rescue QVK::Recording::ReplayFileError => e
  e
end

assert('an entry that does not give its event what it takes is refused, naming the line and what is wrong') do
  good = "replay_version 2.2\nstopped_at 50\nseed 1\n"
  # [entry line, what the message says]: every event with a count one too few and one too many, and
  # with a value of another kind; then values out of what the event takes.
  rows = []
  FITTING_ENTRIES.each do |name, (values, count)|
    next if name == :ctrl_r_reset # (its own message: above)
    parts = values.split(", ")
    [count - 1, count + 1].each do |wrong|
      rows << ["[:#{name}, #{values}, #{wrong}, 1, 5]", "gives #{name} a value_count of #{wrong}, but #{name} takes #{count}"]
    end
    other = parts[0].start_with?('"') ? "7" : '"x"'
    rows << ["[:#{name}, #{([other] + parts[1..-1]).join(', ')}, #{count}, 1, 5]", "gives #{name} #{other} as its "]
    next if parts.length == 3
    rows << ["[:#{name}, #{parts[0]}, :two, #{count}, 1, 5]", "gives #{name} :two as "]
  end
  rows += [
    ["[:key_down_raw, 1, 2, 2, 1, 5]", "gives key_down_raw the key code 1, which no key has"],
    ["[:key_up_raw, 0x1F, 0, 2, 1, 5]", "gives key_up_raw the key code 31, which no key has"],
    ["[:mouse_move, \"a\", nil, 2, 1, 5]", "gives mouse_move \"a\" as its x (value_1), but mouse_move takes a " \
                                        "number from -2147483648 to 2147483647 there"],
    ["[:mouse_move, 1, 2, 3, 2, 1, 5]", "gives mouse_move 3 as value_3, but mouse_move takes 2 values (x: a number"],
    ["[:mouse_move, 1e300, 2, 2, 1, 5]", "gives mouse_move 1.0e+300 as its x"],
    ["[:mouse_move, 1e400, 2, 2, 1, 5]", "gives mouse_move Infinity as its x"],
    ["[:mouse_button_pressed, 64, nil, 1, 1, 5]", "gives mouse_button_pressed 64 as its button (value_1), but " \
                                                 "mouse_button_pressed takes a mouse button number (a whole number " \
                                                 "from 0 to 63)"],
    ["[:key_down_player_two, 99, nil, 1, 1, 5]", "gives key_down_player_two 99 as its raw_key (value_1)"],
    # Codes no key, scancode or button has, and positions past a stick's range: a device never sends them.
    ["[:key_down_raw, 2147483648, 0, 2, 1, 5]", "gives key_down_raw the key code 2147483648, which no key has"],
    ["[:key_down_raw, 99999999, 0, 2, 1, 5]", "gives key_down_raw the key code 99999999, which no key has"],
    ["[:key_up_raw, -5, 0, 2, 1, 5]", "gives key_up_raw the key code -5, which no key has"],
    ["[:scancode_down_raw, 99999, 0, 2, 1, 5]", "gives scancode_down_raw 99999 as its scancode (value_1), but " \
                                               "scancode_down_raw takes a scancode (a whole number from 0 to 511) there"],
    ["[:key_down_raw, 119, 65536, 2, 1, 5]", "gives key_down_raw 65536 as its modifiers (value_2), but key_down_raw " \
                                            "takes the modifier keys held (a whole number from 0 to 65535) there"],
    ["[:left_analog_x_player_1, 99999999, nil, 1, 1, 5]", "gives left_analog_x_player_1 99999999 as its value " \
                                                         "(value_1), but left_analog_x_player_1 takes a stick position " \
                                                         "(a number from -32768 to 32767) there"],
    # The wheel takes x, y and whether it is inverted, true or false: a count of 2 or 4, or no third value, is damage.
    ["[:mouse_wheel, 0, 1, true, 2, 1, 5]", "gives mouse_wheel a value_count of 2, but mouse_wheel takes 3 values"],
    ["[:mouse_wheel, 0, 1, true, 4, 1, 5]", "gives mouse_wheel a value_count of 4, but mouse_wheel takes 3 values"],
    ["[:mouse_wheel, 0, 1, 3, 1, 5]", "gives mouse_wheel nil as its inverted (value_3), but mouse_wheel takes true or " \
                                     "false there"],
    # Whole numbers are Integers: a recording never writes 26.0 for a scancode, a key or a button.
    ["[:key_down_raw, 119.0, 0, 2, 1, 5]", "gives key_down_raw 119.0 as its key_code (value_1), but key_down_raw takes " \
                                          "a key code"],
    ["[:key_down_raw, 1e30, 0, 2, 1, 5]", "gives key_down_raw 1.0e+30 as its key_code (value_1)"],
    ["[:scancode_up_raw, 26.0, 0, 2, 1, 5]", "gives scancode_up_raw 26.0 as its scancode (value_1)"],
    ["[:key_up_raw, 119, 0.0, 2, 1, 5]", "gives key_up_raw 0.0 as its modifiers (value_2)"],
    ["[:mouse_button_pressed, 1.0, nil, 1, 1, 5]", "gives mouse_button_pressed 1.0 as its button (value_1), but " \
                                                  "mouse_button_pressed takes a mouse button number (a whole number " \
                                                  "from 0 to 63) there"],
    ["[:key_down_player_one, 15.0, nil, 1, 1, 5]", "gives key_down_player_one 15.0 as its raw_key (value_1)"],
  ]
  rows.each do |line, message|
    error = replay_file_error(good + line + "\n")
    assert_true(!error.nil? && error.message.include?("The replay file r.txt, line 4, #{line}, #{message}"),
                "#{line}: #{error.inspect}")
    assert_equal(4, error.line_number, line) if error
  end
end

assert('reset entries read as the recorder writes them, however many, and up to an hour of ticks to the end') do
  resets = (1..1100).map { |i| "[:ctrl_r_reset, :#{i.even? ? 'now' : 'next_tick'}, nil, 1, #{i}, #{i * 3}]\n" }
  data = QVK::Recording.parse_replay("replay_version 2.2\nstopped_at #{3300 + 216_000}\nseed 1\n#{resets.join}", "r.txt")
  history = data[:input_history]
  assert_equal(1100, history.size)
  assert_equal([{ id: 2, name: :ctrl_r_reset, value_1: :now, value_2: nil, value_3: nil, value_count: 1, tick: 6 }],
               history[6])
  assert_equal(:next_tick, history[3300 - 3][0][:value_1])
end

assert('a file with CR LF or CR line ends, or a byte-order mark, reads as the same file with LF line ends') do
  text = "replay_version 2.1\nstopped_at 50\nseed 3\nrecorded_at then\n" \
         "[:key_down_raw, 119, 0, 2, 1, 20]\n\n[:textinput, \"a\\r\", nil, 1, 2, 21]\n"
  lf = QVK::Recording.parse_replay(text, "lf.txt")
  bom = "\xEF\xBB\xBF"
  [text.gsub("\n", "\r\n"), text.gsub("\n", "\r"), bom + text, bom + text.gsub("\n", "\r\n")].each do |other|
    assert_equal(lf, QVK::Recording.parse_replay(other, "other.txt"), other.inspect)
  end
  assert_equal([50, 3, "then", "a\r"], [lf[:stopped_at], lf[:seed], lf[:recorded_at], lf[:input_history][21][0][:value_1]])
end

assert('a 2.0 file gets the positional key after each W, A, S or D key entry, with the same id') do
  text = "replay_version 2.0\nstopped_at 50\nseed 3\nrecorded_at then\n" \
         "[:key_up_raw, 97, 0, 2, 2, 20]\n[:key_down_raw, 119, 64, 2, 1, 20]\n[:key_down_raw, 120, 0, 2, 3, 20]\n"
  list = QVK::Recording.parse_replay(text, "old.txt")[:input_history][20]
  assert_equal([[:key_down_raw, 119, 1], [:scancode_down_raw, 26, 1], [:key_up_raw, 97, 2], [:scancode_up_raw, 4, 2],
                [:key_down_raw, 120, 3]], list.map { |e| [e[:name], e[:value_1], e[:id]] })
  assert_equal(64, list[1][:value_2])
  assert_equal([], QVK::Recording.parse_replay(text.sub("2.0", "2.1"), "new.txt")[:input_history][20]
                   .select { |e| e[:name] == :scancode_down_raw })
end

assert('starting without a seed or twice is refused with a corrective command') do
  rec.start_recording
  assert_false(rec.is_recording?)
  assert_equal("$recording.start rng_seed: 100", $qvk.console.prompt.current_input_str)
  $qvk.console.hide
end

# Each key event as the engine dispatches it: the key event, then the same key's scancode event.
def press_key(down, key, scancode, mod = 0)
  down ? $qvk.key_down_raw(key, mod) : $qvk.key_up_raw(key, mod)
  down ? $qvk.scancode_down_raw(scancode, mod) : $qvk.scancode_up_raw(scancode, mod)
end

ENTER = 13
GRAVE_SCANCODE = 53
ENTER_SCANCODE = 40

assert('a recording keeps the game input with its ticks, not the console key, and writes the file') do
  # The Enter that ran the start command in the console.
  press_key(true, ENTER, ENTER_SCANCODE)
  rec.start(42)
  assert_true(rec.is_recording?)
  first_rand = rand(1_000_000)
  step
  rec.start(43)
  assert_equal("$recording.cancel", $qvk.console.prompt.current_input_str)
  $qvk.console.hide
  step(2)
  # The release of the Enter that ran the start command, when the console had closed already.
  press_key(false, ENTER, ENTER_SCANCODE)
  step
  tick_at_press = Kernel.tick_count
  press_key(true, W, 26)
  $qvk.mouse_wheel(1, 2, true)
  step(2)
  press_key(false, W, 26, 4096)
  step(2)
  toggle_at = Kernel.tick_count
  press_key(true, BACKTICK, GRAVE_SCANCODE)
  $qvk.textinput("`")
  step(3)
  assert_true($qvk.console.visible?)
  press_key(false, BACKTICK, GRAVE_SCANCODE)
  rec.stop_recording("rec.txt")
  assert_false(rec.is_recording?)
  lines = $qvk.read_file("rec.txt").split("\n")
  assert_equal(["replay_version 2.2", "stopped_at #{toggle_at}", "seed 42"], lines[0, 3])
  assert_true(lines[3].start_with?("recorded_at "))
  assert_equal(["[:key_down_raw, 119, 0, 2, 1, #{tick_at_press}]", "[:scancode_down_raw, 26, 0, 2, 2, #{tick_at_press}]",
                "[:mouse_wheel, 1, 2, true, 3, 3, #{tick_at_press}]", "[:key_up_raw, 119, 4096, 2, 4, #{tick_at_press + 2}]",
                "[:scancode_up_raw, 26, 4096, 2, 5, #{tick_at_press + 2}]"],
               lines[4..-1])
  assert_equal($qvk.read_file("rec.txt"), $qvk.read_file("last_replay.txt"))
  # The recording started from the seed: the same seed gives the same first number.
  srand(42)
  assert_equal(first_rand, rand(1_000_000))
  $qvk.console.hide
end

assert('the Enter down when a recording started is neither seen nor recorded, its repeats and release; every later Enter is') do
  step(2)
  rec.start(8)
  # Nothing held Enter: the first one is the player's.
  assert_true(rec.record_input?(:key_down_raw, ENTER, 0))
  rec.cancel
  step(2)
  press_key(true, ENTER, ENTER_SCANCODE)
  rec.start(8)
  step
  keyboard = $qvk.args.inputs.keyboard
  press_key(true, ENTER, ENTER_SCANCODE) # the held key's repeat
  assert_false(keyboard.key_down.enter || keyboard.key_repeat.enter ? true : false)
  press_key(false, ENTER, ENTER_SCANCODE)
  assert_false(keyboard.key_up.enter ? true : false)
  step
  at = Kernel.tick_count
  press_key(true, ENTER, ENTER_SCANCODE)
  step
  press_key(false, ENTER, ENTER_SCANCODE)
  step
  rec.stop_recording("enter.txt")
  assert_equal(["[:key_down_raw, 13, 0, 2, 1, #{at}]", "[:scancode_down_raw, 40, 0, 2, 2, #{at}]",
                "[:key_up_raw, 13, 0, 2, 3, #{at + 1}]", "[:scancode_up_raw, 40, 0, 2, 4, #{at + 1}]"],
               $qvk.read_file("enter.txt").split("\n")[4..-1])
  $qvk.console.hide
  step
end

assert('input sent right after a recording started from tick is recorded for, and seen by, the tick 0 that follows') do
  $start_now = true
  $seen = []
  def tick(args)
    kb = args.inputs.keyboard
    $seen << [Kernel.tick_count, kb.key_down.x, kb.key_held.x] if $recording.is_recording?
    return unless $start_now
    $start_now = false
    $recording.start(5)
    $qvk.key_down_raw(120, 0)
  end
  step
  assert_true(rec.is_recording?)
  step(2)
  # The restarted game's first tick sees X go down (stamped the tick before), the next sees it held.
  assert_equal([[0, -1, false], [1, false, 0]], $seen)
  $qvk.key_up_raw(120, 0)
  step
  rec.stop_recording("from_tick.txt")
  lines = $qvk.read_file("from_tick.txt").split("\n")
  assert_equal(["[:key_down_raw, 120, 0, 2, 1, -1]", "[:key_up_raw, 120, 0, 2, 2, 1]"], lines[4..-1])
  def tick(args); end
  $qvk.console.hide
  step
end

assert('a recording started from tick right after the game reset itself in that tick restarts the game again') do
  step(3)
  $start_now = true
  $seen = []
  def tick(args)
    if $start_now
      $start_now = false
      $qvk.reset
      $recording.start(5)
    end
    args.state.n = (args.state.n || 0) + 1
    $seen << [Kernel.tick_count, args.state.n] if $recording.is_recording? && Kernel.tick_count >= 0
  end
  step(3)
  rec.cancel
  def tick(args); end
  # What the rest of the starting tick did (n 1) is gone: the recording's tick 0 counts from nothing.
  assert_equal([[0, 1], [1, 2]], $seen)
end

assert('a start given up in the tick that asked for it keeps no callbacks apart: the restart drops them, later ones run') do
  [-> { $recording.start(5) }, -> { $replay.start("from_tick.txt") }].each do |start|
    $ran = []
    $start = start
    def tick(args)
      return unless $start
      $start.call
      $start = nil
      $qvk.schedule_callback(1) { $ran << :after_the_start }
      $recording.is_recording? ? $recording.cancel : $replay.stop
    end
    step(2)
    assert_false(rec.is_recording? || rec.is_replaying?)
    $qvk.schedule_callback(Kernel.tick_count + 2) { $ran << :later }
    step(4)
    assert_equal([:later], $ran)
    def tick(args); end
  end
  # (Past the ticks in which a replay cannot start again.)
  step(6)
end

class GameDirs
  def initialize(game, base)
    @game = game
    @base = base
  end

  def get_game_dir = @game
  def get_base_dir = @base
end

assert('the replay command after saving names the game directory as the command line takes it') do
  real = $qvk.instance_variable_get(:@ffi_file)
  begin
    [
      # [game directory, engine directory, the argument]
      ["/opt/engine//mygame", "/opt/engine/", "mygame"],
      ["/opt/engine/samples/pong", "/opt/engine/", "samples/pong"],
      ["/opt/engine/", "/opt/engine/", "."],
      ["../games/x", "/opt/engine/", "../games/x"],
      ["/home/me/my game", "/opt/engine/", "\"/home/me/my game\""],
    ].each do |game, base, argument|
      $qvk.instance_variable_set(:@ffi_file, GameDirs.new(game, base))
      assert_equal(argument, rec.__game_dir_argument__, game)
    end
  ensure
    $qvk.instance_variable_set(:@ffi_file, real)
  end
end

assert('a replay sends each event at its tick with Integer key codes and :replay; live input is dropped') do
  $calls = []
  def tick(args)
    kb = args.inputs.keyboard
    $calls << [Kernel.tick_count, :w] if kb.key_down.w
    $calls << [Kernel.tick_count, :w_scancode] if kb.key_down.w_scancode
    $calls << [Kernel.tick_count, :h] if kb.key_down.h
  end
  $qvk.write_file("play.txt", "replay_version 2.1\nstopped_at 12\nseed 9\nrecorded_at then\n" \
                              "[:key_down_raw, 119, 0, 2, 1, 4]\n[:scancode_down_raw, 26, 0, 2, 2, 4]\n" \
                              "[:key_up_raw, 119, 0, 2, 3, 5]\n[:scancode_up_raw, 26, 0, 2, 4, 5]\n")
  class << $qvk
    alias_method :__test_key_down_raw__, :key_down_raw
    def key_down_raw(key, mod, mode = false)
      ($raw_calls ||= []) << [key, mod, mode]
      __test_key_down_raw__(key, mod, mode)
    end
  end
  $done = nil
  rec.on_replay_completed_successfully { |args| $done = [Kernel.tick_count, args.class] }
  assert_true(rec.start_replay("play.txt", speed: 1))
  assert_true(rec.is_replaying?)
  assert_equal(9, $qvk.seed)
  step(2)
  $qvk.key_down_raw(104, 0) # live "h": dropped
  step_until { $done }
  assert_equal([[5, :w], [5, :w_scancode]], $calls)
  assert_equal([[104, 0, false], [119, 0, :replay]], $raw_calls)
  assert_true($raw_calls[1][0].is_a?(Integer))
  # The recording stopped during its tick 12: the completion block runs once the game ticked it.
  assert_equal([12, QVK::Args], $done)
  assert_true(rec.replay_completed_successfully?)
  assert_false(rec.is_replaying?)
  # The replay's end reset the game: the pass went on with its tick 0.
  assert_equal(0, Kernel.tick_count)
  # Within 5 ticks of the stop a new replay does not start.
  assert_nil(rec.start_replay("play.txt"))
  assert_false(rec.is_replaying?)
  class << $qvk
    alias_method :key_down_raw, :__test_key_down_raw__
  end
  rec.on_replay_completed_successfully {}
end

assert('a 2.2 file resets where its ctrl_r_reset entry says, not at its Ctrl+R keys; a 2.1 file resets at the keys') do
  keys = "[:key_down_raw, 1073742048, 64, 2, 1, 4]\n[:key_down_raw, 114, 64, 2, 2, 4]\n" \
         "[:key_up_raw, 114, 64, 2, 3, 5]\n[:key_up_raw, 1073742048, 0, 2, 4, 5]\n"
  def tick(args)
    $ticks << Kernel.tick_count
  end
  # [version, its reset entry, the game's ticks from the replay's start to its end (stopped_at 14)]
  [["2.1", "", [0, 1, 2, 3, 4] + (0..8).to_a],
   ["2.2", "[:ctrl_r_reset, :next_tick, nil, 1, 5, 7]\n", (0..7).to_a + (0..5).to_a]].each do |version, entry, ticks|
    step(6)
    $qvk.write_file("ctrl_r.txt", "replay_version #{version}\nstopped_at 14\nseed 9\nrecorded_at then\n#{keys}#{entry}")
    $ticks = []
    $done = nil
    rec.on_replay_completed_successfully { |args| $done = $ticks.dup }
    assert_true(rec.start_replay("ctrl_r.txt"))
    step_until { $done }
    assert_equal(ticks, $done, version)
  end
  def tick(args); end
  rec.on_replay_completed_successfully {}
end

assert('a replay draws the replayed pointer, and a click shrinking and fading around the click point for 0.2 s') do
  step(6)
  $qvk.write_file("pointer.txt", "replay_version 2.1\nstopped_at 40\nseed 3\nrecorded_at then\n" \
                                 "[:mouse_move, 100, 200, 2, 1, 2]\n[:mouse_button_pressed, 1, nil, 1, 2, 4]\n" \
                                 "[:mouse_button_up, 1, nil, 1, 3, 6]\n")
  assert_true(rec.start_replay("pointer.txt", speed: 1))
  seen = {}
  30.times do
    step
    borders = $qvk.args.outputs.reserved.select { |p| p.is_a?(Hash) && p[:primitive_marker] == :border }
    seen[Kernel.tick_count] = borders.map { |b| [b[:x], b[:y], b[:w], b[:h], b[:r], b[:a].to_i] }
  end
  # The replayed move in the game's coordinates (y grows upward).
  x = 100
  y = $qvk.args.grid.h - 200
  pointer = [[x - 5, y - 5, 10, 10, 0, 255], [x - 6, y - 6, 12, 12, 255, 255]]
  pressed = seen.keys.find { |t| seen[t].length > 2 }
  assert_true(!pressed.nil?, seen.inspect)
  if pressed
    assert_equal(pointer, seen[pressed - 1], "before the click only the pointer")
    assert_equal(pointer + [[x - 20, y - 20, 40, 40, 0, 255], [x - 21, y - 21, 42, 42, 255, 255]], seen[pressed])
    sizes = (pressed...(pressed + 12)).map { |t| seen[t].length == 4 ? [seen[t][2][2], seen[t][3][2]] : nil }
    assert_true(sizes.all? && sizes.each_cons(2).all? { |a, b| b[0] < a[0] && b[1] < a[1] }, sizes.inspect)
    alphas = (pressed...(pressed + 12)).map { |t| seen[t][2] && seen[t][2][5] }
    assert_true(alphas.each_cons(2).all? { |a, b| a && b && b < a }, alphas.inspect)
    assert_equal(pointer, seen[pressed + 12], "the click's borders are gone after 0.2 s")
  end
  rec.stop_replay
  step(6)
end

assert('replay speed is clamped to 1..60, and a missing file answers false') do
  step(6)
  [[100, 60], [0, 1], [3, 3]].each do |speed, expected|
    rec.start_replay("play.txt", speed: speed)
    assert_equal(expected, $qvk.simulation_speed, "speed #{speed}")
    rec.stop_replay
    step(6)
  end
  assert_false(rec.start_replay("missing.txt"))
  $qvk.console.hide
end

assert('the engine generator leaves the seeded sequence alone') do
  srand(5)
  a = [rand(1000), rand(1000)]
  srand(5)
  rand(1000)
  QVK::Recording.engine_rand(1000)
  QVK::Recording.engine_rand(1000)
  assert_equal(a[1], rand(1000))
end

assert('a queued replay starts at the next tick; its block and on_replay_tick run after every replayed tick') do
  step(6)
  $per_run = []
  $every = 0
  rec.on_replay_tick { |_args| $every += 1 }
  rec.replay_next_tick("play.txt", speed: 2) { |args| $per_run << Kernel.tick_count }
  assert_false(rec.is_replaying?)
  step
  assert_true(rec.is_replaying?)
  assert_equal(2, $qvk.simulation_speed)
  step(2)
  assert_true(rec.is_replaying?)
  assert_true($per_run.length >= 2 && $per_run == ($per_run.first..$per_run.last).to_a, $per_run.inspect)
  assert_equal($per_run.length, $every)
  rec.stop_replay if rec.is_replaying?
  rec.on_replay_tick {}
  rec.instance_variable_set(:@on_replay_tick, nil)
end

assert('a live console key (with Shift too) or left Ctrl+R stops a replay and is then handled; another live key is dropped') do
  [[96, 0, true], [96, 1, true], [114, 64, true], [104, 0, false]].each do |key, mod, stops|
    step(6)
    assert_true(rec.start_replay("play.txt", speed: 1), "the replay for key #{key} starts")
    step
    $qvk.key_down_raw(key, mod)
    assert_equal(!stops, rec.is_replaying?, "key #{key} with modifier #{mod} during a replay")
    $qvk.key_up_raw(key, mod)
    step
    assert_true($console.visible?, "the console key opened the console") if key == 96
    $console.hide if $console.visible?
    rec.stop_replay if rec.is_replaying?
  end
end

# (Last: the events sent leave the pointer and the sticks where they put them.)
assert('every event kind reads with the values it takes, and each is sent to its event without raising') do
  assert_equal(QVK::Recording::REPLAYABLE_EVENTS.sort, FITTING_ENTRIES.keys.sort)
  FITTING_ENTRIES.each do |name, (values, count)|
    line = "[:#{name}, #{values}, #{count}, 1, 5]"
    data = QVK::Recording.parse_replay("replay_version 2.2\nstopped_at 50\nseed 1\n#{line}\n", "r.txt")
    entry = data[:input_history][5][0]
    next if name == :ctrl_r_reset
    sent = [entry[:value_1], entry[:value_2], entry[:value_3]].take(entry[:value_count])
    $qvk.send(name, *sent, :replay)
  end
  step
end
