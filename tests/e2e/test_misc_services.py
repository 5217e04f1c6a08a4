"""FFI::Misc on the real executable: Debian's iso-codes JSON files and fontconfig's XML files parsed by a
game the same as Python's json and ElementTree read them, and text and sprite measurement checked
against what the renderer draws in the game's own screenshot."""
import glob
import json
import os
import shutil
import struct
import xml.etree.ElementTree as ET
import zlib

from harness import check, collect, main, near, png_bytes, read_png

JSON_FILES = ["/usr/share/iso-codes/json/iso_3166-1.json", "/usr/share/iso-codes/json/iso_4217.json",
              "/usr/share/iso-codes/json/iso_15924.json"]
XML_FILES = ["/etc/fonts/fonts.conf"] + sorted(glob.glob("/usr/share/fontconfig/conf.avail/*.conf"))

# The game writes one line per node, document order; Python writes the same from its own readers.
DUMP_GAME = r'''
def esc(text)
  text.gsub("\\") { "\\\\" }.gsub("\n") { "\\n" }
end

def dump_json(value, out)
  case value
  when Hash
    out << "H #{value.size}"
    value.each { |k, v| out << "K #{esc(k)}"; dump_json(v, out) }
  when Array
    out << "A #{value.size}"
    value.each { |v| dump_json(v, out) }
  when String then out << "S #{esc(value)}"
  when Integer then out << "I #{value}"
  when Float then out << "F"
  when true, false then out << "B #{value}"
  when nil then out << "N"
  end
end

def dump_xml(node, out)
  node[:children].each do |child|
    case child[:type]
    when :element
      attributes = (child[:attributes] || {}).sort.map { |k, v| "#{k}=#{esc(v)}" }.join("|")
      out << "< #{child[:name]} #{attributes}"
      dump_xml(child, out)
      out << ">"
    when :content then out << "T #{esc(child[:data])}"
    end
  end
end

def tick args
  return unless Kernel.tick_count == 1
  $qvk.ffi_misc.log(nil, 2, "a line from the game")
  $qvk.ffi_file.list("data").each do |name|
    out = []
    if name.end_with?(".json")
      value = $qvk.parse_json_file("data/#{name}")
      value.nil? ? out << "NIL" : dump_json(value, out)
    else
      tree = $qvk.parse_xml_file("data/#{name}")
      tree.nil? ? out << "NIL" : dump_xml(tree, out)
    end
    $qvk.ffi_file.write("out/#{name}.txt", out.join("\n") + "\n")
  end
  broken = ['{"a": [1, 2', '<a><b></a>', '<a>', '']
  results = broken.map { |t| t.start_with?("<") || t.empty? ? $qvk.parse_xml(t) : $qvk.parse_json(t) }
  $qvk.ffi_file.write("out/broken.txt", results.inspect)
  $qvk.request_quit
end
'''


