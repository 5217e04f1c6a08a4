# The remote hot reload client against a runtime stand-in whose http_get hands out progress Hashes the
# test completes by hand: booting against boot.txt, polling the change list, fetching one copy at a
# time, and what the device refuses to write.

class RecordingRuntime
  attr_reader :requests, :written, :logs

  def initialize
    @requests = []
    @written = []
    @logs = []
  end

  # How many of the next http_get calls answer nil, as a client holding every request allowed in
  # flight does.
  attr_accessor :refusals

  def http_get(url)
    if (@refusals || 0) > 0
      @refusals -= 1
      @requests << [url, nil]
      return nil
    end
    progress = { complete: false, http_response_code: 0, response_data: "", cancel: false }
    @requests << [url, progress]
    progress
  end

  def write_file(path, text)
    @written << [path, text]
    true
  end

  def read_file(path)
    found = @written.reverse.find { |written_path, _| written_path == path }
    found && found[1]
  end

  def files_to_reload
    ["repl.rb", "app/main.rb", "lib/watched.rb"]
  end

  def log_spam(message, _subsystem = nil)
    @logs << message
  end

  def log_info(message, _subsystem = nil)
    @logs << message
  end

  def urls
    @requests.map(&:first)
  end

  def last
    @requests.last[1]
  end
end

class ClientArgs
  attr_accessor :qvk, :state
end

def answer(progress, code, body)
  progress[:http_response_code] = code
  progress[:response_data] = body
  progress[:complete] = true
end

def new_client
  runtime = RecordingRuntime.new
  args = ClientArgs.new
  args.qvk = runtime
  client = QVK::RemoteHotloadClient.new("127.0.0.1", 9001)
  client.args = args
  [client, runtime]
end

# Runs the client's ticks for the global ticks from..to.
def tick_through(client, from, to)
  saved = Kernel.global_tick_count
  (from..to).each do |g|
    Kernel.global_tick_count = g
    client.tick
  end
ensure
  Kernel.global_tick_count = saved
end

def booted_client(at)
  client, runtime = new_client
  tick_through(client, 1, 1)
  answer(runtime.last, 200, "#{at}\n")
  tick_through(client, 2, 2)
  [client, runtime]
end

BOOT_URL = "http://127.0.0.1:9001/velmor/boot/"
CHANGES_URL = "http://127.0.0.1:9001/velmor/changes/"

assert('boot reads the development machine\'s boot time from a complete 200 answer') do
  client, runtime = new_client
  tick_through(client, 1, 1)
  assert_equal([BOOT_URL], runtime.urls)
  runtime.last[:http_response_code] = 200
  runtime.last[:response_data] = "17"
  tick_through(client, 2, 5)
  assert_nil(client.state.booted_at, "a body still arriving is not read")
  answer(runtime.last, 200, "1700000000\n")
  tick_through(client, 6, 6)
  assert_equal(1_700_000_000, client.state.booted_at)
  assert_equal(1_700_000_000, client.state.greatest_tick)
  tick_through(client, 7, 200)
  assert_equal([BOOT_URL], runtime.urls, "boots once")
end

assert('a failed boot answer is retried about 2 seconds later') do
  [[-1, ""], [404, "1700000000"], [200, "not a number"], [500, ""]].each do |code, body|
    client, runtime = new_client
    tick_through(client, 1, 1)
    answer(runtime.last, code, body)
    tick_through(client, 2, 100)
    assert_equal(1, runtime.requests.length, "no new request within 100 ticks after #{code}")
    assert_nil(client.state.booted_at, "#{code} #{body}")
    tick_through(client, 101, 130)
    assert_equal([BOOT_URL, BOOT_URL], runtime.urls, "asked again after #{code}")
  end
end

