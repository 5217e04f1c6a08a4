"""Every Ruby example of the user's guide runs in the real engine and holds what its lines state (see
docs_examples.py for how a fence line says what an example is). Code examples run one per tick in one
game, each with a fresh args.state; game files run for half a second as app/main.rb; test files run
with --test. A failure names the page and line. Whole games (```ruby title="app/main.rb") are
test_docs.py's."""
import os
import re
import shutil

from docs_examples import assets, examples, helpers, loader, ruby_source, ruby_string
from harness import check, collect, file_holds, main

# The code examples, one per tick; each line of doc_results.txt is "ok PAGE:LINE GLOBAL_TICK" or
# "FAIL PAGE:LINE: error", and DONE ends it.
TICK_RUNNER = """
DOC_EXAMPLES = [
%s
]

def __doc_run_example__(args, __doc_source__, __doc_page__, __doc_line__)
  eval(__doc_source__, nil, __doc_page__, __doc_line__)
end

def tick args
  n = Kernel.tick_count
  if n < DOC_EXAMPLES.length
    page, line, path = DOC_EXAMPLES[n]
    args.state = QVK::OpenEntity.new
    begin
      __doc_run_example__(args, $qvk.read_file(path), page, line)
      $qvk.append_file("doc_results.txt", "ok #{page}:#{line} #{Kernel.global_tick_count}\\n")
    rescue Exception => e
      at = (e.backtrace || []).find { |l| l.start_with?(page + ":") }
      at = at ? at.split(":in ").first : "#{page}:#{line}"
      $qvk.append_file("doc_results.txt", "FAIL #{at}: #{e.class}: #{e.message.gsub("\\n", " | ")[0, 600]}\\n")
    end
  elsif n == DOC_EXAMPLES.length + 3
    $qvk.append_file("doc_results.txt", "DONE\\n")
    $qvk.request_quit
  end
end
"""

# Ends a game-file run after half a second of ticks, from the runtime's after-tick work (which runs
# while the game is paused by an exception too).
QUIT_LATER = """
def $qvk.tick_qvk_engine_after
  super
  request_quit if Kernel.global_tick_count > 30
end
"""


def log_errors(result, exceptions):
    """Exception and error lines of a run's log, and the files it left in logs/exceptions/."""
    errors = [l for l in result.log().splitlines() if "EXCEPTION" in l or l.startswith("! [")]
    if os.path.isdir(exceptions):
        errors += ["wrote logs/exceptions/%s" % f for f in os.listdir(exceptions)]
    return errors


def fresh_exceptions(sb):
    exceptions = sb.path("logs", "exceptions")
    if os.path.isdir(exceptions):
        shutil.rmtree(exceptions)
    return exceptions


def run_tick_examples(sb, items, name="ticks"):
    """Runs the code examples in one game, one per tick; answers the failures."""
    if not items:
        return []
    files, table, sources = {}, [], []
    for n, ex in enumerate(items):
        path = "doc_examples/%03d.rb" % n
        files[path] = ruby_source(ex)
        sources.append(files[path])
        table.append("  [%s, %d, %s]" % (ruby_string("docs/" + ex.page), ex.line, ruby_string(path)))
    files.update(assets(sources))
    game = sb.game(name=name, main_rb=helpers() + TICK_RUNNER % ",\n".join(table), files=files)
    results = os.path.join(game, "doc_results.txt")
    exceptions = fresh_exceptions(sb)
    r = sb.run(game, timeout=240, quit_when=lambda: file_holds(results, "DONE"))
    check(file_holds(results, "DONE"), "the code examples did not all run", r)
    with open(results, encoding="utf-8") as f:
        lines = f.read().splitlines()
    failures = [l[len("FAIL "):] for l in lines if l.startswith("FAIL ")]
    ran = {}
    for l in lines:
        m = re.match(r"^ok (\S+) (-?\d+)$", l)
        if m:
            ran[int(m.group(2))] = m.group(1)
    # An error the engine logged after an example's tick (drawing what it pushed, say) belongs to the
    # example of the global tick the log line ends with.
    for line in log_errors(r, exceptions):
        m = re.search(r"\((-?\d+)\)\s*$", line)
        owner = ran.get(int(m.group(1))) if m else None
        failures.append("%s: logged %s" % (owner or "(no example)", line))
    if r.returncode != 0:
        failures.append("the code examples' game ended with %r" % r.returncode)
    return failures


