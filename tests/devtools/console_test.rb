# The developer console driven through the runtime's real passes and event bridge: toggling, the
# log and its repeats, commands and the evaluator's kept locals, history, prompt editing and
# completion, toasts, the menu and printing through the log.

$clock = 300_000

BACKTICK = 96
ENTER = 13
TAB = 9
UP = 1073741906
DOWN = 1073741905
LEFT = 1073741904

def press(key, mod = 0)
  $qvk.key_down_raw(key, mod)
  step
  $qvk.key_up_raw(key, mod)
  step
end

def type_line(text)
  $qvk.textinput(text)
  step
end

def run_command(text)
  type_line(text)
  press(ENTER)
end

step(3)
def tick(args); end
console = $qvk.console

assert('the toggle key opens and closes the console; the game sees no keys while it is open') do
  assert_false(console.visible?)
  $qvk.key_down_raw(BACKTICK, 0)
  $qvk.textinput("`")
  step
  assert_true(console.visible?)
  assert_equal("", console.current_input_str)  # the toggle character is not typed
  $qvk.key_up_raw(BACKTICK, 0)
  step(70)  # slide fully open
  assert_true(console.ready?)
  seen = nil
  $probe_tick = ->(args) { seen = args.inputs.keyboard.key_down.a }
  def tick(args)
    $probe_tick.call(args) if $probe_tick
  end
  $qvk.key_down_raw(97, 0)
  step
  $qvk.key_up_raw(97, 0)
  step
  $probe_tick = nil
  assert_false(seen)
end

assert('a command shows -> and => lines; locals stay between commands and _ is the last result') do
  run_command("1 + 1")
  assert_equal(["-> 1 + 1", "=> 2"], console.log.last(2))
  run_command("a = 5")
  run_command("a + 1")
  assert_equal("=> 6", console.log.last)
  run_command("_")
  assert_equal("=> 6", console.log.last)
  run_command("nil")
  assert_equal("=> nil", console.log.last)
  run_command("args.class")
  assert_equal("=> QVK::Args", console.log.last)
end

assert('the evaluator keeps only the command locals, also those of a command that raised') do
  QVK::ConsoleEvaluator.locals.clear
  assert_equal(5, QVK::ConsoleEvaluator.evaluate("b = 2; b + 3"))
  assert_raise(RuntimeError) { QVK::ConsoleEvaluator.evaluate("c = 7; raise 'no'") }
  assert_equal(7, QVK::ConsoleEvaluator.evaluate("c"))
  keys = QVK::ConsoleEvaluator.locals.keys.sort
  assert_equal([:_, :args, :b, :c, :qvk], keys)
end

assert('errors of any kind print an exception line and leave the console working') do
  [["1 +", "syntax error"], ["undefined_thing_here", "undefined_thing_here"], ["raise 'kaboom'", "kaboom"]].each do |code, word|
    run_command(code)
    at = console.log.rindex("-> #{code}")
    line = console.log[at + 1].to_s
    assert_true(line.start_with?("* EXCEPTION: ") && line.include?(word), "#{code}: #{line}")
    assert_true(console.last_command_errored)
  end
  e = assert_raise(SyntaxError) { QVK::ConsoleEvaluator.evaluate("x = [1,\n2,\n3 +") }
  assert_true(e.message.start_with?("line 3: "), e.message)
  run_command("[1].map { |x| x.no_such_method_here }")
  printed = console.log[(console.log.rindex("-> [1].map { |x| x.no_such_method_here }") + 1)..-1]
  assert_true(printed.any? { |l| l.include?("(eval)") }, printed.inspect)
  assert_false(printed.any? { |l| l.include?("console.rb") || l.include?("runtime.rb") }, printed.inspect)
  run_command("2 * 3")
  assert_equal("=> 6", console.log.last)
  assert_false(console.last_command_errored)
end

def Kernel.hint_probe(n)
  raise ArgumentError, "n must be positive" if n < 0
  n
end

assert('a wrong number of arguments is traced to the method by its class, wording and arity') do
  e = assert_raise(ArgumentError) { QVK::ConsoleEvaluator.evaluate("$qvk.reset(1, 2, 3, 4, 5)") }
  assert_equal("reset", console.wrong_arity_method_name(e))
  e = assert_raise(ArgumentError) { QVK::ConsoleEvaluator.evaluate("Kernel.hint_probe(1, 2)") }
  assert_equal("hint_probe", console.wrong_arity_method_name(e))
  # Another ArgumentError of the same method is no wrong argument count.
  e = assert_raise(ArgumentError) { QVK::ConsoleEvaluator.evaluate("Kernel.hint_probe(-1)") }
  assert_nil(console.wrong_arity_method_name(e))
  e = assert_raise(RuntimeError) { QVK::ConsoleEvaluator.evaluate("raise 'wrong number of arguments: x'") }
  assert_nil(console.wrong_arity_method_name(e))
