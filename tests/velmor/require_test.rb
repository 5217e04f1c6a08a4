# MRB#parse and MRB#eval, require and require_relative of game files, and the hot reload of a
# changed file (compared by its stamp, and by its content while the stamp may not tell), with the
# history and messages it leaves.

$clock = 500_000

# Boot the game so loads run at once (load status :ready).
$qvk.__sdl_tick__($clock)
step(3)

def write_game_file(path, text)
  $qvk.write_file(path, text)
end

assert('MRB#parse answers Syntax OK or one "line L:C: message" line per error') do
  mrb = $qvk.ffi_mrb
  assert_equal("Syntax OK", mrb.parse("1 + 1"))
  messages = mrb.parse("def foo\n  1 +\n")
  lines = messages.split("\n")
  assert_true(messages.end_with?("\n"))
  assert_true(lines.length >= 1 && lines.length <= 10)
  lines.each do |line|
    where, text = line.split(": ", 2)
    line_no, column = where.sub("line ", "").split(":")
    assert_true(where.start_with?("line ") && line_no.to_i > 0 && column.to_i.to_s == column, line)
    assert_false(text.to_s.empty?, line)
  end
  assert_raise(TypeError) { mrb.parse(42) }
end

assert('MRB#eval runs at top level and lets exceptions and syntax errors through') do
  $qvk.ffi_mrb.eval("def evaluated_method; :from_eval; end")
  assert_equal(:from_eval, evaluated_method)
  assert_raise(RuntimeError) { $qvk.ffi_mrb.eval("raise 'inside eval'") }
  assert_raise(SyntaxError) { $qvk.ffi_mrb.eval("def broken(") }
end

assert('require loads a file at once, watches it and records its history') do
  write_game_file("app/lib/foo.rb", "require_relative 'bar.rb'\n$foo_loaded = ($foo_loaded || 0) + 1\n")
  write_game_file("app/lib/bar.rb", "$bar_loaded = :yes\n")
  assert_true(require("app/lib/foo.rb"))
  assert_equal(1, $foo_loaded)
  assert_equal(:yes, $bar_loaded)
  assert_true($qvk.required_files.include?("app/lib/foo.rb"))
  assert_true($qvk.required_files.include?("app/lib/bar.rb"))
  assert_equal(:reload_completed, $qvk.most_recent_reload_history("app/lib/foo.rb")[:event])
  assert_equal([], $qvk.require_stack)
end

assert('get_require_metadata prefers the precompiled file beside the source') do
  write_game_file("app/lib/pre.rb", "1\n")
  write_game_file("app/lib/pre.rbc", "not really bytecode")
  meta = $qvk.get_require_metadata("app/lib/pre")
  assert_equal("app/lib/pre.rb", meta[:file_path_with_rb_extension])
  assert_equal("app/lib/pre.rbc", meta[:file_path_with_rbc_extension])
  assert_equal("app/lib/pre.rbc", meta[:output_file])
  assert_true(meta[:file_with_rbc_extension_exist])
  meta = $qvk.get_require_metadata("app/lib/bar.rb")
  assert_equal("app/lib/bar.rb", meta[:output_file])
  assert_false(meta[:file_with_rbc_extension_exist])
end

assert('require of a missing or broken file raises LoadError with the reason') do
  e = assert_raise(QVK::Runtime::LoadError) { require("app/nothing_here.rb") }
  assert_true(e.message.include?("app/nothing_here.rb does not exist."), e.message)
  assert_equal("app/nothing_here.rb", e.path)
  write_game_file("app/lib/broken.rb", "def broken(\n")
  e = assert_raise(QVK::Runtime::LoadError) { require("app/lib/broken.rb") }
  assert_true(e.message.include?("** Failed to load app/lib/broken.rb.\nline "), e.message)
  write_game_file("app/lib/raises.rb", "$before_raise = 1\nraise 'raised while loading'\n")
  e = assert_raise(QVK::Runtime::LoadError) { require("app/lib/raises.rb") }
  assert_true(e.message.include?("raised while loading"), e.message)
  # Its code comes from the parse its check made, and still names its file and line.
  assert_true(e.inner_exception.backtrace.to_a.any? { |line| line.start_with?("app/lib/raises.rb:2") },
              e.inner_exception.backtrace.inspect)
  assert_equal([], $qvk.require_stack)
end

