# The library download helper with the HTTP client replaced by a double that records the addresses
# and hands out progress Hashes the test completes; saved files land in the test's game directory.

qvk = $qvk
class << qvk
  attr_accessor :fetched, :printed, :consoles

  def http_get(url, _headers = nil)
    (@fetched ||= []) << url
    { complete: false }
  end

  def log_info(message, _subsystem = nil)
    (@printed ||= []) << message
  end

  def show_console(_reason = nil)
    @consoles = (@consoles || 0) + 1
  end
end

def fresh
  $qvk.fetched = []
  $qvk.printed = []
  $qvk.consoles = 0
  $qvk.instance_variable_set(:@download_stb_rb_requests, {})
end

def at_tick(n)
  saved = Kernel.tick_count
  Kernel.tick_count = n
  $qvk.tick_download_stb_rb
ensure
  Kernel.tick_count = saved
end

assert('a file page address becomes the raw address and user/repository/file') do
  fresh
  entry = $qvk.download_stb_rb("https://github.com/someone/tinylib/blob/main/lib/tiny.rb")
  assert_equal(["https://raw.githubusercontent.com/someone/tinylib/main/lib/tiny.rb"], $qvk.fetched)
  assert_equal("someone/tinylib/tiny.rb", entry[:save_path])
  assert_equal(["someone", "tinylib", "tiny.rb"], [entry[:user_name], entry[:repo_name], entry[:file_name]])
  assert_false(entry.key?(:request))
  assert_equal("** raw_content_url: https://raw.githubusercontent.com/someone/tinylib/main/lib/tiny.rb", $qvk.printed.last)
end

assert('three names fetch from the main branch; a second call while pending starts nothing') do
  fresh
  $qvk.download_stb_rb("someone", "tinylib", "tiny.rb")
  assert_equal(nil, $qvk.download_stb_rb("someone", "tinylib", "tiny.rb"))
  assert_equal(["https://raw.githubusercontent.com/someone/tinylib/main/tiny.rb"], $qvk.fetched)
end

assert('host names come from the cvars') do
  fresh
  $qvk.ffi_misc.cvar_set("download_stb_rb.web_host", "code.example")
  $qvk.ffi_misc.cvar_set("download_stb_rb.raw_host", "raw.code.example")
  $qvk.download_stb_rb("https://code.example/me/lib/blob/main/x.rb")
  assert_equal(["https://raw.code.example/me/lib/main/x.rb"], $qvk.fetched)
  assert_equal("* ERROR: Only code.example url's are currently supported.",
               raised_message { $qvk.download_stb_rb("https://github.com/me/lib/blob/main/x.rb") })
  $qvk.ffi_misc.cvar_set("download_stb_rb.web_host", "")
  $qvk.ffi_misc.cvar_set("download_stb_rb.raw_host", "")
end

assert('wrong arguments print the usage; a bad address also raises') do
  fresh
  assert_equal(nil, $qvk.download_stb_rb("someone", "tinylib"))
  assert_equal(nil, $qvk.download_stb_rb)
  assert_equal("* ERROR: The url must point to a single file (url must end in .rb).",
               raised_message { $qvk.download_stb_rb("https://github.com/someone/tinylib") })
  assert_equal(3, $qvk.printed.count { |m| m.start_with?("* INFO: download_stb_rb usage.\n") })
  assert_equal([], $qvk.fetched)
end

assert('a save path outside the game directory is refused before anything starts') do
  fresh
  ["", "/etc/x.rb", "../x.rb", "a/../../x.rb", "a\\x.rb", "a\0.rb"].each do |path|
    message = raised_message { $qvk.download_stb_rb_raw("http://127.0.0.1/x.rb", path) }
    assert_true(message.to_s.start_with?("* ERROR: download_stb_rb can't save to ="), path.inspect)
  end
  assert_equal("* ERROR: download_stb_rb can't save to =../../x.rb=.",
               raised_message { $qvk.download_stb_rb("..", "..", "x.rb") }.split("\n").first)
  assert_equal([], $qvk.fetched)
end

assert('a finished download is saved at the next multiple of 60 ticks and then forgotten') do
  fresh
  $qvk.download_stb_rb_raw("http://127.0.0.1/lib.rb", "libs/lib.rb")
  request = $qvk.instance_variable_get(:@download_stb_rb_requests)["http://127.0.0.1/lib.rb"][:request]
  request[:complete] = true
  request[:http_response_code] = 200
  request[:response_data] = "LIB = 1\n"
  at_tick(61)
  at_tick(119)
  assert_equal(nil, $qvk.read_file("libs/lib.rb"))
  at_tick(120)
  assert_equal("LIB = 1\n", $qvk.read_file("libs/lib.rb"))
  assert_true($qvk.printed.last.start_with?("\n* INFO: File written to libs/lib.rb\n"))
  assert_true($qvk.printed.last.include?("#+begin_src ruby\n  require \"libs/lib.rb\"\n#+end_src\n"))
  assert_equal(1, $qvk.consoles)
  assert_equal({}, $qvk.instance_variable_get(:@download_stb_rb_requests))
end

assert('a failed download is reported once and nothing is written') do
  fresh
  $qvk.download_stb_rb_raw("http://127.0.0.1/gone.rb", "libs/gone.rb")
  request = $qvk.instance_variable_get(:@download_stb_rb_requests)["http://127.0.0.1/gone.rb"][:request]
  request[:complete] = true
  request[:http_response_code] = 404
  at_tick(180)
  at_tick(240)
  assert_equal(["\n* ERROR: Failed to download http://127.0.0.1/gone.rb.\nResponse code: 404\n"],
               $qvk.printed.select { |m| m.include?("ERROR") })
  assert_equal(nil, $qvk.read_file("libs/gone.rb"))
end

assert('a download that cannot be written is reported as a failure, not as saved') do
  fresh
  $qvk.write_file("taken/lib.rb", "x") # "taken" is a directory now
  $qvk.download_stb_rb_raw("http://127.0.0.1/taken.rb", "taken")
  request = $qvk.instance_variable_get(:@download_stb_rb_requests)["http://127.0.0.1/taken.rb"][:request]
  request[:complete] = true
  request[:http_response_code] = 200
  request[:response_data] = "X = 1\n"
  at_tick(300)
  assert_false($qvk.printed.any? { |m| m.include?("File written") })
  assert_true($qvk.printed.last.start_with?("\n* ERROR: Downloaded http://127.0.0.1/taken.rb but could not write taken.\n"))
end
