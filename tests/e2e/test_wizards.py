"""The deployment wizards on the real executable with the real shell: the publishing wizard writes the
metadata file and runs a stand-in packaging tool beside the engine; the iOS wizard, on a machine
without Xcode, stops at its first check and shows why in the console. Then the packaging tool the build
puts beside the engine: it packages a game whose unpacked archive runs, refuses a game it cannot name,
and the wizard says so when the tool is missing or fails."""
import os
import shutil
import signal
import subprocess
import time

import harness
from harness import check, collect, file_holds, main, wait_until

# Beside the engine, where the wizard looks for it: records its arguments and working directory
# and prints a line the wizard logs.
PUBLISH_TOOL = """#!/bin/sh
mkdir -p builds
printf '%s\\n' "$*" > builds/args.txt
pwd > builds/cwd.txt
echo "packaged it"
"""

GAME = r'''
$urls = []
def $qvk.openurl(url)
  $urls << url
end

def tick args
  $qvk.console.show if Kernel.tick_count == 1
  # Each answer is its own console command, so its own tick.
  if Kernel.tick_count == 10
    itch = $wizards.itch
    itch.restart
    itch.devid = "dev'one"
    itch.devtitle = "Dev One"
    itch.gameid = "game1"
    itch.gametitle = "Game One"
    itch.version = "2.0"
  end
  if Kernel.tick_count == 12
    itch = $wizards.itch
    itch.set_icon "metadata/icon.png"
    puts "ITCH urls=#{$urls.inspect} prompt=#{$qvk.console.current_input_str}"
  end
  $wizards.ios.start(env: :sim) if Kernel.tick_count == 20
  if Kernel.tick_count > 60 && $qvk.console.log.include?("* You need Xcode to use $wizards.ios.start.")
    $qvk.write_file_root("ios_done.txt", $qvk.console.log.select { |l| l.is_a?(String) }.join("\n"))
    $qvk.request_quit
  end
end
'''


def test_publishing_wizard_packages_with_the_tool_beside_the_engine_and_ios_stops_without_xcode(sb):
    tool = sb.write("velmorandi-publish", PUBLISH_TOOL)
    os.chmod(tool, 0o755)
    game = sb.game(main_rb=GAME, metadata={"orientation": "portrait"})
    r = sb.run(game, timeout=120, quit_when=lambda: os.path.exists(sb.path("ios_done.txt")))
    log = r.log()
    with open(os.path.join(game, "metadata", "game_metadata.txt")) as f:
        metadata = f.read()
    check(metadata == "devid=dev'one\ndevtitle=Dev One\ngameid=game1\ngametitle=Game One\nversion=2.0\n"
          "icon=metadata/icon.png\norientation=portrait\n", "metadata file\n" + metadata, r)
    with open(sb.path("builds", "args.txt")) as f:
        check(f.read() == "--only-package %s\n" % game, "tool arguments: the game the engine runs", r)
    with open(sb.path("builds", "cwd.txt")) as f:
        check(os.path.realpath(f.read().strip()) == os.path.realpath(sb.root), "tool ran in the engine's directory", r)
    check("#+begin_src\npackaged it\n#+end_src" in log, "tool output logged\n" + log, r)
    check('ITCH urls=["https://itch.io/dashboard"] prompt=$wizards.itch.start' in log, "dashboard and prompt\n" + log, r)
    check(os.path.exists(sb.path("ios_done.txt")), "the iOS wizard showed its Xcode message\n" + log, r)
    with open(sb.path("ios_done.txt")) as f:
        console = f.read()
    check("** 3. After installing." in console, "console lines\n" + console, r)
    check("Running step ~:check_for_xcode~." in log and "xcrun simctl list devices" in log, "first step\n" + log, r)
    check("Running step ~:check_for_brew~." not in log, "no step after the failed check\n" + log, r)


def the_tool(sb):
    """The build's packaging tool, copied beside the sandbox's engine (where the wizard looks for it)."""
    built = os.path.join(os.path.dirname(harness.EXE), "velmorandi-publish")
    check(os.access(built, os.X_OK), "the build put no velmorandi-publish beside %s" % harness.EXE)
    tool = sb.path("velmorandi-publish")
    shutil.copy2(built, tool)
    return tool


def publish(sb, *args):
    return subprocess.run([sb.path("velmorandi-publish")] + list(args), cwd=sb.root,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)