assert('the change list is polled every 60 ticks after 5 s and only newer acceptable changes are queued') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 359)
  assert_equal([BOOT_URL], runtime.urls, "no poll in the first 5 s")
  tick_through(client, 360, 360)
  assert_equal(CHANGES_URL, runtime.urls.last)
  answer(runtime.last, 200, [
    "tmp/src_backup/src_backup_app_main.rb, 1005, app/main.rb",
    "tmp/src_backup/src_backup_app_old.rb, 999, app/old.rb",
    "tmp/src_backup/src_backup_app_lib_a.rb, 1003, app/lib/a.rb",
    "",
    "tmp/src_backup/src_backup_lib_watched.rb, 1000, lib/watched.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, ../x.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, app/../../x.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, /etc/x.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, app\\x.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, app/x\0.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, app/notes.txt",
    "tmp/src_backup/src_backup_x.rb, 1006, lib/not_watched.rb",
    "tmp/src_backup/src_backup_x.rb, 1006, ",
    "tmp/src_backup/src_backup_x.rb?a=1, 1006, app/y.rb",
    "tmp/src_backup/../secret.rb, 1006, app/z.rb",
    "not a change line",
    "tmp/src_backup/src_backup_app_w.rb, soon, app/w.rb",
  ].join("\n"))
  tick_through(client, 361, 419)
  assert_equal([], client.state.changes_queue, "the answer is read at the next poll")
  tick_through(client, 420, 420)
  assert_equal([["app/main.rb", "src_backup_app_main.rb", 1005], ["app/lib/a.rb", "src_backup_app_lib_a.rb", 1003],
                ["lib/watched.rb", "src_backup_lib_watched.rb", 1000]],
               client.state.changes_queue.map { |c| [c[:key], c[:latest_file], c[:updated_at]] })
  assert_equal(1005, client.state.greatest_tick, "only changes the device takes count")
  assert_equal(1000, client.state.last_greatest_tick)
end

assert('a line that is not one change is skipped and said once; one file\'s far time hides no other file') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  list = [
    # What an older development engine listed for the directory app/a_b.rb,1900000000,app/ and main.rb.
    "tmp/src_backup/by_path/app/a_b.rb,1900000000,app/main.rb, 1001, app/a_b.rb,1900000000,app/main.rb",
    "tmp/src_backup/src_backup_app_c,d.rb, 1001, app/c,d.rb",
    "tmp/src_backup/src_backup_app_a.rb, 1900000000, app/a.rb",
    "tmp/src_backup/src_backup_app_c%2Cd.rb, 1002, app/c%2Cd.rb",
    "tmp/src_backup/src_backup_app_x.rb, \e]0;pwned\a, app/x.rb",
  ].join("\n")
  answer(runtime.last, 200, list)
  tick_through(client, 361, 420)
  assert_equal([["app/a.rb", "src_backup_app_a.rb", 1_900_000_000], ["app/c,d.rb", "src_backup_app_c,d.rb", 1002]],
               client.state.changes_queue.map { |c| [c[:key], c[:latest_file], c[:updated_at]] })
  skipped = runtime.logs.select { |m| m.include?("Skipping line") }
  assert_equal(3, skipped.length, skipped.inspect)
  assert_true(skipped[0].include?("line 1 ") && skipped[0].include?("it has 7 fields where a change has 3"), skipped[0])
  assert_true(skipped[2].include?("\\e]0;pwned\\x07") && !skipped[2].include?("\e"), skipped[2])
  # The same list again says nothing more; a later change of another file is still taken.
  tick_through(client, 421, 480)
  answer(runtime.requests.reverse.find { |url, _| url == CHANGES_URL }[1], 200, "#{list}\n" \
         "tmp/src_backup/src_backup_app_b.rb, 1003, app/b.rb")
  tick_through(client, 481, 540)
  assert_equal(3, runtime.logs.count { |m| m.include?("Skipping line") })
  assert_true(client.state.changes.key?("app/b.rb"), "app/b.rb's change of 1003 is taken")
end

