"""Render targets whose size changes from tick to tick, through the real executable under each render
driver: the process's memory stays near that of the same game drawing without a target (the GL render
drivers keep something for every texture size they draw into), and what a target shows at each size
is what a texture of exactly its size shows: its pixels, its edges drawn with filtering, a source
rectangle reaching past it and a flipped copy, and, drawn at other sizes, pixel for pixel what an
image of the same pixels shows."""
import os
import threading

from harness import RSS_FACTOR, Sandbox, check, collect, driver_works, game_ticks, main, png_bytes, png_complete, read_png, rss_kib

RESIZE_TICKS = 1200  # 20 seconds of ticks at 60 a second

# The minimap a game sizes to its content every tick, as the game that grew to 1.4 GB in 20 s did;
# `plain` draws the same without a target. Each writes its tick count to ticks.txt.
MEMORY_GAMES = {
    "resized": """
def tick args
  t = Kernel.tick_count
  rt = args.outputs[:minimap]
  rt.w = 300 + t
  rt.h = 300
  rt.solids << { x: 0, y: 0, w: 20, h: 20, r: 255 }
  args.outputs.sprites << { x: 100, y: 100, w: 400, h: 400, path: :minimap }
  $qvk.write_file("ticks.txt", t.to_s) if t % 30 == 0
end
""",
    "plain": """
def tick args
  t = Kernel.tick_count
  args.outputs.solids << { x: 0, y: 0, w: 20, h: 20, r: 255 }
  args.outputs.sprites << { x: 100, y: 100, w: 400, h: 400, path: :pixel }
  $qvk.write_file("ticks.txt", t.to_s) if t % 30 == 0
end
""",
}

def peak_rss_mib(sb, kind, driver, out):
    """Runs MEMORY_GAMES[kind] in its own sandbox below sb until it has run RESIZE_TICKS ticks; puts
    the highest resident memory (MiB) it sampled, the run's result and the tick reached into out[kind]."""
    root = os.path.join(sb.root, kind + "_" + driver)
    os.makedirs(root)
    own = Sandbox(root)
    game = own.game(name=kind, main_rb=MEMORY_GAMES[kind])
    peak = [0]

    def done():
        peak[0] = max(peak[0], rss_kib(own.proc.pid))
        return game_ticks(game) >= RESIZE_TICKS

    r = own.run(game, timeout=400, quit_when=done, env={"SDL_RENDER_DRIVER": driver})
    out[kind] = (peak[0] / 1024.0, r, game_ticks(game))


def test_a_target_resized_every_tick_keeps_memory_near_a_game_without_targets(sb):
    # Before, each new size kept a texture's memory for as long as the renderer lived: about 1.4 GB
    # after these 20 seconds under OpenGL, and growing under OpenGL ES 2 too. Now the target's texture
    # grows in steps and the sizes the driver sees are a handful; the margin is for those textures
    # (a 1536x384 one at the end is 2.3 MB) and the process's swing. Both games run at once, so a
    # loaded machine slows both alike.
    margin_mib = 150 * RSS_FACTOR
    for driver in ("opengl", "opengles2"):
        if driver != "opengl" and not driver_works(sb, driver):
            print("  (render driver %s does not start here: not measured)" % driver)
            continue
        out = {}
        runs = [threading.Thread(target=peak_rss_mib, args=(sb, kind, driver, out)) for kind in ("plain", "resized")]
        for t in runs:
            t.start()
        for t in runs:
            t.join()
        for kind in ("plain", "resized"):
            check(kind in out, "%s under %s did not run" % (kind, driver))
            _, r, reached = out[kind]
            check(reached >= RESIZE_TICKS, "%s under %s reached tick %d of %d" % (kind, driver, reached, RESIZE_TICKS), r)
        plain, resized, r = out["plain"][0], out["resized"][0], out["resized"][1]
        print("  %s: %.1f MiB at most without a target, %.1f MiB with one resized every tick" % (driver, plain, resized))
        check(resized <= plain + margin_mib,
              "under %s a target resized every tick for %d ticks peaked at %.1f MiB; the same game without "
              "the target at %.1f MiB (allowed %.0f MiB more)" % (driver, RESIZE_TICKS, resized, plain, margin_mib), r)
        # Before, quitting with such memory could take longer than the quit watchdog allows.
        for kind in ("plain", "resized"):
            check(out[kind][1].returncode == 0, "%s under %s ended with status %d" % (kind, driver, out[kind][1].returncode),
                  out[kind][1])


