// The engine log: leveled, per-subsystem entries appended from any thread and written as they come
// by the log's writer thread to the log file, in batches (one write for what piled up). What goes to
// standard output or standard error (the log's lines, what the game prints, SDL's messages) is
// handed, in order, to a thread of that stream's own, which writes it at the pace the stream takes
// it: a slow reader holds back nothing but itself. The simulation step detaches the entries once per
// step for the console. What waits for any of them is bounded. Shutdown and fatal exits write what
// is left on the calling thread, and give each standard stream a bounded time to take the rest.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Text for a standard stream written on the calling thread (before the log's writer starts, after
// the log shut down), which cannot wait for a reader: a stream that takes nothing for this long is not
// written to again, and the log file says so. The stream's own writer thread waits for it instead.
constexpr uint32_t LOG_STREAM_STALL_MS = 1000;
// Text waiting for a standard stream that is slow to take it, or takes nothing for a while, is held up
// to this much; beyond it new text for that stream is dropped (and counted) until the stream catches
// up, so memory stays bounded. Only a closed (or failing) stream is given up.
constexpr size_t LOG_STREAM_BACKLOG_BYTES = size_t(8) << 20;
// When the log shuts down, each standard stream gets this long to take what still waits for it; what
// it has not taken by then is dropped, and the log file counts it, so a slow reader cannot hold the
// engine's end.
constexpr uint32_t LOG_STREAM_CLOSE_MS = 500;
// What one run writes to the log file (log.max_file_mb, in MiB; 0 for no bound), and to each of the
// development logs the framework appends to: lines beyond it are left out and counted in the file.
constexpr uint32_t LOG_FILE_DEFAULT_MAX_MB = 256;
constexpr uint32_t LOG_FILE_MAX_MB_LIMIT = 1u << 20;  // the largest log.max_file_mb taken (1 TiB)
// Log entries waiting for the writer are held up to this much memory; an entry logged beyond it is
// not written (the console still gets it), and the log file says how many were dropped where.
constexpr size_t LOG_WRITE_BACKLOG_BYTES = size_t(32) << 20;
// What one log entry carries to the log file, standard output and the console: the rest of a longer
// text is left out, and the entry ends with a note of how many bytes that was. So one huge line costs
// the tick, the writer and memory no more than this.
constexpr size_t LOG_ENTRY_MAX_BYTES = size_t(64) << 10;
constexpr size_t LOG_ENTRY_NOTE_BYTES = 128;   // room kept for that note within the bound
// The console's queue keeps this many of the newest entries between two takes; older ones are
// dropped and counted, so a tick that never returns holds no more. Half the console's 1000 lines of
// scroll-back: the note that counts them stays on the console, above the lines kept.
constexpr size_t LOG_CONSOLE_KEEP = 500;

enum LogStream : uint32_t {
    LOG_STREAM_LOG = 0,      // a log entry: the log file and (log.stdout) standard output
    LOG_STREAM_STDOUT = 1,   // text for standard output only
    LOG_STREAM_STDERR = 2,   // text for standard error only
};

enum LogLevel : uint32_t {
    LOG_LEVEL_SPAM = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_UNFILTERED = 0x7FFFFFFE,
    LOG_LEVEL_NOTHING = 0x7FFFFFFF,   // threshold only: filters everything
};

// One message; the record, its subsystem and its message share one allocation (one free).
struct LogEntry {
    uint32_t level;          // LogLevel, or any value a script passed
    uint32_t ticks;          // SDL_GetTicks() when appended
    const char* subsystem;   // inside the block; "???" when none was given
    const char* message;     // inside the block; "(null)" when none was given
    LogEntry* next;          // following entry of the list (log_take_pending's)
    // The log's own bookkeeping (zero in an entry made by hand):
    LogEntry* write_next = nullptr;   // following item of the writer's queue
    uint32_t stream = 0;              // LogStream; text for a standard stream is never a list entry
    uint32_t refs = 0;                // how many of the two queues still hold it; freed by the last
    size_t length = 0;                // bytes of message (text for a stream may hold NULs)
    size_t block = 0;                 // bytes of its allocation (the writer's bound counts them)
    size_t dropped = 0;               // a note of the log's own: the entries dropped in its place
    int8_t stdout_when_logged = -1;   // log.stdout when it was logged (1 or 0); -1: as it is when written
};

