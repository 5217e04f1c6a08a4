"""The runtime's services on the real executable: file methods checked against the disk (also for a game
directory outside the engine's), a large state saved and loaded, a write cut off by SIGKILL, the
frame-rate figures against the rate the game measures itself, window-size commands coming back in
args.grid, and the layout following a centred grid.
Each game writes what it saw into a file; the test waits for that file with a generous deadline."""
import os
import subprocess
import time

from harness import (RSS_FACTOR, check, collect, main, near, png_bytes, png_complete, read_png, run_until_done,
                     wait_until)

FILES_GAME = r'''
def tick args
  return unless Kernel.tick_count == 2
  out = []
  out << "write #{$qvk.write_file("data/new.txt", "alpha\n")}"
  $qvk.append_file("data/new.txt", "beta\n")
  out << "read #{$qvk.read_file("data/new.txt").inspect}"
  out << "given #{$qvk.read_file("data/given.txt").inspect}"
  out << "list #{$qvk.list_files("data").inspect}"
  out << "size #{$qvk.stat_file("data/new.txt")[:file_size]}"
  $qvk.delete_file("data/doomed.txt")
  out << "deleted #{$qvk.stat_file("data/doomed.txt").inspect}"
  out << "absent #{$qvk.delete_file_if_exist?("data/never.txt")}"
  image = $qvk.get_pixels("sprites/two.png")
  out << "pixels #{image[:w]}x#{image[:h]} #{image[:pixels].map { |p| p.to_s(16) }.join(",")}"
  out << "gameid #{$qvk.get_game_id}"
  out << "base #{$qvk.get_base_dir == $qvk.ffi_file.get_base_dir}"
  $qvk.write_file_root("root_note.txt", "root\n")
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
'''


def test_file_methods_against_the_disk(sb):
    png = png_bytes([[(255, 0, 0, 255), (0, 0, 255, 128)]])
    game = sb.game(main_rb=FILES_GAME, files={"data/given.txt": "from the test\n", "data/doomed.txt": "x",
                                              "sprites/two.png": png})
    r, text = run_until_done(sb, game, "out.txt", 120, "the game did not finish")
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    check(lines["write"] == "true", "write_file answered %r" % lines["write"])
    check(lines["read"] == '"alpha\\nbeta\\n"', "read back %r" % lines["read"])
    with open(os.path.join(game, "data", "new.txt")) as f:
        check(f.read() == "alpha\nbeta\n", "the file on disk differs")
    check(lines["given"] == '"from the test\\n"', lines["given"])
    listed = lines["list"]
    check('"given.txt"' in listed and '"new.txt"' in listed and '"doomed.txt"' in listed,
          "list_files before the delete: %s" % listed)
    check(lines["size"] == "11", lines["size"])
    check(lines["deleted"] == "nil" and not os.path.exists(os.path.join(game, "data", "doomed.txt")),
          "delete_file left the file: %s" % lines["deleted"])
    check(lines["absent"] == "true", lines["absent"])
    check(lines["pixels"] == "2x1 ff0000ff,80ff0000", lines["pixels"])
    check(lines["gameid"] == "testgame", lines["gameid"])
    check(lines["base"] == "true", lines["base"])
    check(open(sb.path("root_note.txt")).read() == "root\n", "write_file_root did not write below the base directory")


# Each file call given the same spellings of one path: "./", a "." level and a doubled slash.
SPELLINGS_GAME = r"""
def tick args
  return unless Kernel.tick_count == 2
  out = []
  out << "write #{$qvk.write_file("./a.txt", "dot")}"
  out << "read #{$qvk.read_file("./a.txt").inspect}"
  out << "stat #{($qvk.stat_file("./a.txt") || {})[:file_size].inspect}"
  out << "exists #{$qvk.ffi_file.path_exists("./a.txt")} #{$qvk.ffi_file.mtime("./a.txt") > 0}"
  out << "nested #{$qvk.write_file("saves/./b.txt", "b")} #{$qvk.read_file("saves//./b.txt").inspect}"
  out << "listed #{$qvk.list_files("./saves").inspect}"
  out << "image #{($qvk.load_image("./sprites/one.png") || [])[1..2].inspect}"
  out << "export #{$qvk.export!("note", "/abs/x.txt").inspect} #{$qvk.export!("note", "exports/x.txt").inspect}"
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
"""


def test_every_file_call_takes_a_paths_spellings_alike_and_export_answers_only_what_it_wrote(sb):
    # write_file("./a.txt") wrote a.txt and answered true, but read_file and stat_file of the same
    # spelling answered nil; export! to an absolute path logged its refusal and answered the path.
    game = sb.game(main_rb=SPELLINGS_GAME, files={"sprites/one.png": png_bytes([[(1, 2, 3, 255)]])})
    r, text = run_until_done(sb, game, "out.txt", 120, "the game did not finish")
    expected = ["write true", 'read "dot"', "stat 3", "exists true true", 'nested true "b"', 'listed ["b.txt"]',
                "image [1, 1]", 'export nil "exports/x.txt"', "DONE"]
    check(text.splitlines() == expected, "the game saw %r" % text.splitlines(), r)
    check(os.path.exists(sb.path("exports", "x.txt")) and not os.path.exists("/abs/x.txt"),
          "export! wrote where it said", r)
    check("Couldn't write '/abs/x.txt' below the base directory" in r.log(), "the refusal is logged", r)


