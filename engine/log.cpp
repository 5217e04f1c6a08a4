// The engine log. Any thread appends entries (one allocation, one short critical section) to two
// queues: the writer's, which the log's writer thread formats and writes as they come (log file in
// the write directory, stdout), and the console's, which the simulation step detaches each step.
// Text for standard output or standard error (what a game prints, SDL's messages) joins the
// writer's queue only, so it keeps its order with the log's lines. Shutdown and fatal exits write
// what is left on the calling thread. The lock is recursive: log_ratelimited holds it across
// vmx_log_write. A standard stream that stops taking text (a pipe nobody reads) is given up after
// a bound, so no writer, and no shutdown waiting on one, blocks on it; the log file counts what it
// missed.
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
#include <condition_variable>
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

// What one standard stream did since the log started. Read without the writer lock by those who
// hand it text (text for a stream given up is counted, not queued).
struct StreamState {
    std::atomic<int> gone{0};         // stopped taking text; not tried again
    std::atomic<size_t> skipped{0};   // lines it did not get since then
    std::atomic<size_t> backlog{0};   // bytes of text queued for it and not yet written
    std::atomic<size_t> behind{0};    // lines dropped because the backlog was full
    std::atomic<int> behind_said{0};  // the log file said so (under writer)
};

struct LogState {
    std::atomic<int> started{0};
    std::atomic<int> configured{0};
    std::atomic<uint32_t> threshold{LOG_LEVEL_DEBUG};
    // Static storage, never destroyed: a thread that logs during shutdown finds started == 0
    // under the lock instead of a destroyed mutex.
    std::recursive_mutex mutex;
    // The console's queue (linked by next) and the writer's (by write_next), under the mutex. An
    // entry is in both, text for a stream only in the writer's; refs counts the queues that hold it.
    LogEntry* head = nullptr;
    LogEntry* tail = nullptr;
    LogEntry* write_head = nullptr;
    LogEntry* write_tail = nullptr;
    size_t write_pending = 0;   // items in the writer's queue
    // What the bounded fatal flush detached, left for the process's end (freeing millions of entries
    // would outlast the flush's budget); freed if the log starts again. Under the mutex.
    LogEntry* abandoned = nullptr;
    LogEntry* abandoned_writes = nullptr;
    // The writer thread: it waits on wake (with the mutex) while its queue is empty. The condition
    // variable is made once and never destroyed: a process that ends without shutting the log down
    // (a test) runs static destructors while the writer may still wait on it.
    std::atomic<SDL_Thread*> writer_thread{nullptr};   // joined by whoever takes it (shutdown, a new start)
    bool writer_stop = false;              // under the mutex
    bool writer_waiting = false;           // under the mutex
    std::condition_variable_any& wake = *new std::condition_variable_any;
    // Written only while configured == 0 (log_start, log_configure before it publishes
    // configured = 1), read by vmx_log_write only once configured == 1.
    char** filters = nullptr;
    int filter_count = 0;
    // Held by whoever writes lines (the last janitor worker, the simulation thread when the janitor
    // refuses, shutdown, the quit watchdog's final flush), one entry at a time: the final flush may
    // run while another writer is mid-batch, and closes the file under it.
    std::timed_mutex writer;
    PHYSFS_File* file = nullptr;   // under writer
    StreamState streams[3];        // by LogStream: [LOG_STREAM_STDOUT], [LOG_STREAM_STDERR]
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

// One queue lets go of an item; the last one frees it.
void release(LogEntry* item)
{
    if (__atomic_sub_fetch(&item->refs, 1, __ATOMIC_ACQ_REL) == 0) SDL_free(item);
}

void release_list(LogEntry* list)
{
    while (list) {
        LogEntry* next = list->next;
        release(list);
        list = next;
    }
}

void release_writes(LogEntry* queue)
{
    while (queue) {
        LogEntry* next = queue->write_next;
        release(queue);
        queue = next;
    }
}

bool rejected(const LogEntry* entry, uint32_t threshold)
{
    return entry->stream == LOG_STREAM_LOG && (entry->level < threshold || is_filtered(entry->subsystem));
}

// Drops what the configured threshold and filters reject from both queues.
void prune_pending_locked()
{
    const uint32_t threshold = g_log.threshold.load();
    LogEntry** link = &g_log.head;
    g_log.tail = nullptr;
    while (LogEntry* entry = *link) {
        if (rejected(entry, threshold)) {
            *link = entry->next;
            release(entry);
        } else {
            g_log.tail = entry;
            link = &entry->next;
        }
    }
    link = &g_log.write_head;
    g_log.write_tail = nullptr;
    while (LogEntry* item = *link) {
        if (rejected(item, threshold)) {
            *link = item->write_next;
            release(item);
            g_log.write_pending--;
        } else {
            g_log.write_tail = item;
            link = &item->write_next;
        }
    }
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

// A line of the log's own, to the log file only: what happened to a standard stream.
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

size_t count_lines(const char* text, size_t length)
{
    size_t lines = 0;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', length - size_t(p - text)))); p++) {
        lines++;
    }
    return lines;
}

// Text (lines of it) to a standard stream, unless that was given up. The caller holds the writer lock.
void write_to_stream_locked(uint32_t stream, const char* text, size_t length, size_t lines)
{
    StreamState& state = g_log.streams[stream];
    if (state.gone.load()) {
        state.skipped += lines;
        return;
    }
    // Written past the C library's buffer: its lock may be held by a thread blocked in a print to the
    // same full pipe.
    const ConsoleWrite result =
        console_write(stream == LOG_STREAM_STDERR ? CONSOLE_STDERR : CONSOLE_STDOUT, text, length, LOG_STREAM_STALL_MS);
    if (result == CONSOLE_WRITE_DONE) return;
    // A launcher that never reads the pipe would otherwise hold this writer, and with it the log
    // file, every print of the game and the engine's shutdown, for good.
    state.gone = 1;
    state.skipped += lines;
    const bool out = stream == LOG_STREAM_STDOUT;
    const char* name = out ? "Standard output" : "Standard error";
    const char* after = out ? "the log is written to this file only from now on, and what the game prints there is dropped."
                            : "what the game and the engine write there is dropped from now on.";
    char note[240];
    if (result == CONSOLE_WRITE_STALLED) {
        SDL_snprintf(note, sizeof note, "%s took nothing for %u ms (a pipe nobody reads?): %s", name,
                     LOG_STREAM_STALL_MS, after);
    } else {
        SDL_snprintf(note, sizeof note, "%s is closed (or failing): %s", name, after);
    }
    write_note_to_file(note);
}

void write_line_to_stdout(const char* line, uint32_t level)
{
    if (g_log.streams[LOG_STREAM_STDOUT].gone.load()) {
        g_log.streams[LOG_STREAM_STDOUT].skipped++;
        return;
    }
    const LevelInfo* info = level_info(level);
    char* text = read_flag(&g_log.stdout_color) && info && info->colour
                     ? str_printf_alloc("\x1b[%dm%s\x1b[m\n", info->colour, line)
                     : str_printf_alloc("%s\n", line);
    if (!text) return;
    write_to_stream_locked(LOG_STREAM_STDOUT, text, SDL_strlen(text), 1);
    util_free(text);
}

// The count of lines each standard stream did not get, said last in the log file.
void write_skipped_notes()
{
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        const char* name = stream == LOG_STREAM_STDOUT ? "output" : "error";
        const size_t behind = g_log.streams[stream].behind.load();
        const size_t skipped = g_log.streams[stream].skipped.load();
        char note[120];
        if (behind > 0) {
            SDL_snprintf(note, sizeof note, "(%zu lines were not written to standard %s: it fell behind.)", behind, name);
            write_note_to_file(note);
        }
        if (skipped > 0) {
            SDL_snprintf(note, sizeof note, "(%zu lines were not written to standard %s: it stopped taking them.)",
                         skipped, name);
            write_note_to_file(note);
        }
    }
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

// One item of the writer's queue. The caller holds the writer lock.
void write_item_locked(const LogEntry* item, bool to_stdout)
{
    if (item->stream == LOG_STREAM_LOG) {
        write_entry_locked(item, to_stdout);
        return;
    }
    StreamState& state = g_log.streams[item->stream];
    state.backlog -= item->length;
    if (state.behind.load() > 0 && !state.behind_said.exchange(1)) {
        char note[200];
        SDL_snprintf(note, sizeof note, "Standard %s fell more than %zu MiB behind: text for it is dropped while it "
                     "catches up.", item->stream == LOG_STREAM_STDOUT ? "output" : "error",
                     LOG_STREAM_BACKLOG_BYTES >> 20);
        write_note_to_file(note);
    }
    write_to_stream_locked(item->stream, item->message, item->length, count_lines(item->message, item->length));
}

void close_file_locked()
{
    if (!g_log.file) return;
    PHYSFS_close(g_log.file);
    g_log.file = nullptr;
}

// The writer's queue, oldest first; NULL when it is empty. Under the mutex.
LogEntry* pop_write_locked()
{
    LogEntry* item = g_log.write_head;
    if (!item) return nullptr;
    g_log.write_head = item->write_next;
    if (!g_log.write_head) g_log.write_tail = nullptr;
    g_log.write_pending--;
    return item;
}

void push_write_locked(LogEntry* item)
{
    if (g_log.write_tail) g_log.write_tail->write_next = item;
    else g_log.write_head = item;
    g_log.write_tail = item;
    g_log.write_pending++;
    if (g_log.writer_waiting) g_log.wake.notify_one();
}

// The writer thread: one item at a time, so that a fatal flush finds everything not yet written
// still queued, in order.
int SDLCALL writer_main(void*)
{
    for (;;) {
        LogEntry* item = nullptr;
        {
            std::unique_lock<std::recursive_mutex> lock(g_log.mutex);
            while (!g_log.writer_stop && g_log.started.load() && !g_log.write_head) {
                g_log.writer_waiting = true;
                g_log.wake.wait_for(lock, std::chrono::milliseconds(250));
                g_log.writer_waiting = false;
            }
            if (g_log.writer_stop || !g_log.started.load()) break;
            item = pop_write_locked();
        }
        {
            std::lock_guard<std::timed_mutex> writing(g_log.writer);
            write_item_locked(item, read_flag(&g_log.to_stdout) != 0);
        }
        release(item);
    }
    return 0;
}

// Ends the writer thread once it is done with the item it is on (at most the stall bound).
void stop_writer_thread()
{
    SDL_Thread* thread = g_log.writer_thread.exchange(nullptr);
    if (!thread) return;
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        g_log.writer_stop = true;
        g_log.wake.notify_all();
    }
    SDL_WaitThread(thread, nullptr);
    std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
    g_log.writer_stop = false;
}

