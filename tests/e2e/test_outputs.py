"""Outputs on the real executable: the same scene as Hashes, Array primitives, attr_sprite objects
and draw_override draws byte-identical screenshots; render targets, static collections, clearing,
HD variants and the outputs errors."""
import os

from harness import check, collect, file_holds, main, near, png_complete, png_solid as png, read_png

SHOT = """
  if args.state.tick_count == %(tick)d
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "%(path)s", r: 0, g: 0, b: 0, a: 255 }
  end
"""

SCENES = {
    "hashes": """
def tick args
  args.outputs.background_color = [20, 30, 40]
  args.outputs.solids << { x: 100, y: 100, w: 200, h: 100, r: 255, g: 0, b: 0 }
  args.outputs.sprites << { x: 400, y: 100, w: 64, h: 64, path: "sprites/box.png" }
  args.outputs.labels << { x: 600, y: 400, text: "Same", size_enum: 4, r: 255, g: 255, b: 255 }
  args.outputs.lines << { x: 10, y: 10, x2: 300, y2: 600, r: 0, g: 255, b: 0 }
%(shot)s
end
""",
    "arrays": """
def tick args
  args.outputs.background_color = [20, 30, 40]
  args.outputs.solids << [100, 100, 200, 100, 255, 0, 0]
  args.outputs.sprites << [400, 100, 64, 64, "sprites/box.png"]
  args.outputs.labels << [600, 400, "Same", 4, 0, 255, 255, 255]
  args.outputs.lines << [10, 10, 300, 600, 0, 255, 0]
%(shot)s
end
""",
    "attr_sprite": """
class Box
  attr_sprite
  def initialize(x, y, w, h, path, r, g, b)
    @x, @y, @w, @h, @path, @r, @g, @b = x, y, w, h, path, r, g, b
  end
end
class Text
  attr_label
  def initialize
    @x, @y, @text, @size_enum, @r, @g, @b = 600, 400, "Same", 4, 255, 255, 255
  end
end
class Segment
  attr_line
  def initialize
    @x, @y, @x2, @y2, @r, @g, @b = 10, 10, 300, 600, 0, 255, 0
  end
end
def tick args
  args.outputs.background_color = [20, 30, 40]
  args.outputs.solids << Box.new(100, 100, 200, 100, nil, 255, 0, 0)
  args.outputs.sprites << Box.new(400, 100, 64, 64, "sprites/box.png", nil, nil, nil)
  args.outputs.labels << Text.new
  args.outputs.lines << Segment.new
%(shot)s
end
""",
    "draw_override": """
class Scene
  def draw_override ffi
    ffi.draw_solid(100, 100, 200, 100, 255, 0, 0, 255)
    ffi.draw_sprite(400, 100, 64, 64, "sprites/box.png")
    ffi.draw_label_5(600, 400, "Same", 4, 0, 255, 255, 255, 255, nil, 2, 1, nil, nil, nil)
    ffi.draw_line(10, 10, 300, 600, 0, 255, 0, 255)
  end
end
def tick args
  args.outputs.background_color = [20, 30, 40]
  args.outputs.primitives << Scene.new
%(shot)s
end
""",
}


def run_game(sb, name, main_rb, files=None, metadata=None, shot="shot.png"):
    game = sb.game(name=name, main_rb=main_rb, files=files, metadata=metadata)
    r = sb.run(game, quit_when=png_complete(os.path.join(game, shot)), timeout=90)
    path = os.path.join(game, shot)
    check(os.path.exists(path), "%s: no screenshot" % name, r)
    return r, path


def test_same_scene_four_ways_gives_identical_screenshots(sb):
    shots = {}
    for name, scene in SCENES.items():
        main_rb = scene % {"shot": SHOT % {"tick": 20, "path": "shot.png"}}
        _, path = run_game(sb, name, main_rb, files={"sprites/box.png": png(8, 8, (0, 0, 255, 255))})
        with open(path, "rb") as f:
            shots[name] = f.read()
    w, h, rows = read_png(os.path.join(sb.path("hashes"), "shot.png"))
    check(near(rows[720 - 150][200], (255, 0, 0, 255)), "solid red: %r" % (rows[720 - 150][200],))
    check(near(rows[720 - 132][432], (0, 0, 255, 255)), "sprite blue: %r" % (rows[720 - 132][432],))
    for name, data in shots.items():
        check(data == shots["hashes"], "%s screenshot differs from the Hash scene" % name)


