# The wizard step engine and the publishing wizard, with the runtime's shell replaced by a recorder:
# step results and hooks, the console's exception view, metadata reading, the prompts and their
# prefilled commands, the metadata file written back and the packaging commands.

$clock = 400_000

# The runtime's own shell, before the recorder replaces it: output comes back as text; with its
# exit status, standard error included and an output without a last line feed kept as it is.
$real_shell_output = $qvk.exec("printf '%s' 'shell ok' && printf ' %s' \"$((40 + 2))\"")
$real_shell_statuses = [
  "printf 'one\\ntwo'; exit 3", "echo out; echo err >&2", "printf ''", "sh -c 'kill -9 $$'", "kill -9 $$",
].map { |command| Wizard.new.run_command_status(command) }

# The runtime's shell, URL opener and log replaced by recorders ($commands, $outputs, $urls, $logs).
install_recording_shell

def logged?(text)
  $logs.any? { |_, m| m.include?(text) }
end

def prompt_text
  $qvk.console.current_input_str
end

step(3)
$qvk.console.show
step(30)

class RecordingWizard < Wizard
  attr_reader :calls, :answers

  def initialize(answers)
    @answers = answers
    @calls = []
  end

  def steps
    @answers.keys
  end

  def method_missing(name, *args)
    text = name.to_s
    return super unless text.start_with?("before_", "after_") || @answers.key?(name)
    @calls << name
    value = @answers[name]
    raise value if value.is_a?(Exception)
    value
  end

  def respond_to_missing?(name, include_all = false)
    text = name.to_s
    %w[before_ after_].each { |hook| text = text[hook.length..-1] if text.start_with?(hook) }
    @answers.key?(text.to_sym) || super
  end
end

assert('the runtime runs a command line through the system shell and answers its output') do
  assert_equal("shell ok 42", $real_shell_output)
  assert_equal([["one\ntwo", 3], ["out\nerr\n", 0], ["", 0], ["", 137], ["", nil]], $real_shell_statuses)
end

assert('steps run in order with their hooks; a non-success symbol ends the run and is not recorded') do
  wizard = RecordingWizard.new(one: :success, two: :need_input, three: :success)
  wizard.init_wizard_status
  assert_equal({ result: :not_started, next_step: :two }, wizard.wizard_status[:one])
  assert_equal({ result: :not_started, next_step: :three, previous_step: :one }, wizard.wizard_status[:two])
  assert_equal({ result: :not_started, previous_step: :two }, wizard.wizard_status[:three])
  assert_equal(:need_input, wizard.execute_steps(%i[one two three]))
  assert_equal(%i[before_one one after_one before_two two], wizard.calls)
  assert_equal(:success, wizard.wizard_status[:one][:result])
  assert_equal(:not_started, wizard.wizard_status[:two][:result])
  assert_equal(%i[one two three], wizard.last_executed_steps)
  # Answered: the second pass skips the step already recorded as done.
  wizard.answers[:two] = :success
  wizard.calls.clear
  assert_equal(:success, wizard.execute_steps(%i[one two three]))
  assert_equal(%i[before_one after_one before_two two after_two before_three three after_three], wizard.calls)
  assert_true(logged?("Running step ~:three~ complete."))
end

assert('a step answering nil, false or a text ends the run with the error; other errors are logged too') do
  [nil, false, "ok", RuntimeError.new("disk full")].each do |answer|
    $logs.clear
    wizard = RecordingWizard.new(bad: answer)
    assert_equal(:exception, wizard.execute_steps([:bad]), answer.inspect)
    expected = answer.is_a?(Exception) ? "disk full" : "Step ~:bad~ returned nil. Expected a symbol (:success if everything went well)."
    assert_true($logs.any? { |level, m| level == 4 && m == expected }, answer.inspect)
    assert_false(logged?("Running step ~:bad~ complete."))
  end
end

assert('a wizard exception clears the console and shows its lines and pictures between two rules') do
  console = $qvk.console
  console.add_text("old line")
  picture = { w: 20, h: 10, path: "sprites/square.png" }
  wizard = RecordingWizard.new(check: WizardException.new("* Something is missing.", picture, "** Fix it."))
  assert_equal(:exception, wizard.execute_steps([:check]))
  step(10)
  rule = "=" * console.console_text_width
  assert_false(console.log.include?("old line"))
  shown = console.log.last(5)
  assert_equal([rule, "* Something is missing.", picture[:path], "** Fix it.", rule],
               shown.map { |l| l.is_a?(Hash) ? l[:path] : l })
end

assert('every quoted value reaches the program unchanged through the real shell') do
  ["plain", "two words", "it's", "$(echo no)", "`echo no`", "a\"b", "back\\slash", "semi;colon && x", "",
   "new\nline"].each do |value|
    assert_equal(value, `printf '%s' #{Wizard.shell_quote(value)}`, value.inspect)
  end
end

assert('removing refuses an empty path and the root; other paths are quoted') do
  wizard = ItchWizard.new
  ["", "  ", "/", "//", "/./", "."].each do |path|
    raised = begin
      wizard.remove_path_command(path)
      nil
    rescue WizardException => e
      e
    end
    assert_kind_of(WizardException, raised, path.inspect)
  end
  assert_equal("rm -rf './builds'", wizard.remove_path_command("./builds"))
  assert_equal("rm -rf '/x/it'\\''s dir'", wizard.remove_path_command("/x/it's dir"))