assert('a leading byte-order mark is not code: a check, eval, require and a reload read past it') do
  bom = "\xEF\xBB\xBF"
  mrb = $qvk.ffi_mrb
  assert_equal("Syntax OK", mrb.parse(bom + "def bom_checked\nend\n", "app/lib/bom_check.rb"))
  mrb.eval(bom + "def bom_evaluated; :eval; end")
  assert_equal(:eval, bom_evaluated)
  write_game_file("app/lib/bom.rb", bom + "$bom_loaded = 1\n")
  assert_true(require("app/lib/bom.rb"))
  assert_equal(1, $bom_loaded)
  Kernel.global_tick_count += 100
  write_game_file("app/lib/bom.rb", bom + "$bom_loaded = 22\n")
  assert_true($qvk.reload_ruby_file("app/lib/bom.rb"))
  assert_equal(22, $bom_loaded)
end

assert('code holding a NUL byte is refused with its file and line, never cut short at the NUL') do
  mrb = $qvk.ffi_mrb
  # The code before the NUL parses: cut there, the file would load without its last line.
  text = "$nul_loaded = 1\n  x = 2\0\n$nul_rest = 3\n"
  message = mrb.parse(text, "app/lib/nul.rb")
  assert_true(message.start_with?("line 2:8: app/lib/nul.rb holds a NUL byte (a zero byte) on line 2"), message)
  write_game_file("app/lib/nul.rb", text)
  e = assert_raise(QVK::Runtime::LoadError) { require("app/lib/nul.rb") }
  assert_true(e.message.include?("** Failed to load app/lib/nul.rb.\nline 2:8: app/lib/nul.rb holds a NUL byte"), e.message) if e
  assert_nil($nul_loaded)
  e = assert_raise(SyntaxError) { mrb.eval("$nul_evaluated = 1\0") }
  assert_true(e.message.include?("line 1:19: (eval) holds a NUL byte"), e.message) if e
  assert_nil($nul_evaluated)
end

assert('a file whose load raised is recorded as failed, also when a file it required completed first') do
  write_game_file("app/lib/half_dep.rb", "$half_dep = true\n")
  cases = [
    ["app/lib/half_alone.rb", "$half = 1\nraise 'half way'\n"],
    ["app/lib/half_requiring.rb", "require 'app/lib/half_dep.rb'\n$half = 2\nraise 'half way'\n"],
  ]
  cases.each do |path, text|
    Kernel.global_tick_count += 100
    write_game_file(path, text)
    assert_raise(QVK::Runtime::LoadError) { require(path) }
    # The part that ran stays run; the file does not count as loaded.
    assert_equal(:reload_failed, $qvk.most_recent_reload_history(path)[:event], path)
    assert_false($qvk.reload_history[path][:history].last[:event] == :reload_completed, path)
  end
  assert_equal(:reload_completed, $qvk.most_recent_reload_history("app/lib/half_dep.rb")[:event])
  assert_equal([], $qvk.require_stack)
end

assert('a changed file reloads when its time or its size changed, at most once per 60 global ticks, and a change within that window loads after it') do
  path = "app/lib/changing.rb"
  write_game_file(path, "$changing = 1\n")
  require(path)
  assert_equal(1, $changing)
  Kernel.global_tick_count += 100
  # Same second, other size: still a change.
  write_game_file(path, "$changing = 22\n")
  $qvk.reload_if_needed(path)
  assert_equal(22, $changing)
  assert_true($qvk.files_reloaded.include?(path))
  # Within 60 global ticks of the last load the change waits ...
  write_game_file(path, "$changing = 333\n")
  $qvk.reload_if_needed(path)
  assert_equal(22, $changing)
  # ... and the first look after the window loads it.
  Kernel.global_tick_count += 100
  $qvk.reload_if_needed(path)
  assert_equal(333, $changing)
  # Unchanged since the last load: nothing happens.
  $changing = 0
  Kernel.global_tick_count += 100
  $qvk.reload_if_needed(path)
  assert_equal(0, $changing)
  write_game_file(path, "$changing = 4444\n")
  $qvk.reload_if_needed(path)
  assert_equal(4444, $changing)
end