def archives(sb):
    builds = sb.path("builds")
    return sorted(n for n in os.listdir(builds) if n.endswith(".tar.gz")) if os.path.isdir(builds) else []


# Writes where a released game writes (the player's data directory) once it has ticked.
PACKAGED_GAME = """
def tick args
  return unless Kernel.tick_count == 30
  $qvk.write_file("ticked.txt", "production=#{$qvk.production}\\nDONE")
end
"""


def test_the_packaging_tool_packages_a_game_whose_unpacked_archive_runs(sb):
    the_tool(sb)
    # A blank in the game's path, shell syntax in the metadata: all of it is data, none of it runs.
    version = "1.0 $(touch pwned)"
    game = sb.game(name="my game", main_rb=PACKAGED_GAME, metadata={
        "gameid": "space game", "version": version, "gametitle": "Packaged Game",
        "ignore_directories": " raw ,notes"}, files={
        "raw/big.txt": "left out", "notes/todo.txt": "left out", "lib/raw/keep.txt": "kept unless recursive",
        ".git/config": "left out", "metadata/velmorandi_remote_hotload": "192.168.1.20\n",
        "sprites/x y.png": "not really a png"})
    top = "space game-%s" % version
    archive = "%s-linux-%s.tar.gz" % (top, os.uname().machine)
    common = {"velmorandi", "font.ttf", "app/main.rb", "metadata/game_metadata.txt",
              "metadata/velmorandi_production_build", "sprites/x y.png"}
    for recursive, expected in (("false", common | {"lib/raw/keep.txt"}), ("true", common)):
        with open(os.path.join(game, "metadata", "game_metadata.txt"), "a") as f:
            f.write("ignore_directories_recursively=%s\n" % recursive)
        done = publish(sb, "--only-package", game)
        check(done.returncode == 0, "recursive=%s: the tool failed: %r" % (recursive, done))
        check(os.listdir(sb.path("builds")) == [archive], "recursive=%s: builds holds %r" % (recursive, os.listdir(sb.path("builds"))))
        unpacked = sb.path("unpacked_" + recursive)
        os.makedirs(unpacked)
        subprocess.run(["tar", "-xzf", sb.path("builds", archive), "-C", unpacked], check=True)
        check(os.listdir(unpacked) == [top], "recursive=%s: the archive's top: %r" % (recursive, os.listdir(unpacked)))
        found = set()
        for root, _dirs, names in os.walk(os.path.join(unpacked, top)):
            found |= {os.path.relpath(os.path.join(root, n), os.path.join(unpacked, top)) for n in names}
        check(found == expected, "recursive=%s: packaged %r" % (recursive, sorted(found)))
    check(not any("pwned" in names for _root, _dirs, names in os.walk(sb.root)), "a metadata value ran as a command")

    # The player's run: the packaged engine with no argument, started from elsewhere, a release.
    home = sb.path("player")
    os.makedirs(home)
    ticked = os.path.join(home, "data", "Packaged Game", "ticked.txt")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", ALSOFT_DRIVERS="null",
               HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    proc = subprocess.Popen([sb.path("unpacked_true", top, "velmorandi")], cwd=home, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_until(lambda: proc.poll() is not None or file_holds(ticked, "DONE"), time.time() + 90)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=60)
    check(file_holds(ticked, "production=true\nDONE"),
          "the unpacked game did not tick as a release\n%s\n%s" % (out.decode(errors="replace"), err.decode(errors="replace")))
    check(proc.returncode == 0, "the unpacked game's exit code %r" % proc.returncode)


def packaged_files(sb, archive, into):
    """The files of the archive's one folder, as paths from that folder (unpacked into INTO)."""
    os.makedirs(into)
    subprocess.run(["tar", "-xzf", sb.path("builds", archive), "-C", into], check=True)
    (top,) = os.listdir(into)
    found = set()
    for root, _dirs, names in os.walk(os.path.join(into, top)):
        found |= {os.path.relpath(os.path.join(root, n), os.path.join(into, top)) for n in names}
    return os.path.join(into, top), found


