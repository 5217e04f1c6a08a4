"""Primitive drawing on the real executable, read back from the game's own PNG screenshots: solid and
border mapping (grid y up, screen y down), anchors and negative sizes, blending, sprite tile/source/flip/
angle on a 2x2 fixture and on an HD variant, the missing-image checkerboard, render targets as sprites,
label alignment, lines, triangles, screenshot rectangles, colour key and refused paths, and catch-up
keeping every render-target mark while the main thread lags."""
import os
import re
import struct
import zlib

from harness import check, collect, main, near, png_bytes, png_complete, read_png

BG = (20, 30, 40, 255)
RED, GREEN, BLUE, WHITE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)
# The fixture image, top row first: red green / blue white.
QUAD = png_bytes([[RED, GREEN], [BLUE, WHITE]])

GAME = """
def tick args
  args.outputs.background_color = [20, 30, 40]
%(scene)s
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if Kernel.tick_count == 10
  $qvk.request_quit if Kernel.tick_count == 14
end
"""


def shoot(sb, name, scene, files=None):
    """Runs a game that draws `scene` every tick; answers a function px(x, y) of grid coordinates."""
    game = sb.game(name=name, main_rb=GAME % {"scene": scene}, files=files)
    r = sb.run(game, timeout=40)
    check(r.returncode == 0, "%s: exit code" % name, r)
    path = os.path.join(game, "shot.png")
    check(os.path.exists(path), "%s: no screenshot" % name, r)
    w, h, rows = read_png(path)
    check((w, h) == (1280, 720), "%s: screenshot is %dx%d" % (name, w, h))
    # Grid cell (x, y) spans x..x+1 and y..y+1 with y up; its screen row counts from the top.
    return lambda x, y: rows[719 - y][x], rows


def expect(px, name, points, colour, tolerance=3):
    bad = [(p, px(*p)) for p in points if not near(px(*p), colour, tolerance)]
    check(not bad, "%s: want %r, got %r" % (name, colour, bad))


def blend(src, dst, a):
    return tuple(round(s * a / 255 + d * (1 - a / 255)) for s, d in zip(src[:3], dst[:3])) + (255,)


def test_solids_and_borders_map_exactly_with_anchors_negative_sizes_and_blending(sb):
    px, _ = shoot(sb, "solids", """
  args.outputs.solids << { x: 100, y: 100, w: 200, h: 100, r: 255 }
  args.outputs.solids << { x: 600, y: 300, w: 100, h: 100, anchor_x: 0.5, anchor_y: 0.5, r: 0, g: 255, b: 0 }
  args.outputs.solids << { x: 900, y: 300, w: -100, h: -50, r: 0, g: 0, b: 255 }
  args.outputs.solids << { x: 100, y: 400, w: 200, h: 100, r: 255, g: 255, b: 255 }
  args.outputs.solids << { x: 200, y: 400, w: 200, h: 100, r: 255, g: 0, b: 0, a: 128 }
  args.outputs.solids << { x: 500, y: 400, w: 200, h: 100, r: 100, g: 100, b: 100 }
  args.outputs.solids << { x: 600, y: 400, w: 200, h: 100, r: 0, g: 100, b: 200, blendmode_enum: 2 }
  args.outputs.borders << { x: 1000, y: 100, w: 100, h: 100, r: 255, g: 255, b: 255 }
  args.outputs.borders << { x: 1000, y: 300, h: 50, r: 255, g: 255, b: 255 }
  args.outputs.borders << { x: 1100, y: 300, w: 50, r: 255, g: 255, b: 255 }
  args.outputs.borders << { x: 1200, y: 300, w: 0, h: 0, r: 255, g: 255, b: 255 }
""")
    cases = [
        # (what, grid points, colour)
        ("solid covers x 100..299, y 100..199", [(100, 100), (299, 100), (100, 199), (299, 199), (200, 150)], RED),
        ("background around the solid", [(99, 150), (300, 150), (200, 99), (200, 200)], BG),
        ("anchors 0.5 centre the solid on (600, 300)", [(550, 250), (649, 250), (550, 349), (649, 349)], GREEN),
        ("background around the anchored solid", [(549, 300), (650, 300), (600, 249), (600, 350)], BG),
        ("w -100 extends left of x, h -50 below y", [(800, 250), (899, 250), (800, 299), (899, 299)], BLUE),
        ("background around the negative solid", [(799, 275), (900, 275), (850, 249), (850, 300)], BG),
        ("alpha 128 over white", [(250, 450)], blend(RED, WHITE, 128)),
        ("alpha 128 over the background", [(350, 450)], blend(RED, BG, 128)),
        ("additive over grey (blue saturates)", [(650, 450)], (100, 200, 255, 255)),
        ("additive over the background", [(750, 450)], (20, 130, 240, 255)),
        ("border outlines x 1000..1099, y 100..199", [(1000, 150), (1099, 150), (1050, 100), (1050, 199)], WHITE),
        ("inside and outside the border", [(1001, 150), (1050, 150), (1098, 150), (999, 150), (1100, 150)], BG),
        ("a border without w is the one column x, y 300..349", [(1000, 300), (1000, 325), (1000, 349)], WHITE),
        ("beside and past the border without w", [(999, 300), (999, 325), (1001, 325), (1000, 299), (1000, 350)], BG),
        ("a border without h is the one row y, x 1100..1149", [(1100, 300), (1125, 300), (1149, 300)], WHITE),
        ("beside and past the border without h", [(1125, 299), (1125, 301), (1099, 300), (1150, 300)], BG),
        ("a border of w 0 and h 0 is the one pixel at x, y", [(1200, 300)], WHITE),
        ("around the border of w 0 and h 0", [(1199, 300), (1201, 300), (1200, 299), (1200, 301), (1199, 299)], BG),
    ]
    for what, points, colour in cases:
        expect(px, what, points, colour)


