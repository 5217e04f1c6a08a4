# Array primitives: kind modules mixed into one Array's singleton class, forwarders, layouts,
# conversions and their error texts.

assert('a forwarder marks only its own Array, as the kind its name implies') do
  a = [10, 20, 30, 40]
  other = [10, 20, 30, 40]
  assert_equal(10, a.x)
  assert_equal(:pending, a.primitive_marker)
  assert_true(a.is_a?(QVK::Primitive::Point))
  assert_nil(other.primitive_marker)
  assert_false(other.is_a?(QVK::Primitive::Point))
end

assert('point and rect readers read 0 for missing sizes') do
  assert_equal(10, [0, 0, 10].w)
  assert_equal(0, [0, 0].w)
  assert_equal(0, [0, 0, 10].h)
  assert_equal({ x: 1, y: 2, z: 0, w: 0, h: 0, primitive_marker: :point }, [1, 2].point.to_hash)
end

assert('solid colours read as a sprite when element 4 is a path') do
  s = [0, 0, 10, 10, "x"].solid
  assert_equal([0, 0, 0, 255], [s.r, s.g, s.b, s.a])
  line = [0, 0, 100, 100, 255, 0, 0].line
  assert_equal(255, line.r)
  assert_nil(line.blendmode_enum)
  assert_nil(line.w)
end

assert('label layouts decide by length') do
  plain = [10, 20, "hi", 255, 0, 0].label
  assert_equal(255, plain.r)
  assert_equal(0, plain.size_enum)
  e = assert_raise(RuntimeError) { plain.size_enum = 1 }
  assert_equal("* ERROR:\nIt doesn't look like this label is structured in such a way that allows for text_size.\n\n",
               e.message)
  enums = [10, 20, "hi", 1, 0].label
  assert_equal([1, 0], [enums.size_enum, enums.alignment_enum])
  assert_equal("hi", [10, 20, "hi"].label.w)
  pointed = [10, 20, "hi"]
  pointed.x
  pointed.mark_as_label!
  assert_equal("Labels do not support :w.", assert_raise(RuntimeError) { pointed.w }.message)
end

assert('to_hash follows the module mixed in last') do
  assert_equal({ x: 0, y: 0, w: 32, h: 32, primitive_marker: :rect },
               [0, 0, 32, 32, "sprites/square/blue.png"].sprite.to_hash)
  early = [0, 0, 32, 32, "p.png"]
  early.w
  early.mark_as_sprite!
  assert_equal(:sprite, early.to_hash[:primitive_marker])
  assert_equal("p.png", early.to_hash[:path])
end

assert('marking flattens nested Arrays and Hash values in place') do
  a = [[0, 0, 10, 10], [255, 0, 0]]
  assert_equal(a.object_id, a.solid.object_id)
  assert_equal([0, 0, 10, 10, 255, 0, 0], a)
  assert_equal([0, 0, 10, 20], [0, 0, { w: 10, h: 20 }].solid)
end

assert('rect shifts and center_inside_rect build new unmarked Arrays') do
  shifted = [10, 20, 30, 40].rect_shift_right(5)
  assert_equal([15, 20, 30, 40, []], shifted)
  assert_nil(shifted.primitive_marker)
  s = [10, 20, 30, 40, 255, 0, 0].solid.shift_rect(5, 5)
  solids = QVK::SolidsOutputsArray.new
  solids << s
  assert_equal([15, 25, 30, 40, 255, 0, 0], solids[0])
  assert_equal([35.0, 20.0, 10, 20, 1], [0, 0, 10, 20, 1].center_inside_rect([20, 10, 40, 40]))
end

assert('collection conversions') do
  path = "sprites/square/blue.png"
  pair = [[0, 0, 10, 10, path], [5, 5, 10, 10, path]]
  inner = pair.dup
  assert_equal(pair.object_id, pair.sprites.object_id)
  assert_equal(2, pair.length)
  assert_true(pair.all? { |e| e.primitive_marker == :sprite })
  assert_equal(inner[0].object_id, pair[0].object_id)
  one = [0, 0, 10, 10, path]
  one.sprites
  assert_equal(1, one.length)
  assert_equal(:sprite, one[0].primitive_marker)
  assert_equal([0, 0, 10, 10, path], one[0])
  assert_true(QVK::SolidsOutputsArray.new.outputs_add_dwim([], :mark_as_solid!, :solid).empty?)
  assert_true(QVK::SolidsOutputsArray.new.outputs_add_dwim(nil, :mark_as_solid!, :solid).empty?)
end

assert('ambiguity, triangle and deprecated-rect errors') do
  e = assert_raise(RuntimeError) { [1, 2].a }
  assert_true(e.message.start_with?("* ERROR:\nThe invocation of :a is ambiguous on [1, 2] "))
  assert_true(e.message.end_with?("self.border.a\n\n"))
  e = assert_raise(RuntimeError) { [1, 2].to_hash }
  assert_true(e.message.end_with?("self.border.to_hash\nself.rect.to_hash\nself.point.to_hash\n\n"))
  %i[x3 source_x2].each do |name|
    e = assert_raise(RuntimeError) { [1, 2, 3].send(name) }
    assert_true(e.message.start_with?("* ERROR: ~Array##{name}~ is not supported, use a ~Hash~.\n" \
                                      "~Arrays~ do not support the ability to be interacted with as if it were a " \
                                      "triangle. Use a ~Hash~ instead.\n\nExample:\n#+begin_src\n"), name.to_s)
  end
  assert_equal("rect.w_half has been deprecated. Use rect.w.half instead.",
               assert_raise(RuntimeError) { [0, 0, 1, 1].w_half }.message)
end

assert('a frozen Array: frozen-array error for x, plain FrozenError for z') do
  e = assert_raise(RuntimeError) { [1, 2].freeze.x }
  assert_true(e.message.start_with?("* ERROR:\nThe primitive function ~x~ was invoked on array [1, 2], which\n" \
                                    "required the invocation of ~mark_as_point!~"))
  assert_kind_of(FrozenError, assert_raise(FrozenError) { [1, 2].freeze.z })
end

assert('merge answers the kind method of the marker') do
  merged = [0, 0, 10, 10, 255, 0, 0].solid.merge(a: 7)
  assert_kind_of(Hash, merged)
  assert_equal(7, merged[:a])
  assert_equal(:solid, merged.primitive_marker)
end

assert('attribute mixins') do
  klass = Class.new do
    attr_sprite
    def initialize
      @x = 1
      @y = 2
      @w = 30
      @h = 40
    end
  end
  o = klass.new
  assert_equal(:sprite, o.primitive_marker)
  assert_equal(o, o.sprite)
  assert_equal([1, 2, 31, 42], [o.left, o.bottom, o.right, o.top])
  o.x1 = 9
  assert_equal(9, o.x)
  plain = Class.new.new
  plain.attr_line
  assert_equal(:line, plain.class.new.primitive_marker)
  assert_nil(plain.attr_line)
end
