# Script logging (QVK::Log texts, the runtime's log level, logs/all.log) and the script view of
# cvars (QVKCvar values through the engine, the Cvars forwarder).

assert('headline and dynamic_block build outline text') do
  assert_equal("* T\n  a\n  b", QVK::Log.headline("T") { %w[a b] })
  assert_equal("#+BEGIN:\nx\n#+END:\n\n", QVK::Log.dynamic_block { "x" })
  [[[], ""], ["s", "s"], [[1], 1], [[1, 2], "1\n2"]].each do |input, expected|
    assert_equal(expected, QVK::Log.join_lines(input), input.inspect)
  end
end

assert('puts_error and puts_info choose the one-line or the block form') do
  assert_equal("* ERROR: bad thing", QVK::Log.leveled_text("ERROR", ["bad thing"]))
  assert_equal('* INFO: x [1]', QVK::Log.leveled_text("INFO", ["x", 1]))
  assert_equal("* ERROR: head\n  #+BEGIN:\n  l1\n  l2\n  #+END:",
               QVK::Log.leveled_text("ERROR", ["head", "l1", "l2"]))
  assert_equal("* ERROR: \n  #+BEGIN:\n  a\n  b\n  #+END:", QVK::Log.leveled_text("ERROR", ["a\nb"]))
end

assert('log writes logs/all.log below the base directory') do
  marker = "log-marker-#{rand(1_000_000)}"
  log marker
  log :some_symbol, "#{marker}-second"
  text = $qvk.ffi_file.read("logs/all.log").to_s
  assert_true(text.include?("#{marker}\n#{marker}-second\n"), text[-200..-1].inspect)
end

assert('puts_once shows its message once until reset') do
  QVK::Log.reset
  before = $qvk.last_notification
  log_once(:once_test, "only once")
  first = $qvk.last_notification
  log_once(:once_test, "only once")
  assert_not_equal(before, first)
  assert_true(first.include?("[Message ID: [:once_test]]"), first)
  assert_true(QVK::Log.seen?("[:once_test]"))
  QVK::Log.reset
  assert_false(QVK::Log.seen?("[:once_test]"))
end

assert('the runtime log level: unknown values store :on and answer nil') do
  assert_equal(:on, $qvk.log_level)
  assert_nil($qvk.send(:log_level=, :loud))
  assert_equal(:on, $qvk.log_level)
  $qvk.log_level = :off
  assert_equal(:off, $qvk.log_level)
  assert_nil($qvk.log("not written", QVK::Log))
  $qvk.log_level = :on
end

assert('a cvar reads and writes its value through the engine; locked cvars refuse') do
  cvar = $cvars["log.timing"]
  assert_kind_of(QVKCvar, cvar)
  cvar.value = true
  assert_true(cvar.value)
  cvar.value = "0"
  assert_false(cvar.value)
  assert_false(cvar.locked)
  level = $cvars["log.level"]
  assert_true(level.locked)
  before = level.value
  level.value = "spam"
  assert_equal(before, level.value)
  assert_equal({ name: "log.timing", value: false, description: cvar.description, type: "bool", locked: false },
               cvar.serialize)
  assert_true(cvar.to_s.end_with?(" #{cvar.serialize}"))
end

assert('Cvars forwards to the $cvars mirror') do
  assert_equal($cvars["log.level"], Cvars["log.level"])
  assert_equal($cvars.keys, Cvars.keys)
  e = assert_raise(RuntimeError) { Cvars.not_a_hash_method }
  assert_true(e.message.start_with?("* ERROR - :not_a_hash_method method missing on ~"), e.message)
end

assert('Cvars forwards what any object or module answers itself too') do
  [["include?", ->(c) { c.include?("log.level") }], ["==", ->(c) { c == $cvars }], ["!=", ->(c) { c != $cvars }],
   ["to_s", ->(c) { c.to_s }], ["inspect", ->(c) { c.inspect }], ["class", ->(c) { c.class }],
   ["length", ->(c) { c.length }]].each do |name, call|
    assert_equal(call.call($cvars), call.call(Cvars), name)
  end
  assert_true(Cvars.include?("log.level"))
end

assert('register_cvar through FFI::Misc mirrors the new cvar') do
  assert_true($qvk.ffi_misc.cvar_register("test.answer", "the answer", "int", "42"))
  assert_equal(42, $cvars["test.answer"].value)
  assert_false($qvk.ffi_misc.cvar_register("test.bad", "bad type", "Bool", "true"))
  assert_nil($qvk.ffi_misc.cvar_get("test.missing"))
  assert_false($qvk.ffi_misc.cvar_set("test.missing", "1"))
end

assert('XTERM_COLOR holds the 17 sequences') do
  assert_equal(17, XTERM_COLOR.length)
  assert_equal("\e[31m", XTERM_COLOR[:red])
  assert_equal("\e[37;1m", XTERM_COLOR[:bright_white])
  assert_equal("\e[0m", XTERM_COLOR[:reset])
end
