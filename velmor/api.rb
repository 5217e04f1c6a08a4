# The development server's routes: every tick, after the game's own tick, each request still
# unanswered in args.inputs.http_requests is matched against the route table (then the static
# files) and answered. A production run routes nothing that runs code, edits files, resets,
# records or replays; in a development run those routes answer only this machine unless the cvar
# webserver.remote_control is set. Every path a request names passes safe_relative_path? first;
# text that goes into a page is escaped. Simulation thread.
module QVK
  class Api
    STATIC_FILES = {
      "/velmor/boot/" => { source: "tmp/src_backup/boot.txt", content_type: "text/plain" },
      "/samples.html" => { source: "docs/static/samples.html", content_type: "text/html" },
      "/docs.html" => { source: "docs/static/docs.html", content_type: "text/html" },
      "/docs.css" => { source: "docs/static/docs.css", content_type: "text/css", cached: true },
      "/docs_search.gif" => { source: "docs/static/docs_search.gif", content_type: "image/gif", cached: true },
      "/src_backup_index.html" => { source: "tmp/src_backup/src_backup_index.html", content_type: "text/html" },
      "/src_backup_index.txt" => { source: "tmp/src_backup/src_backup_index.txt", content_type: "text/plain" },
      "/src_backup_changes.html" => { source: "tmp/src_backup/src_backup_changes.html", content_type: "text/html" },
      "/src_backup_changes.txt" => { source: "tmp/src_backup/src_backup_changes.txt", content_type: "text/plain" },
      "/src_backup.css" => { source: "tmp/src_backup/src_backup.css", content_type: "text/css", cached: true },
      "/favicon.ico" => { source: "docs/favicon.ico", content_type: "image/x-icon", cached: true },
    }.freeze

    # [method, uri or other criteria, handler, routed in production]
    FIXED_ROUTES = [
      [:get, "/", :get_index, true],
      [:get, "/velmor/", :get_index, true],
      [:get, "/velmor/log/", :get_api_log, true],
      [:post, "/velmor/log/", :post_api_log, true],
      [:get, "/velmor/eval/", :get_api_eval, false],
      [:post, "/velmor/eval/", :post_api_eval, false],
      [:get, "/velmor/control_panel/", :get_api_control_panel, true],
      [:post, "/velmor/reset/", :post_api_reset, false],
      [:post, "/velmor/record/", :post_api_record, false],
      [:post, "/velmor/record_stop/", :post_api_record_stop, false],
      [:post, "/velmor/replay/", :post_api_replay, false],
      [:post, "/velmor/show_console/", :post_api_show_console, true],
      [:get, "/velmor/code/", :get_api_code, true],
      [:get, "/velmor/autocomplete/", :get_api_autocomplete, true],
      [:post, "/velmor/autocomplete/", :post_api_autocomplete, true],
      [:get, "/velmor/lsp/pulse/", :get_api_lsp_pulse, true],
      [:post, "/velmor/lsp/completion/", :post_api_lsp_completion, true],
      [:get, { uri: "/velmor/code/edit/", has_query_string: true }, :get_api_code_edit, false],
      [:post, { uri: "/velmor/code/update/", has_query_string: true }, :post_api_code_update, false],
      [:get, { end_with_rb: true }, :get_src_backup, true],
      [:get, "/velmor/changes/", :get_api_changes, true],
    ].freeze

    # Routes that run code, read or write source files or take the game over: answered for this
    # machine's own peers only, unless webserver.remote_control is set (remote hot reload uses only
    # the boot time, the change list and the backup copies).
    LOCAL_HANDLERS = %i[get_api_eval post_api_eval get_api_code_edit post_api_code_update post_api_reset
                        post_api_record post_api_record_stop post_api_replay].freeze
    LOOPBACK_PEERS = ["127.0.0.1", "::1"].freeze
    NOT_FOUND_LOG_HEADERS = 16
    NOT_FOUND_LOG_BYTES = 200

    # A request the routes cannot make sense of; answered 400 with its message (no backtrace).
    class BadRequest < StandardError; end

    TEXT_PLAIN = { "Content-Type" => "text/plain" }.freeze
    TEXT_HTML = { "Content-Type" => "text/html" }.freeze
    APPLICATION_JSON = { "Content-Type" => "application/json" }.freeze
    HTML_ESCAPES = { "&" => "&amp;", "<" => "&lt;", ">" => "&gt;", "\"" => "&quot;", "'" => "&#39;" }.freeze

    def initialize(production: false)
      @production = production
      @static_file_cache = {}
    end

    # The one rule for every path taken from a request: relative, not empty, no ".." segment, no
    # backslash, UTF-8 text, no control character (a NUL, a line break, an escape ...) and no line
    # separator: a name no editor or game names a file with.
    def self.safe_relative_path?(path)
      path_problem(path).nil?
    end

    # Why a path taken from a request breaks the rule above (a phrase), or nil when it keeps it.
    def self.path_problem(path)
      return "it is not a file name" unless path.is_a?(String)
      return "it is empty" if path.empty?
      return "it starts with /" if path.start_with?("/")
      return "it holds a backslash" if path.include?("\\")
      return "it holds a control character" if control_character?(path)
      return "it is not UTF-8 text" unless FFI::Misc.utf8?(path)
      return "it holds a line separator (U+2028 or U+2029)" if LINE_SEPARATORS.any? { |separator| path.include?(separator) }
      return "it holds a .. part" if path.split("/").include?("..")
      nil
    end

    # U+2028 and U+2029 in UTF-8: editors and browsers break a line there. (U+0085 is a C1 control.)
    LINE_SEPARATORS = ["\xE2\x80\xA8", "\xE2\x80\xA9"].freeze

    C0_CONTROLS = ((0x00..0x1F).map(&:chr) + ["\x7F"]).freeze
    C1_LEAD = "\xC2"
    C1_CONTROLS = (0x80..0x9F).map { |byte| C1_LEAD + byte.chr }.freeze

    # Whether text holds a control character as the log escapes it: a byte below 0x20 (NUL, a line
    # break, an escape ...), DEL, or one of U+0080 to U+009F in UTF-8. A file name holding one could
    # start a forged line or a terminal code wherever a list or a log shows it. (One search per
    # character, each in C: the interpreter's count and delete leave out the last byte of a range.)
    def self.control_character?(text)
      return true if C0_CONTROLS.any? { |control| text.include?(control) }
      text.include?(C1_LEAD) && C1_CONTROLS.any? { |control| text.include?(control) }
    end

    # Text from a client or another machine as a terminal and the log may show it: control characters
    # (escape sequences, a bare CR, line breaks unless keep_lines) and the line separators U+2028 and
    # U+2029 written as visible escapes (\e, \r, \x07, \u2028), and a byte that begins no UTF-8
    # character as \xNN.
    def self.printable(text, keep_lines: false)
      FFI::Misc.printable(text.to_s, keep_lines)
    end

    def self.html_escape(text)
      out = ""
      text.to_s.each_char { |c| out << (HTML_ESCAPES[c] || c) }
      out
    end

    def html_escape(text)
      Api.html_escape(text)
    end

    def file_extensions
      [".html", ".css", ".gif", ".txt", ".ico", ".rb"]
    end

    def routes
      @routes ||= begin
        fixed = FIXED_ROUTES.select { |_m, _c, _h, in_production| !@production || in_production }
        table = fixed.map do |method, criteria, handler, _in_production|
          criteria = { uri: criteria } if criteria.is_a?(String)
          { match_criteria: { method: method }.merge(criteria), handler: handler }
        end
        STATIC_FILES.each do |uri, entry|
          table << { match_criteria: { method: :get, uri: uri },
                     handler: entry[:cached] ? :get_cached_static_file : :get_static_file }
        end
        table
      end
    end

    def tick(args)
      args.inputs.http_requests.each do |request|
        # The game's tick runs first and may have answered it already.
        next if request.respond_to?(:responded?) && request.responded?
        candidate = match_candidate(request)
        route = routes.find { |r| r[:match_criteria].all? { |key, value| candidate[key] == value } }
        unless route
          get_not_found(args, request)
          next
        end
        next if refused_peer?(request, route[:handler])
        begin
          send(route[:handler], args, request)
        rescue BadRequest => e
          request.respond(400, "#{e.message}\n", TEXT_PLAIN)
        rescue Exception => e
          request.respond(200, "#{e}\n#{$qvk.__backtrace_to_org__(e)}", TEXT_PLAIN)
        end
      end
    end

    def self.loopback_peer?(address)
      LOOPBACK_PEERS.include?(address.to_s)
    end

    # Answers 403 (and true) when a route of LOCAL_HANDLERS was asked for by another machine.
    def refused_peer?(request, handler)
      return false unless LOCAL_HANDLERS.include?(handler)
      return false if Api.loopback_peer?(request.address) || remote_control?
      request.respond(403, "Refused: #{match_candidate(request)[:uri]} answers only this machine (127.0.0.1 or ::1).\n" \
                           "To let other machines use it, set webserver.remote_control=true in metadata/cvars.txt.\n",
                      TEXT_PLAIN)
      true
    end

    def remote_control?
      misc = $qvk && $qvk.ffi_misc
      misc && misc.respond_to?(:cvar_get) && misc.cvar_get("webserver.remote_control") == true
    end

    def match_candidate(request)
      path, query = get_uri_and_query_string(request)
      path = path.to_s
      extension = file_extensions.find { |e| path.include?(e) }
      trailing = path.end_with?("/")
      {
        method: request.method.to_s.downcase.to_sym,
        uri: extension || trailing ? path : "#{path}/",
        query_string: query,
        has_query_string: request.uri.to_s.include?("?"),
        end_with_rb: path.end_with?(".rb"),
        has_file_extension: extension,
        has_trailing_slash: trailing,
      }
    end

    def get_uri_and_query_string(request)
      uri = request.uri.to_s
      at = uri.index("?")
      at ? [uri[0, at], uri[(at + 1)..-1]] : [uri]
    end

    # Names and values are decoded as a form sends them ("+" a blank, "%2F" a slash ...) after the
    # query is cut at "&" and "=", so whatever a value decodes to is what the path rule looks at.
    def get_query_params(request)
      _uri, query = get_uri_and_query_string(request)
      params = {}
      return params unless query
      query.split("&").each do |part|
        pair = part.split("=")
        raise BadRequest, "Refused: the query part #{part} has more than one \"=\"; give each parameter as name=value." if pair.length > 2
        name, value = pair.map { |text| Api.query_decode(text, part) }
        params[name] = value
      end
      params
    end

    HEX_DIGITS = "0123456789abcdefABCDEF"
    # Characters a query value keeps as they are; every other byte is sent as "%" and two hexadecimal digits.
    QUERY_PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/"

    # One query name or value decoded: "+" is a blank, "%" and two hexadecimal digits the byte they
    # spell (of part, which an error message names). A "%" without two such digits is a bad request.
    def self.query_decode(text, part = text)
      percent_decode(text.tr("+", " "), "the query part #{part}")
    end

    # The name of a file in a URL's path, decoded once: "%" and two hexadecimal digits are the byte
    # they spell, "+" stays a "+". A "%" without two such digits is a bad request.
    def self.path_decode(text)
      percent_decode(text, "the path #{text}")
    end

    # "%" and two hexadecimal digits turned into the byte they spell; a "%" without two such digits
    # is a bad request, its message naming where it stood (what).
    def self.percent_decode(text, what)
      return text unless text.include?("%")
      out = ""
      at = 0
      while (percent = text.index("%", at))
        hex = text[percent + 1, 2].to_s
        unless hex.length == 2 && hex.count(HEX_DIGITS) == 2
          raise BadRequest, "Refused: #{what} holds a \"%\" that is not followed by two hexadecimal digits; write " \
                            "a percent sign as %25."
        end
        out << text[at, percent - at] << hex.to_i(16).chr
        at = percent + 3
      end
      out << text[at..-1].to_s
    end

    # A file name as a URL's path carries it ("/" kept, every other byte but letters, digits and
    # "-._~" as "%" and two hexadecimal digits): what path_decode turns back into the name.
    def self.path_encode(text)
      query_encode(text)
    end

    # A query value as a link carries it: what query_decode turns back into text.
    def self.query_encode(text)
      out = ""
      text.to_s.each_byte do |byte|
        c = byte.chr
        out << (QUERY_PLAIN.include?(c) ? c : format("%%%02X", byte))
      end
      out
    end

    # Whether the request's Content-Type is JSON: its media type, without parameters such as
    # "; charset=utf-8", is application/json in any case.
    def json?(request)
      (request.headers || {}).any? do |name, value|
        name.to_s.downcase == "content-type" && Api.media_type(value) == "application/json"
      end
    end

    # The media type of a Content-Type value: the text before its first ";" (the parameters follow
    # it), without the blanks and tabs around it, in lower case (ASCII letters only).
    def self.media_type(value)
      type = value.to_s.split(";", 2)[0].to_s
      first = 0
      last = type.bytesize
      first += 1 while first < last && HTTP_BLANKS.include?(type.getbyte(first))
      last -= 1 while last > first && HTTP_BLANKS.include?(type.getbyte(last - 1))
      type.byteslice(first, last - first).downcase
    end

    HTTP_BLANKS = [32, 9].freeze   # a blank and a tab

    def json_body(request)
      parsed = $qvk.parse_json(request.body.to_s)
      parsed.is_a?(Hash) ? parsed : {}
    end

    # Answers 400 and false unless the path passes the shared rule. A refused write (writing: the
    # route that would have written) is logged with its reason too.
    def check_path(request, path, writing: nil)
      problem = Api.path_problem(path)
      return true unless problem
      if writing
        $qvk.log_warn("Refused to write #{Api.printable(path)} for #{Api.printable(request.address)} (#{writing}): " \
                      "#{problem}, and a file written for a request is a relative path below the game directory " \
                      "with no leading /, no .., no backslash, UTF-8 text with no control character or line " \
                      "separator. Nothing was written.",
                      "HTTPServer")
      end
      request.respond(400, "Refused: #{path.inspect} is not a relative path below the game directory (#{problem}; " \
                           "no leading /, no .., no backslash, UTF-8 text with no control character or line " \
                           "separator). Nothing was read or written.\n",
                      TEXT_PLAIN)
      false
    end

    def page(title, body)
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>#{html_escape(title)}</title>\n" \
        "<link rel=\"stylesheet\" href=\"/docs.css\">\n</head>\n<body>\n#{body}\n</body>\n</html>\n"
    end

    def links
      entries = [["Home", "/"], ["Docs", "/docs.html"], ["Source Code Backup", "/src_backup_changes.html"],
                 ["Control Panel", "/velmor/control_panel/"], ["Console", "/velmor/eval/"], ["Logs", "/velmor/log/"],
                 ["Code", "/velmor/code/"]]
      "<ul>\n" + entries.map { |text, href| "<li><a href=\"#{href}\">#{text}</a></li>\n" }.join + "</ul>\n"
    end

    def source_code_links(args)
      files = ($qvk.reload_list_history || {}).keys
      "<ul>\n" + files.map do |path|
        "<li><a href=\"#{html_escape("/velmor/code/edit/?file=#{Api.query_encode(path)}")}\">#{html_escape(path)}</a></li>\n"
      end.join + "</ul>\n"
    end

    # A button script that posts JSON and shows a notice; the URL travels in a data attribute, so no
    # request text is ever written into script code.
    def post_json_script
      "<script>\n" \
        "function postJson(url, payload, done) {\n" \
        "  fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload) })\n" \
        "    .then(function (r) { return r.text(); }).then(done);\n" \
        "}\n" \
        "function notify(text) {\n" \
        "  var n = document.getElementById('success-notification');\n" \
        "  n.textContent = text;\n" \
        "  setTimeout(function () { n.textContent = ''; }, 3000);\n" \
        "}\n" \
        "</script>\n"
    end

    def code_edit_view(args, file)
      source = $qvk.read_file(file)
      page("Edit #{file}",
           "<h1>#{html_escape(file)}</h1>\n" \
           "<textarea id=\"code\" rows=\"30\" cols=\"100\" data-update-url=\"#{html_escape("/velmor/code/update/?file=#{Api.query_encode(file)}")}\">" \
           "#{html_escape(source)}</textarea>\n" \
           "<button onclick=\"var c = document.getElementById('code'); " \
           "postJson(c.dataset.updateUrl, { code: c.value }, function () { notify('update successful'); });\">Update</button>\n" \
           "<div id=\"success-notification\"></div>\n" \
           "#{post_json_script}#{source_code_links(args)}#{links}")
    end

    def control_panel_view
      buttons = [["Show Console", "show_console"], ["Reset Game", "reset"], ["Record Gameplay", "record"],
                 ["Stop Recording", "record_stop"], ["Replay Recording", "replay"]]
      body = buttons.map do |label, route|
        "<button onclick=\"postJson('/velmor/#{route}/', {}, function () { notify('successful'); });\">#{label}</button>\n"
      end.join
      page("console", "<h1>Control Panel</h1>\n#{body}<div id=\"success-notification\"></div>\n#{post_json_script}#{links}")
    end

    def url_decode(args, text)
      replacements = [["+", " "], ["%27", "'"], ["%22", "\""], ["%0D%0A", "\n"], ["%3D", "="], ["%3B", ";"],
                      ["%7C", "|"], ["%28", "("], ["%29", ")"], ["%7B", "{"], ["%7D", "}"], ["%2C", ","],
                      ["%3A", ":"], ["%5B", "["], ["%5D", "]"], ["%23", "#"], ["%21", "!"], ["%3C", "<"],
                      ["%3E", ">"], ["%2B", "+"], ["%2F", "/"], ["%40", "@"], ["%3F", "?"], ["%26", "&"],
                      ["%24", "$"], ["%5C", "\\"], ["%60", "`"], ["%7E", "~"], ["%C2%B2", "²"], ["%5E", "^"],
                      ["%C2%BA", "º"], ["%C2%A7", "§"], ["%20", " "], ["%0A", "\n"], ["%25", "%"], ["%2A", "*"]]
      replacements.inject(text.to_s) { |out, (from, to)| QVK::Text.fields(out, from).join(to) }
    end

    # ---- handlers

    def get_index(_args, request)
      request.respond(200, page("Velmorandi Game Toolkit Documentation", links), TEXT_HTML)
    end

    # The file the log is written to (log.filename, inside logs/ unless it names a directory), which
    # gameid names unless it was set.
    def get_api_log(_args, request)
      name = $qvk.ffi_misc.cvar_get("log.filename").to_s
      request.respond(200, $qvk.read_file(name.include?("/") ? name : "logs/#{name}"), TEXT_PLAIN)
    end

    # The text goes into the log with its line breaks and tabs, every other control character escaped.
    def post_api_log(_args, request)
      Log.log(Api.printable(request.body, keep_lines: true))
      request.respond(200, "ok", TEXT_PLAIN)
    end

    def get_api_eval(_args, request)
      form = "<h1>Eval</h1>\n" \
             "<textarea id=\"code\" rows=\"20\" cols=\"100\"># write your code here\n$qvk.args.state</textarea>\n" \
             "<button onclick=\"fetch('/velmor/eval/', { method: 'POST', headers: { 'Content-Type': 'application/json' }, " \
             "body: JSON.stringify({ code: document.getElementById('code').value }) })" \
             ".then(function (r) { return r.text(); })" \
             ".then(function (t) { document.getElementById('eval-result').textContent = t; });\">Submit</button>\n" \
             "<pre id=\"eval-result\"></pre>\n" \
             "<p>From a command line:</p>\n" \
             "<pre>curl -H \"Content-Type: application/json\" -d '{ \"code\": \"$qvk.args.state\" }' " \
             "http://localhost:9001/velmor/eval/</pre>\n"
      request.respond(200, page("Eval", form + links), TEXT_HTML)
    end

    def post_api_eval(_args, request)
      return request.respond(200, "", TEXT_PLAIN) unless json?(request)
      code = json_body(request)["code"].to_s
      result = Object.new.instance_eval do
        begin
          Kernel.eval(code)
        rescue Exception => e
          e
        end
      end
      request.respond(200, result.is_a?(Exception) ? result.message : result.to_s, TEXT_PLAIN)
    end

    def get_api_control_panel(_args, request)
      request.respond(200, control_panel_view, TEXT_HTML)
    end

    def post_api_reset(_args, request)
      $qvk.reset if json?(request)
      request.respond(200, control_panel_view, TEXT_HTML)
    end

    def post_api_record(_args, request)
      $recording.start(100) if json?(request)
      request.respond(200, control_panel_view, TEXT_HTML)
    end

    def post_api_record_stop(_args, request)
      $recording.stop("replay.txt") if json?(request)
      request.respond(200, control_panel_view, TEXT_HTML)
    end

    def post_api_replay(_args, request)
      $replay.start("replay.txt") if json?(request)
      request.respond(200, control_panel_view, TEXT_HTML)
    end

    def post_api_show_console(_args, request)
      $qvk.console.show if json?(request)
      request.respond(200, control_panel_view, TEXT_HTML)
    end

    def get_api_code(args, request)
      request.respond(200, page("Code", source_code_links(args) + links), TEXT_HTML)
    end

    def get_api_code_edit(args, request)
      file = get_query_params(request)["file"]
      return unless check_path(request, file)
      request.respond(200, code_edit_view(args, file), TEXT_HTML)
    end

    # A write the system or the engine refuses (a symbolic link, a directory, a read-only file) is
    # answered with an error status and its reason, and logged: the editor must not say it saved.
    WRITE_FAILURE_STATUS = { conflict: 409, denied: 403, failed: 500 }.freeze

    def post_api_code_update(args, request)
      file = get_query_params(request)["file"]
      return unless check_path(request, file, writing: "POST /velmor/code/update/")
      return request.respond(200, code_edit_view(args, file), TEXT_HTML) unless json?(request)
      kind, why = $qvk.ffi_file.write_or_why(file, json_body(request)["code"].to_s)
      return request.respond(200, code_edit_view(args, file), TEXT_HTML) unless kind
      shown = Api.printable(file)
      $qvk.log_warn("Couldn't write #{shown} for #{Api.printable(request.address)} " \
                    "(POST /velmor/code/update/): #{why}. Nothing was written; edit the file itself, " \
                    "or put a regular file at that path.", "HTTPServer")
      request.respond(WRITE_FAILURE_STATUS[kind] || 500,
                      "Couldn't write #{shown}: #{why}. Nothing was written.\n", TEXT_PLAIN)
    end

    def get_api_autocomplete(_args, request)
      form = "<h1>Autocomplete</h1>\n" \
             "<input id=\"index\" value=\"27\">\n" \
             "<textarea id=\"text\" rows=\"10\" cols=\"60\">def tick args\n  args.state.\nend</textarea>\n" \
             "<button onclick=\"fetch('/velmor/autocomplete/', { method: 'POST', headers: { 'Content-Type': 'application/json' }, " \
             "body: JSON.stringify({ index: document.getElementById('index').value, text: document.getElementById('text').value }) })" \
             ".then(function (r) { return r.text(); })" \
             ".then(function (t) { document.getElementById('autocomplete-results').textContent = t; });\">Get Suggestions</button>\n" \
             "<pre id=\"autocomplete-results\"></pre>\n"
      request.respond(200, page("Autocomplete", form + links), TEXT_HTML)
    end

    def post_api_autocomplete(args, request)
      body = json_body(request)
      suggestions = args.qvk.suggest_autocompletion({ index: body["index"].to_i, text: body["text"].to_s })
      request.respond(200, (suggestions || []).join("\n"), TEXT_PLAIN)
    end

    def get_api_lsp_pulse(_args, request)
      puts "get_api_lsp_pulse"
      request.respond(200, "{\n  \"result\": \"ok\"\n}", APPLICATION_JSON)
    end

    def post_api_lsp_completion(_args, request)
      puts "* post_api_lsp_completion"
      unless json?(request)
        puts "NOT JSON"
        return request.respond(400, nil)
      end
      puts Api.printable(json_body(request).to_s)
      items = %w[state inputs outputs qvk pixel_array].map { |label| "    { \"label\": \"#{label}\", \"kind\": \"method\" }" }
      request.respond(200, "{\n  \"result\": [\n#{items.join(",\n")}\n  ]\n}", APPLICATION_JSON)
    end

    # The name of a backup file below tmp/src_backup: the path without its leading "/velmor/" (or
    # "/", or "//velmor/"), decoded once, then held to the path rule: "%2e%2e%2f" is "../" and is
    # refused like it.
    def get_src_backup(_args, request)
      relative = Api.backup_name(get_uri_and_query_string(request)[0].to_s)
      return unless check_path(request, relative)
      request.respond(200, $qvk.read_file("tmp/src_backup/#{relative}"), TEXT_PLAIN)
    end

    def self.backup_name(path)
      relative = path
      relative = relative[1..-1] while relative.start_with?("/")
      relative = relative["velmor/".length..-1] if relative.start_with?("velmor/")
      relative = relative[1..-1] while relative.start_with?("/")
      path_decode(relative)
    end

    def get_api_changes(_args, request)
      request.respond(200, $qvk.read_file("tmp/src_backup/src_backup_changes.txt"), TEXT_PLAIN)
    end

    def get_cached_static_file(_args, request)
      key = match_candidate(request)[:uri]
      entry = STATIC_FILES[key]
      @static_file_cache[key] ||= $qvk.read_file(entry[:source])
      request.respond(200, @static_file_cache[key], { "Content-Type" => entry[:content_type] })
    end

    def get_static_file(_args, request)
      key = match_candidate(request)[:uri]
      entry = STATIC_FILES[key]
      request.respond(200, $qvk.read_file(entry[:source]), { "Content-Type" => entry[:content_type] })
    end

    # The body is plain text: the URI is the client's own text and must not become markup. What a
    # 404 logs is bounded (a client chooses the size of its request and how often it sends one): at
    # most NOT_FOUND_LOG_HEADERS headers, each text cut at NOT_FOUND_LOG_BYTES.
    def get_not_found(_args, request)
      puts "METHOD: #{log_cut(request.method)}"
      puts "URI: #{log_cut(request.uri)}"
      puts "HEADERS:"
      headers = request.headers || {}
      shown = 0
      headers.each do |name, value|
        break if shown == NOT_FOUND_LOG_HEADERS
        puts "  #{log_cut(name)}: #{log_cut(value)}"
        shown += 1
      end
      puts "  (#{headers.size - shown} more headers not shown)" if headers.size > shown
      request.respond(404, "not found: #{request.uri}", { "Content-Type" => "text/plain; charset=utf-8" })
    end

    # A client's text as a log line shows it: cut, and its control characters escaped, so no request
    # writes escape sequences to the developer's terminal or starts a forged line of its own.
    def log_cut(text)
      text = text.to_s
      return Api.printable(text) if text.bytesize <= NOT_FOUND_LOG_BYTES
      "#{Api.printable(text.byteslice(0, NOT_FOUND_LOG_BYTES))}... (#{text.bytesize} bytes)"
    end
  end
end
