# Tweetcart mode's drawing methods and its tick on the runtime's real args, called on a fresh object
# that has the methods TICK gives the main object. Colours are read as set: the outputs report black
# until a game is loaded.

cart = Object.new
cart.extend(QVK::Tweetcart::Methods)
args = $qvk.args

def fresh_tick(cart, args, &block)
  args.clear_render_targets
  args.clear_pixel_arrays
  args.outputs.sprites.clear
  args.outputs.primitives.clear
  cart.__tweetcart_tick__(args, block || proc {})
end

fresh_tick(cart, args)

assert('the tick shows a 160 x 90 scene stretched to the screen') do
  fresh_tick(cart, args) { cart.sld!(10, 10) }
  scene = args.outputs[:scene]
  assert_equal([160, 90, [0, 0, 0, 0]], [scene.w, scene.h, scene.instance_variable_get(:@background_color)])
  assert_equal([{ x: 10, y: 10, w: 1, h: 1, r: 255, g: 255, b: 255, a: 255, path: :pixel }], scene.sprites.to_a)
  assert_equal([{ x: 0, y: 0, w: 1280, h: 720, path: :scene }], args.outputs.sprites.to_a)
end

assert('sld! reads its values by count and fills colour defaults') do
  [
    [[1, 2, [255, 0, 0]], [1, 2, 1, 1, 255, 0, 0, 255]],
    [[1, 2, [0]], [1, 2, 1, 1, 0, 0, 0, 255]],
    [[1, 2, [10, 20, 30, 40]], [1, 2, 1, 1, 10, 20, 30, 40]],
    [[1, 2, 3, 4], [1, 2, 3, 4, 255, 255, 255, 255]],
    [[1, 2, 3, 4, [9]], [1, 2, 3, 4, 9, 9, 9, 255]],
    [[1, 2, 3, 4, 5, 6, 7], [1, 2, 3, 4, 5, 6, 7, 255]]
  ].each do |values, (x, y, w, h, r, g, b, a)|
    fresh_tick(cart, args) { cart.sld!(*values) }
    assert_equal([{ x: x, y: y, w: w, h: h, r: r, g: g, b: b, a: a, path: :pixel }], cart.slds.to_a, values.inspect)
  end
  [[1, 2, 3], [1], [1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5]].each do |values|
    message = begin
      cart.sld!(*values)
      nil
    rescue RuntimeError => e
      e.message
    end
    assert_equal("I don't know how to render #{values} with reasonable defaults.", message)
  end
end

assert('slds! draws one pixel from numbers or one per Array') do
  fresh_tick(cart, args) { cart.slds!([1, 1], [2, 2, 3, 3]) }
  assert_equal([[1, 1, 1, 1], [2, 2, 3, 3]], cart.slds.map { |s| [s[:x], s[:y], s[:w], s[:h]] })
  fresh_tick(cart, args) { cart.slds!(5, 6) }
  assert_equal(1, cart.slds.length)
end

assert('bg! defaults each channel to the one before') do
  [[[10], [10, 10, 10]], [[], [255, 255, 255]], [[1, 2], [1, 2, 2]]].each do |values, expected|
    assert_equal(expected, cart.bg!(*values))
    assert_equal(expected, args.outputs.instance_variable_get(:@background_color))
  end
end

assert('scene! scales by a whole factor and centres') do
  [
    [[320, 180], [320, 180, 0, 0, 1280, 720]],
    [[100, 100], [100, 100, 290, 10, 700, 700]],
    [[100, 100, 2], [100, 100, 540, 260, 200, 200]]
  ].each do |values, (w, h, x, y, sw, sh)|
    fresh_tick(cart, args) { cart.scene!(*values) }
    scene = args.state.tweet_scene
    assert_equal([w, h], [args.outputs[:scene].w, args.outputs[:scene].h], values.inspect)
    assert_equal([x, y, sw, sh], [scene[:x], scene[:y], scene[:w], scene[:h]], values.inspect)
  end
  args.state.tweet_scene = nil
end

assert('pixels! fills the screen with the palette colour once switched') do
  assert_equal(:pixels, cart.pixels!)
  assert_equal(nil, cart.pixels!)
  fresh_tick(cart, args) { cart.color(5) }
  pixels = args.pixel_array(:pixels)
  r, g, b = cart.pal[5]
  assert_equal([223, 113, 38], [r, g, b])
  assert_equal([160, 90, 160 * 90], [pixels.width, pixels.height, pixels.pixels.length])
  assert_equal(255 << 24 | b << 16 | g << 8 | r, pixels.pixels[0])
  assert_equal([{ x: 0, y: 0, w: 1280, h: 720, path: :pixels }], args.outputs.primitives.to_a)
  assert_equal([], args.outputs.sprites.to_a)
end

assert('an unknown render method raises') do
  args.state.tweetcart_state[:render_method] = :vector
  raised = begin
    fresh_tick(cart, args)
    nil
  rescue RuntimeError => e
    e.message
  end
  assert_true(raised.to_s.start_with?("I don't know how to process $args.state.tweetcart_state with value "))
end

assert('angles in degrees and radians; the palette') do
  assert_true((cart.sin(90) - 1).abs < 1e-9)
  assert_true((cart.cos_d(180) + 1).abs < 1e-9)
  assert_true((cart.sin_r(Math::PI / 2) - 1).abs < 1e-9)
  assert_equal(32, cart.create_tweetcart_palette.length)
  assert_equal([255, 255, 255], cart.create_tweetcart_palette[21])
end

