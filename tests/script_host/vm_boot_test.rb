# What a freshly booted VM holds: the runtime made with the engine's eleven values, the cvar mirror,
# the natives registered after the framework, our generator in place of the random gem's, and the
# default top-level tick.

assert('the runtime is made once with the values of the render context and the command line') do
  assert_kind_of(QVK::Runtime, $qvk)
  assert_equal('Linux', $qvk.platform)
  assert_false($qvk.production)
  assert_equal(0, $qvk.vrmode)
  assert_equal([1280, 720], [$qvk.logical_width, $qvk.logical_height])
  assert_equal(:landscape, $qvk.orientation)
  assert_true($qvk.argv.include?('velmor-script-game-'))
  assert_true($qvk.binary_path.end_with?('velmor_script_tests'))
  assert_kind_of(FFI::Draw, $qvk.ffi_draw)
  assert_false($qvk.a11y_enabled)
end

assert('every registered cvar is mirrored into $cvars with its type name') do
  assert_kind_of(Hash, $cvars)
  { 'log.level' => 'string', 'game_metadata.gameid' => 'string', 'game_metadata.hd' => 'bool',
    'renderer.background_sleep' => 'uint', 'controller.config_ui' => 'int' }.each do |name, type|
    cvar = $cvars[name]
    assert_kind_of(QVKCvar, cvar, name)
    assert_equal(type, cvar.type, name) if cvar
  end
  assert_equal('Use the controller config UI? 0==for unknown joysticks, 1==for all joysticks, -1==for no joysticks',
               $cvars['controller.config_ui'].description)
end

assert('natives registered after the framework replace its methods of the same name') do
  assert_equal(3, { x: 3 }.x)
  assert_kind_of(Class, FFI::File)
  assert_kind_of(Class, FFI::CPtr)
end

assert('the seeded generator replaces the random gem') do
  a = Random.new(7)
  b = Random.new(7)
  assert_equal(5.times.map { a.rand(1000) }, 5.times.map { b.rand(1000) })
  assert_true(Kernel.respond_to?(:srand))
end

assert('sleep and exit exist although the interpreter lacks their gems') do
  assert_true(Kernel.respond_to?(:sleep, true) || respond_to?(:sleep, true))
  assert_true(respond_to?(:exit, true))
  t = Time.now
  sleep 0.02
  assert_true(Time.now - t >= 0.015)
end

assert('the default top-level tick says in the window that app/main.rb defines no tick') do
  assert_true($top_level.respond_to?(:tick, true))
  args = $qvk.args
  args.outputs.labels.clear
  assert_nil($top_level.send(:tick, args))
  texts = args.outputs.labels.map { |l| l[:text] }
  assert_equal("app/main.rb defines no tick(args) method.", texts.first, texts.inspect)
  args.outputs.labels.clear
end