# Sizes a target goes through, one each ten ticks: growing, shrinking back within the texture it
# has, one side at a time, and back to the first. The screen is white; the target is transparent
# with an opaque blue fill, a red last column, a green top row, and a yellow solid reaching past its
# right edge (which must land nowhere).
SIZES = [(300, 300), (301, 300), (517, 263), (64, 64), (63, 65), (1000, 77), (129, 700), (300, 300), (2, 3)]

PIXEL_GAME = """
SIZES = %s
def tick args
  t = Kernel.tick_count
  i = t / 10
  return if i >= SIZES.length
  w, h = SIZES[i]
  args.outputs.background_color = [255, 255, 255]
  rt = args.outputs[:rt]
  rt.w = w
  rt.h = h
  rt.solids << { x: 0, y: 0, w: w, h: h, r: 0, g: 0, b: 255 }
  rt.solids << { x: w - 1, y: 0, w: 1, h: h, r: 255, g: 0, b: 0 }
  rt.solids << { x: 0, y: h - 1, w: w, h: 1, r: 0, g: 255, b: 0 }
  rt.solids << { x: w, y: h / 2, w: 50, h: 1, r: 255, g: 255, b: 0 }
  if t %% 10 == 6
    # Filtered and stretched, alone in its frame: a texture's filter is the one its last draw of the frame set.
    args.outputs.sprites << { x: 1010, y: 10, w: 256, h: 256, path: :rt, scale_quality_enum: 1 }
    args.outputs.screenshots << { x: 1010, y: 10, w: 256, h: 256, path: "shots/#{i}f.png" }
  else
    # 1:1, a source past the right edge, and flipped.
    args.outputs.sprites << { x: 0, y: 0, w: w, h: h, path: :rt }
    args.outputs.sprites << { x: 1010, y: 300, w: 64, h: 32, path: :rt, source_x: w - 8, source_y: 0, source_w: 16, source_h: 8 }
    args.outputs.sprites << { x: 1150, y: 300, w: 100, h: 100, path: :rt, flip_horizontally: true }
    if t %% 10 == 5
      args.outputs.screenshots << { x: 0, y: 0, w: [w + 2, 1000].min, h: [h + 2, 720].min, path: "shots/#{i}a.png" }
      args.outputs.screenshots << { x: 1010, y: 300, w: 64, h: 32, path: "shots/#{i}s.png" }
      args.outputs.screenshots << { x: 1150, y: 300, w: 100, h: 100, path: "shots/#{i}v.png" }
    end
  end
end
""" % repr([list(s) for s in SIZES])

BLUE, RED, GREEN, WHITE = (0, 0, 255), (255, 0, 0), (0, 255, 0), (255, 255, 255)


def expected_1to1(x, y, w, h):
    """What the 1:1 copy shows at screen pixel (x, y) counted from the bottom left."""
    if x >= w or y >= h:
        return WHITE
    if y == h - 1:
        return GREEN
    if x == w - 1:
        return RED
    return BLUE


def check_filtered_shot(path, w, h, driver):
    """The target stretched to 256x256 with filtering: every pixel mixes only the target's opaque
    colours, whose channels add up to 255; any of the texture beyond the target (transparent) or the
    yellow solid drawn past its edge would lighten it over the white screen."""
    sw, sh, rows = read_png(path)
    check((sw, sh) == (256, 256), "%s: screenshot is %dx%d" % (path, sw, sh))
    mixed = 0
    for y, row in enumerate(rows):
        for x, (r, g, b, _) in enumerate(row):
            check(r + g + b <= 262, "under %s at %dx%d the filtered copy reads beyond the target's edge at its "
                  "pixel (%d, %d) from the top left: %r" % (driver, w, h, x, y, (r, g, b)))
            mixed += (r, g, b) not in (RED, GREEN, BLUE)
    if w < 128 and h < 128:
        # Magnified: the copy is filtered (colours mixed at the borders of the red column and green row).
        check(mixed > 0, "under %s at %dx%d the copy shows no filtering" % (driver, w, h))


def screen_reader(path, x0, y0):
    """Pixel (x, y) of the screen, counted from its bottom left, read from a screenshot of the
    rectangle at (x0, y0)."""
    _, sh, rows = read_png(path)
    return lambda x, y: rows[sh - 1 - (y - y0)][x - x0][:3]