def corners(x, y, size=100, inset=10):
    """Grid points inside the four corners of a square sprite: top-left, top-right, bottom-left, bottom-right."""
    lo, hi = inset, size - 1 - inset
    return [(x + lo, y + hi), (x + hi, y + hi), (x + lo, y + lo), (x + hi, y + lo)]


SPRITE_CASES = [
    # (name, extra sprite keys, colours at top-left, top-right, bottom-left, bottom-right)
    ("plain", "", (RED, GREEN, BLUE, WHITE)),
    ("tile of the top-right pixel", "tile_x: 1, tile_y: 0, tile_w: 1, tile_h: 1", (GREEN,) * 4),
    ("tile of the top row", "tile_x: 0, tile_y: 0, tile_w: 2, tile_h: 1", (RED, GREEN, RED, GREEN)),
    ("source_y counts from the bottom", "source_x: 0, source_y: 0, source_w: 1, source_h: 1", (BLUE,) * 4),
    ("source of the bottom row", "source_x: 0, source_y: 0, source_w: 2, source_h: 1", (BLUE, WHITE, BLUE, WHITE)),
    ("flip horizontally", "flip_horizontally: true", (GREEN, RED, WHITE, BLUE)),
    ("flip vertically", "flip_vertically: true", (BLUE, WHITE, RED, GREEN)),
    ("both flips", "flip_horizontally: true, flip_vertically: true", (WHITE, BLUE, GREEN, RED)),
    ("angle 90 turns counter-clockwise", "angle: 90", (GREEN, WHITE, RED, BLUE)),
]


def test_sprites_tile_source_flip_angle_missing_image_and_render_target(sb):
    lines = []
    for i, (_, extra, _) in enumerate(SPRITE_CASES):
        lines.append('  args.outputs.sprites << { x: %d, y: 500, w: 100, h: 100, path: "sprites/quad.png"%s }'
                     % (20 + 120 * i, (", " + extra) if extra else ""))
    scene = "\n".join(lines) + """
  args.outputs.sprites << { x: 20, y: 50, w: 256, h: 256, path: "sprites/missing.png" }
  rt = args.outputs[:quadrants]
  rt.w = 100
  rt.h = 100
  rt.solids << { x: 0, y: 0, w: 50, h: 50, r: 0, g: 0, b: 255 }
  rt.solids << { x: 50, y: 0, w: 50, h: 50, r: 255, g: 255, b: 255 }
  rt.solids << { x: 0, y: 50, w: 50, h: 50, r: 255, g: 0, b: 0 }
  rt.solids << { x: 50, y: 50, w: 50, h: 50, r: 0, g: 255, b: 0 }
  args.outputs.sprites << { x: 400, y: 50, w: 200, h: 200, path: :quadrants }
"""
    px, _ = shoot(sb, "sprites", scene, files={"sprites/quad.png": QUAD})
    for i, (name, _, colours) in enumerate(SPRITE_CASES):
        for point, colour in zip(corners(20 + 120 * i, 500), colours):
            expect(px, name, [point], colour)
    # The render target holds the same four quadrants as the fixture, drawn at twice its size.
    for point, colour in zip(corners(400, 50, size=200, inset=20), (RED, GREEN, BLUE, WHITE)):
        expect(px, "render target drawn as a sprite", [point], colour)
    expect(px, "background beside the render target", [(399, 150), (600, 150)], BG)

    # The missing image: a checkerboard of black and white squares inside a red frame, drawn 1:1.
    left, bottom = 20, 50
    expect(px, "checkerboard frame", [(left, bottom + 128), (left + 255, bottom + 128),
                                      (left + 128, bottom), (left + 128, bottom + 255)], RED)
    samples = {}
    for i in range(1, 15):
        for j in range(1, 15):
            colour = px(left + 16 * i + 9, bottom + 255 - (16 * j + 8))
            check(near(colour, WHITE) or near(colour, (0, 0, 0, 255)),
                  "checkerboard square %d,%d is %r" % (i, j, colour))
            samples[i, j] = colour[0] > 128
    flat = [(i, j) for (i, j) in samples if (i + 1, j) in samples and samples[i, j] == samples[i + 1, j]]
    flat += [(i, j) for (i, j) in samples if (i, j + 1) in samples and samples[i, j] == samples[i, j + 1]]
    check(not flat, "neighbouring squares share a colour: %r" % flat[:5])