// Text for a stream while the log is not running (before it starts, after it shut down): written
// on the calling thread, still within the stall bound.
void write_stream_now(uint32_t stream, const char* data, size_t length)
{
    std::unique_lock<std::timed_mutex> writing(g_log.writer, std::defer_lock);
    if (!writing.try_lock_for(std::chrono::milliseconds(LOG_STREAM_STALL_MS))) return;
    write_to_stream_locked(stream, data, length, count_lines(data, length));
}

// SDL's messages (SDL_Log) go to standard error as SDL writes them, through the log's writer.
void SDLCALL sdl_log_output(void*, int, SDL_LogPriority priority, const char* message)
{
    static const char* const kPrefixes[SDL_NUM_LOG_PRIORITIES] = {nullptr, "VERBOSE", "DEBUG", "INFO",
                                                                  "WARN",  "ERROR",   "CRITICAL"};
    const char* prefix = priority > 0 && priority < SDL_NUM_LOG_PRIORITIES ? kPrefixes[priority] : "INFO";
    char* text = str_printf_alloc("%s: %s\n", prefix, message ? message : "");
    if (!text) return;
    log_stream_write(LOG_STREAM_STDERR, text, SDL_strlen(text));
    util_free(text);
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
    // A writer left by a fatal flush has ended (the log stopped under it); one of a log that never
    // shut down is stopped here.
    stop_writer_thread();
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        g_log.configured = 0;
        clear_filters();
        // Each queue lets go of its own items: an entry in both is freed once.
        release_list(g_log.head);
        release_writes(g_log.write_head);
        release_list(g_log.abandoned);
        release_writes(g_log.abandoned_writes);
        g_log.abandoned = g_log.abandoned_writes = nullptr;
        g_log.head = g_log.tail = nullptr;
        g_log.write_head = g_log.write_tail = nullptr;
        g_log.write_pending = 0;
        g_log.threshold = LOG_LEVEL_DEBUG;
        g_log.started = 1;
    }
    {
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        for (StreamState& stream : g_log.streams) {
            stream.gone = 0;
            stream.skipped = 0;
            stream.backlog = 0;
            stream.behind = 0;
            stream.behind_said = 0;
        }
    }
    SDL_LogSetOutputFunction(sdl_log_output, nullptr);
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

