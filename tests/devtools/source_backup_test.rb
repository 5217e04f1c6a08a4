# Source backups written as hot reload picks up changed files: the latest and archive copies, the change
# list and its pages. The files live in memory (an object answering read and write_root) and the clock
# is fixed, so each write can be checked exactly.

class MemoryFiles
  attr_reader :files

  def initialize(files = {})
    @files = files.dup
  end

  def read(path)
    @files[path]
  end

  def write_root(path, text)
    @files[path] = text
    true
  end
end

$backup_clock = Time.local(2026, 3, 5, 9, 30, 0)
class << QVK::Backup
  def backup_time
    $backup_clock
  end
end

DIR = "tmp/src_backup"
CHANGES = "#{DIR}/src_backup_changes.txt"

assert('the first backup of a run empties the list; a file changed again keeps its place with the later time') do
  t = $backup_clock.to_i
  fs = MemoryFiles.new("app/main.rb" => "v1", "app/lib/util.rb" => "u1",
                       CHANGES => "#{DIR}/src_backup_app_old.rb, 5, app/old.rb")
  entry = QVK::Backup.backup_create("app/main.rb", ffi_file: fs, production: false)
  assert_equal({ key: "app/main.rb", at: t, timestamped_path: "#{DIR}/archived/2026-03-05/src_backup_app_main_#{t}.rb",
                 path: "#{DIR}/src_backup_app_main.rb" }, entry)
  assert_equal("#{DIR}/src_backup_app_main.rb, #{t}, app/main.rb", fs.files[CHANGES])

  $backup_clock = Time.at(t + 1)
  QVK::Backup.backup_create("app/lib/util.rb", ffi_file: fs, production: false)
  fs.files["app/main.rb"] = "v2"
  $backup_clock = Time.at(t + 2)
  QVK::Backup.backup_create("app/main.rb", ffi_file: fs, production: false)

  assert_equal("#{DIR}/src_backup_app_main.rb, #{t + 2}, app/main.rb\n" \
               "#{DIR}/src_backup_app_lib_util.rb, #{t + 1}, app/lib/util.rb", fs.files[CHANGES])
  assert_equal("v2", fs.files["#{DIR}/src_backup_app_main.rb"])
  assert_equal("v1", fs.files["#{DIR}/archived/2026-03-05/src_backup_app_main_#{t}.rb"])
  assert_equal("v2", fs.files["#{DIR}/archived/2026-03-05/src_backup_app_main_#{t + 2}.rb"])
  assert_equal("u1", fs.files["#{DIR}/archived/2026-03-05/src_backup_app_lib_util_#{t + 1}.rb"])
  assert_equal(2, fs.files.keys.count { |k| k.include?("archived/") && k.include?("app_main_") })

  loaded = QVK::Backup.backup_load_changes(ffi_file: fs)
  assert_equal(["app/main.rb", "app/lib/util.rb"], loaded.keys)
  assert_equal({ time: t + 2, latest_file: "#{DIR}/src_backup_app_main.rb", key: "app/main.rb" }, loaded["app/main.rb"])

  page = fs.files["#{DIR}/src_backup_changes.html"]
  assert_true(page.include?("<title>Velmorandi Source Code Backup</title>"), page)
  assert_true(page.include?("<a href=\"/src_backup_app_main.rb\">app/main.rb</a>"), page)
  assert_true(page.include?("<a href=\"/src_backup_app_lib_util.rb\">app/lib/util.rb</a>"), page)
  assert_false(page.include?("{{content}}"), page)
  assert_true(page.include?("/velmor/eval/") && page.include?("Open Archive on Computer"), page)
end

assert('every source path has copies of its own; a path its flat name spells back keeps that name') do
  t = $backup_clock.to_i
  day = "#{DIR}/archived/2026-03-05"
  table = [
    # path, latest copy, archive copy (below the backup directory)
    ["app/main.rb", "src_backup_app_main.rb", "src_backup_app_main_#{t}.rb"],
    ["app/a/b.rb", "src_backup_app_a_b.rb", "src_backup_app_a_b_#{t}.rb"],
    ["app/a_b.rb", "by_path/app/a_b.rb", "by_path/app/a_b_#{t}.rb"],
    ["app_a/b.rb", "by_path/app_a/b.rb", "by_path/app_a/b_#{t}.rb"],
    ["app/xc/y.rb", "src_backup_app_xc_y.rb", "src_backup_app_xc_y_#{t}.rb"],
    ["app/x.rbc/y.rb", "by_path/app/x.rbc/y.rb", "by_path/app/x.rbc/y_#{t}.rb"],
    ["app/x.rb.rb", "by_path/app/x.rb.rb", "by_path/app/x.rb_#{t}.rb"],
    ["app/x.rb", "src_backup_app_x.rb", "src_backup_app_x_#{t}.rb"],
    ["app/x y.rb", "src_backup_app_x y.rb", "src_backup_app_x y_#{t}.rb"],
    ["app/data.json", "by_path/app/data.json", "by_path/app/data.json_#{t}"],
  ]
  fs = MemoryFiles.new(table.map { |path, _, _| [path, "text of #{path}"] }.to_h)
  table.each { |path, _, _| QVK::Backup.backup_create(path, ffi_file: fs, production: false) }
  table.each do |path, latest, archived|
    assert_equal("text of #{path}", fs.files["#{DIR}/#{latest}"], path)
    assert_equal("text of #{path}", fs.files["#{day}/#{archived}"], path)
  end
  lines = fs.files[CHANGES].split("\n")
  assert_equal(table.map { |path, latest, _| "#{DIR}/#{latest}, #{t}, #{path}" }, lines)
  page = fs.files["#{DIR}/src_backup_changes.html"]
  assert_true(page.include?("<a href=\"/by_path/app/a_b.rb\">app/a_b.rb</a>"), page)
  assert_true(page.include?("<a href=\"/src_backup_app_x%20y.rb\">app/x y.rb</a>"), page)
