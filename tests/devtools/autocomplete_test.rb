# Editor completion through the runtime: member completion of framework objects, constants and
# entities under args.state, word completion over the text, cursor positions across lines.

$clock = 500_000
step(3)

module CompletionProbe
  def self.probe_alpha; end
  def self.probe_beta; end
end

def suggest(text, index = text.length)
  $qvk.suggest_autocompletion(text: text, index: index).map(&:to_s)
end

assert('after a dot: members of args, of a constant and of an entity under args.state') do
  player = QVK::OpenEntity.new
  player.hp = 3
  player.name = "hero"
  $qvk.args.state.player = player
  assert_true((%w[inputs outputs state] - suggest("  args.")).empty?, suggest("args.").inspect)
  assert_equal(%w[hp name], suggest("foo = args.state.player.").sort)
  assert_true(suggest("CompletionProbe.").include?("probe_alpha"))
  assert_equal(%w[x y point], suggest("args.inputs.mouse.click."))
  assert_true(suggest("args.state.").include?("player"))
end

assert('elsewhere: the words of the text, without integers, comments and ignored words') do
  assert_equal(%w[x y +], suggest("x = 1\ny = x +"))
  assert_equal(%w[speed sp], suggest("# a comment here\nspeed = 4 # fast\nend\nsp"))
  assert_equal([], suggest("x = 1\n# args."))
end

assert('the cursor line and column follow the index across lines') do
  text = "aa\nbb.cc\nargs.state.x"
  parse = $qvk.autocomplete_parse(text: text, index: 3 + 6 + 5)
  assert_equal("args.", parse[:word])
  assert_equal(9, parse[:previous_line][:sum])
  assert_equal(%w[args state], $qvk.autocomplete_parse(text: text, index: text.length)[:dots][0, 2])
  assert_nil($qvk.autocomplete_parse(text: "abc", index: 10)[:cursor_line])
  assert_equal([], suggest("abc", 10))
end

assert('filtering drops quoted, punctuated, numeric, ignored and duplicate names') do
  keys = [:a, "\"q\"", "'s", "x,y", "#c", "42", "end", :a, "entity_id", "b"]
  assert_equal(%w[a b], $qvk.autocomplete_filter_methods(keys))
  assert_equal(%w[a], $qvk.autocomplete_filter_methods(keys, :b))
end

assert('nothing in the text is run') do
  $completion_ran = nil
  suggest("$completion_ran = 1\n($completion_ran = 2).")
  suggest("Kernel.")
  assert_nil($completion_ran)
end
