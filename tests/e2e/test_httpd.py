"""The development server on the real executable, talked to with curl and raw sockets: the exact
wire form of a 404 and of a HEAD, eval, the JSON content-type gate, bare line feeds, an oversized
Content-Length, a peer that is not loopback, a rebinding Host, a NUL in the Host value, a second Host
line, query values that decode to a path out of the game directory, and a request the game answers
itself; then a burst of parallel requests; then, with remote clients on, the Host rule and the routes
kept for this machine; the answer to requests still waiting when a game that hangs is ended by
force; last, a port refused to start_server! leaves the start to the next call or to webserver.enabled.

One engine run serves each test's checks; a client thread talks to it while the harness waits."""
import errno
import os
import re
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import threading
import time

from harness import check, collect, file_holds, listen_failed, listen_port, main, wait_until

GAME = """
def tick args
  args.inputs.http_requests.each do |request|
    request.respond(200, "hi from the game", { "Content-Type" => "text/plain" }) if request.uri == "/game/hello"
    # A header made of what the client sent: the line end in it drops it, and the log says so.
    request.respond(200, "echoed", { "X-Echo" => request.body }) if request.uri == "/game/echo"
  end
end
"""




def raw(port, data, source=None, timeout=30):
    """Sends data and reads until the server closes; b"" when it closed (or reset) without answering."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        if source:
            s.bind((source, 0))
        s.settimeout(timeout)
        s.connect(("127.0.0.1", port))
        s.sendall(data)
        out = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        except ConnectionResetError:
            pass
        return out


def curl(port, path, *args):
    done = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"]
                          + list(args) + ["http://127.0.0.1:%d%s" % (port, path)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    body, _, code = done.stdout.decode("utf-8", "replace").rpartition("\n")
    return int(code), body


def server_up(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


def our_server_up(sb, port, deadline):
    """Waits until this sandbox's engine serves on port: the run's log it serves names the sandbox.
    False once its log says it could not listen (another test took the port in between), so that no
    check talks to whatever else holds the port."""
    log = sb.path("logs", "testgame.log")

    def ours():
        try:
            return sb.root.encode() in raw(port, b"GET /velmor/log/ HTTP/1.0\r\nHost: localhost\r\n\r\n", timeout=10)
        except OSError:
            return False

    return wait_until(lambda: listen_failed(log) or ours(), deadline) and not listen_failed(log)


def talk(sb, port, seen):
    """Every client-side check, its findings in seen; seen["done"] last."""
    try:
        log = sb.path("logs", "testgame.log")
        seen["up"] = our_server_up(sb, port, time.time() + 90)
        if not seen["up"]:
            return
        seen["not_found"] = raw(port, b"GET /velmor/nothing/ HTTP/1.0\r\nHost: localhost\r\n\r\n")
        seen["head"] = raw(port, b"HEAD /velmor/nothing/ HTTP/1.0\r\nHost: localhost\r\n\r\n")
        seen["bare_lf"] = raw(port, b"GET /velmor/nothing/ HTTP/1.0\nHost: localhost\n\n")
        seen["eval"] = curl(port, "/velmor/eval/", "-H", "Content-Type: application/json", "-d", '{"code": "1 + 1"}')
        seen["gate"] = curl(port, "/velmor/eval/", "-d", '{"code": "$gate_opened = 1"}')
        seen["gate_after"] = curl(port, "/velmor/eval/", "-H", "Content-Type: application/json",
                                  "-d", '{"code": "$gate_opened.inspect"}')
        # The media type is what counts, whatever parameters follow it; another type is still not acted on.
        for i, content_type in enumerate(("application/json; charset=utf-8", "APPLICATION/JSON\t;charset=UTF-8",
                                          "application/json;", "text/plain; charset=utf-8",
                                          "application/jsonx; charset=utf-8")):
            seen["typed_%d" % i] = curl(port, "/velmor/eval/", "-H", "Content-Type: " + content_type,
                                        "-d", '{"code": "($typed ||= []) << %d; $typed.inspect"}' % i)
        seen["typed_after"] = curl(port, "/velmor/eval/", "-H", "Content-Type: application/json",
                                   "-d", '{"code": "$typed.inspect"}')
        seen["too_large"] = raw(port, b"POST /velmor/eval/ HTTP/1.0\r\nContent-Length: 600000\r\n\r\n")
        seen["too_large_logged"] = wait_until(
            lambda: file_holds(log, "127.0.0.1 wants to send too much data! Dropping."), time.time() + 60)
        seen["remote"] = raw(port, b"GET /velmor/nothing/ HTTP/1.0\r\n\r\n", source="127.0.0.2")
        seen["remote_again"] = raw(port, b"GET /velmor/nothing/ HTTP/1.0\r\n\r\n", source="127.0.0.2")
        seen["rebinding"] = curl(port, "/velmor/eval/", "-H", "Host: rebound.example:%d" % port,
                                 "-H", "Content-Type: application/json", "-d", '{"code": "$rebound = 1"}')
        seen["rebinding_after"] = curl(port, "/velmor/eval/", "-H", "Content-Type: application/json",
                                       "-d", '{"code": "$rebound.inspect"}')
        seen["bad_query"] = curl(port, "/velmor/code/edit/?file=a=b=c")
        seen["encoded_dots"] = curl(port, "/velmor/code/update/?file=%2e%2e%2fescaped.rb",
                                    "-H", "Content-Type: application/json", "-d", '{"code": "# escaped"}')
        # What the Host rule reads must be what the game reads: a NUL inside the value, or a second
        # Host line, is a bad request, never an eval.
        seen["nul_host"] = status_and_body(post_eval(port, "localhost\0.evil.com", "$nul_host = 1"))
        seen["two_hosts"] = status_and_body(post_eval(port, "localhost\r\nHost: evil.example", "$two_hosts = 1"))
        seen["hosts_after"] = curl(port, "/velmor/eval/", "-H", "Content-Type: application/json",
                                   "-d", '{"code": "[$nul_host, $two_hosts].inspect"}')
        # The most a 404 may be asked to log: the longest head, every header line allowed, each long.
        long_uri = "/velmor/" + "a" * 3000
        long_head = "GET %s HTTP/1.0\r\nHost: localhost\r\n" % long_uri + "".join(
            "X-Long-%02d: %s\r\n" % (i, "v" * 4500) for i in range(99)) + "\r\n"
        logs = [log, sb.path("logs", "puts.log")]
        before = [os.path.getsize(p) if os.path.exists(p) else 0 for p in logs]
        seen["long_404_size"] = len(long_head)
        seen["long_404"] = raw(port, long_head.encode())
        seen["long_404_logged"] = wait_until(lambda: file_holds(log, "URI: /velmor/aaaaaaaaaa"), time.time() + 60)
        seen["long_404_growth"] = [os.path.getsize(p) - b for p, b in zip(logs, before)]
        many = "GET /velmor/nothing/ HTTP/1.0\r\nHost: localhost\r\n" + "".join("X-%05d: v\r\n" % i for i in range(40000))
        seen["many_headers"] = raw(port, (many + "\r\n").encode())
        seen["many_headers_logged"] = wait_until(
            lambda: file_holds(log, "127.0.0.1 sent more than 100 header lines! Dropping."), time.time() + 60)
        seen["game"] = curl(port, "/game/hello")
        seen["alive"] = curl(port, "/velmor/nothing/")
    finally:
        seen["done"] = True


def serve_and_talk(sb, main_rb, cvars, talker, files=None, log_name="testgame.log"):
    """Runs a game with the server on (the cvars lines added, and the game's other files) while
    talker(sb, port, seen) makes its requests; answers what the talker saw and the run's result.
    log_name: the log file the run writes (logs/GAMEID.log)."""
    log = sb.path("logs", log_name)
    while True:
        port = listen_port()
        game = sb.game(main_rb=main_rb, files=dict(files or {}, **{
            "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n%s" % (port, cvars)}))
        seen = {}
        client = threading.Thread(target=talker, args=(sb, port, seen), daemon=True)
        client.start()
        result = sb.run(game, timeout=240, quit_when=lambda: seen.get("done"))
        client.join(10)
        # Another test took the port between its pick and the engine's bind: again on another one.
        if not listen_failed(log):
            break
        print("port %d was taken before the engine bound it; running again" % port)
        os.remove(log)
    check(seen.get("up"), "the server never accepted a connection", result)
    return seen, result


def test_wire_forms_and_refusals(sb):
    seen, result = serve_and_talk(sb, GAME, "", talk)

    build = re.search(r"GIT Hash: ([0-9a-f]{40})", result.log()).group(1)
    head = ("HTTP/1.0 404 sad face\r\n"
            "Server: velmorandi-httpd/%s\r\n"
            "Cross-Origin-Embedder-Policy: require-corp\r\n"
            "Cross-Origin-Opener-Policy: same-origin\r\n"
            "Content-Length: 27\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n" % build).encode()
    check(seen["not_found"] == head + b"not found: /velmor/nothing/", "404 wire form: %r" % seen["not_found"])
    check(seen["head"] == head, "HEAD wire form: %r" % seen["head"])
    check(seen["bare_lf"] == seen["not_found"], "bare LF request: %r" % seen["bare_lf"])

    check(seen["eval"] == (200, "2"), "eval of 1 + 1: %r" % (seen["eval"],))
    check(seen["gate"] == (200, ""), "a form-encoded eval answers empty: %r" % (seen["gate"],))
    check(seen["gate_after"] == (200, "nil"), "a form-encoded eval ran: %r" % (seen["gate_after"],))
    typed = [seen["typed_%d" % i] for i in range(5)]
    check(typed == [(200, "[0]"), (200, "[0, 1]"), (200, "[0, 1, 2]"), (200, ""), (200, "")],
          "eval by content type with parameters: %r" % (typed,))
    check(seen["typed_after"] == (200, "[0, 1, 2]"), "the evals that ran: %r" % (seen["typed_after"],))

    check(seen["too_large"] == b"", "a 600,000-byte request got an answer: %r" % seen["too_large"])
    check(seen["too_large_logged"], "no log line for the 600,000-byte request", result)

    check(seen["remote"] == b"" and seen["remote_again"] == b"", "127.0.0.2 got an answer: %r" % seen["remote"])
    notice = ("Dropping connection from 127.0.0.2, not localhost.\nTo allow for remote http connections, "
              "set webserver.remote_clients=true in metadata/cvars.txt.")
    check(result.stderr.count(notice) == 1, "the notice is not there once for the two dropped connections", result)

    check(seen["rebinding"][0] == 403, "rebinding Host: %r" % (seen["rebinding"],))
    check(seen["rebinding_after"] == (200, "nil"), "the rebinding request ran: %r" % (seen["rebinding_after"],))
    check(seen["nul_host"][0] == 400 and "NUL" in seen["nul_host"][1], "a NUL in Host: %r" % (seen["nul_host"],))
    check(seen["two_hosts"][0] == 400 and "more than one Host" in seen["two_hosts"][1],
          "two Host headers: %r" % (seen["two_hosts"],))
    check(seen["hosts_after"] == (200, "[nil, nil]"), "a refused eval ran: %r" % (seen["hosts_after"],))
    check(seen["bad_query"][0] == 400 and "more than one" in seen["bad_query"][1]
          and ".rb:" not in seen["bad_query"][1], "a query part with two =: %r" % (seen["bad_query"],))
    written = [p for p in (sb.path("escaped.rb"), sb.path("game", "%2e%2e%2fescaped.rb")) if os.path.exists(p)]
    check(seen["encoded_dots"][0] == 400 and not written,
          "an encoded ../ in a query value: %r, written: %r" % (seen["encoded_dots"], written))
    check(seen["long_404"].startswith(b"HTTP/1.0 404 sad face\r\n"), "the long request's 404: %r" % seen["long_404"][:80])
    check(seen["long_404_logged"], "the 404 of the long request is not logged", result)
    check(max(seen["long_404_growth"]) < 8192,
          "a %d-byte request made the logs grow by %r bytes" % (seen["long_404_size"], seen["long_404_growth"]), result)
    check("(84 more headers not shown)" in result.log(), "the headers left out are counted", result)
    check(seen["many_headers"] == b"" and seen["many_headers_logged"],
          "a request of 40,000 header lines was not dropped: %r" % seen["many_headers"][:80], result)
    check(seen["game"] == (200, "hi from the game"), "the game's own answer: %r" % (seen["game"],))
    check(seen["alive"][0] == 404, "the server stopped answering: %r" % (seen["alive"],))


def total_retransmissions(s):
    """The segments this socket's system sent again (struct tcp_info's tcpi_total_retrans): a SYN the
    server's system dropped, or a segment it never took, is sent again only after a second or more."""
    info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
    return struct.unpack_from("I", info, 100)[0]


