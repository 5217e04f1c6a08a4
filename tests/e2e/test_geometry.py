"""Geometry on the real executable: where lines cross, for lines of Integer and of Float coordinates,
as a running game asks for it. The game writes what it got into a file; the test waits for that file
with a generous deadline."""
from harness import check, collect, main, run_until_done

# Each case: a name, the two lines, and the line_intersect and ray_intersect a game must get.
CASES = [
    ("diagonals", "{ x: 0, y: 0, x2: 100, y2: 100 }", "{ x: 0, y: 100, x2: 100, y2: 0 }",
     "{:x=>50.0, :y=>50.0}", "{:x=>50.0, :y=>50.0}"),
    ("float diagonals", "{ x: 0.0, y: 0.0, x2: 100.0, y2: 100.0 }", "{ x: 0.0, y: 100.0, x2: 100.0, y2: 0.0 }",
     "{:x=>50.0, :y=>50.0}", "{:x=>50.0, :y=>50.0}"),
    ("cross", "{ x: 0, y: 0, x2: 10, y2: 0 }", "{ x: 5, y: -5, x2: 5, y2: 5 }",
     "{:x=>5.0, :y=>0.0}", "{:x=>5.0, :y=>0.0}"),
    ("between whole points", "{ x: 0, y: 0, x2: 3, y2: 0 }", "{ x: 1, y: -1, x2: 2, y2: 1 }",
     "{:x=>1.5, :y=>0.0}", "{:x=>1.5, :y=>0.0}"),
    ("beyond the segments", "{ x: 0, y: 0, x2: 10, y2: 0 }", "{ x: 20, y: 5, x2: 20, y2: 10 }",
     "nil", "{:x=>20.0, :y=>0.0}"),
    ("parallel", "{ x: 0, y: 0, x2: 10, y2: 0 }", "{ x: 0, y: 5, x2: 10, y2: 5 }", "nil", "nil"),
]

GAME = """
CASES = [
%s
]

def tick args
  return unless Kernel.tick_count == 1
  out = CASES.map do |name, a, b|
    "#{name}: #{QVK::Geometry.line_intersect(a, b).inspect} | #{args.geometry.ray_intersect(a, b).inspect}"
  end
  $qvk.write_file("crossings.txt", out.join("\\n") + "\\nDONE\\n")
  $qvk.request_quit
end
""" % ",\n".join("  [%r, %s, %s]" % (name, a, b) for name, a, b, _, _ in CASES)


def test_lines_cross_where_they_cross_whatever_their_numbers(sb):
    game = sb.game(main_rb=GAME)
    r, text = run_until_done(sb, game, "crossings.txt", 120, "the game did not report its crossings")
    got = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    for name, _, _, segments, rays in CASES:
        want = "%s | %s" % (segments, rays)
        check(got.get(name) == want, "%s: line_intersect | ray_intersect gave %r, want %r" % (name, got.get(name), want))


if __name__ == "__main__":
    main(collect(globals()))
