"""Every whole game in docs/ runs: a fenced block opened with ```ruby title="app/main.rb" is a complete
app/main.rb. Each one is run headless in its own game directory for a few seconds of ticks (a small
--eval wrapper ends the run unless the game quits first); it must end with exit code 0 and leave no
exception in the log or in logs/exceptions/. Images a block names ("sprites/....png") are made as
small PNGs first; a screenshot a block asks for must have been written."""
import os
import re

from docs_examples import assets, examples
from harness import check, collect, main

# Ends a run that the game does not end itself, from the runtime's after-tick work (which runs while
# the game is paused by an exception too).
WRAPPER = """
def $qvk.tick_qvk_engine_after
  super
  request_quit if Kernel.global_tick_count > 240
end
"""


def whole_games():
    """(page, line number, source) of every whole-game block in docs/, in page order."""
    games = []
    for ex in examples():
        check(ex.kind != "unclosed", "%s: block never closed" % ex.where())
        if ex.kind == "game":
            games.append((ex.page, ex.line, "\n".join(ex.code) + "\n"))
    return games


def test_docs_hold_whole_games(sb):
    pages = {page for page, _, _ in whole_games()}
    for page in ("getting-started.md", "drawing.md", "game-loop.md"):
        check(page in pages, "%s has no whole-game block" % page)


def test_every_whole_game_in_the_docs_runs_without_an_error(sb):
    games = whole_games()
    failures = []
    for n, (page, line, source) in enumerate(games):
        label = "%s:%d" % (page, line)
        files = assets([source])
        files["docs_wrapper.rb"] = WRAPPER
        game = sb.game(name="doc%d" % n, main_rb=source, files=files)
        exceptions = sb.path("logs", "exceptions")
        for f in os.listdir(exceptions) if os.path.isdir(exceptions) else []:
            os.remove(os.path.join(exceptions, f))
        r = sb.run(game, "--eval", "docs_wrapper.rb", timeout=90)
        log = r.log()
        errors = [l for l in log.splitlines() if "EXCEPTION" in l or l.startswith("! [")]
        if r.returncode != 0 or errors:
            failures.append("%s: exit %r, errors %r" % (label, r.returncode, errors[:3]))
            continue
        if os.path.isdir(exceptions) and os.listdir(exceptions):
            failures.append("%s: wrote %r" % (label, os.listdir(exceptions)))
            continue
        for shot in re.findall(r'screenshots << \{[^}]*path: "([^"]+)"', source):
            if not os.path.exists(os.path.join(game, shot)):
                failures.append("%s: screenshot %s not written" % (label, shot))
    check(not failures, "whole games in the docs that fail:\n" + "\n".join(failures))


if __name__ == "__main__":
    main(collect(globals()))