int log_writer_start()
{
    if (g_log.writer_thread.load()) return 1;
    if (!g_log.started.load() || !g_log.configured.load()) return 0;
    SDL_Thread* thread = SDL_CreateThread(writer_main, "log writer", nullptr);
    g_log.writer_thread = thread;
    return thread ? 1 : 0;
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
    *entry = LogEntry{};
    entry->level = level;
    entry->subsystem = subsystem_copy;
    entry->message = message_copy;
    entry->stream = LOG_STREAM_LOG;
    entry->refs = 2;
    entry->length = message_length;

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
    push_write_locked(entry);
}

void log_stream_write(LogStream stream, const char* data, size_t length)
{
    if (length == 0 || (stream != LOG_STREAM_STDOUT && stream != LOG_STREAM_STDERR)) return;
    StreamState& state = g_log.streams[stream];
    if (state.gone.load()) {
        state.skipped += count_lines(data, length);
        return;
    }
    if (!g_log.started.load()) {
        write_stream_now(stream, data, length);
        return;
    }
    // A stream that takes text, but slower than it comes, would otherwise make the queue grow for
    // as long as the game runs.
    const size_t backlog = state.backlog.fetch_add(length);
    if (backlog > 0 && backlog + length > LOG_STREAM_BACKLOG_BYTES) {
        state.backlog -= length;
        state.behind += count_lines(data, length);
        return;
    }
    char* block = static_cast<char*>(SDL_malloc(sizeof(LogEntry) + length + 1));
    if (!block) {
        state.backlog -= length;
        return;
    }
    LogEntry* item = reinterpret_cast<LogEntry*>(block);
    char* text = block + sizeof(LogEntry);
    std::memcpy(text, data, length);
    text[length] = '\0';
    *item = LogEntry{};
    item->subsystem = "";
    item->message = text;
    item->stream = stream;
    item->refs = 1;
    item->length = length;
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        if (g_log.started.load()) {
            item->ticks = SDL_GetTicks();
            push_write_locked(item);
            return;
        }
    }
    state.backlog -= length;
    SDL_free(block);
    write_stream_now(stream, data, length);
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
    release_list(list);
}

