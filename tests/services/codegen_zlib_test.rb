# Zlib, the literal-only reader behind saved state (QVK::Codegen.eval_hash) and the code listing.

assert('Zlib round trips any String, empty included, and refuses non-Strings') do
  ["", "a", "hello " * 1000, (0..255).map(&:chr).join * 50].each do |s|
    packed = Zlib.compress(s)
    assert_kind_of(String, packed)
    assert_equal(s, Zlib.uncompress(packed), "length #{s.length}")
    assert_equal(s, Zlib.inflate(Zlib.deflate(s)))
  end
  assert_nil(Zlib.compress(42))
  assert_nil(Zlib.uncompress(42))
  assert_raise(ArgumentError) { Zlib.uncompress }
  assert_raise(ArgumentError) { Zlib.uncompress("a", "b") }
end

assert('Zlib answers nil for data that is not complete zlib data') do
  packed = Zlib.compress("x" * 10_000)
  [packed[0, packed.length / 2], "not zlib at all", packed[0, 2], "\x78\x9c" + "\xff" * 20].each do |bad|
    assert_nil(Zlib.uncompress(bad), bad.inspect[0, 40])
  end
end

assert('high ratios need no process-wide growth and stop at the cap') do
  big = "a" * 3_000_000
  packed = Zlib.compress(big)
  assert_true(packed.length < 10_000)
  assert_equal(3_000_000, Zlib.uncompress(packed).length)
  assert_equal("abc", Zlib.uncompress(Zlib.compress("abc")))
end

assert('eval_hash reads literals and refuses everything else before it runs') do
  assert_equal({ a: [1, -2.5, "x", nil] }, QVK::Codegen.eval_hash('{ a: [1, -2.5, "x", nil] }'))
  assert_equal({ n: { t: true, f: false }, s: :sym, "k" => -3 },
               QVK::Codegen.eval_hash('{ n: { t: true, f: false }, s: :sym, "k" => -3 }'))
  assert_nil(QVK::Codegen.eval_hash(""))
  cases = [
    ['{ a: 1 + 1 }', "NODE_CALL", 26],
    ['{ a: "#{1}" }', "NODE_DSTR", 53],
    ['{ a: `ls` }', "NODE_XSTR", 54],
    ['{ a: File }', "NODE_CONST", 41],
    ['{ a: 1..2 }', "NODE_DOT2", 76],
    ['$ran = true', "NODE_ASGN", 21],
    ['{ a: -x }', "NODE_FCALL", 28],
  ]
  $ran = nil
  cases.each do |text, name, number|
    e = assert_raise(RuntimeError) { QVK::Codegen.eval_hash(text) }
    next unless e
    assert_equal("* EXCEPTION: ~QVK::Codegen.eval_hash~ failed.\nEncountered disallowed node of type: #{name} (#{number})",
                 e.message, text)
  end
  assert_nil($ran)
end

assert('eval_hash reports syntax errors and refuses absurd nesting') do
  e = assert_raise(RuntimeError) { QVK::Codegen.eval_hash("{ a: ") }
  assert_true(e.message.start_with?("* EXCEPTION: Invalid hash.\nline 1:"), e.message) if e
  deep = "[" * 2000 + "]" * 2000
  e = assert_raise(RuntimeError) { QVK::Codegen.eval_hash(deep) }
  assert_true(e.message.include?("nests deeper than"), e.message) if e
  assert_raise(TypeError) { QVK::Codegen.eval_hash(5) }
end

assert('eval_hash reads integers to the 64-bit limits and refuses larger ones before they run') do
  # Compared as text: this VM's Integer#== misjudges values at the very limits.
  read = QVK::Codegen.eval_hash('{ a: 9223372036854775807, b: -9223372036854775808, c: 0x7fffffffffffffff }')
  assert_equal("{:a=>9223372036854775807, :b=>-9223372036854775808, :c=>9223372036854775807}", read.inspect)
  assert_equal([Integer, Integer, Integer], read.values.map(&:class))
  assert_equal("[-9223372036854775807]", QVK::Codegen.eval_hash('[-0x7fffffffffffffff]').inspect)
  # -2**63 itself is read only in decimal: written in another base the interpreter cannot load it.
  ['{ a: 9223372036854775808 }', '{ a: -9223372036854775809 }', '[0x10000000000000000]', '-' + '9' * 47,
   '[-0x8000000000000000]', "-\n0o1000000000000000000000"].each do |text|
    e = assert_raise(RuntimeError) { QVK::Codegen.eval_hash(text) }
    assert_true(e.message.include?("beyond the 64-bit range"), "#{text}: #{e.message}") if e
  end
end

assert('the code listing runs nothing and skips code that does not compile') do
  $listed = nil
  assert_nil(QVK::Codegen.dump("$listed = 1"))
  assert_nil($listed)
  assert_nil(QVK::Codegen.dump("def oops("))
  assert_nil(FFI::Compiler.new.dump_codegen("1 + 1"))
end

assert('MRB#parse answers Syntax OK or the parser lines') do
  mrb = MRB.new
  assert_equal("Syntax OK", mrb.parse("1 + 1"))
  assert_true(mrb.parse("def foo").start_with?("line 1:"))
end