def esc(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def dump_json(value, out):
    if isinstance(value, dict):
        out.append("H %d" % len(value))
        for k, v in value.items():
            out.append("K " + esc(k))
            dump_json(v, out)
    elif isinstance(value, list):
        out.append("A %d" % len(value))
        for v in value:
            dump_json(v, out)
    elif isinstance(value, str):
        out.append("S " + esc(value))
    elif isinstance(value, bool):
        out.append("B " + ("true" if value else "false"))
    elif isinstance(value, int):
        out.append("I %d" % value)
    elif isinstance(value, float):
        out.append("F")
    elif value is None:
        out.append("N")


def dump_element(element, out):
    attributes = "|".join("%s=%s" % (k, esc(v)) for k, v in sorted(element.attrib.items()))
    out.append("< %s %s" % (element.tag, attributes))
    if element.text and element.text.strip():
        out.append("T " + esc(element.text.strip()))
    for child in element:
        dump_element(child, out)
        if child.tail and child.tail.strip():
            out.append("T " + esc(child.tail.strip()))
    out.append(">")


def first_difference(want, got):
    for i, (a, b) in enumerate(zip(want, got)):
        if a != b:
            return "line %d: want %r, got %r" % (i + 1, a, b)
    return "lengths %d and %d" % (len(want), len(got))


def test_real_json_and_xml_files_read_like_pythons_readers(sb):
    files = {}
    for path in JSON_FILES + XML_FILES:
        check(os.path.exists(path), "%s is missing: run tools/setup.sh (iso-codes, fontconfig-config)" % path)
        with open(path, "rb") as f:
            files["data/" + os.path.basename(path)] = f.read()
    game = sb.game(name="readers", main_rb=DUMP_GAME, files=files)
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit code", r)

    counts = {"elements": 0, "attributes": 0, "arrays": 0}
    for path in JSON_FILES + XML_FILES:
        name = os.path.basename(path)
        want = []
        if name.endswith(".json"):
            with open(path, encoding="utf-8") as f:
                dump_json(json.load(f), want)
        else:
            dump_element(ET.parse(path).getroot(), want)
        out = os.path.join(game, "out", name + ".txt")
        check(os.path.exists(out), "the game wrote no dump of %s" % name, r)
        with open(out, encoding="utf-8") as f:
            got = f.read().split("\n")[:-1]
        check(got == want, "%s differs from Python's reading: %s" % (name, first_difference(want, got)))
        starts = [line.split(" ", 2) for line in want if line.startswith("< ")]
        counts["elements"] += len(starts)
        counts["attributes"] += sum(len(parts[2].split("|")) for parts in starts if parts[2])
        counts["arrays"] += sum(1 for line in want if line.startswith("A "))
    # The comparison proves something only when the files hold each kind of node.
    check(counts["elements"] > 100 and counts["attributes"] > 50 and counts["arrays"] >= 3, repr(counts))
    with open(os.path.join(game, "out", "broken.txt")) as f:
        check(f.read() == "[nil, nil, nil, nil]", "malformed texts must give nil")
    check("- [Game] a line from the game" in r.log(), "FFI::Misc#log with no subsystem: an info line under Game", r)


RED, GREEN, BLUE, BG = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 255)


def odd_png():
    """37x23: a red frame around blue, with a green pixel just inside the top-left corner."""
    rows = []
    for y in range(23):
        row = []
        for x in range(37):
            if x in (0, 36) or y in (0, 22):
                row.append(RED)
            elif (x, y) == (1, 1):
                row.append(GREEN)
            else:
                row.append(BLUE)
        rows.append(row)
    return png_bytes(rows)


MEASURE_GAME = '''
def tick args
  t = Kernel.tick_count
  if t == 0
    args.state.sprite_before = $qvk.ffi_misc.calcspritebox("sprites/odd.png")
    args.state.box = $qvk.calcstringbox("HHHH", 10)
    args.state.tall = $qvk.calcstringbox("Hg", 10)
  end
  args.outputs.background_color = [0, 0, 0]
  w, = args.state.box
  _, th = args.state.tall
  label = { text: "HHHH", size_enum: 10, r: 255, g: 255, b: 255, vertical_alignment_enum: 0 }
  args.outputs.labels << label.merge(x: 100, y: 600)
  args.outputs.labels << label.merge(x: 100 + w, y: 500, alignment_enum: 2)
  args.outputs.labels << label.merge(x: 100, y: 400)
  args.outputs.labels << label.merge(x: 100 + w, y: 400)
  args.outputs.labels << label.merge(x: 100, y: 300, text: "HHHHHHHH")
  args.outputs.labels << label.merge(x: 700, y: 600, text: "Hg")
  args.outputs.labels << label.merge(x: 900, y: 600 + th, text: "Hg", vertical_alignment_enum: 2)
  sw, sh = args.state.sprite_before
  args.outputs.sprites << { x: 700, y: 200, w: sw, h: sh, path: "sprites/odd.png" }
  if t == 10
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 }
    after = $qvk.ffi_misc.calcspritebox("sprites/odd.png")
    $qvk.ffi_file.write("boxes.txt", [args.state.sprite_before, after,
                                       $qvk.ffi_misc.calcspritebox("app/main.rb")].inspect)
  end
  $qvk.request_quit if t == 14
end
'''


