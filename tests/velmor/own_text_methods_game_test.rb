# Loaded the way a game's own file is (inside a real tick): plain Ruby lets a game give its module,
# class or objects a to_s or inspect that takes arguments; the framework's error texts still name
# the missing method and the receiver, and never call those methods without their arguments.

module OwnToSModule
  def self.to_s(x) = "module text #{x}"
end

class OwnToSDeck
  def self.to_s(z) = "deck text #{z}"

  def initialize
    @cards = 52
  end
end

class OwnInspectHand
  def self.inspect(q, r) = "hand #{q} #{r}"
end

module OwnBothModule
  def self.to_s(a, b) = "both"
  def self.inspect(q) = "both inspect"
end

class OwnToSCard
  def to_s(x) = "card #{x}"
  def inspect(x, y) = "card inspect"
end

class OwnToSPlayer
  include OwnBothModule
end

assert('the missing-method report names the method and the receiver whatever to_s and inspect take') do
  [
    # [call, the report's first line, its inspect block, the end of the report]
    [-> { OwnToSModule.nope }, "* ERROR - :nope method missing on ~Module~.", "OwnToSModule",
     "doesn't exist on [Module, OwnToSModule]."],
    [-> { OwnToSDeck.nope }, "* ERROR - :nope method missing on ~Class~.", "OwnToSDeck",
     "doesn't exist on [Class, OwnToSDeck]."],
    [-> { OwnToSDeck.new.fail_here }, "* ERROR - :fail_here method missing on ~OwnToSDeck~.", "@cards=52",
     "doesn't exist on [OwnToSDeck]."],
    [-> { OwnInspectHand.nope }, "* ERROR - :nope method missing on ~Class~.", "OwnInspectHand",
     "doesn't exist on [Class, OwnInspectHand]."],
    [-> { OwnInspectHand.new.deal(OwnInspectHand, [OwnToSDeck, 2]) },
     "* ERROR - :deal method missing on ~OwnInspectHand~.", "#<OwnInspectHand",
     "with args\n  [OwnInspectHand, [OwnToSDeck, 2]]\ndoesn't exist on [OwnInspectHand]."],
    [-> { OwnBothModule.nope(1) }, "* ERROR - :nope method missing on ~Module~.", "OwnBothModule",
     "with args\n  [1]\ndoesn't exist on [Module, OwnBothModule]."],
    [-> { OwnToSCard.new.shuffle_it }, "* ERROR - :shuffle_it method missing on ~OwnToSCard~.", "#<OwnToSCard",
     "doesn't exist on [OwnToSCard]."],
    [-> { OwnToSPlayer.new.jump }, "* ERROR - :jump method missing on ~OwnToSPlayer~.", "#<OwnToSPlayer",
     "doesn't exist on [OwnToSPlayer, OwnBothModule]."],
  ].each do |call, first_line, inspected, ending|
    e = assert_raise(RuntimeError) { call.call }
    text = e.message.to_s
    assert_equal(first_line, text.lines.first.to_s.chomp, text)
    block = text.split("#+begin_src").last.to_s.split("#+end_src").first.to_s
    assert_true(block.include?(inspected), text)
    assert_true(text.include?(ending), text)
    assert_false(text.include?("wrong number of arguments"), text)
  end
end

assert('the other framework texts about a value read it the same way') do
  card = OwnToSCard.new
  splat = assert_raise(RuntimeError) { card * [1, 2] }
  assert_true(splat.message.include?("splat operator next to the following instance:\n#<OwnToSCard"), splat.message)
  assert_true(splat.message.include?(" OwnToSCard."), splat.message)
  immediate = assert_raise(ArgumentError) { OwnToSDeck.raise_immediately(ArgumentError.new("bad"), :deal, OwnInspectHand) }
  assert_true(immediate.message.start_with?("** value: OwnToSDeck\n** type: Class\n** method: :deal\n" \
                                            "** args: [OwnInspectHand]\n"), immediate.message)
  missing_meta = assert_raise(RuntimeError) { ObjectMetadata.meta!(OwnToSModule) }
  assert_true(missing_meta.message.include?("No metadata found for OwnToSModule of type Module."), missing_meta.message)
  assert_equal("OwnToSCard", card.better_instance_information.split(" ").last)
  assert_equal([Class, OwnToSDeck], OwnToSDeck.better_class_hierarchy_information)
end

assert("the game's own to_s and inspect still answer as it wrote them") do
  assert_equal("module text 1", OwnToSModule.to_s(1))
  assert_equal("deck text 2", OwnToSDeck.to_s(2))
  assert_equal("hand a b", OwnInspectHand.inspect("a", "b"))
  assert_equal("card 3", OwnToSCard.new.to_s(3))
  assert_equal("both inspect", OwnBothModule.inspect(0))
end
