# The framework's own code that cuts text at a separator answers inside the game's tick as it does
# before the game ticks. In the tick, String#split is the engine's native one, which drops trailing
# empty fields also with a limit of -1; each place below is given a text whose last field is empty
# and is called from a real tick.

$clock = 700_000
step(2)

# [place, what it is given, expected answer (the interpreter's own split gives it before a tick)]
FIELD_CASES = [
  ["QVK::Text.fields", -> { QVK::Text.fields("a,b,,", ",") }, ["a", "b", "", ""]],
  ["QVK::Text.fields, separator of two characters", -> { QVK::Text.fields("a::b::", "::") }, ["a", "b", ""]],
  ["QVK::Backup.parse_change_line: a fourth, empty field",
   -> { QVK::Backup.parse_change_line("tmp/src_backup/src_backup_app_main.rb, 1772703000, app/main.rb,") },
   "it has 4 fields where a change has 3 (copy, time, source path)"],
  ["QVK::Backup.parse_change_line: an empty source path",
   -> { QVK::Backup.parse_change_line("tmp/src_backup/src_backup_app_main.rb,1772703000,") }, "it names no source path"],
  ["Wizard.shell_quote: a value ending in a quote", -> { Wizard.shell_quote("qgame'") }, "'qgame'\\'''"],
  ["Wizard.shell_quote through the real shell", -> { `printf '%s' #{Wizard.shell_quote("qgame''")}` }, "qgame''"],
  ["QVK::Api#url_decode: blanks at the end", -> { QVK::Api.new.url_decode(nil, "a+b++") }, "a b  "],
  ["QVK::Recording.shown_line: a NUL at the end", -> { QVK::Recording.shown_line("[:key_down_raw, 1\0\0") },
   "[:key_down_raw, 1\\0\\0"],
  ["QVK::Console::Prompt.identifier_chain: a dot at the end",
   -> { QVK::Console::Prompt.identifier_chain("$qvk.") }, nil],
  ["QVK::TextureAtlas.atlas_file_entry: a name ending in a dot",
   -> { QVK::TextureAtlas.atlas_file_entry("sprites/hero.png.", "sprites").values_at(:basename, :extension) },
   ["hero.png", ""]],
  ["QVK::TextureAtlas.atlas_file_entry: a name ending in @",
   -> { QVK::TextureAtlas.atlas_file_entry("sprites/hero@200@.png", "sprites").values_at(:atlas_basename, :atlas_scale_enum) },
   [nil, nil]],
]

assert('each place answers inside a real tick as the interpreter split answers') do
  $field_answers = nil
  def tick(args)
    $field_answers ||= FIELD_CASES.map do |_place, call, _expected|
      begin
        call.call
      rescue Exception => e
        e
      end
    end
  end
  step
  def tick(args); end
  assert_true("a,b,,".split(",", -1) == ["a", "b"], "the native split is in place")
  FIELD_CASES.each_with_index do |(place, _call, expected), i|
    assert_equal(expected, $field_answers && $field_answers[i], place)
  end
end
