# The documentation tools: Markdown sections to outline text, outline text to HTML, topic and class
# order, search, and the help texts that error messages quote. Fixture pages are written to the
# test's game directory, which read_file reads.

FIXTURE = <<~MD
  # Widgets
  Intro with `code` and *stars*.
  <!-- hidden note -->
  <!-- org: :b:bold:/b: -->
  ## spin
  Spins it.<br/>Twice.
  ```ruby
  # a comment, not a heading
  spin!(3)
  ```
  ### spin details
  Deeper.
  ## stop
  Stops it.
MD
$qvk.write_file("widgets.md", FIXTURE)

def section(level, include, depth = 100)
  DocsOrganizer.get_docsify_content(path: "widgets.md", heading_level: level, heading_include: include, max_depth: depth)
end

assert('a Markdown section becomes outline text up to the next heading of its level') do
  [
    [[2, "spin"], "** spin\nSpins it.\nTwice.\n#+begin_src ruby\n  # a comment, not a heading\n  spin!(3)\n#+end_src\n" \
                  "*** spin details\nDeeper."],
    [[2, "spin", 0], "** spin\nSpins it.\nTwice.\n#+begin_src ruby\n  # a comment, not a heading\n  spin!(3)\n#+end_src"],
    [[1, "Widgets", 0], "* Widgets\nIntro with ~code~ and -stars-.\n:b:bold:/b:"],
    [[2, "stop"], "** stop\nStops it."],
    [[2, "missing"], ""],
    [[3, "stop"], ""]
  ].each do |args, expected|
    assert_equal(expected, section(*args), args.inspect)
  end
end

assert('a missing page fails the topic call') do
  raised = begin
    DocsOrganizer.get_docsify_content(path: "no_such_page.md", heading_level: 1, heading_include: "x")
    false
  rescue StandardError
    true
  end
  assert_true(raised)
end

assert('link ids keep the heading stars as dashes') do
  assert_equal("--foo-bar", Docs.__docs_generate_link_id__("* Foo Bar"))
  assert_equal("---foo-bar", Docs.__docs_generate_link_id__("** Foo Bar"))
  assert_equal("--a-b--c-d-", Docs.__docs_generate_link_id__("* A.b (c)d?"))
end

assert('a line formats code, bold, links and images, and escapes markup') do
  [
    ["uses ~tick~ and ~args~", "uses <code>tick</code> and <code>args</code>"],
    ["odd ~tilde", "odd ~tilde"],
    ["a <b> & c", "a &lt;b&gt; &amp; c"],
    [":b:bold:/b: text", "<b>bold</b> text"],
    ["see [[docs.html]] now", "see <a href='docs.html'>docs.html</a> now"],
    ["[[anim.gif]]", "<img src='anim.gif'></img>"],
    ["** Heading", "Heading"],
    ["only [[ opening", "only [[ opening"]
  ].each do |line, expected|
    assert_equal(expected, Docs.__docs_line_to_html__(line, []), line)
  end
end

assert('docs text becomes one page with a table of contents') do
  text = "* Foo Bar\nA paragraph\nthat goes on.\n\n** Sub\n- one\n- two\n\n1. first\n10. tenth\n\n" \
         "#+begin_src\n  x = 1 < 2\n#+end_src\n#+begin_src python\n  y\n#+end_src\n**** Small\n"
  result = Docs.__docs_to_html__(text)
  html = result[:html]
  assert_equal(text, result[:original])
  assert_true(html.include?("<title>Velmorandi Game Toolkit Documentation</title>"))
  assert_true(html.include?("<li><a class='header-1' href='#--foo-bar'>Foo Bar</a></li>\n"))
  assert_true(html.include?("<ul><li><a class='header-2' href='#---sub'>Sub</a></li></ul>"))
  assert_true(html.include?("<h1 id='--foo-bar'>Foo Bar <a style='font-size: small; float: right;' href='#--foo-bar'>link</a></h1> \n"))
  assert_true(html.include?("<p>\nA paragraph that goes on.\n</p>\n"), "paragraph lines are joined")
  assert_true(html.include?("<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n"))
  assert_true(html.include?("<ol>\n<li> first</li>\n<li> tenth</li>\n</ol>\n"), "numbers and dots go, the blank stays")
  assert_true(html.include?("<code class='ruby'>x = 1 &lt; 2\n</code></pre>\n"), "a bare block is ruby")
  assert_true(html.include?("<code class='python'>y\n"))
  assert_true(html.include?("<h4>Small</h4>\n"))
  assert_false(html.include?("header-4"), "h4 has no contents entry")
  assert_true(result[:parse_log].include?("- H1 detected."))
  toc_start = html.index("<div id='table-of-contents'>")
  assert_true(html.index("href='docs.html'>Docs</a>") > toc_start)
  assert_true(html.end_with?("  </body>\n</html>\n"))
end

module FixtureDocs
  def docs_method_sort_order
    [:docs_second, :docs_first, :docs_class]
  end

  def docs_class
    "* Fixture widgets\nAll about them.\n"
  end

  def docs_first
    "* First topic\ntext\n** Inner part\nmore\n"
  end

  def docs_second
    "* Second topic\nother\n"
  end

  def docs_unlisted
    "* Unlisted topic\n"
  end

  def docs_nothing
    nil
  end
end

