// The engine log. Any thread appends entries to the pending list (one allocation, one short
// critical section); the simulation step detaches the list each step and the last janitor worker
// formats and writes it (log file in the write directory, stdout). Shutdown and fatal exits write
// on the calling thread. The lock is recursive: log_ratelimited holds it across vmx_log_write.
// Standard output that stops taking lines (a pipe nobody reads) is given up after a bound, so no
// writer, and no shutdown waiting on one, blocks on it; the log file counts what it missed.
// Cvars: log.filename, log.level, log.filter_subsystems, log.stdout, log.timing, log.level_char,
// log.subsystem, log.stdout_color (registered here); reads game_metadata.gameid and .deployment.
#include "engine/log.h"

#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "platform/console.h"

#include <SDL2/SDL.h>
#include <physfs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifndef VELMOR_GIT_HASH
#define VELMOR_GIT_HASH "0000000000000000000000000000000000000000"
#endif

namespace {

constexpr const char* kLogVersion = "6.24";
constexpr uint32_t kRateLimit = 30;
// Used when game_metadata.gameid is not registered (its own default).
constexpr const char* kFallbackGameId = "hello-SDL";

struct LevelInfo {
    uint32_t level;
    const char* name;
    char character;
    int colour;
};

constexpr LevelInfo kLevels[] = {
    {LOG_LEVEL_SPAM, "spam", '.', 30},
    {LOG_LEVEL_DEBUG, "debug", '?', 32},
    {LOG_LEVEL_INFO, "info", '-', 37},
    {LOG_LEVEL_WARN, "warn", '#', 33},
    {LOG_LEVEL_ERROR, "error", '!', 31},
    {LOG_LEVEL_UNFILTERED, "unfiltered", '*', 36},
    {LOG_LEVEL_NOTHING, "nothing", 0, 0},
};

const LevelInfo* level_info(uint32_t level)
{
    for (const LevelInfo& info : kLevels) {
        if (info.level == level) return &info;
    }
    return nullptr;
}

struct LogState {
    std::atomic<int> started{0};
    std::atomic<int> configured{0};
    std::atomic<uint32_t> threshold{LOG_LEVEL_DEBUG};
    // Static storage, never destroyed: a thread that logs during shutdown finds started == 0
    // under the lock instead of a destroyed mutex.
    std::recursive_mutex mutex;
    LogEntry* head = nullptr;
    LogEntry* tail = nullptr;
    size_t pending = 0;   // entries in the list from head (under the mutex)
    // What the bounded fatal flush detached, left for the process's end (freeing millions of entries
    // would outlast the flush's budget); freed if the log starts again. Under the mutex.
    LogEntry* abandoned = nullptr;
    // Written only while configured == 0 (log_start, log_configure before it publishes
    // configured = 1), read by vmx_log_write only once configured == 1.
    char** filters = nullptr;
    int filter_count = 0;
    // Held by whoever writes lines (the last janitor worker, the simulation thread when the janitor
    // refuses, shutdown, the quit watchdog's final flush), one entry at a time: the final flush may
    // run while another writer is mid-batch, and closes the file under it.
    std::timed_mutex writer;
    PHYSFS_File* file = nullptr;   // under writer
    int stdout_gone = 0;           // under writer: standard output stopped taking lines; not tried again
    size_t stdout_skipped = 0;     // under writer: lines standard output did not get since then
    char* filename = nullptr;
    char* level = nullptr;
    char* filter_subsystems = nullptr;
    int32_t to_stdout = 1;
    int32_t timing = 0;
    int32_t level_char = 1;
    int32_t subsystem = 1;
    int32_t stdout_color = 0;
};

LogState g_log;

int32_t read_flag(const int32_t* flag)
{
    return __atomic_load_n(flag, __ATOMIC_RELAXED);
}

void clear_filters()
{
    for (int i = 0; i < g_log.filter_count; ++i) SDL_free(g_log.filters[i]);
    SDL_free(g_log.filters);
    g_log.filters = nullptr;
    g_log.filter_count = 0;
}

bool is_filtered(const char* subsystem)
{
    for (int i = 0; i < g_log.filter_count; ++i) {
        if (SDL_strcasecmp(g_log.filters[i], subsystem) == 0) return true;
    }
    return false;
}

bool add_filter(const char* name)
{
    if (is_filtered(name)) return true;
    char* copy = SDL_strdup(name);
    if (!copy) return false;
    char** grown = static_cast<char**>(SDL_realloc(g_log.filters, sizeof(char*) * (g_log.filter_count + 1)));
    if (!grown) {
        SDL_free(copy);
        return false;
    }
    g_log.filters = grown;
    g_log.filters[g_log.filter_count++] = copy;
    return true;
}

// Comma-separated names; blanks around each are cut, empty and blank pieces ignored.
bool parse_filters(const char* list)
{
    char* copy = SDL_strdup(list);
    if (!copy) return false;
    bool ok = true;
    char* save = nullptr;
    for (char* piece = SDL_strtokr(copy, ",", &save); piece; piece = SDL_strtokr(nullptr, ",", &save)) {
        while (*piece == ' ') ++piece;
        if (*piece == '\0') continue;
        char* end = piece + SDL_strlen(piece);
        while (end > piece && end[-1] == ' ') --end;
        *end = '\0';
        if (!add_filter(piece)) {
            ok = false;
            break;
        }
    }
    SDL_free(copy);
    return ok;
}

void open_log_file()
{
    const char* name = g_log.filename;
    if (!name || !*name || !PHYSFS_isInit()) return;
    char* path = SDL_strchr(name, '/') ? SDL_strdup(name) : str_printf_alloc("logs/%s", name);
    if (!path) return;
    g_log.file = PHYSFS_openWrite(path);
    if (!g_log.file) {
        log_error_vfs("Failed to open logfile '%s'", path);
        log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
    }
    SDL_free(path);
}

// Drops what the configured threshold and filters reject from the pending list.
void prune_pending_locked()
{
    const uint32_t threshold = g_log.threshold.load();
    LogEntry* kept_head = nullptr;
    LogEntry* kept_tail = nullptr;
    LogEntry* entry = g_log.head;
    while (entry) {
        LogEntry* next = entry->next;
        if (entry->level < threshold || is_filtered(entry->subsystem)) {
            SDL_free(entry);
        } else {
            entry->next = nullptr;
            if (kept_tail) kept_tail->next = entry;
            else kept_head = entry;
            kept_tail = entry;
        }
        entry = next;
    }
    g_log.head = kept_head;
    g_log.tail = kept_tail;
    size_t kept = 0;
    for (const LogEntry* e = kept_head; e; e = e->next) kept++;
    g_log.pending = kept;
}

void write_line_to_file(const char* line)
{
    if (!g_log.file) return;
    const PHYSFS_uint64 length = SDL_strlen(line);
    const bool ok = PHYSFS_writeBytes(g_log.file, line, length) == static_cast<PHYSFS_sint64>(length) &&
                    PHYSFS_writeBytes(g_log.file, "\r\n", 2) == 2;
    if (ok) return;
    // Clear the handle first so the error entry below cannot come back to this file.
    PHYSFS_File* file = g_log.file;
    g_log.file = nullptr;
    log_error_vfs("Failed to write log file! Giving up on further logging to this file.");
    PHYSFS_close(file);
}

// A line of the log's own, to the log file only: what happened to standard output.
void write_note_to_file(const char* message)
{
    if (!g_log.file || LOG_LEVEL_WARN < g_log.threshold.load()) return;
    char level_part[4] = "";
    if (read_flag(&g_log.level_char)) SDL_snprintf(level_part, sizeof level_part, "%c ", log_level_char(LOG_LEVEL_WARN));
    char* line = read_flag(&g_log.subsystem) ? str_printf_alloc("%s[Engine] %s", level_part, message)
                                            : str_printf_alloc("%s%s", level_part, message);
    if (!line) return;
    write_line_to_file(line);
    util_free(line);
}

void write_line_to_stdout(const char* line, uint32_t level)
{
    if (g_log.stdout_gone) {
        g_log.stdout_skipped++;
        return;
    }
    const LevelInfo* info = level_info(level);
    char* text = read_flag(&g_log.stdout_color) && info && info->colour
                     ? str_printf_alloc("\x1b[%dm%s\x1b[m\n", info->colour, line)
                     : str_printf_alloc("%s\n", line);
    if (!text) return;
    // Written past the C library's buffer: its lock may be held by a thread blocked in a print to the
    // same full pipe. (Script prints flush as they go, so the order of lines holds.)
    const ConsoleWrite result = console_write_stdout(text, SDL_strlen(text), LOG_STDOUT_STALL_MS);
    util_free(text);
    if (result == CONSOLE_WRITE_DONE) return;
    // A launcher that never reads the pipe would otherwise hold this writer, and with it the log
    // file and the engine's shutdown, for good.
    g_log.stdout_gone = 1;
    g_log.stdout_skipped++;
    char note[200];
    if (result == CONSOLE_WRITE_STALLED) {
        SDL_snprintf(note, sizeof note,
                     "Standard output took no log line for %u ms (a pipe nobody reads?): the log is written to this "
                     "file only from now on.", LOG_STDOUT_STALL_MS);
    } else {
        SDL_snprintf(note, sizeof note,
                     "Standard output is closed (or failing): the log is written to this file only from now on.");
    }
    write_note_to_file(note);
}

// The count of lines standard output did not get, said last in the log file.
void write_stdout_skipped_note()
{
    if (g_log.stdout_skipped == 0) return;
    char note[120];
    SDL_snprintf(note, sizeof note, "(%zu log lines were not written to standard output: it stopped taking them.)",
                 g_log.stdout_skipped);
    write_note_to_file(note);
}

// One entry to the log file and, when to_stdout, standard output. The caller holds the writer lock.
void write_entry_locked(const LogEntry* entry, bool to_stdout)
{
    char level_part[4] = "";
    char time_part[16] = "";
    if (read_flag(&g_log.level_char)) SDL_snprintf(level_part, sizeof level_part, "%c ", log_level_char(entry->level));
    if (read_flag(&g_log.timing)) SDL_snprintf(time_part, sizeof time_part, "%.6u ", entry->ticks / 1000u);
    char* line = read_flag(&g_log.subsystem)
                     ? str_printf_alloc("%s%s[%s] %s", level_part, time_part, entry->subsystem, entry->message)
                     : str_printf_alloc("%s%s%s", level_part, time_part, entry->message);
    if (!line) return;
    write_line_to_file(line);
    if (to_stdout) write_line_to_stdout(line, entry->level);
    util_free(line);
}

void close_file_locked()
{
    if (!g_log.file) return;
    PHYSFS_close(g_log.file);
    g_log.file = nullptr;
}

}  // namespace

