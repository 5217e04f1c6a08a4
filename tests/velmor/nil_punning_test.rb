# Nil punning on OpenEntity attributes: assignments through an unset attribute create it, arithmetic
# on it is suppressed and counted (warning at the fourth, error after the fifth), indexing a missing
# parent explains itself, and only the nil the attribute read returned is ever punned.

def capture_log
  messages = []
  log_class = QVK::Log.singleton_class
  log_class.send(:alias_method, :__saved_puts__, :puts)
  log_class.send(:define_method, :puts) { |*args| messages << (args[1] ? args[1] : args[0]).to_s; nil }
  begin
    yield
  ensure
    log_class.send(:alias_method, :puts, :__saved_puts__)
  end
  messages
end

$clock = 200_000

$caught = []
def unhandled_exception(args, e)
  $caught << e
end

assert('the runtime starts ticking the test game') do
  $qvk.__sdl_tick__($clock)
  step
  assert_equal(:ready, $qvk.load_status)
end

assert('args.state.player.x = 10 with player unset makes player an entity named player with x 10') do
  def tick(args)
    args.state.player.x = 10 if Kernel.tick_count == 0
    $seen_x = args.state.player.x
  end
  $qvk.reset
  step(2)
  player = $qvk.args.state.player
  assert_kind_of(QVK::OpenEntity, player)
  assert_equal(:player, player.as_hash[:entity_name])
  assert_equal(10, $seen_x)
  assert_equal([], $caught)
end

assert('||= through unset parents creates each parent as an entity; the next tick reads the values back') do
  $caught.clear
  def tick(args)
    s = args.state
    s.player.x ||= 100
    s.a.b.c ||= 5
    s.hud.score ||= 0
    s.panel.title ||= s.config.title || "untitled" # the right-hand side reads through another unset parent
    s.list.items ||= []
    s.list.items << Kernel.tick_count
    $seen = [s.player.x, s.a.b.c, s.hud.score, s.panel.title, s.list.items.dup] if Kernel.tick_count == 1
  end
  $qvk.reset
  step(2)
  assert_equal([], $caught)
  assert_equal([100, 5, 0, "untitled", [0, 1]], $seen)
  s = $qvk.args.state
  [[s.player, :player], [s.a, :a], [s.a.b, :b], [s.hud, :hud], [s.panel, :panel], [s.config, :config]].each do |entity, name|
    assert_kind_of(QVK::OpenEntity, entity, name.inspect)
    assert_equal(name, entity.as_hash[:entity_name])
  end
end

assert('only the NAME= after a read of NAME on that very nil writes through') do
  # Each write is made in this frame, on the nil's own register (a block would be another frame).
  state = QVK::OpenEntity.new
  parent = state.box
  parent.size ||= 2
  again = begin
    parent.size = 3 # the first write used the read up
  rescue RuntimeError => e
    e.message
  end
  other = state.crate
  other.width
  wrong = begin
    other.height = 1 # width was read, not height
  rescue RuntimeError => e
    e.message
  end
  unrelated = nil
  stray = begin
    unrelated.width = 1
  rescue RuntimeError => e
    e.message
  end
  assert_equal(2, state.box.size)
  assert_true(again.to_s.start_with?("* ERROR - :size= method missing on ~"), again.inspect)
  assert_true(wrong.to_s.start_with?("* ERROR - :height= method missing on ~"), wrong.inspect)
  assert_false(state.crate.as_hash.key?(:height))
  assert_true(stray.to_s.start_with?("* ERROR - :width= method missing on ~"), stray.inspect)
end

assert('args.state.enemy.hp += 1 with enemy unset: enemy is made, hp stays unset, the write-back still raises') do
  $caught.clear
  def tick(args)
    args.state.enemy.hp += 1
  end
  $qvk.reset
  step
  assert_equal(1, $caught.length)
  assert_true($caught[0].message.start_with?("* ERROR - :hp= method missing on ~"), $caught[0].message)
  assert_kind_of(QVK::OpenEntity, $qvk.args.state.enemy)
  assert_false($qvk.args.state.enemy.as_hash.key?(:hp))
  $qvk.unpause!
end

assert('args.state.score += 1 every tick: nil stays, warning at the fourth tick, error at the sixth') do
  $caught.clear
  def tick(args)
    $ticks_run = Kernel.tick_count
    args.state.score += 1
  end
  $qvk.reset
  logs = []
  per_tick = []
  6.times do
    got = capture_log { step }
    per_tick << got.count { |m| m.include?("Method invocation on a nil value detected") }
    logs.concat(got)
  end
  assert_equal([0, 0, 0, 1, 0, 0], per_tick)
  warning = logs.find { |m| m.include?("Method invocation on a nil value detected") }
  assert_true(warning.start_with?("* WARNING: Method invocation on a nil value detected.\n" \
                                  "The method ~+~ with args [1] was invoked on ~score~ within args.state, but ~score~ has a\n" \
                                  "value of nil (the invocation of ~+~ was suppressed). Consider setting\n" \
                                  "a default value for ~score~ to avoid null reference exceptions later on.\"\n\n** "),
              warning)
  assert_true(warning.end_with?("\n\nTo track method invocations on ~nil~, add $qvk.trace_nil_punning! in =main.rb=.\n"))
  assert_equal(1, $caught.length)
  error = $caught[0]
  assert_kind_of(RuntimeError, error)
  assert_true(error.message.start_with?("* ERROR:\nThe method ~+~ was invoked on ~score~ within args.state, but ~score~ has\n" \
                                        "a value of nil. The temporary coersion of this nil value, has reached it's\n"),
              error.message)
  assert_true(error.message.end_with?("member: [+]\nattribute: [score].\n\nSet a default value for this property.\n\n"))
  assert_nil($qvk.args.state.as_hash[:score])
  $qvk.unpause!
