"""Source backups and remote hot reload on the real executable. A development engine runs its game in
one sandbox; the test edits that game's app/main.rb and the app/lib/enemy.rb it requires together, and
the engine's hot reload writes the backups of both below its base directory. The development routes
(boot time, change list, backup copies) are answered either by that engine's own development server or
by a small local server reading the same files. A second engine, the device, runs another copy of the
game in its own sandbox with metadata/velmorandi_remote_hotload naming 127.0.0.1: it must fetch both
changes, write them over its own files and run the new tick."""
import os
import re
import shutil
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

import harness
from harness import RSS_FACTOR, PeakRss, check, collect, file_holds, listen_port, main, wait_until

# The game's main file requires a second one; an edit changes both at once.
OLD_MAIN = "require 'app/lib/enemy.rb'\n\ndef tick args\nend\n"
OLD_ENEMY = "def enemy_version\n  1\nend\n"
NEW_ENEMY = "def enemy_version\n  2\nend\n"

# Runs on both machines once it arrives: each writes the marker into its own game directory, once
# the new version of the required file arrived too.
NEW_MAIN = """require 'app/lib/enemy.rb'

def tick args
  return if $wrote_marker || enemy_version != 2
  $qvk.write_file("ran_new_tick.txt", "new tick at #{Kernel.global_tick_count}")
  $wrote_marker = true
end
"""
EDITED = {"app/main.rb": NEW_MAIN, "app/lib/enemy.rb": NEW_ENEMY}


