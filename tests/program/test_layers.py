"""The floors of the source tree, read from its own #include lines.

program/ wires the subsystems together and stands on top: no folder of the engine's library includes
a program/ header. engine/ is the ground floor every subsystem uses: it includes only itself and
platform/. platform/ holds leaves: it includes nothing of ours but its own headers. tests/ and bench/
drive the whole engine as program/main.cpp does and may include anything.

Run: python3 tests/program/test_layers.py [--root SOURCE_DIR]. Before reading the tree it checks
itself on a small made-up tree holding one break of each rule.
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
SOURCE_EXT = (".c", ".cpp", ".h", ".hpp")
# Folders that are not part of the engine's library: the top itself and what drives it.
NOT_LIBRARY = {"program", "tests", "bench"}


def source_folders(root):
    """Top-level folders that hold native sources, by name."""
    folders = []
    for name in sorted(os.listdir(root)):
        path = os.path.join(root, name)
        if name.startswith(".") or name == "build" or not os.path.isdir(path):
            continue
        if any(f.endswith(SOURCE_EXT) for f in os.listdir(path)):
            folders.append(name)
    return folders


def includes(root, folder, ours):
    """(file, line number, included path) for every include of a file of ours in folder/."""
    found = []
    for dirpath, _dirs, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if not name.endswith(SOURCE_EXT):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and "/" in m.group(1) and m.group(1).split("/")[0] in ours:
                        found.append((os.path.relpath(path, root), number, m.group(1)))
    return found


def breaks(root):
    """Every include that points the wrong way, worded for the reader."""
    folders = source_folders(root)
    ours = set(folders) | {"program"}
    out = []
    for folder in folders:
        if folder in NOT_LIBRARY:
            continue
        for path, number, target in includes(root, folder, ours):
            top = target.split("/")[0]
            if top == "program":
                out.append("%s:%d includes %s: program/ wires the subsystems together and only it, tests/ "
                           "and bench/ may include it; set a value program/ reads, or take a callback"
                           % (path, number, target))
            elif folder == "platform" and top != "platform":
                out.append("%s:%d includes %s: platform/ layers are leaves; return a status and a message "
                           "and let the caller log or decide" % (path, number, target))
            elif folder == "engine" and top not in ("engine", "platform"):
                out.append("%s:%d includes %s: engine/ is the ground floor and includes only engine/ and "
                           "platform/; move what it needs down into it or take a callback" % (path, number, target))
    return out


def self_check():
    """The rules catch one break of each kind in a made-up tree and let everything else pass."""
    files = {
        "program/startup.cpp": '#include "engine/log.h"\n#include "render/render.h"\n',
        "engine/log.cpp": '#include "engine/log.h"\n#include "platform/console.h"\n',
        "engine/cvar.cpp": '#include <render/render.h>\n',
        "render/render.cpp": '#include "engine/log.h"\n  #  include "program/startup.h"\n',
        "platform/http.cpp": '#include "platform/http.h"\n#include "engine/log.h"\n#include <curl/curl.h>\n',
        "tests/program/startup_test.cpp": '#include "program/startup.h"\n',
        "bench/tick.cpp": '#include "program/main_loop.h"\n',
    }
    expected = ["render/render.cpp:2 includes program/startup.h",
                "platform/http.cpp:2 includes engine/log.h",
                "engine/cvar.cpp:1 includes render/render.h"]
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        found = breaks(root)
    problems = ["self-check: the rules missed '%s'" % want
                for want in expected if not any(line.startswith(want + ":") for line in found)]
    problems += ["self-check: wrongly reported '%s'" % line
                 for line in found if not any(line.startswith(want + ":") for want in expected)]
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    root = os.path.abspath(parser.parse_args().root)
    problems = self_check()
    if not os.path.isfile(os.path.join(root, "CMakeLists.txt")) or not os.path.isdir(os.path.join(root, "engine")):
        problems.append("%s is not the source tree (no CMakeLists.txt and engine/)" % root)
    else:
        problems += breaks(root)
    for line in problems:
        print(line)
    print("FAILED" if problems else "ok: every include points down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
