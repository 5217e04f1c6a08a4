#!/usr/bin/env python3
"""How well the real engine keeps its pace while it does work whose behaviour the end-to-end tests
check: ticks a second, gaps between ticks and the time a quit takes. Not a test: every figure here
depends on the machine and its load (the tests check the bounds that keep these figures, which no
load changes).

  bench/pacing/work.py [--exe PATH] [--rounds 1] [SCENARIO ...]

Scenarios (all of them when none is named):

  endless_body     ticks a second over two seconds without a transfer, then over four seconds of an
                   endless HTTP body from a local server, read by a receiver that adds up every byte;
  hostile_list     a device following a development server whose change list never ends: ticks a
                   second over four seconds before it polls the list and over five seconds of polling;
  slow_stdout      a game logging faster than its standard output is read, for eight seconds, then
                   quitting itself: how many ticks the log file fell behind the game at most, and the
                   seconds from the game's quit to the engine's end (50 lines of 80 characters a tick
                   read at 100 KB/s; 500 short lines a tick read at 400 KB/s);
  huge_line        seconds each way of logging (puts, log, log_info, $qvk.log_info, log_warn) took for
                   a 50 MB String and for a short one, and how late the next tick began;
  no_device_sound  without a playback device (sound mixed and discarded): seconds from starting a
                   sound of 0.5, 2 and 5 s to its end, and the longest gap between ticks meanwhile;
  long_replay      the longest time between two ticks while --replay reads a recording of 1.2 million
                   events (50 MB), against the same game without a replay.

Each run starts the engine under SDL's offscreen driver on a game in a temporary directory.
"""
import argparse
import http.server
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