uint32_t log_threshold()
{
    return g_log.threshold.load();
}

char log_level_char(uint32_t level)
{
    const LevelInfo* info = level_info(level);
    return info && info->character ? info->character : '?';
}

const char* log_level_name(uint32_t level)
{
    const LevelInfo* info = level_info(level);
    return info ? info->name : nullptr;
}

int log_start()
{
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        g_log.configured = 0;
        clear_filters();
        log_free_entries(g_log.head);
        log_free_entries(g_log.abandoned);
        g_log.abandoned = nullptr;
        g_log.head = g_log.tail = nullptr;
        g_log.pending = 0;
        g_log.threshold = LOG_LEVEL_DEBUG;
        g_log.started = 1;
    }
    {
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        g_log.stdout_gone = 0;
        g_log.stdout_skipped = 0;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    local_time_get(&year, &month, &day, &hour, &minute, &second);
    log_unfiltered("Engine", "Log started at %d/%d/%d %d:%d:%d", year, month, day, hour, minute, second);
    log_unfiltered("Engine", "Velmorandi Game Toolkit");
    log_unfiltered("Engine", "  Version: %s", kLogVersion);
    log_unfiltered("Engine", "  GIT Hash: %s", VELMOR_GIT_HASH);
    log_unfiltered("Engine", "  Build Date: %s %s", __DATE__, __TIME__);
    log_unfiltered("Engine", "Platform: %s", SDL_GetPlatform());
    log_unfiltered("Engine", "%s", "");
    return 1;
}