assert('copies are fetched one at a time and written together once none is left to fetch; a failed fetch gives that file up') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  answer(runtime.last, 200, "tmp/src_backup/src_backup_app_main.rb, 1001, app/main.rb\n" \
                            "tmp/src_backup/src_backup_app_a.rb, 1002, app/a.rb\n" \
                            "tmp/src_backup/src_backup_app_b.rb, 1003, app/b.rb\n" \
                            "tmp/src_backup/src_backup_app_c.rb, 1003, app/c.rb")
  tick_through(client, 361, 421)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_main.rb", runtime.urls.last)
  assert_equal(3, runtime.requests.length, "one file request at a time")
  answer(runtime.last, 200, "def tick args\nend\n")
  tick_through(client, 422, 422)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_a.rb", runtime.urls.last)
  tick_through(client, 423, 423)
  assert_equal([], runtime.written, "not written while the copies saved with it are being fetched")

  answer(runtime.last, -1, "")
  tick_through(client, 424, 424)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_b.rb", runtime.urls.last)
  answer(runtime.last, 404, "not found: /velmor/src_backup_app_b.rb")
  tick_through(client, 425, 425)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_c.rb", runtime.urls.last)
  answer(runtime.last, 200, "")
  tick_through(client, 426, 426)
  assert_equal([], runtime.written)
  tick_through(client, 427, 427)
  assert_equal([["app/main.rb", "def tick args\nend\n"]], runtime.written,
               "written at the start of the tick after the last fetch ended")
  tick_through(client, 428, 479)
  assert_equal([["app/main.rb", "def tick args\nend\n"]], runtime.written,
               "failed fetches and an empty answer (the server's missing file) write nothing")

  # The same list again queues nothing; a newer change of a given-up file is fetched.
  requests = runtime.requests.length
  tick_through(client, 480, 480)
  answer(runtime.last, 200, "tmp/src_backup/src_backup_app_main.rb, 1001, app/main.rb\n" \
                            "tmp/src_backup/src_backup_app_a.rb, 1002, app/a.rb\n" \
                            "tmp/src_backup/src_backup_app_b.rb, 1004, app/b.rb")
  tick_through(client, 481, 541)
  assert_equal(["http://127.0.0.1:9001/velmor/changes/", "http://127.0.0.1:9001/velmor/src_backup_app_b.rb"],
               runtime.urls[requests..-1].take(2))
end

assert('a path holding a control character is never queued, and said once per file') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  list = "tmp/src_backup/src_backup_app_evil6.rb, 1001, app/evil6%0A.rb\n" \
         "tmp/src_backup/src_backup_app_evil7.rb, 1001, app/%1B%5B2Jevil7.rb\n" \
         "tmp/src_backup/by_path/app/%1B%5B2Jevil8.rb, 1001, app/evil8.rb\n" \
         "tmp/src_backup/src_backup_app_good.rb, 1001, app/good.rb"
  answer(runtime.last, 200, list)
  tick_through(client, 361, 420)
  assert_equal(["app/good.rb"], client.state.changes_queue.map { |c| c[:key] })
  said = runtime.logs.select { |m| m.include?("control character") }
  assert_equal(3, said.length, said.inspect)
  assert_true(said[0].include?("Not updating app/evil6\\n.rb (src_backup_app_evil6.rb)"), said[0])
  assert_true(said[1].include?("app/\\e[2Jevil7.rb") && said.none? { |m| m.include?("\e") }, said[1])
  tick_through(client, 421, 480)
  answer(runtime.requests.reverse.find { |url, _| url == CHANGES_URL }[1], 200, list)
  tick_through(client, 481, 540)
  assert_equal(3, runtime.logs.count { |m| m.include?("control character") }, "said once, not at every poll")
end

assert('a copy the list names for two files is taken for neither, said once; a copy name goes into the URL encoded') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  list = "tmp/src_backup/src_backup_app_a_b.rb, 1001, app/a_b.rb\n" \
         "tmp/src_backup/src_backup_app_a_b.rb, 1001, app/a/b.rb\n" \
         "tmp/src_backup/by_path/app/x y+z_%.rb, 1002, app/x y+z_%.rb"
  answer(runtime.last, 200, list)
  tick_through(client, 361, 420)
  assert_equal([["app/x y+z_%.rb", "by_path/app/x y+z_%.rb"]], client.state.changes_queue.map { |c| [c[:key], c[:latest_file]] })
  said = runtime.logs.select { |m| m.include?("Not updating") }
  assert_equal(["* REMOTE HOTLOAD INFO: Not updating app/a_b.rb or app/a/b.rb: the development machine's change list " \
                "names one copy, src_backup_app_a_b.rb, for all of them, so one file's text would be written over the " \
                "other. Update the engine on the development machine: it keeps a copy per file."], said)
  tick_through(client, 421, 421)
  assert_equal("http://127.0.0.1:9001/velmor/by_path/app/x%20y%2Bz_%25.rb", runtime.urls.last)
  tick_through(client, 422, 480)
  assert_equal(CHANGES_URL, runtime.urls.last)
  answer(runtime.last, 200, list)
  tick_through(client, 481, 540)
  assert_equal(1, runtime.logs.count { |m| m.include?("Not updating") }, "said once, not at every poll")
end