# The game directory lies beside the engine's directory, not in it (as ./run.sh path/to/game runs a
# game): the file methods must still reach the files write_file writes.
FILES_ELSEWHERE_GAME = r"""
def tick args
  return unless Kernel.tick_count == 2
  out = []
  begin
    out << "write #{$qvk.write_file("saves/x.txt", "hi")}"
    out << "stat #{!!$qvk.stat_file("saves/x.txt")}"
    out << "listed #{$qvk.list_files("saves").include?("x.txt")}"
    out << "delete #{$qvk.delete_file("saves/x.txt").inspect}"
    out << "after #{$qvk.stat_file("saves/x.txt").inspect} #{$qvk.list_files("saves").include?("x.txt")}"
    $qvk.write_file("saves/y.txt", "hi")
    out << "if_exist #{$qvk.delete_file_if_exist?("saves/y.txt")} #{$qvk.stat_file("saves/y.txt").inspect}"
    out << "missing #{$qvk.delete_file("saves/never.txt").inspect} #{$qvk.delete_file_if_exist?("saves/never.txt")}"
    out << "base only #{$qvk.delete_file("base_only.txt").inspect}"
    $qvk.write_file("emptied/z.txt", "z")
    $qvk.delete_file("emptied/z.txt")
    out << "empty dir #{$qvk.delete_file("emptied").inspect} #{$qvk.stat_file("emptied").inspect}"
    begin
      $qvk.delete_file("saves")
    rescue => e
      out << "full dir #{e.class}: #{e.message}"
    end
  rescue => e
    out << "error #{e.class}: #{e.message}"
  end
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
"""


def test_delete_file_reaches_a_game_directory_outside_the_engines(sb):
    # A second link of the executable in its own directory: that directory is the base directory, and
    # the game beside it is not below it.
    engine_dir = sb.path("engine")
    os.makedirs(engine_dir)
    os.link(sb.exe, os.path.join(engine_dir, "velmorandi"))
    sb.exe = os.path.join(engine_dir, "velmorandi")
    game = sb.game(name="elsewhere", main_rb=FILES_ELSEWHERE_GAME, files={"saves/keep.txt": "k"})
    sb.write("engine/base_only.txt", "the base directory's own file")
    r, text = run_until_done(sb, game, "out.txt", 120, "the game did not finish")
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    check("error" not in lines, "a file method raised: %s\n%s" % (lines.get("error"), text))
    check(lines["write"] == "true" and lines["stat"] == "true" and lines["listed"] == "true",
          "the written file is not seen before the delete:\n" + text)
    check(lines["delete"] == "nil" and lines["after"] == "nil false", "delete_file left the file:\n" + text)
    check(not os.path.exists(os.path.join(game, "saves", "x.txt")), "saves/x.txt is still on the disk")
    check(lines["if_exist"] == "true nil" and not os.path.exists(os.path.join(game, "saves", "y.txt")),
          "delete_file_if_exist? left the file:\n" + text)
    check(lines["missing"] == "nil true", "a missing file: " + lines["missing"])
    check(lines["base"] == "only nil" and os.path.exists(os.path.join(engine_dir, "base_only.txt")),
          "a file of the base directory alone is not the game's: %s" % lines["base"])
    check(lines["empty"] == "dir nil nil" and not os.path.exists(os.path.join(game, "emptied")),
          "an empty directory: " + lines["empty"])
    check(lines["full"] == "dir RuntimeError: Error occurred in delete_file: PHYSFS_ERR_DIR_NOT_EMPTY",
          "a directory holding files: " + lines["full"])
    check(os.path.exists(os.path.join(game, "saves", "keep.txt")), "a file never deleted went")


# list_files lists what write_file writes and stat_file sees, however the game directory was given.
LIST_GAME = r"""
LISTED = ["saves", "", ".", "/", "./saves/", "saves//", "app", "linked", "../escape", "nothing-here"]

def tick args
  return unless Kernel.tick_count == 2
  out = ["write #{$qvk.write_file("saves/x.txt", "hi")} #{!!$qvk.stat_file("saves/x.txt")}"]
  LISTED.each { |path| out << "#{path.inspect} #{$qvk.list_files(path).inspect}" }
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
"""


def test_list_files_lists_the_game_directory_however_it_was_given(sb):
    # (name, the executable's directory, where it is started from, the game argument, the game directory),
    # all below the sandbox.
    layouts = [
        ("beside, through ..", "bin", "bin", "../mygame", "mygame"),
        ("absolute through the executable's directory and ..", "repo/build", "repo/build",
         sb.path("repo", "build", "..", "..", "games", "g"), "games/g"),
        ("absolute, elsewhere", "engine", ".", sb.path("elsewhere"), "elsewhere"),
        ("below the executable", "below", "below", "game", "below/game"),
        ("the executable's own directory", "whole", "whole", None, "whole"),
    ]
    os.makedirs(sb.path("escape"))
    sb.write("escape/secret.txt", "not the game's")
    for name, exe_dir, cwd, argument, game_dir in layouts:
        game = sb.game(name=game_dir, main_rb=LIST_GAME, files={"saves/keep.txt": "k"})
        # Symbolic links are neither listed nor followed, as the virtual file system does.
        os.symlink("keep.txt", os.path.join(game, "saves", "link.txt"))
        os.symlink("saves", os.path.join(game, "linked"))
        os.makedirs(sb.path(exe_dir), exist_ok=True)
        exe = sb.path(exe_dir, "velmorandi")
        if not os.path.exists(exe):
            os.link(sb.exe, exe)
        out = os.path.join(game, "out.txt")
        r = subprocess.run([exe] + ([argument] if argument else []), cwd=sb.path(cwd), timeout=120,
                           env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy"),
                           stdin=subprocess.DEVNULL, capture_output=True)
        check(os.path.exists(out), "%s: the game did not report (rc %d):\n%s" % (name, r.returncode, r.stdout.decode()))
        with open(out) as f:
            lines = dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)
        top = sorted(n for n in os.listdir(game) if n != "out.txt" and not os.path.islink(os.path.join(game, n)))
        listing = lambda names: "[%s]" % ", ".join('"%s"' % n for n in names)
        want = {'"saves"': listing(["keep.txt", "x.txt"]), '""': listing(top), '"."': listing(top),
                '"/"': listing(top), '"./saves/"': listing(["keep.txt", "x.txt"]),
                '"saves//"': listing(["keep.txt", "x.txt"]), '"app"': listing(["main.rb"]),
                '"linked"': "[]", '"../escape"': "[]", '"nothing-here"': "[]"}
        check(lines.get("write") == "true true", "%s: write_file and stat_file: %r" % (name, lines.get("write")))
        for path, listed in want.items():
            check(lines.get(path) == listed, "%s: list_files(%s) gave %s, want %s" % (name, path, lines.get(path), listed))


