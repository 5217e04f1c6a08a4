# The development server's routes and requests on the script side, driven through the runtime's
# real tick: requests go into the runtime's list as the engine would put them, the game's tick and
# QVK::Api answer them, and each answer is caught before it reaches the (absent) socket. The
# recording routes put commands into the console, so this test takes its turn with the console's.

$clock = 500_000

# A request whose answers are kept instead of sent.
class CapturedRequest < QVK::Runtime::HTTPRequest
  attr_reader :answers

  def initialize(method, uri, headers = {}, body = "", address = "127.0.0.1")
    super($qvk, address, method, uri, headers, body, nil)
    @answers = []
  end

  def respond(code, body = nil, headers = nil)
    @answers << [code, body, headers || {}] unless responded?
    super
  end
end

JSON_HEADERS = { "Host" => "localhost:9001", "Content-Type" => "application/json" }.freeze

# Delivers the requests, runs one tick and answers the requests' first answers.
def serve(*requests)
  requests.each { |r| $qvk.http_requests << r }
  step
  requests.map { |r| r.answers.first }
end

def serve_one(method, uri, headers = {}, body = "", address = "127.0.0.1")
  serve(CapturedRequest.new(method, uri, headers, body, address)).first
end

step(3)
$game_ticks = 0
def tick(args)
  $game_ticks += 1
  args.inputs.http_requests.each do |request|
    request.respond(200, "the game's own", {}) if request.headers["X-Game-Answers"]
  end
end
step(2)

assert('URIs are routed: a missing trailing slash, a query after a static file, a backup of a .rb file') do
  $qvk.write_file_root("tmp/src_backup/app/player.rb", "class Player; end\n")
  $qvk.write_file_root("tmp/src_backup/boot.txt", "123")
  table = [
    ["GET", "/velmor/log", 200, "text/plain"],
    ["GET", "/velmor/boot?x=1", 200, "text/plain", "123"],
    ["GET", "/velmor/app/player.rb", 200, "text/plain", "class Player; end\n"],
    ["GET", "/", 200, "text/html"],
    ["GET", "/velmor/control_panel/", 200, "text/html"],
    ["GET", "/velmor/nothing/", 404, "text/plain; charset=utf-8", "not found: /velmor/nothing/"],
    ["HEAD", "/velmor/log/", 404, "text/plain; charset=utf-8", "not found: /velmor/log/"],
    ["PUT", "/velmor/eval/", 404, "text/plain; charset=utf-8", "not found: /velmor/eval/"],
  ]
  table.each do |method, uri, code, type, body|
    answer = serve_one(method, uri)
    assert_equal(code, answer[0], "#{method} #{uri}")
    assert_equal(type, answer[2]["Content-Type"], "#{method} #{uri}")
    assert_equal(body, answer[1], "#{method} #{uri}") if body
  end
end

assert('eval runs JSON requests only and answers the result or the exception message') do
  assert_equal([200, "2"], serve_one("POST", "/velmor/eval/", JSON_HEADERS, '{"code": "1 + 1"}')[0, 2])
  assert_equal("boom", serve_one("POST", "/velmor/eval/", JSON_HEADERS, '{"code": "raise \"boom\""}')[1])
  answer = serve_one("POST", "/velmor/eval/", JSON_HEADERS, '{"code": "1 +"}')
  assert_true(answer[1].include?("syntax error"), answer[1])
  $gate = :closed
  plain = { "Content-Type" => "text/plain" }
  assert_equal([200, ""], serve_one("POST", "/velmor/eval/", plain, '{"code": "$gate = :open"}')[0, 2])
  assert_equal(:closed, $gate)
  spaced = { "content-type" => "  Application/JSON " }
  serve_one("POST", "/velmor/eval/", spaced, '{"code": "$gate = :open"}')
  assert_equal(:open, $gate)
  # The media type counts, without its parameters.
  {
    "application/json; charset=utf-8" => true, "Application/JSON\t ;charset=UTF-8" => true, "application/json;" => true,
    " application/json ; x=\"a;b\"" => true, "text/plain; charset=utf-8" => false, "application/json5" => false,
    "application/json,text/plain" => false, "; application/json" => false, "" => false,
  }.each do |type, runs|
    $gate = :closed
    answer = serve_one("POST", "/velmor/eval/", { "Content-Type" => type }, '{"code": "$gate = :open"}')
    assert_equal(runs ? [200, "open"] : [200, ""], answer[0, 2], type.inspect)
    assert_equal(runs ? :open : :closed, $gate, type.inspect)
  end
