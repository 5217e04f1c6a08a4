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
