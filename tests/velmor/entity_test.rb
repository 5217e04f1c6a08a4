# Entities: OpenEntity attributes, reserved keys and ids, equality, strict entities and their
# errors, shared references in the text form and the rebuilding of entities from loaded data.

assert('a fresh OpenEntity holds only its id and an empty keys-by-ref table; new_entity adds its type keys') do
  QVK::Entity.__reset_id__!
  plain = QVK::OpenEntity.new
  assert_equal({ entity_id: 1, entity_keys_by_ref: {} }, plain.as_hash)
  typed = QVK::Entity.new_entity(:bullet, { speed: 3 })
  assert_equal(2, typed.entity_id)
  assert_equal(%i[entity_id entity_name entity_keys_by_ref entity_type created_at global_created_at speed],
               typed.as_hash.keys)
  assert_equal(:bullet, typed.entity_type)
  assert_equal(3, QVK::Entity.id!)
  QVK::Entity.__reset_id__!
  assert_equal(1, QVK::Entity.id!)
end

assert('attributes: readers and writers are shared; a defined reader rejects arguments') do
  e = QVK::OpenEntity.new
  assert_nil(e.never_asked_for(1))
  e.speed = 4
  assert_equal(4, e.speed)
  assert_true(e.__touched__)
  e.asked_once
  assert_raise(ArgumentError) { e.asked_once(1) }
  assert_equal({ speed: 4 }, e.attributes.reject { |k, _| k == :entity_keys_by_ref || k == :__thrash_count__ })
  assert_raise(RuntimeError) { e.attributes = 1 }
  e2 = QVK::OpenEntity.new
  e2.speed = 9
  assert_equal([4, 9], [e.speed, e2.speed])
end

assert('an entity equals its own id, and compares nil with other non-numeric objects') do
  e = QVK::OpenEntity.new
  assert_true(e == e)
  assert_true(e == e.entity_id)
  assert_false(e == e.entity_id + 1)
  assert_nil(e == "text")
end

assert('the indexer: a new Integer key sets the array-indexer flag and the next as_hash logs once') do
  e = QVK::OpenEntity.new
  e[:name] = "x"
  assert_nil(e.__contains_array_indexers__)
  e[3] = :three
  assert_true(e.__contains_array_indexers__)
  assert_equal(:three, e[3])
  important = []
  log_class = QVK::Log.singleton_class
  log_class.send(:alias_method, :__saved_puts_important__, :puts_important)
  log_class.send(:define_method, :puts_important) { |*m, **_o| important.concat(m); nil }
  begin
    e.as_hash
    e.as_hash
  ensure
    log_class.send(:alias_method, :puts_important, :__saved_puts_important__)
  end
  assert_equal(1, important.length)
  assert_true(important[0].start_with?("* IMPORTANT:\nThis dynamic entity contains array indexers."))
end

assert('new? answers for this tick; new?(n) for n ticks ago; old? needs a numeric lifetime') do
  saved = Kernel.tick_count
  Kernel.tick_count = 10
  e = QVK::Entity.new_entity(:spark)
  assert_true(e.new?)
  assert_true(e.new?(0))
  Kernel.tick_count = 13
  assert_false(e.new?)
  assert_true(e.new?(3))
  assert_false(e.old?)
  e.lifetime = 2
  assert_true(e.old?)
  Kernel.tick_count = saved
end

assert('set!, clear!, merge, inspect and to_s work on the Hash') do
  e = QVK::OpenEntity.new
  assert_equal([:a, "b"], e.set!([:a, "b"], 1))
  assert_equal(2, e.set!("c", 2))
  assert_equal([1, 1, 2], [e.a, e.b, e.c])
  assert_equal(e.as_hash.inspect, e.inspect)
  assert_equal(Hash, e.merge(d: 4).class)
  e.clear!
  assert_equal({}, e.as_hash)
end