def test_the_packaging_tool_leaves_out_links_it_cannot_follow_and_nested_ignored_folders(sb):
    the_tool(sb)
    odd = "a\nb $(touch pwned).txt"
    game = sb.game(metadata={"ignore_directories": "assets/raw, ./notes/"}, files={
        "lib/a.rb": "# lib", "assets/raw/big.psd": "left out", "assets/keep.png": "kept", "notes/n.txt": "left out",
        "mods/assets/raw/x.psd": "kept unless recursive", odd: "a name, never a command"})
    sb.write("outside.txt", "the sandbox's, not the game's")
    links = {
        "app/.#main.rb": "user@host.1234:1700000000",   # an editor's lock file: leads nowhere
        "loop1": "loop2", "loop2": "loop1",             # a loop of links
        "sprites/up": "..",                             # a folder it is in
        "secret": "/etc",                               # outside the game
        "outside.txt": os.path.join(sb.root, "outside.txt"),
        "linked.txt": "app/main.rb",                    # inside: shipped as the file it leads to
        "shared": "lib",                                # inside: shipped as the folder it leads to
        "assets/raw_link": "raw",                       # inside, but into a folder left out
        "gone\x1b[31m": "nowhere",                      # a name that would colour the terminal
    }
    for name, target in links.items():
        os.makedirs(os.path.dirname(os.path.join(game, name)), exist_ok=True)
        os.symlink(target, os.path.join(game, name))
    os.mkfifo(os.path.join(game, "pipe"))
    said = {
        "app/.#main.rb (a symbolic link to 'user@host.1234:1700000000', which leads nowhere)",
        "loop1 (a symbolic link to 'loop2' in a loop of links)",
        "loop2 (a symbolic link to 'loop1' in a loop of links)",
        "sprites/up (a symbolic link to '..', a folder it is in: copying it would never end)",
        "secret (a symbolic link to /etc, outside the game)",
        "outside.txt (a symbolic link to %s, outside the game)" % os.path.realpath(sb.path("outside.txt")),
        "assets/raw_link (a symbolic link into assets/raw, which ignore_directories leaves out)",
        "assets/raw/ (ignore_directories)",
        "notes/ (ignore_directories)",
        "gone?[31m (a symbolic link to 'nowhere', which leads nowhere)",
        "pipe (a named pipe, socket or device, not a file)",
    }
    common = {"velmorandi", "font.ttf", "app/main.rb", "metadata/game_metadata.txt",
              "metadata/velmorandi_production_build", "lib/a.rb", "assets/keep.png", "linked.txt", "shared/a.rb", odd}
    cases = [("false", common | {"mods/assets/raw/x.psd"}, said),
             ("true", common, said | {"mods/assets/raw/ (ignore_directories_recursively)"})]
    for recursive, expected, lines in cases:
        with open(os.path.join(game, "metadata", "game_metadata.txt"), "a") as f:
            f.write("ignore_directories_recursively=%s\n" % recursive)
        done = publish(sb, "--only-package", game)
        out = done.stdout.decode(errors="replace")
        check(done.returncode == 0, "recursive=%s: the tool failed: %r" % (recursive, done))
        left_out = [line[len("Left out "):] for line in out.splitlines() if line.startswith("Left out ")]
        check(sorted(left_out) == sorted(lines), "recursive=%s: the tool said\n%s" % (recursive, out))
        top, found = packaged_files(sb, archives(sb)[0], sb.path("unpacked_" + recursive))
        check(found == expected, "recursive=%s: packaged %r" % (recursive, sorted(found)))
        with open(os.path.join(top, "linked.txt")) as f:
            check(f.read() == "def tick args\nend\n", "recursive=%s: linked.txt is the file it led to" % recursive)
        check(not os.path.islink(os.path.join(top, "shared")), "recursive=%s: shared/ shipped as a link" % recursive)
    check(not any("pwned" in names for _root, _dirs, names in os.walk(sb.root)), "a file name ran as a command")


def test_the_packaging_tool_refuses_a_game_it_cannot_name(sb):
    the_tool(sb)
    # (metadata changes, files to remove, what the message says)
    cases = [
        ({"gameid": None}, [], "has no gameid (or an empty one). Add a line such as gameid=mygame"),
        ({"gameid": ""}, [], "has no gameid (or an empty one)"),
        ({"version": None}, [], "has no version (or an empty one). Add a line such as version=1.0"),
        ({"gameid": "games/one"}, [], "gameid=games/one in"),
        ({"version": ".."}, [], "version=.. in"),
        ({}, ["metadata/game_metadata.txt"], "metadata/game_metadata.txt is missing"),
        ({}, ["app/main.rb", "app"], "has no app/ directory"),
    ]
    for i, (metadata, removed, message) in enumerate(cases):
        game = sb.game(name="game %d" % i, metadata=metadata)
        for rel in removed:
            path = os.path.join(game, rel)
            os.rmdir(path) if os.path.isdir(path) else os.remove(path)
        done = publish(sb, "--only-package", game)
        err = done.stderr.decode()
        check(done.returncode == 1 and err.startswith("velmorandi-publish: ") and message in err,
              "%r %r: %r" % (metadata, removed, done))
        check(archives(sb) == [], "%r %r: builds holds %r" % (metadata, removed, archives(sb)))
    left = os.listdir(sb.path("builds")) if os.path.isdir(sb.path("builds")) else []
    check(left == [], "the tool left its work behind: %r" % left)