# The game's files as the runtime sees them, but for one file whose stamp never changes and whose
# times count as recent while $stamp_recent is set: a file system whose clock did not move between
# two saves.
class FilesWithAFrozenStamp
  attr_reader :digests

  def initialize(files, path)
    @files = files
    @path = path
    @digests = 0
  end

  def watch_stamp(path)
    path == @path ? 7 : @files.watch_stamp(path)
  end

  def changed_lately?(path)
    path == @path ? $stamp_recent : @files.changed_lately?(path)
  end

  def content_digest(path)
    @digests += 1 if path == @path
    @files.content_digest(path)
  end

  def method_missing(name, *args, &block)
    @files.__send__(name, *args, &block)
  end
end

assert('a same-size save that leaves the stamp as it was loads by its content while the file is recent') do
  path = "app/lib/frozen_stamp.rb"
  files = $qvk.ffi_file
  frozen = FilesWithAFrozenStamp.new(files, path)
  $stamp_recent = true
  $qvk.instance_variable_set(:@ffi_file, frozen)
  begin
    write_game_file(path, "$frozen = 1\n")
    require(path)
    assert_equal(1, $frozen)
    Kernel.global_tick_count += 100
    write_game_file(path, "$frozen = 2\n")
    $qvk.reload_if_needed(path)
    assert_equal(2, $frozen)
    # Once its times are older than the clock's step, the stamp tells every later save: the
    # content is looked at once more and then no longer.
    $stamp_recent = false
    $frozen = 0
    Kernel.global_tick_count += 100
    $qvk.reload_if_needed(path)
    assert_equal(0, $frozen)
    read = frozen.digests
    $qvk.reload_if_needed(path)
    assert_equal(read, frozen.digests)
    assert_equal(0, $frozen)
  ensure
    $qvk.instance_variable_set(:@ffi_file, files)
  end
end

assert('a file required again unchanged once its times have settled gets no source backup') do
  path = "app/lib/settled_stamp.rb"
  files = $qvk.ffi_file
  frozen = FilesWithAFrozenStamp.new(files, path)
  $backups_made = []
  class << QVK::Backup
    alias_method :__backup_create_before_test__, :backup_create
    def backup_create(path, **)
      $backups_made << path
      nil
    end
  end
  $qvk.instance_variable_set(:@ffi_file, frozen)
  begin
    # Loaded while recent (its digest kept), then required again, unchanged, once settled: as a test
    # file a run starts with requires app/main.rb seconds after the engine loaded it.
    $stamp_recent = true
    write_game_file(path, "$settled = 1\n")
    require(path)
    $backups_made.clear
    # While recent, a save that leaves the stamp is told by its content.
    write_game_file(path, "$settled = 2\n")
    require(path)
    assert_equal([path], $backups_made)
    $backups_made.clear
    $stamp_recent = false
    require(path)
    assert_equal([], $backups_made)
  ensure
    $qvk.instance_variable_set(:@ffi_file, files)
    class << QVK::Backup
      alias_method :backup_create, :__backup_create_before_test__
      remove_method :__backup_create_before_test__
    end
  end
end

assert('a reload with a syntax error keeps the loaded code and pauses until the file is fixed') do
  path = "app/lib/changing.rb"
  class << $qvk
    def pretty_print_exception_and_export!(e)
      $reload_errors << e
      super
    end
  end
  $reload_errors = []
  Kernel.global_tick_count += 100
  write_game_file(path, "$changing = (\n")
  assert_false($qvk.reload_ruby_file(path))
  assert_equal(4444, $changing)
  assert_true($qvk.paused?)
  assert_true($qvk.console.visible?)
  error = $reload_errors.last
  assert_true(error.is_a?(RuntimeError), error.class.to_s)
  assert_true(error.message.start_with?("** Failed to load/reload #{path}.\nline "), error.message)
  # A failing load (not a syntax error) pauses as an exception does.
  write_game_file(path, "raise 'load failure'\n")
  assert_false($qvk.reload_ruby_file(path))
  assert_true($qvk.paused?)
  Kernel.global_tick_count += 100
  write_game_file(path, "$changing = 5\n")
  assert_true($qvk.reload_ruby_file(path))
  assert_equal(5, $changing)
  assert_false($qvk.paused?)
  class << $qvk
    remove_method :pretty_print_exception_and_export!
  end
end

