"""Every whole game in docs/ runs: a fenced block opened with ```ruby title="app/main.rb" is a complete
app/main.rb. Each one is run headless in its own game directory for a few seconds of ticks (a small
--eval wrapper ends the run unless the game quits first); it must end with exit code 0 and leave no
exception in the log or in logs/exceptions/. Images a block names ("sprites/....png") are made as
small PNGs first; a screenshot a block asks for must have been written. Every link of the guide and
of README.md leads to a file that is there, and to a heading of it when it names one. The Ruby page
names every top-level name the framework adds to the interpreter's own."""
import os
import re
import subprocess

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


REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def heading_anchors(path):
    """The anchors a Markdown viewer gives the headings of a page: lower case, punctuation dropped,
    blanks made "-", a repeated heading numbered ("-1", "-2" ...)."""
    anchors, seen, fenced = set(), {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                fenced = not fenced
            heading = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*$", line)
            if heading:
                text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1)).lower()
                anchor = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
                anchors.add(anchor if anchor not in seen else "%s-%d" % (anchor, seen[anchor]))
                seen[anchor] = seen.get(anchor, 0) + 1
    return anchors


def broken_links(pages):
    """Every link of the pages (outside code) to a file that is not there or a heading it lacks, as
    "PAGE:LINE: TARGET: why"."""
    broken = []
    for page in pages:
        fenced = False
        with open(page, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for n, line in enumerate(lines, 1):
            if line.startswith("```"):
                fenced = not fenced
            if fenced or line.startswith("    "):
                continue
            for target in re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z]+:", target):
                    continue  # a web address
                path, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = "%s:%d: %s" % (os.path.relpath(page, REPO), n, target)
                if not os.path.exists(dest):
                    broken.append(where + ": no such file")
                elif anchor and (not dest.endswith(".md") or anchor not in heading_anchors(dest)):
                    broken.append(where + ": no such heading")
    return broken


def test_every_link_of_the_guide_and_the_readme_leads_to_a_page_and_heading_that_are_there(sb):
    docs = os.path.join(REPO, "docs")
    pages = [os.path.join(REPO, "README.md")] + sorted(
        os.path.join(docs, p) for p in os.listdir(docs) if p.endswith(".md"))
    broken = broken_links(pages)
    check(not broken, "links that lead nowhere:\n" + "\n".join(broken))
    # The check itself finds a missing page, a missing heading and a heading that is there.
    page = sb.write("docs/page.md", "# A page\n\n## Its part: `one`\n\n[a](#its-part-one) [b](none.md) "
                    "[c](#nowhere) `[d](none.md)`\n")
    found = [b.split(":5: ", 1)[1] for b in broken_links([page])]
    check(found == ["none.md: no such file", "#nowhere: no such heading"],
          "the link check found %r in its own sample" % broken_links([page]))


NAMES_GAME = """
def tick args
  $qvk.write_file("names.txt", Object.constants.map(&:to_s).sort.join("\\n")) if Kernel.tick_count == 1
  $qvk.request_quit if Kernel.tick_count == 2
end
"""


def test_every_top_level_name_the_framework_defines_is_named_on_the_ruby_page(sb):
    # A game's class of such a name reopens the engine's or does not load: the page lists them all.
    # What the framework adds is what a game's tick sees beyond a bare interpreter's names.
    bare = subprocess.run(["mruby", "-e", "puts Object.constants.map(&:to_s).sort"],
                          capture_output=True, text=True, timeout=60)
    check(bare.returncode == 0 and "Object" in bare.stdout.split(), "mruby -e failed: %r" % (bare,))
    game = sb.game(main_rb=NAMES_GAME)
    r = sb.run(game, timeout=60)
    check(r.returncode == 0, "exit code", r)
    with open(os.path.join(game, "names.txt")) as f:
        in_game = f.read().split("\n")
    added = sorted(set(in_game) - set(bare.stdout.split()))
    check("Wizard" in added and "Geometry" in added, "the framework's names were not found: %r" % added)
    with open(os.path.join(REPO, "docs", "ruby.md")) as f:
        page = f.read()
    section = page.split("## Names the engine takes", 1)[-1].split("\n## ", 1)[0]
    listed = set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)`", section))
    missing = [n for n in added if n not in listed]
    check(not missing, "docs/ruby.md (Names the engine takes) does not name %r" % missing)


if __name__ == "__main__":
    main(collect(globals()))
