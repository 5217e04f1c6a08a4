# The framework's own code that cuts text at a separator or into words answers inside the game's
# tick as it does before the game ticks. In the tick, String#split is the engine's native one, which
# drops trailing empty fields also with a limit of -1 and cuts at every single space (runs of blanks
# and tabs left in place); each place below is given a text whose last field is empty, or text with
# runs of blanks, tabs or leading blanks, and is called before the first tick and from a real tick.

$clock = 700_000

# A guide page with headings written with a tab and with runs of blanks.
$qvk.write_file("docs/words_in_tick.md", "# Words\n\n##\tTabbed\none\n\n##  Two  blanks\ntwo\n")
REPLAY_STOPPED_LATE = "replay_version 2.2\nstopped_at\t99999999\nseed 1\n"

# A documented class of one topic, for a search typed with a tab between its words.
module WordsInTickDocs
  extend Docs

  def self.docs_sheets
    "* Sprite sheets\nDraw one cell of a sheet.\n"
  end
end

# [place, what it is given, its answer before the first tick and inside a tick alike]
FIELD_CASES = [
  ["QVK::Text.fields", -> { QVK::Text.fields("a,b,,", ",") }, ["a", "b", "", ""]],
  ["QVK::Text.fields, a space separator", -> { QVK::Text.fields(" a  b ", " ") }, ["", "a", "", "b", ""]],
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
  ["QVK::Text.words", -> { QVK::Text.words(" a  b\tc\n") }, ["a", "b", "c"]],
  ["String.wrapped_lines: two blanks where the line breaks", -> { "hello  world foo".wrapped_lines(11) },
   ["hello\n", "world foo\n"]],
  ["String.wrapped_lines: a long line's indentation and inner blanks",
   -> { String.wrapped_lines("    indented  words here", 14) }, ["    indented\n", "words here\n"]],
  ["QVK::Runtime.__parse_cli_pairs__: a value with two blanks",
   -> { QVK::Runtime.__parse_cli_pairs__("/opt/velmorandi mygame --eval my  notes.rb --speed 3 ") },
   [["velmorandi", "mygame"], ["eval", "my  notes.rb"], ["speed", "3"]]],
  ["an accessibility notification's time on screen: words with two blanks between",
   lambda do
     outputs = QVK::Outputs.new(args: $qvk.args)
     entry = { a11y_text: "Level  two  begins", a11y_notification_target: "", a11y_created_global_at: 0,
               a11y_notification_debounce: 0 }
     outputs.a11y_notification_queue << { a11y_id: "n", a11y_entry: entry }
     outputs.__a11y_dequeue__(1000)
     outputs.instance_variable_get(:@a11y_dequeue_at) - 1000
   end, 90],
  ["QVK::Runtime#autocomplete_parse: a tab before the word at the cursor",
   -> { $qvk.autocomplete_parse(text: "x =\tfoo.ba", index: 10).values_at(:token, :dot) }, ["foo.ba", "ba"]],
  ["DocsOrganizer.get_docsify_content: a heading written with a tab",
   -> { DocsOrganizer.get_docsify_content(path: "docs/words_in_tick.md", heading_level: 2, heading_include: "Tabbed") },
   "** Tabbed\none\n"],
  ["DocsOrganizer.get_docsify_content: a heading with runs of blanks",
   -> { DocsOrganizer.get_docsify_content(path: "docs/words_in_tick.md", heading_level: 2, heading_include: "Two") },
   "** Two blanks\ntwo"],
  ["Docs#docs_search: words typed with a tab between them",
   -> { WordsInTickDocs.__docs_search_results__("sheets\tsprite") }, ["* Sprite sheets [[WordsInTickDocs.docs_sheets]]"]],
  ["QVK::Recording.parse_replay: a stopped_at line written with a tab",
   lambda do
     QVK::Recording.parse_replay(REPLAY_STOPPED_LATE, "late.txt")
   rescue RuntimeError => e
     e.message.include?("ends the replay 100000000 ticks after the file's last entry (tick -1)")
   end, true],
]

# The answers of every case, each call's exception standing for its answer.
def field_answers
  FIELD_CASES.map do |_place, call, _expected|
    begin
      call.call
    rescue Exception => e
      e
    end
  end
end

# Before the first tick String#split is still the interpreter's own.
$split_before_ticking = "a  b".split(" ")
$field_answers_before_ticking = field_answers
step(2)

assert('each place gives its answer before the game ticks') do
  assert_equal(["a", "b"], $split_before_ticking, "the interpreter's split was in place")
  FIELD_CASES.each_with_index do |(place, _call, expected), i|
    assert_equal(expected, $field_answers_before_ticking[i], place)
  end
end

assert('each place gives the same answer inside a real tick') do
  $field_answers = nil
  def tick(args)
    $field_answers ||= field_answers
  end
  step
  def tick(args); end
  assert_true("a,b,,".split(",", -1) == ["a", "b"], "the native split is in place")
  FIELD_CASES.each_with_index do |(place, _call, expected), i|
    assert_equal(expected, $field_answers && $field_answers[i], place)
  end
end
