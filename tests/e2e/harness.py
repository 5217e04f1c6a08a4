"""End-to-end harness: runs the real velmorandi executable on game directories made by a test.

Each test gets a fresh sandbox directory holding a hard link of the executable (so the engine's base
directory, its working directory and its logs/ are private to the test) and the game directories it
writes. Tests are plain functions `test_*(sb)`; `main()` runs them and prints 'N passed, N failed'.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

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

    def run(self, *args, timeout=60, quit_after=None, env=None, cwd=None):
        """Starts the engine. quit_after: seconds after which SIGTERM asks it to quit (a platform quit)."""
        e = dict(os.environ)
        e.setdefault("SDL_VIDEODRIVER", "offscreen")
        e.setdefault("SDL_AUDIODRIVER", "dummy")
        e.update(env or {})
        proc = subprocess.Popen([self.exe] + list(args), cwd=cwd or self.root, env=e,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if quit_after is not None:
            try:
                proc.wait(timeout=quit_after)
            except subprocess.TimeoutExpired:
                proc.send_signal(signal.SIGTERM)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            raise AssertionError("engine did not end within %ss\nstdout:\n%s\nstderr:\n%s"
                                 % (timeout, out.decode(errors="replace"), err.decode(errors="replace")))
        return Result(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), self)


def check(cond, msg, result=None):
    if not cond:
        raise AssertionError(msg + ("\n" + repr(result) if result is not None else ""))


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
