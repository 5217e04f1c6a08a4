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
  [Float::INFINITY, Float::NAN, :"needs quotes", Object.new].each do |bad|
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