def burst(port, count, deadline):
    """Opens count connections at once (non-blocking), sends each GET /velmor/boot/ once it is
    connected and reads every answer until the server closes it or the deadline (time.time())
    passes; per connection what it received and how many segments its system had to send again."""
    request = b"GET /velmor/boot/ HTTP/1.0\r\nHost: localhost\r\n\r\n"
    selector = selectors.DefaultSelector()
    conns = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        c = {"socket": s, "connected": False, "answer": b"", "open": True, "retransmitted": None}
        conns.append(c)
        code = s.connect_ex(("127.0.0.1", port))
        if code not in (0, errno.EINPROGRESS):
            c["answer"], c["open"] = ("<connect failed: %s>" % os.strerror(code)).encode(), False
            s.close()
            continue
        selector.register(s, selectors.EVENT_WRITE, c)

    def close(c):
        c["retransmitted"] = total_retransmissions(c["socket"])
        selector.unregister(c["socket"])
        c["socket"].close()
        c["open"] = False

    try:
        while any(c["open"] for c in conns) and time.time() < deadline:
            for key, _ in selector.select(timeout=0.5):
                c, s = key.data, key.fileobj
                if not c["connected"]:
                    # Writable: the handshake ended.
                    c["connected"] = True
                    error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if error:
                        c["answer"] += ("<connect failed: %s>" % os.strerror(error)).encode()
                        close(c)
                    else:
                        s.sendall(request)
                        selector.modify(s, selectors.EVENT_READ, c)
                    continue
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    chunk, c["answer"] = b"", c["answer"] + b"<connection reset>"
                c["answer"] += chunk
                if not chunk:
                    close(c)
    finally:
        for c in conns:
            if c["open"]:
                close(c)
        selector.close()
    return conns