assert('a list naming the same files with a newer time on every poll keeps one queued entry per file, the newest') do
  client, runtime = booted_client(1000)
  files = %w[app/a.rb app/b.rb app/c.rb]
  list = lambda do |time|
    files.map { |f| "tmp/src_backup/src_backup_#{f.tr('/', '_').sub('.rb', '')}.rb, #{time}, #{f}" }.join("\n")
  end
  tick_through(client, 3, 360)
  answer(runtime.last, 200, list.call(1001))
  tick_through(client, 361, 421)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_a.rb", runtime.urls.last, "app/a.rb is being fetched")
  # The fetch of app/a.rb never ends; every poll names all three files again, one second newer.
  (1002..1011).each_with_index do |time, i|
    poll = 480 + 120 * i
    tick_through(client, poll - 59, poll)
    changes = runtime.requests.reverse.find { |url, _| url == CHANGES_URL }
    answer(changes[1], 200, list.call(time))
    tick_through(client, poll + 1, poll + 60)
    queued = client.state.changes_queue.map { |c| [c[:key], c[:latest_file], c[:updated_at]] }
    assert_equal([["app/b.rb", "src_backup_app_b.rb", time], ["app/c.rb", "src_backup_app_c.rb", time],
                  ["app/a.rb", "src_backup_app_a.rb", time]], queued, "after the list of #{time}")
  end
  # Once the fetch ends, each file is fetched once more, in its queued place.
  fetches = -> { runtime.requests.select { |url, _| url.end_with?(".rb") } }
  answer(fetches.call.last[1], 200, "a")
  tick_through(client, 1621, 1621)
  %w[b c a].each_with_index do |name, i|
    url, progress = fetches.call.last
    assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_#{name}.rb", url, "fetch #{i}")
    answer(progress, 200, name)
    tick_through(client, 1622 + i, 1622 + i)
  end
  assert_equal(4, fetches.call.length, "app/a.rb, then each file once more")
  assert_equal([], client.state.changes_queue)
  assert_equal({}, client.state.queued_keys)
end

assert('a copy whose request was not started (too many in flight) is asked for again next tick, not lost') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  answer(runtime.last, 200, "tmp/src_backup/src_backup_app_main.rb, 1001, app/main.rb\n" \
                            "tmp/src_backup/src_backup_app_a.rb, 1002, app/a.rb")
  runtime.refusals = 2
  main_url = "http://127.0.0.1:9001/velmor/src_backup_app_main.rb"
  tick = 361
  while runtime.urls.count(main_url) < 3 && tick < 480
    tick_through(client, tick, tick)
    tick += 1
  end
  assert_equal([main_url] * 3, runtime.urls.last(3), "refused twice, then started on the next ticks")
  assert_equal(nil, runtime.requests[-2][1], "the second try was refused too")
  answer(runtime.last, 200, "def tick args\nend\n")
  tick_through(client, tick, tick)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_a.rb", runtime.urls.last, "the next file after it")
  answer(runtime.last, 200, "def a; end\n")
  tick_through(client, tick + 1, tick + 2)
  assert_equal([["app/main.rb", "def tick args\nend\n"], ["app/a.rb", "def a; end\n"]], runtime.written)
end

# A changed app/main.rb that requires a new app/boss.rb must not reach the device's hot reload
# before app/boss.rb is there: both are written in one tick.
assert('the copies of one edit are written in one tick; a fetch that never ends holds the others back at most 600 ticks') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  answer(runtime.last, 200, "tmp/src_backup/src_backup_app_main.rb, 1001, app/main.rb\n" \
                            "tmp/src_backup/src_backup_app_boss.rb, 1001, app/boss.rb\n" \
                            "tmp/src_backup/src_backup_app_c.rb, 1001, app/c.rb")
  tick_through(client, 361, 421)
  answer(runtime.last, 200, "require 'app/boss.rb'\n")
  tick_through(client, 422, 422)
  answer(runtime.last, 200, "def boss; end\n")
  tick_through(client, 423, 424)
  assert_equal([], runtime.written, "app/c.rb is still being fetched")
  answer(runtime.last, 200, "def c; end\n")
  tick_through(client, 425, 425)
  assert_equal([], runtime.written)
  tick_through(client, 426, 426)
  assert_equal(%w[app/main.rb app/boss.rb app/c.rb], runtime.written.map(&:first))

  # A fetch that never ends: what was fetched before it is written 600 ticks after it was.
  tick_through(client, 427, 480)
  answer(runtime.last, 200, "tmp/src_backup/src_backup_app_main.rb, 1002, app/main.rb\n" \
                            "tmp/src_backup/src_backup_app_boss.rb, 1002, app/boss.rb")
  tick_through(client, 481, 541)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_main.rb", runtime.urls.last)
  answer(runtime.last, 200, "require 'app/boss.rb'\n# 2\n")
  tick_through(client, 542, 542)
  assert_equal("http://127.0.0.1:9001/velmor/src_backup_app_boss.rb", runtime.urls.last)
  tick_through(client, 543, 1142)
  assert_equal(3, runtime.written.length, "held back while app/boss.rb is being fetched")
  tick_through(client, 1143, 1143)
  assert_equal(["app/main.rb", "require 'app/boss.rb'\n# 2\n"], runtime.written.last)