def ink_box(rows, left, top, right, bottom):
    xs, ys = [], []
    for y in range(max(top, 0), min(bottom, 720)):
        for x in range(left, right):
            if rows[y][x][0] > 128:
                xs.append(x)
                ys.append(y)
    check(xs, "no ink in %r" % ((left, top, right, bottom),))
    return min(xs), min(ys), max(xs), max(ys)


def test_text_and_sprite_boxes_match_what_the_renderer_draws(sb):
    game = sb.game(name="measure", main_rb=MEASURE_GAME, files={"sprites/odd.png": odd_png()})
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    with open(os.path.join(game, "boxes.txt")) as f:
        boxes = f.read()
    # Read from the file header before the first draw, from the texture after it; not an image: 256x256.
    check(boxes == "[[37, 23], [37, 23], [256, 256]]", "calcspritebox answers %s" % boxes)
    _, _, rows = read_png(os.path.join(game, "shot.png"))

    def band(grid_y, left=60, right=660):
        return ink_box(rows, left, 719 - grid_y - 70, right, 719 - grid_y + 20)

    left = band(600)
    right_aligned = band(500)
    check(abs(left[0] - right_aligned[0]) <= 1 and abs(left[2] - right_aligned[2]) <= 1,
          "right-aligned at x + w draws where left-aligned at x does: %r %r" % (left, right_aligned))
    halves, whole = band(400), band(300)
    check(abs(halves[0] - whole[0]) <= 1 and abs(halves[2] - whole[2]) <= 1,
          "two labels w apart draw like one label of both texts: %r %r" % (halves, whole))
    bottom_aligned = ink_box(rows, 690, 719 - 600 - 90, 860, 719 - 600 + 40)
    top_aligned = ink_box(rows, 890, 719 - 600 - 140, 1060, 719 - 600 + 40)
    check(abs(bottom_aligned[1] - top_aligned[1]) <= 1 and abs(bottom_aligned[3] - top_aligned[3]) <= 1,
          "top-aligned at y + h draws where bottom-aligned at y does: %r %r" % (bottom_aligned, top_aligned))

    def px(x, y):
        return rows[719 - y][x]

    # The sprite drawn at the measured size maps each image pixel to one screen pixel.
    cases = [
        ("frame corners", [(700, 200), (736, 200), (700, 222), (736, 222)], RED),
        ("green pixel inside the top-left corner", [(701, 221)], GREEN),
        ("blue next to it", [(702, 221), (701, 220), (718, 211)], BLUE),
        ("background around the sprite", [(699, 211), (737, 211), (718, 199), (718, 223)], BG),
    ]
    for what, points, colour in cases:
        bad = [(p, px(*p)) for p in points if not near(px(*p), colour, 3)]
        check(not bad, "%s: want %r, got %r" % (what, colour, bad))


# One label a tick, for each case (a text and the label's size attributes) in three placements:
# left- and bottom-aligned at (x, y), right-aligned at x + w (the same columns lit when w is the
# label's width) and top-aligned at y + h (the same foot when h is the line height vertical alignment
# uses), where [w, h] is what calcstringbox answers for that text and size. Tick k writes shot_k.png.
STRING_BOX_GAME = r"""
CASES = %s

def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [0, 0, 0]
  unless $boxes
    raised = []
    $boxes = CASES.map do |text, size|
      $qvk.calcstringbox(text, **size)
    rescue => e
      raised << "#{text.inspect} #{size.inspect}: #{e.class}: #{e.message}"
      [0.0, 0.0]
    end
    unless raised.empty?
      $qvk.write_file("raised.txt", raised.join("; "))
      $qvk.request_quit
    end
  end
  k = t - 5
  if k >= 0 && k < CASES.size * 3
    text, size = CASES[k / 3]
    w, h = $boxes[k / 3]
    label = { text: text, r: 255, g: 255, b: 255, vertical_alignment_enum: 0, x: 100, y: 10 }.merge(size)
    label = label.merge(x: 100 + w, alignment_enum: 2) if k %% 3 == 1
    label = label.merge(y: 10 + h, vertical_alignment_enum: 2) if k %% 3 == 2
    args.outputs.labels << label
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot_#{k}.png", a: 255 }
  end
  if k == CASES.size * 3
    $qvk.write_file("boxes.txt", $boxes.map { |w, h| "#{w} #{h}" }.join("\n"))
    $qvk.request_quit
  end
end
"""