end

assert('production runs and paths of backups write only the style sheet and the index page') do
  [
    ["app/main.rb", true],
    ["tmp/src_backup/src_backup_app_main.rb", false],
  ].each do |path, production|
    fs = MemoryFiles.new(path => "text")
    assert_nil(QVK::Backup.backup_create(path, ffi_file: fs, production: production))
    assert_equal([path, "#{DIR}/src_backup.css", "#{DIR}/src_backup_index.html"].sort, fs.files.keys.sort, path)
    assert_true(fs.files["#{DIR}/src_backup_index.html"].include?("/src_backup_changes.txt"))
  end
end

assert('a source that cannot be read is not backed up and leaves the list as it was') do
  fs = MemoryFiles.new(CHANGES => "#{DIR}/src_backup_app_main.rb, 7, app/main.rb")
  assert_nil(QVK::Backup.backup_create("app/gone.rb", ffi_file: fs, production: false))
  assert_equal("#{DIR}/src_backup_app_main.rb, 7, app/main.rb", fs.files[CHANGES])
  assert_false(fs.files.keys.any? { |k| k.include?("gone") })
end

assert('the change list reader skips blank and malformed lines') do
  fs = MemoryFiles.new(CHANGES => "\n#{DIR}/src_backup_app_a.rb, 3, app/a.rb\nno commas here\n\n#{DIR}/x.rb, 4\n" \
                                  "#{DIR}/y.rb, soon, app/y.rb\n#{DIR}/z.rb, 99999999999999999999, app/z.rb\n")
  assert_equal({ "app/a.rb" => { time: 3, latest_file: "#{DIR}/src_backup_app_a.rb", key: "app/a.rb" } },
               QVK::Backup.backup_load_changes(ffi_file: fs))
  assert_equal({}, QVK::Backup.backup_load_changes(ffi_file: MemoryFiles.new))
end

# Source paths that hold the change list's own separators or line breaks: (path, its field in the list).
ODD_PATHS = [
  ["app/c,d.rb", "app/c%2Cd.rb"],
  ["app/a_b.rb,1900000000,app/main.rb", "app/a_b.rb%2C1900000000%2Capp/main.rb"],
  ["app/100%.rb", "app/100%25.rb"],
  ["app/two\nlines.rb", "app/two%0Alines.rb"],
  [" app/x.rb ", "%20app/x.rb%20"],
  ["app/tab\t.rb", "app/tab%09.rb"],
  ["app/plain name.rb", "app/plain name.rb"],
]

assert('every source path comes back whole from the change list, and a plain one is written as it is') do
  ODD_PATHS.each do |path, field|
    fs = MemoryFiles.new(path => "text of #{path}")
    QVK::Backup.instance_variable_set(:@changes_started, false)
    entry = QVK::Backup.backup_create(path, ffi_file: fs, production: false)
    line = fs.files[CHANGES]
    assert_equal(2, line.count(","), line)
    assert_equal(field, line.split(", ")[2], path.inspect)
    loaded = QVK::Backup.backup_load_changes(ffi_file: fs)
    assert_equal([path], loaded.keys, path.inspect)
    assert_equal(entry[:path], loaded[path][:latest_file], path.inspect)
    assert_equal("text of #{path}", fs.files[loaded[path][:latest_file]], path.inspect)
  end
end

assert('a line that is not one change is left out of the list with a log line naming it') do
  logged = []
  runtime = Object.new
  runtime.define_singleton_method(:log_warn) { |message, _subsystem = nil| logged << message }
  saved = $qvk
  $qvk = runtime
  begin
    # What an older engine wrote for a directory named app/a_b.rb,1900000000,app/ holding main.rb.
    fs = MemoryFiles.new(CHANGES => "#{DIR}/src_backup_app_a.rb, 3, app/a.rb\n" \
                                    "#{DIR}/by_path/app/a_b.rb,1900000000,app/main.rb, 5, app/a_b.rb,1900000000,app/main.rb")
    assert_equal(["app/a.rb"], QVK::Backup.backup_load_changes(ffi_file: fs).keys)
  ensure
    $qvk = saved
  end
  assert_equal(1, logged.length, logged.inspect)
  assert_true(logged[0].start_with?("#{CHANGES} line 2 (\"#{DIR}/by_path/app/a_b.rb,1900000000,app/main.rb, 5, "), logged[0])
  assert_true(logged[0].include?("it has 7 fields where a change has 3"), logged[0])
end