class BackupRoutes(BaseHTTPRequestHandler):
    """The development server's answers for remote hot reload, read from a base directory's backups:
    /velmor/boot/ and /velmor/changes/ answer boot.txt and the change list, and a URI ending in .rb
    answers tmp/src_backup/ plus the URI without its leading /velmor/, decoded. A missing file is an
    empty 200."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        uri = self.path.split("?")[0]
        backups = os.path.join(self.server.base, "tmp", "src_backup")
        self.server.seen.append(uri)
        if uri.endswith(".rb"):
            relative = unquote(re.sub(r"^/+(velmor/+)?", "", uri))
        elif uri in ("/velmor/boot/", "/velmor/boot"):
            relative = "boot.txt"
        elif uri in ("/velmor/changes/", "/velmor/changes"):
            relative = "src_backup_changes.txt"
        else:
            self.answer(404, b"not found: " + uri.encode())
            return
        path = os.path.normpath(os.path.join(backups, relative))
        body = b""
        if path.startswith(backups + os.sep) and os.path.isfile(path):
            with open(path, "rb") as f:
                body = f.read()
        self.answer(200, body)

    def answer(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve_backups(base):
    server = ThreadingHTTPServer(("127.0.0.1", 0), BackupRoutes)
    server.daemon_threads = True
    server.base = base
    server.seen = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def in_background(fn):
    box = {}

    def run():
        try:
            box["result"] = fn()
        except Exception as e:  # reported by the caller
            box["error"] = e

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, box


def list_field(path):
    """A path as the change list writes it: ",", "%", control characters and a blank at either end as
    "%" and two hexadecimal digits."""
    out = ""
    for i, c in enumerate(path):
        plain = " " <= c != "\x7f" and c not in ",%" and not (c == " " and i in (0, len(path) - 1))
        out += c if plain else "%%%02X" % ord(c)
    return out


def run_development_and_device(sb, port, dev_files=None, main_rb=OLD_MAIN, sources=None, edited=EDITED,
                               runs_new_tick=True):
    """Runs both engines until the device ran the new tick (or, when the edit brings none, holds the
    edited files), or the deadline; answers what the test checks: both sandboxes, both results and
    the seconds from the edit to the device's copy. sources: the game's files besides app/main.rb;
    edited: the files the edit writes on the development machine."""
    sources = {"app/lib/enemy.rb": OLD_ENEMY} if sources is None else sources
    dev_game = sb.game(main_rb=main_rb, files=dict(dev_files or {}, **sources))
    os.makedirs(sb.path("device"), exist_ok=True)
    device = harness.Sandbox(sb.path("device"))
    device_game = device.game(main_rb=main_rb, files=dict(sources, **{
        "metadata/velmorandi_remote_hotload": "127.0.0.1\n",
        "metadata/cvars.txt": "webserver.port=%d\nlog.level=spam\n" % port,
    }))
    device_ran = os.path.join(device_game, "ran_new_tick.txt")
    device_log = device.path("logs", "testgame.log")
    boot_txt = sb.path("tmp", "src_backup", "boot.txt")
    changes_txt = sb.path("tmp", "src_backup", "src_backup_changes.txt")
    done = threading.Event()
    timing = {}

    def edit_when_both_are_up():
        # The device has booted against the development machine's boot time; then the edit.
        if not wait_until(lambda: file_holds(device_log, "Looking for changes after: "), time.time() + 120):
            return
        timing["edited"] = time.time()
        for path, text in edited.items():
            full = os.path.join(dev_game, path)
            # (A file the edit makes is new: nothing watches it yet.)
            before = os.stat(full).st_mtime if os.path.exists(full) else None
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            # The watch tells a change by the file's time in whole seconds and its size: an edit of
            # the same size in the second the game wrote the file would go unseen, as it would for
            # an editor saving twice in one second.
            if before is not None and int(os.stat(full).st_mtime) <= int(before):
                os.utime(full, (before + 1, before + 1))
        # Where the device's log stood when the development machine's change list first named both
        # edits: the polls after it are what the device needed to fetch the copies.
        if wait_until(lambda: file_holds(changes_txt, *(", " + list_field(path) for path in edited)), time.time() + 120):
            timing["listed_at"] = os.path.getsize(device_log)
        copied = lambda: all(os.path.isfile(os.path.join(device_game, path)) and read(os.path.join(device_game, path)) == text
                             for path, text in edited.items())
        if wait_until(copied, time.time() + 120):
            timing["copied"] = time.time()
        if runs_new_tick:
            wait_until(lambda: os.path.exists(device_ran), time.time() + 60)
        # The device's own hot reload backs up what it wrote.
        device_changes = device.path("tmp", "src_backup", "src_backup_changes.txt")
        wait_until(lambda: file_holds(device_changes, *(", " + list_field(path) for path in edited)), time.time() + 60)
        done.set()

    dev_thread, dev_box = in_background(
        lambda: sb.run(dev_game, timeout=260, quit_when=done.is_set))
    wait_until(lambda: os.path.exists(boot_txt), time.time() + 120)
    editor = threading.Thread(target=edit_when_both_are_up, daemon=True)
    editor.start()
    device_result = device.run(device_game, timeout=240, quit_when=done.is_set)
    done.set()
    dev_thread.join(270)
    check("error" not in dev_box, "development engine: %r" % dev_box.get("error"))
    return {
        "dev": dev_box.get("result"), "device": device_result, "dev_game": dev_game,
        "device_sb": device, "device_game": device_game, "timing": timing,
    }


def check_remote_reload(sb, run):
    device, r = run["device_sb"], run["device"]
    device_log = r.log(base=device.root)
    check(r.returncode == 0, "device exit code", r)
    check(run["dev"] is not None and run["dev"].returncode == 0, "development engine exit code", run["dev"])
    timing = run["timing"]
    check("edited" in timing, "the device booted against the development machine\n" + device_log, r)
    check("copied" in timing, "the device's app/main.rb and app/lib/enemy.rb became the edited files\n" + device_log, r)
    # The device polls the change list every 60 of its ticks: the copies come with the first poll that
    # sees the edits listed. Counted in polls, not seconds, so a loaded machine's (or a sanitized
    # build's) slow ticks do not count against it; the one poll sent before the list changed may be
    # written to the log after that moment, and one more may be in flight while the copies are fetched.
    check("listed_at" in timing, "the development machine listed the edits", r)
    with open(device.path("logs", "testgame.log"), "rb") as f:
        after_listing = f.read()[timing["listed_at"]:].decode("utf-8", "replace")
    writes = [after_listing.find("* REMOTE HOTLOAD INFO: writing file " + path) for path in EDITED]
    check(min(writes) >= 0, "both writes logged after the edits were listed\n" + after_listing, r)
    polls = [l for l in after_listing[:max(writes)].splitlines()
             if "Attempting http_get of" in l and "velmor/changes/" in l]
    check(len(polls) <= 3, "the device polled the change list %d times before fetching the copies:\n%s"
          % (len(polls), "\n".join(polls)), r)
    check(os.path.exists(os.path.join(run["device_game"], "ran_new_tick.txt")), "the device ran the new tick", r)
    for path in EDITED:
        check("* REMOTE HOTLOAD INFO: writing file " + path in device_log, path + ": write logged\n" + device_log, r)

    # The development machine's backups of the edit: both files, although the reload of app/main.rb
    # is what loaded the new app/lib/enemy.rb.
    backups = sb.path("tmp", "src_backup")
    boot = int(read(os.path.join(backups, "boot.txt")).strip())
    changes = read(os.path.join(backups, "src_backup_changes.txt"))
    m = re.fullmatch(r"tmp/src_backup/src_backup_app_main\.rb, (\d+), app/main\.rb\n"
                     r"tmp/src_backup/src_backup_app_lib_enemy\.rb, (\d+), app/lib/enemy\.rb", changes)
    check(m is not None, "change list %r" % changes)
    page = read(os.path.join(backups, "src_backup_changes.html"))
    for (path, text), at in zip(EDITED.items(), (int(m.group(1)), int(m.group(2)))):
        name = "src_backup_" + path.replace("/", "_").replace(".rb", "")
        check(at >= boot, "%s changed at %d, booted at %d" % (path, at, boot))
        check(read(os.path.join(backups, name + ".rb")) == text, path + ": latest copy")
        day = time.strftime("%Y-%m-%d", time.localtime(at))
        check(read(os.path.join(backups, "archived", day, "%s_%d.rb" % (name, at))) == text, path + ": archive copy")
        check('<a href="/%s.rb">%s</a>' % (name, path) in page, path + ": change page\n" + page)
        # The device's own hot reload backed up the copy it wrote.
        check(read(device.path("tmp", "src_backup", name + ".rb")) == text, path + ": the device's backup")
    for name in ("src_backup.css", "src_backup_index.html"):
        check(os.path.getsize(os.path.join(backups, name)) > 0, name)


def test_device_fetches_a_development_edit_from_the_backup_routes(sb):
    server = serve_backups(sb.root)
    run = run_development_and_device(sb, server.server_address[1])
    server.shutdown()
    check_remote_reload(sb, run)
    fetched = [uri for uri in server.seen if uri.endswith(".rb")]
    check(sorted(fetched) == ["/velmor/src_backup_app_lib_enemy.rb", "/velmor/src_backup_app_main.rb"],
          "each copy is fetched once, at one slash: %r" % server.seen)


def test_device_fetches_a_development_edit_from_the_development_server(sb):
    """Two engines on loopback: the development engine serves its own backups."""
    port = listen_port()
    run = run_development_and_device(sb, port, dev_files={
        "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port,
    })
    check_remote_reload(sb, run)


# Two source files whose paths differ only in "/" against "_": each must keep a copy of its own on
# the development machine, and the device must write each from its own copy.
COLLIDING_MAIN = "require 'app/a_b.rb'\nrequire 'app/a/b.rb'\n\ndef tick args\nend\n"
COLLIDING = {"app/a_b.rb": 'def a_underscore_b_version; "AUB1"; end\n',
             "app/a/b.rb": 'def a_slash_b_version; "ASB1"; end\n'}
COLLIDING_EDITED = {"app/a_b.rb": 'def a_underscore_b_version; "AUB2"; end\n',
                    "app/a/b.rb": 'def a_slash_b_version; "ASB2"; end\n'}


def check_device_holds(run, edited):
    """Both engines ended well, the device booted against the development machine and its files are the
    edited ones; answers the device's log."""
    device_log = run["device"].log(base=run["device_sb"].root)
    check(run["dev"] is not None and run["dev"].returncode == 0, "development engine exit code", run["dev"])
    check(run["device"].returncode == 0, "device exit code", run["device"])
    check("edited" in run["timing"], "the device booted against the development machine\n" + device_log)
    for path, text in edited.items():
        full = os.path.join(run["device_game"], path)
        held = read(full) if os.path.isfile(full) else None
        check(held == text, "the device's %s holds %r\n%s" % (path, held, device_log))
    return device_log