def talk_burst(sb, port, seen):
    try:
        seen["up"] = our_server_up(sb, port, time.time() + 90)
        if not seen["up"]:
            return
        # The route answers once the game booted (it wrote its boot time).
        wait_until(lambda: raw(port, b"GET /velmor/boot/ HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 200 "),
                   time.time() + 60)
        seen["burst"] = burst(port, 100, time.time() + 60)
    finally:
        seen["done"] = True


def test_a_burst_of_parallel_requests_is_taken_at_once_and_answered(sb):
    # 100 clients at once: more than the server keeps open (64), so some wait in the system's queue.
    # A queue too short for them drops what does not fit, and the clients' systems send it again only
    # 1 s later (then 3 s, 7 s ...): on loopback nothing else is ever sent twice.
    seen, result = serve_and_talk(sb, "def tick args\nend\n", "", talk_burst)
    conns = seen.get("burst") or []
    check(len(conns) == 100, "the burst never ran", result)
    unanswered = [c["answer"][:60] for c in conns if not c["answer"].startswith(b"HTTP/1.0 200 happy face\r\n")]
    check(not unanswered, "%d of 100 requests not answered 200 within 60 s: %r" % (len(unanswered), unanswered[:5]),
          result)
    retried = [c["retransmitted"] for c in conns if c["retransmitted"]]
    check(not retried, "%d of 100 connections had segments dropped and sent again (%r): the server's listen "
          "queue overflowed" % (len(retried), retried[:10]), result)