def run_string_boxes(sb, name, cases):
    """Runs STRING_BOX_GAME on cases of (Ruby text literal, Ruby size Hash literal); answers, per case,
    the box and the lit extent of the three placements (see lit_box)."""
    literal = "[" + ", ".join("[%s, %s]" % case for case in cases) + "]"
    game = sb.game(name=name, main_rb=STRING_BOX_GAME % literal)
    r = sb.run(game, timeout=120)
    check(r.returncode == 0, "exit code", r)
    raised = os.path.join(game, "raised.txt")
    if os.path.exists(raised):
        with open(raised) as f:
            check(False, "calcstringbox raised for %s" % f.read())
    boxes_path = os.path.join(game, "boxes.txt")
    check(os.path.exists(boxes_path), "the game wrote no boxes: it stopped before measuring all of %s" % literal, r)
    with open(boxes_path) as f:
        boxes = [tuple(float(v) for v in line.split()) for line in f.read().splitlines()]
    placements = ("left- and bottom-aligned at (x, y)", "right-aligned at x + w", "top-aligned at y + h")
    out = []
    for i, (case, (w, h)) in enumerate(zip(cases, boxes)):
        out.append(((w, h), [lit_box(read_png(os.path.join(game, "shot_%d.png" % (3 * i + k)))[2],
                                     "%s %s, box [%r, %r], %s" % (case + (w, h, placements[k])))
                             for k in range(3)]))
    return out


STRING_BOX_SIZES = [8, 409, 410, 1000, 2000]


def lit_box(rows, what):
    """Leftmost, bottom-most (grid y) and rightmost lit pixel of a screenshot."""
    xs = [x for row in rows for x, p in enumerate(row) if p[0] > 128]
    ys = [y for y, row in enumerate(rows) if any(p[0] > 128 for p in row)]
    check(xs, "%s: nothing lit on the screen" % what)
    return min(xs), 719 - max(ys), max(xs)


def test_text_measures_as_labels_draw_at_every_size_they_draw_at(sb):
    # From size_px 410 up (ten times the size past the largest glyph size) the box was [0.0, 0.0].
    measured = run_string_boxes(sb, "string_box", [('"L"', "{ size_px: %d }" % size) for size in STRING_BOX_SIZES])
    boxes = [box for box, _ in measured]
    for size, ((w, h), (left, right, top_aligned)) in zip(STRING_BOX_SIZES, measured):
        slack = 1 + size // 500  # glyphs larger than a glyph page are drawn scaled up
        check(abs(right[0] - left[0]) <= slack and abs(right[2] - left[2]) <= slack,
              "size %d: box [%r, %r]: right-aligned at x + w lit columns %r..%r, left-aligned at x %r..%r"
              % (size, w, h, right[0], right[2], left[0], left[2]))
        # The lit columns lie within the advance, and its side bearings are a small part of it.
        lit = left[2] - left[0] + 1
        check(0.4 * w - 1 <= lit <= w + 1, "size %d: %d columns lit, the box is %r wide" % (size, lit, w))
        check(abs(h - size) <= 0.01 * size + 0.5, "size %d: the line height %r" % (size, h))
        check(abs(top_aligned[1] - left[1]) <= slack,
              "size %d: top-aligned at y + h has its foot at %d, bottom-aligned at y at %d" % (size, top_aligned[1], left[1]))
    # The box scales with the size: the same proportions from 8 to 2000 px.
    ratios = [w / size for size, (w, _) in zip(STRING_BOX_SIZES, boxes)]
    check(max(ratios) - min(ratios) <= 0.02 * max(ratios), "width / size by size: %r" % ratios)


