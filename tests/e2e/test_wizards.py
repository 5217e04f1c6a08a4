"""The deployment wizards on the real executable with the real shell: the publishing wizard writes the
metadata file and runs a stand-in packaging tool beside the engine; the iOS wizard, on a machine
without Xcode, stops at its first check and shows why in the console."""
import os

from harness import check, collect, main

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
        check(f.read() == "--only-package\n", "tool arguments", r)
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


if __name__ == "__main__":
    main(collect(globals()))