int log_configure()
{
    bool deployment = false;
    CvarValue value;
    if (cvar_get_value("game_metadata.deployment", &value)) {
        deployment = value.i32 != 0;
        cvar_value_free(&value);
    }
    char* gameid = cvar_copy_string("game_metadata.gameid");
    char* default_filename = str_printf_alloc("%s.log", gameid ? gameid : kFallbackGameId);
    SDL_free(gameid);
    if (!default_filename) {
        SDL_OutOfMemory();
        return 0;
    }
    const char* default_level = deployment ? "info" : "debug";
    bool ok = cvar_register_string("log.filename", "filename to write log data to", &g_log.filename, default_filename);
    SDL_free(default_filename);
    ok = ok && cvar_register_string("log.level",
                                    "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything less than.",
                                    &g_log.level, default_level);
    ok = ok && cvar_register_string("log.filter_subsystems", "Comma-separated list of subsystems to ignore logging for",
                                    &g_log.filter_subsystems, "");
    ok = ok && cvar_register_bool("log.stdout", "True if we should write logs to stdout", &g_log.to_stdout, !deployment);
    ok = ok && cvar_register_bool("log.timing", "True if we should include the timing in the log output", &g_log.timing, false);
    ok = ok && cvar_register_bool("log.level_char", "True if we should include the logging level character in the log output",
                                  &g_log.level_char, true);
    ok = ok && cvar_register_bool("log.subsystem", "True if we should include the subsystem name in the log output",
                                  &g_log.subsystem, true);
    ok = ok && cvar_register_bool("log.stdout_color", "True if we should colorize logs sent to stdout", &g_log.stdout_color,
                                  console_stdout_is_terminal());
    if (!ok) return 0;
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");

    uint32_t threshold = LOG_LEVEL_NOTHING;
    bool known = false;
    for (const LevelInfo& info : kLevels) {
        if (g_log.level && SDL_strcmp(g_log.level, info.name) == 0) {
            threshold = info.level;
            known = true;
            break;
        }
    }
    if (!known) {
        log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", g_log.level ? g_log.level : "",
                  default_level);
        threshold = deployment ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG;
    }
    g_log.threshold = threshold;

    clear_filters();
    if (g_log.filter_subsystems && *g_log.filter_subsystems && !parse_filters(g_log.filter_subsystems)) {
        clear_filters();
        SDL_OutOfMemory();
        return 0;
    }

    open_log_file();

    std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
    g_log.configured = 1;
    prune_pending_locked();
    return 1;
}