def test_two_paths_differing_in_slash_and_underscore_keep_their_own_copies(sb):
    port = listen_port()
    run = run_development_and_device(sb, port, dev_files={
        "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port,
    }, main_rb=COLLIDING_MAIN, sources=COLLIDING, edited=COLLIDING_EDITED, runs_new_tick=False)
    check_device_holds(run, COLLIDING_EDITED)
    # Each path's copy holds its own text on both machines, and the change list names them apart.
    changes = read(sb.path("tmp", "src_backup", "src_backup_changes.txt"))
    copies = dict((line.split(", ")[2], line.split(", ")[0]) for line in changes.splitlines())
    check(sorted(copies) == sorted(COLLIDING_EDITED) and len(set(copies.values())) == 2, "change list %r" % changes)
    for path, text in COLLIDING_EDITED.items():
        check(read(sb.path(copies[path])) == text, "%s: the development copy %s" % (path, copies[path]))
        check(read(run["device_sb"].path(copies[path])) == text, "%s: the device's own backup" % path)


# Paths with a "," in them: a plain one, and a directory whose name reads like the rest of a change
# line (copy, time, path) naming app/main.rb with a time far ahead. Each must reach the device as its
# own file, and nothing may reach the device's app/main.rb but that file's own text.
COMMA_MAIN = ("require 'app/a_b.rb'\nrequire 'app/c,d.rb'\nrequire 'app/a_b.rb,1900000000,app/main.rb'\n\n"
              "def tick args\nend\n")