# A released game lists what it wrote to the player's data directory and what it ships with.
RELEASED_LIST_GAME = r"""
def tick args
  return unless Kernel.tick_count == 2
  $qvk.write_file("settings.txt", "mine")
  $qvk.write_file("saves/mine.txt", "mine")
  out = ["" , "saves", "app"].map { |path| "#{path.inspect} #{$qvk.list_files(path).inspect}" }
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
"""


def test_list_files_in_a_released_game_lists_the_game_and_the_players_data_never_the_engines_files(sb):
    # In production list_files("") answered the player's data directory, the game directory and the
    # engine's own directory together (the executable, its mygame, what write_file_root wrote there).
    layouts = [
        # (name, the executable's directory, the game is given on the command line (else it is the
        # engine's mygame, marked as released), the game directory)
        ("a game given on the command line", "engine", True, "games/g"),
        ("the engine's mygame", "shipped", False, "shipped/mygame"),
    ]
    for name, exe_dir, argument, game_dir in layouts:
        files = {"settings.txt": "shipped", "saves/shipped.txt": "s"}
        if not argument:
            files["metadata/velmorandi_production_build"] = ""
        game = sb.game(name=game_dir, main_rb=RELEASED_LIST_GAME, files=files)
        os.makedirs(sb.path(exe_dir), exist_ok=True)
        exe = sb.path(exe_dir, "velmorandi")
        os.link(sb.exe, exe)
        sb.write(os.path.join(exe_dir, "only_root.txt"), "the engine's directory's own file")
        sb.write(os.path.join(exe_dir, "tools", "x.txt"), "x")
        data_home = sb.path("xdg_" + exe_dir)
        data = os.path.join(data_home, "Test Game")
        # What an earlier run left in the player's data directory.
        sb.write(os.path.join(data, "saves", "earlier.txt"), "e")
        os.symlink("/etc", os.path.join(data, "linked"))
        out = os.path.join(data, "out.txt")
        args = [exe] + ([game, "--production"] if argument else [])
        r = subprocess.run(args, cwd=sb.path(exe_dir), timeout=120, stdin=subprocess.DEVNULL, capture_output=True,
                           env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                                    XDG_DATA_HOME=data_home, HOME=sb.root))
        check(os.path.exists(out), "%s: the game did not report (rc %d):\n%s" % (name, r.returncode, r.stdout.decode()))
        with open(out) as f:
            lines = dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)

        def entries(*dirs):
            return sorted({n for d in dirs if os.path.isdir(d) for n in os.listdir(d)
                           if not os.path.islink(os.path.join(d, n))} - {"out.txt"})

        listing = lambda names: "[%s]" % ", ".join('"%s"' % n for n in names)
        want = {'""': listing(entries(game, data)),
                '"saves"': listing(["earlier.txt", "mine.txt", "shipped.txt"]),
                '"app"': listing(["main.rb"])}
        for path, listed in want.items():
            check(lines.get(path) == listed, "%s: list_files(%s) gave %s, want %s" % (name, path, lines.get(path), listed))
        check("settings.txt" in lines['""'] and "logs" in lines['""'] and "velmorandi" not in lines['""']
              and "only_root.txt" not in lines['""'] and "tools" not in lines['""'],
              "%s: list_files(\"\") %s" % (name, lines['""']))


STATE_GAME = r'''
def tick args
  if Kernel.tick_count == 2
    big = {}
    40_000.times { |i| big["k#{i}"] = [i, -i * 0.25] }      # more pairs than the old reader could take
    args.state.big = big
    args.state.list = (0...100_000).map { |i| i * 0.5 }     # a long Array literal
    args.state.flags = { alive?: true, done!: false, far: 1e100, third: 1.0 / 3 }
    $kept = [big, args.state.list, args.state.flags]
    $qvk.save_state
  elsif Kernel.tick_count == 4
    args.state = nil
    $qvk.load_state
    got = [args.state.big, args.state.list, args.state.flags]
    same = got.zip($kept).map { |a, b| a == b }
    $qvk.write_file("out.txt", "same #{same.inspect}\npairs #{args.state.big.length}\n" \
                               "flags #{args.state.flags.inspect}\nDONE\n")
    $qvk.request_quit
  end
end
'''