void vmx_log_write(const char* subsystem, uint32_t level, const char* message)
{
    if (!g_log.started.load()) return;
    if (!subsystem) subsystem = "???";
    if (g_log.configured.load() && (level < g_log.threshold.load() || is_filtered(subsystem))) return;
    if (!message) message = "(null)";
    const size_t subsystem_length = SDL_strlen(subsystem);
    const size_t message_length = SDL_strlen(message);
    char* block = static_cast<char*>(SDL_malloc(sizeof(LogEntry) + subsystem_length + message_length + 2));
    if (!block) return;
    LogEntry* entry = reinterpret_cast<LogEntry*>(block);
    char* subsystem_copy = block + sizeof(LogEntry);
    char* message_copy = subsystem_copy + subsystem_length + 1;
    std::memcpy(subsystem_copy, subsystem, subsystem_length + 1);
    std::memcpy(message_copy, message, message_length + 1);
    entry->level = level;
    entry->subsystem = subsystem_copy;
    entry->message = message_copy;
    entry->next = nullptr;

    std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
    if (!g_log.started.load()) {
        SDL_free(block);
        return;
    }
    // Stamped under the lock so ticks never decrease along the list.
    entry->ticks = SDL_GetTicks();
    if (g_log.tail) g_log.tail->next = entry;
    else g_log.head = entry;
    g_log.tail = entry;
    g_log.pending++;
}

void log_vwrite(const char* subsystem, uint32_t level, const char* format, va_list ap)
{
    if (g_log.threshold.load() > level) return;
    char* message = str_vprintf_alloc(format, ap);
    if (!message) return;
    vmx_log_write(subsystem, level, message);
    util_free(message);
}

#define LOG_WRAPPER(fn, level)                              \
    void fn(const char* subsystem, const char* format, ...) \
    {                                                       \
        va_list ap;                                         \
        va_start(ap, format);                               \
        log_vwrite(subsystem, level, format, ap);           \
        va_end(ap);                                         \
    }

LOG_WRAPPER(log_spam, LOG_LEVEL_SPAM)
LOG_WRAPPER(log_debug, LOG_LEVEL_DEBUG)
LOG_WRAPPER(log_info, LOG_LEVEL_INFO)
LOG_WRAPPER(log_warn, LOG_LEVEL_WARN)
LOG_WRAPPER(log_error, LOG_LEVEL_ERROR)
LOG_WRAPPER(log_unfiltered, LOG_LEVEL_UNFILTERED)

#undef LOG_WRAPPER

void log_error_vfs(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    char* message = str_vprintf_alloc(format, ap);
    va_end(ap);
    if (!message) return;
    const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    const char* reason = code == PHYSFS_ERR_OK ? nullptr : PHYSFS_getErrorByCode(code);
    char* full = str_printf_alloc("%s (%s)", message, reason ? reason : "no error");
    util_free(message);
    if (!full) return;
    vmx_log_write("Engine", LOG_LEVEL_ERROR, full);
    util_free(full);
}

