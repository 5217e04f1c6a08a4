"""Game state in real games: `||=` through attributes that were never set creates the chain.
Each game writes what it saw on a later tick into a file; the test waits for that file."""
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


if __name__ == "__main__":
    main(collect(globals()))