def test_a_large_state_saves_and_loads_back(sb):
    game = sb.game(main_rb=STATE_GAME)
    r, text = run_until_done(sb, game, "out.txt", 180, "the game did not save and load its state")
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    check(lines["same"] == "[true, true, true]", "the loaded state differs from the saved one: %s" % text, r)
    check(lines["pairs"] == "40000", lines["pairs"])
    check(lines["flags"].startswith("{:alive?=>true, :done!=>false, :far=>"), lines["flags"])
    with open(os.path.join(game, "game_state.txt")) as f:
        check(":alive?=>true" in f.read(), "the saved text holds the flags")


# Reads each file named in files.txt through read_file, parse_json_file and parse_xml_file and writes
# what each answered (nil, or the String's length) into out.txt.
BIG_FILES_GAME = r'''
def tick args
  return unless Kernel.tick_count == 2
  out = $qvk.read_file("files.txt").split.map do |path|
    answers = [$qvk.read_file(path), $qvk.parse_json_file(path), $qvk.parse_xml_file(path)]
    "#{path} #{answers.map { |a| a.nil? ? "nil" : a.length }.join(" ")}"
  end
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
end
'''


def peak_rss_kib(pid):
    """The highest resident memory (KiB) the process has had so far (0 once it has ended)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def test_a_file_too_big_to_read_is_refused_before_it_is_read(sb):
    # A 2.2 GB file (sparse: it takes no disk) was read whole: 6.5 s in the tick, 2.1 GB resident, and
    # nil in the end without a word. Now a file above files.max_read_mb (1024 MiB by default) is
    # refused by its size, before anything is read, and the log says which, how large and what to do.
    cases = [
        # (name, options, files and their sizes, what the game sees, the bound the log names)
        ("default", [], {"data/huge.bin": 2_200_000_000}, ["data/huge.bin nil nil nil"], 1024),
        ("lowered", ["--set", "files.max_read_mb", "1"],
         {"data/over.json": (1 << 20) + 1, "data/within.json": 1 << 20},
         # (within.json holds a JSON string, which is no XML)
         ["data/over.json nil nil nil", "data/within.json %d %d nil" % (1 << 20, (1 << 20) - 2)], 1),
    ]
    for name, options, sizes, seen, bound in cases:
        game = sb.game(name=name, main_rb=BIG_FILES_GAME, files={"files.txt": " ".join(sizes)})
        for path, size in sizes.items():
            # A JSON string of the given length: a file the readers take when it is within the bound.
            os.makedirs(os.path.dirname(os.path.join(game, path)), exist_ok=True)
            with open(os.path.join(game, path), "wb") as f:
                if size < (64 << 20):
                    f.write(b'"' + b"x" * (size - 2) + b'"')
                else:
                    f.truncate(size)
        out = os.path.join(game, "out.txt")
        peak = [0]

        def done():
            proc = getattr(sb, "proc", None)
            if proc is not None:
                peak[0] = max(peak[0], peak_rss_kib(proc.pid))
            return os.path.exists(out) and open(out).read().endswith("DONE\n")

        r = sb.run(game, *options, timeout=120, quit_when=done)
        check(done(), "%s: the game did not finish" % name, r)
        with open(out) as f:
            lines = f.read().splitlines()[:-1]
        check(lines == seen, "%s: the game saw %r, not %r" % (name, lines, seen), r)
        log = r.log()
        for path, size in sizes.items():
            refused = ("Couldn't read '%s': the file is %d bytes (%.1f MiB), more than files.max_read_mb allows "
                       "(%d MiB), so it was not read." % (path, size, size / 1048576.0, bound))
            told = log.count(refused)
            want = 3 if path + " nil nil nil" in seen else 0
            check(told == want, "%s: %s refused %d times in the log, not %d\n%s" % (name, path, told, want, log), r)
        check(peak[0] < 600 * 1024 * RSS_FACTOR, "%s: %d MB resident at the peak" % (name, peak[0] // 1024), r)


# Writes the same file over and over with one of two contents of 32 MiB, after a marker file says so.
REWRITE_GAME = r'''
def tick args
  return unless Kernel.tick_count == 3
  a = "A" * (32 * 1024 * 1024)
  b = "B" * (32 * 1024 * 1024)
  $qvk.write_file("started.txt", "yes")
  loop do
    $qvk.write_file("save.txt", a)
    $qvk.write_file("save.txt", b)
  end
end
'''


def file_state(path):
    try:
        st = os.stat(path)
        return (st.st_ino, st.st_size, st.st_mtime_ns)
    except OSError:
        return None


def test_a_write_cut_off_by_sigkill_leaves_the_old_file_whole(sb):
    size = 32 * 1024 * 1024
    game = sb.game(main_rb=REWRITE_GAME, files={"save.txt": b"O" * size})
    save, started = os.path.join(game, "save.txt"), os.path.join(game, "started.txt")
    e = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    for round_ in range(3):
        if os.path.exists(started):
            os.remove(started)
        proc = subprocess.Popen([sb.exe, game], cwd=sb.root, env=e, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(wait_until(lambda: os.path.exists(started), time.time() + 120), "the game never began writing")
            # Round 0 kills as the writing begins; later rounds once the file has changed round_ times,
            # so the kill lands at different points of the writes.
            for _ in range(round_):
                before = file_state(save)
                wait_until(lambda: file_state(save) != before, time.time() + 60, interval=0.01)
        finally:
            proc.kill()
            proc.wait()
        with open(save, "rb") as f:
            data = f.read()
        whole = len(data) == size and data[:1] in (b"O", b"A", b"B") and data.count(data[:1]) == size
        check(whole, "round %d: save.txt holds %d bytes, not one whole version (first %r, last %r)"
              % (round_, len(data), data[:1], data[-1:]))


# After four seconds of ticks, the game counts them in the last second and in the one before (the
# meter's window, which may lag it by a step) and its rate since its first tick (the estimate's): on
# a loaded machine the rate changes from one second to the next.
FRAMERATE_GAME = r'''
def tick args
  t = Time.now.to_f
  ($times ||= []) << t
  if Kernel.tick_count == 60
    $from = [Kernel.tick_count, t]
  elsif $from && t - $from[1] >= 4.0 && !$done
    $done = true
    last = $times.count { |x| x > t - 1.0 }
    before = $times.count { |x| x > t - 2.0 && x <= t - 1.0 }
    whole = ($times.size - 1) / (t - $times[0])
    text = "last #{last}\nbefore #{before}\nwhole #{whole}\n" \
           "estimate #{$qvk.current_framerate}\ncalc #{$qvk.current_framerate_calc}\n" \
           "render #{$qvk.current_framerate_render}\noverlay #{$qvk.framerate_diagnostics_primitives[2][:text]}\nDONE\n"
    $qvk.write_file("fps.txt", text)
    $qvk.request_quit
  end
end
'''


def test_frame_rate_figures_follow_the_real_rates(sb):
    game = sb.game(main_rb=FRAMERATE_GAME)
    r, text = run_until_done(sb, game, "fps.txt", 150, "the game did not report")
    got = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    calc, render, estimate = int(got["calc"]), int(got["render"]), int(got["estimate"])
    # The game's own counts are the truth; the simulation meter covers the last second (or, a step
    # behind, the one before), the estimate the whole run.
    seconds = (int(got["last"]), int(got["before"]))
    check(any(abs(calc - n) <= max(6, n * 0.2) for n in seconds),
          "simulation meter %d against %d and %d ticks in the last two seconds" % ((calc,) + seconds))
    check(render > 0 and render <= 2 * 60 + 5, "render meter %d" % render)
    # The estimate counts whole seconds since the runtime started: (ticks + 10) / seconds, 60 above 58.
    whole = float(got["whole"])
    expected = 60 if whole > 58 else whole
    check(abs(estimate - expected) <= max(6, expected * 0.2), "estimate %d against %.1f" % (estimate, whole))
    check(got["overlay"] == "FPS: %d.00" % estimate, got["overlay"])


# What starts the frame-rate estimate (and its warning's quiet period) over, by case: a reset asked
# for with reset_next_tick, a reset inside the tick, and a hot reload of a file the game required
# (the game writes it; the reloaded file sets $since).
RESTARTS = {
    "reset_next_tick": "$qvk.reset_next_tick",
    "reset": "$qvk.reset",
    "reload": '$qvk.write_file("app/other.rb", "# changed\\n" + $qvk.read_file("app/other.rb"))',
}

# A game of about 22 ticks a second (a 45 ms busy loop in every tick). At global tick 40 it restarts
# the estimate; from the restart on it notes the seconds since it and current_framerate every tick.
# readings.txt: one "seconds rate" line a tick, 4.5 seconds long.
RESTART_ONCE_GAME = r"""
require "app/other.rb"