class FixtureDocumented
  extend Docs
  extend FixtureDocs
end

assert('docs_class comes first, listed topics in order, unlisted ones after, docs_classes last') do
  order = DocsOrganizer.find_methods_with_docs(FixtureDocumented)
  assert_equal([:docs_class, :docs_second, :docs_first], order[0, 3])
  assert_equal([:docs_nothing, :docs_unlisted], order[3, 2].sort)
  assert_equal(5, order.length, "reserved names are never topics")
  lines = FixtureDocumented.docs.split("\n")
  assert_equal("* FixtureDocumented", lines[1])
  assert_equal("** FixtureDocumented.docs_class", lines[2])
  assert_equal("** FixtureDocumented.docs_classes", lines.last)
  assert_true(FixtureDocumented.docs_all.start_with?("* Fixture widgets\n"))
end

assert('a class outside the class order sorts after the ordered ones') do
  DocsOrganizer.sort_docs_classes!
  assert_equal(FixtureDocumented, $docs_classes.last)
  assert_equal(QVK::ReadMe, $docs_classes.first)
  listing = Kernel.docs_classes
  assert_true(listing.start_with?("\n* Documentation\n"))
  assert_true(listing.end_with?("** FixtureDocumented.docs\n"))
end

assert('search finds headings and links them to their topic') do
  [
    ["first topic", "* First topic [[FixtureDocumented.docs_first]]\n** Inner part"],
    ["the of a", nil], # every word is three letters or shorter: no terms, every entry matches
    ["unlisted", "* Unlisted topic [[FixtureDocumented.docs_unlisted]]"],
    ["second", "* Second topic [[FixtureDocumented.docs_second]]"]
  ].each do |words, expected|
    result = FixtureDocumented.docs_search(words)
    if expected
      assert_true(result.include?(expected), "#{words}: #{result}")
    else
      assert_equal(5, result.split("[[FixtureDocumented.").length, result)
    end
    assert_true(result.end_with?("\n* INFO: Search results have been written to docs/search_results.txt."), words)
  end
end

assert('search without a hit, with a block, and without anything') do
  assert_equal("\n* No results found.", FixtureDocumented.docs_search("zebras"))
  by_block = FixtureDocumented.docs_search { |entry| entry.include?("Inner") }
  assert_true(by_block.include?("[[FixtureDocumented.docs_first]]"))
  assert_false(by_block.include?("docs_second"))
  by_pair = FixtureDocumented.docs_search { |_entry, info| info[:m] == :docs_second }
  assert_true(by_pair.include?("[[FixtureDocumented.docs_second]]"))
  assert_equal("\n* No results found.", FixtureDocumented.docs_search { |a, b, c| true })
  help = FixtureDocumented.docs_search
  assert_true(help.start_with?("\n* How To Search The Docs\n"))
end

assert('a wrong argument count in the console prints docs only when they mention the method') do
  saved = $docs_classes.dup
  $docs_classes.replace([FixtureDocumented])
  console = $qvk.console
  before = console.log.length
  error = begin
    $qvk.calcspritebox
  rescue ArgumentError => e
    e
  end
  assert_equal("calcspritebox", console.wrong_arity_method_name(error))
  console.try_search_docs(error)
  assert_equal(before, console.log.length, console.log.last.to_s)
ensure
  $docs_classes.replace(saved)
end

assert('primitive contracts by marker') do
  [[:label, "* :label (if"], [:solid, "* :solid, :border"], [:border, "* :solid, :border"], [:sprite, "* :sprite (if"],
   [:line, "No contract found for primitive line."]].each do |marker, start|
    assert_true(QVK::Help.primitive_contract(marker).start_with?(start), marker.inspect)
  end
  assert_true(QVK::Help.sprite_contract.end_with?("      these values are consulted if :w and :h are nil\n"))
end

class FixtureWithAttributes
  def self.attributes
    [:x, :y]
  end
end

assert('serialisation help shows the attributes as a Hash') do
  assert_equal("{ x: x, y: y }", QVK::Help.code_for_class_attributes_as_hash(FixtureWithAttributes))
  assert_equal("{ }", QVK::Help.code_for_class_attributes_as_hash(String))
  help = QVK::Help.serialization_implementation_help(FixtureWithAttributes)
  assert_true(help.include?("class FixtureWithAttributes\n"))
  assert_true(help.include?("  def serialize\n    { x: x, y: y }\n  end\n\n"))
end

$docs_classes.delete(FixtureDocumented)

module UnshippedDocs
  extend DocsTopics
  docs_section_topic(:docs_class, "docs/no_such_page.md", 1, "Nothing")
end

class UnshippedDocumented
  extend Docs
  extend UnshippedDocs
end

assert('a topic whose page is not there says which page and where the pages are read from, in a search too') do
  [-> { UnshippedDocumented.docs_class }, -> { UnshippedDocumented.docs_search("nothing here") }].each_with_index do |call, i|
    e = assert_raise(RuntimeError) { call.call }
    next unless e
    assert_true(e.message.start_with?("* ERROR: The documentation page docs/no_such_page.md could not be read.\n"),
                "case #{i}: #{e.message}")
    assert_true(e.message.include?("#{$qvk.get_base_dir}docs/"), "case #{i}: #{e.message}")
  end
  $docs_classes.delete(UnshippedDocumented)
end
