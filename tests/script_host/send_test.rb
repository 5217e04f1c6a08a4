# Calls by name (send, __send__, Symbol#to_proc, the Fn loops): a defined method gets exactly what
# was sent, and a missing one reaches method_missing with the name, the arguments, the keywords and
# the block that were sent, as a direct call would.

class SendProbe
  attr_reader :calls

  def initialize
    @calls = []
  end

  def echo(*args, **options, &block)
    record(:echo, args, options, block)
  end

  def method_missing(name, *args, **options, &block)
    record(name, args, options, block)
  end

  def respond_to_missing?(_name, _include_all = false)
    true
  end

  private

  def secret(value)
    record(:secret, [value], {}, nil)
  end

  def record(name, args, options, block)
    call = [name, args, options, block ? block.call : nil]
    @calls << call
    call
  end
end

# A method_missing that answers one name and leaves every other to the default one.
class SendSuperProbe
  def method_missing(name, *args, &block)
    return [:answered, args] if name == :known
    super
  end
end

def raised_by
  yield
  nil
rescue StandardError => e
  [e.class, e.message]
end

TWENTY = (1..20).to_a
FOURTEEN = (1..14).to_a

assert('send and __send__ give a missing method its name, arguments, keywords and block') do
  cases = [
    # (what is sent, the call, what the method recorded: [name, arguments, keywords, block's value])
    ['one argument', ->(o) { o.send(:zz=, 9) }, [:zz=, [9], {}, nil]],
    ['__send__, two arguments', ->(o) { o.__send__(:qq, 1, 2) }, [:qq, [1, 2], {}, nil]],
    ['no argument', ->(o) { o.send(:bare) }, [:bare, [], {}, nil]],
    ['arguments, keywords and a block', ->(o) { o.send(:kw, 1, k: 2) { 3 } }, [:kw, [1], { k: 2 }, 3]],
    ['keywords only', ->(o) { o.__send__(:kw_only, k: 2) }, [:kw_only, [], { k: 2 }, nil]],
    ['a block only', ->(o) { o.send(:blk) { :yielded } }, [:blk, [], {}, :yielded]],
    ['a String name', ->(o) { o.send('named', 4) }, [:named, [4], {}, nil]],
    ['a splat of twenty', ->(o) { o.send(:many, *TWENTY) }, [:many, TWENTY, {}, nil]],
    ['fourteen and keywords', ->(o) { o.__send__(:fourteen, *FOURTEEN, k: 1) }, [:fourteen, FOURTEEN, { k: 1 }, nil]],
    ['the name inside the splat', ->(o) { o.send(*[:splatted, 1, 2]) }, [:splatted, [1, 2], {}, nil]],
    ['send through send', ->(o) { o.send(:send, :inner, 5) }, [:inner, [5], {}, nil]],
    ['Symbol#to_proc', ->(o) { :via_proc.to_proc.call(o, 6) }, [:via_proc, [6], {}, nil]],
    ['a defined method', ->(o) { o.send(:echo, 1, k: 2) { 3 } }, [:echo, [1], { k: 2 }, 3]],
    ['a defined method, a splat of twenty', ->(o) { o.__send__(:echo, *TWENTY) }, [:echo, TWENTY, {}, nil]],
    ['a private method', ->(o) { o.send(:secret, 8) }, [:secret, [8], {}, nil]],
  ]
  cases.each do |what, call, expected|
    probe = SendProbe.new
    result = call.call(probe)
    assert_equal([expected], probe.calls, what)
    assert_equal(expected, result, "#{what}: the method's value is send's value")
  end
end

assert('native methods through send get their arguments and block') do
  [
    ['arguments', -> { [1, 2].send(:push, 3, 4) }, [1, 2, 3, 4]],
    ['a splat with the name', -> { 1.__send__(*[:+, 2]) }, 3],
    ['a block', -> { { a: 1 }.send(:fetch, :b) { |k| [k] } }, [:b]],
    ['a String name', -> { 'ab'.send('upcase') }, 'AB'],
  ].each do |what, call, expected|
    assert_equal(expected, call.call, what)
  end
end

assert('the Fn loops give a missing method the element and its index') do
  cases = [
    # (loop, the calls it made)
    [->(o) { Fn.each_send([:a, :b], o, :take) }, [[:take, [:a], {}, nil], [:take, [:b], {}, nil]]],
    [->(o) { Fn.each_with_index_send([:a], o, :take_at) }, [[:take_at, [:a, 0], {}, nil]]],
  ]
  cases.each do |loop, expected|
    probe = SendProbe.new
    loop.call(probe)
    assert_equal(expected, probe.calls)
  end
end

assert('attribute setters answered by method_missing store what was sent') do
  h = {}
  h.send(:new_key=, 5)
  assert_equal({ new_key: 5 }, h)
  h.__send__("other=", :v)
  assert_equal(:v, h[:other])
  entity = QVK::OpenEntity.new(:foo)
  entity.send(:x=, 7)
  assert_equal(7, entity.x)
end

assert('a name method_missing passes on with super fails through send as in a direct call') do
  probe = SendSuperProbe.new
  assert_equal([:answered, [1, 2]], probe.send(:known, 1, 2))
  [
    [->(o) { o.send(:unknown, 1) }, ->(o) { o.unknown(1) }],
    [->(o) { o.__send__(:unknown) }, ->(o) { o.unknown }],
    [->(o) { o.send(:unknown, 1, k: 2) }, ->(o) { o.unknown(1, k: 2) }],
  ].each do |sent, direct|
    expected = raised_by { direct.call(probe) }
    assert_true(expected && expected[1].include?("unknown"), expected.inspect)
    assert_equal(expected, raised_by { sent.call(probe) })
  end
end

assert('send and the native methods it calls still check their arguments') do
  [[ArgumentError, ->() { Object.new.send }], [ArgumentError, ->() { Object.new.send(*[]) }],
   [TypeError, ->() { Object.new.send(1) }], [ArgumentError, ->() { Object.new.send(:class, 1) }],
   [ArgumentError, ->() { Object.new.__send__(:class, k: 1) }]].each do |klass, call|
    raised = raised_by { call.call }
    assert_equal(klass, raised && raised[0])
  end
end