def tick args
  t = Time.now.to_f
  while Time.now.to_f - t < 0.045; end
  if Kernel.global_tick_count == 40 && !$triggered
    $triggered = true
    RESTART
  end
  $since ||= Time.now.to_f if $triggered && Kernel.tick_count == 0
  return unless $since
  elapsed = Time.now.to_f - $since
  ($readings ||= []) << "#{elapsed.round(2)} #{$qvk.current_framerate}"
  if elapsed > 4.5 && !$done
    $done = true
    $qvk.write_file("readings.txt", $readings.join("\n") + "\nDONE\n")
    $qvk.request_quit
  end
end
"""


def test_a_reset_or_reload_starts_the_frame_rate_estimate_over_once(sb):
    # The estimate reads 60 in the first second after a restart, then the real rate. A reset or a
    # completed reload restarted it a second time 30 ticks later (as resuming a paused game does), so
    # a game at 22 ticks a second read 60, 22, 60 again until 2.3 s, then 22.
    for name, restart in RESTARTS.items():
        game = sb.game(name=name, main_rb=RESTART_ONCE_GAME.replace("RESTART", restart),
                       files={"app/other.rb": "$since = Time.now.to_f if $triggered\n"})
        r, text = run_until_done(sb, game, "readings.txt", 120, "%s: the game did not report" % name)
        readings = [(float(a), int(b)) for a, b in (line.split() for line in text.splitlines() if line != "DONE")]
        check(readings and readings[0][1] == 60, "%s: the estimate did not start over: %r" % (name, readings[:5]), r)
        real = [i for i, (_, rate) in enumerate(readings) if rate != 60]
        check(real, "%s: the estimate read 60 throughout: %r" % (name, readings), r)
        # When the first real reading comes is left to the clock: on a loaded machine the tick after
        # the restart, where the game starts its own clock, can come any time later.
        again = [(t, rate) for t, rate in readings[real[0]:] if rate == 60]
        check(not again, "%s: the estimate started over again at %r\n%r" % (name, again[:1], readings), r)


# Runs fast (speedup!, eight ticks a step) to global tick 1690, restarting the estimate at global tick
# 100 as the case says, and the warning's 1,800 quiet ticks with it; from 1690 on the game makes
# about 22 ticks a second and starts the estimate over, which is below 30 from then on. It logs
# "AT tick" every slow tick and quits 1,950 ticks after the restart. since.txt: the restart's global tick.
QUIET_GAME = r"""
require "app/other.rb"