assert('strict entities: accessors come from the first creation; other attributes raise the strict text') do
  QVK::Entity.strict_entities.clear
  first = QVK::Entity.new_entity_strict(:enemy, { hp: 3 }, ->(s) { s.speed = 2 })
  assert_equal([3, 2], [first.hp, first.speed])
  assert_true(first.is_a?(QVK::StrictEntity))
  assert_equal(first.class, first.is_a?(:enemy))
  e = assert_raise(RuntimeError) { first.armor = 1 }
  assert_equal("* ERROR:\nThe *strict* entity with name :enemy doesn't have the property armor. When converting\n" \
               "an entity to a strict entity (going from \"args.state.new_entity\" to \"args.state.new_entity_strict\"),\n" \
               "all possible properties must be defined when the entity was originially created. Make sure\n" \
               "armor is defined within args.state.new_entity_strict(:enemy) do ... end.\n", e.message)
  second = QVK::Entity.new_entity_strict(:enemy, { hp: 1, shield: 5 })
  assert_equal(5, second.instance_variable_get(:@shield))
  assert_raise(RuntimeError) { second.shield }
  second[:hp] = 7
  assert_equal(7, second[:hp])
  second.set!("hp", 8)
  assert_equal(8, second.hp)
  assert_raise(RuntimeError) { second[:armor] = 1 }
  QVK::Entity.strict_entities.clear
end

assert('two attributes holding one Array: to_s records the second key (never for nil, true or false), loading restores one shared Array') do
  QVK::Entity.__reset_id__!
  e = QVK::OpenEntity.new
  list = [1, 2]
  e.first_list = list
  e.second_list = list
  e.off = false
  e.also_off = false
  e.gone = nil
  e.also_gone = nil
  e.to_s
  assert_equal({ second_list: :first_list }, e.as_hash[:entity_keys_by_ref])
  data = { entity_id: 1, first_list: [1, 2], second_list: [1, 2], entity_keys_by_ref: { second_list: :first_list } }
  loaded = QVK::Entity.parse_serialization_data(data)
  assert_true(loaded.first_list.equal?(loaded.second_list))
end

assert('to_s of an open or strict entity holding one Array twice is state text that loads back shared') do
  QVK::Entity.strict_entities.clear
  list = [1, 2]
  [
    ["open", QVK::OpenEntity.new.tap { |e| e.first_list = list; e.second_list = list }],
    ["strict", QVK::Entity.new_entity_strict(:shelf, { first_list: list, second_list: list })]
  ].each do |kind, entity|
    text = entity.to_s
    assert_false(text.include?("[...]"), "#{kind}: #{text}")
    loaded = $qvk.deserialize_state(text)
    assert_equal([1, 2], loaded.first_list, kind)
    assert_true(loaded.first_list.equal?(loaded.second_list), "#{kind}: one shared Array again")
  end
  QVK::Entity.strict_entities.clear
  odd = QVK::OpenEntity.new
  odd.thing = Object.new
  assert_true(odd.to_s.include?(":thing=>#<Object"), "what the state text cannot hold prints as the Hash does")
end

assert('loading advances the id counter past the loaded ids; nested entities are rebuilt') do
  QVK::Entity.__reset_id__!
  data = { entity_id: 40, child: { entity_id: 41, hp: 2 }, plain: { entity_id: nil, x: 1 } }
  loaded = QVK::OpenEntity.parse_serialization_data(data)
  assert_equal(40, loaded.entity_id)
  assert_kind_of(QVK::OpenEntity, loaded.child)
  assert_equal(2, loaded.child.hp)
  assert_kind_of(Hash, loaded.plain)
  assert_true(QVK::Entity.id! > 41)
  untouched = { list: [{ entity_id: 5 }] }
  assert_true(QVK::Entity.parse_serialization_data(untouched).equal?(untouched))
end

assert('corrupt data raises the load error with the inner exception') do
  e = QVK::OpenEntity.new
  broken = { entity_id: 1, entity_keys_by_ref: 5 }
  def broken.each
    raise "bad pair"
  end
  err = assert_raise(RuntimeError) { e.load_entity_data!(broken) }
  assert_true(err.message.start_with?("* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n"), err.message)
  assert_true(err.message.end_with?("The save data looks to be corrupt.\n\n** INNER EXCEPTION:\nbad pair\n"))
end

assert('__delete_thrash_count__! clears nested thrash tables; autocomplete walks breadth first without cycles') do
  e = QVK::OpenEntity.new
  e.unset_attribute
  child = QVK::OpenEntity.new
  child.as_hash[:__thrash_count__] = { x: 1 }
  e.child = child
  child.parent = e
  child.hp = 1
  e.__delete_thrash_count__!
  assert_false(e.as_hash.key?(:__thrash_count__))
  assert_false(child.as_hash.key?(:__thrash_count__))
  paths = e.autocomplete_methods
  assert_equal(["child", "child.parent", "child.hp"], paths)
end

assert('Hash#new_entity builds an entity from the Hash and runs the block') do
  e = { hp: 3 }.new_entity(:box) { |b| b.w = 4 }
  assert_equal([3, 4, :box], [e.hp, e.w, e.entity_type])
end