void log_flush_fatal()
{
    if (!g_log.started.load()) return;
    if (!g_log.configured.load()) log_configure();
    log_shutdown();
}

void log_flush_fatal_within(uint32_t budget_ms, const char* subsystem, const char* message, bool to_stderr)
{
    if (!g_log.started.load()) return;
    if (!g_log.configured.load()) log_configure();
    LogEntry* queue = nullptr;
    size_t total = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        queue = g_log.write_head;
        total = g_log.write_pending;
        // Only log_start, which sets started again, frees what is abandoned here.
        g_log.abandoned = g_log.head;
        g_log.abandoned_writes = queue;
        g_log.head = g_log.tail = nullptr;
        g_log.write_head = g_log.write_tail = nullptr;
        g_log.write_pending = 0;
        g_log.started = 0;
        g_log.configured = 0;
        g_log.wake.notify_all();
    }
    // Another writer (the writer thread, or shutdown) finishes the item it is on; from then on this
    // flush is the last writer, and the others find the file closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    std::unique_lock<std::timed_mutex> writing(g_log.writer, std::defer_lock);
    if (!writing.try_lock_until(deadline + std::chrono::milliseconds(LOG_STREAM_STALL_MS))) return;
    // A game that logged without pause while it hung has piled up entries (millions, even walking
    // them takes too long): write what fits in the budget, then say how many are left out, then the
    // message that ends the engine.
    const bool to_stdout = read_flag(&g_log.to_stdout) != 0;
    size_t written = 0;
    for (LogEntry* item = queue; item && std::chrono::steady_clock::now() < deadline; item = item->write_next, written++) {
        write_item_locked(item, to_stdout);
    }
    const size_t skipped = total > written ? total - written : 0;
    // The queue is not freed (it stays reachable as abandoned): the process ends right after, and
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
    // The file first and closed, then the standard streams, which a reader that does not keep up can
    // hold.
    for (const LogEntry* entry = tail; entry; entry = entry->next) write_entry_locked(entry, false);
    write_skipped_notes();
    close_file_locked();
    if (to_stderr && message) {
        char* text = str_printf_alloc("%s\n", message);
        if (text) write_to_stream_locked(LOG_STREAM_STDERR, text, SDL_strlen(text), 1);
        util_free(text);
    }
    if (to_stdout) {
        for (const LogEntry* entry = tail; entry; entry = entry->next) write_entry_locked(entry, true);
    }
}

void log_shutdown()
{
    if (!g_log.started.load()) return;
    log_unfiltered("Engine", "Logging shutting down");
    // The writer thread ends after its item (at most the stall bound); the rest is written here.
    stop_writer_thread();
    LogEntry* list = nullptr;
    LogEntry* queue = nullptr;
    {
        // Stopping under the same lock as the detach: nothing can be appended behind it.
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        list = g_log.head;
        queue = g_log.write_head;
        g_log.head = g_log.tail = nullptr;
        g_log.write_head = g_log.write_tail = nullptr;
        g_log.write_pending = 0;
        g_log.started = 0;
        g_log.configured = 0;
    }
    const bool to_stdout = read_flag(&g_log.to_stdout) != 0;
    while (queue) {
        LogEntry* next = queue->write_next;
        {
            std::lock_guard<std::timed_mutex> writing(g_log.writer);
            write_item_locked(queue, to_stdout);
        }
        release(queue);
        queue = next;
    }
    release_list(list);
    std::lock_guard<std::timed_mutex> writing(g_log.writer);
    write_skipped_notes();
    close_file_locked();
}