def post_eval(port, host, code, source=None, origin=None):
    body = ('{"code": "%s"}' % code).encode()
    head = "POST /velmor/eval/ HTTP/1.0\r\nHost: %s\r\nContent-Type: application/json\r\n" % host
    if origin:
        head += "Origin: %s\r\n" % origin
    head += "Content-Length: %d\r\n\r\n" % len(body)
    return raw(port, head.encode() + body, source=source)


def status_and_body(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return (int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else 0), body.decode("utf-8", "replace")


def talk_remote(sb, port, seen):
    try:
        seen["up"] = our_server_up(sb, port, time.time() + 90)
        if not seen["up"]:
            return
        evil = "evil.example:%d" % port
        seen["rebinding_pair"] = status_and_body(post_eval(port, evil, "$rebound = 1", origin="http://" + evil))
        seen["rebinding_host"] = status_and_body(post_eval(port, evil, "$rebound = 1"))
        seen["lan_address"] = status_and_body(post_eval(port, "192.168.1.20:%d" % port, "1 + 1"))
        seen["own_name"] = status_and_body(raw(port, ("GET /velmor/nothing/ HTTP/1.0\r\nHost: %s:%d\r\n\r\n"
                                                      % (socket.gethostname(), port)).encode()))
        seen["listed_name"] = status_and_body(raw(port, b"GET /velmor/nothing/ HTTP/1.0\r\nHost: tools.test\r\n\r\n"))
        # 127.0.0.2 is not this machine's loopback peer as far as the routes go: another machine.
        seen["remote_eval"] = status_and_body(post_eval(port, "127.0.0.1:%d" % port, "$remote = 1", source="127.0.0.2"))
        seen["remote_boot"] = status_and_body(raw(port, b"GET /velmor/boot/ HTTP/1.0\r\nHost: 10.0.0.2\r\n\r\n",
                                                  source="127.0.0.2"))
        seen["after"] = status_and_body(post_eval(port, "localhost:%d" % port, "[$rebound, $remote].inspect"))
    finally:
        seen["done"] = True


def test_remote_clients_keep_the_host_rule_and_local_routes(sb):
    seen, result = serve_and_talk(sb, "def tick args\nend\n",
                                  "webserver.remote_clients=true\nwebserver.allowed_hosts=tools.test\n", talk_remote)
    check(seen["rebinding_pair"][0] == 403, "rebinding Host and Origin pair: %r" % (seen["rebinding_pair"],), result)
    check(seen["rebinding_host"][0] == 403, "rebinding Host alone: %r" % (seen["rebinding_host"],), result)
    check("webserver.allowed_hosts" in seen["rebinding_host"][1], "the refusal says what to do", result)
    check(seen["lan_address"] == (200, "2"), "an IP address as Host: %r" % (seen["lan_address"],), result)
    check(seen["own_name"][0] == 404, "this machine's name as Host: %r" % (seen["own_name"],), result)
    check(seen["listed_name"][0] == 404, "a listed name as Host: %r" % (seen["listed_name"],), result)
    check(seen["remote_eval"][0] == 403 and "webserver.remote_control" in seen["remote_eval"][1],
          "eval from another machine: %r" % (seen["remote_eval"],), result)
    check(seen["remote_boot"][0] == 200, "remote hot reload's boot route: %r" % (seen["remote_boot"],), result)
    check(seen["after"] == (200, "[nil, nil]"), "a refused eval ran: %r" % (seen["after"],), result)


# Backup names in the URL path, each decoded once and held to the path rule: (path, status, body).
# tmp/x.rb lies next to the backup directory, where a decoded "../" would reach.
BACKUP_NAMES = [
    ("/velmor/%2e%2e%2fx.rb", 400, None),
    ("/velmor/..%2F..%2Fx.rb", 400, None),
    ("/velmor/%2E%2E/x.rb", 400, None),
    ("/velmor/a%5Cb.rb", 400, None),
    ("/velmor/x%00.rb", 400, None),
    ("/velmor/%2fetc%2fx.rb", 400, None),
    ("/velmor/x%zz.rb", 400, None),
    ("/velmor/x%0A.rb", 400, None),
    ("/velmor/%1B%5B2Jx.rb", 400, None),
    ("/velmor/src_backup_app_x%20y.rb", 200, "blank in the name"),
    ("/velmor/by_path/app/a%2Bb_c.rb", 200, "plus in the name"),
    ("/velmor/by_path/app/a+b_c.rb", 200, "plus in the name"),
    ("/velmor/src_backup_app_main.rb", 200, "main copy"),
    ("//velmor/src_backup_app_main.rb", 200, "main copy"),
    ("/src_backup_app_main.rb", 200, "main copy"),
]


def talk_backup_names(sb, port, seen):
    try:
        seen["up"] = our_server_up(sb, port, time.time() + 90)
        if not seen["up"]:
            return
        for path, _status, _body in BACKUP_NAMES:
            seen[path] = status_and_body(raw(port, ("GET %s HTTP/1.0\r\nHost: localhost\r\n\r\n" % path).encode()))
    finally:
        seen["done"] = True


# Metadata written as a person may write it: a key in another case, blanks around "=". The engine
# takes the id from it and names its log file after it.
SPACED_METADATA = "devid = testdev\nDevTitle=Test Developer\n  GameID = demo  \ngametitle=Test Game\nversion=0.1\n"
GAME_ID_GAME = """
def tick args
  return unless Kernel.tick_count == 1
  puts "printed by the game"
  $qvk.write_file("game_id.txt", "#{$qvk.get_game_id}|")
end
"""


def talk_log_route(game_id):
    def talk(sb, port, seen):
        try:
            seen["up"] = wait_until(lambda: server_up(port), time.time() + 90)
            if not seen["up"]:
                return
            # The run's log, served once its start-up lines are in the file, after the game printed
            # (which starts a new logs/puts.log).
            wait_until(lambda: os.path.exists(sb.path("game", "game_id.txt")), time.time() + 60)
            request = b"GET /velmor/log/ HTTP/1.0\r\nHost: localhost\r\n\r\n"
            said = ("Game ID: %s" % game_id).encode()
            seen["log_served"] = wait_until(lambda: said in raw(port, request), time.time() + 60)
            seen["log"] = status_and_body(raw(port, request))
        finally:
            seen["done"] = True
    return talk


def test_the_log_route_serves_the_log_the_engine_named_after_the_metadata(sb):
    cases = [
        # (metadata, the id, the log file the engine names after it)
        (SPACED_METADATA, "demo", "demo.log"),
        (SPACED_METADATA.replace("GameID = demo", "gameid=../up"), "../up", "___up.log"),
        # logs/puts.log is the engine's own file of what the game prints.
        (SPACED_METADATA.replace("GameID = demo", "gameid=puts"), "puts", "puts_.log"),
    ]
    for metadata, game_id, log_name in cases:
        shutil.rmtree(sb.path("logs"), ignore_errors=True)
        if os.path.exists(sb.path("game", "game_id.txt")):
            os.remove(sb.path("game", "game_id.txt"))
        seen, result = serve_and_talk(sb, GAME_ID_GAME, "", talk_log_route(game_id),
                                      files={"metadata/game_metadata.txt": metadata}, log_name=log_name)
        code, body = seen["log"]
        check(seen["log_served"] and code == 200 and sb.root in body and "Game ID: %s" % game_id in body,
              "%s: /velmor/log/ answered %d with %r" % (game_id, code, body[:300]), result)
        check("Game ID: %s" % game_id in result.log(log_name), "%s: the engine's own reading of the id" % game_id,
              result)
        with open(sb.path("game", "game_id.txt")) as f:
            check(f.read() == "%s|" % game_id, "%s: $qvk.get_game_id" % game_id, result)


def test_backup_names_in_the_path_are_decoded_once_and_held_to_the_path_rule(sb):
    sb.write("tmp/x.rb", "outside the backups")
    sb.write("tmp/src_backup/src_backup_app_x y.rb", "blank in the name")
    sb.write("tmp/src_backup/by_path/app/a+b_c.rb", "plus in the name")
    sb.write("tmp/src_backup/src_backup_app_main.rb", "main copy")
    seen, result = serve_and_talk(sb, "def tick args\nend\n", "", talk_backup_names)
    for path, status, body in BACKUP_NAMES:
        code, text = seen[path]
        if status == 400:
            check(code == 400 and text.startswith("Refused: ") and "outside" not in text,
                  "%s: %r" % (path, seen[path]), result)
        else:
            check((code, text) == (status, body), "%s: %r" % (path, seen[path]), result)


def eval_request(port, header_lines, code, target="/velmor/eval/"):
    """A JSON POST to /velmor/eval/ (or the target given as it is) with the header lines given as they
    are (each without its line end)."""
    body = ('{"code": "%s"}' % code).encode()
    head = "POST %s HTTP/1.1\r\n" % target + "".join(line + "\r\n" for line in header_lines)
    head += "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


# Requests in which other readers may find a Host or an Origin this server's rule never saw:
# (global the eval sets, header lines, request target). Each must be answered 400 and run nothing.
EVAL = "/velmor/eval/"
HEADER_TRICKS = [
    ("$blank_colon", ["Host : evil.example"], EVAL),
    ("$tab_colon", ["Host\t: evil.example"], EVAL),
    ("$folded_host", ["Host: localhost", " evil.example"], EVAL),
    ("$folded_tab", ["Host: localhost", "\tevil.example"], EVAL),
    ("$two_origins", ["Host: localhost:{port}", "Origin: http://localhost:{port}", "Origin: http://evil.example"], EVAL),
    ("$no_colon", ["Host: localhost", "Origin http://evil.example"], EVAL),
    # A reader that ends a line at a lone carriage return reads a Host line here.
    ("$bare_cr", ["X-A: a\rHost: evil.example"], EVAL),
    ("$bare_cr_after_host", ["Host: localhost:{port}", "X-A: a\rHost: evil.example"], EVAL),
    # A reader following HTTP takes the host from an absolute target, with or without Host.
    ("$absolute", [], "http://evil.example/velmor/eval/"),
    ("$absolute_with_host", ["Host: localhost:{port}"], "http://evil.example/velmor/eval/"),
    ("$absolute_loopback", ["Host: localhost:{port}"], "http://localhost:{port}/velmor/eval/"),
]

# Bytes that would retitle and recolour the developer's terminal, or forge a log line.
TERMINAL_CODES = "\x1b]0;pwned\x07\x1b[31mRED"
LS, PS = "\u2028", "\u2029"   # the line and paragraph separators


def talk_tricks(sb, port, seen):
    try:
        seen["up"] = wait_until(lambda: server_up(port), time.time() + 90)
        if not seen["up"]:
            return
        for name, lines, target in HEADER_TRICKS:
            lines = [line.replace("{port}", str(port)) for line in lines]
            target = target.replace("{port}", str(port))
            seen[name] = status_and_body(raw(port, eval_request(port, lines, "%s = 1" % name, target)))
        names = ", ".join(name for name, _, _ in HEADER_TRICKS)
        seen["tricks_after"] = curl(port, "/velmor/eval/", "-H", "Content-Type: application/json",
                                    "-d", '{"code": "[%s].inspect"}' % names)
        # An allowed Origin, once, still works.
        seen["one_origin"] = status_and_body(raw(port, eval_request(
            port, ["Host: localhost:%d" % port, "Origin: http://localhost:%d" % port], "40 + 2")))

        seen["codes_404"] = raw(port, ("GET /velmor/\x1b[2Jnothing/ HTTP/1.0\r\nHost: localhost\r\nX-Evil: %s\r\n\r\n"
                                       % TERMINAL_CODES).encode())
        seen["codes_403"] = raw(port, ("GET /velmor/\x1b[2Jnothing/ HTTP/1.0\r\nHost: evil%s.example\r\n\r\n"
                                       % TERMINAL_CODES).encode())
        # (A lone CR in a header line is refused; in a posted text it reaches the log.) Its own
        # lines cannot pass for the engine's.
        posted = ("posted %s line one\r - [Engine] forged line\nline two\n- [Engine] forged\n\n! [Engine] forged too"
                  % TERMINAL_CODES).encode()
        seen["codes_log"] = raw(port, b"POST /velmor/log/ HTTP/1.0\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n%s"
                                % (len(posted), posted))
        echoed = ("a\n- [Engine] forged header %s" % TERMINAL_CODES).encode()
        seen["echo"] = raw(port, b"POST /game/echo HTTP/1.0\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n%s"
                           % (len(echoed), echoed))
        # A line separator (U+2028, U+2029) is a line break where an editor or the browser shows the log.
        separated = ("sep %s- [Engine] forged by a separator%s! [Engine] too" % (LS, PS)).encode()
        seen["sep_log"] = raw(port, b"POST /velmor/log/ HTTP/1.0\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n%s"
                              % (len(separated), separated))
        seen["sep_404"] = raw(port, ("GET /velmor/nothing/ HTTP/1.0\r\nHost: localhost\r\nX-Sep: a%s- [Engine] forged "
                                     "in a header\r\n\r\n" % LS).encode())
        log = sb.path("logs", "testgame.log")
        seen["codes_logged"] = wait_until(lambda: file_holds(log, "X-Evil: ", "line two", "Refused a request",
                                                             "Dropped the response header line", "X-Sep: ", "sep "),
                                          time.time() + 60)

        # Code edits the system or the engine refuses: (name, file, what the answer says).
        for name, path in (("link", "app/link.rb"), ("directory", "app/folder.rb"), ("inside_a_file", "app/real.rb/x.rb"),
                           ("outside", "../outside.rb"), ("line_feed", "app/x%0a.rb"), ("escape", "app/%1B%5B2Jx.rb"),
                           ("overlong", "%C0%AE%C0%AE%2Fevil.rb"), ("separator", "app%2Fa%E2%80%A8b.rb"),
                           ("paragraph", "app%2Fa%E2%80%A9b.rb"), ("next_line", "app%2Fa%C2%85b.rb"),
                           ("plain", "app/real.rb")):
            seen["edit_" + name] = curl(port, "/velmor/code/update/?file=" + path, "-H", "Content-Type: application/json",
                                        "-d", '{"code": "# edited through the server"}')
    finally:
        seen["done"] = True


def test_header_tricks_terminal_codes_and_refused_code_edits(sb):
    sb.write("outside_target.rb", "# the link's target\n")
    game_dir = sb.path("game")
    seen, result = serve_and_talk(sb, GAME, "", lambda sb_, port, seen_: prepare_and_talk(sb_, port, seen_, game_dir))

    for name, lines, target in HEADER_TRICKS:
        check(seen[name][0] == 400 and "Bad request" in seen[name][1], "%s %r: %r" % (target, lines, seen[name]),
              result)
    check(seen["tricks_after"] == (200, "[%s]" % ", ".join(["nil"] * len(HEADER_TRICKS))),
          "a refused eval ran: %r" % (seen["tricks_after"],), result)
    log = result.log()
    check("holds a carriage return that does not end the line" in log and "its target is not a path beginning with /"
          in log, "the refusals are logged with their reasons", result)
    check(seen["one_origin"] == (200, "42"), "one allowed Origin: %r" % (seen["one_origin"],), result)

    check(seen["codes_404"].startswith(b"HTTP/1.0 404 ") and seen["codes_403"].startswith(b"HTTP/1.0 403 ")
          and seen["codes_log"].startswith(b"HTTP/1.0 200 "),
          "answers: %r %r %r" % (seen["codes_404"][:40], seen["codes_403"][:40], seen["codes_log"][:40]), result)
    check(seen["codes_logged"], "the requests were not logged", result)
    with open(sb.path("logs", "testgame.log"), "rb") as f:
        log = f.read()
    with open(sb.path("logs", "puts.log"), "rb") as f:
        puts_log = f.read()
    out = result.stdout.encode()
    for where, text in (("log file", log), ("puts.log", puts_log), ("standard output", out)):
        check(b"X-Evil: " in text, "%s: the 404's headers are not there at all" % where, result)
        check(b"\x1b" not in text and b"\x07" not in text, "%s holds terminal codes: %r" % (
            where, [l for l in text.splitlines() if b"\x1b" in l or b"\x07" in l][:5]), result)
        check(not re.search(rb"\r(?!\n)", text), "%s holds a bare CR: %r" % (
            where, [l for l in text.split(b"\n") if re.search(rb"\r(?!$)", l)][:5]), result)
    check(b"X-Evil: \\e]0;pwned\\x07\\e[31mRED" in log, "the escaped headers in the log", result)
    check(b"URI: /velmor/\\e[2Jnothing/" in log, "the escaped URI in the log", result)
    check(b"its Host header (evil\\e]0;pwned\\x07\\e[31mRED.example)" in log, "the escaped refused Host", result)
    check(b"posted \\e]0;pwned\\x07\\e[31mRED line one\\r - [Engine] forged line\n| line two\n| - [Engine] forged\n\n"
          b"| ! [Engine] forged too" in log, "the posted log text, each line after its first marked", result)
    check(seen["echo"].startswith(b"HTTP/1.0 200 ") and b"X-Echo" not in seen["echo"], "the echo: %r" % seen["echo"],
          result)
    check(b'Dropped the response header line "X-Echo: a\\n- [Engine] forged header \\e]0;pwned\\x07\\e[31mRED": it '
          b"holds a line end." in log, "the dropped header line, escaped", result)
    for where, text in (("log file", log), ("puts.log", puts_log), ("standard output", out)):
        forged = re.findall(rb"^(?:[.?#!*-] )?(?:\d+ )?\[Engine\] forged.*$", text, re.M)
        check(not forged, "%s holds lines a request forged: %r" % (where, forged), result)
        separators = [l for l in text.split(b"\n") if LS.encode() in l or PS.encode() in l]
        check(not separators, "%s holds line separators: %r" % (where, separators[:5]), result)
    check(seen["sep_log"].startswith(b"HTTP/1.0 200 ") and seen["sep_404"].startswith(b"HTTP/1.0 404 "),
          "answers: %r %r" % (seen["sep_log"][:40], seen["sep_404"][:40]), result)
    check(b"sep \\u2028- [Engine] forged by a separator\\u2029! [Engine] too" in log, "the posted separators escaped",
          result)
    for where, text in (("log file", log), ("puts.log", puts_log), ("standard output", out)):
        check(b"X-Sep: a\\u2028- [Engine] forged in a header" in text, "%s: the 404's header, escaped" % where, result)

    code, body = seen["edit_link"]
    check(code == 409 and "app/link.rb" in body and "symbolic link" in body, "edit through a link: %r" % (seen["edit_link"],),
          result)
    check("Couldn't write app/link.rb for 127.0.0.1 (POST /velmor/code/update/): " in result.log(),
          "the refused edit is not logged", result)
    with open(sb.path("outside_target.rb")) as f:
        check(f.read() == "# the link's target\n", "the link's target was written")
    check(seen["edit_directory"][0] == 409 and "directory" in seen["edit_directory"][1],
          "edit of a directory: %r" % (seen["edit_directory"],), result)
    check(seen["edit_inside_a_file"][0] == 409 and "not a directory" in seen["edit_inside_a_file"][1],
          "edit below a file: %r" % (seen["edit_inside_a_file"],), result)
    check(seen["edit_outside"][0] == 400, "edit outside the game: %r" % (seen["edit_outside"],), result)
    # A file name with a control character in it is never made.
    for name, shown in (("line_feed", "app/x\\n.rb"), ("escape", "app/\\e[2Jx.rb")):
        code, body = seen["edit_" + name]
        check(code == 400 and "control character" in body, "edit of %s: %r" % (shown, seen["edit_" + name]), result)
        check("Refused to write %s for 127.0.0.1 (POST /velmor/code/update/): it holds a control character" % shown
              in result.log(), "the refused edit of %s is not logged with its reason" % shown, result)
    made = [n for n in os.listdir(os.path.join(game_dir, "app")) if any(ord(c) < 32 or ord(c) == 127 for c in n)]
    check(made == [], "files named with control characters: %r" % made, result)
    # Names that are no text, or hold a line separator or U+0085, are never made either.
    for name, why in (("overlong", "it is not UTF-8 text"), ("separator", "it holds a line separator (U+2028 or U+2029)"),
                      ("paragraph", "it holds a line separator (U+2028 or U+2029)"),
                      ("next_line", "it holds a control character")):
        code, body = seen["edit_" + name]
        check(code == 400 and why in body, "edit of the %s name: %r" % (name, seen["edit_" + name]), result)
    check("Refused to write \\xC0\\xAE\\xC0\\xAE/evil.rb for 127.0.0.1 (POST /velmor/code/update/): it is not UTF-8 "
          "text" in result.log(), "the refused edit of the overlong name is not logged with its reason", result)
    check("Refused to write app/a\\u2028b.rb for 127.0.0.1 (POST /velmor/code/update/): it holds a line separator"
          in result.log(), "the refused edit of the separated name is not logged with its reason", result)
    odd = [os.path.join(d, n) for d, dirs, files in os.walk(game_dir.encode()) for n in dirs + files
           if b"\xc0" in n or LS.encode() in n or PS.encode() in n or b"\xc2\x85" in n]
    check(odd == [], "files or directories named with bytes that are no text or with separators: %r" % odd, result)
    check(seen["edit_plain"][0] == 200 and "update successful" in seen["edit_plain"][1],
          "a plain edit: %r" % (seen["edit_plain"],), result)
    with open(os.path.join(game_dir, "app", "real.rb")) as f:
        check(f.read() == "# edited through the server", "the plain edit was not written")


def prepare_and_talk(sb, port, seen, game_dir):
    os.symlink(sb.path("outside_target.rb"), os.path.join(game_dir, "app", "link.rb"))
    os.makedirs(os.path.join(game_dir, "app", "folder.rb"))
    with open(os.path.join(game_dir, "app", "real.rb"), "w") as f:
        f.write("# real\n")
    talk_tricks(sb, port, seen)


HANGS_ON_A_REQUEST = """
def tick args
  args.inputs.http_requests.each do |request|
    next unless request.uri == "/game/hang"
    $qvk.write_file("hanging.txt", "yes")
    loop { }
  end
end
"""


def send_request(port, uri):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET " + uri + b" HTTP/1.0\r\nHost: localhost\r\n\r\n")
    return s


def read_answer(s):
    """Everything the server sent until it closed; "reset" or "timeout" noted after it."""
    out = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
    except ConnectionResetError:
        out += b"<connection reset>"
    except socket.timeout:
        out += b"<no answer within 30 s>"
    finally:
        s.close()
    return out


def test_requests_waiting_when_a_hung_game_is_ended_by_force_are_answered_503(sb):
    # One request reaches the game, whose tick then never returns; the other comes while it hangs,
    # so the server never accepts it. SIGTERM: 5 s later the engine ends by force.
    e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    while True:
        port = listen_port()
        game = sb.game(main_rb=HANGS_ON_A_REQUEST,
                       files={"metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port})
        proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=e, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        up = our_server_up(sb, port, time.time() + 90)
        if up or not listen_failed(sb.path("logs", "testgame.log")):
            break
        # Another test took the port between its pick and the engine's bind: again on another one.
        proc.kill()
        proc.communicate()
        os.remove(sb.path("logs", "testgame.log"))
    try:
        check(up, "the server never accepted a connection")
        delivered = send_request(port, b"/game/hang")
        hanging = os.path.join(game, "hanging.txt")
        check(wait_until(lambda: os.path.exists(hanging), time.time() + 60), "the game never got the request")
        backlog = send_request(port, b"/velmor/nothing/")
        proc.send_signal(signal.SIGTERM)
        answers = {"handed to the game": read_answer(delivered), "sent while it hung": read_answer(backlog)}
        _, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    check(proc.returncode == 1, "exit status %r (a forced end)\n%s" % (proc.returncode, err.decode()))
    wrong = {name: answer for name, answer in answers.items()
             if not (answer.startswith(b"HTTP/1.0 503 ") and b"\r\n\r\nThe game's tick never returned" in answer)}
    check(not wrong, "not answered 503: %r" % wrong)
    check(file_holds(sb.path("logs", "testgame.log"), "Answered 2 waiting requests with 503: the engine is ending."),
          "the log says the waiting requests were answered")


# The game asks for a port that is no port, then for the server again: from its tick with a port of
# its own, or by leaving the start to webserver.enabled after a refusal in boot.
STARTS_AFTER_A_REFUSAL = """
def try_start(port)
  $qvk.start_server!(port: port)
rescue ArgumentError => e
  $qvk.append_file("refused.txt", e.message + "\\n")
end

def boot args
  try_start(%(refused)d) if %(in_boot)s
end

def tick args
  return if %(in_boot)s || Kernel.tick_count != 3
  try_start(%(refused)d)
  try_start(%(port)d)
end
"""


def test_a_refused_port_leaves_the_start_to_the_next_call_or_the_cvar(sb):
    log = sb.path("logs", "testgame.log")
    cases = [("start_server! again after port 99999", 99999, False),
             ("start_server! again after port 0", 0, False),
             ("webserver.enabled after port 99999 in boot", 99999, True)]
    for i, (what, refused, in_boot) in enumerate(cases):
        while True:
            port = listen_port()
            cvars = "webserver.enabled=true\nwebserver.port=%d\n" % port if in_boot else ""
            game = sb.game(name="game%d" % i, files={"metadata/cvars.txt": cvars}, main_rb=STARTS_AFTER_A_REFUSAL % {
                "refused": refused, "port": port, "in_boot": "true" if in_boot else "false"})
            seen = {}

            def talker():
                seen["up"] = our_server_up(sb, port, time.time() + 90)
                seen["done"] = True

            threading.Thread(target=talker, daemon=True).start()
            result = sb.run(game, timeout=120, quit_when=lambda: seen.get("done"))
            taken = listen_failed(log)
            os.remove(log)
            if not taken:
                break
            print("port %d was taken before the engine bound it; running again" % port)
        refusal = "The web server can't listen on port %d: a port is a whole number from 1 to 65535." % refused
        check(file_holds(os.path.join(game, "refused.txt"), refusal), "%s: the port was not refused" % what, result)
        check(seen.get("up"), "%s: no server on port %d after the refusal" % (what, port), result)


if __name__ == "__main__":
    main(collect(globals()))
