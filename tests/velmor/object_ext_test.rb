# The object extensions: the undefined-method error text (receiver's inspect, suggestions, args),
# top-level and documentation names, `super` keeping its own text, the exception printer and the
# small conveniences every object gets.

class MissingProbe
  def initialize
    @hp = 3
  end

  def barrel_roll; end

  def inspect
    "#<MissingProbe hp=3>"
  end
end

class SuperProbe
  def foo
    super
  end
end

class FailingInspect
  def inspect
    raise "no inspect today"
  end
end

assert('an undefined method raises the outline error with inspect, suggestions and no empty args line') do
  e = assert_raise(RuntimeError) { MissingProbe.new.barrel }
  text = e.message
  assert_true(text.start_with?("* ERROR - :barrel method missing on ~MissingProbe~.\n\n" \
                               "#+begin_src ~MissingProbe#inspect~\n#<MissingProbe hp=3>\n" \
                               "#+end_src ~MissingProbe#inspect~\n\n" \
                               "** Did you mean?\nHere's a list of methods that kind of look like :barrel.\n" \
                               "*** :barrel_roll\n\n\nThe method named\n  :barrel\n" \
                               "doesn't exist on [MissingProbe"), text)
  assert_true(text.end_with?(".\n\n(suggestions above)"))
  assert_false(text.include?("with args"))
  with_args = assert_raise(RuntimeError) { MissingProbe.new.barrel(1, :two) }
  assert_true(with_args.message.include?("The method named\n  :barrel\nwith args\n  [1, :two]\ndoesn't exist on"))
  failing = assert_raise(RuntimeError) { FailingInspect.new.zzz }
  assert_true(failing.message.include?("Failed to inspect: no inspect today"), failing.message)
  # A missing reader is offered readers, not the writers of the same names (outputs.labels= raises).
  label = assert_raise(RuntimeError) { $qvk.args.outputs.label }
  assert_true(label.message.include?("*** :labels\n") && !label.message.include?("*** :labels="), label.message)
  value = assert_raise(RuntimeError) { 5.no_such_thing }
  assert_true(value.message.start_with?("* ERROR - :no_such_thing method missing on ~Integer~."), value.message)
end

assert('without suggestions the error has no suggestions block and no pointer to one') do
  [
    [-> { nil + 1 }, "#+end_src ~NilClass#inspect~\n\nThe method named\n  :+\nwith args\n  [1]\n" \
                      "doesn't exist on [NilClass, NilClassFalseClass]."],
    [-> { MissingProbe.new.zq }, "#+end_src ~MissingProbe#inspect~\n\nThe method named\n  :zq\n" \
                                 "doesn't exist on [MissingProbe]."],
  ].each do |call, ending|
    e = assert_raise(RuntimeError) { call.call }
    text = e.message
    assert_true(text.end_with?(ending), text)
    assert_false(text.include?("(suggestions above)") || text.include?("\n\n\n"), text)
  end
end

assert('super without a superclass method keeps the interpreter text') do
  e = assert_raise(NoMethodError) { SuperProbe.new.foo }
  assert_equal("no superclass method 'foo'", e.message)
end

assert('top-level code names the method; args explains the missing parameter') do
  main = $top_level
  e = assert_raise(RuntimeError) { main.send(:method_missing, :frobnicate) }
  assert_equal("* ERROR:\nUndefined method frobnicate for #{main}.\n\n", e.message)
  e = assert_raise(RuntimeError) { main.send(:method_missing, :args) }
  assert_equal("* ERROR:\nUndefined method args for #{main}. Did you forget to pass in args as a parameter?\n\n",
               e.message)
end

assert('doc names go to docs_ methods on the object or its class; splatted multiplication explains itself') do
  probe = MissingProbe.new
  def probe.docs_moves
    :instance_docs
  end
  assert_equal(:instance_docs, probe.doc_moves)
  e = assert_raise(RuntimeError) { probe.doc }
  assert_true(e.message.start_with?("* ERROR: MissingProbe does not have any documentation."), e.message)
  e = assert_raise(RuntimeError) { probe.method_missing(:*, [1, 2]) }
  assert_true(e.message.start_with?("* ERROR:\nYou attempted to do multiplication on MissingProbe."), e.message)
end

assert('the exception printer: one-line form, hint for rand with a Range, inner exceptions') do
  runtime = $qvk
  begin
    raise "plain trouble"
  rescue => e
    text = runtime.__pretty_print_exception__(e)
    assert_true(text.start_with?("* EXCEPTION: plain trouble\n** Backtrace:\n*** "), text)
  end
  range_error = TypeError.new("can't convert Range to Integer")
  text = runtime.__pretty_print_exception__(range_error)
  assert_true(text.start_with?("* EXCEPTION POSSIBLY CAUSED BY CALLING ~rand~ with ~Range~ parameter: " \
                               "Use ~Numeric.rand~ instead."), text)
  assert_true(text.include?("Numeric.rand(-10..10)"))
  text = MissingProbe.new.__pretty_print_exception__(RuntimeError.new("outer"), "inner")
  assert_equal("* EXCEPTION:\nouter\n* INNER EXCEPTION: inner\n\nMissingProbe", text)
  multi = MissingProbe.new.__pretty_print_exception__(RuntimeError.new("a\nb"))
  assert_equal("* EXCEPTION:\na\nb\nMissingProbe\n", multi)