end

assert('reset without a JSON content type answers the control panel and resets nothing') do
  step(5)
  before = Kernel.tick_count
  answer = serve_one("POST", "/velmor/reset/", { "Content-Type" => "text/plain" }, "{}")
  assert_equal(200, answer[0])
  assert_true(answer[1].include?("Reset Game"))
  assert_true(Kernel.tick_count > before, "tick count went on")
  serve_one("POST", "/velmor/reset/", JSON_HEADERS, "{}")
  assert_true(Kernel.tick_count <= 1, "reset restarted the tick count (#{Kernel.tick_count})")
end

assert('every path a request names passes the safe-relative-path rule') do
  table = {
    "app/main.rb" => true, "a/..b/c.rb" => true, "" => false, "/etc/passwd" => false, "../x.rb" => false,
    "app/../../x.rb" => false, "app\\main.rb" => false, "app/ma\0in.rb" => false, nil => false,
    "app/x\n.rb" => false, "app/\e[2Jx.rb" => false, "app/x\r.rb" => false, "app/x\x7F.rb" => false,
    "app/x\x01.rb" => false, "app/x\x1F.rb" => false, "app/x\t.rb" => false,
    "app/x\xC2\x85.rb" => false, "app/caf\xC3\xA9.rb" => true, "app/\xC2\xA0x.rb" => true, "app/a b~.rb" => true,
    # No text, or a line separator: a name no editor or game gives a file.
    "\xC0\xAE\xC0\xAE/evil.rb" => false, "app/a\xFF.rb" => false, "app/a\xE2\x82.rb" => false,
    "app/a\xED\xA0\x80.rb" => false, "app/a\xE2\x80\xA8b.rb" => false, "app/a\xE2\x80\xA9b.rb" => false,
    "app/a\xE2\x80\xA7b.rb" => true, "app/\xF0\x9F\x98\x80.rb" => true,
  }
  table.each { |path, ok| assert_equal(ok, QVK::Api.safe_relative_path?(path), path.inspect) }
  $qvk.write_file("edited.txt", "before")
  [
    "/velmor/code/edit/?file=../secret.txt",
    "/velmor/code/edit/?file=/etc/passwd",
    "/velmor/code/edit/?file=",
    "/velmor/app/../../secret.rb",
  ].each do |uri|
    answer = serve_one("GET", uri)
    assert_equal(400, answer[0], uri)
  end
  answer = serve_one("POST", "/velmor/code/update/?file=..\\edited.txt", JSON_HEADERS, '{"code": "after"}')
  assert_equal(400, answer[0])
  assert_equal("before", $qvk.read_file("edited.txt"))
  answer = serve_one("POST", "/velmor/code/update/?file=edited.txt", JSON_HEADERS, '{"code": "<after>"}')
  assert_equal(200, answer[0])
  assert_equal("<after>", $qvk.read_file("edited.txt"))
  assert_true(answer[1].include?("&lt;after&gt;</textarea>"), "the file's text is escaped in the page")
end

assert('query values are decoded before the path rule: an encoded ".." is refused like a plain one') do
  $qvk.write_file("edited.txt", "before")
  ["%2e%2e%2fedited.txt", "..%2Fedited.txt", "app%2F..%2F..%2Fedited.txt", "%2Fetc%2Fpasswd", "app%5Cmain.rb",
   "a%00b.rb", "%zz.rb", "a.rb%2", "a.rb%"].each do |value|
    answer = serve_one("POST", "/velmor/code/update/?file=#{value}", JSON_HEADERS, '{"code": "after"}')
    assert_equal(400, answer[0], "#{value}: #{answer[1]}")
    assert_false(answer[1].include?(".rb:"), "no backtrace: #{answer[1]}")
    assert_nil($qvk.read_file(value), "a file named #{value} was written")
  end
  assert_equal("before", $qvk.read_file("edited.txt"))
  assert_true(serve_one("GET", "/velmor/code/edit/?file=%zz")[1].include?("write a percent sign as %25"))
  # A name with blanks, "+", "%" and "&" goes out in links encoded and comes back whole.
  name = "app/a b+c%&d.rb"
  answer = serve_one("POST", "/velmor/code/update/?file=app%2Fa+b%2Bc%25%26d.rb", JSON_HEADERS, '{"code": "# decoded"}')
  assert_equal(200, answer[0])
  assert_equal("# decoded", $qvk.read_file(name))
  assert_true(answer[1].include?("/velmor/code/update/?file=app/a%20b%2Bc%25%26d.rb"), answer[1])
  $qvk.reload_list_history[name] = { current: nil }
  body = serve_one("GET", "/velmor/code/")[1]
  $qvk.reload_list_history.delete(name)
  assert_true(body.include?("/velmor/code/edit/?file=app/a%20b%2Bc%25%26d.rb"), body)
  ["", "plain/path.rb", "a b+c%&d=e?f#g", "\xc3\xa9\x00\xff"].each do |text|
    assert_equal(text, QVK::Api.query_decode(QVK::Api.query_encode(text)), text.inspect)
  end