def test_text_measures_as_labels_draw_with_a_fractional_size_enum_or_a_nul_byte(sb):
    # A label draws at 2 * size_enum + 22 px without the fraction (1.4 draws at 24 px), while the
    # box was measured at 24.8 px, so a label right-aligned at x + w started 7 px off; a text with a
    # NUL byte raised ArgumentError (the game paused) where a label draws the text up to the NUL.
    cases = [('"WWWWWWWWWW"', "{ size_enum: 1.4 }"), ('"WWWWWWWWWW"', "{ size_enum: 1.6 }"),
             ('"WWWWWWWWWW"', "{ size_enum: 10.7 }"), ('"NUL\\0HERE"', "{ size_enum: 2 }"),
             ('"A\\0"', "{ size_enum: -1.5 }")]
    for (text, size), ((w, h), (left, right, top_aligned)) in zip(cases, run_string_boxes(sb, "fractions", cases)):
        where = "%s %s: box [%r, %r]" % (text, size, w, h)
        check(abs(right[0] - left[0]) <= 1 and abs(right[2] - left[2]) <= 1,
              "%s: right-aligned at x + w lit columns %r..%r, left-aligned at x %r..%r"
              % (where, right[0], right[2], left[0], left[2]))
        check(abs(top_aligned[1] - left[1]) <= 1,
              "%s: top-aligned at y + h has its foot at %d, bottom-aligned at y at %d" % (where, top_aligned[1], left[1]))


# Each path is measured once the render target :late exists, then drawn twice with a source one
# pixel wide: at the measured width, past the texture's last column, it draws nothing; one pixel to
# the left it draws that column stretched. With SCALE the window is scaled first (the grid's render
# scale, and a target's texture, follow it in HD mode).
SPRITE_BOX_PATHS = '["pixel", :pixel, "solid", :solid, :late, "late", :"sprites/odd.png", "sprites/odd.png"]'
SPRITE_BOX_GAME = r"""
PATHS = %s
SCALE = %s

def box(path)
  $qvk.calcspritebox(path)
rescue => e
  e.class.name
end

def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [0, 0, 0]
  $qvk.set_window_scale(SCALE) if SCALE && t == 1
  $ready ||= !SCALE || args.grid.render_scale == SCALE
  if $ready
    rt = args.outputs[:late]
    rt.w = 300
    rt.h = 200
    rt.solids << { x: 0, y: 0, w: 300, h: 200, r: 255, g: 255, b: 255 }
    if !$boxes && $qvk.calcspritebox("late") != [256, 256]
      $boxes = PATHS.map { |path| box(path) }
      $measured_at = t
    end
  end
  if $boxes
    PATHS.zip($boxes).each_with_index do |(path, (w, h)), i|
      next unless w.is_a?(Integer)
      [[300, w], [500, w - 1]].each do |y, column|
        args.outputs.sprites << { x: 20 + 155 * i, y: y, w: 120, h: 100, path: path,
                                  source_x: column, source_w: 1, source_h: h }
      end
    end
    if t == $measured_at + 5
      args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 }
      $qvk.write_file("boxes.txt", $boxes.inspect)
    end
    $qvk.request_quit if t == $measured_at + 8
  end
  $qvk.request_quit if t == 3000
end
"""