end

assert('an exception within two ticks of a reset inside the tick recommends reset_next_tick') do
  runtime = $qvk
  saved = [runtime.last_reset_global_at, runtime.last_tick_exception_global_at, Kernel.global_tick_count]
  runtime.instance_variable_set(:@last_reset_global_at, 10)
  runtime.instance_variable_set(:@last_tick_exception_global_at, 11)
  runtime.instance_variable_set(:@last_reset_caller, ["a.rb:1"])
  Kernel.global_tick_count = 11
  text = runtime.__pretty_print_exception__(RuntimeError.new("late"))
  assert_true(text.start_with?("* EXCEPTION POSSIBLY CAUSED BY CALLING ~qvk.reset~: maybe use ~$qvk.reset_next_tick~ instead."))
  assert_true(text.end_with?("* Backtrace ~$qvk.reset~ last invocation:\n** a.rb:1"))
  runtime.instance_variable_set(:@last_reset_global_at, saved[0])
  runtime.instance_variable_set(:@last_tick_exception_global_at, saved[1])
  Kernel.global_tick_count = saved[2]
end

module ExtendedProbe; end

assert('class hierarchy text: the class first, then its modules and those the object was extended with; no noise, no singleton class') do
  assert_equal(NilClass, NIL.better_class_hierarchy_information)
  extended = MissingProbe.new
  extended.extend(ExtendedProbe)
  cases = [
    [MissingProbe.new, [MissingProbe]],
    [extended, [MissingProbe, ExtendedProbe]],
    [[1, 2], [Array, Enumerable]],
    [5, [Integer, Numeric, ValueType, Comparable]]
  ]
  cases.each { |value, expected| assert_equal(expected, value.better_class_hierarchy_information, value.inspect) }
  e = assert_raise(RuntimeError) { [1, 2].summ }
  assert_true(e.message.end_with?("doesn't exist on [Array, Enumerable]."), e.message)
end

assert('conveniences: defaults, let, into, ivar, metadata and fast_rand') do
  cases = [
    [nil.s_or_default, ""], [false.s_or_default("x"), "x"], [5.s_or_default, "5"],
    ["7".i_or_default, 0], [7.5.i_or_default, 7], ["a".numeric_or_default(3), 3], [2.f_or_default, 2.0]
  ]
  cases.each_with_index { |(got, expected), i| assert_equal(expected, got, "case #{i}") }
  assert_equal(4, 2.let { |x| x * 2 })
  assert_raise(RuntimeError) { 2.let }
  assert_equal([1], 1.into([]))
  probe = MissingProbe.new
  probe.ivar!(:hp, 9)
  assert_equal(9, probe.ivar(:hp))
  assert_nil(ObjectMetadata.meta(probe))
  ObjectMetadata.with_meta(probe, :tagged)
  assert_equal(:tagged, ObjectMetadata.meta!(probe))
  e = assert_raise(RuntimeError) { ObjectMetadata.meta!(Object.new) }
  assert_true(e.message.include?("Did the reference change?\n** BACKTRACE:\n"))
  value = 3.fast_rand
  assert_true(value >= 0 && value <= 1 && ((value * 100).round - value * 100).abs < 1e-6, value.inspect)
  assert_kind_of(Float, nil.fast_rand)
  assert_equal(MissingProbe, probe.help.include?("[MissingProbe]") ? MissingProbe : nil)
end

assert('Module#attr records declared names and defines accessors') do
  klass = Class.new { attr :speed, :hp, :speed }
  assert_equal([:speed, :hp], klass.attributes)
  o = klass.new
  o.hp = 2
  assert_equal(2, o.hp)
end

assert('Exception#__backtrace_to_org__ is empty without a back trace') do
  assert_equal("", RuntimeError.new("x").__backtrace_to_org__)
end

class SerializedChild
  include QVK::Serialize

  def initialize
    @x = 1
  end
end

class SerializedProbe
  include QVK::Serialize

  def initialize
    @name = "hero"
    @kind = :knight
    @level = 3
    @speed = 1.5
    @alive = true
    @dead = false
    @missing = nil
    @items = [1, 2]
    @tags = { a: 1 }
    @child = SerializedChild.new
  end
end

assert('QVK::Serialize: the Hash of the instance variables, inspect its text') do
  expected = { name: "hero", kind: :knight, level: 3, speed: 1.5, alive: true, items: [1, 2], tags: [[:a, 1]],
               child: { x: 1 } }
  probe = SerializedProbe.new
  assert_equal(expected, probe.serialize)
  assert_equal(probe.serialize.to_s, probe.inspect)
end

assert('framework objects made of instance variables serialize through QVK::Serialize') do
  sound = QVK::Sound.new(path: "sounds/hit.wav", gain: 0.5)
  assert_equal({ path: "sounds/hit.wav", gain: 0.5 }, sound.serialize)
  assert_equal(sound.serialize.to_s, sound.inspect)
  [QVK::Args, QVK::Grid, QVK::Layout, QVK::Sound, QVK::KeyboardKeys, QVK::Controller::Keys].each do |klass|
    assert_true(klass.include?(QVK::Serialize), klass.name)
  end
end
