// The engine log: leveled, per-subsystem entries appended to a pending list from any thread,
// detached once per simulation step and written in batches (log file, stdout) by the last
// janitor worker; shutdown and fatal exits write what is pending on the calling thread.
#pragma once

#include <cstdarg>
#include <cstdint>

// Standard output that takes nothing of a log line for this long (a pipe nobody reads) is not
// written to again; the log file says so, and how many lines it missed.
constexpr uint32_t LOG_STDOUT_STALL_MS = 1000;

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
    LogEntry* next;          // following entry of the list
};

int log_start();                                                    // 1, or 0 when the mutex cannot be made
int log_configure();                                                // registers the log.* cvars, opens the file; 1 or 0
void log_shutdown();                                                // writes what is pending, closes the file
void log_flush_fatal();                                             // configure if never configured, then shut down
void log_flush_fatal_within(uint32_t budget_ms, const char* subsystem, const char* message);  // before an exit: pending entries for at most budget_ms, then message (an error) last; frees nothing

void vmx_log_write(const char* subsystem, uint32_t level, const char* message);  // the single entry point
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

LogEntry* log_take_pending();                                       // detaches the pending list (caller owns it)
void log_write_entries(const LogEntry* list);                       // formats and writes a list; frees nothing
void log_free_entries(LogEntry* list);                              // frees every entry of a list
void log_publish_job(void* list);                                   // janitor job: write, then free the list

uint32_t log_threshold();                                           // current threshold (LogLevel)
char log_level_char(uint32_t level);                                // '.', '?', '-', '#', '!', '*'; '?' for unknown levels
const char* log_level_name(uint32_t level);                         // "spam" ... "nothing"; NULL for unknown levels
