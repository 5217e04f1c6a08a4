"""The script input model under real keyboard and mouse input: the engine runs on an X server of its
own (Xvfb) and xdotool types and moves the pointer. The game prints what args.inputs tells it; the
test waits for each line in the log with a generous deadline before the next action."""
import contextlib
import os
import re
import shutil
import subprocess
import time

from harness import check, collect, main, wait_until

GAME = """
def tick args
  kb = args.inputs.keyboard
  m = args.inputs.mouse
  t = Kernel.tick_count
  puts "READY" if t == 5
  puts "DOWN a #{t}" if kb.key_down.a
  puts "HELD a #{t} #{kb.key_held.a}" if kb.key_held.a && !$held_reported
  $held_reported = true if kb.key_held.a
  puts "UP a #{t} down=#{kb.key_down.a} held=#{kb.key_held.a}" if kb.key_up.a
  puts "SHIFT HELD" if kb.key_held.shift && !$shift_reported
  $shift_reported = true if kb.key_held.shift
  if kb.key_down.exclamation_point
    puts "BANG one=#{!!kb.key_down.one} shift=#{!!(kb.key_down.shift || kb.key_held.shift)} char=#{kb.key_down.char}"
    $bangs = ($bangs || 0) + 1
    $bang_at = t
  end
  puts "AFTER BANG #{$bangs} held=#{kb.key_held.truthy_keys.sort.join(',')}" if $bang_at && t == $bang_at + 10
  puts "MOUSE #{m.x.to_i} #{m.y.to_i}" if m.moved
  puts "CLICK #{m.click.x.to_i} #{m.click.y.to_i}" if m.click
  puts "MUP" if m.up
  if m.wheel
    $wheel = ($wheel || 0) + m.wheel[:y]
    puts "WHEEL #{$wheel}"
  end
  $qvk.request_quit if kb.key_down.q || t > 3600
end
"""


class Display:
    def __init__(self, repeat=None):
        """repeat: None for a display without auto-repeat, else (delay, interval) in milliseconds."""
        r, w = os.pipe()
        # Without auto-repeat unless asked: on a loaded machine a key xdotool presses may stay down
        # longer than the repeat delay, and the server would type it twice.
        if repeat is None:
            repeat_args = ["-r"]
        else:
            repeat_args = ["r", "-ardelay", str(repeat[0]), "-arinterval", str(repeat[1])]
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"]
                                     + repeat_args,
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.time() + 60
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def xdo(display, *args):
    return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display.name),
                          capture_output=True, text=True, timeout=30)


def read_log(sb):
    path = sb.path("logs", "testgame.log")
    if not os.path.exists(path):
        return "(no log)"
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def wait_for(sb, pattern, deadline=90, start=0):
    """The first match of pattern in the game's log past offset start, waiting up to deadline seconds
    for it."""
    match = [None]

    def found():
        match[0] = re.search(pattern, read_log(sb)[start:])
        return match[0] is not None

    if wait_until(found, time.time() + deadline):
        return match[0]
    raise AssertionError("no %r in the log within %ss\n%s" % (pattern, deadline, read_log(sb)[start:]))


