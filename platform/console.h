// Console layer: what the engine expects of a text console on this platform.
// Linux has no console to attach to; a process started from a terminal already writes to it.
#pragma once

#include <cstddef>
#include <cstdint>

enum ConsoleStream {
    CONSOLE_STDOUT = 1,          // standard output
    CONSOLE_STDERR = 2,          // standard error
};

enum ConsoleWrite {
    CONSOLE_WRITE_DONE = 1,      // every byte was taken
    CONSOLE_WRITE_STALLED = 0,   // the stream took nothing for stall_ms (a pipe nobody reads)
    CONSOLE_WRITE_CLOSED = -1,   // closed by its reader (or at start), or failing
};

struct ConsoleTee {
    int saved;   // the real standard error, while kept
    int file;    // where it goes meanwhile
};

void console_prepare_streams();      // first thing in the process: a broken pipe is an error result, not SIGPIPE, and so is a write past the file-size limit (not SIGXFSZ); a standard stream closed at start is held open on /dev/null
bool console_attach();               // true: standard output and error reach a console or a file
bool console_stdout_is_terminal();   // true when standard output is a terminal (ANSI colours allowed)
ConsoleWrite console_write(ConsoleStream stream, const char* data, size_t length, uint32_t stall_ms,
                           size_t* written = nullptr);  // never waits longer than stall_ms for progress; never raises SIGPIPE; a pipe gets whole lines where it can (pieces end at a line end); written: bytes taken
bool console_stderr_tee_begin(ConsoleTee* tee);   // from now on what is written to standard error is kept instead; false when it cannot be
char* console_stderr_tee_end(ConsoleTee* tee);     // standard error again: answers what was kept (malloc'd, NUL-ended; NULL when none) for the caller to pass on