def test_render_target_static_collections_and_clear(sb):
    main_rb = """
def tick args
  t = args.state.tick_count
  args.outputs.background_color = [0, 0, 0]
  args.outputs.static_solids << { x: 1000, y: 500, w: 100, h: 100, r: 255, g: 255, b: 0 } if t == 1
  args.outputs.static_sprites << { x: 1000, y: 100, w: 100, h: 100, path: "sprites/box.png" } if t == 1
  rt = args.outputs[:rt]
  rt.w = 100
  rt.h = 100
  rt.solids << { x: 0, y: 0, w: 100, h: 100, r: 0, g: 255, b: 0 }
  args.outputs.sprites << { x: 100, y: 100, w: 100, h: 100, path: :rt }
  args.outputs.clear if t == 40
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "first.png", a: 255 } if t == 20
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "second.png", a: 255 } if t == 60
end
"""
    run_game(sb, "targets", main_rb, files={"sprites/box.png": png(8, 8, (0, 0, 255, 255))}, shot="second.png")
    _, _, first = read_png(sb.path("targets", "first.png"))
    check(near(first[720 - 150][150], (0, 255, 0, 255)), "render target drawn in its tick: %r" % (first[720 - 150][150],))
    check(near(first[720 - 550][1050], (255, 255, 0, 255)), "static solid survives: %r" % (first[720 - 550][1050],))
    check(near(first[720 - 150][1050], (0, 0, 255, 255)), "static sprite survives: %r" % (first[720 - 150][1050],))
    _, _, second = read_png(sb.path("targets", "second.png"))
    check(near(second[720 - 550][1050], (0, 0, 0, 255)), "clear removed the static solid: %r" % (second[720 - 550][1050],))
    check(near(second[720 - 150][1050], (0, 0, 0, 255)), "clear removed the static sprite: %r" % (second[720 - 150][1050],))
    check(near(second[720 - 150][150], (0, 255, 0, 255)), "per-tick sprite still drawn after clear")


def test_render_target_filled_once_keeps_its_pixels(sb):
    # :steady is drawn every tick from tick 30, :late only in the screenshot ticks; both were
    # filled in tick 1 alone. The second screenshot comes more than 10 s after the fill.
    main_rb = """
def tick args
  t = args.state.tick_count
  args.outputs.background_color = [0, 0, 0]
  if t == 1
    [:steady, :late].each do |name|
      target = args.outputs[name]
      target.w = 100
      target.h = 100
      target.solids << { x: 0, y: 0, w: 100, h: 100, r: 0, g: 255, b: 0 }
    end
  end
  args.outputs.sprites << { x: 100, y: 100, w: 100, h: 100, path: :steady } if t >= 30
  if t == 200 || t == 720
    args.outputs.sprites << { x: 400, y: 100, w: 100, h: 100, path: :late }
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "at#{t}.png", a: 255 }
  end
end
"""
    run_game(sb, "once", main_rb, shot="at720.png")
    for shot in ("at200.png", "at720.png"):
        _, _, rows = read_png(sb.path("once", shot))
        for name, x in (("steady", 150), ("late", 450)):
            for y in (720 - 105, 720 - 150, 720 - 195):
                check(near(rows[y][x], (0, 255, 0, 255)),
                      "%s: target :%s at (%d, %d) is %r, not its green pixels" % (shot, name, x, y, rows[y][x]))


def test_window_cursor_and_a11y_calls_inside_draw_override_keep_the_pass_whole(sb):
    main_rb = """
class Hud
  def draw_override ffi
    ffi.draw_solid(100, 100, 100, 100, 255, 0, 0, 255)
    ffi.set_window_title("Score #{Kernel.tick_count}")
    ffi.draw_a11ys([{ a11y_id: "play", a11y_text: "Play", a11y_trait: "button", x: 0, y: 0, w: 10, h: 10 }])
    ffi.toggle_cursor(true)
    ffi.draw_solid(300, 100, 100, 100, 0, 0, 255, 255)
  end
end
def tick args
  args.outputs.background_color = [0, 0, 0]
  args.outputs.primitives << Hud.new
  args.outputs.primitives << { x: 500, y: 100, w: 100, h: 100, r: 0, g: 255, b: 0, primitive_marker: :solid }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if args.state.tick_count == 20
end
"""
    run_game(sb, "override", main_rb)
    _, _, rows = read_png(sb.path("override", "shot.png"))
    for what, x, colour in (("before the calls", 150, (255, 0, 0, 255)), ("after the calls", 350, (0, 0, 255, 255)),
                            ("the next primitive", 550, (0, 255, 0, 255))):
        check(near(rows[720 - 150][x], colour), "solid %s: %r, want %r" % (what, rows[720 - 150][x], colour))


