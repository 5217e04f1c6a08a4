"""The log's own notes about lines it did not write, as patterns: each names how many lines it stands
for. Shared by the log tests and the log soak in bench/, so that both read the engine's wording alike."""
import re

# Entries not written: dropped because the log's writer fell behind, or left unwritten when a second
# quit signal ended the engine at once.
NOTES = re.compile(r"\((\d+) (?:log lines were dropped here|more log entries were not written: the engine was ending)")
DROPPED = re.compile(r"\((\d+) log lines were dropped here")
LEFT_OUT = re.compile(r"\((\d+) log lines were left out of this file")
# Lines standard output did not take, and those its writer was writing when the engine ended (they
# may have reached it).
NOT_WRITTEN = re.compile(r"\((\d+) lines were not written to standard output: ")
BEING_WRITTEN = re.compile(r"\((\d+) more lines were being written to standard output when the engine ended")
# The log file's own lines about itself and the standard streams, which standard output does not get.
FILE_ONLY = re.compile(r"^# \[Engine\] (\(\d+ lines were not written to standard |\(\d+ more lines were being written "
                       r"to standard |Standard output |Standard error |This log file reached |\(\d+ log lines were "
                       r"left out of this file)")


def stands_for(pattern, text):
    """How many lines the notes of that pattern in the text stand for."""
    return sum(int(n) for n in pattern.findall(text))


def account(log_text, out_text):
    """The log file's entries (LOG_TEXT) and what standard output (OUT_TEXT) has or counts for them:
    "in_file" (lines in the file, the entries its notes stand for, the lines its bound left out) and
    "on_stdout" (lines standard output got, the entries its own notes stand for, and what the log file
    counts it did not get), which are the same number but for "maybe", the lines being written when
    the engine ended (standard output may have some)."""
    lines = log_text.split("\r\n")[:-1]
    # An entry whose text holds line ends is as many lines on standard output.
    file_lines = [line for line in lines if not FILE_ONLY.search(line) and not NOTES.search(line)]
    file_lines += [""] * sum(line.count("\n") for line in file_lines)
    file_notes = stands_for(NOTES, log_text)
    left_out = stands_for(LEFT_OUT, log_text)
    out_lines = [line for line in out_text.split("\n")[:-1] if not NOTES.search(line)]
    out_notes = stands_for(NOTES, out_text)
    missed = stands_for(NOT_WRITTEN, log_text)
    maybe = stands_for(BEING_WRITTEN, log_text)
    return {
        "file_lines": len(file_lines), "file_notes": file_notes, "left_out": left_out,
        "in_file": len(file_lines) + file_notes + left_out,
        # "Console attached" is standard output's own line.
        "out_lines": len(out_lines) - 1, "out_notes": out_notes, "missed": missed, "maybe": maybe,
        "on_stdout": len(out_lines) - 1 + out_notes + missed,
    }


def uncounted(wrote, text, line_end, counted_apart):
    """How many lines of WROTE (what logs/puts.log holds, in order) a log's output (TEXT, lines ending
    with LINE_END: the log file's or standard output's) neither has, as the game's log lines "- [Game]
    LINE" in that order, nor counts. A "dropped here" note counts lines missing after it, up to the
    next line present (or the end); COUNTED_APART is what is counted without a place: the lines the
    file's bound left out, at its end; for standard output the lines the log file says it did not get
    (or was being given when the engine ended). 0 when every line is there or counted."""
    at = {line: n for n, line in enumerate(wrote)}
    upto = 0      # lines of wrote passed so far
    credit = 0    # lines the notes since the last line present count
    short = 0     # lines missing that no note in their place counts
    for line in text.split(line_end)[:-1]:
        found = NOTES.findall(line)
        if found:
            credit += sum(int(n) for n in found)
            continue
        if not line.startswith("- [Game] "):
            continue
        n = at.get(line[len("- [Game] "):])
        # A line logged and not yet in puts.log (the engine ended between the two) is past its end.
        if n is None or n < upto:
            continue
        short += max(0, n - upto - credit)
        credit = 0
        upto = n + 1
    short += max(0, len(wrote) - upto - credit)
    return max(0, short - counted_apart)


def balance(wrote, log_text, out_text):
    """Whether the log accounts for each line of logs/puts.log (WROTE): in the log file (LOG_TEXT) or
    counted there, on standard output (OUT_TEXT) or counted for it, and whether standard output has or
    counts as many of the log's entries as the log file. Answers the figures, as a text, and what does
    not balance (an empty list when everything does)."""
    f = account(log_text, out_text)
    in_file = uncounted(wrote, log_text, "\r\n", f["left_out"])
    on_stdout = uncounted(wrote, out_text, "\n", f["missed"] + f["maybe"])
    figures = ("%d lines in logs/puts.log; the log file has %d lines and its notes count %d; standard output has %d, "
               "its notes count %d, and the log file counts %d it did not get (%d being written); lines of puts.log "
               "counted nowhere: %d in the log file, %d on standard output" % (
                   len(wrote), f["file_lines"], f["file_notes"], f["out_lines"], f["out_notes"], f["missed"],
                   f["maybe"], in_file, on_stdout))
    problems = []
    if in_file:
        problems.append("%d lines of logs/puts.log are neither in the log file nor counted there" % in_file)
    if on_stdout:
        problems.append("%d lines of logs/puts.log neither reached standard output nor are counted for it" % on_stdout)
    if not f["on_stdout"] <= f["in_file"] <= f["on_stdout"] + f["maybe"]:
        problems.append("standard output got or counts %d lines (%d more perhaps), of the %d the log file has or "
                        "counts" % (f["on_stdout"], f["maybe"], f["in_file"]))
    return figures, problems