# Packages at tick 5 with the wizard; writes what it answered and what the console shows at tick 40.
DEPLOYS = r"""
def $qvk.openurl(url)
end

def tick args
  $qvk.console.show if Kernel.tick_count == 1
  $deployed = $wizards.itch.deploy if Kernel.tick_count == 5
  if Kernel.tick_count == 40
    shown = $qvk.console.log.select { |l| l.is_a?(String) }.join("\n")
    $qvk.write_file_root("deploy_done.txt", "answer=#{$deployed.inspect}\n#{shown}\nDONE")
  end
end
"""


def test_the_publishing_wizard_says_when_the_packaging_tool_is_missing_or_fails(sb):
    builds_line = "* INFO: Builds for your game are located within the =./builds= directory."
    # (tool beside the engine, metadata, what the wizard answers, what the console shows)
    cases = [
        (False, {}, ":package_failed", "velmorandi-publish could not be run (it is not there); nothing was packaged."),
        (True, {"version": None}, ":package_failed",
         "failed (exit status 1); nothing was packaged. It said:\n  velmorandi-publish: "),
        (True, {}, ":success", None),
    ]
    for i, (tool, metadata, answer, shown) in enumerate(cases):
        if tool and not os.path.exists(sb.path("velmorandi-publish")):
            the_tool(sb)
        game = sb.game(name="game_%d" % i, main_rb=DEPLOYS, metadata=metadata)
        report = sb.path("deploy_done.txt")
        if os.path.exists(report):
            os.remove(report)
        r = sb.run(game, timeout=120, quit_when=lambda: file_holds(report, "DONE"))
        check(file_holds(report, "DONE"), "case %d: the game never reported" % i, r)
        with open(report) as f:
            text = f.read()
        log = r.log()
        check(text.startswith("answer=%s\n" % answer), "case %d: %s" % (i, text), r)
        if shown is None:
            check(builds_line in r.stdout + log and archives(sb) != [], "case %d: packaged\n%s" % (i, log), r)
        else:
            # The console wraps its lines at blanks.
            check(" ".join(shown.split()) in " ".join(text.split()) and shown in log,
                  "case %d: the console and the log say why\n%s\n%s" % (i, text, log), r)
            check(builds_line not in r.stdout + log, "case %d: the wizard said where the builds are\n%s" % (i, log), r)


# Reads the metadata as the wizard does and packages with it at tick 5.
DEPLOYS_NOW = r"""
def $qvk.openurl(url)
end

def tick args
  return unless Kernel.tick_count == 5
  title = $wizards.itch.get_metadata[:gametitle]
  answer = $wizards.itch.deploy
  $qvk.write_file_root("deploy_done.txt", "title=#{title}\nanswer=#{answer.inspect}\nDONE")
end
"""


def test_the_publishing_wizard_packages_a_game_whose_directory_name_ends_in_a_blank(sb):
    the_tool(sb)
    game = sb.game(name="my game ", main_rb=DEPLOYS_NOW, metadata={"gametitle": "My = Game"})
    report = sb.path("deploy_done.txt")
    r = sb.run(game, timeout=120, quit_when=lambda: file_holds(report, "DONE"))
    check(file_holds(report, "DONE"), "the game never reported", r)
    with open(report) as f:
        text = f.read()
    check(text == "title=My = Game\nanswer=:success\nDONE", "the wizard answered\n%s\n%s" % (text, r.log()), r)
    top, found = packaged_files(sb, archives(sb)[0], sb.path("unpacked"))
    check("app/main.rb" in found and os.path.basename(top) == "testgame-0.1", "packaged %r" % sorted(found), r)


if __name__ == "__main__":
    main(collect(globals()))
