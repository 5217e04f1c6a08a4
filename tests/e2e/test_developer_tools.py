"""Developer tools on the real executable: the documentation export and search over the user's guide
pages (copied into the sandbox's base directory as the build copies them beside the executable), a
tweetcart game read back from its own screenshot, the warning for a missing sprites directory that
a reset names, and the library download helper against a local HTTP server whose host names come
from the game's metadata/cvars.txt."""
import os
import shutil
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import check, collect, main, near, read_png

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def test_export_and_search_write_their_files_in_the_engine_directory(sb):
    shutil.copytree(GUIDE, sb.path("docs"))
    game = sb.game(main_rb="""
def tick args
  return unless Kernel.tick_count == 2
  $qvk.write_file("out/export.txt", Kernel.export_docs!.inspect)
  $qvk.write_file("out/none.txt", Kernel.docs_search("zebraquaggas"))
  $qvk.write_file("out/hit.txt", Kernel.docs_search("tweetcarts"))
  $qvk.request_quit
end
""")
    r = sb.run(game, timeout=90)
    check(r.returncode == 0, "exit code", r)
    check(read(os.path.join(game, "out", "export.txt")) == "nil", "export_docs! answers nil", r)
    check(read(os.path.join(game, "out", "none.txt")) == "\n* No results found.", "a search without a hit")
    hit = read(os.path.join(game, "out", "hit.txt"))
    check("* Tweetcarts [[QVK::ReadMe.docs_tweetcart]]" in hit, "a search hit links its topic: %r" % hit[:300])
    check(read(sb.path("docs", "search_results.txt")).startswith("* Tweetcarts"), "last search written")

    text = read(sb.path("docs", "static", "docs.txt"))
    check(text.startswith("* Velmorandi\n"), "the read-me comes first: %r" % text[:80])
    for heading in ("* Drawing\n", "* Input\n", "* Kernel\n", "** Speed-up: ~speedup!~\n"):
        check(heading in text, "exported text holds %r" % heading)
    check(text.index("* Drawing\n") < text.index("* Kernel\n"), "classes in their order")
    html = read(sb.path("docs", "static", "docs.html"))
    check(html.startswith("<html lang='en'>"), "page starts with its html element")
    check("<title>Velmorandi Game Toolkit Documentation</title>" in html, "page title")
    check("<li><a class='header-1' href='docs.html'>Docs</a></li>\n" in html, "fixed contents entry")
    check("<h1 id='--kernel'>Kernel <a style='font-size: small; float: right;' href='#--kernel'>link</a></h1>"
          in html, "a heading with its link id")
    check(html.endswith("  </body>\n</html>\n"), "page ends")
    check(read(sb.path("docs", "static", "samples.txt")) == "", "no samples text shipped")
    check("<div id='content'>\n    </div>" in read(sb.path("docs", "static", "samples.html")), "empty samples page")
    check(read(sb.path("docs", "version.txt")).strip() != "", "version written")
    check(not os.path.exists(os.path.join(game, "docs")), "nothing written to the game directory")


