# Loaded the way a game's own file is: respond_to? on the framework's objects that answer names
# through method_missing, and on a game class written the usual Ruby way, answers true or false and
# never raises; every `respond_to_missing? ... || super` chain ends in false.

class Spellbook
  def method_missing(name, *args, &block)
    name == :fireball ? :boom : super
  end

  def respond_to_missing?(name, include_all = false)
    name == :fireball || super
  end
end

class Plain
end

args = $qvk.args
args.state.score = 10
goblin = args.state.new_entity(:goblin, hp: 3)

OBJECTS = [
  # [what, the object, a name it answers, a name it does not]
  ["args.state", args.state, :score, :foo],
  ["an open entity", goblin, :hp, :draw_override],
  ["args.inputs.keyboard", args.inputs.keyboard, :space, :foo],
  ["a keyboard key set", args.inputs.keyboard.key_down, :space, :foo],
  ["args.inputs.controller_one", args.inputs.controller_one, :start, :foo],
  ["Grid", Grid, :w, :foo],
  ["Layout", Layout, :rect, :foo],
  ["a game class ending respond_to_missing? in super", Spellbook.new, :fireball, :frostbolt],
  ["a game class without respond_to_missing?", Plain.new, :to_s, :foo],
]

assert('respond_to? answers false for a name the object does not have, true for one it answers') do
  OBJECTS.each do |what, object, answered, missing|
    [[answered, false, true], [missing, false, false], [missing, true, false], [missing.to_s, false, false]]
      .each do |name, include_all, expected|
      value = begin
        object.respond_to?(name, include_all)
      rescue Exception => e
        "raised #{e.class}: #{e.message.lines.first.to_s.strip}"
      end
      assert_equal(expected, value, "#{what}.respond_to?(#{name.inspect}, #{include_all})")
    end
  end
end

assert('the game class still answers its dynamic name and reports any other as missing') do
  book = Spellbook.new
  assert_equal(:boom, book.fireball)
  e = assert_raise(RuntimeError) { book.frostbolt }
  assert_true(e.message.start_with?("* ERROR - :frostbolt method missing on ~Spellbook~."), e.message)
end

assert('a name that is no key raises the key listing, on the keyboard as on a key set') do
  keyboard = args.inputs.keyboard
  [-> { keyboard.spacebar }, -> { keyboard.key_held.spacebar }].each do |call|
    e = assert_raise(RuntimeError) { call.call }
    assert_true(e.message.start_with?("* ERROR: There is no key on the keyboard called :spacebar. Did you mean :space?\n"), e.message)
  end
  assert_false(keyboard.respond_to?(:spacebar))
end