end

assert('text from files and requests is escaped in pages') do
  assert_equal("&lt;script&gt;a &amp; &quot;b&quot; &#39;c&#39;&lt;/script&gt;", QVK::Api.html_escape("<script>a & \"b\" 'c'</script>"))
  $qvk.reload_list_history["app/<b>.rb"] = { current: nil }
  body = serve_one("GET", "/velmor/code/")[1]
  assert_true(body.include?(">app/&lt;b&gt;.rb</a>"), body)
  assert_false(body.include?("<b>"))
  $qvk.reload_list_history.delete("app/<b>.rb")
end

assert('a request the game answered in its tick is not handled again') do
  $gate = :closed
  answered = CapturedRequest.new("POST", "/velmor/eval/", JSON_HEADERS.merge("X-Game-Answers" => "yes"),
                                 '{"code": "$gate = :open"}')
  assert_equal([[200, "the game's own", {}]], serve(answered))
  assert_equal(1, answered.answers.length)
  assert_equal(:closed, $gate)
  assert_equal([], $qvk.http_requests)
end

assert('a handler that raises is answered with the exception text; a query part with two = is a bad request') do
  $qvk.write_file("app/edited.rb", "# kept\n")
  ["/velmor/code/edit/?file=a=b=c", "/velmor/code/update/?file=app/edited.rb=x"].each do |uri|
    method = uri.include?("update") ? "POST" : "GET"
    answer = serve_one(method, uri, JSON_HEADERS, '{"code": "# replaced"}')
    assert_equal(400, answer[0], uri)
    assert_true(answer[1].include?("more than one \"=\""), answer[1])
    assert_false(answer[1].include?(".rb:"), "no backtrace: #{answer[1]}")
  end
  assert_equal("# kept\n", $qvk.read_file("app/edited.rb"))
  $api.define_singleton_method(:get_api_code) { |_args, _request| raise "handler broke" }
  answer = serve_one("GET", "/velmor/code/")
  $api.singleton_class.send(:remove_method, :get_api_code)
  assert_equal(200, answer[0])
  assert_true(answer[1].start_with?("handler broke\n"), answer[1])
end

assert('routes that run code, edit files, reset, record or replay answer other machines 403') do
  $qvk.write_file("app/edited.rb", "# kept\n")
  $qvk.write_file_root("tmp/src_backup/boot.txt", "123")
  $gate = :closed
  remote = "10.0.0.2"
  refused = [["GET", "/velmor/eval/"], ["POST", "/velmor/eval/", '{"code": "$gate = :open"}'],
             ["GET", "/velmor/code/edit/?file=app/edited.rb"],
             ["POST", "/velmor/code/update/?file=app/edited.rb", '{"code": "# replaced"}'],
             ["POST", "/velmor/reset/"], ["POST", "/velmor/record/"], ["POST", "/velmor/record_stop/"],
             ["POST", "/velmor/replay/"]]
  refused.each do |method, uri, body|
    answer = serve_one(method, uri, JSON_HEADERS, body || "{}", remote)
    assert_equal(403, answer[0], "#{method} #{uri}")
    assert_true(answer[1].include?("webserver.remote_control=true"), answer[1])
  end
  assert_equal(:closed, $gate)
  assert_equal("# kept\n", $qvk.read_file("app/edited.rb"))
  assert_false($recording.is_recording?)
  # What remote hot reload fetches stays open to every machine, and so does the rest.
  [["/velmor/boot/", "123"], ["/velmor/changes/", nil], ["/velmor/app/edited.rb", nil], ["/velmor/log/", nil]].each do |uri, body|
    answer = serve_one("GET", uri, {}, "", remote)
    assert_equal(200, answer[0], uri)
    assert_equal(body, answer[1], uri) if body
  end
  assert_equal([200, "2"], serve_one("POST", "/velmor/eval/", JSON_HEADERS, '{"code": "1 + 1"}', "::1")[0, 2])
  $qvk.ffi_misc.cvar_set("webserver.remote_control", "true")
  allowed = serve_one("POST", "/velmor/eval/", JSON_HEADERS, '{"code": "$gate = :open"}', remote)
  $qvk.ffi_misc.cvar_set("webserver.remote_control", "false")
  assert_equal(200, allowed[0])
  assert_equal(:open, $gate)