def test_a_search_lists_each_heading_once_and_the_consoles_hint_names_the_files_it_is_in(sb):
    # docs_search "intersect" listed the heading two topics share twice, and a topic's subheadings ran
    # together on one line; the hint after a wrong argument count in the console named logs/puts.txt,
    # which does not exist.
    shutil.copytree(GUIDE, sb.path("docs"))
    game = sb.game(main_rb="""
def tick args
  if Kernel.tick_count == 2
    $qvk.write_file("out/intersect.txt", Kernel.docs_search("intersect"))
    $console.current_input_str = "$qvk.get_game_dir(1)"
    $console.eval_the_set_command
  end
  $qvk.request_quit if Kernel.tick_count == 4
end
""")
    r = sb.run(game, timeout=90)
    check(r.returncode == 0, "exit code", r)
    lines = read(os.path.join(game, "out", "intersect.txt")).split("\n")
    headings = [l for l in lines if l.startswith("*") and not l.startswith("* INFO:")]
    check("** Many against many: ~find_collisions~ and ~each_intersect_rect~" in headings, "a hit: %r" % lines)
    check(len(headings) == len(set(headings)), "a heading listed twice: %r" % lines)
    check(not [l for l in lines if "** " in l[1:]], "headings run together on a line: %r" % lines)

    log = r.log()
    hint = "The search results above are also in logs/testgame.log and docs/search_results.txt."
    check(hint in log and "puts.txt" not in log, "the hint names the real files\n" + log, r)
    found = "** The game directory: ~get_game_dir~, ~get_game_dir_url~, ~open_game_dir~"
    check(found in log, "the results are in the log file\n" + log, r)
    results = read(sb.path("docs", "search_results.txt")).split("\n")
    check(found in results, "the results are in docs/search_results.txt: %r" % results)
    check(not [l for l in results if "** " in l[1:]], "headings run together on a line: %r" % results)


def test_screenshots_show_the_screen_while_the_timing_graph_is_drawn(sb):
    # The timing graph is a render target the engine adds after the game's tick; the screenshot
    # still captures the whole screen (the scene and the graph over it), and the graph's target is
    # drawn before the screen that shows it.
    game = sb.game(main_rb="""
def tick args
  args.outputs.background_color = [200, 40, 40]
  args.outputs.solids << { x: 0, y: 0, w: 100, h: 100, r: 20, g: 20, b: 220 }
  args.qvk.capture_timings(category: "work") { 200.times.map { |i| i * i } }
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if Kernel.tick_count == 30
  $qvk.request_quit if Kernel.tick_count == 40
end
""")
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    check("Couldn't load image" not in log, "the graph's render target was looked up as a file:\n" + log, r)
    w, h, rows = read_png(os.path.join(game, "shot.png"))
    check((w, h) == (1280, 720), "screenshot is %dx%d" % (w, h), r)

    def px(x, y):  # grid coordinates, y up
        return rows[719 - y][x]

    for x, y in ((5, 700), (1275, 700), (1275, 5), (600, 700)):
        check(near(px(x, y), (200, 40, 40, 255)), "background at %d,%d: %r" % (x, y, px(x, y)), r)
    check(near(px(50, 50), (20, 20, 220, 255)), "the game's solid: %r" % (px(50, 50),), r)
    # The graph (720 square, centred) draws its red 16 ms line and green reference lines over the scene.
    greens = [px(x, y) for x in range(300, 980, 4) for y in range(0, 720) if px(x, y)[1] > 200 and px(x, y)[0] < 80]
    check(greens, "the graph's green lines are in the screenshot", r)


def test_showing_the_console_logs_no_deprecation_warning(sb):
    # The console's own drawing runs every tick while it shows; the game calls nothing deprecated.
    game = sb.game(main_rb="""
def tick args
  $console.show if Kernel.tick_count == 1
  $console.add_text "a line in the console" if Kernel.tick_count == 2
  if $console.ready? && !$ready_at
    $ready_at = Kernel.tick_count
  end
  if $ready_at && Kernel.tick_count == $ready_at + 60
    puts "CONSOLE SHOWN FOR 60 TICKS"
    $qvk.request_quit
  end
end
""")
    r = sb.run(game, timeout=60)
    log = r.log()
    check("CONSOLE SHOWN FOR 60 TICKS" in log, "the console opened and stayed\n" + log, r)
    check("deprecated" not in log, "a deprecation warning in the log\n" + log, r)