def check_shots(prefix, w, h, driver):
    where = "under %s at %dx%d" % (driver, w, h)
    px = screen_reader(prefix + "a.png", 0, 0)
    # 1:1: corners, edges and the pixels just beyond them.
    points = set()
    for x in (0, 1, w // 2, w - 2, w - 1, w, w + 1):
        for y in (0, 1, h // 2, h - 2, h - 1, h, h + 1):
            if 0 <= x < min(w + 2, 1000) and 0 <= y < min(h + 2, 720):
                points.add((x, y))
    for x, y in sorted(points):
        check(px(x, y) == expected_1to1(x, y, w, h), "%s the target drawn 1:1 shows %r at (%d, %d), expected %r"
              % (where, px(x, y), x, y, expected_1to1(x, y, w, h)))
    # Source columns w-8 .. w+8 of the bottom 8 rows: the part inside the target (8 columns) stretched
    # over the 64 pixels, the last column red.
    px = screen_reader(prefix + "s.png", 1010, 300)
    if w >= 8 and h >= 8:
        for dx, colour in ((2, BLUE), (50, BLUE), (57, RED), (63, RED)):
            check(px(1010 + dx, 316) == colour, "%s the source past the right edge shows %r at %d, expected %r"
                  % (where, px(1010 + dx, 316), dx, colour))
    # Flipped into 100x100: the first column (blue) at the right; the red last column at the left and
    # the green top row on top where the copy is not smaller than the target, one of the target's
    # colours near them where it is.
    px = screen_reader(prefix + "v.png", 1150, 300)
    left = (RED,) if w <= 100 else (RED, BLUE)
    top = (GREEN,) if h <= 100 else (GREEN, BLUE)
    check(px(1150, 320) in left, "%s the flipped copy's left column is %r" % (where, px(1150, 320)))
    check(px(1249, 320) == BLUE, "%s the flipped copy's right column is %r" % (where, px(1249, 320)))
    check(px(1200, 399) in top, "%s the flipped copy's top row is %r" % (where, px(1200, 399)))


def test_a_resized_target_shows_its_pixels_and_edges_at_every_size(sb):
    for driver in ("opengl", "opengles2", "software"):
        if driver != "opengl" and not driver_works(sb, driver):
            print("  (render driver %s does not start here: not checked)" % driver)
            continue
        game = sb.game(name="pixels_" + driver, main_rb=PIXEL_GAME)
        last = os.path.join(game, "shots", "%df.png" % (len(SIZES) - 1))
        r = sb.run(game, timeout=120, env={"SDL_RENDER_DRIVER": driver},
                   quit_when=lambda: os.path.exists(last) and open(last, "rb").read().endswith(b"IEND\xaeB`\x82"))
        for i, (w, h) in enumerate(SIZES):
            prefix = os.path.join(game, "shots", str(i))
            for part in "asv":
                check(os.path.exists(prefix + part + ".png"), "under %s no screenshot %s at %dx%d" % (driver, part, w, h), r)
            check_shots(prefix, w, h, driver)
            filtered = os.path.join(game, "shots", "%df.png" % i)
            check(os.path.exists(filtered), "under %s no screenshot of the filtered copy at %dx%d" % (driver, w, h), r)
            check_filtered_shot(filtered, w, h, driver)


# Stripes one pixel wide, the worst case for sampling: a blue background, magenta rows at every even
# row and green columns at every even column (counted from the top left). Drawn at half size, every
# screen pixel's centre falls on a border between two texels, so which of the two it shows depends
# on how the sampler rounds the coordinate: a render target drawn smaller must round as an image of
# its pixels does.
STRIPE_BLUE, STRIPE_MAGENTA, STRIPE_GREEN = (0, 0, 255, 255), (255, 0, 255, 255), (0, 255, 0, 255)
STRIPE_SIZES = {"s500": (500, 400), "s1280": (1280, 720)}


STRIPE_YELLOW = (255, 255, 0, 255)


def stripes(w, h, phase=0):
    """Phase 0 as above; phase 1 the stripes one pixel on, at odd columns and rows, over yellow."""
    ground = STRIPE_BLUE if phase == 0 else STRIPE_YELLOW
    return [[STRIPE_GREEN if x % 2 == phase else STRIPE_MAGENTA if y % 2 == phase else ground for x in range(w)]
            for y in range(h)]


# (image, x, y, w, h, scale_quality_enum, source rectangle or nil): half size and the odd scales 0.3,
# 0.75 and 1.5 under each filter, a 1280x720 target at half size, source rectangles inside the target
# and reaching past its corner, and places off the origin, fractional ones too.
STRIPE_CASES = [(name, 300, 100, w, h, q, None)
                for name, (w, h) in (("s500", (250, 200)), ("s500", (150, 120)), ("s500", (375, 300)))
                for q in (0, 1, 2)] + [
    ("s500", 0, 0, 750, 600, 0, None), ("s500", 0, 0, 750, 600, 1, None), ("s500", 0, 0, 750, 600, 2, None),
    ("s500", 301.5, 99.25, 250, 200, 0, None),
    ("s1280", 300, 100, 640, 360, 0, None), ("s1280", 0, 0, 640, 360, 1, None),
    ("s500", 300, 100, 151, 101, 0, {"source_x": 101, "source_y": 33, "source_w": 201, "source_h": 151}),
    ("s500", 300, 100, 100, 100, 0, {"source_x": 450, "source_y": 350, "source_w": 100, "source_h": 100}),
    ("s500", 300, 100, 100, 100, 1, {"source_x": 450, "source_y": 350, "source_w": 100, "source_h": 100}),
]


class Symbol(str):
    """A Ruby symbol in the game's source."""


def ruby(value):
    if value is None:
        return "nil"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, dict):
        return "{ " + ", ".join("%s: %s" % (k, ruby(v)) for k, v in value.items()) + " }"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(ruby(v) for v in value) + "]"
    if isinstance(value, Symbol):
        return ":" + value
    if isinstance(value, str):
        return '"%s"' % value
    return repr(value)


# Every tick the targets :s500 and :s1280 are filled with the stripes; case i draws the target in
# tick 10 + 4i and the PNG of the same pixels in tick 12 + 4i, at the same place and size, each alone
# in its frame (a texture's filter is the one its last draw of the frame set), and screenshots it.
STRIPE_GAME = """
STRIPES = %s
CASES = %s

def fill(target, w, h)
  target.w = w
  target.h = h
  target.solids << { x: 0, y: 0, w: w, h: h, r: 0, g: 0, b: 255 }
  ((h + 1) / 2).times { |k| target.solids << { x: 0, y: h - 1 - 2 * k, w: w, h: 1, r: 255, g: 0, b: 255 } }
  ((w + 1) / 2).times { |k| target.solids << { x: 2 * k, y: 0, w: 1, h: h, r: 0, g: 255, b: 0 } }
end

def tick args
  args.outputs.background_color = [255, 255, 255]
  STRIPES.each { |name, (w, h)| fill(args.outputs[name], w, h) }
  i, phase = (Kernel.tick_count - 10).divmod(4)
  return if i < 0 || i >= CASES.length || phase.odd?
  name, x, y, w, h, quality, source = CASES[i]
  sprite = { x: x, y: y, w: w, h: h, path: phase == 0 ? name.to_sym : "sprites/#{name}.png", scale_quality_enum: quality }
  args.outputs.sprites << sprite.merge(source || {})
  shot = { x: x.floor, y: y.floor, w: (x + w).ceil - x.floor, h: (y + h).ceil - y.floor }
  args.outputs.screenshots << shot.merge(path: "shots/#{i}#{phase == 0 ? 'target' : 'image'}.png")
end
"""


def shots_differ(game, i, driver, r):
    """Where screenshot shots/<i>target.png differs from shots/<i>image.png: "" when nowhere, else how
    many pixels and the first."""
    shots = [os.path.join(game, "shots", "%d%s.png" % (i, kind)) for kind in ("target", "image")]
    for path in shots:
        check(os.path.exists(path), "under %s no screenshot %s" % (driver, os.path.basename(path)), r)
    target, image = (read_png(path)[2] for path in shots)
    differ = [(px, py) for py, (a, b) in enumerate(zip(target, image)) if a != b
              for px, (p, q) in enumerate(zip(a, b)) if p != q]
    if not differ:
        return ""
    x, y = differ[0]
    return "in %d of %d pixels, the first at %r (from the top left): %r against %r" % (
        len(differ), len(target) * len(target[0]), (x, y), target[y][x], image[y][x])


def test_a_target_drawn_at_any_size_shows_what_an_image_of_its_pixels_shows(sb):
    # A target's texture is larger than the part in use; under the GL drivers a coordinate on a
    # texel border rounded by that larger size to the other texel, so a target drawn at half size
    # showed other pixels than a PNG of its pixels: every pixel of the 500x400 stripes at 250x200.
    images = {"sprites/%s.png" % name: png_bytes(stripes(w, h)) for name, (w, h) in STRIPE_SIZES.items()}
    game_rb = STRIPE_GAME % (ruby(STRIPE_SIZES), ruby(STRIPE_CASES))
    for driver in ("opengl", "opengles2", "software"):
        if driver != "opengl" and not driver_works(sb, driver):
            print("  (render driver %s does not start here: not checked)" % driver)
            continue
        game = sb.game(name="stripes_" + driver, main_rb=game_rb, files=images)
        last = os.path.join(game, "shots", "%dimage.png" % (len(STRIPE_CASES) - 1))
        r = sb.run(game, timeout=180, env={"SDL_RENDER_DRIVER": driver}, quit_when=png_complete(last))
        for i, case in enumerate(STRIPE_CASES):
            name, x, y, w, h, quality, source = case
            differ = shots_differ(game, i, driver, r)
            check(not differ, "under %s the %s target drawn at %r, %r, %r x %r (scale_quality_enum %d, source %r) "
                  "differs from the image of its pixels %s" % (driver, name, x, y, w, h, quality, source, differ))


# Under the GL renderers a target is sampled from a texture of its own size, brought up to date after
# each drawing into it. Steps of one tick each, in order, mixing draws of a target just drawn into and
# of one drawn into ticks before, 1:1 and not, on the screen and in a pass into another target:
# (what, targets filled this tick with their stripe phase, sprites on the screen,
# sprites of a pass into the 700x500 target :host after a label (None: no such pass), screenshot).
# A sprite is (target, x, y, w, h, scale_quality_enum, more keys).
MIXED_SIZES = {"a": (500, 400), "b": (300, 200), "c": (300, 200)}
TRIANGLE = {"x2": 400, "y2": 100, "x3": 100, "y3": 350, "source_x": 0, "source_y": 0, "source_x2": 300,
            "source_y2": 0, "source_x3": 0, "source_y3": 200}
MIXED_STEPS = [
    ("drawn 1:1, at half size, at 0.3 and 1:1 again in one frame, see-through", {"a": 0, "b": 0, "c": 1},
     [("a", 0, 0, 500, 400, 0, {"a": 160}), ("a", 0, 420, 250, 200, 0, {"a": 160}),
      ("a", 270, 420, 150, 120, 0, {"a": 160}), ("a", 520, 0, 500, 400, 0, {"a": 160})], None, (0, 0, 1020, 620)),
    ("drawn into and drawn 1:1 only, filtered, and flipped", {"a": 1},
     [("a", 0, 0, 500, 400, 1, {}), ("a", 520, 0, 500, 400, 1, {"flip_horizontally": True})], None,
     (0, 0, 1020, 400)),
    ("at half size in a frame that does not draw into it", {}, [("a", 100, 100, 250, 200, 0, {})], None,
     (100, 100, 250, 200)),
    ("at 0.75 and 1:1 at a fractional place, not drawn into again", {},
     [("a", 100, 100, 375, 300, 0, {}), ("a", 620.5, 100.25, 500, 400, 0, {})], None, (100, 100, 1021, 401)),
    ("drawn into again after its copy was made, at 1.5 with filtering", {"a": 0},
     [("a", 0, 0, 750, 600, 1, {})], None, (0, 0, 750, 600)),
    ("at half size between 1:1 draws of two other targets on the screen", {"a": 1},
     [("b", 100, 100, 300, 200, 0, {}), ("a", 250, 200, 250, 200, 0, {}), ("c", 350, 250, 300, 200, 0, {})], None,
     (100, 100, 550, 350)),
    ("at 0.75 between 1:1 draws of two other targets in a pass into a target", {"a": 0},
     [("host", 0, 0, 700, 500, 0, {})],
     [("b", 20, 20, 300, 200, 0, {}), ("a", 150, 100, 375, 300, 1, {}), ("c", 300, 200, 300, 200, 0, {})],
     (0, 0, 700, 500)),
    # A triangle samples with the filter the last sprite of its texture set: c's copy and c0.png had none.
    ("drawn 1:1, then as a triangle", {"c": 0},
     [("c", 500, 0, 300, 200, 0, {}), ("c", 100, 100, 0, 0, 0, TRIANGLE)], None, (100, 0, 700, 350)),
]

# Tick 10 + 2i runs step i with the targets; tick 11 + 2i draws the same with PNGs of the pixels each
# target holds then, touching no target but :host, and both screenshot the same rectangle.
MIXED_GAME = """
SIZES = %s
TICKS = %s

def fill(target, w, h, phase)
  target.w = w
  target.h = h
  ground = phase == 0 ? { r: 0, g: 0, b: 255 } : { r: 255, g: 255, b: 0 }
  target.solids << { x: 0, y: 0, w: w, h: h }.merge(ground)
  ((h - phase + 1) / 2).times { |k| target.solids << { x: 0, y: h - 1 - phase - 2 * k, w: w, h: 1, r: 255, g: 0, b: 255 } }
  ((w - phase + 1) / 2).times { |k| target.solids << { x: phase + 2 * k, y: 0, w: 1, h: h, r: 0, g: 255, b: 0 } }
end

def tick args
  args.outputs.background_color = [255, 255, 255]
  i = Kernel.tick_count - 10
  return if i < 0 || i >= TICKS.length
  fills, screen, host, shot = TICKS[i]
  fills.each { |name, phase| w, h = SIZES[name.to_sym]; fill(args.outputs[name.to_sym], w, h, phase) }
  if host
    target = args.outputs[:host]
    target.w = 700
    target.h = 500
    target.labels << { x: 10, y: 490, text: "host" }
    target.sprites << host
  end
  args.outputs.sprites << screen
  args.outputs.screenshots << shot
end
"""


def mixed_ticks():
    """The ticks of MIXED_GAME: each step with the targets, then with the PNGs of what they hold."""
    ticks, held = [], {}

    def sprites(list_, images):
        out = []
        for name, x, y, w, h, quality, more in list_:
            path = Symbol(name)
            if images and name in held:
                path = "sprites/%s%d.png" % (name, held[name])
            sprite = {"x": x, "y": y, "path": path, "scale_quality_enum": quality}
            if "x2" not in more:
                sprite.update(w=w, h=h)
            sprite.update(more)
            out.append(sprite)
        return out

    for i, (_, fills, screen, host, (x, y, w, h)) in enumerate(MIXED_STEPS):
        held.update(fills)
        for kind in ("target", "image"):
            images = kind == "image"
            shot = {"x": x, "y": y, "w": w, "h": h, "path": "shots/%d%s.png" % (i, kind)}
            ticks.append([[] if images else sorted(fills.items()), sprites(screen, images),
                          sprites(host, images) if host else None, shot])
    return ticks


def test_a_target_drawn_in_every_mix_of_ways_and_frames_shows_what_an_image_of_its_pixels_shows(sb):
    # Each step against PNGs of what the targets hold: a draw must show the target's pixels of that
    # tick whether or not the tick drew into it, and whatever pass the draw is in.
    images = {"sprites/%s%d.png" % (name, phase): png_bytes(stripes(w, h, phase))
              for name, (w, h) in MIXED_SIZES.items() for phase in (0, 1)}
    game_rb = MIXED_GAME % (ruby(MIXED_SIZES), ruby(mixed_ticks()))
    for driver in ("opengl", "opengles2", "software"):
        if driver != "opengl" and not driver_works(sb, driver):
            print("  (render driver %s does not start here: not checked)" % driver)
            continue
        game = sb.game(name="mixed_" + driver, main_rb=game_rb, files=images)
        last = os.path.join(game, "shots", "%dimage.png" % (len(MIXED_STEPS) - 1))
        r = sb.run(game, timeout=180, env={"SDL_RENDER_DRIVER": driver}, quit_when=png_complete(last))
        for i, (what, _, _, _, _) in enumerate(MIXED_STEPS):
            differ = shots_differ(game, i, driver, r)
            check(not differ, "under %s step %d (%s) differs from the same drawn with images of the targets' "
                  "pixels %s" % (driver, i, what, differ))


if __name__ == "__main__":
    main(collect(globals()))
