# args and the grid: origins and transforms, the window layout the engine reports, orientation
# changes, render targets, shortcuts and the developer messages.

$args = $qvk.args
$grid = $args.grid

# The engine's report: canvas size, window, allscreen pixels and offsets, scales.
def report(w: 1280, h: 720, window_w: 1280, window_h: 720, all_w_px: 1280, all_h_px: 720, off_x_px: 0,
           off_y_px: 0, native_scale: 1.0, texture_scale_enum: 100, render_scale: 1.0, high_dpi_scale: 1.0)
  $qvk.windowevent_size_changed(w, h, window_w, window_h, all_w_px, all_h_px, off_x_px, off_y_px, native_scale,
                                texture_scale_enum, render_scale, high_dpi_scale)
end

assert('before any report the grid has the bottom-left origin values and no pixel sizes') do
  g = QVK::Grid.new($qvk)
  assert_equal([:bottom_left, 1280, 720, 0, 1280, 720, 0], [g.origin_name, g.w, g.h, g.left, g.right, g.top, g.bottom])
  assert_equal([640.0, 360.0, 0.0, 720], [g.center_x, g.center_y, g.origin_x, g.origin_y])
  assert_equal([nil, nil], [g.w_px, g.render_scale])
end

assert('origins and transforms') do
  [
    # origin, left, right, top, bottom, transform_x(0), transform_y(0), untransform_x(640), untransform_y(720)
    [:center, -640, 640, 360, -360, 640.0, 360.0, 0.0, -360.0],
    [:bottom_left, 0, 1280, 720, 0, 0.0, 720.0, 640.0, 0.0]
  ].each do |origin, left, right, top, bottom, tx, ty, ux, uy|
    origin == :center ? Grid.origin_center! : Grid.origin_bottom_left!
    g = $grid
    assert_equal([origin, left, right, top, bottom], [g.origin_name, g.left, g.right, g.top, g.bottom], origin)
    # Integers, as the window layout gives them: a label of an edge reads the same in every tick.
    [g.left, g.right, g.top, g.bottom, g.x, g.y].each { |edge| assert_kind_of(Integer, edge, origin) }
    assert_equal([tx, ty, ux, uy], [g.transform_x(0), g.transform_y(0), g.untransform_x(640), g.untransform_y(720)], origin)
    assert_equal(g.transform_y(g.untransform_y(123)), 123.0, "the y mapping is its own inverse")
    assert_equal({ x: left, y: bottom, w: 1280, h: 720 }, g.rect)
  end
end

assert('the plain window report fills the pixel and allscreen values') do
  Grid.origin_bottom_left!
  assert_true(report)
  g = $grid
  assert_equal([1280, 720, 1280, 1280, 0, 0, 1280, 720], [g.w, g.h, g.w_px, g.allscreen_w, g.allscreen_offset_x, g.left, g.right, g.top])
  assert_equal([1.0, 100, 1.0, 1280, 720], [g.texture_scale, g.texture_scale_enum, g.render_scale, g.allscreen_w_pt, g.allscreen_h_pt])
  assert_true($args.events[:resize_occurred])
  $args.tick_after
  assert_false($args.events[:resize_occurred])
end

assert('letterboxed and scaled window reports') do
  # render scale 1.5 with 120 px bars left and right: the bars are 80 points, the allscreen area
  # (the window, 1440 points wide) runs from -80 to 1360.
  report(window_w: 2160, window_h: 1080, all_w_px: 2160, all_h_px: 1080, off_x_px: 120, render_scale: 1.5)
  g = $grid
  assert_equal([1920, 1080, 1440, 720, 80, 0], [g.w_px, g.h_px, g.allscreen_w, g.allscreen_h, g.allscreen_offset_x, g.allscreen_offset_y])
  assert_equal([-80, 1360, -120, 2040], [g.allscreen_left, g.allscreen_right, g.allscreen_left_px, g.allscreen_right_px])
  assert_equal([0, 720, 0, 1080], [g.allscreen_bottom, g.allscreen_top, g.allscreen_bottom_px, g.allscreen_top_px])
  # an odd pixel left over at 1.5 (1921 px is 1280.67 points) is rounded out: the right edge lies
  # past the window, not inside it
  report(all_w_px: 1921, render_scale: 1.5)
  assert_equal([1281, 0, 0, 1281], [g.allscreen_w, g.allscreen_offset_x, g.allscreen_left, g.allscreen_right])
end