def run_game_file(sb, ex, name):
    """Runs a game-file example as app/main.rb for half a second; answers its failures."""
    source = ruby_source(ex)
    files = assets([source])
    files["doc_example.rb"] = source
    files["quit_later.rb"] = QUIT_LATER
    game = sb.game(name=name, main_rb=helpers() + loader(ex, "doc_example.rb"), files=files)
    exceptions = fresh_exceptions(sb)
    r = sb.run(game, "--eval", "quit_later.rb", timeout=90)
    errors = log_errors(r, exceptions)
    if r.returncode != 0 or errors:
        page_lines = [l.strip() for l in r.log().splitlines() if "docs/%s:" % ex.page in l]
        return ["%s: exit %r, %s, at %s" % (ex.where(), r.returncode, errors[:4], page_lines[:4])]
    return []


def run_test_file(sb, ex, name):
    """Runs a test-file example with --test beside an empty game; answers its failures."""
    source = ruby_source(ex)
    files = assets([source])
    files["doc_example.rb"] = source
    files["doc_tests.rb"] = helpers() + loader(ex, "doc_example.rb")
    game = sb.game(name=name, files=files)
    r = sb.run(game, "--test", "doc_tests.rb", timeout=90)
    log = r.log()
    if r.returncode != 0 or "passed" not in log:
        failed = [l for l in log.splitlines() if "Failed" in l or "docs/" in l or "EXCEPTION" in l]
        return ["%s: --test ended with %r, %s" % (ex.where(), r.returncode, failed[:6])]
    return []


def run_all(sb, items):
    """Runs every example that runs; answers the failures, each naming its page and line."""
    failures = ["%s: the fence line %r says neither title=\"app/main.rb\", nothing nor \"# not run: "
                "REASON\"" % (ex.where(), "```ruby " + ex.info) for ex in items if ex.kind == "unknown"]
    failures += ["%s: the block is never closed" % ex.where() for ex in items if ex.kind == "unclosed"]
    failures += run_tick_examples(sb, [ex for ex in items if ex.kind == "tick"])
    for n, ex in enumerate(items):
        if ex.kind == "game-file":
            failures += run_game_file(sb, ex, "file%d" % n)
        elif ex.kind == "tests":
            failures += run_test_file(sb, ex, "tests%d" % n)
    return failures


def test_every_example_of_the_guide_runs_and_holds_what_it_states(sb):
    items = examples()
    kinds = {ex.kind for ex in items}
    for kind in ("tick", "game-file", "tests"):
        check(kind in kinds, "the guide has no %s example: are the pages found?" % kind)
    failures = run_all(sb, items)
    check(not failures, "examples in the guide that fail:\n" + "\n".join(failures))


BROKEN_PAGE = """# A page with broken examples

```ruby
x = 1 + 1
x                     # => 2
raise "broken" if x == 2
```

```ruby
[1, 2].sum            # => 4 (a wrong sum)
```

```ruby
Integer("12")         # raises ArgumentError
```

<!-- example setup: rect = { x: 0, y: 0, w: 10, h: 10 } -->
```ruby
rect[:w] * 2          # => 20 (the setup gives rect)
[1, 2].summ           # raises RuntimeError: * ERROR - :summ method missing on ~Array~.
```

```ruby
def tick args
  args.state.n ||= 0
  args.state.n += 1
  args.state.n.no_such_method if args.state.n == 5
end
```

```ruby
def test_a_wrong_sum args, assert
  assert.equal! 1 + 1, 3
end
```

```ruby # not run: shows what a page may leave unrun
raise "never"
```

```ruby run
1
```
"""