end

# Documentation for the hint: one topic that names the probe.
module HintProbeDocs
  def docs_hint_probe
    "* Kernel.hint_probe\nTakes one number.\n"
  end
end

class HintProbeDocumented
  extend Docs
  extend HintProbeDocs
end

assert('the documentation hint: printed for a wrong argument count when the guide is beside the engine, else nothing') do
  # This engine has no guide beside it: the exception is printed and nothing else.
  run_command("$qvk.reset(1, 2, 3, 4, 5)")
  printed = console.log[console.log.rindex("-> $qvk.reset(1, 2, 3, 4, 5)")..-1]
  assert_true(printed.any? { |l| l.start_with?("* EXCEPTION: ") }, printed.inspect)
  assert_false(printed.any? { |l| l.include?("FATAL") || l.include?("matches(s) found") }, printed.join("\n"))
  # A fixture guide of one page, searched through a fixture topic: the hint appears once the page
  # can be read, and only for a wrong argument count.
  saved_classes = $docs_classes.dup
  saved_pages = DocsTopics.pages.dup
  $docs_classes.replace([HintProbeDocumented])
  DocsTopics.pages.replace(["hint_probe_guide.md"])
  begin
    [[false, "Kernel.hint_probe(1, 2)", false], [true, "Kernel.hint_probe(1, 2)", true],
     [true, "Kernel.hint_probe(-1)", false]].each do |guide, command, hinted|
      $qvk.write_file("hint_probe_guide.md", "# Hint probe\n") if guide
      run_command(command)
      printed = console.log[console.log.rindex("-> #{command}")..-1]
      hint = "* INFO: 1 matches(s) found in DOCS for ~hint_probe~ (see above)."
      assert_equal(hinted, printed.include?(hint), "guide #{guide}, #{command}: #{printed.join("\n")}")
      assert_true(printed.any? { |l| l.start_with?("* EXCEPTION: ") }, command)
    end
  ensure
    DocsTopics.pages.replace(saved_pages)
    $docs_classes.replace(saved_classes)
  end
end

assert('history: Up recalls older commands, Down returns to the typed text') do
  run_command("x_one = 1")
  run_command("x_two = 2")
  type_line("draft")
  press(UP)
  assert_equal("x_two = 2", console.current_input_str)
  press(UP)
  assert_equal("x_one = 1", console.current_input_str)
  press(DOWN)
  press(DOWN)
  assert_equal("draft", console.current_input_str)
  press(27) # escape clears the prompt
  assert_equal("", console.current_input_str)
  saved = $qvk.ffi_file.read("logs/console_history.txt")
  assert_equal("x_two = 2", saved.split("\n").last)
end

assert('a history file loads newest first without duplicates') do
  $qvk.write_file_root("logs/console_history.txt", "one\ntwo\r\none\n\nthree\nfour\nfive\n")
  fresh = QVK::Console.new
  assert_equal(["five", "four", "three", "one", "two"], fresh.command_history)
end

assert('the same message three times in a row shows once with its count; the log keeps 1001 lines') do
  c = QVK::Console.new
  3.times { c.add_text("same thing") }
  assert_equal(["Console ready.", "same thing (3)"], c.log)
  c.add_text("other")
  c.add_text("same thing")
  assert_equal("same thing", c.log.last)
  1100.times { |i| c.add_text("line #{i}") }
  assert_equal(1001, c.log.length)
  assert_equal("line 1099", c.log.last)
  c.add_text("!c!4 looks like a marker")
  assert_equal("!c!2!c!4 looks like a marker", c.log.last)
end

assert('a repeated message of several lines collapses also once the log is full') do
  c = QVK::Console.new
  1100.times { |i| c.add_text("line #{i}") }
  3.times { c.add_text("first\nsecond") }
  assert_equal(["line 1099", "first", "second (3)"], c.log.last(3))
  assert_equal(1, c.log.count("first"))
  assert_equal(1001, c.log.length)
end