end

assert('an explicit nil or false is not replaced, and an unrelated nil is never punned') do
  state = QVK::OpenEntity.new
  state.target = nil
  e = assert_raise(RuntimeError) { state.target.x = 1 }
  assert_true(e.message.start_with?("* ERROR - :x= method missing on ~"), e.message)
  assert_nil(state.as_hash[:target])
  state.flag = false
  assert_raise(RuntimeError) { state.flag.x = 1 }
  assert_false(state.as_hash[:flag])

  state.unset_one
  unrelated = nil
  assert_raise(RuntimeError) { unrelated.x = 1 }
  assert_false(state.as_hash.key?(:unset_one))
end

assert('a read passed on through locals still puns; arithmetic on it is suppressed') do
  state = QVK::OpenEntity.new
  value = state.lives
  assert_nil(value + 1)
  total = state.coins
  copy = total
  copy.amount = 3
  assert_kind_of(QVK::OpenEntity, state.as_hash[:coins])
  assert_equal(3, state.coins.amount)
end

assert('after a disarm, nil gets the ordinary error for NIL naming NilClass') do
  state = QVK::OpenEntity.new
  value = state.nothing_here
  nil.unassign_method_missing
  e = assert_raise(RuntimeError) { value + 1 }
  assert_true(e.message.start_with?("* ERROR - :+ method missing on ~Class~.\n\n#+begin_src ~Class#inspect~\nNIL\n"),
              e.message)
  assert_true(e.message.include?("doesn't exist on NilClass."), e.message)
end

assert('disarming through nil also disarms an armed false') do
  state = QVK::OpenEntity.new
  state[:missing_flag]
  state.as_hash[:falsy] = false
  false.assign_method_missing(state.as_hash, :falsy, {})
  nil.unassign_method_missing
  assert_equal([:disarmed, :disarmed], NilClassFalseClass.states)
end

assert('indexing a missing parent: a Symbol key raises the indexor text, other keys print and raise') do
  state = QVK::OpenEntity.new
  e = assert_raise(RuntimeError) { state[:parent][:child] }
  lines = e.message.split("\n")
  assert_equal("* ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.", lines[0])
  assert_equal("parent object of ~child~ is ~nil~. Please initialize the parent of", lines[2])
  assert_equal("  args.state[:some_parent][:child] # now array indexors are allowed", lines[31])
  printed = []
  Kernel.send(:alias_method, :__saved_kernel_puts__, :puts)
  Kernel.send(:define_method, :puts) { |*args| printed.concat(args); nil }
  begin
    assert_raise(RuntimeError) { state.grid[3] }
  ensure
    Kernel.send(:alias_method, :puts, :__saved_kernel_puts__)
  end
  assert_true(printed.join.start_with?("* ERROR: Ambiguous indexor invocation.\n" \
                                       "I can't initialize ~:grid~ with a default value"), printed.inspect)
end

assert('a call with a block on the armed nil is suppressed; message 4 only while the count is 0') do
  state = QVK::OpenEntity.new
  state.as_hash[:__thrash_count__] = { each: 0 }
  logs = capture_log { assert_nil(state.items.each { |x| x }) }
  assert_equal(1, logs.length)
  assert_true(logs[0].start_with?("* Warning: Method invoked on nil.\nThe method ~each~ was invoked on ~items~"))
  assert_equal(1, state.as_hash[:__thrash_count__][:each])
  logs = capture_log { state.items.each { |x| x } }
  assert_equal([], logs)
end

assert('with nil punning disabled an attribute read arms nothing; the indexer still arms') do
  $nil_punning_disabled = true
  begin
    state = QVK::OpenEntity.new
    state.quiet
    assert_raise(RuntimeError) { state.quiet.x = 1 }
    state[:loud].x = 2
    assert_equal(2, state.as_hash[:loud].x)
  ensure
    $nil_punning_disabled = false
  end
end

assert('nil and false serialize as "nil"') do
  assert_equal("nil", nil.serialize)
  assert_equal("nil", false.serialize)
end

assert('trace_nil_punning! logs every entity creation with its call stack until untraced') do
  logs = capture_log do
    $qvk.trace_nil_punning!
    QVK::OpenEntity.new
    $qvk.untrace_nil_punning!
    QVK::OpenEntity.new
  end
  created = logs.select { |m| m.start_with?("* INFO: OpenEntity#new invocation occurred (trace_nil_punning!)\n** ") }
  assert_equal(1, created.length, logs.inspect)
end