void log_ratelimited(uint32_t* counter, const char* subsystem, uint32_t level, const char* format, ...)
{
    if (__atomic_load_n(counter, __ATOMIC_RELAXED) >= kRateLimit) return;
    const uint32_t call = __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
    if (call >= kRateLimit) return;
    const bool last = call == kRateLimit - 1;
    // Held across both writes so the last message and the notice stay next to each other.
    std::unique_lock<std::recursive_mutex> lock(g_log.mutex, std::defer_lock);
    if (last) lock.lock();
    if (level >= g_log.threshold.load()) {
        va_list ap;
        va_start(ap, format);
        char* message = str_vprintf_alloc(format, ap);
        va_end(ap);
        if (message) {
            vmx_log_write(subsystem, level, message);
            util_free(message);
        }
    }
    if (last) vmx_log_write(subsystem, level, "(Too many logs entries like this, not logging it again.)");
}

LogEntry* log_take_pending()
{
    std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
    LogEntry* list = g_log.head;
    g_log.head = g_log.tail = nullptr;
    g_log.pending = 0;
    return list;
}

void log_write_entries(const LogEntry* list)
{
    for (const LogEntry* entry = list; entry; entry = entry->next) {
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        write_entry_locked(entry, read_flag(&g_log.to_stdout) != 0);
    }
}

void log_free_entries(LogEntry* list)
{
    while (list) {
        LogEntry* next = list->next;
        SDL_free(list);
        list = next;
    }
}

void log_publish_job(void* list)
{
    LogEntry* entries = static_cast<LogEntry*>(list);
    log_write_entries(entries);
    log_free_entries(entries);
}

void log_flush_fatal()
{
    if (!g_log.started.load()) return;
    if (!g_log.configured.load()) log_configure();
    log_shutdown();
}

void log_flush_fatal_within(uint32_t budget_ms, const char* subsystem, const char* message)
{
    if (!g_log.started.load()) return;
    if (!g_log.configured.load()) log_configure();
    LogEntry* list = nullptr;
    size_t total = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        list = g_log.head;
        total = g_log.pending;
        g_log.head = g_log.tail = nullptr;
        g_log.pending = 0;
        g_log.started = 0;
        g_log.configured = 0;
        g_log.abandoned = list;   // only log_start, which sets started again, frees it
    }
    // Another writer (the janitor's, or shutdown's) finishes the line it is on; from then on this
    // flush is the last writer, and the others find the file closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    std::unique_lock<std::timed_mutex> writing(g_log.writer, std::defer_lock);
    if (!writing.try_lock_until(deadline + std::chrono::milliseconds(LOG_STDOUT_STALL_MS))) return;
    // A game that logged without pause while it hung has piled up entries (millions, even walking
    // them takes too long): write what fits in the budget, then say how many are left out, then the
    // message that ends the engine.
    const bool to_stdout = read_flag(&g_log.to_stdout) != 0;
    size_t written = 0;
    for (LogEntry* entry = list; entry && std::chrono::steady_clock::now() < deadline; entry = entry->next, written++) {
        write_entry_locked(entry, to_stdout);
    }
    const size_t skipped = total > written ? total - written : 0;
    // The list is not freed (it stays reachable as abandoned): the process ends right after, and
    // freeing millions of entries would take longer than writing the last lines.
    const uint32_t now = SDL_GetTicks();
    char note[96];
    SDL_snprintf(note, sizeof note, "(%zu more log entries were not written: the engine was ending.)", skipped);
    LogEntry last[3] = {
        {LOG_LEVEL_UNFILTERED, now, "Engine", note, nullptr},
        {LOG_LEVEL_ERROR, now, subsystem ? subsystem : "???", message ? message : "(null)", nullptr},
        {LOG_LEVEL_UNFILTERED, now, "Engine", "Logging shutting down", nullptr},
    };
    last[1].next = &last[2];
    if (skipped > 0) last[0].next = &last[1];
    const LogEntry* tail = skipped > 0 ? &last[0] : &last[1];
    // The file first and closed, then standard output, which a reader that does not keep up can hold.
    for (const LogEntry* entry = tail; entry; entry = entry->next) write_entry_locked(entry, false);
    write_stdout_skipped_note();
    close_file_locked();
    if (to_stdout) {
        for (const LogEntry* entry = tail; entry; entry = entry->next) write_entry_locked(entry, true);
    }
}

void log_shutdown()
{
    if (!g_log.started.load()) return;
    log_unfiltered("Engine", "Logging shutting down");
    LogEntry* list = nullptr;
    {
        // Stopping under the same lock as the detach: nothing can be appended behind it.
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        list = g_log.head;
        g_log.head = g_log.tail = nullptr;
        g_log.pending = 0;
        g_log.started = 0;
        g_log.configured = 0;
    }
    log_write_entries(list);
    log_free_entries(list);
    std::lock_guard<std::timed_mutex> writing(g_log.writer);
    write_stdout_skipped_note();
    close_file_locked();
}
