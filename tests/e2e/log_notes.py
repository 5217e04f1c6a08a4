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
