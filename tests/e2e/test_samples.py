"""The sample games under samples/ on the real executable: each runs headless without an error line in
its log, and screenshots taken through a small --eval wrapper show what the sample is about: the
particle fountain's rising particles, the tile map scrolled as one render target drawn once, pong's
paddles, moving ball and score in the game's own TrueType font, the platformer played by a simulated
controller and the keyboard, and the shooting gallery played with the mouse."""
import os
import re
import shutil

from harness import check, collect, main, near, read_png
from wav_measure import read_wav, rms, segments

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")

# Runs before the first tick: asks for a screenshot at each given tick (the runtime's after-tick work
# adds it to the game's outputs), logs what the line given for that tick says, and ends the run after
# the last one.
WRAPPER = """
SHOTS = %(shots)r
def $qvk.tick_qvk_engine_after
  t = Kernel.tick_count
  if SHOTS.include?(t)
    @args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot_#{t}.png", a: 255 }
    puts "AT #{t}: #{%(report)s}"
  end
  super
  request_quit if t > SHOTS.max + 5
end
"""


def run_sample(sb, name, shots, report='""', env=None, drive=""):
    """Copies samples/NAME into the sandbox, runs it until the last shot; answers (px functions by tick,
    the report line logged at each shot tick). DRIVE is Ruby loaded with the wrapper before the first
    tick: the input a player would give."""
    game = sb.path(name)
    shutil.copytree(os.path.join(SAMPLES, name), game)
    sb.write(os.path.join(name, "shots.rb"), WRAPPER % {"shots": shots, "report": report} + drive)
    r = sb.run(game, "--eval", "shots.rb", timeout=90, env=env)
    check(r.returncode == 0, "%s: exit code" % name, r)
    log = r.log(name + ".log")
    errors = [line for line in log.splitlines() if "EXCEPTION" in line or line.startswith("! [")]
    check(not errors, "%s: error lines in the log: %r" % (name, errors), r)
    check(not os.path.exists(sb.path("logs", "exceptions")), "%s: an exception was written" % name, r)
    pxs, reports = {}, {}
    for t in shots:
        w, h, rows = read_png(os.path.join(game, "shot_%d.png" % t))
        check((w, h) == (1280, 720), "%s: screenshot is %dx%d" % (name, w, h))
        # Grid coordinates: y up from the bottom row.
        pxs[t] = (lambda rows: lambda x, y: rows[719 - y][x])(rows)
        found = re.search(r"\[Game\] AT %d: (.*)" % t, log)
        check(found, "%s: no report for tick %d" % (name, t), r)
        reports[t] = found.group(1).strip()
    return pxs, reports


