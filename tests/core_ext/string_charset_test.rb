# The String methods that take character sets (count, delete, squeeze, tr, tr_s and their "!"
# forms) read ranges, "^", "\" escapes, a "-" at either end and several sets as Ruby documents,
# over the String's bytes.

# [receiver, method, arguments, answer; an exception class when the call must raise]
CHARSET_CASES = [
  ["abc", :count, ["a-c"], 3],
  ["abc", :count, ["^a-b"], 1],
  ["abc", :count, ["a-a"], 1],
  ["hello world", :count, ["lo", "o"], 2],
  ["hello", :count, ["a-z", "^l"], 3],
  ["hello", :count, ["", "^a"], 0],
  ["a-b", :count, ["a-"], 2],
  ["a-b", :count, ["-a"], 2],
  ["a\\-b", :count, ["\\-"], 1],
  ["a\\-b", :count, ["\\\\"], 1],
  ["a\\-b", :count, ["\\"], 1],
  ["^a", :count, ["^"], 1],
  ["h^llo", :count, ["^^"], 4],
  ["hello^", :count, ["\\^l"], 3],
  ["a-b,", :count, ["+--"], 2],
  ["abcd", :count, ["a-b-d"], 3],
  ["hello", :delete, ["l-o"], "he"],
  ["abcd", :delete, ["^a-c"], "abc"],
  ["hello", :delete, ["l", "lo"], "heo"],
  ["he-llo", :delete, ["a-"], "hello"],
  ["hello world", :delete, ["^a-z"], "helloworld"],
  ["hello", :delete, [""], "hello"],
  ["aabbcc", :squeeze, ["a-c"], "abc"],
  ["aabbccaa", :squeeze, ["^a"], "aabcaa"],
  ["helloo  moon", :squeeze, ["l-o", "^o"], "heloo  moon"],
  ["aaa  bb", :squeeze, [], "a b"],
  ["hello", :tr, ["a-y", "b-z"], "ifmmp"],
  ["hello", :tr, ["lo", "a-c"], "heaab"],
  ["hello", :tr, ["^el", "xy"], "yelly"],
  ["hello", :tr, ["l", "\\-"], "he--o"],
  ["hello", :tr, ["el", "a-"], "ha--o"],
  ["hello", :tr, ["h-l", ""], "eo"],
  ["hello", :tr, ["ll", "xy"], "heyyo"],
  ["aabbcc", :tr_s, ["a-b", "xy"], "xycc"],
  ["hello", :tr_s, ["a-y", "b-z"], "ifmp"],
  ["hello", :tr_s, ["^l", "*"], "*ll*"],
  ["aaxx", :tr_s, ["a", "x"], "xxx"],
  ["hello", :delete!, ["l-o"], "he"],
  ["hello", :delete!, ["z"], nil],
  ["hello", :squeeze!, [], "helo"],
  ["hello", :squeeze!, ["a-k"], nil],
  ["hello", :tr!, ["l", "l"], "hello"],
  ["hello", :tr!, ["z", "y"], nil],
  ["hello", :tr_s!, ["a-y", "b-z"], "ifmp"],
  ["hello", :tr_s!, ["", "y"], nil],
  ["abc", :count, ["c-a"], ArgumentError],
  ["abc", :delete, ["a", "z-b"], ArgumentError],
  ["hello", :tr, ["c-a", "x"], ArgumentError],
  ["hello", :count, [], ArgumentError],
  ["hello", :delete, [], ArgumentError],
  ["hello", :count, [:l], TypeError]
].freeze

assert('count, delete, squeeze, tr and tr_s take sets as Ruby documents') do
  CHARSET_CASES.each do |text, name, args, expected|
    receiver = text.dup
    shown = "#{text.inspect}.#{name}(#{args.map(&:inspect).join(', ')})"
    answer = begin
      receiver.send(name, *args)
    rescue Exception => e
      e
    end
    if expected.is_a?(Class)
      assert_true(answer.is_a?(expected), "#{shown} gave #{answer.inspect}, not a #{expected}")
    else
      assert_equal(expected, answer, shown)
      # A "!" form changes its receiver to the answer it gives, or leaves it as it was with nil.
      assert_equal(expected || text, receiver, "#{shown}: the receiver") if name.to_s.end_with?("!")
    end
  end
end

assert('a frozen String refuses the "!" forms') do
  [[:delete!, ["l"]], [:squeeze!, []], [:tr!, ["l", "x"]], [:tr_s!, ["l", "x"]]].each do |name, args|
    assert_raise(FrozenError) { "hello".freeze.send(name, *args) }
  end
end

assert('a range that runs backwards is refused with the range named') do
  error = assert_raise(ArgumentError) { "abc".count("c-a") }
  assert_true(error && error.message.include?('invalid range "c-a"'), error && error.message)
end

assert('the sets work on bytes, as the rest of String does') do
  assert_equal(2, "\xC3\xA9".count("\xC3\xA9"))
  assert_equal("ab", "a\xC3\xA9b".delete("\x80-\xFF"))
end
