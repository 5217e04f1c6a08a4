"""Game state in real games: `||=` through attributes that were never set creates the chain, a
load_state before any save leaves the state alone, a save to a path the engine refuses says so, a
save whose Symbols would freeze the game is refused when written and when read, and a save removes
the temporary files that saves killed in earlier runs left behind. Each game writes what it saw on a
later tick into a file; the test waits for that file."""
import os
import subprocess

from harness import check, collect, main, run_until_done

# Tick 0 assigns through unset parents; tick 1 runs the same lines again (they must change nothing)
# and reports what the state holds.
OR_ASSIGN_GAME = r'''
def tick args
  args.state.player.x ||= 100
  args.state.a.b.c ||= 5
  args.state.hud.score ||= 0
  args.state.hud.lives ||= 3
  return unless Kernel.tick_count == 1
  s = args.state
  out = []
  out << "player #{s.player.class} #{s.player.entity_name.inspect} #{s.player.x}"
  out << "a #{s.a.class} #{s.a.b.class} #{s.a.b.c}"
  out << "hud #{s.hud.class} #{s.hud.score} #{s.hud.lives}"
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
  $qvk.request_quit
end
'''


def test_or_assign_through_unset_parents_creates_them(sb):
    game = sb.game(main_rb=OR_ASSIGN_GAME)
    r, text = run_until_done(sb, game, "out.txt", 120, "the game did not reach its second tick")
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    check(lines.get("player") == "QVK::OpenEntity :player 100", "player: %r" % lines.get("player"), r)
    check(lines.get("a") == "QVK::OpenEntity QVK::OpenEntity 5", "a.b.c: %r" % lines.get("a"), r)
    check(lines.get("hud") == "QVK::OpenEntity 0 3", "hud: %r" % lines.get("hud"), r)
    log = r.log()
    check("method missing" not in log and "EXCEPTION" not in log, "the game raised:\n" + log)


# Loads at start-up, as a game that keeps its progress does; there is no save yet on the first run.
LOAD_FIRST_GAME = r'''
def tick args
  if Kernel.tick_count == 0
    args.state.best ||= 7
    $loaded = $qvk.load_state
  end
  args.state.ticks ||= 0
  args.state.ticks += 1
  return unless Kernel.tick_count == 3
  $qvk.write_file("out.txt", "loaded #{$loaded.inspect}\nstate #{args.state.class} #{args.state.best} #{args.state.ticks}\nDONE\n")
  $qvk.request_quit
end
'''


def test_load_state_without_a_save_leaves_the_state(sb):
    game = sb.game(main_rb=LOAD_FIRST_GAME)
    r, text = run_until_done(sb, game, "out.txt", 120, "the game did not get past its first load_state")
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    check(lines.get("loaded") == "nil", "load_state answered %r" % lines.get("loaded"), r)
    check(lines.get("state") == "QVK::OpenEntity 7 4", "the state after load_state: %r" % lines.get("state"), r)
    log = r.log()
    found = [line for line in log.splitlines() if "no saved state" in line]
    check(len(found) == 1 and "game_state.txt" in found[0] and "(app/main.rb:5)" in found[0],
          "one line about the missing save, naming the game's line:\n" + log)
    check("EXCEPTION" not in log, "the game raised:\n" + log)


SAVE_REFUSED_GAME = r'''
def tick args
  return unless Kernel.tick_count == 1
  $qvk.serialize_state("../escaped.txt", { a: 1 })
  $qvk.serialize_state("%s", { a: 1 })
  $qvk.serialize_state("kept.txt", { a: 1 })
  $qvk.write_file("out.txt", "DONE\n")
  $qvk.request_quit
end
'''


def test_a_save_to_a_refused_path_says_so(sb):
    absolute = sb.path("absolute.txt")
    game = sb.game(main_rb=SAVE_REFUSED_GAME % absolute)
    r, _ = run_until_done(sb, game, "out.txt", 120, "the game did not save")
    check(not os.path.exists(sb.path("escaped.txt")) and not os.path.exists(absolute), "a refused path was written")
    check(os.path.exists(os.path.join(game, "kept.txt")), "the allowed path was not written")
    log = r.log()
    saved = [line for line in log.splitlines() if "saved to file" in line and "not saved" not in line]
    check(len(saved) == 1 and "kept.txt" in saved[0], "only the written file is reported saved:\n" + log)
    for path, line, why in (("../escaped.txt", 4, "climbs out"), (absolute, 5, "is absolute")):
        refused = [text for text in log.splitlines() if "not saved to file %s (app/main.rb:%d)" % (path, line) in text]
        check(len(refused) == 1 and why in refused[0] and refused[0].startswith("# "),
              "one warning naming %s, its line and why:\n%s" % (path, log))