COMMA_SOURCES = {"app/a_b.rb": "def a_b_version; 1; end\n", "app/c,d.rb": "def c_d_version; 1; end\n",
                 "app/a_b.rb,1900000000,app/main.rb": "def odd_version; 1; end\n"}
COMMA_NEW_MAIN = COMMA_MAIN.replace("def tick args\nend\n", """def tick args
  return if $wrote_marker || [a_b_version, c_d_version, odd_version] != [2, 2, 2]
  $qvk.write_file("ran_new_tick.txt", "new tick")
  $wrote_marker = true
end
""")
COMMA_EDITED = {"app/a_b.rb": "def a_b_version; 2; end\n", "app/c,d.rb": "def c_d_version; 2; end\n",
                "app/a_b.rb,1900000000,app/main.rb": "def odd_version; 2; end\n", "app/main.rb": COMMA_NEW_MAIN}


def test_paths_with_commas_reach_the_device_as_their_own_files(sb):
    port = listen_port()
    run = run_development_and_device(sb, port, dev_files={
        "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port,
    }, main_rb=COMMA_MAIN, sources=COMMA_SOURCES, edited=COMMA_EDITED)
    device_log = check_device_holds(run, COMMA_EDITED)
    check(os.path.exists(os.path.join(run["device_game"], "ran_new_tick.txt")), "the device ran the new tick\n" + device_log)
    check("Skipping line" not in device_log and "left out of the change list" not in run["dev"].log(),
          "a line of the change list was not one entry\n" + device_log, run["dev"])
    # One line per file, each path written so that it reads back whole.
    changes = read(sb.path("tmp", "src_backup", "src_backup_changes.txt")).splitlines()
    keys = sorted(line.split(", ")[2] for line in changes)
    check(keys == sorted(list_field(path) for path in COMMA_EDITED) and all(line.count(",") == 2 for line in changes),
          "change list %r" % changes)


