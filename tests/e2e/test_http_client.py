"""The HTTP client on the real executable against local servers the test starts on 127.0.0.1: every
kind of request, chunked replies, redirects, cancelling, refused schemes, TLS with an untrusted and
a trusted self-signed certificate, and a request that outlives a development reboot.

Each game writes what its requests ended with into out/<name>.txt (key=value lines, then h:Name:
value lines for the response headers) and out/<name>.body, then quits."""
import os
import selectors
import socket
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import RSS_FACTOR, PeakRss, check, collect, file_holds, main, rss_kib


# A length announced beyond 32 bits (5 GB).
HUGE_LENGTH = 5000000000

# 24 MiB in which every 4-byte group is its own offset: a lost, doubled or reordered piece shows.
BIG_BODY = b"".join(i.to_bytes(4, "big") for i in range(0, 24 * 1024 * 1024, 4))


class Recorder(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = None      # path -> {"method", "headers", "body"}, set per server
    events = None    # name -> threading.Event

    def log_message(self, *args):
        pass

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.seen[self.path.split("?")[0]] = {"method": self.command, "path": self.path,
                                                      "headers": self.headers, "body": body}
        return body

    def reply(self, code, body=b"", headers=None, send_body=True):
        self.send_response(code)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"first-", b"second-" * 100, b"third"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        elif path in ("/big-chunked", "/big-length"):
            # Far more than the pump takes in a tick, so the transfer pauses and resumes many times.
            self.send_response(200)
            if path == "/big-length":
                self.send_header("Content-Length", str(len(BIG_BODY)))
            else:
                self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(BIG_BODY), 65536):
                part = BIG_BODY[at:at + 65536]
                self.wfile.write(part if path == "/big-length" else b"%x\r\n%s\r\n" % (len(part), part))
            if path == "/big-chunked":
                self.wfile.write(b"0\r\n\r\n")
        elif path == "/huge-announced":
            # More than 4 GiB announced, three bytes sent, then the connection ends.
            self.send_response(200)
            self.send_header("Content-Length", str(HUGE_LENGTH))
            self.end_headers()
            self.wfile.write(b"abc")
            self.close_connection = True
        elif path == "/redirect":
            self.reply(302, b"moved", {"Location": "/final", "X-Hop": "first"})
        elif path == "/hops":
            left = int(self.path.split("=")[1])
            if left > 0:
                self.reply(302, b"", {"Location": "/hops?n=%d" % (left - 1)})
            else:
                self.reply(200, b"landed")
        elif path == "/to-http":
            self.reply(302, b"", {"Location": "http://127.0.0.1:%s/echo" % self.path.split("=")[1]})
        elif path == "/slow":
            self.server.events["release"].wait(60)
            self.reply(200, b"late answer", {"X-Slow": "yes"})
            self.server.events["slow_sent"].set()
        elif path == "/release":
            self.server.events["release"].set()
            self.server.events["slow_sent"].wait(60)
            self.reply(200, b"released")
        else:
            self.reply(200, b"you asked for " + self.path.encode(), {"X-Final": "yes", "X-Twice": "one"})

    def do_HEAD(self):
        self.record()
        self.reply(200, b"12345", {"X-Head": "yes"}, send_body=False)

    def do_POST(self):
        body = self.record()
        self.reply(200, b"posted " + body)

    def do_PUT(self):
        body = self.record()
        self.reply(201, b"stored %d" % len(body))