assert('a watched file replaced by a named pipe or a directory fails its reload naming it, and a queued file gone before its load fails the load') do
  class << $qvk
    def pretty_print_exception_and_export!(e)
      $reload_errors << e
    end
  end
  $reload_errors = []
  game = $qvk.ffi_file.get_game_dir
  [["app/lib/became_pipe.rb", "mkfifo", "it is a named pipe (FIFO), not a regular file"],
   ["app/lib/became_folder.rb", "mkdir", "it is a directory, not a regular file"]].each do |path, make, what|
    write_game_file(path, "$became = :file\n")
    require(path)
    $qvk.exec("rm -f '#{game}/#{path}' && #{make} '#{game}/#{path}'")
    $became = nil
    Kernel.global_tick_count += 100
    assert_false($qvk.reload_ruby_file(path), path)
    assert_nil($became, path)
    error = $reload_errors.last
    assert_true(error.message.include?("#{path} cannot be read: #{what}. Put a regular file at #{path}."),
                error.message)
    assert_true($qvk.paused?, path)
    $qvk.exec("rm -rf '#{game}/#{path}'")
    $qvk.unpause!
  end
  # Taken away after the look that queued it: the load raises, and the file is not reported loaded.
  Kernel.global_tick_count += 100
  $qvk.instance_variable_get(:@reload_list) << "app/lib/gone.rb"
  e = assert_raise(RuntimeError) { $qvk.reload_requested_ruby_files_synchronously }
  assert_true(e.message.start_with?("Couldn't read app/lib/gone.rb: not found. Nothing of it was loaded."), e.message) if e
  assert_equal(:reload_failed, $qvk.most_recent_reload_history("app/lib/gone.rb")[:event])
  $qvk.instance_variable_get(:@reload_list).clear
  $qvk.instance_variable_set(:@is_reloading, false)
  class << $qvk
    remove_method :pretty_print_exception_and_export!
  end
end

assert('an empty or non-script file loads nothing') do
  write_game_file("app/lib/empty.rb", "  \n")
  assert_true($qvk.reload_ruby_file("app/lib/empty.rb"))
  assert_nil($qvk.most_recent_reload_history("app/lib/empty.rb"))
  assert_false($qvk.reload_ruby_file("app/lib/data.txt"))
end

assert('the named modules a game defines are recorded as its own, each once, and no module of the framework') do
  write_game_file("app/lib/game_modules.rb",
                  "module GameModuleA\n  class Inner; end\nend\nclass GameClassB; end\n$anonymous_game_module = Module.new\n")
  require("app/lib/game_modules.rb")
  $qvk.__record_user_modules__
  $qvk.__record_user_modules__  # a second walk adds nothing twice
  recorded = $qvk.instance_variable_get(:@user_modules)
  [GameModuleA, GameModuleA::Inner, GameClassB].each do |m|
    assert_equal(1, recorded.count { |r| r.equal?(m) }, m.name)
  end
  [Object, Array, Kernel, Enumerable, QVK, QVK::Runtime, $anonymous_game_module].each do |m|
    assert_false(recorded.any? { |r| r.equal?(m) }, m.inspect)
  end
  assert_true(recorded.all?(&:name))
end

assert('a game module or class with a name method of its own is recorded, shown and purged by its name') do
  # Plain Ruby lets a game give a module a `name` that takes arguments; the framework still reads
  # the module's own name.
  write_game_file("app/lib/own_name.rb",
                  "module OwnNameCards\n  def self.name(card) = \"card \#{card}\"\nend\n" \
                  "class OwnNameDeck\n  def self.name(size, suit)\n    \"\#{size} \#{suit}\"\n  end\n" \
                  "  def initialize\n    @size = 52\n  end\nend\n")
  require("app/lib/own_name.rb")
  $qvk.__record_user_modules__
  recorded = $qvk.instance_variable_get(:@user_modules)
  assert_true(recorded.any? { |r| r.equal?(OwnNameCards) } && recorded.any? { |r| r.equal?(OwnNameDeck) })
  assert_equal("OwnNameDeck", QVK.module_name(OwnNameDeck))
  assert_equal("card 3", OwnNameCards.name(3))
  assert_true(QVK::Fn.pretty_format(OwnNameDeck.new).include?("OwnNameDeck"))
  $qvk.instance_variable_set(:@user_modules, [OwnNameCards, OwnNameDeck])
  $qvk.purge_user_modules
  assert_false(Object.const_defined?(:OwnNameCards))
  assert_false(Object.const_defined?(:OwnNameDeck))
end