end

assert('a change list or copy beyond its size limit is cancelled or refused') do
  client, runtime = booted_client(1000)
  tick_through(client, 3, 360)
  answer(runtime.last, 200, "tmp/src_backup/src_backup_app_main.rb, 1001, app/main.rb")
  tick_through(client, 361, 421)
  big = "#" * (QVK::RemoteHotloadClient::MAX_SOURCE_BYTES + 1)
  runtime.last[:response_data] = big
  tick_through(client, 422, 422)
  assert_true(runtime.last[:cancel], "a transfer that outgrew the limit is cancelled")
  answer(runtime.last, 200, big)
  tick_through(client, 423, 425)
  assert_equal([], runtime.written)
end

assert('the device writes only .rb files below app/ or files it watches, at safe relative paths') do
  client, runtime = new_client
  [
    ["app/main.rb", true], ["app/lib/enemy.rb", true], ["repl.rb", true], ["lib/watched.rb", true],
    ["lib/not_watched.rb", false], ["app/notes.txt", false], ["app/main.rbc", false], ["", false],
    ["/app/main.rb", false], ["app/../main.rb", false], ["../app/main.rb", false], ["app\\main.rb", false],
    ["app/ma\0in.rb", false], [nil, false], ["app/evil6\n.rb", false], ["app/\e[2Jevil7.rb", false],
    ["app/x\xC2\x9B.rb", false], ["app/caf\xC3\xA9.rb", true],
  ].each do |path, allowed|
    assert_equal(allowed, client.writable_source?(path), path.inspect)
  end
  client.state.write_file_queue << { path: "app/../../evil.rb", text: "x" } << { path: "app/good.rb", text: "y" }
  tick_through(client, 1, 1)
  assert_equal([["app/good.rb", "y"]], runtime.written)
  client.state.write_file_queue << { path: "app/good.rb", text: "y" }
  tick_through(client, 2, 2)
  assert_equal([["app/good.rb", "y"]], runtime.written, "the same text is not written again")
end

assert('without an address the client does nothing; the wrapper reads the marker file and the port cvar') do
  client = QVK::RemoteHotloadClient.new(nil, 9001)
  runtime = RecordingRuntime.new
  args = ClientArgs.new
  args.qvk = runtime
  client.args = args
  tick_through(client, 1, 400)
  assert_equal([], runtime.requests)

  [["  \n", ""], ["192.168.1.20\n", "192.168.1.20"]].each do |text, address|
    $qvk.write_file("metadata/velmorandi_remote_hotload", text)
    wrapper = QVK::RemoteHotloadClientWrapper.new($qvk)
    wrapper.start
    assert_equal(address, wrapper.client.get_server_ip_address)
    assert_equal(address != "", wrapper.client.server_available?)
    assert_equal($qvk.ffi_misc.cvar_get("webserver.port"), wrapper.client.get_server_port)
  end
end

assert('the runtime makes the wrapper once it is ready; a marker of blanks starts no client and says nothing') do
  $qvk.write_file("metadata/velmorandi_remote_hotload", " \n")
  $qvk.instance_variable_set(:@remote_hotload_enabled, " \n")
  clock = 500_000
  10.times do
    clock += 16
    $qvk.__sdl_tick__(clock)
  end
  assert_equal(:ready, $qvk.load_status)
  wrapper = $remote_hotload_client
  assert_kind_of(QVK::RemoteHotloadClientWrapper, wrapper)
  assert_true(wrapper.equal?($qvk.remote_hotload_client_wrapper))
  assert_nil(wrapper.client)
  saved = Kernel.global_tick_count
  Kernel.global_tick_count = 60
  $qvk.tick_remote_hotload_client
  Kernel.global_tick_count = saved
  assert_not_equal("Remote hotload enabled.", $qvk.last_notification)
  $qvk.tick_remote_hotload_client
  assert_true(wrapper.equal?($remote_hotload_client), "made once")
end