assert('a sprite line with the id of the previous one is replaced in place') do
  c = QVK::Console.new
  c.add_sprite({ id: :chart, path: "a.png", w: 10, h: 10 })
  c.add_sprite({ id: :chart, path: "b.png", w: 10, h: 10 })
  c.add_text("after")
  c.add_sprite({ path: "c.png", w: 5, h: 5 })
  assert_equal(["Console ready.", "b.png", "after", "c.png"], c.log.map { |l| l.is_a?(Hash) ? l[:path] : l })
  assert_true(c.log.last[:id].to_s.start_with?("id_c.png_"))
end

assert('engine log entries reach the console once; what the console prints is not fed back') do
  c = QVK::Console.new
  saved = $qvk.instance_variable_get(:@console)
  $qvk.instance_variable_set(:@console, c)
  begin
    $qvk.new_log_entry(3, 0, "Game", "careful")
    $qvk.new_log_entry(2, 0, "Console", "-> printed by the console")
    assert_equal(["Console ready.", "!c!3careful"], c.log)
  ensure
    $qvk.instance_variable_set(:@console, saved)
  end
end

assert('line colours follow level markers and text markers') do
  c = QVK::Console.new
  colours = { "!c!4boom" => [255, 80, 80], "!c!1dbg" => [0, 255, 0], "* header" => [94, 170, 248],
              "** sub" => [216, 95, 135], "# note" => [0, 200, 100], "it failed badly" => [255, 80, 80],
              "* at main.rb" => [255, 255, 255], ":symbol_code" => [210, 168, 255], "!c!2plain" => [255, 255, 255] }
  colours.each do |line, rgb|
    _text, color = c.send(:line_text_and_color, line)
    assert_equal(rgb, color.to_a[0, 3], line)
  end
end

assert('prompt editing: insert at the cursor, backspace, delete and word movement') do
  prompt = QVK::Console::Prompt.new(font_style: console.font_style, text_color: console.text_color, console_text_width: 100)
  prompt << "foo.bar baz"
  [[:move_cursor_left_word, 8], [:move_cursor_left_word, 7], [:move_cursor_left_word, 4],
   [:move_cursor_right_word, 7], [:move_cursor_home, 0], [:move_cursor_right_word, 3]].each do |move, at|
    prompt.send(move)
    assert_equal(at, prompt.cursor_position, move.to_s)
  end
  prompt.delete
  prompt << ":"
  assert_equal("foo:bar baz", prompt.current_input_str)
  prompt.move_cursor_end
  prompt.backspace
  assert_equal("foo:bar ba", prompt.current_input_str)
end

assert('Tab lists candidates, then cycles them into the line; a writer gets " = "') do
  run_command("$tab_target = Struct.new(:inputs_a, :inputs_b).new(1, 2)")
  console.current_input_str = "$tab_target.inputs_"
  press(TAB)
  assert_true(console.log.any? { |l| l.include?("* AUTOCOMPLETE CANDIDATES: $tab_target.inputs_..") })
  assert_true(console.log.last(3).join("\n").include?("inputs_a"))
  cycle = 5.times.map do
    press(TAB)
    console.current_input_str
  end
  assert_equal(%w[inputs_a inputs_a= inputs_b inputs_b= inputs_a].map { |n| "$tab_target.#{n.sub('=', ' = ')}" }, cycle)
end

assert('Tab evaluates only chains of identifiers') do
  $tab_side_effect = nil
  ["(($tab_side_effect = 1)).", "$qvk.send(:request_quit).", "args.inputs(1).", "\"x\".upcase."].each do |text|
    press(27)
    console.current_input_str = text
    press(TAB)
    assert_nil($tab_side_effect, text)
    assert_false($qvk.quit_requested?, text)
    assert_equal("| (none) |", console.log[-2], text)
    press(27)
  end
end

# Tab on a fresh prompt holding text: what the console printed under its candidates header (nil,
# with a failed assertion, when no header was printed).
def tab_listing(text)
  console = $qvk.console
  press(27)
  console.current_input_str = text
  press(TAB)
  at = console.log.rindex("* AUTOCOMPLETE CANDIDATES: #{text}..")
  assert_true(!at.nil?, "#{text}: #{console.log.last(5)}")
  at && console.log[(at + 1)..-1].join("\n")
end

assert('Tab on a chain with a name that is not a method lists nothing') do
  ["args.inputs.keyboard.foo.ba", "args.inputs.controller_one.foo.", "args.state.no_such_entity.x", "Grid.foo.",
   "Layout.foo.b"].each do |text|
    listed = tab_listing(text)
    next unless listed
    assert_equal("+--------+\n| (none) |\n+--------+", listed, text)
  end
  press(27)