# A new file and the require that loads it, saved together (the new file first): the development
# engine loads app/boss.rb for the first time through the reload of app/main.rb, and the device must
# get both, and run the new tick without a LoadError on the way.
BOSS_MAIN = """require 'app/boss.rb'

def tick args
  return if $wrote_marker || boss_version != 1
  $qvk.write_file("ran_new_tick.txt", "new tick")
  $wrote_marker = true
end
"""
BOSS_EDITED = {"app/boss.rb": "def boss_version\n  1\nend\n", "app/main.rb": BOSS_MAIN}


def test_a_newly_required_file_reaches_the_device_with_the_file_that_requires_it(sb):
    port = listen_port()
    run = run_development_and_device(sb, port, dev_files={
        "metadata/cvars.txt": "webserver.enabled=true\nwebserver.port=%d\n" % port,
    }, main_rb="def tick args\nend\n", sources={}, edited=BOSS_EDITED)
    device_log = check_device_holds(run, BOSS_EDITED)
    check(os.path.exists(os.path.join(run["device_game"], "ran_new_tick.txt")), "the device ran the new tick\n" + device_log)
    check("LoadError" not in device_log and "does not exist" not in device_log,
          "the device loaded app/main.rb before app/boss.rb was there\n" + device_log)
    # The development machine's change list and backups hold the new file, and so do the device's.
    backups = sb.path("tmp", "src_backup")
    changes = read(os.path.join(backups, "src_backup_changes.txt"))
    check(re.fullmatch(r"tmp/src_backup/src_backup_app_main\.rb, \d+, app/main\.rb\n"
                       r"tmp/src_backup/src_backup_app_boss\.rb, \d+, app/boss\.rb", changes) is not None,
          "change list %r" % changes)
    for name, path in (("src_backup_app_boss.rb", "app/boss.rb"), ("src_backup_app_main.rb", "app/main.rb")):
        check(read(os.path.join(backups, name)) == BOSS_EDITED[path], "the development copy of " + path)
        check(read(run["device_sb"].path("tmp", "src_backup", name)) == BOSS_EDITED[path], "the device's copy of " + path)


def test_a_change_list_naming_control_characters_writes_no_such_file_on_the_device(sb):
    """A development machine (here a small server reading the sandbox's backups) lists paths holding
    a line feed and an escape sequence, and one plain file after them."""
    server = serve_backups(sb.root)
    evil = {"app/evil6\n.rb": "src_backup_app_evil6.rb", "app/\x1b[2Jevil7.rb": "src_backup_app_evil7.rb"}
    lines = ["tmp/src_backup/%s, 2, %s" % (copy, list_field(path)) for path, copy in evil.items()]
    lines.append("tmp/src_backup/src_backup_app_good.rb, 2, app/good.rb")
    sb.write("tmp/src_backup/boot.txt", "1")
    sb.write("tmp/src_backup/src_backup_changes.txt", "\n".join(lines))
    for copy in list(evil.values()) + ["src_backup_app_good.rb"]:
        sb.write("tmp/src_backup/" + copy, "def %s; end\n" % copy[:-3])
    os.makedirs(sb.path("device"), exist_ok=True)
    device = harness.Sandbox(sb.path("device"))
    game = device.game(files={
        "metadata/velmorandi_remote_hotload": "127.0.0.1\n",
        "metadata/cvars.txt": "webserver.port=%d\nlog.level=spam\n" % server.server_address[1],
    })
    good = os.path.join(game, "app", "good.rb")
    r = device.run(game, timeout=120, quit_when=lambda: os.path.exists(good))
    server.shutdown()
    check(os.path.exists(good), "the device never wrote the plain file of the list", r)
    made = [n for n in os.listdir(os.path.join(game, "app")) if any(ord(c) < 32 or ord(c) == 127 for c in n)]
    check(made == [], "the device made files named %r" % made, r)
    log = r.log(base=device.root)
    for shown in ("app/evil6\\n.rb", "app/\\e[2Jevil7.rb"):
        check(log.count("Not updating %s (" % shown) == 1 and "holding a control character" in log,
              "the refusal of %s is logged once with its reason\n%s" % (shown, log), r)
    check(not any("evil" in uri for uri in server.seen), "the device asked for a refused copy: %r" % server.seen, r)