assert('the allscreen edges are rounded outward to whole points, and the pixel edges hold the window') do
  # A window that is not a whole number of points wide or high: each edge is the point at or
  # beyond the window's. The renderer reports the margins left of and above the canvas; the one
  # below is what is left of the window's height.
  [
    # window, offsets x and y in pixels, render scale, then the edges left, right, bottom, top in
    # points and in pixels
    [1366, 768, 0, 0, 768 / 720.0, [0, 1281, 0, 720], [0, 1366, 0, 768]],
    [1000, 1000, 0, 218, 1000 / 1280.0, [0, 1280, -281, 1000], [0, 1000, -219, 781]],
    [2000, 700, 377, 0, 700 / 720.0, [-388, 1670, 0, 720], [-377, 1623, 0, 700]],
    [1920, 1000, 71, 0, 1000 / 720.0, [-52, 1332, 0, 720], [-71, 1849, 0, 1000]],
    [2160, 1080, 120, 0, 1.5, [-80, 1360, 0, 720], [-120, 2040, 0, 1080]]
  ].each do |all_w, all_h, off_x, off_y, scale, points, pixels|
    report(window_w: all_w, window_h: all_h, all_w_px: all_w, all_h_px: all_h, off_x_px: off_x, off_y_px: off_y,
           render_scale: scale)
    g = $grid
    where = "#{all_w}x#{all_h}"
    assert_equal(points, [g.allscreen_left, g.allscreen_right, g.allscreen_bottom, g.allscreen_top], where)
    assert_equal(pixels, [g.allscreen_left_px, g.allscreen_right_px, g.allscreen_bottom_px, g.allscreen_top_px], where)
    assert_equal({ x: points[0], y: points[2], w: points[1] - points[0], h: points[3] - points[2] }, g.allscreen_rect, where)
    assert_equal([-points[0], -points[2], -pixels[0], -pixels[2]],
                 [g.allscreen_offset_x, g.allscreen_offset_y, g.allscreen_offset_x_px, g.allscreen_offset_y_px], where)
  end
  report
end

assert('sizes that come out whole at the reported scale are not rounded up a pixel') do
  # The engine reports each scale as the ratio it stands for; the VM drops its last bits, so
  # 324 / (324 / 1280.0) reads a hair above 1280. A real fraction (1921 px at 1.5) still rounds up.
  [
    # all_w_px, all_h_px, off_x_px, render_scale, then w_px, h_px, allscreen_w, allscreen_h,
    # allscreen_offset_x, allscreen_offset_y
    [1024, 576, 0, 0.8, 1024, 576, 1280, 720, 0, 0],
    [324, 183, 0, 324 / 1280.0, 324, 183, 1280, 723, 0, 3],
    [1920, 1000, 71, 1000 / 720.0, 1778, 1000, 1384, 720, 52, 0],
    [1921, 1080, 0, 1.5, 1920, 1080, 1281, 720, 0, 0]
  ].each do |all_w, all_h, off_x, scale, *expected|
    report(window_w: all_w, window_h: all_h, all_w_px: all_w, all_h_px: all_h, off_x_px: off_x, render_scale: scale)
    g = $grid
    assert_equal(expected, [g.w_px, g.h_px, g.allscreen_w, g.allscreen_h, g.allscreen_offset_x, g.allscreen_offset_y],
                 "#{all_w}x#{all_h} at #{scale}")
  end
  report
end

assert('the allscreen edges are the window\'s, symmetric about a centred origin, from the origin change on') do
  # A 1280x1000 window at scale 1: the canvas between bars of 140 points above and below. The
  # edges move with the origin at once; the renderer's next report changes nothing.
  report(window_h: 1000, all_h_px: 1000, off_y_px: 140)
  [[:center, [-640, 640, -500, 500]], [:bottom_left, [0, 1280, -140, 860]]].each do |origin, edges|
    origin == :center ? Grid.origin_center! : Grid.origin_bottom_left!
    2.times do |reported|
      g = $grid
      where = "#{origin}, #{reported == 0 ? "before" : "after"} the next report"
      assert_equal(edges, [g.allscreen_left, g.allscreen_right, g.allscreen_bottom, g.allscreen_top], where)
      assert_equal(edges, [g.allscreen_left_px, g.allscreen_right_px, g.allscreen_bottom_px, g.allscreen_top_px], where)
      report(window_h: 1000, all_h_px: 1000, off_y_px: 140)
    end
  end
  Grid.origin_bottom_left!
  report
end

assert('a centred origin puts the report in centred Integers') do
  Grid.origin_center!
  report
  g = $grid
  assert_equal([-640, 640, -360, 360], [g.left, g.right, g.bottom, g.top])
  assert_equal([-640, 640, -640, 640], [g.left_px, g.right_px, g.allscreen_left_px, g.allscreen_right_px])
  assert_equal(0.0, g.untransform_x(640))
  Grid.origin_bottom_left!
  report
end

assert('turning to portrait swaps the logical size, re-applies the origin and the layout') do
  report(w: 720, h: 1280, window_w: 720, window_h: 1280, all_w_px: 720, all_h_px: 1280)
  g = $grid
  assert_true($args.events[:orientation_changed])
  assert_equal([:portrait, 720, 1280], [$qvk.orientation, $qvk.logical_width, $qvk.logical_height])
  assert_equal([9, 16, 720, 1280, 1280], [g.aspect_ratio_w, g.aspect_ratio_h, g.w, g.h, g.top])
  assert_equal([24, 12, 720], [$layout.row_count, $layout.col_count, $layout.w])
  report
  assert_equal([:landscape, 1280, 720, 16], [$qvk.orientation, $qvk.logical_width, $qvk.logical_height, g.aspect_ratio_w])
  $args.tick_after
  assert_false($args.events[:orientation_changed])