end

assert('a cached static file is read once per Api instance') do
  $qvk.write_file("docs/static/docs.css", "first")
  assert_equal("first", serve_one("GET", "/docs.css")[1])
  $qvk.write_file("docs/static/docs.css", "second")
  assert_equal("first", serve_one("GET", "/docs.css")[1])
  $qvk.write_file("docs/static/docs.html", "<p>docs</p>")
  assert_equal([200, "<p>docs</p>"], serve_one("GET", "/docs.html?q=1")[0, 2])
end

assert('a production Api routes nothing that runs code, edits files, resets, records or replays') do
  api = QVK::Api.new(production: true)
  criteria = api.routes.map { |r| r[:match_criteria] }
  %w[/velmor/eval/ /velmor/reset/ /velmor/record/ /velmor/record_stop/ /velmor/replay/ /velmor/code/edit/
     /velmor/code/update/].each do |uri|
    assert_false(criteria.any? { |c| c[:uri] == uri }, uri)
  end
  assert_true(criteria.any? { |c| c[:uri] == "/velmor/log/" })
  dev = QVK::Api.new.routes.map { |r| r[:match_criteria] }
  assert_true(dev.any? { |c| c[:uri] == "/velmor/eval/" && c[:method] == :post })
end

assert('HTTPRequest: multipart lines stripped from the body, ignored after 1800 ticks, one answer only') do
  form = "----------------------------123\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n" \
         "----------------------------123--\r\n"
  request = QVK::Runtime::HTTPRequest.new($qvk, "::1", "POST", "/x", {}, form, nil)
  assert_equal("\r\nvalue\r\n", request.body)
  assert_equal(Kernel.tick_count + 1800, request.ignore_tick_count)
  assert_equal(4, request.id.split("-").length)
  text = request.to_s
  assert_true(text.start_with?("* HTTPRequest\n** id\n#{request.id}\n** uri\n/x\n"), text)

  calls = []
  runtime = Object.new
  runtime.define_singleton_method(:http_respond) { |*a| calls << a }
  once = QVK::Runtime::HTTPRequest.new(runtime, "::1", "GET", "/", {}, "", :handle)
  once.respond(200, "a")
  once.respond(500, "b")
  assert_equal([[once, :handle, 200, "a", {}], [once, nil, 500, "b", {}]], calls)

end

assert('record, stop and replay routes drive the recording for JSON requests') do
  serve_one("POST", "/velmor/record/", { "Content-Type" => "text/plain" }, "{}")
  assert_false($recording.is_recording?)
  serve_one("POST", "/velmor/record/", JSON_HEADERS, "{}")
  assert_true($recording.is_recording?)
  step(3)
  answer = serve_one("POST", "/velmor/record_stop/", JSON_HEADERS, "{}")
  assert_equal(200, answer[0])
  assert_false($recording.is_recording?)
  assert_true(($qvk.read_file("replay.txt") || "").include?("seed 100"), $qvk.read_file("replay.txt").inspect)
  step(6)
  serve_one("POST", "/velmor/replay/", JSON_HEADERS, "{}")
  assert_true($recording.is_replaying?)
  $recording.stop_replay
end

assert('a port that is no port is refused before the server starts, never taken as another') do
  # Taken as 16 bits, 99999 listened on 34463 and -1 on 65535; 0 would start nothing.
  [99999, -1, 65536, 0].each do |port|
    error = assert_raise(ArgumentError) { $qvk.ffi_misc.httpserver_init(port, false) }
    assert_equal("The web server can't listen on port #{port}: a port is a whole number from 1 to 65535. Give " \
                 "start_server! (or webserver.port) one of those.", error && error.message)
  end
end