class HostileRoutes(BaseHTTPRequestHandler):
    """A development server gone bad: a boot time, then a change list that never ends."""
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        uri = self.path.split("?")[0]
        self.server.seen.append(uri)
        if uri.startswith("/velmor/boot"):
            body = b"1\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.end_headers()
        line = b"tmp/src_backup/src_backup_app_main.rb, 2, app/main.rb\n" * 1024
        try:
            while True:
                self.wfile.write(line)
        except OSError:
            pass


# The device's resident memory while the change list streams in: the engine's own use (about
# 160 MiB in these runs) and the 1 MiB list limit the client cancels at, plus what one tick
# delivers. Before the bounds it grew by hundreds of MiB a second.
DEVICE_RSS_BOUND_KIB = 400 * 1024 * RSS_FACTOR


def test_a_hostile_change_list_neither_freezes_the_device_nor_fills_memory(sb):
    server = ThreadingHTTPServer(("127.0.0.1", 0), HostileRoutes)
    server.daemon_threads = True
    server.seen = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The device ticks through five seconds of polling (every 60 ticks from global tick 360), noting
    # the most of the list any one tick saw arrive since the tick before. How many ticks a second it
    # keeps meanwhile is a figure of the machine as much as of the engine: bench/pacing/work.py
    # hostile_list measures it.
    game = sb.game(main_rb="""
def tick args
  client = $remote_hotload_client && $remote_hotload_client.client
  request = client && client.state[:http_changes]
  data = request && request[:response_data]
  size = data.is_a?(String) ? data.bytesize : 0
  $most = [$most || 0, size - $size].max if request && request.equal?($request)
  $request = request
  $size = size
  $qvk.write_file("ticked.txt", "most=#{$most}\\nDONE") if Kernel.global_tick_count == 630
end
""", files={
        "metadata/velmorandi_remote_hotload": "127.0.0.1\n",
        "metadata/cvars.txt": "webserver.port=%d\nlog.level=spam\n" % server.server_address[1],
    })
    ticked = os.path.join(game, "ticked.txt")
    peak = PeakRss(sb)

    def finished():
        polls = server.seen.count("/velmor/changes/")
        return peak.sample() > 4 * DEVICE_RSS_BOUND_KIB or (file_holds(ticked, "DONE") and polls >= 3)

    r = sb.run(game, timeout=180, quit_when=finished)
    server.shutdown()
    check(peak.kib <= DEVICE_RSS_BOUND_KIB, "resident memory reached %d KiB" % peak.kib, r)
    check(file_holds(ticked, "DONE"), "the device stopped ticking: %r" % server.seen, r)
    most = int(read(ticked).split("\n")[0].split("=")[1] or 0)
    print("the most of the list one tick saw arrive: %d bytes" % most)
    # What keeps the device's tick rate: each simulation step hands over at most 1 MiB and one 8 KiB
    # piece of a body, and a tick sees the steps since the tick before: one or two on schedule, and
    # after a stall at most the 15 the simulation catches up back to back besides. Without the bound
    # one tick took all that had arrived (64 MiB, where http.max_response_bytes ended the request).
    check(0 < most <= 17 * (1024 * 1024 + 8 * 1024), "one tick saw %d bytes of the list arrive" % most, r)
    check(server.seen.count("/velmor/changes/") >= 3,
          "each oversized list was given up and asked for again: %r" % server.seen, r)