def tick args
  g = Kernel.global_tick_count
  if g == 100 && !$triggered
    $triggered = true
    RESTART
  end
  $since ||= g if $triggered && Kernel.tick_count == 0
  if g < 1690
    $qvk.speedup!(8)
    return
  end
  unless $slow
    $slow = true
    $qvk.reset_framerate_calculation
    $qvk.write_file("since.txt", $since.to_s)
  end
  t = Time.now.to_f
  while Time.now.to_f - t < 0.045; end
  puts "AT #{g}"
  $qvk.request_quit if $since && g > $since + 1950
end
"""


def test_the_frame_rate_warning_keeps_quiet_for_1800_ticks_after_a_reset_or_reload(sb):
    # A reset asked for with reset_next_tick did not count: a game below 30 ticks a second was
    # warned about at global tick 1801, whatever it had reset since.
    for name in ("reset_next_tick", "reload"):
        game = sb.game(name=name, main_rb=QUIET_GAME.replace("RESTART", RESTARTS[name]),
                       files={"app/other.rb": "$since = Kernel.global_tick_count if $triggered\n"})
        # The game quits by itself; one that never gets there is ended at the deadline.
        r = sb.run(game, timeout=240, quit_when=lambda: False)
        since_path = os.path.join(game, "since.txt")
        check(os.path.exists(since_path), "%s: the game never slowed down" % name, r)
        with open(since_path) as f:
            since = int(f.read())
        check(100 <= since < 1690 - 120, "%s: restarted at global tick %d" % (name, since), r)
        at, warned_at = None, None
        for line in r.log().splitlines():
            if "[Game] AT " in line:
                at = int(line.rsplit(" ", 1)[1])
            elif "Framerate below 30fps for over 120 frames." in line and warned_at is None:
                warned_at = at
        check(at is not None and at > since + 1900, "%s: the game ended early, at %r" % (name, at), r)
        check(warned_at is not None, "%s: no warning after the quiet ticks" % name, r)
        check(since + 1799 <= warned_at <= since + 1860,
              "%s: warned at global tick %d, the restart was at %d" % (name, warned_at, since), r)


WINDOW_GAME = r'''
def tick args
  g = args.grid
  $seen ||= []
  if Kernel.tick_count == 5
    $qvk.set_window_size(640, 360)
    $asked_at = Kernel.tick_count
  end
  if $asked_at && args.events.resize_occurred
    $seen << "resize #{g.allscreen_w_pt}x#{g.allscreen_h_pt} px #{g.allscreen_w_px}x#{g.allscreen_h_px} scale #{g.render_scale}"
  end
  if $asked_at && !$scaled && g.allscreen_w_pt == 640
    $scaled = Kernel.tick_count
    $qvk.set_window_scale(1.5)
  end
  if $scaled && g.allscreen_w_pt == 1920 && !$done
    $done = true
    $qvk.write_file("window.txt", $seen.join("\n") + "\nfinal #{g.allscreen_w_pt}x#{g.allscreen_h_pt} canvas #{g.w}x#{g.h}\nDONE\n")
    $qvk.request_quit
  end
  $qvk.request_quit if Kernel.tick_count > 3000
end
'''


def test_window_size_commands_come_back_in_the_grid(sb):
    # In HD mode the grid follows the window; without it the canvas is scaled by the renderer alone.
    game = sb.game(main_rb=WINDOW_GAME, metadata={"hd": "true"})
    r, text = run_until_done(sb, game, "window.txt", 150, "the window sizes never reached args.grid")
    check("resize 640x360 px 640x360 scale 0.5" in text, "set_window_size(640, 360): %s" % text)
    check("final 1920x1080 canvas 1280x720" in text, "set_window_scale(1.5): %s" % text)


# Centres the grid at tick 5; the new grid comes back from the renderer as a resize before a later
# tick, and so does a window size asked for once that first resize was seen. Every tick writes where
# the layout puts its top-left cell and whether a resize came.
LAYOUT_GAME = r'''
def tick args
  t = Kernel.tick_count
  args.grid.origin_center! if t == 5
  r = Layout.rect(row: 0, col: 0)
  resized = args.events.resize_occurred
  ($seen ||= []) << "#{t} #{r.x} #{r.y}#{resized ? " resize" : ""}"
  $resizes = ($resizes || 0) + 1 if t > 5 && resized
  if $resizes == 1 && !$asked
    $asked = true
    $qvk.set_window_size(640, 360)
  end
  if !$done && (($resizes || 0) >= 2 || t > 3000)
    $done = true
    $qvk.write_file("layout.txt", $seen.join("\n") + "\nDONE\n")
  end
end
'''


HD_GRID_GAME = r'''
def tick args
  g = args.grid
  line = "#{g.allscreen_w_px}x#{g.allscreen_h_px} scale #{g.render_scale.round(6)}: px #{g.w_px}x#{g.h_px} " \
         "allscreen #{g.allscreen_w}x#{g.allscreen_h} offsets #{g.allscreen_offset_x},#{g.allscreen_offset_y} " \
         "px offsets #{g.allscreen_left_px},#{g.allscreen_bottom_px}"
  $qvk.set_window_size(1024, 578) if Kernel.tick_count == 2
  if !$first && Kernel.tick_count == 1
    $first = line
  elsif $first && !$done && g.allscreen_h_px == 578
    $done = true
    $qvk.write_file("grid.txt", "#{$first}\n#{line}\nDONE\n")
    $qvk.request_quit
  end
  $qvk.request_quit if Kernel.tick_count > 3000
end
'''


def test_the_layout_follows_a_centred_grid_from_the_next_tick_across_resizes(sb):
    game = sb.game(main_rb=LAYOUT_GAME)
    r, text = run_until_done(sb, game, "layout.txt", 150, "the game did not report")
    ticks = [line.split() for line in text.splitlines() if line != "DONE"]
    check(sum(1 for t in ticks if int(t[0]) > 5 and "resize" in t) >= 2, "two resizes after tick 5:\n" + text)
    for t in ticks:
        want = (18, 622) if int(t[0]) <= 5 else (-622, 262)
        got = (float(t[1]), float(t[2]))
        check(got == want, "tick %s: top-left cell at %r, want %r\n%s" % (t[0], got, want, text))


# Window sizes and origins asked one after another in an HD game; each is written once the layout
# that answers it has come back (a resize event after the request, with that window size).
ALLSCREEN_GAME = r"""
STEPS = [[1280, 1000, :bottom_left], [1280, 1000, :center], [1920, 1000, :center], [1920, 1000, :bottom_left]]

