# Saving and loading the game state as text: round trips, the literal-only reader, refused values.

def fresh_state
  QVK::OpenEntity.new
end

assert('a state saves as its literal text and loads back as an entity') do
  state = fresh_state
  state.score = 10
  text = $qvk.serialize_state(state)
  assert_true(text.start_with?("{"), text)
  assert_true(text.include?(":score=>10"), text)
  assert_true(text.include?(":entity_id"), text)
  loaded = $qvk.deserialize_state(text)
  assert_kind_of(QVK::OpenEntity, loaded)
  assert_equal(10, loaded.score)
end

assert('nested entities, shared references and every literal kind round trip') do
  state = fresh_state
  state.player = state.new_entity(:player, x: 1, y: -2.5, name: "say \"hi\"\n", alive: true, dead: false, none: nil)
  shared = [1, 2, 3]
  state.a = shared
  state.b = shared
  state.items = [:sword, { kind: :key, count: 2 }, [1, [2, [3]]]]
  text = $qvk.serialize_state(state)
  loaded = $qvk.deserialize_state(text)
  assert_equal(1, loaded.player.x)
  assert_equal(-2.5, loaded.player.y)
  assert_equal("say \"hi\"\n", loaded.player.name)
  assert_equal([true, false, nil], [loaded.player.alive, loaded.player.dead, loaded.player.none])
  assert_equal(state.items, loaded.items)
  assert_kind_of(QVK::OpenEntity, loaded.player)
  assert_true(loaded.a.equal?(loaded.b), "the two attributes still share one Array")
  assert_equal(QVK::Codegen.eval_hash(text), QVK::Codegen.eval_hash($qvk.serialize_state(loaded)), "saving the loaded state writes the same data")
end

assert('text that is not a literal fails to load and runs nothing') do
  $state_ran = nil
  ['{ a: 1 + 1 }', '{ a: `touch ran` }', '{ a: ($state_ran = 1) }', '{ a: $qvk.request_quit }'].each do |text|
    e = assert_raise(RuntimeError) { $qvk.deserialize_state(text) }
    assert_true(e.message.start_with?("Failed to eval: #{text}. "), e.message) if e
    assert_true(e.message.end_with?(".\nSerialization data may be corrupt."), e.message) if e
  end
  e = assert_raise(RuntimeError) { $qvk.deserialize_state('{ a: 1 + 1 }') }
  assert_true(e.message.include?("NODE_CALL (26)"), e.message) if e
  assert_nil($state_ran)
end

assert('values the reader cannot read back make the save fail instead of writing bad text') do
  [Float::INFINITY, Float::NAN, :"$1", Object.new].each do |bad|
    state = fresh_state
    state.value = bad
    assert_raise(ArgumentError) { $qvk.serialize_state(state) }
  end
  looped = [1]
  looped << looped
  assert_raise(ArgumentError) { $qvk.serialize_state({ a: looped }) }
end

assert('a loaded tick_count sets the tick and must be an Integer') do
  before = Kernel.tick_count
  $qvk.deserialize_state('{ :tick_count=>1234, :x=>1 }')
  assert_equal(1234, Kernel.tick_count)
  Kernel.tick_count = before
  assert_raise(ArgumentError) { $qvk.deserialize_state('{ :tick_count=>12.5 }') }
end

assert('paths, missing files and the size flag') do
  assert_nil($qvk.deserialize_state("no_such_state.txt"))
  assert_equal({ a: 1 }, $qvk.deserialize_state("{ a: 1 }"))
  path = "tmp_state_test.txt"
  state = fresh_state
  state.big = "x" * 25_000
  $serialize_state_serialization_too_large = nil
  text = $qvk.serialize_state(path, state)
  assert_true($serialize_state_serialization_too_large)
  assert_equal(text, $qvk.read_file(path))
  assert_equal("x" * 25_000, $qvk.deserialize_state(path).big)
end

assert('save_state writes the state to a dated file and to game_state.txt; load_state reads it back') do
  args = $qvk.args
  kept = args.state
  args.state = fresh_state
  args.state.score = 77
  before = Time.now.to_i
  $qvk.save_state
  after = Time.now.to_i
  latest = $qvk.read_file("game_state.txt")
  dated = (before..after).map { |t| $qvk.read_file("game_state_#{t}.txt") }.compact
  assert_equal([latest], dated)
  args.state = fresh_state
  $qvk.load_state
  assert_equal(77, args.state.score)
  args.state = kept
end