# The file a run is started with (--eval, --test) requires a helper none of the game's files loads:
# both are loaded after boot, as a new file a reload brings would be, but neither was saved.
STARTUP_FILES = {
    "setup.rb": "require 'ci/helper.rb'\nputs \"SETUP #{helper_value}\"\n",
    "ci/helper.rb": "def helper_value\n  41\nend\n",
    "check_tests.rb": "require 'ci/helper.rb'\ndef test_helper args, assert\n  assert.equal! helper_value, 41\nend\n",
}
TICKS_ON = "def tick args\n  $qvk.write_file('ticked.txt', 'yes') if Kernel.tick_count == 30\nend\n"


def test_the_file_a_run_starts_with_is_backed_up_only_once_it_is_saved(sb):
    """Not at the start of an --eval or --test run: only a save while the game runs makes a copy."""
    backups = sb.path("tmp", "src_backup")
    changes = os.path.join(backups, "src_backup_changes.txt")

    def copies():
        found = []
        for folder, _, names in os.walk(backups):
            found += [os.path.relpath(os.path.join(folder, n), backups) for n in names if n.endswith(".rb")]
        return sorted(found)

    for switches in (["--eval", "setup.rb", "--no-tick"], ["--test", "check_tests.rb"]):
        shutil.rmtree(backups, ignore_errors=True)
        game = sb.game(name="game_" + switches[0].strip("-"), main_rb=TICKS_ON, files=STARTUP_FILES)
        r = sb.run(game, *switches, timeout=120)
        check(r.returncode == 0, "%s: exit code" % switches, r)
        check(copies() == [] and not os.path.exists(changes),
              "%s: backups made at the start: %r\n%s" % (switches, copies(), read(changes) if os.path.exists(changes) else ""), r)

    # A ticking --eval run: nothing at the start, the copy and the line once setup.rb is saved.
    shutil.rmtree(backups, ignore_errors=True)
    game = sb.game(name="game_ticking", main_rb=TICKS_ON, files=STARTUP_FILES)
    seen = {}
    saved = "require 'ci/helper.rb'\nputs \"SETUP AGAIN #{helper_value + 1}\"\n"

    def edit_then_reloaded():
        if "before" not in seen:
            if not os.path.exists(os.path.join(game, "ticked.txt")):
                return False
            seen["before"] = (copies(), os.path.exists(changes))
            with open(os.path.join(game, "setup.rb"), "w") as f:
                f.write(saved)
            return False
        return file_holds(sb.path("logs", "testgame.log"), "SETUP AGAIN 42") and file_holds(changes, "setup.rb")

    r = sb.run(game, "--eval", "setup.rb", timeout=120, quit_when=edit_then_reloaded)
    check(r.returncode == 0, "ticking --eval: exit code", r)
    check("before" in seen, "the game never ticked 30 times\n" + r.log(), r)
    check(seen["before"] == ([], False), "backups made at the start of a ticking --eval run: %r" % (seen["before"],), r)
    check(file_holds(sb.path("logs", "testgame.log"), "SETUP AGAIN 42"), "the saved setup.rb never ran\n" + r.log(), r)
    check(re.fullmatch(r"tmp/src_backup/src_backup_setup\.rb, \d+, setup\.rb", read(changes)) is not None,
          "change list after the save: %r" % read(changes), r)
    check(read(os.path.join(backups, "src_backup_setup.rb")) == saved, "the copy is the saved version", r)
    check("src_backup_ci_helper.rb" not in copies(), "the helper was not saved: %r" % copies(), r)