def test_a_missing_directory_named_by_the_reset_hook_is_warned_about_once_per_reset(sb):
    # Two resets, each running the hook's call once; the game has no sprites/ directory either,
    # which the engine's own call passes over in silence.
    game = sb.game(main_rb="""
def reset args
  QVK.reset_sprites directory: "nosuchdir"
  $resets = ($resets || 0) + 1
end

def tick args
  $ticks = ($ticks || 0) + 1
  $qvk.reset if $ticks == 10 || $ticks == 20
  return unless $ticks == 30
  puts "RESETS #{$resets}"
  $qvk.request_quit
end
""")
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit", r)
    log = r.log()
    warning = ("* WARNING: ~QVK.reset_sprites~ skipped during QVK.reset.\n"
               "The directory =nosuchdir= does not exist. ~QVK.reset_sprites~ requires a valid directory.")
    check("RESETS 2" in log, "the hook ran twice\n" + log, r)
    check(log.replace("\r\n", "\n").count(warning) == 2, "one warning per reset\n" + log, r)
    check("=sprites=" not in log, "nothing said about the missing default directory\n" + log, r)


# Ticks that share one simulation step (the clock value the step handed the runtime) ran sped up:
# speedup!(4) runs four ticks a step. The global tick count counts passes, also those whose game tick
# slow motion skips: slowmo!(4) runs a tick every fourth. The game writes how many steps ran ticks 20
# to 99 and how many passes came between them.
STEPS_OF_TICKS = """
def note_step
  t = Kernel.tick_count
  ($steps ||= []) << $qvk.sdl_tick if t >= 20 && t <= 99
  $first_pass = Kernel.global_tick_count if t == 20
  return unless t == 99
  $qvk.write_file("steps.txt", "#{$steps.uniq.size} #{Kernel.global_tick_count - $first_pass}")
  $qvk.request_quit
end
"""


def test_speed_factors_called_every_tick_hold_from_tick_or_from_a_scheduled_callback(sb):
    # A factor holds while the call comes every tick, whether the game's tick makes it or a
    # callback scheduled for each tick (the callbacks run before the tick).
    def driver(call):
        return ("def again; $qvk.%s; $qvk.schedule_callback(Kernel.tick_count + 1) { again }; end; "
                "$qvk.schedule_callback(0) { again }\n" % call)

    def sped_up(steps, passes):
        return steps <= 21, "ticks 20 to 99 took %d simulation steps, not 20 or 21 (four ticks a step)" % steps

    def slowed(steps, passes):
        return passes >= 4 * 79 - 4, "ticks 20 to 99 took %d passes, not about four a tick" % passes

    for name, main_rb, call, logged_text, holds in [
        ("speedup in tick", "def tick args\n  args.qvk.speedup!(4)\n  note_step\nend\n", None,
         "Simulation loop sped up by 4x.", sped_up),
        ("speedup from a callback", "def tick args\n  note_step\nend\n", "speedup!(4)",
         "Simulation loop sped up by 4x.", sped_up),
        ("slowmo from a callback", "def tick args\n  note_step\nend\n", "slowmo!(4)",
         "Simulation loop slowed down to 15 fps.", slowed),
    ]:
        files = {"driver.rb": driver(call)} if call else None
        game = sb.game(name=name.replace(" ", "_"), main_rb=STEPS_OF_TICKS + main_rb, files=files)
        r = sb.run(game, *(["--eval", "driver.rb"] if call else []), timeout=90)
        check(r.returncode == 0, "%s: exit code" % name, r)
        logged = r.log().count(logged_text)
        check(logged == 1, "%s: %r is logged %d times, not once" % (name, logged_text, logged), r)
        with open(os.path.join(game, "steps.txt")) as f:
            steps, passes = (int(v) for v in f.read().split())
        ok, why = holds(steps, passes)
        check(ok, "%s: %s" % (name, why), r)