class Sandbox:
    """A temporary directory holding a copy of the engine (its logs/ is the sandbox's own) and a game."""

    def __init__(self, exe, name, main_rb, files=None):
        self.root = tempfile.mkdtemp(prefix="velmor-work-%s-" % name)
        self.exe = os.path.join(self.root, "velmorandi")
        shutil.copy2(exe, self.exe)
        self.game = os.path.join(self.root, "game")
        for sub in ("app", "metadata"):
            os.makedirs(os.path.join(self.game, sub))
        self.write("app/main.rb", main_rb)
        self.write("metadata/game_metadata.txt",
                   "devid=bench\ndevtitle=Bench\ngameid=bench\ngametitle=Bench\nversion=0.1\n")
        shutil.copy2(os.path.join(ROOT, "mygame", "font.ttf"), os.path.join(self.game, "font.ttf"))
        for rel, content in (files or {}).items():
            self.write(rel, content)

    def write(self, rel, content):
        path = os.path.join(self.game, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def read(self, rel):
        try:
            with open(os.path.join(self.game, rel)) as f:
                return f.read()
        except OSError:
            return ""

    def start(self, *args, env=None, stdout=subprocess.DEVNULL):
        e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null")
        e.update(env or {})
        return subprocess.Popen([self.exe, self.game] + list(args), cwd=self.root, env=e, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=subprocess.DEVNULL)

    def run_until(self, done, *args, env=None, timeout=180):
        """Runs the engine until done() (then SIGTERM) or its own end; answers the exit status."""
        proc = self.start(*args, env=env)
        end = time.time() + timeout
        while proc.poll() is None and time.time() < end and not done():
            time.sleep(0.05)
        return finish(proc)

    def report(self, rel):
        """The key=value lines of a report the game wrote (empty before it wrote DONE)."""
        text = self.read(rel)
        if "DONE" not in text:
            return {}
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def finish(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return proc.returncode


# ---- endless_body ------------------------------------------------------------------------------

ENDLESS_BODY = """
BASE = "%s"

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

def tick args
  now = Time.now.to_f
  t = Kernel.tick_count
  $quiet_from = now if t == 1
  if t == 121
    $before = 120 / (now - $quiet_from)
    $start = now
    $sink = Sink.new
    $qvk.ffi_misc.http_get($sink, "#{BASE}/endless", nil)
  end
  return unless $start
  if now - $start >= 4 && !$during
    $during = (t - 121) / (now - $start)
    $sink.stop!
    $qvk.write_file("out.txt", "before=#{$before}\\nduring=#{$during}\\ntaken=#{$sink.bytes}\\nDONE")
  end
end
"""


def endless_server():
    """A server on 127.0.0.1 whose every answer is a 200 with a body that never ends."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    block = b"x" * 65536

    def serve(conn):
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                got = conn.recv(4096)
                if not got:
                    return
                head += got
            try:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")
                while True:
                    conn.sendall(block)
            except OSError:
                pass

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def endless_body(exe):
    port = endless_server()
    sb = Sandbox(exe, "endless", ENDLESS_BODY % ("http://127.0.0.1:%d" % port),
                 {"metadata/cvars.txt": "http.max_response_bytes=0\n"})
    try:
        status = sb.run_until(lambda: sb.report("out.txt"))
        got = sb.report("out.txt")
        if not got:
            return ["no report (status %r)" % status]
        return ["ticks/s before %.1f, during %.1f; the receiver took %.1f MB" % (
            float(got["before"]), float(got["during"]), int(got["taken"]) / 1e6)]
    finally:
        sb.remove()


# ---- hostile_list ------------------------------------------------------------------------------

class HostileRoutes(http.server.BaseHTTPRequestHandler):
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


HOSTILE_LIST = """
def tick args
  t = Kernel.global_tick_count
  $quiet_from = Time.now.to_f if t == 60
  $before = 240 / (Time.now.to_f - $quiet_from) if t == 300
  $from = Time.now.to_f if t == 330
  if t == 630
    $qvk.write_file("out.txt", "during=#{300 / (Time.now.to_f - $from)}\\nbefore=#{$before}\\nDONE")
  end
end
"""


def hostile_list(exe):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HostileRoutes)
    server.daemon_threads = True
    server.seen = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sb = Sandbox(exe, "hostile", HOSTILE_LIST, {
        "metadata/velmorandi_remote_hotload": "127.0.0.1\n",
        "metadata/cvars.txt": "webserver.port=%d\n" % server.server_address[1],
    })
    try:
        status = sb.run_until(lambda: sb.report("out.txt"))
        got = sb.report("out.txt")
        if not got:
            return ["no report (status %r)" % status]
        return ["ticks/s before %.1f, while the list streams in %.1f; %d polls of the list" % (
            float(got["before"]), float(got["during"]), server.seen.count("/velmor/changes/"))]
    finally:
        server.shutdown()
        sb.remove()


# ---- slow_stdout -------------------------------------------------------------------------------

# LINES puts a tick; the game writes the tick it is at every tick and quits itself at tick 480.
STEADY = """
PAD = "x" * PADDING

def tick args
  LINES.times { |i| puts "tick #{Kernel.tick_count} line #{i} #{PAD}" }
  $qvk.write_file("tick.txt", Kernel.tick_count.to_s)
  $qvk.request_quit if Kernel.tick_count == 480
end
"""
STEADY_LINE = re.compile(rb"\[Game\] tick (\d+) line (\d+) ")


class SlowReader(threading.Thread):
    """Reads a pipe at most CHUNK bytes, then a pause of PAUSE seconds, until it ends."""

    def __init__(self, pipe, chunk, pause):
        super().__init__(daemon=True)
        self.pipe, self.chunk, self.pause = pipe, chunk, pause
        self.bytes = 0

    def run(self):
        while True:
            got = os.read(self.pipe.fileno(), self.chunk)
            if not got:
                return
            self.bytes += len(got)
            time.sleep(self.pause)


def last_tick_in(path):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 65536))
            text = f.read()
    except OSError:
        return -1
    lines = STEADY_LINE.findall(text[:text.rfind(b"\r\n")])
    return int(lines[-1][0]) if lines else -1


def slow_stdout(exe):
    rows = []
    for name, lines, padding, chunk, pause in (
            ("50 lines of 80 characters a tick, read at 100 KB/s", 50, 60, 4096, 0.04),
            ("500 short lines a tick, read at 400 KB/s", 500, 0, 16384, 0.04)):
        sb = Sandbox(exe, "stdout", STEADY.replace("LINES", str(lines)).replace("PADDING", str(padding)))
        log = os.path.join(sb.root, "logs", "bench.log")
        try:
            proc = sb.start(stdout=subprocess.PIPE)
            reader = SlowReader(proc.stdout, chunk, pause)
            reader.start()
            behind = []
            end = time.time() + 180
            tick = -1
            while proc.poll() is None and time.time() < end:
                tick = int(sb.read("tick.txt") or -1)
                if tick >= 480:
                    break
                if tick > 0:
                    behind.append(tick - last_tick_in(log))
                time.sleep(0.1)
            quit_at = time.time()
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
            took = time.time() - quit_at
            status = finish(proc)
            rows.append("%s: the log file at most %d ticks behind the game (%d samples); the engine ended %.2f s "
                        "after the game quit, status %r" % (name, max(behind or [0]), len(behind), took, status))
        finally:
            sb.remove()
    return rows


# ---- huge_line ---------------------------------------------------------------------------------

# Each way of logging, with a 50 MB String and with a short one, one call every 10 ticks once the
# String is made: the call's time and how late the tick after it began.
HUGE_LINE = """
WAYS = [
  ["puts", ->(t) { puts t }],
  ["log", ->(t) { log t }],
  ["log_info", ->(t) { log_info t }],
  ["$qvk.log_info", ->(t) { $qvk.log_info t }],
  ["log_warn", ->(t) { log_warn t }],
]

def tick args
  now = Time.now.to_f
  if Kernel.tick_count == 20
    big = "y" * 50_000_000
    short = "y" * 100
    $calls = WAYS.flat_map { |name, call| [["#{name} 50 MB", call, big], ["#{name} 100 bytes", call, short]] }
    $results = []
  end
  return unless $calls
  if $after
    $results << "#{$name}=#{$took} #{now - $after}"
    $after = nil
  elsif !$calls.empty? && Kernel.tick_count % 10 == 0
    $name, call, text = $calls.shift
    start = Time.now.to_f
    call.call(text)
    $after = Time.now.to_f
    $took = $after - start
  elsif $calls.empty? && !$done
    $done = true
    $qvk.write_file("out.txt", ($results + ["DONE"]).join("\\n"))
  end
end
"""


def huge_line(exe):
    sb = Sandbox(exe, "huge", HUGE_LINE)
    try:
        status = sb.run_until(lambda: sb.report("out.txt"))
        got = sb.report("out.txt")
        if not got:
            return ["no report (status %r)" % status]
        rows = []
        for name, figures in got.items():
            took, late = (float(x) for x in figures.split())
            rows.append("%-26s the call %.4f s, the next tick began %.4f s after it" % (name + ":", took, late))
        return rows
    finally:
        sb.remove()


# ---- no_device_sound ---------------------------------------------------------------------------

def tone_wav(seconds, rate=44100):
    """A 16-bit mono WAV of a 440 Hz tone."""
    frames = int(rate * seconds)
    data = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(frames))
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


LENGTHS = (0.5, 2.0, 5.0)

# Plays the sounds one after the other: from the tick it adds one to the first tick its key is gone,
# in seconds, and the longest gap between ticks meanwhile.
NO_DEVICE_SOUND = """
SOUNDS = %s

def tick args
  now = Time.now.to_f
  $gap = [$gap || 0.0, now - $last].max if $last && $added
  $last = now
  return if Kernel.tick_count < 10
  if $added && !args.audio[:tone]
    ($results ||= []) << "#{$length}=#{now - $added} #{$gap}"
    $added = nil
  end
  return if $added
  if SOUNDS.empty?
    $qvk.write_file("out.txt", ($results + ["DONE"]).join("\\n")) unless $done
    $done = true
    return
  end
  $length = SOUNDS.shift
  args.audio[:tone] = { input: "sounds/#{$length}.wav" }
  $added = now
  $gap = 0.0
end
"""


def no_device_sound(exe):
    files = {"sounds/%s.wav" % length: tone_wav(length) for length in LENGTHS}
    sb = Sandbox(exe, "sound", NO_DEVICE_SOUND % repr(list(LENGTHS)), files)
    conf = os.path.join(sb.root, "alsoft.conf")
    with open(conf, "w") as f:
        f.write("[general]\ndrivers=no-such-driver\n")
    try:
        status = sb.run_until(lambda: sb.report("out.txt"),
                              env={"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "no-such-driver"})
        got = sb.report("out.txt")
        if not got:
            return ["no report (status %r)" % status]
        rows = []
        for length, figures in got.items():
            took, gap = (float(x) for x in figures.split())
            rows.append("a sound of %s s ended after %.3f s (%.2f times its length); longest gap between ticks "
                        "%.3f s" % (length, took, took / float(length), gap))
        return rows
    finally:
        sb.remove()


# ---- long_replay -------------------------------------------------------------------------------

GAPS = """
def tick args
  now = Time.now.to_f
  $gap = [$gap || 0, now - $last].max if $last
  $last = now
  replaying = $recording.is_replaying?
  if (replaying && Kernel.tick_count >= 30) || (!replaying && Kernel.global_tick_count >= 60)
    $qvk.write_file("out.txt", "gap=#{$gap}\\nreplaying=#{replaying}\\nDONE") unless $written
    $written = true
  end
end
"""


def recorded_lines(count):
    """Four events a tick: mouse moves, keys, text and the wheel."""
    lines = []
    for i in range(count):
        tick, kind = divmod(i, 4)
        if kind == 0:
            lines.append("[:mouse_move, %d, %d, 2, %d, %d]" % (i % 1280, i % 720, i + 1, tick))
        elif kind == 1:
            lines.append("[:key_%s_raw, %d, 0, 2, %d, %d]" % ("down" if tick % 2 else "up", 119, i + 1, tick))
        elif kind == 2:
            lines.append('[:textinput, "w, [x]", nil, 1, %d, %d]' % (i + 1, tick))
        else:
            lines.append("[:mouse_wheel, 0, -1, false, 3, %d, %d]" % (i + 1, tick))
    return lines


def long_replay(exe):
    entries = recorded_lines(1200000)
    text = "replay_version 2.1\nstopped_at %d\nseed 5\nrecorded_at then\n" % (len(entries) // 4 + 10) + \
           "\n".join(entries) + "\n"
    sb = Sandbox(exe, "replay", GAPS, {"long.txt": text})
    rows = []
    try:
        for label, args in (("without a replay", ()), ("with --replay long.txt", ("--replay", "long.txt"))):
            out = os.path.join(sb.game, "out.txt")
            if os.path.exists(out):
                os.remove(out)
            status = sb.run_until(lambda: sb.report("out.txt"), *args, timeout=240)
            got = sb.report("out.txt")
            if not got:
                rows.append("%s: no report (status %r)" % (label, status))
                continue
            rows.append("%s: the longest time between two ticks %.3f s" % (label, float(got["gap"])))
        rows.append("(the file: %.1f MB, %d events)" % (len(text) / 1e6, len(entries)))
        return rows
    finally:
        sb.remove()


SCENARIOS = {
    "endless_body": endless_body,
    "hostile_list": hostile_list,
    "slow_stdout": slow_stdout,
    "huge_line": huge_line,
    "no_device_sound": no_device_sound,
    "long_replay": long_replay,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "velmorandi"))
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("scenario", nargs="*", metavar="SCENARIO", help=", ".join(SCENARIOS))
    opts = ap.parse_args()
    unknown = [name for name in opts.scenario if name not in SCENARIOS]
    if unknown:
        ap.error("no scenario %s (there are: %s)" % (", ".join(unknown), ", ".join(SCENARIOS)))
    exe = os.path.abspath(opts.exe)
    for r in range(opts.rounds):
        for name in opts.scenario or list(SCENARIOS):
            print("round %d, %s:" % (r + 1, name), flush=True)
            for row in SCENARIOS[name](exe):
                print("  " + row, flush=True)


if __name__ == "__main__":
    sys.exit(main())