def test_sprite_box_of_the_built_in_white_texture_and_of_symbol_paths_is_what_sprites_draw(sb):
    # "pixel" answered [256, 256], the checkerboard's size, where sprites draw the 1280x1280 white
    # texture; a Symbol path raised TypeError; under a render scale a render target answered the size
    # of its texture, not the grid size a sprite's source rectangle takes.
    want = "[[1280, 1280], [1280, 1280], [1280, 1280], [1280, 1280], [300, 200], [300, 200], [37, 23], [37, 23]]"
    cases = [
        # (name, metadata, window scale, screenshot checked)
        ("plain", None, "nil", True),
        ("scaled window", {"hd": "true"}, "1.5", False),
    ]
    for name, metadata, scale, look in cases:
        game = sb.game(name=name.replace(" ", "_"), main_rb=SPRITE_BOX_GAME % (SPRITE_BOX_PATHS, scale),
                       metadata=metadata, files={"sprites/odd.png": odd_png()})
        r = sb.run(game, timeout=120)
        check(r.returncode == 0, "%s: exit code" % name, r)
        boxes_path = os.path.join(game, "boxes.txt")
        check(os.path.exists(boxes_path), "%s: the render target never came to be" % name, r)
        with open(boxes_path) as f:
            boxes = f.read()
        check(boxes == want, "%s: calcspritebox of %s answers %s, want %s" % (name, SPRITE_BOX_PATHS, boxes, want))
        if not look:
            continue
        _, _, rows = read_png(os.path.join(game, "shot.png"))
        for i in range(8):
            spots = [(20 + 155 * i + dx, y + dy) for dx in (5, 60, 115) for dy in (5, 50, 95) for y in (300, 500)]
            wrong = [(x, y) for x, y in spots if near(rows[719 - y][x], BG, 3) != (y < 500)]
            check(not wrong, "%s: sprite %d: a source at the measured width draws nothing (y 300), one pixel "
                  "to its left draws (y 500); wrong at %r" % (name, i, wrong))


# A target resized every tick (:grow) and one sized once and then only drawn (:once), each measured
# before and after the sprite that draws it is pushed; the script knows the sizes in the tick it
# gives them, while the render thread makes the textures ticks later.
TARGET_BOX_GAME = r"""
def tick args
  t = Kernel.tick_count
  args.outputs.background_color = [0, 0, 0]
  $lines ||= []
  if t >= 3 && t <= 63
    w, h = 300 + 7 * t, 200 + t % 5
    grow = args.outputs[:grow]
    grow.w = w
    grow.h = h
    before = $qvk.calcspritebox("grow")
    grow.solids << { x: 0, y: 0, w: w, h: h, r: 255 }
    args.outputs.sprites << { x: 0, y: 0, w: 200, h: 100, path: :grow }
    $lines << "grow|#{t}|#{[w, h].inspect}|#{before.inspect}|#{$qvk.calcspritebox(:grow).inspect}"
    if t == 3
      once = args.outputs[:once]
      once.w = 123
      once.h = 45
      once.solids << { x: 0, y: 0, w: 123, h: 45, g: 255 }
    end
    before = $qvk.calcspritebox(:once)
    args.outputs.sprites << { x: 300, y: 0, w: 123, h: 45, path: :once }
    $lines << "once|#{t}|#{[123, 45].inspect}|#{before.inspect}|#{$qvk.calcspritebox("once").inspect}"
  end
  if t == 64
    $qvk.write_file("boxes.txt", $lines.join("\n"))
    $qvk.request_quit
  end
end
"""


