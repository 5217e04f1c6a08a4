"""The Ruby examples of the user's guide (docs/*.md), found and prepared for running in the engine.

A fenced block opened with ```ruby is an example, and its fence line says what it is:
- ```ruby title="app/main.rb": a whole game (kind "game");
- ```ruby # not run: REASON: not run, for the reason given (kind "skip");
- ```ruby: runs. An example that defines `tick` or `boot` is a game file (kind "game-file"); one that
  defines `test_` methods is a test file run with --test (kind "tests"); any other is code run in one
  tick with `args` in scope (kind "tick").
Any other fence line opening a Ruby block is an error (kind "unknown"), as is a block never closed.

A one-line HTML comment directly above the fence, <!-- example setup: RUBY -->, is code run first (the
values an example uses without making them, such as the rects of a geometry example); it is not shown
where the page is read.

In a running example a code line may state its value or its error in a comment:
- `expr  # => VALUE ...`: the longest beginning of the comment (up to a ";") that is a Ruby literal is
  compared with the line's value (Floats to 6 digits); a comment that begins with prose is no check;
- `expr  # raises ClassName: message`: the line must raise that class with a message that holds the
  text (the message may be left out).
"""
import os
import re

from harness import png_solid

DOCS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs"))
HELPERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "docs_examples.rb")

FENCE = re.compile(r"^```(\S*)(.*)$")
SETUP = re.compile(r"^<!-- example setup: (.*) -->$")
NOT_RUN = re.compile(r"^# not run: \S")
DEFINES_GAME = re.compile(r"^def (tick|boot)\b")
DEFINES_TESTS = re.compile(r"^def (focus_)?test_")
STATES_VALUE = re.compile(r"^(\s*)([^#\s].*?)\s+# => (.*\S)\s*$")
STATES_RAISE = re.compile(r"^(\s*)([^#\s].*?)\s+# raises ([A-Z][\w:]*)(?::\s*(.*\S))?\s*$")


class Example:
    def __init__(self, page, line, info, code, setup, kind):
        self.page = page      # file name inside docs/
        self.line = line      # line number of the opening fence (1-based)
        self.info = info      # the fence line after ```ruby
        self.code = code      # the lines between the fences
        self.setup = setup    # the hidden setup line's Ruby, or ""
        self.kind = kind

    def where(self):
        return "docs/%s:%d" % (self.page, self.line)


def kind_of(info, code):
    info = info.strip()
    if info == 'title="app/main.rb"':
        return "game"
    if NOT_RUN.match(info):
        return "skip"
    if info:
        return "unknown"
    if any(DEFINES_GAME.match(l) for l in code):
        return "game-file"
    if any(DEFINES_TESTS.match(l) for l in code):
        return "tests"
    return "tick"


def examples(docs=DOCS):
    """Every Ruby example of the pages in docs, in page order; a block never closed has kind "unclosed"."""
    found = []
    for page in sorted(os.listdir(docs)):
        if not page.endswith(".md"):
            continue
        with open(os.path.join(docs, page), encoding="utf-8") as f:
            lines = f.read().split("\n")
        i = 0
        while i < len(lines):
            m = FENCE.match(lines[i])
            if not m:
                i += 1
                continue
            end = i + 1
            while end < len(lines) and lines[end].strip() != "```":
                end += 1
            if m.group(1) == "ruby":
                code = lines[i + 1:end]
                setup = SETUP.match(lines[i - 1]) if i > 0 else None
                kind = kind_of(m.group(2), code) if end < len(lines) else "unclosed"
                found.append(Example(page, i + 1, m.group(2).strip(), code, setup.group(1) if setup else "", kind))
            i = end + 1
    return found


def ruby_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def ruby_source(example):
    """The example as Ruby to evaluate with the page as its file name and the fence's line number as its
    first line: the setup (or an empty line) stands on the fence's line, so every line of the example
    keeps its page line. Lines that state their value or error become checks of it."""
    out = [example.setup]
    page = "docs/" + example.page
    for n, line in enumerate(example.code):
        number = example.line + 1 + n
        raised = STATES_RAISE.match(line)
        stated = STATES_VALUE.match(line)
        if raised:
            indent, code, klass, message = raised.groups()
            out.append("%s__doc_raises__(%s, %s, %s, %d) { %s }"
                       % (indent, ruby_string(klass), ruby_string(message or ""), ruby_string(page), number, code))
        elif stated:
            indent, code, comment = stated.groups()
            out.append("%s__doc_value__ = begin; %s; end; __doc_expect__(__doc_value__, %s, %s, %d)"
                       % (indent, code, ruby_string(comment), ruby_string(page), number))
        else:
            out.append(line)
    return "\n".join(out) + "\n"


def helpers():
    """The Ruby that the checks of ruby_source call."""
    with open(HELPERS, encoding="utf-8") as f:
        return f.read()


def loader(example, path):
    """Ruby that evaluates the prepared example stored at path (inside the game directory) at the top
    level, with its page and line as file and line."""
    return "eval($qvk.read_file(%s), nil, %s, %d)\n" % (ruby_string(path), ruby_string("docs/" + example.page),
                                                       example.line)


def assets(sources):
    """Files the examples name: 32x48 PNGs for "sprites/....png"."""
    names = set()
    for source in sources:
        names.update(re.findall(r'"(sprites/[\w/.-]+\.png)"', source))
    return {name: png_solid(32, 48, (200, 120, 40, 255)) for name in names}