def test_a_broken_example_fails_with_its_page_and_line(sb):
    docs = sb.path("broken_docs")
    os.makedirs(docs)
    with open(os.path.join(docs, "broken.md"), "w", encoding="utf-8") as f:
        f.write(BROKEN_PAGE)
    items = examples(docs)
    check([ex.kind for ex in items] == ["tick", "tick", "tick", "tick", "game-file", "tests", "skip", "unknown"],
          "kinds %r" % [ex.kind for ex in items])
    failures = run_all(sb, items)
    text = "\n".join(failures)
    expected = [
        "docs/broken.md:41: the fence line '```ruby run' says",
        "docs/broken.md:6: RuntimeError: broken",
        "docs/broken.md:10: RuntimeError: docs/broken.md:10: the line gives 3, the page says # => 4 (a wrong sum)",
        "docs/broken.md:14: RuntimeError: docs/broken.md:14: the line raised nothing, the page says # raises "
        "ArgumentError",
        "docs/broken.md:23: exit 0, ",
        "docs/broken.md:31: --test ended with 1",
    ]
    for e in expected:
        check(e in text, "%r is not among the failures:\n%s" % (e, text))
    for held in ("docs/broken.md:18", "docs/broken.md:19", "docs/broken.md:20", "docs/broken.md:37"):
        check(held not in text, "%s holds what it states, or is not run, yet failed:\n%s" % (held, text))
    check("docs/broken.md:27" in text, "the game file's error names its page line:\n%s" % text)

# Two presses of Space, at ticks 30 and 100 of a 300-tick recording.
REPLAY_TWO_SPACES = """replay_version 2.1
stopped_at 300
seed 42
recorded_at 2026-12-14 11:16:22 +0000
[:key_down_raw, 32, 0, 2, 1, 30]
[:key_up_raw, 32, 0, 2, 2, 35]
[:key_down_raw, 32, 0, 2, 3, 100]
[:key_up_raw, 32, 0, 2, 4, 105]
"""


def test_the_replay_check_that_the_recording_page_sets_up_in_boot_runs_with_replay(sb):
    # The page shows where a replay check goes when --eval is not acted on beside --replay: in boot.
    # Run as the page says, it must see the replayed game's end state and set the exit status.
    found = [ex for ex in examples() if ex.page == "recording-and-tests.md" and ex.kind == "game-file"
             and any(l.startswith("def boot") for l in ex.code)
             and any("on_replay_completed_successfully" in l for l in ex.code)]
    check(len(found) == 1, "recording-and-tests.md shows %d replay checks in boot, not 1" % len(found))
    source = "\n".join(found[0].code) + "\n"
    one_space = "\n".join(REPLAY_TWO_SPACES.splitlines()[:6]) + "\n"
    for name, replay, status in (("two", REPLAY_TWO_SPACES, 0), ("one", one_space, 1)):
        game = sb.game(name=name, main_rb=source, files={"replay.txt": replay})
        r = sb.run(game, "--replay", "replay.txt", "--speed", "10", timeout=90)
        score = 2 if status == 0 else 1
        check(r.returncode == status and "replay ended with score %d" % score in r.log(),
              "%s: the run should end with %d after the check saw score %d" % (found[0].where(), status, score), r)


# A game whose tenth tick raises: a run without a display pauses there, as a windowed one does.
RAISES_AT_TICK_10 = """
def tick args
  raise "lost the level at tick #{Kernel.tick_count}" if Kernel.tick_count == 10
end
"""