# Loads saves the game has never seen at tick 1 and reports how each went; the tick must go on.
MANY_SYMBOLS_GAME = r'''
def tick args
  if Kernel.tick_count == 1
    out = []
    ["game_state.txt", "floats.txt"].each do |path|
      begin
        $qvk.deserialize_state(path)
        out << "#{path} loaded"
      rescue Exception => e
        out << "#{path} #{e.message[-360, 360].gsub("\n", " ")}"
      end
    end
    tiles = {}
    3_000.times { |i| tiles[i + 1.0] = i }
    args.state.tiles = tiles
    args.state.copy = tiles.dup
    begin
      $qvk.save_state
      out << "save written"
    rescue ArgumentError => e
      out << "save #{e.message}"
    end
    $qvk.write_file("out.txt", out.join("\n") + "\n")
  end
  $qvk.append_file("out.txt", "DONE\n") if Kernel.tick_count == 3
end
'''


def test_a_save_of_many_symbols_or_colliding_keys_is_refused_without_freezing_the_game(sb):
    # 1.6 MB: 100,000 Symbol keys, each a new Symbol; then 100,000 Float keys that all hash alike.
    symbols = "{" + ", ".join(":k%d=>%d" % (i, i) for i in range(100000)) + "}"
    floats = "[1, {:tiles=>{" + ", ".join("%d.0=>%d" % (i, i) for i in range(100000)) + "}}]"
    game = sb.game(main_rb=MANY_SYMBOLS_GAME, files={"game_state.txt": symbols, "floats.txt": floats})
    r, text = run_until_done(sb, game, "out.txt", 120, "the game froze loading or saving")
    lines = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    symbols_line = lines.get("game_state.txt", "")
    check("The text makes more than 2048 new Symbols (the 2049th on line 1); saved state makes at most 2048."
          in symbols_line, "the Symbols' refusal: %r" % symbols_line, r)
    floats_line = lines.get("floats.txt", "")
    check("The Hash on line 1 of the text has 100000 Symbol or Float keys. Saved state holds at most 4096 in one Hash"
          in floats_line, "the keys' refusal: %r" % floats_line, r)
    save_line = lines.get("save", "")
    check(save_line.startswith("state[:copy] is a Hash with 3000 Symbol or Float keys; with the other Hashes of more "
                               "than 128 such keys in the value, they take as long to load as one Hash of 4243. Saved "
                               "state holds at most 4096 in one Hash"), "the save's refusal: %r" % save_line, r)
    check(not any(name.endswith(".txt") and name.startswith("game_state_") for name in os.listdir(game)),
          "a refused save wrote nothing")


# Loads two texts that are not literal data and reports each refusal's message whole.
REFUSED_LOAD_GAME = r'''
def tick args
  return unless Kernel.tick_count == 1
  out = %w[short.txt long.txt].map do |path|
    begin
      $qvk.deserialize_state(path)
      "#{path} loaded"
    rescue Exception => e
      "#{path} #{e.message.inspect}"
    end
  end
  $qvk.write_file("out.txt", out.join("\n") + "\nDONE\n")
end
'''


def test_a_refused_load_shows_a_readable_excerpt_of_a_long_text(sb):
    # The message of a refused 1.58 MB save carried the whole text: now its beginning and its length.
    short = "{ a: 1 + 1 }"
    long = '{:name=>"' + "x" * 1_580_000 + '", :b=>1 + 1}'
    game = sb.game(main_rb=REFUSED_LOAD_GAME, files={"short.txt": short, "long.txt": long})
    r, text = run_until_done(sb, game, "out.txt", 120, "the game did not finish its loads")
    seen = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
    cases = [
        # (file, the text the message shows)
        ("short.txt", short),
        ("long.txt", long[:200] + "... (the first 200 of its %d characters)" % len(long)),
    ]
    for path, shown in cases:
        message = seen.get(path, "")
        check(message.startswith('"Failed to eval: %s. ' % shown.replace('"', '\\"')), "%s: %r" % (path, message[:400]))
        check(message.endswith('.\\nSerialization data may be corrupt."') and len(message) < 800,
              "%s: %d characters, ending %r" % (path, len(message), message[-200:]))


KILLED_SAVE_GAME = r'''
def tick args
  return unless Kernel.tick_count == 1
  args.state.score = 3
  $qvk.save_state
  $qvk.write_file("out.txt", "DONE\n")
end
'''


def test_a_save_removes_what_saves_killed_in_earlier_runs_left_behind(sb):
    # A process that has ended: its temporary files are leftovers of a write it never finished.
    ended = subprocess.Popen(["true"])
    ended.wait()
    game = sb.game(main_rb=KILLED_SAVE_GAME)
    leftovers = [".game_state_1700000000.txt.%d.0.tmp" % ended.pid, ".game_state.txt.%d.1.tmp" % ended.pid]
    kept = [".game_state.txt.%d.0.tmp" % os.getpid(), ".notes.tmp"]
    for name in leftovers + kept:
        sb.write(os.path.join("game", name), "{:partial=>" + "1" * 100000)
    r, _ = run_until_done(sb, game, "out.txt", 120, "the game did not save")
    names = os.listdir(game)
    check(not [name for name in leftovers if name in names], "the leftovers are gone: %r" % names, r)
    check(all(name in names for name in kept), "a running process's temporary file and others stay: %r" % names, r)
    with open(os.path.join(game, "game_state.txt")) as f:
        check(":score=>3" in f.read(), "the save was written", r)


if __name__ == "__main__":
    main(collect(globals()))
