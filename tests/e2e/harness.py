"""End-to-end harness: runs the real velmorandi executable on game directories made by a test.

Each test gets a fresh sandbox directory holding a hard link of the executable (so the engine's base
directory, its working directory and its logs/ are private to the test) and the game directories it
writes. Tests are plain functions `test_*(sb)`; `main()` runs them and prints 'N passed, N failed'.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import struct
import sys
import tempfile
import time
import traceback
import zlib

EXE = None
DEFAULT_METADATA = {
    "devid": "testdev",
    "devtitle": "Test Developer",
    "gameid": "testgame",
    "gametitle": "Test Game",
    "version": "0.1",
}


class Result:
    def __init__(self, returncode, stdout, stderr, sandbox):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.sandbox = sandbox

    def log(self, name="testgame.log", base=None):
        path = os.path.join(base or self.sandbox.root, "logs", name)
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def __repr__(self):
        return "rc=%r\n--- stdout\n%s\n--- stderr\n%s" % (self.returncode, self.stdout, self.stderr)


class Sandbox:
    def __init__(self, root):
        self.root = root
        self.exe = os.path.join(root, "velmorandi")
        try:
            os.link(EXE, self.exe)
        except OSError:
            shutil.copy2(EXE, self.exe)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, rel, content):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(p, mode) as f:
            f.write(content)
        return p

    def game(self, name="game", main_rb="def tick args\nend\n", metadata=None, files=None):
        """Writes a game directory below the sandbox and returns its absolute path."""
        meta = dict(DEFAULT_METADATA)
        if metadata is not None:
            meta.update(metadata)
        lines = "".join("%s=%s\n" % (k, v) for k, v in meta.items() if v is not None)
        self.write(os.path.join(name, "metadata", "game_metadata.txt"), lines)
        if main_rb is not None:
            self.write(os.path.join(name, "app", "main.rb"), main_rb)
        font = os.environ.get("VELMOR_TEST_FONT", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
        if os.path.exists(font) and not (files and "font.ttf" in files):
            shutil.copy2(font, self.path(name, "font.ttf"))
        for rel, content in (files or {}).items():
            self.write(os.path.join(name, rel), content)
        return self.path(name)

    def run(self, *args, timeout=60, quit_when=None, quit_after=None, env=None, cwd=None, user=None,
            quit_signal=signal.SIGTERM):
        """Starts the engine and waits for it to end (quit_when gets timeout seconds; its end, three times that).
        quit_when: a function polled while the engine runs; once it answers true, quit_signal (SIGTERM)
        asks the engine to quit (a platform quit). Waiting for the condition a test checks keeps a
        loaded machine from failing it; a condition never met ends in the signal at the deadline.
        quit_after: seconds after which the signal is sent; a fixed wait, for runs that check no state.
        user: a user id to run the engine as (with the group of the same number), for a test run as root."""
        e = dict(os.environ)
        e.setdefault("SDL_VIDEODRIVER", "offscreen")
        e.setdefault("SDL_AUDIODRIVER", "dummy")
        e.update(env or {})
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        proc = subprocess.Popen([self.exe] + list(args), cwd=cwd or self.root, env=e,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **as_user)
        self.proc = proc  # for quit_when conditions that look at the running process
        deadline = time.time() + timeout
        if quit_when is not None:
            # Leave the engine time to quit in order before the overall deadline.
            wait_until(lambda: proc.poll() is not None or quit_when(), deadline - min(15, timeout / 3))
            if proc.poll() is None:
                proc.send_signal(quit_signal)
        elif quit_after is not None:
            try:
                proc.wait(timeout=quit_after)
            except subprocess.TimeoutExpired:
                proc.send_signal(quit_signal)
        # Only a backstop against an engine that never ends, which no check relies on: a machine
        # many times oversubscribed takes several times as long for a whole run, so it allows that.
        backstop = deadline + 2 * timeout
        try:
            out, err = proc.communicate(timeout=max(1, backstop - time.time()))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            raise AssertionError("engine did not end within %ss\nstdout:\n%s\nstderr:\n%s"
                                 % (3 * timeout, out.decode(errors="replace"), err.decode(errors="replace")))
        return Result(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), self)

    def log_has(self, *texts, name="testgame.log", base=None):
        """A quit_when condition: the log file holds every text."""
        path = os.path.join(base or self.root, "logs", name)
        return lambda: file_holds(path, *texts)


# The render drivers this machine can run offscreen (SDL_RENDER_DRIVER); the default is OpenGL.
_drivers = {}


def driver_works(sb, driver):
    """Whether the engine starts and draws under this render driver here (asked once a run)."""
    if driver not in _drivers:
        game = sb.game(name="probe_" + driver, main_rb="""