def test_a_screenshot_shows_the_tick_that_asked_except_the_first_tick_which_is_taken_again(sb):
    # The screen's red is ten times the tick count, so each shot tells which tick's frame it holds.
    main_rb = """
def tick args
  t = Kernel.tick_count
  args.outputs.solids << { x: 0, y: 0, w: 1280, h: 720, r: t * 10, g: 0, b: 0 }
  args.outputs.screenshots << { x: 0, y: 0, w: 8, h: 8, path: "zero.png", a: 255 } if t == 0
  args.outputs.screenshots << { x: 0, y: 0, w: 8, h: 8, path: "seven.png", a: 255 } if t == 7
  args.outputs.screenshots << { x: 0, y: 0, w: 8, h: 8, path: "shot.png", a: 255 } if t == 12
end
"""
    run_game(sb, "ticks", main_rb)
    for name, tick in (("zero.png", 1), ("seven.png", 7), ("shot.png", 12)):
        _, _, rows = read_png(sb.path("ticks", name))
        check(near(rows[4][4], (tick * 10, 0, 0, 255)), "%s holds %r, the frame of tick %d is %r"
              % (name, rows[4][4], tick, (tick * 10, 0, 0, 255)))


def test_hd_variants_follow_the_window_size(sb):
    files = {"sprites/hero.png": png(16, 16, (255, 0, 0, 255)), "sprites/hero@200.png": png(32, 32, (0, 0, 255, 255))}
    for name, size, colour in (("small", (1280, 720), (255, 0, 0, 255)), ("big", (2560, 1440), (0, 0, 255, 255))):
        resize = "$qvk.ffi_draw.set_window_size(%d, %d) if args.state.tick_count == 0" % size
        main_rb = """
def tick args
  %s
  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: "sprites/hero.png" }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "hd.png", a: 255 } if args.state.tick_count == 60
end
""" % resize
        run_game(sb, name, main_rb, files=files, metadata={"hd": "true"}, shot="hd.png")
        w, h, rows = read_png(sb.path(name, "hd.png"))
        check((w, h) == size, "%s: drawn at %dx%d, want %dx%d" % ((name, w, h) + size))
        check(near(rows[h // 2][w // 2], colour), "%s: centre %r, want %r" % (name, rows[h // 2][w // 2], colour))


def test_a_frame_drawn_after_a_resize_uses_the_variant_of_the_new_size(sb):
    # The tick that resizes the window chose its images under the old size; its frame is drawn after
    # the resize (the window command runs first), as is every frame of ticks encoded while the renderer
    # was busy and had not run the resize yet. What is drawn follows the size in force.
    files = {"sprites/hero.png": png(16, 16, (255, 0, 0, 255)), "sprites/hero@200.png": png(32, 32, (0, 0, 255, 255))}
    cases = [  # (tick that resizes and takes the shot, window size, colour drawn)
        (10, (2560, 1440), (0, 0, 255, 255)),
        (20, (1280, 720), (255, 0, 0, 255)),
    ]
    lines = ["def tick args", "  t = args.state.tick_count"]
    for tick, size, _ in cases:
        lines.append("  if t == %d" % tick)
        lines.append("    $qvk.ffi_draw.set_window_size(%d, %d)" % size)
        lines.append('    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "tick%d.png", a: 255 }'
                     % tick)
        lines.append("  end")
    lines.append('  args.outputs.sprites << { x: 0, y: 0, w: 1280, h: 720, path: "sprites/hero.png" }')
    lines.append("end")
    last = "tick%d.png" % cases[-1][0]
    run_game(sb, "resize", "\n".join(lines) + "\n", files=files, metadata={"hd": "true"}, shot=last)
    for tick, size, colour in cases:
        w, h, rows = read_png(sb.path("resize", "tick%d.png" % tick))
        check((w, h) == size, "tick %d: drawn at %dx%d, want %dx%d" % ((tick, w, h) + size))
        check(near(rows[h // 2][w // 2], colour), "tick %d: centre %r, want %r" % (tick, rows[h // 2][w // 2], colour))


def test_outputs_errors_reach_the_game(sb):
    cases = [
        ("pushobject", "args.outputs.solids << Object.new", "~Object~ does not look like a rendering primitive."),
        ("assign", "args.outputs.solids = []", "The solids property on outputs no longer supports"),
    ]
    for name, line, text in cases:
        main_rb = "def tick args\n  %s if args.state.tick_count == 2\nend\n" % line
        game = sb.game(name=name, main_rb=main_rb)
        exc_dir = sb.path("logs", "exceptions")

        def reported():
            files = [sb.path("logs", "testgame.log")]
            if os.path.isdir(exc_dir):
                files += [os.path.join(exc_dir, f) for f in os.listdir(exc_dir)]
            return any(file_holds(f, text) for f in files)

        r = sb.run(game, quit_when=reported, timeout=90)
        check(text in r.stdout or reported(), "%s: %r not reported" % (name, text), r)


if __name__ == "__main__":
    main(collect(globals()))