def test_a_marker_file_of_blanks_leaves_remote_hot_reload_off_and_says_how_to_turn_it_on(sb):
    """What the log and the screen say must be what the client does."""
    port = listen_port()
    main_rb = """
def tick args
  return unless Kernel.global_tick_count == 90
  client = $remote_hotload_client && $remote_hotload_client.client
  $qvk.write_file("done.txt", "client=#{!client.nil?}\\nnotice=#{$qvk.last_notification.inspect}\\nDONE")
end
"""
    for text, on in (("", False), (" \n\t\r\n", False), ("127.0.0.1\n", True)):
        game = sb.game(name="game_%d" % len(text), main_rb=main_rb, files={
            "metadata/velmorandi_remote_hotload": text, "metadata/cvars.txt": "webserver.port=%d\n" % port})
        done = os.path.join(game, "done.txt")
        r = sb.run(game, timeout=120, quit_when=lambda: file_holds(done, "DONE"))
        check(file_holds(done, "DONE"), "%r: the game never reached its report" % text, r)
        log = r.log()
        check(("Remote Hotload: yes" if on else "Remote Hotload: no") in log, "%r: start-up lines\n%s" % (text, log), r)
        explained = "metadata/velmorandi_remote_hotload is empty, so remote hot reload is off. To turn it on, " \
                    "write the development machine's address into it (such as 192.168.1.20)."
        check((explained in log) != on, "%r: the log says how to turn it on\n%s" % (text, log), r)
        notice = '"Remote hotload enabled."' if on else "nil"
        check(file_holds(done, "client=%s\nnotice=%s" % (str(on).lower(), notice)), "%r: %s" % (text, read(done)), r)


def test_a_production_run_ignores_the_remote_hot_reload_marker(sb):
    """A spoofed server on the player's network must not replace a released game's code."""
    server = serve_backups(sb.root)
    os.makedirs(sb.path("tmp", "src_backup"), exist_ok=True)
    with open(sb.path("tmp", "src_backup", "boot.txt"), "w") as f:
        f.write("1")
    # Past the client's first change-list poll (global tick 360) had it been running.
    main_rb = """
def tick args
  return unless Kernel.global_tick_count == 420
  client = $remote_hotload_client && $remote_hotload_client.client
  $qvk.write_file("done.txt", "client=#{client.inspect}\\nDONE")
end
"""
    for how in ("marker file", "--production"):
        name = "game_" + how.strip("-").replace(" ", "_")
        files = {
            "metadata/velmorandi_remote_hotload": "127.0.0.1\n",
            "metadata/cvars.txt": "webserver.port=%d\n" % server.server_address[1],
        }
        args = []
        if how == "marker file":
            files["metadata/velmorandi_production_build"] = ""
        else:
            args = ["--production"]
        game = sb.game(name=name, main_rb=main_rb, files=files)
        data_home = sb.path("xdg_" + name)
        os.makedirs(data_home)
        written = os.path.join(data_home, "Test Game")
        done = os.path.join(written, "done.txt")
        r = sb.run(game, *args, timeout=120, quit_when=lambda: file_holds(done, "DONE"),
                   env={"XDG_DATA_HOME": data_home, "HOME": sb.root})
        check(file_holds(done, "DONE"), "%s: the game never reached its report" % how, r)
        log = r.log(base=written)
        check("Production Build: yes" in log and "Remote Hotload: no" in log, "%s: start-up lines\n%s" % (how, log), r)
        check(log.count("metadata/velmorandi_remote_hotload is ignored") == 1, "%s: one line says why\n%s" % (how, log), r)
        check(file_holds(done, "client=nil"), "%s: a remote hot reload client was made" % how, r)
        check(server.seen == [], "%s: the game asked the server %r" % (how, server.seen), r)
    server.shutdown()


if __name__ == "__main__":
    main(collect(globals()))