int log_start();                                                    // 1, or 0 when the mutex cannot be made
bool log_register_bound_cvars();                                    // log.max_file_mb, before any source of cvar values is read (log_configure registers it when not yet done)
int log_configure();                                                // registers the log.* cvars, opens the file; 1 or 0
void log_filename_given_on_command_line(const char* value);         // before log_configure: the log.filename the command line gave (an absolute one is taken from there only)
char* log_file_name_for_game(const char* gameid);                   // log.filename's default: "GAMEID.log" as one plain file name (/, \, control characters and leading dots become _, "" gives "_", at most 255 bytes), never one of the engine's own files in logs/ (puts.log becomes puts_.log); SDL_free it
bool log_file_is_engines(const char* name);                         // whether a log.filename (a name in logs/, or a relative path with /) names a file the engine keeps itself: logs/puts.log, logs/all.log, their .previous.log copies, logs/console_history.txt, or logs/exceptions/ and what is in it
int log_writer_start();                                             // after log_configure: the writer thread writes from now on; 1, or 0 when it cannot start
void log_shutdown();                                                // writes what is pending, closes the file; the standard streams get LOG_STREAM_CLOSE_MS for the rest. After a fatal flush took over: waits for it to end, writes nothing
void log_flush_fatal();                                             // configure if never configured, then shut down
bool log_flush_fatal_within(uint32_t budget_ms, const char* subsystem, const char* message,
                            bool to_stderr);                        // before an exit (any thread): what is pending for at most budget_ms, then message (an error) last, also on standard error when to_stderr (or when the log is not configured yet: it is never configured here); frees nothing. false: log_shutdown had closed the log already, nothing written
bool log_started();                                                 // log_start ran and the log has not ended since

void vmx_log_write(const char* subsystem, uint32_t level, const char* message);  // the single entry point (a NUL-ended text)
void log_write_text(const char* subsystem, uint32_t level, const char* text, size_t length);  // the same for a counted text: NULs in it left out, at most LOG_ENTRY_MAX_BYTES of it kept
size_t log_entry_keep(const char* text, size_t length);             // how many bytes of a text one entry keeps: all of it within the bound, else a cut where a character begins that leaves room for the note
size_t log_entry_note(char* out, size_t size, size_t left_out);     // the note a cut text ends with (" ... (N more bytes left out: ...)"); its length
void log_spam(const char* subsystem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_debug(const char* subsystem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_info(const char* subsystem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_warn(const char* subsystem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_error(const char* subsystem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_unfiltered(const char* subsystem, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_vwrite(const char* subsystem, uint32_t level, const char* format, va_list ap);  // formatted write, threshold checked
void log_error_vfs(const char* format, ...) __attribute__((format(printf, 1, 2)));  // error under "Engine" + " (PhysicsFS error)"
void log_ratelimited(uint32_t* counter, const char* subsystem, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));                          // first 30 per call site, then a notice
void log_stream_write(LogStream stream, const char* data, size_t length);  // any thread: text for standard output or error, in order with the log's lines; never blocks

LogEntry* log_take_pending();                                       // detaches the entries not yet taken (the console's list, at most LOG_CONSOLE_KEEP of them after a note of how many were dropped; the caller lets go of it)
void log_write_entries(const LogEntry* list);                       // formats and writes a list now; frees nothing
void log_free_entries(LogEntry* list);                              // lets go of every entry of a taken list (each is freed once also written)

uint32_t log_threshold();                                           // current threshold (LogLevel)
uint64_t log_file_limit_bytes();                                    // log.max_file_mb in bytes: the most one run writes to a log file; 0 for no bound
char log_level_char(uint32_t level);                                // '.', '?', '-', '#', '!', '*'; '?' for unknown levels
const char* log_level_name(uint32_t level);                         // "spam" ... "nothing"; NULL for unknown levels
