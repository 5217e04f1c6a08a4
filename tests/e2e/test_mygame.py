"""The sample game mygame/ on the real executable: it runs without errors until the platform quit,
and a screenshot taken through a small --eval wrapper shows its background, square and greeting."""
import os
import shutil

from harness import check, collect, main, near, png_complete, read_png

MYGAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "mygame")

# Runs before the first tick; the runtime's after-tick work adds the screenshot to the game's outputs.
SHOT_WRAPPER = """
def $qvk.tick_qvk_engine_after
  if Kernel.tick_count == 30
    @args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "mygame_shot.png", a: 255 }
  end
  super
end
"""


def test_mygame_runs_cleanly_and_draws_its_scene(sb):
    game = sb.path("mygame")
    shutil.copytree(MYGAME, game)
    sb.write("mygame/shot_wrapper.rb", SHOT_WRAPPER)
    r = sb.run(game, "--eval", "shot_wrapper.rb", quit_when=png_complete(os.path.join(game, "mygame_shot.png")),
               timeout=90)
    check(r.returncode == 0, "a platform quit ends mygame with 0", r)
    log = r.log("mygame.log")
    errors = [line for line in log.splitlines() if "EXCEPTION" in line or line.startswith("! [")]
    check(not errors, "error lines in the log: %r" % errors, r)

    w, h, rows = read_png(os.path.join(game, "mygame_shot.png"))
    check((w, h) == (1280, 720), "screenshot size %dx%d" % (w, h))
    background = (32, 32, 48, 255)
    check(near(rows[360][5], background) and near(rows[715][1275], background), "background colour")
    square = [(x, y) for y in range(h) for x in range(0, w, 2) if near(rows[y][x], (230, 120, 40, 255))]
    check(square, "no square in the screenshot")
    xs, ys = [x for x, _ in square], [y for _, y in square]
    check(62 <= max(xs) - min(xs) <= 64 and max(ys) - min(ys) == 63, "a 64x64 square: %r" % (
        (min(xs), min(ys), max(xs), max(ys)),))
    # The greeting is centred on x 640 near the top edge.
    ink = [x for y in range(0, 100) for x in range(w) if rows[y][x][0] > 200 and rows[y][x][2] > 200]
    check(ink and abs((min(ink) + max(ink)) / 2 - 640) <= 3, "greeting centred: %r" % (
        (min(ink), max(ink)) if ink else None,))


if __name__ == "__main__":
    main(collect(globals()))