def start_on_display(sb, game, display, *engine_args):
    """Starts the engine (with engine_args after the game) on the Xvfb display, waits for the game's
    READY line and focuses its window; answers the process and the window id."""
    env = dict(os.environ, DISPLAY=display.name, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    proc = subprocess.Popen([sb.exe, game] + list(engine_args), cwd=sb.root, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(sb, r"\[Game\] READY")
        wid = [""]

        def window_found():
            wid[0] = xdo(display, "search", "--name", "Test Game").stdout.split("\n")[0].strip()
            return bool(wid[0])

        check(wait_until(window_found, time.time() + 60), "the game window is on the display")
        xdo(display, "windowfocus", "--sync", wid[0])
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return proc, wid[0]


@contextlib.contextmanager
def game_on_display(sb, main_rb=None, game=None, repeat=None, timeout=60):
    """A game (main_rb made into one, or the game directory given) on an Xvfb display of its own
    (repeat as for Display), focused and READY: yields the display and the window id, and waits up
    to timeout seconds for the game to end by itself (the test quits it) with exit code 0."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        raise AssertionError("Xvfb and xdotool are needed (tools/setup.sh installs them)")
    display = Display(repeat)
    proc = None
    try:
        proc, wid = start_on_display(sb, game or sb.game(main_rb=main_rb), display)
        yield display, wid
        proc.wait(timeout=timeout)
        check(proc.returncode == 0, "exit code %r" % proc.returncode)
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        display.close()


def test_real_keyboard_and_mouse_reach_args_inputs(sb):
    with game_on_display(sb, GAME) as (display, wid):
        xdo(display, "keydown", "a")
        down = int(wait_for(sb, r"DOWN a (\d+)").group(1))
        held = wait_for(sb, r"HELD a (\d+) (\d+)")
        check(int(held.group(1)) == down + 1 and int(held.group(2)) == down,
              "held from the tick after the press, stamped with the press tick: %s after %d" % (held.group(0), down))
        xdo(display, "keyup", "a")
        up = wait_for(sb, r"UP a (\d+) down=(\S+) held=(\S+)")
        check(int(up.group(1)) > down, "released after the press")

        # Shift first, 1 once the game holds it (a press and release within one step would be
        # gone before the tick: releases clear key_down before the game looks).
        xdo(display, "keydown", "shift")
        wait_for(sb, r"SHIFT HELD")
        xdo(display, "keydown", "1")
        bang = wait_for(sb, r"BANG ([^\r\n]*)")
        xdo(display, "keyup", "1")
        xdo(display, "keyup", "shift")
        check(bang.group(1) == "one=true shift=true char=!", "shift+1: " + bang.group(1))
        wait_for(sb, r"AFTER BANG 1 ")
        # A quick tap of Shift+1, all within one step: nothing it pressed stays held.
        xdo(display, "key", "--delay", "0", "shift+1")
        after = wait_for(sb, r"AFTER BANG 2 held=([^\r\n]*)")
        check(after.group(1) == "", "held after the Shift+1 tap: %r" % after.group(1))

        xdo(display, "mousemove", "--window", wid, "0", "0")
        wait_for(sb, r"MOUSE 0 719")
        xdo(display, "mousemove", "--window", wid, "1279", "719")
        wait_for(sb, r"MOUSE 1279 0")
        xdo(display, "mousemove", "--window", wid, "640", "360")
        wait_for(sb, r"MOUSE 640 359")  # window row 360 is grid row 719 - 360
        xdo(display, "click", "1")
        wait_for(sb, r"CLICK 640 359")
        wait_for(sb, r"MUP")
        xdo(display, "click", "--repeat", "2", "--delay", "1", "4")
        wait_for(sb, r"WHEEL 2")
        xdo(display, "keydown", "q")


# Prints the held names whenever they change, and the names released in each tick with what is
# held then.
MODIFIERS_GAME = """
def names(set)
  (set.truthy_keys - [:char, :raw_key]).sort.join(",")
end

def tick args
  kb = args.inputs.keyboard
  t = Kernel.tick_count
  puts "READY" if t == 5
  held = names(kb.key_held)
  puts "HELD #{held}" if held != $held
  $held = held
  up = names(kb.key_up)
  puts "UP #{up} HELD #{held}" unless up.empty?
  $qvk.request_quit if kb.key_down.q || t > 3600
end
"""


def test_letting_go_of_one_real_modifier_keeps_the_other_held(sb):
    with game_on_display(sb, MODIFIERS_GAME) as (display, _):
        # Each modifier held while the other is tapped stays held: the tap releases its own names,
        # and nothing else is released until the held one is let go.
        for held, tapped, held_names, tapped_names in (("Control_L", "Shift_L", "control,control_left", "shift,shift_left"),
                                                       ("Shift_L", "Control_L", "shift,shift_left", "control,control_left")):
            start = len(read_log(sb))
            xdo(display, "keydown", held)
            wait_for(sb, r"HELD %s\r?\n" % held_names, start=start)
            xdo(display, "key", tapped)
            up = wait_for(sb, r"UP ([^\r\n]*%s[^\r\n]*) HELD ([^\r\n]*)" % tapped_names.split(",")[1], start=start)
            check(up.groups() == (tapped_names, held_names), "%s tapped with %s held: %s" % (tapped, held, up.group(0)))
            xdo(display, "keyup", held)
            last = wait_for(sb, r"UP ([^\r\n]*%s[^\r\n]*) HELD ([^\r\n]*)" % held_names.split(",")[1], start=start)
            check(last.groups() == (held_names, ""), "%s let go: %s" % (held, last.group(0)))
            releases = re.findall(r"UP [^\r\n]*", read_log(sb)[start:])
            check(len(releases) == 2, "two releases, one per key: %r" % releases)
        xdo(display, "keydown", "q")


if __name__ == "__main__":
    main(collect(globals()))
