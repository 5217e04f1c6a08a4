"""Text files the engine reads, as editors write them: a UTF-8 byte-order mark at the start of the
game's code, metadata, cvars, an --eval or --test file or a save is not part of the text, and code
holding a NUL byte is refused with its file and line instead of being cut short there."""
from harness import check, collect, file_holds, main, run_until_done

BOM = b"\xef\xbb\xbf"

BOM_MAIN = b'''require "app/lib.rb"

def tick args
  return unless Kernel.tick_count == 1
  state = $qvk.deserialize_state("game_state.txt")
  $qvk.write_file("out.txt", "lib #{$lib_loaded}\\neval #{$evaluated}\\ngame_id #{$qvk.get_game_id}\\n" \\
                             "state #{state.inspect}\\nDONE\\n")
  $qvk.request_quit
end
'''

BOM_METADATA = b"devid=bomdev\ndevtitle=Bom Developer\ngameid=bomgame\ngametitle=Bom Game\nversion=0.2\n"


def test_a_byte_order_mark_is_skipped_in_every_text_file_the_engine_reads(sb):
    game = sb.game(files={
        "app/main.rb": BOM + BOM_MAIN,
        "app/lib.rb": BOM + b"$lib_loaded = :yes\n",
        "setup.rb": BOM + b"$evaluated = :yes\n",
        "metadata/game_metadata.txt": BOM + BOM_METADATA,
        # The first line of the cvar file names the log file: read whole, the log goes there.
        "metadata/cvars.txt": BOM + b"log.filename=bom.log\n",
        "game_state.txt": BOM + b"{:score=>7, :name=>\"x\"}",
    })
    out = game + "/out.txt"
    r = sb.run(game, "--eval", "setup.rb", timeout=120, quit_when=lambda: file_holds(out, "DONE"))
    check(file_holds(out, "DONE"), "the game did not reach its second tick", r)
    with open(out) as f:
        lines = dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)
    expected = {"lib": "yes", "eval": "yes", "game_id": "bomgame", "state": '{:score=>7, :name=>"x"}'}
    check(lines == expected, "what the game saw: %r" % lines, r)
    log = r.log("bom.log")
    for line in ("Game ID: bomgame", "Game Developer ID: bomdev", "Game Version: 0.2"):
        check(line in log, "the metadata's first line was read: %r missing\n%s" % (line, log), r)
    for text in ("Unknown game metadata key", "does not have all required fields", "syntax error", "EXCEPTION"):
        check(text not in log, "%r in the log:\n%s" % (text, log), r)


def test_a_test_file_with_a_byte_order_mark_runs_its_tests(sb):
    game = sb.game(files={"tests.rb": BOM + b"def test_marked args, assert\n  assert.equal! 1 + 1, 2\nend\n"})
    r = sb.run(game, "--test", "tests.rb", timeout=90)
    log = r.log()
    check(r.returncode == 0 and "syntax error" not in log, "the marked test file ran:\n" + log, r)


def test_a_nul_byte_in_main_rb_is_named_with_its_file_and_line(sb):
    # The code before the NUL parses whole: cut there, the game would load without its tick.
    game = sb.game(main_rb=b"$before = 1\n  x = 2\x00\ndef tick args\nend\n")
    word = "app/main.rb holds a NUL byte (a zero byte) on line 2"
    r = sb.run(game, timeout=90, quit_when=sb.log_has(word))
    log = r.log()
    check(word in log and "line 2:8:" in log, "the log names the NUL byte and its line:\n" + log, r)
    check("unexpected $end" not in log, "the parser's own message stands in for it:\n" + log, r)


if __name__ == "__main__":
    main(collect(globals()))