def test_sprite_box_of_a_render_target_is_the_size_the_game_gave_it_in_that_tick(sb):
    # In the tick a target was first sized it answered [256, 256] (no texture yet), and a target
    # resized every tick answered the size of one to five ticks before, as far behind as the render
    # thread happened to be, so a game laid out by it did not run the same twice.
    game = sb.game(name="target_box", main_rb=TARGET_BOX_GAME)
    for run in range(3):
        boxes_path = os.path.join(game, "boxes.txt")
        if os.path.exists(boxes_path):
            os.remove(boxes_path)
        r = sb.run(game, timeout=120)
        check(r.returncode == 0 and os.path.exists(boxes_path), "run %d: the game did not finish" % run, r)
        with open(boxes_path) as f:
            lines = f.read().splitlines()
        check(len(lines) == 2 * 61, "run %d: %d lines" % (run, len(lines)))
        for line in lines:
            name, tick, given, before, after = line.split("|")
            check(before == given and after == given,
                  "run %d: tick %s: %s was given %s; calcspritebox answers %s before it is drawn, %s after"
                  % (run, tick, name, given, before, after))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def broken_images():
    """Images whose header is whole (64x64) while the rest cannot be decoded: what is drawn for each is
    the checkerboard."""
    ihdr = struct.pack(">IIBBBBB", 64, 64, 8, 0, 0, 0, 0)
    sig = b"\x89PNG\r\n\x1a\n"
    not_zlib = sig + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", bytes((i * 151 + 7) % 256 for i in range(200))) \
        + png_chunk(b"IEND", b"")
    noisy = png_bytes([[((x * 37 + y * 11) % 256, (x * y) % 256, (x + y * 53) % 256, 255) for x in range(64)]
                       for y in range(64)])
    # A GIF whose pixel data asks for an LZW code size beyond the format's 12 bits.
    gif = b"GIF89a" + struct.pack("<HHBBB", 64, 64, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff" \
        + b"\x2c" + struct.pack("<HHHHB", 0, 0, 64, 64, 0) + bytes([13, 2, 0x44, 1, 0, 0x3B])
    bmp = b"BM" + struct.pack("<IHHI", 54 + 64 * 64 * 3, 0, 0, 54) \
        + struct.pack("<IiiHHIIiiII", 40, 64, 64, 1, 24, 0, 64 * 64 * 3, 2835, 2835, 0, 0) + bytes(46)
    return {"sprites/not-zlib.png": not_zlib, "sprites/cut.png": noisy[:len(noisy) // 2],
            "sprites/lzw.gif": gif, "sprites/cut.bmp": bmp, "sprites/six.gif": b"GIF89a"}


BROKEN_GAME = r"""
PATHS = %s
SPOTS = [[10, 440], [330, 440], [650, 440], [970, 440], [10, 100], [700, 100]]

def tick args
  args.state.before ||= PATHS.map { |path| $qvk.calcspritebox(path) }
  args.outputs.background_color = [0, 0, 0]
  PATHS.zip(args.state.before, SPOTS).each do |path, (w, h), (x, y)|
    args.outputs.sprites << { x: x, y: y, w: w, h: h, path: path }
  end
  if Kernel.tick_count == 10
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 }
    after = PATHS.map { |path| $qvk.calcspritebox(path) }
    $qvk.write_file("boxes.txt", "before #{args.state.before.inspect}\nafter #{after.inspect}\n")
  end
  $qvk.request_quit if Kernel.tick_count == 14
end
"""


def test_an_image_that_cannot_be_decoded_measures_as_the_checkerboard_drawn_for_it(sb):
    images = broken_images()
    paths = sorted(images) + ["sprites/odd.png"]
    images["sprites/odd.png"] = odd_png()
    game = sb.game(name="broken", main_rb=BROKEN_GAME % ("[%s]" % ", ".join('"%s"' % p for p in paths)), files=images)
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    with open(os.path.join(game, "boxes.txt")) as f:
        boxes = dict(line.split(" ", 1) for line in f.read().splitlines())
    want = "[%s, [37, 23]]" % ", ".join(["[256, 256]"] * (len(paths) - 1))
    check(boxes["before"] == want and boxes["after"] == want,
          "calcspritebox of %s before and after the draw: %s, want %s" % (paths, boxes, want))
    _, _, rows = read_png(os.path.join(game, "shot.png"))

    def px(x, y):
        return rows[719 - y][x]

    # Each broken image drawn at its measured size shows the whole checkerboard, its red frame 1:1.
    spots = [(10, 440), (330, 440), (650, 440), (970, 440), (10, 100)]
    for path, (x, y) in zip(paths, spots):
        for what, points, colour in [
            ("the checkerboard's frame", [(x, y + 128), (x + 255, y + 128), (x + 128, y), (x + 128, y + 255)], RED),
            ("the background around it", [(x + 257, y + 128), (x + 128, y + 257)], BG),
        ]:
            bad = [(p, px(*p)) for p in points if not near(px(*p), colour, 3)]
            check(not bad, "%s, drawn at %r: %s: want %r, got %r" % (path, (x, y), what, colour, bad))
    check(not near(px(717, 111), BG, 3), "the good image is drawn beside them")
    # An image file holding only the start of its header says so.
    log = r.log()
    check("Couldn't load image 'sprites/six.gif': the file is cut short: its 6 bytes end inside the GIF header, "
          "before the image's size (the first 10 bytes), so it holds no image." in log, log[-3000:])


if __name__ == "__main__":
    main(collect(globals()))