# A square whose colour names the tick (red t, green 255 - t), a screenshot of it in each of ticks
# 100 to 107, and the number of simulation steps that ran those ticks. Each of ticks 90 to 97 adds its
# column, in its colour, to a render target kept from tick to tick, and each of ticks 80 to 83 fills a
# pixel array of its own; tick 112 shows them and takes their pictures. Sped up by speedup!, or
# replayed at --speed 4 from a recording without input.
SHOT_EACH_TICK = """
def tick args
  t = Kernel.tick_count
  args.qvk.speedup!(4) unless $recording.is_replaying?
  args.outputs.solids << { x: 600, y: 300, w: 80, h: 80, r: t, g: 255 - t, b: 7 }
  if t >= 100 && t <= 107
    args.outputs.screenshots << { x: 610, y: 310, w: 8, h: 8, path: "shots/#{t}.png", a: 255 }
    ($steps ||= []) << $qvk.sdl_tick
    $qvk.write_file("steps.txt", $steps.uniq.size.to_s) if t == 107
  end
  if t >= 90 && t <= 97
    strip = args.outputs[:strip]
    strip.w = 8
    strip.h = 1
    strip.clear_before_render = false
    strip.solids << { x: t - 90, y: 0, w: 1, h: 1, r: t, g: 255 - t, b: 7 }
  end
  if t >= 80 && t <= 83
    dot = args.pixel_array("p#{t}")
    dot.w = 1
    dot.h = 1
    dot.pixels = [0xFF070000 | ((255 - t) << 8) | t]
  end
  if t == 112
    args.outputs.sprites << { x: 600, y: 500, w: 80, h: 10, path: :strip }
    args.outputs.screenshots << { x: 600, y: 500, w: 80, h: 10, path: "shots/strip.png", a: 255 }
    4.times { |i| args.outputs.sprites << { x: 600 + 10 * i, y: 600, w: 10, h: 10, path: "p#{80 + i}" } }
    args.outputs.screenshots << { x: 600, y: 600, w: 40, h: 10, path: "shots/arrays.png", a: 255 }
  end
  names = (100..107).map { |i| "shots/#{i}.png" } + ["shots/strip.png", "shots/arrays.png"]
  $qvk.request_quit if names.all? { |name| $qvk.stat_file(name) } || t > 3000
end
"""


def test_every_screenshot_of_a_sped_up_step_is_written_with_its_ticks_picture(sb):
    replay = "replay_version 2.1\nstopped_at 400\nseed 1\nrecorded_at 2024-01-01 00:00:00 +0000\n"
    for name, extra in [("speedup", []), ("replay", ["--replay", "rec.txt", "--speed", "4"])]:
        game = sb.game(name=name, main_rb=SHOT_EACH_TICK, files={"rec.txt": replay})
        r = sb.run(game, *extra, timeout=120)
        check(r.returncode == 0, "%s: exit code" % name, r)
        with open(os.path.join(game, "steps.txt")) as f:
            steps = int(f.read())
        check(steps <= 3, "%s: ticks 100 to 107 took %d simulation steps: not sped up" % (name, steps), r)
        shots = os.path.join(game, "shots")
        written = sorted(os.listdir(shots)) if os.path.isdir(shots) else []
        check(written == ["%d.png" % t for t in range(100, 108)] + ["arrays.png", "strip.png"],
              "%s: screenshots written: %r" % (name, written), r)
        for t in range(100, 108):
            w, h, rows = read_png(os.path.join(shots, "%d.png" % t))
            check((w, h) == (8, 8) and near(rows[4][4], (t, 255 - t, 7, 255)),
                  "%s: %d.png shows %r, not tick %d's square" % (name, t, rows[4][4], t), r)
        _, _, rows = read_png(os.path.join(shots, "strip.png"))
        columns = [rows[5][10 * i + 5] for i in range(8)]
        check(all(near(columns[i], (90 + i, 165 - i, 7, 255)) for i in range(8)),
              "%s: the render target holds the columns %r, not one of each of ticks 90 to 97" % (name, columns), r)
        _, _, rows = read_png(os.path.join(shots, "arrays.png"))
        dots = [rows[5][10 * i + 5] for i in range(4)]
        check(all(near(dots[i], (80 + i, 175 - i, 7, 255)) for i in range(4)),
              "%s: the pixel arrays of ticks 80 to 83 show %r" % (name, dots), r)