end

assert('deprecated grid names warn and forward; Grid answers for $grid') do
  assert_equal($grid.allscreen_w, $grid.hd_w)
  assert_equal($grid.allscreen_w_pt, $grid.window_w)
  assert_equal(:bottom_left, $grid.name)
  QVK::Log.reset
  assert_false(QVK::Log.once_logged?($grid.class.name, :hd_h))
  2.times { assert_equal($grid.allscreen_h, $grid.hd_h) }
  assert_true(QVK::Log.once_logged?($grid.class.name, :hd_h))
  assert_equal(1280, Grid.w)
  assert_true(Grid.respond_to?(:allscreen_rect))
end

assert('render targets: reserved names raise; one object and one pass per name per tick') do
  %w[pixel solid].each do |name|
    error = (begin; $args.render_target(name); nil; rescue => e; e; end)
    assert_true(error && error.message.include?("The render target name ~#{name}~ is reserved"), name)
  end
  passes = $args.passes.size
  a = $args.render_target(:minimap)
  assert_true(a.equal?($args.render_target("minimap")))
  assert_equal(passes + 1, $args.passes.size)
  $args.clear_render_targets
  $args.passes.clear
end

assert('a render target is new every tick, with its name\'s collections of the tick before, emptied') do
  first = $args.render_target(:kept)
  sprites = first.sprites
  first.sprites << { x: 1, y: 2, w: 3, h: 4, path: :pixel }
  first.static_labels << { x: 5, y: 6, text: "not static across ticks" }
  $args.__recycle_render_targets__
  $args.passes.clear

  second = $args.render_target(:kept)
  assert_false(second.equal?(first))
  assert_true(second.sprites.equal?(sprites))
  assert_equal([], second.sprites)
  assert_equal([], second.static_labels)
  # The target of the tick before keeps collections of its own: pushing into it reaches no other.
  first.sprites << { x: 7, y: 8, w: 9, h: 10, path: :pixel }
  assert_equal([], second.sprites)

  # A name not asked for during one tick is forgotten, and its collections with it.
  $args.__recycle_render_targets__
  $args.passes.clear
  $args.__recycle_render_targets__
  $args.passes.clear
  assert_false($args.render_target(:kept).sprites.equal?(sprites))
  $args.__recycle_render_targets__
  $args.passes.clear
end

assert('pixel arrays are made on first use under their String name') do
  pa = $args.pixel_array(:quad)
  assert_true(pa.is_a?(QVK::PixelArray))
  assert_true(pa.equal?($args.pixel_arrays["quad"]))
  $args.pixel_arrays_clear
  assert_equal({}, $args.pixel_arrays)
end

assert('shortcuts, destructure and serialize') do
  assert_true($args.sprites.equal?($args.outputs.sprites))
  assert_true($args.keyboard.equal?($args.inputs.keyboard))
  assert_true($args.qvk.equal?($qvk))
  assert_equal(nil, $args.click)
  assert_equal([$grid, $args.inputs, $args.state, $args.outputs, $qvk, $args.passes], $args.destructure)
  assert_equal([:state, :temp_state, :inputs, :passes, :outputs, :grid], $args.serialize.keys)
  assert_equal(QVK::Easing, $args.easing)
  assert_equal(String, $args.string)
end

assert('args.player with state.player set points at state; deprecated names raise') do
  $args.state.player = { x: 1 }
  error = (begin; $args.player; nil; rescue => e; e; end)
  assert_true(error && error.message.include?("Did you forget ~.state~ before ~.player~?"), error.inspect)
  error = (begin; $args.player(1, 2); nil; rescue => e; e; end)
  assert_true(error && !error.message.include?("Did you forget"), error.inspect)
  # Writing one is always meant for state, set or not.
  [[:player=, "player"], [:enemy_count=, "enemy_count"]].each do |writer, property|
    error = (begin; $args.send(writer, 5); nil; rescue => e; e; end)
    assert_true(error && error.message.include?("write ~args.state.#{property} = ...~") &&
                error.message.include?("Did you forget ~.state~ before ~.#{property}~?"), error.inspect)
  end
  assert_nil($args.state.enemy_count)
  [:velmor, :game].each do |name|
    error = (begin; $args.send(name); nil; rescue => e; e; end)
    assert_true(error && error.message.include?("Args##{name} has been deprecated"), name)
  end
end

assert('reset empties the audio hash and the event flags') do
  $args.audio[:music] = { input: "nothing.wav", gain: 0 }
  $args.events[:resize_occurred] = true
  $args.reset
  assert_equal(0, $args.audio.size)
  assert_false($args.events[:resize_occurred])
end

assert('AttrQVK gives a game class the args shortcuts') do
  klass = Class.new { attr_qvk }
  o = klass.new
  o.args = $args
  assert_true(o.grid.equal?($grid))
  assert_true(o.layout.equal?($layout))
end
