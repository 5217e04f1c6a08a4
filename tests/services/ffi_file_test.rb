# FFI::File on real files inside the booted engine: writes below the game directory (and, for the
# _root variants, the base directory) read back through the virtual file system.

def ffi_file
  @ffi_file ||= FFI::File.new
end

def unique_name(stem)
  "script-test-#{stem}-#{Time.now.to_i}-#{rand(1_000_000)}"
end

assert('write creates missing directories and read gives the same bytes back') do
  path = "#{unique_name('dir')}/nested/data.bin"
  bytes = "line one\r\nline two\0with a NUL\xff"
  assert_true(ffi_file.write(path, bytes))
  assert_equal(bytes, ffi_file.read(path))
  assert_true(ffi_file.append(path, 'tail'))
  assert_equal(bytes + 'tail', ffi_file.read(path))
  assert_true(ffi_file.path_exists(path))
  assert_true(ffi_file.mtime(path) > 0)
end

assert('an empty file reads as an empty String and a missing one as nil') do
  path = "#{unique_name('empty')}.txt"
  assert_true(ffi_file.write(path, ''))
  assert_equal('', ffi_file.read(path))
  assert_nil(ffi_file.read("#{unique_name('missing')}.txt"))
  assert_equal(-1, ffi_file.mtime("#{unique_name('missing')}.txt"))
end

assert('list names each entry once, in byte order, without the directory') do
  dir = unique_name('list')
  %w[b.txt a.txt C.txt].each { |name| ffi_file.write("#{dir}/#{name}", name) }
  assert_equal(%w[C.txt a.txt b.txt], ffi_file.list(dir))
  assert_equal([], ffi_file.list(unique_name('nothing-here')))
end

assert('stat reports a file and keeps the caller path object') do
  path = "#{unique_name('stat')}.txt"
  ffi_file.write(path, '12345')
  info = ffi_file.stat(path)
  assert_kind_of(Hash, info)
  assert_true(info[:path].equal?(path))
  assert_nil(ffi_file.stat("#{unique_name('nostat')}.txt"))
end

assert('the _root variants write below the base directory, where delete works') do
  path = "#{unique_name('root')}.txt"
  assert_true(ffi_file.write_root(path, 'root data'))
  assert_equal('root data', ffi_file.read(path))
  assert_nil(ffi_file.delete(path))
  assert_nil(ffi_file.stat(path))
end

assert('delete of a missing path raises the library error name') do
  e = assert_raise(RuntimeError) { ffi_file.delete("#{unique_name('gone')}.txt") }
  assert_equal('Error occurred in delete_file: PHYSFS_ERR_NOT_FOUND', e.message) if e
end

assert('unsafe paths are refused: nothing is written outside the directories') do
  ['', '/tmp/escape.txt', '../escape.txt', 'a/../../escape.txt', "nul\0name.txt"].each do |bad|
    assert_false(ffi_file.write(bad, 'x'), bad.inspect)
    assert_false(ffi_file.append(bad, 'x'), bad.inspect)
    assert_false(ffi_file.write_root(bad, 'x'), bad.inspect)
    assert_false(ffi_file.append_root(bad, 'x'), bad.inspect)
  end
  ['', '/etc/passwd', '../x'].each do |bad|
    assert_raise(RuntimeError) { ffi_file.delete(bad) }
  end
end