end

assert('Tab completes chains of names through the prompt') do
  $qvk.args.state.tab_hero_hp = 3
  [["args.inputs.keyb", "keyboard"], ["args.state.tab_he", "tab_hero_hp"], ["args.outputs.spr", "sprites"],
   ["$qvk.args.inp", "inputs"], ["Geometry.intersect_r", "intersect_rect?"], ["Geometry.", "line_slope"]].each do |text, name|
    listed = tab_listing(text)
    next unless listed
    assert_false(listed.include?("* BUG"), "#{text}: #{listed}")
    assert_true(listed.include?(" #{name} "), "#{text} lists #{name}: #{listed}")
    press(TAB)
    completed = console.current_input_str
    assert_true(completed.start_with?(text) && completed.length > text.length, "#{text} became #{completed}")
  end
  press(27)
end

assert('one mouse-wheel notch scrolls the log 13 lines, a line a tick; a notch down scrolls back') do
  40.times { |i| console.add_text("wheel line #{i}") }
  console.scroll_to_bottom
  $qvk.mouse_wheel(0, 1)
  step
  assert_equal(1, console.log_offset)
  step(40)
  assert_equal(13, console.log_offset)
  $qvk.mouse_wheel(0, -1)
  step(40)
  assert_equal(0, console.log_offset)
end

assert('an empty candidate list prints the (none) box') do
  prompt = QVK::Console::Prompt.new(font_style: console.font_style, text_color: console.text_color, console_text_width: 100)
  console.add_text("before the box")
  prompt.pretty_print_strings_as_table([])
  assert_equal("+--------+\n| (none) |\n+--------+", console.log.last(3).join("\n"))
  prompt.pretty_print_strings_as_table(%w[ab cde f])
  assert_equal("+-----+-----+-----+\n|  ab | cde |   f |\n+-----+-----+-----+", console.log.last(3).join("\n"))
end

assert('toasts: a second one while showing is ignored; an id toasts once until a reload') do
  console.hide
  step
  console.toast(:first_toast, "hello")
  assert_true(console.currently_toasting?)
  assert_equal(:toast, console.show_reason)
  console.toast(:second_toast, "ignored")
  assert_false(console.log.any? { |l| l.to_s.include?(":second_toast") })
  console.hide
  console.toast(:first_toast, "again")
  assert_true(console.hidden?)
  assert_raise(RuntimeError) { console.toast("not a symbol") }
end

assert('a hot reload counts for its own tick only: a later toast still hides when its time is up') do
  console.hide
  path = "app/reload_probe.rb"
  $qvk.write_file(path, "$reload_probe = 1\n")
  require(path)
  step(61)  # past the reload debounce of a freshly loaded file
  $qvk.write_file(path, "$reload_probe = 22\n")
  $qvk.reload_if_needed(path)
  assert_equal(22, $reload_probe)
  assert_true($qvk.files_reloaded.include?(path))
  step
  assert_equal([[], []], [$qvk.files_reloaded, $qvk.reloaded_files])
  console.toast(:after_reload, "hello")
  assert_true(console.visible?)
  step(6 * 60 + 1)  # a one-line toast shows for 6 seconds
  assert_true(console.hidden?)
end

assert('an exception in the game opens the console over it with a reset command in the prompt') do
  console.hide
  def tick(args)
    raise "game broke" if $break_game
  end
  $break_game = true
  step
  $break_game = false
  assert_true(console.visible?)
  assert_equal(:exception, console.show_reason)
  assert_true(console.current_input_str.start_with?("$qvk.reset"))
  $qvk.reset
  step
  assert_true(console.hidden?)
end

assert('quit in the console requests the engine quit') do
  console.show
  step(70)
  press(27)
  run_command("quit")
  assert_true($qvk.quit_requested?)
  assert_equal("quit", $qvk.ffi_file.read("logs/console_history.txt").split("\n").last)
end

assert('log lines wrap at the width on spaces; a longer word keeps a line of its own') do
  [["", 10, [""]], ["short", 10, ["short"]], ["aaa bbb ccc  ", 7, ["aaa bbb", "ccc"]],
   ["averyveryverylongword x", 5, ["averyveryverylongword", "x"]], ["a b", 0, ["a b"]]].each do |line, width, expected|
    assert_equal(expected, console.wrap(line, width), "#{line.inspect} at #{width}")
  end
end