def tick args
  $qvk.write_file("drawn.txt", "yes") if Kernel.tick_count == 5
end
""")
        r = sb.run(game, timeout=60, env={"SDL_RENDER_DRIVER": driver},
                   quit_when=lambda: os.path.exists(os.path.join(game, "drawn.txt")))
        log = ""
        try:
            log = r.log()
        except OSError:
            pass
        _drivers[driver] = os.path.exists(os.path.join(game, "drawn.txt")) and ("SDL renderer backend: %s" % driver) in log
    return _drivers[driver]


def wait_until(cond, deadline, interval=0.05):
    """Polls cond until it answers true (True) or the deadline (time.time() value) passes (False)."""
    while time.time() < deadline:
        if cond():
            return True
        time.sleep(interval)
    return bool(cond())


def file_holds(path, *texts):
    """True when the file exists and holds every text (bytes compared as UTF-8)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return all(t.encode() in data for t in texts)


def run_until_done(sb, game, name, timeout, failure):
    """Runs the game until the file NAME it writes in its directory ends its report with DONE (the
    engine is then asked to quit); checks the report came, with FAILURE as the message. Answers the
    run's result and the report's text."""
    out = os.path.join(game, name)
    r = sb.run(game, timeout=timeout, quit_when=lambda: file_holds(out, "DONE"))
    check(file_holds(out, "DONE"), failure, r)
    with open(out) as f:
        return r, f.read()


def run_plan(sb, game, result, plan, *switches):
    """Runs the game with its plan.txt holding PLAN until it wrote the file RESULT in its directory
    (removed first); checks it did, and answers the file's text and the run's result."""
    sb.write(os.path.join(os.path.basename(game), "plan.txt"), plan)
    path = os.path.join(game, result)
    if os.path.exists(path):
        os.remove(path)
    r = sb.run(game, *switches, timeout=120, quit_when=lambda: os.path.exists(path))
    check(r.returncode == 0 and os.path.exists(path), "%r %s: the run wrote %s" % (plan, switches, result), r)
    with open(path) as f:
        return f.read(), r


