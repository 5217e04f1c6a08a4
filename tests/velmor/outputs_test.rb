# The outputs model: add-what-I-mean pushes, clearing, background colours, render-target outputs,
# pixel arrays and the deprecated forms, with their error texts.

NOT_PRIMITIVE_TAIL = " does not look like a rendering primitive.\n\n" \
  "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n" \
  "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, or ~:border~.\n" \
  "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n" \
  "- Object must respond to ~:x~, ~:y~, and ~:text~.\n" \
  "- Object must implement ~draw_override~.\n"

# An Args as the runtime makes it, without touching the runtime's own.
def fresh_outputs(klass = QVK::TopLevelOutputs, **opts)
  args = $qvk.args
  klass.new(**opts.merge(args: args))
end

PendingThing = Class.new { def primitive_marker; :pending; end }
OnlyX = Class.new { def x; 1; end }
Opaque = Class.new

assert('add_dwim: what is ignored, stored whole or spread') do
  s = QVK::SpritesOutputsArray.new
  assert_equal(s.object_id, (s << nil).object_id)
  s << 5
  s << "text"
  s << []
  assert_equal(0, s.length)
  h1 = { x: 1 }
  h2 = { x: 2 }
  s << [h1, h2]
  assert_equal([h1, h2], s.to_a)
  path = "sprites/square/blue.png"
  inner = [0, 0, 10, 10, path]
  s.clear
  s << [inner, h1]
  assert_equal(2, s.length)
  assert_equal(inner.object_id, s[0].object_id)
  assert_equal(:sprite, inner.primitive_marker)
  assert_equal(s.object_id, s.add_dwim(nil).object_id)
end

assert('add_dwim marks number Arrays with the collection mark method') do
  solids = QVK::SolidsOutputsArray.new
  solids << [10, 10, 50, 50]
  assert_equal(1, solids.length)
  assert_equal(:solid, solids[0].primitive_marker)
  labels = QVK::LabelsOutputsArray.new
  labels.push([0, 0, "a"], [0, 20, "b"])
  assert_equal([:label, :label], labels.map(&:primitive_marker))
end

assert('add_dwim: entities, pending markers, x-only objects and refusals') do
  s = QVK::SolidsOutputsArray.new
  entity = QVK::OpenEntity.new
  s << entity
  assert_equal(entity.object_id, s[0].object_id)
  assert_true(s.resolved?(entity))
  pending = PendingThing.new
  assert_false(s.resolved?(pending))
  s << pending
  s << OnlyX.new
  assert_equal(3, s.length)
  e = assert_raise(TypeError) { s << Opaque.new }
  assert_equal("~#{Opaque}~" + NOT_PRIMITIVE_TAIL, e.message)
  assert_equal(3, s.length)
  assert_raise(ArgumentError) { s.resolved?(1, 2) }
end

assert('generic collections: primitive_marker and the deprecated Array forms') do
  outputs = fresh_outputs
  assert_raise(TypeError) { outputs.primitives << Object.new }
  outputs.primitives << { x: 0, primitive_marker: :solid }
  assert_equal(1, outputs.primitives.length)
  e = assert_raise(RuntimeError) { outputs.primitives << [:solid, 0, 0, 10, 10] }
  assert_true(e.message.start_with?("* ERROR:\nCannot add [:solid, 0, 0, 10, 10] to outputs.(primitives|debug|reserved).\n\n" \
                                    "The symbol marker has been deprecated."))
  assert_true(e.message.end_with?("[0, 0, 10, 10].border\n\n"))
  e = assert_raise(RuntimeError) { outputs.primitives << [0, 0, 10, 10] }
  assert_true(e.message.include?("Auto-guessing the primitive has been deprecated. You need to mark [0, 0, 10, 10] " \
                                 "explicitly as a primitive."))
  outputs.primitives << [0, 0, 10, 10].solid
  assert_equal(2, outputs.primitives.length)
end

assert('background colour: forms, reading and the invalid-value error') do
  outputs = fresh_outputs
  saved_tick = Kernel.global_tick_count
  Kernel.global_tick_count = -1
  assert_equal([0, 0, 0], outputs.background_color)
  outputs.background_color = { r: 10, g: 20, b: 30 }
  $qvk.define_singleton_method(:load_status) { :ready }
  Kernel.global_tick_count = 5
  assert_equal([10, 20, 30, 255], outputs.background_color)
  list = [1, nil, 3]
  outputs.background_color = list
  assert_equal([1, 3], list)  # compacted in place
  assert_equal([1, 3, 230, 255], outputs.background_color)
  $qvk.singleton_class.send(:remove_method, :load_status)
  Kernel.global_tick_count = saved_tick
  e = assert_raise(RuntimeError) { outputs.background_color = 5 }
  assert_true(e.message.start_with?("* ERROR: Failed to set background_color for Output.\nThe ~value~ sent to\n\n" \
                                    "  args.outputs.background_color=\n\nlooks invalid\n\n  5 (Integer)\n"))
end

assert('clearing: per-tick collections, statics and screenshots') do
  outputs = fresh_outputs
  outputs.solids << { x: 1 }
  outputs.static_sprites << { x: 2 }
  outputs.reserved << { x: 3, primitive_marker: :solid }
  outputs.a11y[:b] = { x: 1 }
  outputs.clear_before_render = false
  outputs.clear_non_static
  assert_equal(0, outputs.solids.length)
  assert_equal(1, outputs.static_sprites.length)
  assert_equal(1, outputs.reserved.length)
  assert_true(outputs.clear_before_render)
  assert_true(outputs.a11y.empty?)
  outputs.clear_non_static_reserved
  assert_equal(0, outputs.reserved.length)
  outputs.clear
  assert_equal(0, outputs.static_sprites.length)