assert('saved text reads back as the very value written, whatever its Floats, Symbols and Strings') do
  cases = {
    floats: [1e100, 1e22, 0.1 + 0.2, 123456789.123456789, 2.0**62, -0.0, 1e-300, 1.7976931348623157e308, 100.0, -2.5],
    symbols: [:a?, :b!, :c=, :Const, :_x1, :@ivar, :@@cvar, :$global, :nil, :if, :$_, :$__x],
    # Written in their inspect form: operators, quoted names, the special globals.
    other_symbols: [:+, :-, :*, :**, :/, :%, :[], :[]=, :<=>, :==, :===, :!=, :=~, :!~, :!, :<, :<=, :<<, :>>,
                    :-@, :+@, :~, :`, :"two words", :"", :"a\"b", :"\xff\n", :"9a", :"A?", :"@1", :"a=b",
                    :$~, :$0, :$", :$=, :$,],
    other_keys: { :* => 1, :[] => 2, :<= => 3, :! => 4, :"two words" => 5, :$= => 6, :== => 7, :> => 8 },
    strings: [(0..255).map(&:chr).join, "\#{not code}", "\#@x \#$y", "tab\tquote\"back\\slash"],
    keys: { a?: 1, b!: 2, :c= => 3, :@d => 4, nil => 5, 1.5 => 6, "s" => 7, [1, [2]] => 8, { k: 1 } => 9, 1e100 => 10 },
  }
  cases.each do |name, value|
    text = $qvk.serialize_state(value)
    back = $qvk.deserialize_state(text)
    assert_equal(value.inspect, back.inspect, "#{name}: #{text}")
  end
  assert_equal("{:op=>:+, :name=>:\"two words\", :* =>:[]=, :\"a b\"=>:$~}",
               $qvk.serialize_state({ op: :+, name: :"two words", :* => :[]=, :"a b" => :$~ }))
  zero = $qvk.deserialize_state($qvk.serialize_state([-0.0]))
  assert_equal("-0.0", zero.first.to_s, "the sign of a negative zero survives")
end

assert('values the reader could not read back make the save fail, naming where they are') do
  deep = []
  99.times { deep = [deep] } # 100 Arrays, the innermost empty
  assert_equal(deep, $qvk.deserialize_state($qvk.serialize_state(deep)), "100 levels save and load")
  cases = [
    [{ a: [1, { b: :"$1" }] }, "state[:a][1][:b] is the Symbol :$1, which saved state text cannot hold"],
    [{ :"&&" => 1 }, "state key is the Symbol :&&, which saved state text cannot hold"],
    [{ g: :"$-w" }, "state[:g] is the Symbol :$-w, which saved state text cannot hold"],
    [{ g: :"$_1an" }, "state[:g] is the Symbol :$_1an, which saved state text cannot hold: the interpreter reads \"$_\""],
    [{ x: [0, 1e400] }, "state[:x][1] is Infinity, which saved state text cannot hold"],
    [{ x: [-Float::INFINITY] }, "state[:x][0] is -Infinity, which saved state text cannot hold"],
    [{ n: [1, Float::NAN] }, "state[:n][1] is NaN, which saved state text cannot hold"],
    [{ Float::NAN => 1 }, "state key is NaN, which saved state text cannot hold"],
    [Float::NAN, "state is NaN, which saved state text cannot hold"],
    [[deep], "state#{'[0]' * 100} nests deeper than 100 levels, which saved state text cannot hold"],
    [{ o: Object.new }, "state[:o] is a Object, which saved state text cannot hold"],
  ]
  cases.each do |value, message|
    e = assert_raise(ArgumentError) { $qvk.serialize_state(value) }
    assert_true(e.message.start_with?(message), "#{message}\n#{e.message}") if e
  end
end

assert('texts of any size are read: a 100,000-element Array and a Hash of 40,000 pairs') do
  array = (0...100_000).map { |i| i.even? ? i : "s#{i}" }
  assert_equal(array, QVK::Codegen.eval_hash($qvk.serialize_state(array)))
  hash = {}
  40_000.times { |i| hash["k#{i}"] = [i, i * 0.5] }
  assert_equal(hash, QVK::Codegen.eval_hash($qvk.serialize_state(hash)))
  # Operator, quoted and special-global Symbols are read directly too, not by the bounded parser.
  symbols = Array.new(30_000) { |i| { [:+, :"a b", :$~][i % 3] => [:[]=, :"", :!][i % 3] } }
  assert_equal(symbols, QVK::Codegen.eval_hash($qvk.serialize_state(symbols)))
end

# "{1.0=>0, 2.0=>1, ...}": Floats whose hash codes are all alike in this interpreter, as Symbols' are.
def float_keys_text(n, from = 1)
  "{" + (0...n).map { |i| "#{i + from}.0=>#{i}" }.join(", ") + "}"
end

assert('texts whose Symbols or alike-hashed keys would take the interpreter seconds are refused, saying which and where') do
  run = "unmade#{rand(1 << 30)}"  # names this VM has not made yet
  cases = [
    [float_keys_text(4097), "The Hash on line 1 of the text has 4097 Symbol or Float keys. Saved state holds at most 4096 in one Hash:"],
    ["[1,\n" + ([float_keys_text(2500)] * 3).join(",\n") + "]",
     "The Hash on line 4 of the text has 2500 Symbol or Float keys; with the text's other Hashes of more than 128 " \
     "such keys, they take as long to build as one Hash of 4331. Saved state holds at most 4096 in one Hash, or " \
     "Hashes that take as long together:"],
    ["[\n" + (0...2049).map { |i| ":#{run}n#{i}" }.join(",\n") + "]",
     "The text makes more than 2048 new Symbols (the 2049th on line 2050); saved state makes at most 2048."],
    # A form the direct reader leaves to the parser is refused the same way.
    ["{'a'=>1, " + float_keys_text(4097)[1..-1], "The Hash on line 1 of the text has 4097 Symbol or Float keys."],
  ]
  cases.each do |text, message|
    e = assert_raise(RuntimeError) { QVK::Codegen.eval_hash(text) }
    assert_true(e.message.include?(message), "#{message}\n#{e.message}") if e
  end
  # Within the limits: one Hash of 4096, and any number of Hashes of 128 or fewer.
  assert_equal(4096, QVK::Codegen.eval_hash(float_keys_text(4096)).length)
  assert_equal(300, QVK::Codegen.eval_hash("[" + ([float_keys_text(128)] * 300).join(", ") + "]").length)
end

assert('values whose text would be refused are refused when saving, naming where they are') do
  hash = {}
  4097.times { |i| hash[i + 1.0] = i }
  e = assert_raise(ArgumentError) { $qvk.serialize_state({ level: { tiles: hash } }) }
  assert_true(e.message.start_with?("state[:level][:tiles] is a Hash with 4097 Symbol or Float keys, more than saved " \
                                    "state holds in one Hash (4096)"), e.message) if e
  hash.delete(4097.0)
  assert_equal(hash, QVK::Codegen.eval_hash($qvk.serialize_state(hash)))
  names = (0...2049).map { |i| :"written#{i}" }
  e = assert_raise(ArgumentError) { $qvk.serialize_state({ names: names }) }
  assert_true(e.message.start_with?("state[:names][2047] is the Symbol :written2047, the 2049th different Symbol in " \
                                    "the value, and saved state holds at most 2048"), e.message) if e
  assert_equal({ n: names[0, 2047] }, QVK::Codegen.eval_hash($qvk.serialize_state({ n: names[0, 2047] })))
end

assert('hand-written forms read as the parser reads them: labels, line breaks, comments, trailing commas') do
  text = "# saved by hand\n{ name: \"x\", list: [\n  1,\n  2, # two\n],\n  \"k\" => :v?, z: nil }\n"
  assert_equal({ name: "x", list: [1, 2], "k" => :v?, z: nil }, QVK::Codegen.eval_hash(text))
  # Other literal forms go through the parser, which reads a bounded number of values.
  assert_equal(["a"] * 100, QVK::Codegen.eval_hash("[" + (["'a'"] * 100).join(", ") + "]"))
  e = assert_raise(RuntimeError) { QVK::Codegen.eval_hash("[" + (["'a'"] * 20_000).join(", ") + "]") }
  assert_true(e.message.include?("holds more than 10000 values"), e.message) if e
end

# The runtime's log lines ([level, message]) written while the block runs.
def capture_runtime_log
  logs = []
  $qvk.singleton_class.send(:define_method, :__log__) { |_subsystem, level, message| logs << [level, message.to_s]; nil }
  begin
    yield
  ensure
    $qvk.singleton_class.send(:remove_method, :__log__)
  end
  logs
end

assert('a save to a path the engine refuses writes nothing, claims nothing and says why') do
  [["../up.txt", "climbs out of its directory"], ["saves/../../up.txt", "climbs out of its directory"],
   ["/tmp/velmor_state_abs.txt", "is absolute"], ["", "is empty"]].each do |path, why|
    text = nil
    logs = capture_runtime_log { text = $qvk.serialize_state(path, { a: 1 }) }
    assert_equal("{:a=>1}", text, path)
    assert_equal(1, logs.length, "#{path}: #{logs.inspect}")
    level, message = logs[0]
    assert_equal(3, level, "#{path}: a warning")
    assert_true(message.start_with?("State with length of 7 was not saved to file #{path} (") && message.include?(why) &&
                message.include?("save_state_test.rb:"), message)
  end
  assert_false(File.exist?("/tmp/velmor_state_abs.txt"))
end

# Leaves a directory named game_state.txt in the test's game directory (removed with it): runs last.
assert('save_state reports a file it could not write as not saved') do
  args = $qvk.args
  kept = args.state
  args.state = fresh_state
  # A directory stands where the save goes (the earlier save left a file there).
  File.delete(File.join($qvk.get_game_dir, "game_state.txt")) if $qvk.stat_file("game_state.txt")
  assert_true($qvk.write_file("game_state.txt/blocker", "x"))
  logs = capture_runtime_log { $qvk.save_state }
  args.state = kept
  saved = logs.select { |_, m| m.include?(" saved to file game_state_") }
  refused = logs.select { |_, m| m.include?("not saved to file game_state.txt") }
  assert_equal(1, saved.length, logs.inspect)
  assert_equal(1, refused.length, logs.inspect)
  assert_equal(3, refused[0][0])
  assert_true(refused[0][1].include?("writing the file failed"), refused[0][1])
  assert_false(logs.any? { |_, m| m.include?("saved to file game_state.txt.") }, logs.inspect)
end