def rss_kib(pid):
    """Resident memory of a running process in KiB (0 once it has ended)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def game_ticks(game):
    """The tick count a game wrote to ticks.txt in its directory (0 before it wrote one)."""
    try:
        with open(os.path.join(game, "ticks.txt")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


# A sanitized build (tools/test-sanitized.sh sets ASAN_OPTIONS) keeps freed memory in quarantine and
# adds shadow memory, about two and a half times the resident memory of a plain build in these
# tests: bounds on resident memory are multiplied by RSS_FACTOR there. How fast something happens
# is a figure of the machine and its load, measured in bench/, not bounded in a test.
SANITIZED = "ASAN_OPTIONS" in os.environ
RSS_FACTOR = 3 if SANITIZED else 1


def listen_port():
    """A loopback port for an engine to listen on, free when asked. Taken below the system's range of
    ephemeral ports: every bind to port 0 and every outgoing connection on this machine (another
    test's clients among them) takes its port from that range, so only another test's own pick can
    take this one before the engine binds it; listen_failed tells, and the test runs again."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    while True:
        port = random.randint(max(1024, low // 2), low - 1)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


# What the engine logs when its development server could bind no address: the port was taken.
LISTEN_FAILED = ("Address already in use", "Failed to create a listen socket on any reasonable interface.")


def listen_failed(log_path):
    """Whether the engine that wrote this log could not listen because its port was taken meanwhile."""
    return file_holds(log_path, *LISTEN_FAILED)


class PeakRss:
    """The highest resident memory (KiB) of a sandbox's running engine that sample() saw; call it
    from a quit_when condition."""

    def __init__(self, sb):
        self.sb = sb
        self.kib = 0

    def sample(self):
        proc = getattr(self.sb, "proc", None)
        if proc is not None:
            self.kib = max(self.kib, rss_kib(proc.pid))
        return self.kib


class MemoryPlateau:
    """Whether a running engine's resident memory stops growing, judged against the ticks the game ran,
    not the time they took: a loaded machine runs fewer ticks a second, not different ones. Call done()
    from a quit_when condition (it samples, and answers true once the run is judged), then check().

    From the tick warmup on, the ticks are cut into windows of window_ticks. The first window is the
    baseline; each later one, once the game ran past it, is compared with all before it: the memory
    has reached its plateau when the window's highest sample is within tolerance (of the first sample)
    of the highest before it. A leak grows in every window, so none is flat; a
    one-time cost (a glyph page made for a warning drawn when the game runs slowly, an allocator arena
    a busy machine makes the threads open) raises one window only, and the next is flat."""

    def __init__(self, sb, ticks, warmup, window_ticks, windows=5, tolerance=0.03, every=0.25):
        self.sb, self.ticks, self.warmup, self.window_ticks = sb, ticks, warmup, window_ticks
        self.windows, self.tolerance, self.every = windows, tolerance, every
        self.first_tick = None
        self.started = None  # time.time() of the first sample
        self.samples = []    # (seconds since the first sample, tick, KiB)
        self.judged = 0      # windows judged so far (the baseline counts as one)
        self.flat_at = None  # the window found flat

    def window(self, tick):
        return (tick - self.first_tick) // self.window_ticks

    def highest(self, first, end):
        """The highest sample of windows first .. end - 1 (0 when there is none)."""
        return max([kib for _, t, kib in self.samples if first <= self.window(t) < end] or [0])

    def done(self):
        t = self.ticks()
        if self.first_tick is None:
            if t < self.warmup:
                return False
            self.first_tick, self.started = t, time.time()
        now = time.time() - self.started
        if not self.samples or now - self.samples[-1][0] >= self.every:
            self.samples.append((now, t, rss_kib(self.sb.proc.pid)))
        # A window is judged once the game has run past it.
        while self.flat_at is None and self.judged < self.windows and self.window(t) > self.judged:
            if self.judged > 0 and self.highest(self.judged, self.judged + 1) <= (
                    self.highest(0, self.judged) + self.tolerance * self.samples[0][2]):
                self.flat_at = self.judged
            self.judged += 1
        return self.flat_at is not None or self.judged == self.windows

    def curve(self):
        """The highest sample of each window run, in MB."""
        return ", ".join("%.1f" % (self.highest(k, k + 1) / 1024.0) for k in range(max(self.judged, 1)))

    def check(self, what, result):
        check(self.first_tick is not None, "%s: the game never reached tick %d" % (what, self.warmup), result)
        check(self.judged >= 2, "%s: the game ran %d ticks past tick %d, not the %d of two windows" % (
            what, self.samples[-1][1] - self.first_tick, self.first_tick, 2 * self.window_ticks), result)
        check(self.flat_at is not None,
              "%s: resident memory grew in each of %d windows of %d ticks after tick %d (the highest of each: %s MB; "
              "flat is within %.0f%% of the first sample, %.1f MB)" % (
                  what, self.judged - 1, self.window_ticks, self.first_tick, self.curve(), 100 * self.tolerance,
                  self.samples[0][2] / 1024.0), result)


def png_complete(path):
    """A quit_when condition: a PNG file written to its end (the IEND chunk is there)."""
    return lambda: file_holds(path, "IEND")


def check(cond, msg, result=None):
    if not cond:
        raise AssertionError(msg + ("\n" + repr(result) if result is not None else ""))


def png_bytes(rows):
    """An 8-bit RGBA PNG of rows of (r, g, b, a) tuples (top row first)."""
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def png_solid(w, h, rgba):
    """A w x h PNG filled with one RGBA colour."""
    return png_bytes([[tuple(rgba)] * w for _ in range(h)])


def read_png(path):
    """(w, h, rows of RGBA tuples, top row first) of a non-interlaced PNG of any colour type and bit depth
    up to 8 (grey, RGB, palette with tRNS, grey+alpha, RGBA) or 16 (reduced to 8)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG" % path)
    pos, idat, palette, trns = 8, b"", [], b""
    w = h = depth = color = interlace = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) + (255,) for i in range(0, len(body) - 2, 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if interlace:
        raise ValueError("%s: interlaced PNGs are not read" % path)
    samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    bits = samples * depth
    bpp = max(1, bits // 8)             # filter distance in bytes
    stride = (w * bits + 7) // 8
    raw = zlib.decompress(idat)
    for i, (r, g, b, _) in enumerate(palette):
        if i < len(trns):
            palette[i] = (r, g, b, trns[i])
    key = struct.unpack(">%dH" % (len(trns) // 2), trns) if color in (0, 2) and trns else None
    rows, prev = [], bytearray(stride)
    for y in range(h):
        base = y * (stride + 1)
        ftype, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if depth == 16:
            vals = list(struct.unpack(">%dH" % (w * samples), bytes(line)))
        elif depth == 8:
            vals = list(line)
        else:
            per = 8 // depth
            mask = (1 << depth) - 1
            vals = [(line[i // per] >> (8 - depth * (i % per + 1))) & mask for i in range(w * samples)]
        row = []
        for x in range(w):
            s = vals[x * samples:(x + 1) * samples]
            if color == 3:
                row.append(palette[s[0]] if s[0] < len(palette) else (0, 0, 0, 255))
                continue
            alpha = 255
            if key is not None and tuple(s) == tuple(key[:samples]):
                alpha = 0
            scale = (lambda v: v >> 8) if depth == 16 else (lambda v: v * 255 // ((1 << depth) - 1))
            s = [scale(v) for v in s]
            if color == 0:
                row.append((s[0], s[0], s[0], alpha))
            elif color == 2:
                row.append((s[0], s[1], s[2], alpha))
            elif color == 4:
                row.append((s[0], s[0], s[0], s[1]))
            else:
                row.append(tuple(s))
        rows.append(row)
    return w, h, rows


def near(actual, expected, tolerance=3):
    """True when every channel of actual is within tolerance of expected."""
    return len(actual) == len(expected) and all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def main(tests):
    global EXE
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("-k", default="")
    opts = ap.parse_args()
    EXE = os.path.abspath(opts.exe)
    base = os.path.join(os.path.dirname(EXE), "e2e-sandboxes")
    os.makedirs(base, exist_ok=True)
    passed = failed = 0
    for name, fn in tests:
        if opts.k and opts.k not in name:
            continue
        root = tempfile.mkdtemp(prefix=name + "-", dir=base)
        started = time.time()
        try:
            fn(Sandbox(root))
            passed += 1
            shutil.rmtree(root, ignore_errors=True)
            print("PASS %s (%.1fs)" % (name, time.time() - started))
        except Exception:
            failed += 1
            print("FAIL %s (sandbox kept: %s)" % (name, root))
            traceback.print_exc(file=sys.stdout)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or passed == 0 else 0)


def collect(module_globals):
    return sorted((n, f) for n, f in module_globals.items() if n.startswith("test_") and callable(f))