end

assert('metadata lines read as the engine reads them, defaults merged') do
  text = "# a comment\n\n  devid = me \ngametitle = My = Game\n#version=9\n; version=8\nnovalue\r\n" \
         "orientation=portrait\rGameID = First\ngameid=second\n=nokey\n"
  assert_equal({ devid: "me", gametitle: "My = Game", orientation: "portrait", gameid: "second" },
               Wizard.parse_metadata(text))
  assert_equal({}, Wizard.parse_metadata(nil))
  assert_equal({}, Wizard.parse_metadata("=\n = x\n###"))
  assert_equal({ devid: "a_b", version: "1" }, Wizard.parse_metadata("\xEF\xBB\xBFdevid=a\0b\r\nversion = 1"))
  $qvk.write_file("metadata/game_metadata.txt", text)
  assert_equal({ devid: "me", devtitle: "My Name", gameid: "second", gametitle: "My = Game", version: "0.1",
                 icon: "metadata/icon.png", orientation: "portrait" }, ItchWizard.new.get_metadata)
end

assert('a missing metadata file is written blank and read as the defaults') do
  File.delete("#{$qvk.get_game_dir}/metadata/game_metadata.txt")
  assert_nil($qvk.read_file("metadata/game_metadata.txt"))
  assert_equal(Wizard::METADATA_DEFAULTS, ItchWizard.new.get_metadata)
  assert_equal("#devid=myname\n#devtitle=My Name\n#gameid=mygame\n#gametitle=My Game\n#version=0.1\n#icon=metadata/icon.png",
               $qvk.read_file("metadata/game_metadata.txt"))
end

assert('the itch wizard asks for every key in turn, prefilled from the file, and keeps the other lines') do
  $qvk.write_file("metadata/game_metadata.txt",
                  "devid=scripttests\ndevtitle=Script Tests\ngameid=scripttests\n" \
                  "gametitle=Script \"Tests\" \#{x}\n#version=9\nversion=1.0\nicon=icons/i.png\norientation=portrait\n# keep me\n")
  $commands.clear
  $logs.clear
  $outputs["( "] = "packaged\n#{Wizard::STATUS_MARK}0"
  itch = $wizards.itch
  assert_nil(itch.restart)
  assert_true(logged?("* INFO: Contents of metadata/game_metadata.txt:\n#+begin_src txt\n  devid=scripttests\n"))
  answers = [[:devid, "me", '"scripttests"'], [:devtitle, "Me Games", '"Script Tests"'],
             [:gameid, "g1", '"scripttests"'], [:gametitle, "Game One", '"Script \"Tests\" \#{x}"'],
             [:version, "2.0", '"1.0"'], [:icon, nil, '"icons/i.png"']]
  answers.each do |key, answer, prefill|
    assert_equal("$wizards.itch.set_#{key} #{prefill}", prompt_text, key.to_s)
    assert_true(logged?(ItchWizard::PROMPTS[key]), key.to_s)
    step
    itch.send(:"set_#{key}", answer) if answer
  end
  assert_equal(:need_icon, itch.execute_steps(itch.itch_steps))
  step
  itch.set_icon("metadata/icon.png")
  assert_equal("devid=me\ndevtitle=Me Games\ngameid=g1\ngametitle=Game One\nversion=2.0\nicon=metadata/icon.png\n" \
               "orientation=portrait\n# keep me\n", $qvk.read_file("metadata/game_metadata.txt"))
  assert_equal("$wizards.itch.start", prompt_text)
  assert_nil(itch.devid)
  tool = Wizard.shell_quote("#{$qvk.get_base_dir.chomp("/")}/velmorandi-publish")
  assert_equal([Wizard.status_command("#{tool} --only-package #{Wizard.shell_quote(QVK.get_game_dir.chomp("/"))}")],
               $commands)
  assert_equal([ItchWizard::DASHBOARD_URL], $urls)
end

assert('on macOS packaging clears ./builds first and opens it after; unanswered keys are written commented') do
  def $qvk.platform?(tag)
    tag == :mac
  end
  def $qvk.platform
    "Mac OS X"
  end
  $commands.clear
  $urls.clear
  $outputs["( "] = "packaged 3 builds\n#{Wizard::STATUS_MARK}0"
  itch = ItchWizard.new
  itch.devid = "me"
  itch.write_metadata
  assert_equal(:success, itch.deploy)
  tool = Wizard.shell_quote("#{$qvk.get_base_dir.chomp("/")}/velmorandi-publish")
  assert_equal(["rm -rf './builds'", Wizard.status_command("#{tool} --only-package #{Wizard.shell_quote(QVK.get_game_dir.chomp("/"))}"),
                "open ./builds/"], $commands)
  assert_equal([ItchWizard::DASHBOARD_URL, ItchWizard::DASHBOARD_URL], $urls)
  assert_true(logged?("#+begin_src\npackaged 3 builds\n#+end_src"))
  assert_equal("devid=me\n#devtitle=My Name\n#gameid=gameid\n#gametitle=Game Name\n#version=0.1\n" \
               "#icon=metadata/icon.png\norientation=portrait\n# keep me\n", $qvk.read_file("metadata/game_metadata.txt"))
end