def test_hd_variant_scales_source_rectangles_by_its_factor(sb):
    # hero@200.png holds four 8-row bands (top first); hero.png, its 100 % form, is 16x16. Source and tile
    # coordinates count in 100 % units, so at 200 % they cover twice as many texture rows, the height too
    # when the width is -1.
    bands = [RED, GREEN, BLUE, WHITE]
    files = {"sprites/hero.png": png_bytes([[(0, 0, 0, 255)] * 16] * 16),
             "sprites/hero@200.png": png_bytes([[bands[y // 8]] * 32 for y in range(32)])}
    game = sb.game(name="hd", metadata={"hd": "true"}, files=files, main_rb="""
def tick args
  $qvk.ffi_draw.set_window_size(2560, 1440) if Kernel.tick_count == 0
  args.outputs.sprites << { x: 100, y: 100, w: 100, h: 100, path: "sprites/hero.png", source_x: 0, source_y: 0,
                            source_w: -1, source_h: 8 }
  args.outputs.sprites << { x: 300, y: 100, w: 100, h: 100, path: "sprites/hero.png", tile_x: 0, tile_y: 4,
                            tile_w: -1, tile_h: 8 }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "hd.png", a: 255 } if Kernel.tick_count == 30
  $qvk.request_quit if Kernel.tick_count == 34
end
""")
    r = sb.run(game, timeout=40)
    check(r.returncode == 0, "exit code", r)
    w, h, rows = read_png(os.path.join(game, "hd.png"))
    check((w, h) == (2560, 1440), "HD screenshot is %dx%d" % (w, h))

    def px(x, y):  # grid coordinates, two screen pixels each
        return rows[1439 - 2 * y][2 * x]

    cases = [
        # (what, sprite x, colour of its top, colour of its bottom)
        ("source_y 0, source_h 8 is the bottom half", 100, BLUE, WHITE),
        ("tile_y 4, tile_h 8 is the two middle bands", 300, GREEN, BLUE),
    ]
    for what, x, top, bottom in cases:
        expect(px, what + " (top)", [(x + 50, 190)], top)
        expect(px, what + " (bottom)", [(x + 50, 110)], bottom)


def ink_box(rows, left, top, right, bottom, threshold=128):
    """(left, top, right, bottom) in screen pixels of the bright ink inside the given screen box."""
    xs, ys = [], []
    for y in range(top, bottom):
        for x in range(left, right):
            if rows[y][x][0] > threshold:
                xs.append(x)
                ys.append(y)
    check(xs, "no ink in %r" % ((left, top, right, bottom),))
    return min(xs), min(ys), max(xs), max(ys)


def test_labels_lines_and_triangles(sb):
    px, rows = shoot(sb, "shapes", """
  args.outputs.labels << { x: 200, y: 400, text: "HHHH", size_px: 40, r: 255, g: 255, b: 255,
                           alignment_enum: 0, vertical_alignment_enum: 0 }
  args.outputs.labels << { x: 640, y: 400, text: "HHHH", size_px: 40, r: 255, g: 255, b: 255,
                           alignment_enum: 1, vertical_alignment_enum: 1 }
  args.outputs.labels << { x: 1100, y: 400, text: "HHHH", size_px: 40, r: 255, g: 255, b: 255,
                           alignment_enum: 2, vertical_alignment_enum: 2 }
  args.outputs.lines << { x: 100, y: 100, x2: 300, y2: 300, r: 255, g: 255, b: 255 }
  args.outputs.lines << { x: 100, y: 50, x2: 300, y2: 50, r: 255, g: 0, b: 0 }
  args.outputs.solids << { x: 600, y: 100, x2: 800, y2: 100, x3: 700, y3: 300, r: 0, g: 0, b: 255 }
  args.outputs.solids << { x: 850, y: 50, w: 180, h: 150, r: 100, g: 100, b: 100 }
  args.outputs.solids << { x: 850, y: 50, x2: 1030, y2: 50, x3: 940, y3: 200, r: 0, g: 100, b: 200, blendmode_enum: 2 }
  args.outputs.solids << { x: 1050, y: 50, w: 180, h: 150, r: 255, g: 255, b: 255 }
  args.outputs.solids << { x: 1050, y: 50, x2: 1230, y2: 50, x3: 1140, y3: 200, r: 255, g: 0, b: 0, a: 128 }
""")
    y = 719 - 400  # screen row of grid y 400
    left_box = ink_box(rows, 100, y - 80, 420, y + 80)
    centre_box = ink_box(rows, 460, y - 80, 820, y + 80)
    right_box = ink_box(rows, 880, y - 80, 1200, y + 80)
    check(0 <= left_box[0] - 200 <= 5, "left-aligned ink starts at x: %r" % (left_box,))
    check(abs((centre_box[0] + centre_box[2]) / 2 - 640) <= 2, "centred ink around x 640: %r" % (centre_box,))
    check(0 <= 1100 - right_box[2] <= 5, "right-aligned ink ends at x: %r" % (right_box,))
    # Vertical alignment 0 puts the text box's bottom at y, 2 its top, 1 its middle: the H's ink sits above
    # y, below y, and exactly half a line between the two.
    check(left_box[3] <= y, "bottom-aligned ink is above y: %r" % (left_box,))
    check(right_box[1] > y, "top-aligned ink is below y: %r" % (right_box,))
    step_up, step_down = centre_box[1] - left_box[1], right_box[1] - centre_box[1]
    check(step_up > 10 and abs(step_up - step_down) <= 2, "half-line steps %d and %d" % (step_up, step_down))
    heights = {b[3] - b[1] for b in (left_box, centre_box, right_box)}
    check(max(heights) - min(heights) <= 1, "same ink height in each label: %r" % heights)

    def lit(x, y, colour):
        return any(near(px(x + dx, y + dy), colour, 40) for dx in (-1, 0, 1) for dy in (-1, 0, 1))

    on = [(x, x) for x in (110, 150, 200, 250, 290)]
    check(all(lit(x, y, WHITE) for x, y in on), "diagonal line: %r" % [(p, px(*p)) for p in on])
    expect(px, "beside the diagonal", [(200, 160), (160, 200)], BG)
    check(all(lit(x, 50, RED) for x in (110, 200, 290)), "horizontal line at y 50")
    expect(px, "past the line's ends", [(320, 320), (80, 80), (320, 50)], BG)

    expect(px, "inside the triangle", [(700, 170), (610, 103), (790, 103), (700, 290)], BLUE)
    expect(px, "outside the triangle", [(620, 200), (780, 200), (700, 96), (700, 304)], BG)
    expect(px, "additive triangle over grey", [(940, 100)], (100, 200, 255, 255))
    expect(px, "grey beside the additive triangle", [(860, 190)], (100, 100, 100, 255))
    expect(px, "alpha 128 triangle over white", [(1140, 100)], blend(RED, WHITE, 128))


# A small label every tick; from tick 10 on, drawn before it, a label of the 62 letters and digits at
# 500 px (right-aligned at the top right, so its last glyphs are the ones on the screen), far more
# glyphs than a font's kept glyph pages hold. small/T.png: the small label's corner at tick T;
# big/T.png: the large label's part of the screen.
OVERFLOW_GAME = """
BIG = ("A".."Z").to_a.join + ("a".."z").to_a.join + ("0".."9").to_a.join

def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [0, 0, 0]
  if t >= 10
    args.outputs.labels << { x: 1280, y: 720, text: BIG, size_px: 500, alignment_enum: 2, r: 255, g: 255, b: 255 }
  end
  args.outputs.labels << { x: 20, y: 70, text: "Score 12345", size_px: 24, r: 255, g: 255, b: 255 }
  args.outputs.screenshots << { x: 0, y: 0, w: 240, h: 80, path: "small/#{t}.png", a: 255 } if t >= 5 && t <= 60
  args.outputs.screenshots << { x: 0, y: 200, w: 1280, h: 520, path: "big/#{t}.png", a: 255 } if t == 100 || t == 130
  $qvk.request_quit if t == 135
end
"""


def test_a_small_label_stays_while_a_large_one_needs_more_glyphs_than_the_pages_hold(sb):
    # The frame's large glyphs took the place of the small label's, which was then missing from 17 of
    # 41 frames, and what the large label lacked changed every frame and never settled.
    game = sb.game(name="overflow", main_rb=OVERFLOW_GAME)
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit code", r)
    shots = {t: os.path.join(game, "small", "%d.png" % t) for t in range(5, 61)}
    missing = [t for t, path in shots.items() if not os.path.exists(path)]
    check(not missing, "screenshots of ticks %r were not written" % missing, r)
    before = read_png(shots[5])[2]
    check(sum(p[0] > 128 for row in before for p in row) > 100, "the small label is not drawn before the large one")
    differ = [t for t in range(10, 61) if read_png(shots[t])[2] != before]
    check(not differ, "the small label differs from its first picture at ticks %r" % differ)
    late, later = (read_png(os.path.join(game, "big", "%d.png" % t))[2] for t in (100, 130))
    check(late == later, "the large label still changes between ticks 100 and 130")
    bands = [sum(p[0] > 128 for row in later for p in row[x:x + 320]) for x in range(0, 1280, 320)]
    check(all(b > 2000 for b in bands), "ink of the large label's last glyphs by 320 px band: %r" % bands)


# Labels too large for a glyph page: one L at 2000 px, and 500 Ls at 500 sizes from 1800 px, each
# size a glyph of its own. At 2000 px the L's stem covers x 169..338, y 0..377 of the screen; its foot
# is below the screen. shot.png at tick 30.
HUGE_GAME = """
def tick args
  args.outputs.background_color = [0, 0, 0]
  SIZES.each { |size| args.outputs.labels << { x: 0, y: 720, text: "L", size_px: size, r: 255 } }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if Kernel.tick_count == 30
  $qvk.request_quit if Kernel.tick_count == 32
end
"""


def test_a_label_larger_than_a_glyph_page_is_drawn_or_refused_with_one_line(sb):
    # A label at 1800 px or more drew nothing and said nothing. The glyph of a large L takes most of a
    # glyph page: 500 of them are more than the pages hold, the ones past them are refused and the log
    # says so once.
    refusal = "Labels needed more glyphs at once than the glyph pages hold"
    cases = [
        # (name, sizes, drawn in the screenshot, log lines on refused glyphs)
        ("one", "[2000]", True, 0),
        ("five hundred sizes", "(0...500).map { |k| 1800 + k }", False, 1),
    ]
    for name, sizes, drawn, refusals in cases:
        game = sb.game(name=name.replace(" ", "_"), main_rb="SIZES = %s\n%s" % (sizes, HUGE_GAME))
        r = sb.run(game, timeout=120)
        check(r.returncode == 0, "%s: exit code" % name, r)
        log = r.log()
        check(log.count(refusal) == refusals, "%s: %d lines on refused glyphs, not %d\n%s"
              % (name, log.count(refusal), refusals, log), r)
        path = os.path.join(game, "shot.png")
        check(os.path.exists(path), "%s: no screenshot" % name, r)
        if not drawn:
            continue
        _, _, rows = read_png(path)
        px = lambda x, y: rows[719 - y][x]
        expect(px, "%s: the L's stem" % name, [(250, 20), (250, 200), (250, 370), (175, 100), (332, 100)], RED, 40)
        expect(px, "%s: beside and above the stem" % name, [(160, 150), (345, 150), (250, 385), (250, 600)],
               (0, 0, 0, 255), 40)


def test_screenshot_rectangle_colour_key_and_refused_or_unwritable_paths(sb):
    abs_path = sb.path("absolute.png")
    scene = """
  args.outputs.solids << { x: 100, y: 100, w: 200, h: 100, r: 255, g: 0, b: 0 }
  if Kernel.tick_count == 10
    args.outputs.screenshots << { x: 50, y: 50, w: 300, h: 200, path: "part.png", a: 255 }
    args.outputs.screenshots << { x: 50, y: 50, w: 300, h: 200, path: "keyed.png", r: 22, g: 28, b: 40, a: 0, angle: 3 }
    ["../escape.png", "%s", "", "pictures/", "afile/x.png", "adir"].each do |path|
      args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: path, a: 255 }
    end
  end
""" % abs_path
    # afile is a file where the path needs a directory; adir is a directory where it needs a file.
    shoot(sb, "shots", scene, files={"afile": "not a directory", "adir/keep.txt": ""})
    # The rectangle's bottom-left grid corner (50, 50) is the PNG's bottom-left; the solid sits 50 in from
    # its left and 50 up from its bottom.
    w, h, part = read_png(sb.path("shots", "part.png"))
    check((w, h) == (300, 200), "part.png is %dx%d" % (w, h))
    for x, y, colour in [(50, 50, RED), (249, 50, RED), (50, 149, RED), (249, 149, RED), (49, 100, BG),
                         (250, 100, BG), (150, 49, BG), (150, 150, BG)]:
        check(near(part[y][x], colour), "part.png at %d,%d: %r, want %r" % (x, y, part[y][x], colour))
    # The key colour is within 3 of the background on every channel: the background becomes transparent.
    _, _, keyed = read_png(sb.path("shots", "keyed.png"))
    check(keyed[10][10][3] == 0 and keyed[100][100] == (255, 0, 0, 255), "keyed.png: %r %r" % (keyed[10][10], keyed[100][100]))
    check(not os.path.exists(sb.path("escape.png")) and not os.path.exists(abs_path), "a refused path was written")
    with open(sb.path("logs", "testgame.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    for path, why in [("../escape.png", 'climbs out of the game directory with ".."'),
                      (abs_path, 'is absolute (it begins with "/")'), ("", "is empty")]:
        line = "Screenshot '%s' not saved: the path %s." % (path, why)
        check(log.count(line) == 1, "one line for a refused path: %r\n%s" % (line, log))
    for path, why in [("pictures/", "the path names a directory, not a file"),
                      ("afile/x.png", "a part of the path is a file, not a directory"),
                      ("adir", "the path names a directory, not a file")]:
        line = "Screenshot '%s' not saved: writing it below the game directory %s failed: %s." % (
            path, sb.path("shots"), why)
        check(log.count(line) == 1, "one line for a path that cannot be written: %r\n%s" % (line, log))
    check(not os.path.exists(sb.path("shots", "pictures")), "a directory made for a path that names one")
    pngs = sorted(os.path.relpath(os.path.join(d, f), sb.root) for d, _, fs in os.walk(sb.root) for f in fs
                  if f.endswith(".png"))
    check(pngs == ["shots/keyed.png", "shots/part.png", "shots/shot.png"], "written: %r" % pngs)


# An HD window without bars: the allscreen rect red, the canvas green with white 10-point squares
# in its corners; in the first tick whose grid reports the window, a screenshot of the allscreen
# rect and one of the canvas, and the canvas's size in pixels as the grid gives it.
WHOLE_SHOTS = """
def tick args
  g = args.grid
  if Kernel.tick_count == 0
    $qvk.set_window_size(%(w)d, %(h)d)
    g.origin_center! if %(centred)s
  end
  args.outputs.background_color = [0, 0, 255]
  args.outputs.solids << g.allscreen_rect.merge(r: 255, g: 0, b: 0)
  args.outputs.solids << g.rect.merge(r: 0, g: 255, b: 0)
  [[g.left, g.bottom], [g.right - 10, g.bottom], [g.left, g.top - 10], [g.right - 10, g.top - 10]].each do |x, y|
    args.outputs.solids << { x: x, y: y, w: 10, h: 10, r: 255, g: 255, b: 255 }
  end
  if !$shot && g.allscreen_w_px == %(w)d && g.allscreen_h_px == %(h)d
    $shot = true
    args.outputs.screenshots << g.allscreen_rect.merge(path: "window.png", a: 255)
    args.outputs.screenshots << g.rect.merge(path: "canvas.png", a: 255)
    $qvk.write_file("canvas.txt", "#{g.w_px} #{g.h_px}")
  end
end
"""


def test_screenshots_of_the_canvas_and_of_the_window_are_their_whole_pixels(sb):
    # Scales at which the canvas is not a whole number of pixels: 1777.8 x 1000 (the single-precision
    # scale makes that 999.99994), 1365.3 x 768, 1000 x 562.5.
    for size, centred in (((1920, 1000), False), ((1366, 768), True), ((1000, 1000), False)):
        name = "%dx%d%s" % (size + (" centred" if centred else "",))
        game = sb.game(name=name.replace(" ", "_"), metadata={"hd": "true", "hd_letterbox": "false"},
                       main_rb=WHOLE_SHOTS % {"w": size[0], "h": size[1], "centred": str(centred).lower()})
        shots = [os.path.join(game, f) for f in ("window.png", "canvas.png")]
        r = sb.run(game, quit_when=lambda: all(png_complete(p)() for p in shots), timeout=90)
        check(all(png_complete(p)() for p in shots), "%s: screenshots missing" % name, r)
        ww, wh, window = read_png(shots[0])
        cw, ch, canvas = read_png(shots[1])
        with open(os.path.join(game, "canvas.txt")) as f:
            w_px, h_px = (int(n) for n in f.read().split())
        check((ww, wh) == size, "%s: the shot of the allscreen rect is %dx%d, not the window" % (name, ww, wh))
        check((cw, ch) == (w_px, h_px), "%s: the shot of the canvas is %dx%d, the grid's w_px, h_px %dx%d"
              % (name, cw, ch, w_px, h_px))
        corners = [canvas[y][x] for x, y in ((1, 1), (cw - 2, 1), (1, ch - 2), (cw - 2, ch - 2))]
        check(all(near(p, WHITE) for p in corners), "%s: the canvas shot's corners %r" % (name, corners))
        # The canvas shot is the window shot's pixels from the canvas's top-left corner on.
        x0, y0 = next((x, y) for y, row in enumerate(window) for x, p in enumerate(row) if near(p, WHITE))
        inside = [row[x0:x0 + cw] for row in window[y0:y0 + ch]]
        check(inside == canvas, "%s: the canvas shot differs from the window shot's pixels at %d,%d" % (name, x0, y0))


CATCH_UP = """
MARKS = (10...170)

def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [20, 30, 40]
  marks = args.outputs[:marks]
  marks.w = 480
  marks.h = 20
  marks.clear_before_render = false
  marks.solids << { x: 3 * (t - MARKS.first), y: 0, w: 2, h: 20, r: 255, g: 255, b: 0 } if MARKS.include?(t)
  # A slow stretch: a full-screen screenshot every tick makes each main-thread frame read the frame back
  # and encode a PNG, far longer than a tick, so the simulation queues several buffers per frame.
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "slow.png", a: 255 } if t >= 30 && t < 70
  args.state.slowest = [args.state.slowest || 60, $qvk.current_framerate_render].min if t > 30 && t < 170
  args.outputs.sprites << { x: 100, y: 300, w: 480, h: 20, path: :marks } if t >= 175
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if t == 180
  puts "SLOWEST RENDER FPS #{args.state.slowest}" if t == 185
  # The renderer runs behind by the slow stretch's screenshots, on a loaded machine by many seconds of
  # them, and a quit still runs every queued buffer: the game quits once the last shot is written.
  $qvk.request_quit if t >= 185 && $qvk.stat_file("shot.png")
end
"""


def test_catch_up_keeps_every_render_target_mark_of_a_slow_stretch(sb):
    game = sb.game(name="catchup", main_rb=CATCH_UP)
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit code", r)
    found = re.search(r"SLOWEST RENDER FPS (\d+)", r.log())
    check(found, "no frame-rate line", r)
    # Each frame runs one buffer in full; fewer frames than the 60 ticks a second means the others ran
    # in catch-up. Without that lag nothing is proved.
    check(int(found.group(1)) <= 45, "the stretch was not slow: render fps %s" % found.group(1), r)
    _, _, rows = read_png(os.path.join(game, "shot.png"))
    row = rows[719 - 310]
    missing = [t for t in range(10, 170) if not near(row[100 + 3 * (t - 10)], (255, 255, 0, 255))]
    check(not missing, "marks of ticks %r are missing" % missing)



def test_image_written_while_the_game_runs_is_drawn_without_a_restart(sb):
    # Drawn from tick 0 while missing (the placeholder). The game writes the PNG only once the
    # renderer's report of the missing file has come back to it as a log entry, so a drawn frame
    # has met the missing file however far a loaded machine's renderer runs behind; the shot is
    # taken 60 ticks later and the game quits once it is written.
    colour = (0, 200, 100, 255)
    game = sb.game(name="late", main_rb="""
def $qvk.new_log_entry(level, ticks, subsystem, text)
  $missing_at ||= Kernel.tick_count if text.include?("Couldn't load image 'sprites/late.png'")
  super
end

def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [20, 30, 40]
  $qvk.write_file("sprites/late.png", $qvk.read_file("late.dat")) if $missing_at && !$written && ($written = true)
  args.outputs.sprites << { x: 100, y: 100, w: 200, h: 200, path: "sprites/late.png" }
  $shot_at ||= t + 60 if $written
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if t == $shot_at
  $qvk.request_quit if ($shot_at && t > $shot_at && $qvk.stat_file("shot.png")) || t == 3000
end
""", files={"late.dat": png_bytes([[colour] * 4] * 4)})
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit code", r)
    w, h, rows = read_png(os.path.join(game, "shot.png"))
    px = lambda x, y: rows[719 - y][x]
    expect(px, "the image's own pixels once written", [(110, 110), (200, 200), (290, 290), (150, 250)], colour)
    log = r.log()
    check("Couldn't load image 'sprites/late.png': the file does not exist. Drawing the placeholder until it does."
          in log, "the missing image was reported\n" + log, r)

def test_an_image_that_is_not_loaded_says_once_why(sb):
    # Each drawn every tick: a file that is not there, and files that are there but cannot be used. The
    # log tells the two apart, gives the decoders' reasons and what to do, once a file however often it
    # is drawn. The game quits once the last reason has been logged and 30 more ticks have drawn them.
    whole = png_bytes([[RED] * 8] * 8)
    ihdr = struct.pack(">IIBBBBB", 8, 8, 8, 6, 0, 0, 0)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    files = {
        "sprites/cut.png": whole[:len(whole) // 2],
        "sprites/zlib.png": b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", bytes(range(40)))
                            + chunk(b"IEND", b""),
        "sprites/notes.png": b"just some text, saved with the wrong name",
    }
    game = sb.game(name="why", main_rb="""
def $qvk.new_log_entry(level, ticks, subsystem, text)
  $last_reason_at ||= Kernel.tick_count if text.include?("Couldn't load image 'sprites/notes.png'")
  super
end

def tick args
  %w[missing cut zlib notes].each_with_index do |name, i|
    args.outputs.sprites << { x: 100 + 150 * i, y: 100, w: 100, h: 100, path: "sprites/#{name}.png" }
  end
  $qvk.request_quit if ($last_reason_at && Kernel.tick_count > $last_reason_at + 30) || Kernel.tick_count == 3000
end
""", files=files, metadata={"icon": "sprites/cut.png"})
    r = sb.run(game, timeout=90)
    check(r.returncode == 0, "exit code", r)
    log = r.log()
    check("Couldn't load the window icon 'sprites/cut.png' (icon in metadata/game_metadata.txt): the file cannot be "
          "decoded as PNG: its data is damaged or cut short (" in log, "the window icon's reason:\n" + log, r)
    lines = [line for line in log.splitlines() if "Couldn't load image" in line]
    said = {
        "missing": "the file does not exist. Drawing the placeholder until it does. Check the path: it is relative to "
                   "the game directory, and case matters.",
        "cut": "the file cannot be decoded as PNG: its data is damaged or cut short (%d bytes; LodePNG says "
               "\"chunk length too large, chunk broken off at end of file\")" % (len(whole) // 2),
        "zlib": "the file cannot be decoded as PNG: its data is damaged or cut short (%d bytes; stb_image says "
                "\"bad zlib header\", LodePNG says \"" % len(files["sprites/zlib.png"]),
        "notes": "the file has no header of a format the engine reads (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PIC or "
                 "binary PNM). Drawing the placeholder until the file changes. Save it again from its editor, as PNG.",
    }
    for name, text in said.items():
        mine = [line for line in lines if "'sprites/%s.png'" % name in line]
        check(len(mine) == 1, "%s: reported %d times, not once:\n%s" % (name, len(mine), "\n".join(lines)), r)
        check(text in mine[0], "%s: the report does not say %r:\n%s" % (name, text, mine[0]), r)


def test_a_pixel_array_of_the_wrong_size_and_a_render_target_not_drawn_yet_say_so(sb):
    # Drawn every tick: a pixel array filled every tick with 3 pixels for its 2 x 2, and a render
    # target that nothing draws into. Both were reported as files that do not exist ("Check the
    # path"); each is told once with its own cause. The game quits 30 ticks after the second.
    game = sb.game(name="names", main_rb="""
def $qvk.new_log_entry(level, ticks, subsystem, text)
  $told = ($told || 0) + 1 if text.include?("Couldn't load image")
  $both_at ||= Kernel.tick_count if $told == 2
  super
end

def tick args
  pixels = args.pixel_array(:bad)
  pixels.w = 2
  pixels.h = 2
  pixels.pixels = [0xFF0000FF, 0xFF00FF00, 0xFFFF0000]
  args.outputs.sprites << { x: 100, y: 100, w: 100, h: 100, path: :bad }
  args.outputs.sprites << { x: 300, y: 100, w: 100, h: 100, path: :minimap }
  $qvk.request_quit if ($both_at && Kernel.tick_count > $both_at + 30) || Kernel.tick_count == 3000
end
""")
    r = sb.run(game, timeout=90)
    check(r.returncode == 0, "exit code", r)
    lines = [line for line in r.log().splitlines() if "Couldn't load image" in line]
    said = {
        "bad": "Couldn't load image 'bad': the pixel array :bad was not uploaded: it holds 3 pixels, but its w x h is "
               "2 x 2 = 4. Drawing the placeholder until it is uploaded.",
        "minimap": "Couldn't load image 'minimap': no render target or pixel array named :minimap has been drawn yet, "
                   "and no file 'minimap' exists. Drawing the placeholder until there is one. A sprite with path: "
                   ":minimap draws the render target args.outputs[:minimap]: set its w and h and draw into it in this "
                   "tick or an earlier one",
    }
    for name, text in said.items():
        mine = [line for line in lines if "'%s'" % name in line]
        check(len(mine) == 1, "%s: reported %d times, not once:\n%s" % (name, len(mine), "\n".join(lines)), r)
        check(text in mine[0], "%s: the report does not say %r:\n%s" % (name, text, mine[0]), r)
        check("Check the path" not in mine[0], "%s: sent looking for a file:\n%s" % (name, mine[0]), r)


BAD_SPRITE_GAME = """
Card = Struct.new(:x, :y, :w, :h, :path)   # lacks angle, a, r ... that a sprite is read with

class Good
  attr_sprite
  def initialize(x) = (@x, @y, @w, @h, @r, @g, @b = x, 100, 100, 100, 0, 0, 255)
end

def tick args
  args.outputs.background_color = [20, 30, 40]
  args.outputs.sprites << Card.new(100, 100, 100, 100, nil)
  args.outputs.sprites << { x: 300, y: 100, w: 100, h: 100, r: 255, g: 0, b: 0 }
  args.outputs.sprites << Good.new(500)
  args.outputs.primitives << { x: 700, y: 100, w: 100, h: 100, r: 0, g: 255, b: 0, primitive_marker: :sprite }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if Kernel.tick_count == 10
  $qvk.request_quit if Kernel.tick_count == 60
end
"""


def test_an_object_sprite_that_lacks_names_skips_itself_and_is_logged_once(sb):
    game = sb.game(name="bad_sprite", main_rb=BAD_SPRITE_GAME)
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    _, _, rows = read_png(os.path.join(game, "shot.png"))

    def px(x, y):
        return rows[719 - y][x]

    expect(px, "the Struct sprite is not drawn", [(150, 150)], BG)
    expect(px, "the Hash sprite after it is", [(350, 150)], RED)
    expect(px, "the attr_sprite after it is", [(550, 150)], BLUE)
    expect(px, "the sprite in primitives is", [(750, 150)], GREEN)
    told = [l for l in r.log().splitlines() if "Ruby exception" in l]
    check(len(told) == 1, "one line in 60 ticks, not one a tick: %r" % told, r)
    check(told[0].startswith("! [Draw] Ruby exception: an object sprite of class Card does not answer angle, a, r, g, b,")
          and "scale_quality_enum, so it is not drawn" in told[0] and "attr_sprite" in told[0], told[0])
    check("Ruby exception" not in r.stderr, "nothing on standard error a sprite a tick", r)


OUTSIDE_PASS_GAME = """
class Marker
  def draw_override(ffi) = ffi.draw_solid(10, 10, 5, 5, 255, 255, 255, 255)
end

def tick args
  args.outputs.primitives << Marker.new
  $qvk.ffi_draw.draw_solid_3(0, 0, 10, 10, 255, 0, 0, 255, 1, 0, 0) if Kernel.tick_count >= 5
  $qvk.request_quit if Kernel.tick_count == 40
end
"""


def test_a_drawing_call_made_from_tick_is_told_once_with_its_line(sb):
    # Called every tick from the 5th on, and from a draw_override where it belongs: the log says it
    # once, for the call in tick, with the line to move into args.outputs.
    game = sb.game(name="outside_pass", main_rb=OUTSIDE_PASS_GAME)
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    told = [l for l in r.log().splitlines() if "ffi_draw." in l]
    check(len(told) == 1, "one warning: %r" % told, r)
    check(told[0].startswith("# [Draw] * WARNING: ~ffi_draw.draw_solid_3~ was called outside the frame's drawing, "
                             "at app/main.rb:8:") and "args.outputs" in told[0]
          and "screenshots are not taken" in told[0], told[0])


if __name__ == "__main__":
    main(collect(globals()))