def test_the_error_hook_that_getting_started_loads_with_eval_ends_a_headless_run_with_status_1(sb):
    # The page's hook is shown unrun (it ends its run with status 1); here it runs as the page says,
    # from an --eval file beside a game that raises, in a tick or while it loads, and must end the run
    # by itself. Without it the same run is still going when the error is logged, and a SIGTERM ends
    # it with status 0.
    found = [ex for ex in examples() if ex.page == "getting-started.md"
             and any(l.startswith("def unhandled_exception") for l in ex.code)]
    check(len(found) == 1, "getting-started.md shows %d unhandled_exception hooks, not 1" % len(found))
    hook = "\n".join(found[0].code) + "\n"
    game = sb.game(name="ci", main_rb=RAISES_AT_TICK_10, files={"ci.rb": hook})
    r = sb.run(game, "--eval", "ci.rb", timeout=90)
    check(r.returncode == 1 and "RuntimeError: lost the level at tick 10" in r.log(),
          "%s: the run with the hook should end by itself with status 1 and the error" % found[0].where(), r)
    # The page says the hook also sees a game whose app/main.rb raises while it loads, and that the
    # part of the file that ran does not boot.
    game = sb.game(name="noload", main_rb=RAISES_AT_TICK_10 + "raise 'no level file'\n", files={"ci.rb": hook},
                   metadata={"gameid": "noload"})
    r = sb.run(game, "--eval", "ci.rb", timeout=90)
    log = r.log("noload.log")
    check(r.returncode == 1 and "[Game] QVK::Runtime::LoadError: * ERROR: Exception while requiring app/main.rb." in log
          and "no level file" in log and "lost the level" not in log,
          "%s: the hook should end a run whose app/main.rb raised while loading with status 1" % found[0].where(), r)
    game = sb.game(name="paused", main_rb=RAISES_AT_TICK_10, metadata={"gameid": "paused"})
    logged = sb.log_has("lost the level at tick 10", name="paused.log")
    seen_running = []

    def logged_while_running():
        if logged() and sb.proc.poll() is None:
            seen_running.append(True)
        return bool(seen_running)

    r = sb.run(game, timeout=90, quit_when=logged_while_running)
    check(seen_running and r.returncode == 0,
          "without the hook the run should still be going after the error, and end with 0 on SIGTERM", r)


# A game whose shutdown hook says that it ran.
GAME_WITH_SHUTDOWN = """
def tick args
end

def shutdown args
  puts "the game's shutdown ran"
end
"""


def test_the_exit_status_example_of_the_command_line_page_ends_the_run_with_its_status(sb):
    # The page shows it unrun, since it ends its run; here it runs as an --eval file, and the run must
    # end by itself, after the game's shutdown, with the status its fence line names.
    found = [ex for ex in examples() if ex.page == "command-line.md" and ex.kind == "skip"
             and any("set_exit_status" in l for l in ex.code)]
    check(len(found) == 1, "command-line.md shows %d set_exit_status examples, not 1" % len(found))
    status = re.search(r"exit status (\d+)", found[0].info)
    check(status, "%s: the fence line names no exit status" % found[0].where())
    game = sb.game(main_rb=GAME_WITH_SHUTDOWN, files={"status.rb": "\n".join(found[0].code) + "\n"})
    r = sb.run(game, "--eval", "status.rb", timeout=90)
    check(r.returncode == int(status.group(1)) and "the game's shutdown ran" in r.log(),
          "%s: the run should end by itself, after the game's shutdown, with status %s"
          % (found[0].where(), status.group(1)), r)



# Notes how many simulation steps ran ticks 20 to 99 (ticks that share the clock value of one step ran
# sped up) and quits.
GAME_COUNTING_STEPS = """
def tick args
  t = Kernel.tick_count
  ($steps ||= []) << $qvk.sdl_tick if t >= 20 && t <= 99
  return unless t == 100
  puts "steps for 80 ticks: #{$steps.uniq.size}"
  $qvk.request_quit
end
"""


def test_the_speedup_example_of_the_developer_tools_page_holds_the_factor_from_its_callbacks(sb):
    # The page shows it unrun, since it is an --eval file; here it runs as one, and the game must run
    # four ticks a step with one log line for the speed-up.
    found = [ex for ex in examples() if ex.page == "developer-tools.md" and ex.kind == "skip"
             and any("speedup!" in l for l in ex.code)]
    check(len(found) == 1, "developer-tools.md shows %d --eval speedup! examples, not 1" % len(found))
    game = sb.game(main_rb=GAME_COUNTING_STEPS, files={"fast.rb": "\n".join(found[0].code) + "\n"})
    r = sb.run(game, "--eval", "fast.rb", timeout=90)
    log = r.log()
    steps = re.search(r"steps for 80 ticks: (\d+)", log)
    check(r.returncode == 0 and steps and int(steps.group(1)) <= 21
          and log.count("Simulation loop sped up by 4x.") == 1,
          "%s: the game should run four ticks a step, the speed-up logged once" % found[0].where(), r)

if __name__ == "__main__":
    main(collect(globals()))