def test_particles_rise_from_the_nozzle_over_the_basin(sb):
    pxs, _ = run_sample(sb, "particles", [150])
    px = pxs[150]
    check(near(px(5, 400), (12, 16, 32, 255)) and near(px(1270, 300), (12, 16, 32, 255)), "background")
    check(near(px(440, 10), (40, 60, 90, 255)) and near(px(835, 30), (40, 60, 90, 255)), "basin")

    def particle(p):  # blue-white water over the dark background, whatever the particle's alpha
        return p[2] >= 90 and p[2] > p[0] + 30 and not near(p, (12, 16, 32, 255), 10) and not near(
            p, (40, 60, 90, 255), 10)

    bands = {}
    for y in range(60, 660, 2):
        for x in range(300, 980, 2):
            if particle(px(x, y)):
                bands[y // 150] = bands.get(y // 150, 0) + 1
    # 2,000 particles of 3 to 6 pixels, sampled on every fourth pixel: thousands of hits, and the
    # fountain reaches from just above the nozzle to well over half the screen's height.
    check(sum(bands.values()) > 1500, "particle pixels: %r" % bands)
    check(all(bands.get(b, 0) > 50 for b in (0, 1, 2, 3)), "particles in every height band: %r" % bands)


def test_tile_map_is_one_render_target_drawn_once_and_scrolled(sb):
    report = '"drawn at #{@args.state.map_drawn_at} camera #{@args.state.camera_x} #{@args.state.camera_y}"'
    pxs, reports = run_sample(sb, "tilemap", [100, 160], report)
    cams = {}
    for t, text in reports.items():
        found = re.match(r"drawn at (\d+) camera (\d+) (\d+)", text)
        check(found, "report %r" % text)
        check(found.group(1) == "0", "the map was drawn in the first tick only: %r" % text)
        cams[t] = (int(found.group(2)), int(found.group(3)))
    dx, dy = cams[160][0] - cams[100][0], cams[160][1] - cams[100][1]
    check(dx > 50 and dy > 50, "the camera moved: %r" % cams)

    # A map point seen at screen (x, y) at tick 100 is at (x - dx, y - dy) at tick 160. Compared outside
    # the minimap (top right) and the caption (bottom left), where both screenshots show the map.
    def on_map(x, y):
        return not (x >= 930 and y >= 500) and not (x < 430 and y < 45)

    same = differ = 0
    colours = set()
    for y in range(dy, 720, 7):
        for x in range(dx, 1280, 7):
            if not (on_map(x, y) and on_map(x - dx, y - dy)):
                continue
            a, b = pxs[100](x, y), pxs[160](x - dx, y - dy)
            colours.add(a)
            if near(a, b, 2):
                same += 1
            else:
                differ += 1
    check(same > 2000 and differ <= same // 100, "scrolled map matches: %d same, %d differ" % (same, differ))
    # Water, sand, grass and the trees and rocks: the tile set, not one colour or the missing-image pattern.
    tiles = [(30, 70, 150), (50, 110, 190), (220, 200, 130), (70, 150, 60)]
    seen = [t for t in tiles if any(near(c, t + (255,), 2) for c in colours)]
    check(len(seen) >= 3, "tile colours seen: %r of %d colours" % (seen, len(colours)))
    # The minimap is the same texture scaled down: it holds map colours too.
    mini = {pxs[100](x, y) for x in range(960, 1260, 10) for y in range(530, 710, 10)}
    check(sum(1 for t in tiles if any(near(c, t + (255,), 30) for c in mini)) >= 3, "minimap colours")


def ink(px, left, right, bottom, top, colour, tolerance=40):
    """Grid points of the given colour inside the box."""
    return [(x, y) for y in range(bottom, top) for x in range(left, right) if near(px(x, y), colour, tolerance)]


def test_pong_plays_itself_with_its_score_in_the_games_font(sb):
    report = '"#{@args.state.left[:score]} #{@args.state.right[:score]}"'
    pxs, reports = run_sample(sb, "pong", [100, 115], report)
    px = pxs[100]
    check(near(px(300, 200), (16, 24, 20, 255)), "background")
    paddle = (240, 240, 220, 255)
    for left, right in ((40, 56), (1224, 1240)):
        column = [y for y in range(720) if near(px((left + right) // 2, y), paddle, 3)]
        check(column and max(column) - min(column) == 109 and len(column) == 110,
              "a 110-pixel paddle at x %d: %r" % (left, column[:1] + column[-1:]))
    ball = (255, 200, 60, 255)
    spots = {}
    for t in (100, 115):
        spot = ink(pxs[t], 60, 1220, 0, 720, ball, 3)
        check(len(spot) == 256, "tick %d: one 16x16 ball, %d pixels" % (t, len(spot)))
        spots[t] = min(spot)
    check(spots[100] != spots[115], "the ball moved: %r" % spots)

    # Both scores are 0 this early (no ball can have crossed a paddle's line yet). The score font is a
    # monospaced bold face whose zero has a dot in its middle; the default font's zero is hollow there.
    check(reports[100] == "0 0", "scores at tick 100: %r" % reports[100])
    for left, right in ((500, 620), (660, 780)):
        digit = ink(px, left, right, 560, 720, paddle)
        check(len(digit) > 300, "score digit between x %d and %d: %d pixels" % (left, right, len(digit)))
        xs, ys = [x for x, _ in digit], [y for _, y in digit]
        check(55 <= max(ys) - min(ys) <= 80, "a 96-pixel face: ink height %d" % (max(ys) - min(ys)))
        cx, cy = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
        check(near(px(cx, cy), paddle, 60), "the zero's dot at %r: %r" % ((cx, cy), px(cx, cy)))
        check(near(px(cx, cy + 18), (16, 24, 20, 255), 30), "hollow above the dot: %r" % (px(cx, cy + 18),))


def test_audio_demo_is_heard_and_lists_its_entries(sb):
    # The mixer writes to a WAV file; the melody streams from tick 0 and blips start every second.
    wav = sb.path("mix.wav")
    conf = sb.write("alsoft.conf", "[general]\ndrivers=wave\n[wave]\nfile=%s\n" % wav)
    report = '"#{@args.audio.keys.sort.join(\',\')}"'
    pxs, reports = run_sample(sb, "audio_demo", [130], report,
                              env={"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "wave"})
    check("melody" in reports[130].split(","), "the melody entry plays at tick 130: %r" % reports[130])
    rate, samples = read_wav(wav)
    # The file starts when the device opens, before the game has loaded: a loaded machine takes
    # seconds to get to tick 0, which started the first sound.
    sounds = segments(rate, samples)
    check(sounds, "sound was mixed: %d samples" % len(samples))
    first = sounds[0][0]
    check(len(samples) >= (first + 1.0) * rate,
          "a second was mixed after the first sound at %.3f s: %d samples" % (first, len(samples)))
    # The game's tick feeds the stream a tenth of a second at a time, so ticks a loaded machine holds
    # back break the melody into pieces; a blip lasts an eighth of a second, so a sound longer than
    # three of them is the melody, and some stretch of it must come unbroken.
    # Each note fades out to nothing over its last few milliseconds: gaps that short join.
    melody = [(start, end) for start, end in segments(rate, samples, min_gap=0.05) if end - start >= 0.375]
    check(melody, "the melody is heard: no sound of 0.375 s or more: %r" % sounds[:20])
    start, end = max(melody, key=lambda s: s[1] - s[0])
    loud = rms(rate, samples, start, end)
    check(loud > 0.02, "the melody is heard: rms %.4f from %.3f s to %.3f s" % (loud, start, end))
    px = pxs[130]
    lines = ink(px, 180, 900, 560, 610, (200, 220, 255, 255), 60)
    check(len(lines) > 100, "the entry list is drawn: %d pixels" % len(lines))


def test_platformer_runs_and_jumps_for_a_simulated_controller_and_the_keyboard(sb):
    # The simulated controller of docs/input.md, shipped beside the sample: right from tick 30 to 120,
    # A (jump) at 60, left from 140 to 200. The keyboard's Space jumps once more at tick 186.
    with open(os.path.join(SAMPLES, "platformer", "simulated_pad.rb")) as f:
        pad = f.read()
    with open(os.path.join(SAMPLES, "..", "docs", "input.md")) as f:
        docs = f.read()
    block = re.search(r"^```ruby # not run: samples/platformer/simulated_pad.rb.*?\n(.*?)^```", docs, re.S | re.M)
    check(block and block.group(1) == pad, "the shipped simulated_pad.rb is the one in docs/input.md")
    keyboard = """
$qvk.schedule_callback(186) { $qvk.key_down_raw(32, 0) }
$qvk.schedule_callback(187) { $qvk.key_up_raw(32, 0) }
"""
    report = ('"#{@args.state.player[:x].round} #{@args.state.player[:y].round} #{@args.state.collected} '
              '#{@args.state.jumps}"')
    pxs, reports = run_sample(sb, "platformer", [25, 55, 75, 125, 200], report, drive=pad + keyboard)
    at = {}
    for t, text in reports.items():
        at[t] = tuple(int(v) for v in text.split())
    check(at[25][:2] == (100, 40), "standing at the start: %r" % (at[25],))
    check(at[55][0] > at[25][0] + 100 and at[55][1] == 40, "ran right with the stick held: %r" % (at[55],))
    check(at[75][1] > 100 and at[75][3] == 1, "jumped for A: %r" % (at[75],))
    check(at[125][0] > at[55][0] + 200 and at[125][1] == 40, "landed further right: %r" % (at[125],))
    check(at[200][0] < at[125][0] - 200, "ran back left: %r" % (at[200],))
    check(at[200][2] >= 1, "collected the coin on the floor on the way back: %r" % (at[200],))
    check(at[200][1] > 100 and at[200][3] == 2, "jumped for Space: %r" % (at[200],))
    for t in (75, 125):
        x, y = at[t][0], at[t][1]
        check(near(pxs[t](x + 8, y + 8), (230, 90, 80, 255)), "tick %d: the player is drawn where it is" % t)
    check(near(pxs[25](300, 178), (150, 120, 80, 255)), "a ledge: %r" % (pxs[25](300, 178),))


def test_shooting_gallery_aims_fires_and_hits_with_the_mouse(sb):
    # The pointer goes to the second target (420, 600 in grid coordinates, 120 from the top), a click
    # fires; later the wheel makes the shots bigger and holding the button keeps firing.
    drive = """
$qvk.schedule_callback(20) { $qvk.mouse_move(420, 120) }
$qvk.schedule_callback(25) { $qvk.mouse_button_pressed(1) }
$qvk.schedule_callback(26) { $qvk.mouse_button_up(1) }
$qvk.schedule_callback(62) { $qvk.mouse_move(1000, 420) }
$qvk.schedule_callback(63) { $qvk.mouse_wheel(0, 3) }
$qvk.schedule_callback(70) { $qvk.mouse_button_pressed(1) }
$qvk.schedule_callback(100) { $qvk.mouse_button_up(1) }
"""
    report = ('"#{@args.state.score} #{@args.state.fired} #{@args.state.shot_size} '
              '#{@args.inputs.mouse.x.round} #{@args.inputs.mouse.y.round}"')
    pxs, reports = run_sample(sb, "shooting_gallery", [24, 60, 110], report, drive=drive)
    at = {t: [int(v) for v in text.split()] for t, text in reports.items()}
    check(at[24] == [0, 0, 12, 420, 600], "pointer on the target, nothing fired yet: %r" % at[24])
    check(near(pxs[24](420 + 10, 600), (120, 255, 140, 255)), "the crosshair follows the pointer")
    check(near(pxs[24](420 - 28, 600), (220, 70, 70, 255)), "the target under it")
    check(at[60][:2] == [1, 1], "one shot, one hit: %r" % at[60])
    check(at[110][2] == 18 and at[110][1] >= 4, "bigger shots, several while the button was held: %r" % at[110])
    shots = ink(pxs[110], 640, 1280, 200, 720, (255, 220, 90, 255), 3)
    check(len(shots) >= 18 * 18, "18-pixel shots in flight towards the pointer: %d pixels" % len(shots))


if __name__ == "__main__":
    main(collect(globals()))