end

assert('render-target outputs are transient and sized; tick fills defaults') do
  target = fresh_outputs(QVK::RenderTargetOutputs, target: "rt", width: 64, height: 32,
                                                   background_color_override: [255, 255, 255, 0])
  assert_true(target.transient)
  assert_equal([64, 32], [target.w, target.h])
  assert_equal(target.object_id, target.transient!.object_id)
  target.width = nil
  target.sounds << "sounds/a.wav"
  target.tick
  assert_equal($qvk.logical_width, target.width)
  assert_equal("sounds/a.wav", target.sounds[0].path)
  e = assert_raise(RuntimeError) { target.background_color = 5 }
  assert_true(e.message.include?("  args.outputs[:rt].background_color = [255, 0, 0] # red background\n"))
  assert_raise(RuntimeError) { QVK::Outputs.new(args: nil) }
end

assert('deprecated assignment forms raise and fill the console prompt') do
  outputs = fresh_outputs
  # The prompt keeps the first command set within one global tick; this test runs inside one.
  $qvk.console.command_set_at = nil if $qvk.console.respond_to?(:command_set_at=)
  e = assert_raise(RuntimeError) { outputs.solids = [] }
  assert_equal("* ERROR:\nThe solids property on outputs no longer supports\nreassignment. Please use the << operator " \
               "instead. Or if you need to\nclear it use the .clear method instead.\n\n", e.message)
  if $qvk.respond_to?(:console) && $qvk.console.respond_to?(:current_input_str)
    assert_true($qvk.console.current_input_str.to_s.include?(".solids ="))
  end
  e = assert_raise(RuntimeError) { outputs.static_background_color = [0, 0, 0] }
  assert_equal("* ERROR:\nThe property outputs.static_background_color= has been renamed.\n" \
               "Use outputs.background_color= instead.\n\n", e.message)
  e = assert_raise(RuntimeError) { outputs.sprites + [] }
  assert_equal("* ERROR:\nThe + has been deprecated on the output collection\nnamed args.outputs.sprites.\n\n",
               e.message)
end

assert('pixel arrays start empty') do
  pa = QVK::PixelArray.new
  assert_equal([0, 0, []], [pa.w, pa.h, pa.pixels])
end

assert('texture atlas description: slots, fallbacks and the sprites directory') do
  files = {
    "sprites" => [:dir, %w[hero.png hero@200.png mid.png mid@125.png mid@400.png odd.png odd@2x.png lone@200.png sub]],
    "sprites/sub" => [:dir, %w[spritesheet.png spritesheet@200.png]],
  }
  fake = Object.new
  fake.define_singleton_method(:list) { |dir| files[dir] ? files[dir][1] : [] }
  fake.define_singleton_method(:stat) { |path| files[path] ? { file_type: :directory } : { file_type: :regular } }
  atlas = QVK::TextureAtlas.get_texture_atlas(" /sprites/ ", ffi_file: fake, cli_arguments: {})
  hero = atlas["sprites/hero.png"]
  assert_equal("sprites/hero.png", hero[:texture_175])
  assert_equal(100, hero[:texture_175_scale_enum])
  assert_equal("sprites/hero@200.png", hero[:texture_400])
  assert_equal(100, hero[:texture_250_scale_enum])  # 250 falls back to 125, then to 100
  mid = atlas["sprites/mid.png"]
  assert_equal("sprites/mid@125.png", mid[:texture_250])
  assert_equal("sprites/mid.png", mid[:texture_300])
  assert_equal("sprites/mid@400.png", mid[:texture_400])
  assert_equal("sprites/odd.png", atlas["sprites/odd.png"][:texture_200])
  assert_nil(atlas["sprites/lone@200.png"])
  # A file whose name contains the directory's name keeps its variants.
  assert_equal("sprites/sub/spritesheet@200.png", atlas["sprites/sub/spritesheet.png"][:texture_200])
  assert_equal("sprites", QVK::TextureAtlas.normalize_directory("../../etc"))
  assert_equal("sprites", QVK::TextureAtlas.normalize_directory(nil))
end

assert('an accessibility button is checked as the game gave it: without w or h it is an error and left out') do
  outputs = fresh_outputs
  $qvk.instance_variable_set(:@a11y_enabled, true)  # the platform's screen reader is on
  [
    # [the button's rect, invalid]
    [{ x: 10, y: 10, w: 100 }, true],
    [{ x: 10, y: 10, h: 40 }, true],
    [{ x: 10, y: 10, w: nil, h: 40 }, true],
    [{ x: 10, y: 10, w: 100, h: 40 }, false]
  ].each do |rect, invalid|
    outputs.a11y[:title] = { a11y_text: "Title", a11y_trait: :label, x: 0, y: 700 }  # a label may omit them
    outputs.a11y[:play] = rect.merge(a11y_text: "Play", a11y_trait: :button)
    message = raised_message { outputs.tick_a11y }
    if invalid
      assert_true(message.to_s.start_with?("* ERROR: A11y invalid for play. ~:w~ and ~:h~ must be set for a " \
                                           "~:a11y_trait~ with value of ~:button~.\n"), message.inspect)
    else
      assert_nil(message)
    end
    assert_equal(!invalid, outputs.a11y_processed.key?("play"), rect.inspect)
    assert_true(outputs.a11y_processed.key?("title"))
  end
  $qvk.instance_variable_set(:@a11y_enabled, false)
end