def test_a_tweetcart_game_runs(sb):
    game = sb.game(main_rb="""
TICK { |args|
  bg! 0
  sld! 10, 10
  sld! 20, 5, 2, 1, [255, 0, 0]
  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "shot.png", a: 255 } if tc == 10
  $qvk.request_quit if tc == 14
}
""")
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    path = os.path.join(game, "shot.png")
    check(os.path.exists(path), "no screenshot", r)
    w, h, rows = read_png(path)
    check((w, h) == (1280, 720), "screenshot size")

    def px(x, y):
        return rows[719 - y][x]
    # Scene pixels are 8 x 8 screen pixels: (10, 10) covers x and y 80..87, the red 2 x 1 rect at
    # (20, 5) covers x 160..175 and y 40..47.
    for point, colour in [((81, 81), (255, 255, 255)), ((86, 86), (255, 255, 255)), ((77, 84), (0, 0, 0)),
                          ((90, 84), (0, 0, 0)), ((84, 90), (0, 0, 0)), ((161, 41), (255, 0, 0)),
                          ((174, 46), (255, 0, 0)), ((178, 44), (0, 0, 0)), ((600, 400), (0, 0, 0))]:
        check(near(px(*point), colour + (255,)), "pixel %r: want %r, got %r" % (point, colour, px(*point)))


class Library(BaseHTTPRequestHandler):
    def do_GET(self):
        with self.server.lock:
            self.server.gets.append(self.path)
        if self.path == "/raw/someone/tinylib/main/lib/tiny.rb":
            body = b"TINY = 42\n"
            self.send_response(200)
        else:
            body = b"not here"
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_download_helper_saves_a_library_from_a_local_server(sb):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Library)
    server.daemon_threads = True
    server.gets = []
    server.lock = threading.Lock()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    host = "127.0.0.1:%d" % server.server_address[1]
    try:
        game = sb.game(main_rb="""
PAGE = "http://%(host)s/pages/someone/tinylib/blob/main/lib/tiny.rb"

def tick args
  if Kernel.tick_count == 1
    $qvk.write_file("out/first.txt", $qvk.download_stb_rb(PAGE).inspect)
    $qvk.download_stb_rb_raw("http://%(host)s/raw/missing.rb", "libs/missing.rb")
  elsif Kernel.tick_count == 2
    $qvk.write_file("out/second.txt", $qvk.download_stb_rb(PAGE).inspect)
  end
  pending = $qvk.instance_variable_get(:@download_stb_rb_requests) || {}
  $qvk.request_quit if (Kernel.tick_count > 2 && pending.empty?) || Kernel.tick_count > 3600
end
""" % {"host": host}, files={"metadata/cvars.txt": "download_stb_rb.web_host=%s/pages\n"
                                                    "download_stb_rb.raw_host=%s/raw\n" % (host, host)})
        r = sb.run(game, timeout=120)
    finally:
        server.shutdown()
    check(r.returncode == 0, "exit code", r)
    saved = os.path.join(game, "someone", "tinylib", "tiny.rb")
    check(os.path.exists(saved) and read(saved) == "TINY = 42\n", "library saved as user/repo/file", r)
    check("\"someone/tinylib/tiny.rb\"" in read(os.path.join(game, "out", "first.txt")), "first call")
    check(read(os.path.join(game, "out", "second.txt")) == "nil", "second call while pending answers nil")
    check(server.gets.count("/raw/someone/tinylib/main/lib/tiny.rb") == 1, "fetched once: %r" % server.gets)
    log = r.log()
    check("* INFO: File written to someone/tinylib/tiny.rb" in log, "saved and said so", r)
    check('  require "someone/tinylib/tiny.rb"' in log, "the require line", r)
    check("Response code: 404" in log, "failed download reported", r)
    check(not os.path.exists(os.path.join(game, "libs", "missing.rb")), "nothing written for a failure")


if __name__ == "__main__":
    main(collect(globals()))
