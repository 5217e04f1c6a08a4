# The String, Symbol, Hash and Array extensions written in script.

assert('String character editing, wrapping, indentation and justification') do
  cases = [
    ["a".excluding_last_character, ""], ["abc".excluding_last_character, "ab"],
    ["ab".insert_character_at(1, "x"), "axb"], ["abc".excluding_character_at(1), "ac"],
    ["A".char_byte, 65], ["".char_byte, nil], ["save!".without_ending_bang, "save"],
    ["hello world foo".wrapped_lines(11), ["hello world\n", "foo\n"]],
    ["hello world foo".wrap(11), "hello world\nfoo"],
    ["averyveryverylongword x".wrapped_lines(5), ["averyveryverylongword\n", "x\n"]],
    ["x".ljust(5, "ab"), "xabababab"], ["x".rjust(3), "  x"], ["long".ljust(2), "long"],
    ["a\nb".indent(2), "    a\n    b"], ["a\nb".indent_lines(2), "a\n  b"],
    ["a".indent(1, indent_char: "-", pad_line_with_space: true), "- a"], ["q".quote, "\"q\""],
    [" t ".trim, "t"], [:save!.without_ending_bang, :save], [:player_x.gsub("_x", ""), "player"],
    [:abc.start_with?("ab"), true], [:abc.include?("bc"), true]
  ]
  cases.each_with_index { |(got, expected), i| assert_equal(expected, got, "case #{i}") }
  s = "plain"
  assert_false(s.strip.equal?(s))
end

assert('Hash primitive markers and conversions') do
  cases = [
    [{ text: "a" }, :label], [{ path: "p", text: "a" }, :label], [{ path: "p" }, :sprite],
    [{ x3: 1 }, :solid], [{ x2: 1 }, :line], [{ primitive_marker: :border, text: "a" }, :border], [{}, nil]
  ]
  cases.each { |h, marker| assert_equal(marker, h.primitive_marker, h.inspect) }
  h = { x: 1 }
  converted = h.to_sprite(path: "a.png")
  assert_equal({ x: 1, primitive_marker: :sprite, path: "a.png" }, converted)
  assert_equal({ x: 1 }, h)
  assert_true(h.solid!.equal?(h))
  assert_equal(:solid, h[:primitive_marker])
end

assert('Hash rect edges, shifting, merging entities, deep copy and the arithmetic errors') do
  assert_nil({ x: 5 }.right)
  assert_equal(15, { x: 5, w: 10 }.right)
  assert_equal(7, { y: 2, h: 5 }.top)
  assert_equal({ x: 3, y: 4 }, { x: 1 }.shift_rect(2, 4))
  assert_equal({ x: 5.0, y: 0.0, w: 10, h: 20 }, { x: 10, y: 10, w: 10, h: 20 }.anchor_rect(0.5, 0.5))
  e = QVK::OpenEntity.new
  e.hp = 3
  assert_equal(3, { a: 1 }.merge(e)[:hp])
  source = { list: [1, 2], inner: { k: [3] } }
  copy = source.copy
  copy[:list] << 9
  copy[:inner][:k] << 9
  assert_equal({ list: [1, 2], inner: { k: [3] } }, source)
  err = assert_raise(NoMethodError) { {} + 1 }
  assert_equal("Undefined method `+' for {}:Hash", err.message)
  assert_equal({ a: 1, b: 2 }, { a: 1 } << { b: 2 })
  assert_equal(["a-x-1"], { a: { x: 1 } }.map_2d { |k, ik, v| "#{k}-#{ik}-#{v}" })
  assert_equal("{:a=>1.50}", { a: 1.5 }.to_sf)
end

assert('Array: + with Enumerables and its error, map/reject/sum/sample, 2d walks and helpers') do
  assert_equal([1, 2, 3], [1] + (2..3))
  e = assert_raise(RuntimeError) { [1] + 5 }
  assert_true(e.message.start_with?("* ERROR:\nInteger doesn't look like an Array.\n5\n"), e.message)
  assert_kind_of(Enumerator, [1, 2].map)
  assert_equal([2, 4], [1, 2].map { |x| x * 2 })
  assert_equal([1], [1, nil, false].reject { |x| !x })
  assert_equal([[0, 1], [2, 3]], [0, 2].map_with_index { |x, i| [x, x + i + (i == 0 ? 1 : 0)] })
  assert_equal(0, [].sum)
  assert_equal(6, [1, 2, 3].sum)
  assert_equal(12, [1, 2, 3].sum { |x| x * 2 })
  assert_nil([].sample)
  assert_raise(ArgumentError) { [1, 2].sample(2) }
  list = (1..50).to_a
  srand(42)
  picked = list.sample
  srand(42)
  assert_equal(list[rand(list.length)], picked)
  assert_equal([[0, 0, :a], [0, 1, :b], [1, 0, :c]], [[:a, :b], [:c]].map_2d { |y, x, v| [y, x, v] })
  assert_equal([:b], [[:a, :b]].filter_map_2d { |_y, x, v| x == 1 ? v : nil })
  assert_equal([[1, 3], [1, 4]], [1].product([3, 4]))
  assert_equal([2, 3], [1, 2, 3].rest)
  assert_equal([[1, 2], [3]], [1, 2, 3].to_a_pairs)
  assert_equal({ a: 1 }, [[:a, 1]].pairs_to_hash)
  assert_true([1, 2].include_any?(5, 2))
  nested = [[1], { a: [2] }]
  copy = nested.copy
  copy[0] << 3
  copy[1][:a] << 3
  assert_equal([[1], { a: [2] }], nested)
  assert_equal([1, false], Array.reject_nil([1, nil, false]))
  removed = assert_raise(RuntimeError) { [].any_intersects_rect?({}) }
  assert_true(removed.message.include?("has been removed"))
end
