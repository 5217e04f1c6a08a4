# The game's test runner, its assertions and QVK.benchmark, through the runtime's real passes (the
# re-running of changed test files is in tests/e2e/test_input_recording.py).

$clock = 700_000

step(3)
def tick(args); end
step(2)

assert('assertions pass quietly and fail with the value, the verdict and the message') do
  a = QVK::Assert.new
  assert_false(a.assertion_performed)
  [
    [-> { a.true!(nil, "m") }, " was not truthy.\nm"],
    [-> { a.false!(3) }, "3 was not falsey.\n"],
    [-> { a.equal!(nil, 1) }, "actual:\n(nil)\n\ndid not equal\n\nexpected:\n1\n"],
    [-> { a.not_equal!(2, 2, "same") }, "actual:\n2\n\nequaled\n\nexpected:\n2\nsame"],
    [-> { a.nil!(:x) }, "x was supposed to be nil, but wasn't.\n"],
    [-> { a.true!(0) }, nil],
    [-> { a.false!(nil) }, nil],
    [-> { a.equal!([1], [1]) }, nil],
    [-> { a.nil!(nil) }, nil],
  ].each_with_index do |(call, message), i|
    assert_equal(message, raised_message { call.call }, "case #{i}")
  end
  assert_true(a.assertion_performed)
end

def test_adds(args, assert)
  assert.equal!(1 + 1, 2)
end

def test_without_assertion(args, assert); end

def test_breaks(args, assert)
  assert.equal!(args.class, :nothing)
end

def test_one_argument(args)
  raise "must never run"
end

def test_optional(args, assert = nil, extra = nil)
  assert.ok!
end

assert('a run records passed, inconclusive and failed tests; a wrong signature is neither') do
  $tests.clear_summary
  $tests.start
  assert_equal([:test_adds, :test_optional], $tests.passed.map { |t| t[:m] }.sort)
  assert_equal([:test_without_assertion], $tests.inconclusive.map { |t| t[:m] })
  assert_equal([:test_breaks], $tests.failed.map { |t| t[:m] })
  assert_true($tests.failed[0][:e].message.include?("did not equal"))
  assert_false($tests.running?)
end

assert('focused tests run alone') do
  def focus_test_only(args, assert)
    assert.ok!
  end
  $tests.clear_summary
  $tests.start
  assert_equal([[:focus_test_only], [], []], [$tests.passed, $tests.inconclusive, $tests.failed].map { |l| l.map { |t| t[:m] } })
  Object.send(:remove_method, :focus_test_only)
  [:test_adds, :test_without_assertion, :test_breaks, :test_one_argument, :test_optional].each do |m|
    Object.send(:remove_method, m)
  end
  $tests.clear_summary
end

# The slow experiment spins until 2 ms of the clock have passed, so it stays the slower one however
# a loaded machine holds either of them up (the empty one would need 200 ms taken from it to lose).
SPIN_2MS = -> { from = Time.now.to_f; nil while Time.now.to_f - from < 0.002 }

assert('benchmark needs iterations or seconds and ranks the experiments') do
  result = QVK.benchmark(iterations: 100, slow: SPIN_2MS, fast: -> {})
  assert_equal(QVK::Benchmark::USAGE, raised_message { QVK.benchmark(fast: -> {}) })
  assert_equal([:fast, :slow], [result[:first_place][:name], result[:second_place][:name]])
  assert_equal(100, result[:iterations])
  assert_true(result[:difference] >= 0)
  # At most 100 spins fit in 0.2 s; the empty one runs thousands of times in any share of them.
  counted = $qvk.benchmark(seconds: 0.2, slow: SPIN_2MS, fast: -> {})
  assert_equal(:fast, counted[:first_place][:name])
  assert_true(counted[:first_place][:iterations] > counted[:second_place][:iterations])
  assert_true(counted[:difference_percentage] > 0 && counted[:difference_percentage] <= 100)
end

assert('percentages against the first place: how much slower a time, how many fewer iterations') do
  [[:percentage_slower, 10, 20, 100], [:percentage_slower, 10, 10, 0], [:percentage_slower, 0, 5, 0],
   [:percentage_fewer, 200, 50, 75], [:percentage_fewer, 200, 200, 0], [:percentage_fewer, 0, 0, 0]].each do |m, first, value, expected|
    assert_equal(expected, QVK::Benchmark.send(m, first, value), "#{m} #{first} #{value}")
  end
end