def tick args
  g = args.grid
  $step ||= 0
  $seen ||= []
  w, h, origin = STEPS[$step]
  unless $asked
    $qvk.set_window_size(w, h)
    origin == :center ? g.origin_center! : g.origin_bottom_left!
    $asked = Kernel.tick_count
  end
  if Kernel.tick_count > $asked && args.events.resize_occurred && g.allscreen_w_pt == w && g.allscreen_h_pt == h
    $seen << "#{w}x#{h} #{origin} scale #{g.render_scale}: #{g.allscreen_left} #{g.allscreen_right} " \
             "#{g.allscreen_bottom} #{g.allscreen_top} #{g.allscreen_w} #{g.allscreen_h} px " \
             "#{g.allscreen_left_px} #{g.allscreen_right_px} #{g.allscreen_bottom_px} #{g.allscreen_top_px} " \
             "#{g.allscreen_w_px} #{g.allscreen_h_px}"
    $step += 1
    $asked = nil
  end
  if $step == STEPS.length || Kernel.tick_count > 3000
    $qvk.write_file("allscreen.txt", $seen.join("\n") + "\nDONE\n")
    $qvk.request_quit
  end
end
"""


def test_the_allscreen_edges_are_the_windows_edges(sb):
    game = sb.game(main_rb=ALLSCREEN_GAME, metadata={"hd": "true"})
    r, text = run_until_done(sb, game, "allscreen.txt", 150, "the layouts never reached args.grid")
    rows = {}
    for line in text.splitlines():
        if line == "DONE":
            continue
        head, numbers = line.split(": ")
        size, origin, _, scale = head.split()
        values = numbers.split()
        points = [int(v) for v in values[:6]]
        pixels = [int(v) for v in values[7:]]
        rows[(size, origin)] = (float(scale), points, pixels)
    check(len(rows) == 4, "four layouts reported:\n" + text)
    for (size, origin), (scale, points, pixels) in rows.items():
        left, right, bottom, top, w, h = points
        left_px, right_px, bottom_px, top_px, w_px, h_px = pixels
        where = "%s %s: %s\n%s" % (size, origin, points + pixels, text)
        check((w_px, h_px) == tuple(int(n) for n in size.split("x")), "the window's pixels, " + where)
        check(right - left == w and top - bottom == h, "the edges span allscreen_w x allscreen_h, " + where)
        check(right_px - left_px == w_px and top_px - bottom_px == h_px, "the pixel edges span the window, " + where)
        # Each edge in points is the pixel edge at the render scale, to within the rounding to whole points.
        for edge, edge_px in ((left, left_px), (right, right_px), (bottom, bottom_px), (top, top_px)):
            check(abs(edge - edge_px / scale) <= 1, "an edge %d points against %d pixels, %s" % (edge, edge_px, where))
        if origin == "center":
            check(abs(left + right) <= 1 and abs(bottom + top) <= 1, "a centred origin's edges are symmetric, " + where)
    # The window 1280x1000 holds the 1280x720 canvas between bars of 140 points.
    check(rows[("1280x1000", "bottom_left")][1] == [0, 1280, -140, 860, 1280, 1000], text)
    check(rows[("1280x1000", "center")][1] == [-640, 640, -500, 500, 1280, 1000], text)


# A solid over the allscreen rect in an HD window without bars, and, in the first tick whose grid
# reports the window, a screenshot of a rect larger than the window (cut to the window).
ALLSCREEN_PAINT_GAME = r"""
def tick args
  g = args.grid
  args.outputs.background_color = [0, 0, 255]
  args.outputs.solids << g.allscreen_rect.merge(r: 255, g: 0, b: 0)
  $qvk.set_window_size(%(w)d, %(h)d) if Kernel.tick_count == 0
  if !$shot && g.allscreen_w_px == %(w)d && g.allscreen_h_px == %(h)d
    $shot = true
    args.outputs.screenshots << { x: g.allscreen_left - 100, y: g.allscreen_bottom - 100, w: g.allscreen_w + 200,
                                  h: g.allscreen_h + 200, path: "window.png", a: 255 }
  end