def serve(tls_context=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    server.daemon_threads = True
    server.seen = {}
    server.events = {"release": threading.Event(), "slow_sent": threading.Event()}
    if tls_context is not None:
        server.socket = tls_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def self_signed(sb):
    cert, key = sb.path("cert.pem"), sb.path("key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return cert, context


# Writes one request's end state; the game calls it once per request when :complete is true.
GAME_HELPERS = """
def dump name, h
  if h.nil?
    $qvk.write_file("out/#{name}.txt", "nil\\n")
    return
  end
  text = [:http_response_code, :request_written, :request_total, :response_read, :response_total].map do |k|
    "#{k}=#{h[k]}\\n"
  end.join
  h[:response_headers].each { |k, v| text += "h:#{k}: #{v}\\n" }
  $qvk.write_file("out/#{name}.txt", text)
  $qvk.write_file("out/#{name}.body", h[:response_data])
end

def drain pending
  pending.keys.each do |name|
    h = pending[name]
    next unless h.nil? || h[:complete]
    dump name, h
    pending.delete name
  end
end
"""


def read_result(game, name):
    with open(os.path.join(game, "out", name + ".txt")) as f:
        lines = f.read().splitlines()
    if lines == ["nil"]:
        return None
    values = {}
    headers = {}
    for line in lines:
        if line.startswith("h:"):
            k, _, v = line[2:].partition(": ")
            headers[k] = v
        else:
            k, _, v = line.partition("=")
            values[k] = int(v)
    with open(os.path.join(game, "out", name + ".body"), "rb") as f:
        values["body"] = f.read()
    values["headers"] = headers
    return values


def test_requests_of_every_kind_against_a_local_server(sb):
    server = serve()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    upload = bytes((i * 7 + i // 256) & 255 for i in range(20000))
    game = sb.game(main_rb=GAME_HELPERS + """
BASE = "%s"

def tick args
  if Kernel.tick_count == 1
    $pending = {
      get: $qvk.http_get("#{BASE}/echo?x=1&y=two%%20words", ["X-Custom: yes"]),
      form: $qvk.http_post("#{BASE}/form", { "a b" => "x&y" }),
      typed: $qvk.http_post_body("#{BASE}/typed", "plain words", ["content-type: text/plain"]),
      put: $qvk.http_put("#{BASE}/upload", "upload.bin"),
      head: $qvk.http_head("#{BASE}/head"),
      chunked: $qvk.http_get("#{BASE}/chunked"),
      redirect: $qvk.http_get("#{BASE}/redirect"),
      hops10: $qvk.http_get("#{BASE}/hops?n=10"),
      hops11: $qvk.http_get("#{BASE}/hops?n=11"),
      ftp: $qvk.http_get("ftp://127.0.0.1/file"),
      no_fields: $qvk.http_post("#{BASE}/form"),
      huge: $qvk.http_get("#{BASE}/huge-announced"),
    }
    cancelled = $qvk.http_get("#{BASE}/cancelled")
    cancelled[:cancel] = true
    $pending[:cancelled] = cancelled
  end
  drain $pending if $pending
  $qvk.request_quit if $pending && $pending.empty?
  $qvk.request_quit if Kernel.tick_count > 60 * 120
end
""" % base, files={"upload.bin": upload})
    r = sb.run(game, timeout=240)
    check(r.returncode == 0, "exit code", r)
    log = r.log()

    get = read_result(game, "get")
    seen = server.seen["/echo"]
    check(get["http_response_code"] == 200, "GET code %r" % get, r)
    check(seen["path"] == "/echo?x=1&y=two%20words", "query sent in the request target: %r" % seen["path"], r)
    check(get["body"] == b"you asked for /echo?x=1&y=two%20words", "GET body %r" % get["body"], r)
    check(get["response_total"] == get["response_read"] == len(get["body"]), "GET counters %r" % get, r)
    check(get["headers"].get("X-Final") == "yes", "response headers %r" % get["headers"], r)
    check(seen["headers"]["X-Custom"] == "yes", "caller header sent", r)
    check(seen["headers"]["User-Agent"] == "Velmorandi-testdev-testgame/0.1 (Linux)",
          "user agent %r" % seen["headers"]["User-Agent"], r)

    form = server.seen["/form"]
    check(form["body"] == b"a%20b=x%26y", "form body %r" % form["body"], r)
    check(form["headers"].get_all("Content-Type") == ["application/x-www-form-urlencoded"],
          "form content type %r" % form["headers"].get_all("Content-Type"), r)
    check(read_result(game, "form")["request_total"] == len(b"a%20b=x%26y"), "form request_total", r)
    check(read_result(game, "no_fields") is None, "http_post without fields answers nil", r)

    typed = server.seen["/typed"]
    check(typed["headers"].get_all("Content-Type") == ["text/plain"],
          "the caller's type, once: %r" % typed["headers"].get_all("Content-Type"), r)
    check(typed["body"] == b"plain words", "raw body", r)

    put = read_result(game, "put")
    check(server.seen["/upload"]["method"] == "PUT" and server.seen["/upload"]["body"] == upload,
          "PUT body arrived byte-identical", r)
    check(put["http_response_code"] == 201 and put["body"] == b"stored 20000", "PUT answer %r" % put, r)
    check(put["request_written"] == 20000 and put["request_total"] == 20000, "PUT counters %r" % put, r)

    head = read_result(game, "head")
    check(head["http_response_code"] == 200 and head["body"] == b"", "HEAD has no body: %r" % head, r)
    check(head["headers"].get("X-Head") == "yes", "HEAD headers %r" % head["headers"], r)

    chunked = read_result(game, "chunked")
    expected = b"first-" + b"second-" * 100 + b"third"
    check(chunked["body"] == expected, "chunked body", r)
    check(chunked["response_total"] == 0 and chunked["response_read"] == len(expected),
          "no length announced, bytes counted: %r" % chunked, r)

    huge = read_result(game, "huge")
    check(huge["response_total"] == HUGE_LENGTH and huge["http_response_code"] == -1,
          "the announced 5 GB are reported, the cut-off body fails: %r" % {k: v for k, v in huge.items() if k != "body"}, r)

    redirect = read_result(game, "redirect")
    check(redirect["http_response_code"] == 200 and redirect["body"].startswith(b"you asked for /final"),
          "redirect followed: %r" % redirect, r)
    check("X-Hop" not in redirect["headers"] and redirect["headers"].get("X-Final") == "yes",
          "only the final headers: %r" % redirect["headers"], r)

    check(read_result(game, "hops10")["body"] == b"landed", "ten redirects are followed", r)
    check(read_result(game, "hops11")["http_response_code"] == -1, "the eleventh is refused", r)

    cancelled = read_result(game, "cancelled")
    check(cancelled["http_response_code"] == -1 and cancelled["body"] == b"",
          "cancelled before the first header: %r" % cancelled, r)
    check("Callback requested abort!" in log, "the abort is logged", r)

    check(read_result(game, "ftp") is None, "ftp answers nil", r)
    check("Refusing to access URL that doesn't start with 'https://' or 'http://'" in log, "refusal logged\n" + log, r)
    server.shutdown()


def test_without_a_usable_libcurl_requests_are_refused_with_the_reason(sb):
    # The engine opens libcurl at the first request: a system without it runs the game, and the request
    # answers nil with a log line that names the library and what to install.
    import harness
    stub = os.path.join(os.path.dirname(os.path.abspath(harness.EXE)), "tests", "no_curl")
    check(os.path.exists(os.path.join(stub, "libcurl.so.4")), "the stand-in library is built in " + stub)
    game = sb.game(main_rb=GAME_HELPERS + """
def tick args
  if Kernel.tick_count == 1
    $pending = { first: $qvk.http_get("http://127.0.0.1:9/a"), second: $qvk.http_get("http://127.0.0.1:9/b") }
  end
  drain $pending if $pending
  $qvk.request_quit if $pending && $pending.empty?
  $qvk.request_quit if Kernel.tick_count > 60 * 60
end
""")
    r = sb.run(game, timeout=120, env={"LD_LIBRARY_PATH": stub})
    check(r.returncode == 0, "exit code", r)
    for name in ("first", "second"):
        check(read_result(game, name) is None, name + " answers nil", r)
    log = r.log()
    reason = "HTTP requests are refused: libcurl.so.4 could not be loaded (libcurl.so.4 has no curl_global_init)"
    check(reason in log and "libcurl4" in log, "reason logged\n" + log, r)
    check(log.count(reason) == 1, "the reason is logged once per run, not once per request\n" + log, r)


def test_large_bodies_arrive_whole_and_in_order_through_pauses(sb):
    server = serve()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    game = sb.game(main_rb=GAME_HELPERS + """
BASE = "%s"

def tick args
  $pending ||= { chunked: $qvk.http_get("#{BASE}/big-chunked"), length: $qvk.http_get("#{BASE}/big-length") }
  drain $pending
  $qvk.request_quit if $pending.empty? || Kernel.tick_count > 60 * 120
end
""" % base)
    r = sb.run(game, timeout=240)
    check(r.returncode == 0, "exit code", r)
    for name in ("chunked", "length"):
        got = read_result(game, name)
        check(got["http_response_code"] == 200 and got["response_read"] == len(BIG_BODY),
              "%s: %r" % (name, {k: v for k, v in got.items() if k != "body"}), r)
        check(got["body"] == BIG_BODY, "%s: the body differs from what was sent" % name, r)
    server.shutdown()


def test_tls_verifies_the_peer_and_trusts_a_given_bundle(sb):
    cert, context = self_signed(sb)
    server = serve(context)
    plain = serve()
    url = "https://127.0.0.1:%d/secure" % server.server_address[1]
    downgrade = "https://127.0.0.1:%d/to-http?port=%d" % (server.server_address[1], plain.server_address[1])
    game = sb.game(main_rb=GAME_HELPERS + """
URL = "%s"
DOWNGRADE = "%s"

def tick args
  $pending ||= { untrusted: $qvk.http_get(URL) }
  drain $pending
  if $pending.empty? && !$trusted_started
    $trusted_started = true
    $qvk.ffi_misc.cvar_set("http.ca_bundle", "%s")
    $pending[:trusted] = $qvk.http_get(URL)
    $pending[:downgrade] = $qvk.http_get(DOWNGRADE)
  end
  $qvk.request_quit if $trusted_started && $pending.empty?
  $qvk.request_quit if Kernel.tick_count > 60 * 120
end
""" % (url, downgrade, cert))
    r = sb.run(game, timeout=240)
    check(r.returncode == 0, "exit code", r)
    untrusted = read_result(game, "untrusted")
    check(untrusted["http_response_code"] == -1, "self-signed peer refused: %r" % untrusted, r)
    check("request error:" in r.log(), "the TLS failure is logged\n" + r.log(), r)
    trusted = read_result(game, "trusted")
    check(trusted["http_response_code"] == 200 and trusted["body"] == b"you asked for /secure",
          "trusted through the bundle: %r" % trusted, r)
    check(read_result(game, "downgrade")["http_response_code"] == -1 and "/echo" not in plain.seen,
          "a redirect from https to http is not followed", r)
    server.shutdown()
    plain.shutdown()


def test_a_request_outlives_a_reboot_without_calling_the_new_vm(sb):
    server = serve()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    game = sb.game(main_rb=GAME_HELPERS + """
BASE = "%s"
$rebooted = $qvk.read_file("rebooted.txt")

def tick args
  if !$rebooted && Kernel.tick_count == 5
    $slow = $qvk.http_get("#{BASE}/slow")
    $qvk.write_file("rebooted.txt", "yes")
    $qvk.reboot
  end
  return unless $rebooted
  $pending ||= { release: $qvk.http_get("#{BASE}/release") }
  drain $pending
  $done_at ||= Kernel.tick_count if $pending.empty?
  $qvk.request_quit if $done_at && Kernel.tick_count > $done_at + 120
  $qvk.request_quit if Kernel.tick_count > 60 * 120
end
""" % base)
    r = sb.run(game, timeout=240)
    check(r.returncode == 0, "exit code", r)
    log = r.log()
    check(read_result(game, "release")["body"] == b"released", "the new VM's own request works", r)
    check("[1] Transaction is complete (result=200)" in log, "the old VM's request completed\n" + log, r)
    check("Ruby exception" not in log, "no script call went astray\n" + log, r)
    server.shutdown()


def endless_server(answers=None):
    """A raw server on 127.0.0.1. A request gets a 200 whose body never ends (no length, sent as fast
    as the socket takes it), unless answers maps its path to a short body (bytes), to "silent" (the
    request is read and never answered) or to "stalled" (the head and 1 KiB of body, then nothing).
    Answers the port and a dict: "paths" asked for in order, "sent" body bytes the socket took per
    path."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    seen = {"paths": [], "sent": {}}
    block = b"x" * 65536
    answers = answers or {}
    open_head = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n"

    def serve(conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                got = conn.recv(4096)
                if not got:
                    return
                head += got
            path = head.split(b" ")[1].decode()
            seen["paths"].append(path)
            seen["sent"][path] = 0
            answer = answers.get(path)
            try:
                if answer in ("silent", "stalled"):
                    if answer == "stalled":
                        conn.sendall(open_head + b"y" * 1024)
                    conn.recv(1)  # until the client gives up
                    return
                if answer is not None:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                                 % (len(answer), answer))
                    return
                conn.sendall(open_head)
                while True:
                    conn.sendall(block)
                    seen["sent"][path] += len(block)
            except OSError:
                pass

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1], seen


def run_reporting(sb, game):
    """Runs the game until it writes out.txt ending in DONE, sampling the engine's resident memory
    (a run whose memory passes four times the bound is ended early). Answers the result, the peak
    in KiB and the report's key=value lines as a dict (None when there was no report)."""
    out = os.path.join(game, "out.txt")
    peak = PeakRss(sb)
    r = sb.run(game, timeout=180,
               quit_when=lambda: peak.sample() > 4 * ENDLESS_RSS_BOUND_KIB or file_holds(out, "DONE"))
    if not file_holds(out, "DONE"):
        return r, peak.kib, None
    with open(out) as f:
        return r, peak.kib, dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)


# The engine's resident memory while endless bodies stream in: its own use (about 160 MiB in these
# runs, most of it the graphics driver), a response held up to the 64 MiB size cap (the script
# String may hold it twice while it grows) and at most about 2 MiB queued per transfer. Before the
# bounds the engine passed it within two seconds.
ENDLESS_RSS_BOUND_KIB = 400 * 1024 * RSS_FACTOR


def test_an_endless_body_neither_freezes_the_game_nor_fills_memory(sb):
    port, asked = endless_server()
    base = "http://127.0.0.1:%d" % port
    game = sb.game(main_rb="""
BASE = "%s"

def tick args
  if Kernel.tick_count == 1
    $open = $qvk.http_get("#{BASE}/open")
    $capped = $qvk.http_get("#{BASE}/capped")
  end
  return unless $open
  if !$capped[:complete] && !$cancel_size && $capped[:response_data].bytesize > 1024 * 1024
    $cancel_size = $capped[:response_data].bytesize
    $capped[:cancel] = true
  end
  if $open[:complete] && $capped[:complete] && !$reported
    $reported = true
    $qvk.write_file("out.txt", [
      "open_code=#{$open[:http_response_code]}", "open_read=#{$open[:response_read]}",
      "capped_code=#{$capped[:http_response_code]}", "cancel_size=#{$cancel_size}",
      "capped_kept=#{$capped[:response_data].bytesize}", "DONE"].join("\n"))
    $open = $capped = nil
  end
end
""" % base)
    r, peak_kib, got = run_reporting(sb, game)
    check(peak_kib <= ENDLESS_RSS_BOUND_KIB,
          "resident memory reached %d KiB, over the bound of %d KiB" % (peak_kib, ENDLESS_RSS_BOUND_KIB), r)
    check(got is not None, "the game never reported: it froze or never saw both requests end", r)
    check(got["open_code"] == "-1" and int(got["open_read"]) == 64 * 1024 * 1024,
          "the uncancelled request ends failed at the size cap: %r" % got, r)
    check("response body passed" in r.log(), "the size cap is logged\n" + r.log(), r)
    check(got["capped_code"] == "-1" and int(got["cancel_size"]) > 1024 * 1024,
          "the game's own cancel above 1 MiB ended its request: %r" % got, r)
    check(int(got["capped_kept"]) < int(got["cancel_size"]) + 4 * 1024 * 1024,
          "a cancel takes effect within one tick's delivery: %r" % got, r)
    check(sorted(asked["paths"]) == ["/capped", "/open"], "each request was made once: %r" % asked["paths"], r)


def test_an_endless_body_pauses_for_a_slow_receiver_and_each_tick_sees_a_bounded_part_of_it(sb):
    port, seen = endless_server()
    base = "http://127.0.0.1:%d" % port
    # No size cap here: only the pause keeps the server from sending more than the game took.
    game = sb.game(main_rb="""
BASE = "%s"

# Adds up every byte (a checksum) and keeps none of the body: far slower than the local server, and
# only the engine's own queue could grow.
class Sink
  attr_reader :bytes, :done
  def initialize
    @bytes = 0
    @sum = 0
  end
  def stop!
    @stop = true
  end
  def http_response_header(name, value)
    true
  end
  def http_response_data(chunk)
    chunk.each_byte { |b| @sum += b }
    @bytes += chunk.bytesize
    !@stop
  end
  def http_done
    @done = true
  end
end

# Four seconds of the endless body, then the receiver stops it; the most body any one tick saw
# arrive since the tick before.
def tick args
  now = Time.now.to_f
  if $sink
    $most = [$most || 0, $sink.bytes - ($last_bytes || 0)].max
    $last_bytes = $sink.bytes
  end
  if Kernel.tick_count == 121
    $start = now
    $sink = Sink.new
    $endless = $qvk.ffi_misc.http_get($sink, "#{BASE}/endless", nil)
  end
  return unless $start
  $sink.stop! if now - $start >= 4
  if $sink.done && !$reported
    $reported = true
    $qvk.write_file("out.txt", [
      "taken=#{$sink.bytes}", "most=#{$most}", "endless_code=#{$endless[:http_response_code]}", "DONE"].join("\\n"))
  end
end
""" % base, files={"metadata/cvars.txt": "http.max_response_bytes=0\n"})
    r, peak_kib, got = run_reporting(sb, game)
    check(got is not None, "the game froze or never saw its request end", r)
    # What keeps the tick rate: each step hands over at most 1 MiB and one piece, and a tick sees at
    # most the steps since the tick before (two at full pace; a few more where a starved machine
    # bunched steps together). Without the bound one tick took everything that had arrived.
    check(0 < int(got["most"]) <= 6 * (1024 * 1024 + 8 * 1024),
          "one tick saw %s bytes arrive (at most a few steps' worth expected)" % got["most"], r)
    # The tick rate this keeps is a figure of the machine as much as of the engine:
    # bench/pacing/work.py endless_body measures it.
    # What the server got rid of beyond what the game took sits in socket buffers and the paused
    # transfer's bounded queue; without the pause it would be gigabytes.
    backlog = seen["sent"]["/endless"] - int(got["taken"])
    check(int(got["taken"]) > 0 and backlog < 32 * 1024 * 1024,
          "the server sent %d bytes more than the game took" % backlog, r)
    check(got["endless_code"] == "-1", "the receiver's stop ended the transfer: %r" % got, r)
    check(peak_kib <= ENDLESS_RSS_BOUND_KIB, "resident memory reached %d KiB" % peak_kib, r)


def test_servers_that_fall_silent_end_in_the_idle_timeout(sb):
    port, _seen = endless_server({"/silent": "silent", "/stalled": "stalled"})
    base = "http://127.0.0.1:%d" % port
    game = sb.game(main_rb="""
BASE = "%s"

def tick args
  $silent ||= $qvk.http_get("#{BASE}/silent")
  $stalled ||= $qvk.http_get("#{BASE}/stalled")
  if $silent[:complete] && $stalled[:complete] && !$reported
    $reported = true
    $qvk.write_file("out.txt", [
      "silent_code=#{$silent[:http_response_code]}", "stalled_code=#{$stalled[:http_response_code]}",
      "stalled_read=#{$stalled[:response_read]}", "DONE"].join("\\n"))
  end
end
""" % base, files={"metadata/cvars.txt": "http.idle_timeout=3\n"})
    r, _peak, got = run_reporting(sb, game)
    check(got is not None, "the requests to servers that fell silent never ended", r)
    check(got["silent_code"] == "-1" and got["stalled_code"] == "-1" and got["stalled_read"] == "1024",
          "both ended in the idle timeout, the stalled one after its first 1 KiB: %r" % got, r)
    check(r.log().count("(idle timeout)") == 2, "each timeout is logged\n" + r.log(), r)


def holding_server():
    """A server on 127.0.0.1 that reads each request and holds it unanswered until the test releases
    its round (the path /hold/ROUND/...), then answers 200 "held". One thread and a selector, so
    a client that opens thousands of connections costs it no thread each. Answers the port, a dict
    of counts ("seen" requests, "held" now, "most" held at once) and a dict of round -> Event."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    listener.setblocking(False)
    counts = {"seen": 0, "held": 0, "most": 0}
    releases = {"1": threading.Event(), "2": threading.Event()}
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    heads = {}      # socket -> bytes read so far
    waiting = {}    # socket -> round, once its request was read whole

    def drop(conn):
        if conn in waiting:
            del waiting[conn]
            counts["held"] -= 1
        heads.pop(conn, None)
        selector.unregister(conn)
        conn.close()

    def loop():
        while True:
            for key, _ in selector.select(0.05):
                sock = key.fileobj
                if sock is listener:
                    try:
                        conn, _ = listener.accept()
                    except OSError:
                        continue
                    conn.setblocking(False)
                    heads[conn] = b""
                    selector.register(conn, selectors.EVENT_READ)
                    continue
                try:
                    got = sock.recv(4096)
                except OSError:
                    got = b""
                if not got:
                    drop(sock)
                    continue
                if sock in waiting:
                    continue
                heads[sock] += got
                if b"\r\n\r\n" in heads[sock]:
                    path = heads[sock].split(b" ")[1].decode()
                    waiting[sock] = path.split("/")[2] if path.startswith("/hold/") else "1"
                    counts["seen"] += 1
                    counts["held"] += 1
                    counts["most"] = max(counts["most"], counts["held"])
            for conn, round_ in list(waiting.items()):
                if releases[round_].is_set():
                    try:
                        conn.setblocking(True)
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nheld")
                        conn.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    drop(conn)

    threading.Thread(target=loop, daemon=True).start()
    return listener.getsockname()[1], counts, releases


def test_requests_beyond_the_limit_in_flight_answer_nil_and_memory_stays_flat(sb):
    # A game starting 200 requests a tick against a server that answers none of them until told: only
    # http.max_in_flight (64) are sent, the rest answer nil at once and send nothing, the refusal is
    # logged once per flood, memory stays flat while the flood goes on, and once the requests end new
    # ones start again.
    port, counts, releases = holding_server()
    game = sb.game(main_rb="""
BASE = "http://127.0.0.1:%d"
FLOODS = [300, 10]  # ticks of each flood; after each the game waits for its requests to end

def flood round
  200.times do |i|
    r = $qvk.http_get("#{BASE}/hold/#{round}/#{Kernel.tick_count}/#{i}")
    if r
      $live << r
      $started[round] += 1
    else
      $refused[round] += 1
    end
  end
  $most = $live.size if $live.size > $most
end

def tick args
  $round ||= 1
  $flooding ||= 0
  $live ||= []
  $started ||= Hash.new(0)
  $refused ||= Hash.new(0)
  $most ||= 0
  $codes ||= []
  $live.reject! { |r| r[:complete] && ($codes << r[:http_response_code]) }
  return if $round > FLOODS.size
  if $flooding < FLOODS[$round - 1]
    flood $round
    $flooding += 1
    $qvk.write_file("early.txt", "yes") if $round == 1 && $flooding == 60
    $qvk.write_file("flooded#{$round}.txt", "yes") if $flooding == FLOODS[$round - 1]
    return
  end
  return unless $live.empty?
  $round += 1
  $flooding = 0
  return if $round <= FLOODS.size
  $qvk.write_file("out.txt", [
    "started1=#{$started[1]}", "refused1=#{$refused[1]}", "started2=#{$started[2]}",
    "refused2=#{$refused[2]}", "most=#{$most}", "codes=#{$codes.uniq.sort.join(',')}",
    "count=#{$codes.size}", "DONE"].join("\\n"))
end
""" % port, files={"metadata/cvars.txt": "http.idle_timeout=0\n"})  # held however slowly a loaded machine ticks
    rss = {}

    def watch():
        pid = sb.proc.pid
        if "early" not in rss and os.path.exists(os.path.join(game, "early.txt")):
            rss["early"] = rss_kib(pid)
        if os.path.exists(os.path.join(game, "flooded1.txt")):
            if "late" not in rss:
                rss["late"] = rss_kib(pid)
            releases["1"].set()
        if os.path.exists(os.path.join(game, "flooded2.txt")):
            releases["2"].set()
        return file_holds(os.path.join(game, "out.txt"), "DONE")

    r = sb.run(game, timeout=240, quit_when=watch)
    releases["1"].set()
    releases["2"].set()
    out = os.path.join(game, "out.txt")
    check(file_holds(out, "DONE"), "the game never saw its requests end (%r, server %r)" % (rss, counts), r)
    with open(out) as f:
        got = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    check(got["started1"] == "64" and got["refused1"] == str(300 * 200 - 64),
          "the first flood started the limit's 64 and refused the rest: %r" % got, r)
    check(got["most"] == "64" and counts["most"] == 64,
          "at most 64 in flight, as the game saw them (%s) and as the server held them (%d)" % (got["most"], counts["most"]), r)
    check(got["started2"] == "64" and got["refused2"] == str(10 * 200 - 64),
          "once the first ones ended, the second flood started 64 again: %r" % got, r)
    check(counts["seen"] == 128 and got["codes"] == "200" and got["count"] == "128",
          "every started request was sent and answered, no refused one was sent: %r, server %r" % (got, counts), r)
    log = r.log()
    check(log.count("Refused HTTP GET") == 2,
          "the refusal is logged once per flood, not once per request (%d lines)\n%s" % (log.count("Refused HTTP GET"), log[-3000:]), r)
    check("as many as http.max_in_flight allows" in log, "the line names the limit", r)
    check(log.count("Starting HTTP GET") == 128, "no refused request logs a start of its own", r)
    growth = rss["late"] - rss["early"]
    check(growth < 64 * 1024 * RSS_FACTOR,
          "resident memory grew by %d KiB while 48,000 more requests were refused (%r)" % (growth, rss), r)


if __name__ == "__main__":
    main(collect(globals()))