end
"""


def test_a_solid_over_the_allscreen_rect_paints_every_pixel_of_the_window(sb):
    # Windows that are not a whole number of points wide or high: 1280.6 points wide; from -280.96
    # to 999.04 points high, a pixel row more below the canvas than above; 2057.1 points wide.
    for size in ((1366, 768), (1000, 1000), (2000, 700)):
        name = "%dx%d" % size
        game = sb.game(name=name, main_rb=ALLSCREEN_PAINT_GAME % {"w": size[0], "h": size[1]},
                       metadata={"hd": "true", "hd_letterbox": "false"})
        shot = os.path.join(game, "window.png")
        r = sb.run(game, quit_when=png_complete(shot), timeout=90)
        check(png_complete(shot)(), "%s: no screenshot" % name, r)
        w, h, rows = read_png(shot)
        check((w, h) == size, "%s: the screenshot is %dx%d, not the window" % (name, w, h))
        unpainted = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if not near(p, (255, 0, 0, 255))]
        check(not unpainted, "%s: %d pixels of the window not painted, from %r to %r"
              % (name, len(unpainted), unpainted[:1], unpainted[-1:]))


# The grid centred in tick 0 and back at the bottom-left in tick 6: every tick up to 12 writes its
# allscreen edges and the canvas's left and right edges.
ORIGIN_EDGES_GAME = r"""
def tick args
  t = Kernel.tick_count
  g = args.grid
  g.origin_center! if t == 0
  g.origin_bottom_left! if t == 6
  ($seen ||= []) << "#{t} #{g.allscreen_left} #{g.allscreen_right} #{g.allscreen_bottom} #{g.allscreen_top} " \
                    "#{g.left} #{g.right}"
  if t == 12
    $qvk.write_file("edges.txt", $seen.join("\n") + "\nDONE\n")
    $qvk.request_quit
  end
end
"""


def test_the_allscreen_edges_follow_an_origin_change_in_its_tick_in_every_run(sb):
    # When the renderer confirms the new origin depends on how far it lags; the edges must not.
    want = "".join("%d %s\n" % (t, "-640 640 -360 360 -640 640" if t < 6 else "0 1280 0 720 0 1280") for t in range(13))
    for run in range(3):
        game = sb.game(name="run%d" % run, main_rb=ORIGIN_EDGES_GAME)
        r, text = run_until_done(sb, game, "edges.txt", 150, "run %d: the game did not report" % run)
        check(text == want + "DONE\n", "run %d: tick, allscreen left, right, bottom, top, left, right:\n%s"
              % (run, text))


# The grid's edges and the layout's rects, as text, in every tick: bottom-left, centred from global
# tick 5, and bottom-left again after a reset asked in tick 20 (the rects follow the grid a tick later).
GRID_TYPES_GAME = r"""
def tick args
  n = Kernel.global_tick_count
  args.grid.origin_center! if n == 5
  $qvk.reset_next_tick if n == 20
  r = Layout.rect(row: 0, col: 0)
  ($seen ||= []) << "#{n} #{args.grid.left.inspect} #{args.grid.bottom.inspect} #{args.grid.right.inspect} " \
                    "#{args.grid.top.inspect} #{r.x.inspect} #{r.y.inspect}"
  if n == 40
    $qvk.write_file("types.txt", $seen.join("\n") + "\nDONE\n")
    $qvk.request_quit
  end
end
"""


def test_the_grid_edges_and_layout_rects_are_integers_in_every_tick(sb):
    game = sb.game(main_rb=GRID_TYPES_GAME)
    r, text = run_until_done(sb, game, "types.txt", 150, "the game did not report")
    ticks = [line.split() for line in text.splitlines() if line != "DONE"]
    check(len(ticks) >= 35, "every tick reported:\n" + text)
    for t in ticks:
        check(all(v.lstrip("-").isdigit() for v in t[1:]), "global tick %s: %s, not Integers\n%s" % (t[0], t[1:], text))
    centred = [t for t in ticks if t[1] == "-640"]
    check(centred and int(centred[0][0]) == 5, "the grid is centred from tick 5 on:\n" + text)
    check(any(int(t[0]) > 20 and t[1] == "0" for t in ticks), "the reset brought the bottom-left origin back:\n" + text)


def test_the_headless_hd_window_reports_whole_pixel_sizes(sb):
    # The headless window is 1024x576, the canvas at scale 0.8 exactly: 1024x576 pixels, not one
    # more each way from a single-precision 0.8. Two spare rows put a row above the canvas and one
    # below: the window runs from -1.25 to 721.25 points, its edges rounded out to -2 and 722.
    game = sb.game(main_rb=HD_GRID_GAME, metadata={"hd": "true"})
    r, text = run_until_done(sb, game, "grid.txt", 150, "the layouts never reached args.grid")
    first, resized = text.splitlines()[:2]
    check(first == "1024x576 scale 0.8: px 1024x576 allscreen 1280x720 offsets 0,0 px offsets 0,0",
          "default headless window: " + first, r)
    check(resized == "1024x578 scale 0.8: px 1024x576 allscreen 1280x724 offsets 0,2 px offsets 0,-1",
          "1024x578 window: " + resized, r)


if __name__ == "__main__":
    main(collect(globals()))
