// The engine log. Any thread appends entries (one allocation, one short critical section) to two
// queues: the writer's, which the log's writer thread formats and writes as they come, and the
// console's, which the simulation step detaches each step. Text for standard output or standard
// error (what a game prints, SDL's messages) joins the writer's queue only, so it keeps its order
// with the log's lines. The writer takes what piled up in batches and gathers each batch into one
// buffer per destination: one write for the log file (in the write directory, or at an absolute path
// the command line gave), and what is meant for each standard stream is handed to that stream's own
// writer thread, which writes it as fast as the stream takes it (in pieces of whole lines for a
// pipe). So the log file never waits for a reader:
// a stream that takes text slower than it comes, or for a while none (a pipe nobody reads), holds
// at most LOG_STREAM_BACKLOG_BYTES, text beyond it is dropped and counted until it takes text
// again; one that is closed is given up. The writer's queue is bounded by bytes (later entries are dropped and the
// log file counts them in place), the console's by count (the oldest go, and the console is told
// how many), the log file by log.max_file_mb for one run (later lines are left out and counted at
// its end). Shutdown and fatal exits write what is left on the calling thread and give the streams a
// bounded time to take theirs. The lock is recursive: log_ratelimited holds it across vmx_log_write.
// Cvars: log.filename, log.level, log.filter_subsystems, log.stdout, log.timing, log.level_char,
// log.subsystem, log.stdout_color, log.max_file_mb (registered here); reads game_metadata.gameid and
// .deployment.
#include "engine/log.h"

#include "engine/cvar.h"
#include "engine/fileutil.h"
#include "engine/printable.h"
#include "platform/console.h"
#include "platform/native_fs.h"
#include "platform/shared_object.h"

#include <SDL2/SDL.h>
#include <physfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#ifndef VELMOR_GIT_HASH
#define VELMOR_GIT_HASH "0000000000000000000000000000000000000000"
#endif

namespace {

constexpr const char* kLogVersion = "6.24";
constexpr uint32_t kRateLimit = 30;
// Used when game_metadata.gameid is not registered (its own default).
constexpr const char* kFallbackGameId = "hello-SDL";
// The files the engine itself keeps in logs/: what the game prints (puts.log) and logs (all.log),
// each with the copy the run before left (the first append of a run moves it aside under that name),
// and the console's command history; and its folder of what an error left (exceptions/).
constexpr const char* kEngineLogFiles[] = {"puts.log", "puts.previous.log", "all.log", "all.previous.log",
                                           "console_history.txt"};
constexpr const char kEngineLogFolder[] = "exceptions/";

// A batch: at most this many items taken from the writer's queue at once, and written out as soon as
// a buffer holds this much (a fatal flush checks its budget between batches).
constexpr size_t kBatchItems = 1024;
constexpr size_t kFlushBytes = size_t(256) << 10;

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

// A line of the log's own that stands for more lines than itself (a note that counts the entries
// dropped in its place): where its line end is in the buffer, and how many lines it stands for beyond
// its own.
struct Weight {
    size_t end;
    size_t extra;
};

// What a batch writes to one destination, gathered so that it takes one write. Plain storage (the
// state is never destroyed while a writer may run).
struct OutBuffer {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    // The lines in data, each note counted as the lines it stands for: what a stream that does not
    // take them counts as missed.
    size_t lines = 0;
    Weight* weights = nullptr;   // the notes among them, in order
    size_t weight_count = 0;
    size_t weight_capacity = 0;
};

// One standard stream: what it did since the log started, read without the writer lock by those
// who hand it text (text for a stream given up is counted, not queued), and its own writer thread.
struct StreamState {
    std::atomic<int> gone{0};          // stopped taking text; not tried again
    std::atomic<size_t> skipped{0};    // lines it did not get since then
    std::atomic<size_t> backlog{0};    // bytes handed over for it and not yet written (or dropped)
    std::atomic<size_t> behind{0};     // lines dropped because the backlog was full
    std::atomic<size_t> unwritten{0};  // lines it had not taken when the log shut down
    std::atomic<size_t> in_flight_at_end{0};  // lines of the piece being written when the log shut down: it may have some
    std::atomic<int> behind_said{0};   // the log file said so (under writer)
    // Its writer thread takes queued (swapping buffers, so handing over copies nothing in the common
    // case) and writes it without any lock held. The condition variable is never destroyed (see
    // LogState::wake).
    std::mutex lock;
    std::condition_variable& wake = *new std::condition_variable;
    OutBuffer queued;                  // under lock: handed over, not yet taken
    bool busy = false;                 // under lock: the thread writes what it took
    bool stop = false;                 // under lock: end once everything handed over is written
    bool running = false;              // under lock: the thread has not ended yet
    std::atomic<int> abandon{0};       // end now, leaving what is not written
    std::atomic<SDL_Thread*> thread{nullptr};
    SDL_Thread* lingering = nullptr;   // one that did not end in time at shutdown; joined by log_start
    // What the thread took, and how far it got: changed under lock only (the thread reads the bytes
    // outside it while it writes them), so that whoever ends the log can count what it lacks even
    // while the thread has not run for a while (a loaded machine): every line handed over is written
    // or counted, once.
    OutBuffer writing;                 // under lock: taken by the thread
    size_t writing_done = 0;           // under lock: bytes of it written, or counted as not written
    size_t in_flight = 0;              // under lock: bytes after those the thread is writing now
    bool books_closed = false;         // under lock: the log ended and counted the rest; the thread writes no more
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
    size_t write_bytes = 0;     // bytes of the log entries in it and in the taken list (LOG_WRITE_BACKLOG_BYTES)
    size_t write_dropped = 0;   // entries not queued since the last note that counts them
    size_t console_count = 0;   // entries in the console's queue (LOG_CONSOLE_KEEP)
    size_t console_dropped = 0; // the oldest of them let go since the last take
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
    // The log file, under writer: a regular file below the write directory, or at an absolute path
    // given on the command line (a descriptor of the system's).
    int file_fd = -1;
    // What the writer thread took off its queue at once (a pointer swap, so whoever logs never
    // waits on a walk of it), written a batch at a time; whoever writes next goes on from here.
    LogEntry* taken = nullptr;     // under writer
    size_t taken_pending = 0;      // under writer: items in it
    OutBuffer file_out;            // under writer: the batch's lines for the file
    uint64_t file_bytes = 0;       // under writer: bytes gathered for the file in this run (log.max_file_mb)
    size_t file_left_out = 0;      // under writer: lines left out of it since it reached that bound
    OutBuffer stream_out[3];       // under writer: by LogStream, the batch's text for each standard stream
    StreamState streams[3];        // by LogStream: [LOG_STREAM_STDOUT], [LOG_STREAM_STDERR]
    // Between log_shutdown's detaching everything and its closing the file: a second quit signal's
    // fatal flush may still write its line, before the closing one.
    std::atomic<int> closing{0};
    // Who ended the log, set under writer: 0 nobody yet, 1 log_shutdown (the orderly end), 2 a fatal
    // flush. The first decides; the other writes nothing more.
    std::atomic<int> ended{0};
    // A fatal flush took the log over (1) and has finished (2); log_shutdown, which comes after it
    // on the main thread, waits for it instead of returning while it still writes: what the
    // shutdown tears down next (the file system) is what the flush writes with.
    std::atomic<int> fatal{0};
    char* filename = nullptr;
    char* default_filename = nullptr;       // log.filename's default: the name gameid gives the file
    char* command_line_filename = nullptr;  // the last log.filename the command line gave
    char* level = nullptr;
    char* filter_subsystems = nullptr;
    int32_t to_stdout = 1;
    int32_t timing = 0;
    int32_t level_char = 1;
    int32_t subsystem = 1;
    int32_t stdout_color = 0;
    uint32_t max_file_mb = LOG_FILE_DEFAULT_MAX_MB;
};

LogState g_log;

int32_t read_flag(const int32_t* flag)
{
    return __atomic_load_n(flag, __ATOMIC_RELAXED);
}

uint32_t read_flag_u32(const uint32_t* value)
{
    return __atomic_load_n(value, __ATOMIC_RELAXED);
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

bool file_is_open()
{
    return g_log.file_fd >= 0;
}

// Bytes of data the log file took, or a number below 1 with errno saying why.
long long file_write(const char* data, size_t size)
{
    int error = 0;
    const long long n = platform_write_fd(g_log.file_fd, data, size, &error);
    if (n < 0) errno = error;
    return n;
}

// Forgets the file first (a line logged while it closes cannot come back to it), then closes it.
void file_close()
{
    const int fd = g_log.file_fd;
    g_log.file_fd = -1;
    platform_close_fd(fd);
}

// Why the log file at native (its full path) did not open: error is the system's reason (an errno
// value), or kind what stands at the path when it cannot take the log (with ENXIO: a named pipe
// nothing reads). path is how the log
// names the file, below where (the write directory), or absolute with where NULL. The system says
// "not found" for a file whose folder is missing, as the logs folder is when start-up could not make
// it (a read-only disk): then the folder's own reason is given. The folder is looked for where the
// file goes, not in the search path, which also holds the engine's and the game's directories (the
// engine's own logs/ is no folder of a released game's data directory).
void log_file_open_problem(const char* path, const char* native, const char* where, int error, const char* kind,
                           char* out, size_t size)
{
    if (kind && error == ENXIO) {
        SDL_snprintf(out, size, "it is %s that nothing reads, and opening it would wait until something does. Start "
                     "its reader first, or name a regular file with log.filename", kind);
        return;
    }
    if (kind) {
        SDL_snprintf(out, size, "it is %s, which cannot hold the log. Name a regular file with log.filename, or leave "
                     "it empty for no log file", kind);
        return;
    }
    const char* slash = SDL_strrchr(path, '/');
    const char* native_slash = SDL_strrchr(native, '/');
    if (error == ENOENT && slash && native_slash && native_slash != native) {
        std::string folder(native, size_t(native_slash - native));
        if (!platform_is_directory(folder.c_str())) {
            const std::string shown(path, size_t(slash - path));
            const int problem = platform_make_problem(folder.c_str());
            const char* in = where ? " in " : "";
            if (problem != 0) {
                SDL_snprintf(out, size, "%s: its folder %s/ cannot be made%s%s", platform_error_text(problem),
                             shown.c_str(), in, where ? where : "");
            } else {
                SDL_snprintf(out, size, "its folder %s/ does not exist%s%s", shown.c_str(), in, where ? where : "");
            }
            return;
        }
    }
    SDL_snprintf(out, size, "%s", platform_error_text(error));
}

void say_log_file_failed(const char* path, const char* why)
{
    log_error("Engine", "Failed to open logfile '%s' (%s)", text_shown(path).c_str(), text_shown(why).c_str());
    log_error("Engine", "Continuing on without log file, hoping this log info is going elsewhere, too.");
}

// An absolute log.filename given on the command line: the one running the engine chose the place, as
// a shell's redirection would. The file is made (or emptied) as a log file below the write directory is.
void open_absolute_log_file(const char* path)
{
    int error = 0;
    const char* kind = nullptr;
    // Through links, as a shell's redirection goes.
    const int fd = platform_create_file(path, true, &error, &kind);
    if (fd < 0) {
        char why[768];
        log_file_open_problem(path, path, nullptr, error, kind, why, sizeof why);
        say_log_file_failed(path, why);
        return;
    }
    g_log.file_fd = fd;
    log_info("Engine", "The log file is %s (log.filename, an absolute path given on the command line).", path);
}

// The log goes to the file gameid names instead of the one log.filename named: log.filename then
// says so, for those who read the log's file through it (the development server's /velmor/log/, the
// console).
const char* log_file_fallback()
{
    const char* fallback = g_log.default_filename ? g_log.default_filename : "";
    if (*fallback) cvar_set_unlocked("log.filename", fallback);
    return fallback;
}

void open_log_file()
{
    const char* name = g_log.filename;
    if (!name || !*name || !PHYSFS_isInit()) return;
    // Opening would empty a file of the engine's own, which then moves it aside (or appends to it)
    // in the middle of the run.
    if (log_file_is_engines(name)) {
        const std::string shown = text_shown(name);
        log_warn("Engine", "log.filename '%s' names a file the engine keeps itself in logs/ (puts.log and all.log "
                 "hold what the game prints and logs, puts.previous.log and all.previous.log the run before's, "
                 "console_history.txt the console's commands, exceptions/ what an error left). The log goes to "
                 "logs/%s instead; choose another log.filename.", shown.c_str(),
                 g_log.default_filename ? g_log.default_filename : "");
        name = log_file_fallback();
        if (!*name) return;
    }
    // A run that ends before start-up chose where its files go (no game found, a switch before the
    // game directory) has no place for a log file; its failure says what to do, and nothing else needs
    // saying.
    const char* write_dir = PHYSFS_getWriteDir();
    if (!write_dir) return;
    if (name[0] == '/') {
        if (g_log.command_line_filename && SDL_strcmp(g_log.command_line_filename, name) == 0) {
            open_absolute_log_file(name);
            return;
        }
        // A game's own files travel with it to the player: they must not have the engine make or
        // empty a file anywhere outside the directory its files go to.
        const char* fallback = g_log.default_filename ? g_log.default_filename : "";
        const std::string shown = text_shown(name);
        log_warn("Engine", "log.filename '%s' is an absolute path, which is taken only from the command line "
                 "(--set log.filename %s); from metadata/cvars.txt or user_cvars.txt it names a file below %s. The "
                 "log goes to %slogs/%s instead.", shown.c_str(), shown.c_str(), write_dir, write_dir, fallback);
        name = log_file_fallback();
        if (!*name) return;
    }
    char* path = SDL_strchr(name, '/') ? SDL_strdup(name) : str_printf_alloc("logs/%s", name);
    if (!path) return;
    const size_t dir_length = SDL_strlen(write_dir);
    const std::string native = std::string(write_dir) + (dir_length && write_dir[dir_length - 1] == '/' ? "" : "/") + path;
    char why[768];
    why[0] = '\0';
    // Below the write directory no symbolic link is written through, in the file's place or on the
    // way to it (a game's files must not have the engine empty a file elsewhere).
    if (const size_t link = platform_link_on_path(write_dir, path)) {
        if (path[link] == '\0') {
            SDL_snprintf(why, sizeof why, "it is a symbolic link in %s, which the log is not written through. Move "
                         "the link away, or name another file with log.filename", write_dir);
        } else {
            SDL_snprintf(why, sizeof why, "its folder %.*s is a symbolic link in %s, which the log is not written "
                         "through. Make it a folder, or name another file with log.filename", int(link), path, write_dir);
        }
    } else {
        int error = 0;
        const char* kind = nullptr;
        g_log.file_fd = platform_create_file(native.c_str(), false, &error, &kind);
        if (g_log.file_fd < 0) log_file_open_problem(path, native.c_str(), write_dir, error, kind, why, sizeof why);
    }
    if (why[0]) say_log_file_failed(path, why);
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
            g_log.console_count--;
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
            g_log.write_bytes -= item->block;
            release(item);
            g_log.write_pending--;
        } else {
            g_log.write_tail = item;
            link = &item->write_next;
        }
    }
}

bool out_reserve(OutBuffer* out, size_t more)
{
    if (out->size + more <= out->capacity) return true;
    size_t capacity = out->capacity ? out->capacity : 4096;
    while (capacity < out->size + more) capacity *= 2;
    char* grown = static_cast<char*>(SDL_realloc(out->data, capacity));
    if (!grown) return false;
    out->data = grown;
    out->capacity = capacity;
    return true;
}

// Out of memory, the text is lost (as a log entry that cannot be allocated is).
void out_append(OutBuffer* out, const char* text, size_t length)
{
    if (length == 0 || !out_reserve(out, length)) return;
    std::memcpy(out->data + out->size, text, length);
    out->size += length;
}

void out_append_text(OutBuffer* out, const char* text)
{
    out_append(out, text, SDL_strlen(text));
}

void out_reset(OutBuffer* out)
{
    out->size = 0;
    out->lines = 0;
    out->weight_count = 0;
    // One huge text does not keep its memory for the rest of the run.
    if (out->capacity > 4 * kFlushBytes) {
        SDL_free(out->data);
        out->data = nullptr;
        out->capacity = 0;
    }
    if (out->weight_capacity > 1024) {
        SDL_free(out->weights);
        out->weights = nullptr;
        out->weight_capacity = 0;
    }
}

bool out_reserve_weights(OutBuffer* out, size_t more)
{
    if (out->weight_count + more <= out->weight_capacity) return true;
    size_t capacity = out->weight_capacity ? out->weight_capacity : 16;
    while (capacity < out->weight_count + more) capacity *= 2;
    Weight* grown = static_cast<Weight*>(SDL_realloc(out->weights, capacity * sizeof(Weight)));
    if (!grown) return false;
    out->weights = grown;
    out->weight_capacity = capacity;
    return true;
}

// The line just appended (it ends the buffer) stands for `lines` lines; false when that cannot be
// kept (out of memory), and then the line must not stay in the buffer.
bool out_weigh_last_line(OutBuffer* out, size_t lines)
{
    if (out->size == 0 || out->data[out->size - 1] != '\n') return false;
    if (lines > 1) {
        if (!out_reserve_weights(out, 1)) return false;
        out->weights[out->weight_count++] = Weight{out->size - 1, lines - 1};
    }
    out->lines += lines;
    return true;
}

// Another buffer's text, lines and notes after this one's; false (nothing appended) out of memory.
bool out_append_buffer(OutBuffer* out, const OutBuffer* more)
{
    if (!out_reserve(out, more->size) || !out_reserve_weights(out, more->weight_count)) return false;
    for (size_t i = 0; i < more->weight_count; i++) {
        out->weights[out->weight_count++] = Weight{out->size + more->weights[i].end, more->weights[i].extra};
    }
    std::memcpy(out->data + out->size, more->data, more->size);
    out->size += more->size;
    out->lines += more->lines;
    return true;
}

// A log line without its end: level, time (unless with_time is false), subsystem parts by their
// cvars, then the message.
void append_line(OutBuffer* out, const LogEntry* entry, bool with_time = true)
{
    char prefix[32];
    int length = 0;
    if (read_flag(&g_log.level_char)) length += SDL_snprintf(prefix, sizeof prefix, "%c ", log_level_char(entry->level));
    if (with_time && read_flag(&g_log.timing)) {
        length += SDL_snprintf(prefix + length, sizeof prefix - size_t(length), "%.6u ", entry->ticks / 1000u);
    }
    out_append(out, prefix, size_t(length));
    if (read_flag(&g_log.subsystem)) {
        out_append(out, "[", 1);
        out_append_text(out, entry->subsystem ? entry->subsystem : "???");
        out_append(out, "] ", 2);
    }
    out_append_text(out, entry->message ? entry->message : "(null)");
}

// The batch's lines to the log file, in one write. The caller holds the writer lock.
void write_file_out_locked()
{
    OutBuffer& out = g_log.file_out;
    // A short write is not yet a failure (a disk that fills takes what fits, without a reason): the
    // rest is written again, and a write that takes nothing says why.
    size_t done = 0;
    int error = 0;
    while (file_is_open() && done < out.size) {
        errno = 0;
        const long long n = file_write(out.data + done, out.size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        error = errno;
        // Closed first so the error entry below cannot come back to this file.
        file_close();
        log_error("Engine", "Failed to write log file! Giving up on further logging to this file. (%s)",
                  platform_error_text(error));
    }
    out_reset(&out);
}

// A line of the log's own, to the log file only: what happened to a standard stream, what was
// dropped or left out. Written past the file's bound, which it may be about. The caller holds the
// writer lock.
void write_note_to_file(const char* message)
{
    if (!file_is_open() || LOG_LEVEL_WARN < g_log.threshold.load()) return;
    const LogEntry note{LOG_LEVEL_WARN, 0, "Engine", message, nullptr};
    append_line(&g_log.file_out, &note, false);
    out_append(&g_log.file_out, "\r\n", 2);
}

size_t count_lines(const char* text, size_t length)
{
    size_t lines = 0;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', length - size_t(p - text)))); p++) {
        lines++;
    }
    return lines;
}

// The lines whose line ends are in bytes [from, to) of the buffer, each note as the lines it stands
// for: what a stream that did not take those bytes missed.
size_t out_lines_between(const OutBuffer& out, size_t from, size_t to)
{
    if (to <= from) return 0;
    size_t lines = count_lines(out.data + from, to - from);
    const Weight* begin = out.weights;
    const Weight* end = out.weights + out.weight_count;
    const Weight* first = std::lower_bound(begin, end, from, [](const Weight& w, size_t at) { return w.end < at; });
    for (const Weight* w = first; w != end && w->end < to; w++) lines += w->extra;
    return lines;
}

const char* stream_word(uint32_t stream)
{
    return stream == LOG_STREAM_STDOUT ? "output" : "error";
}

// A standard stream stopped taking text: it is not written to again, the lines it missed are
// counted, and the log file says why. The caller holds the writer lock.
void give_up_stream_locked(uint32_t stream, ConsoleWrite result, size_t missed)
{
    StreamState& state = g_log.streams[stream];
    state.skipped += missed;
    if (state.gone.exchange(1)) return;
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

// Text (lines of it) to a standard stream on the calling thread, unless that was given up: while no
// writer thread of the stream's own runs (before the log's writer starts, after the log shut down).
// The caller holds the writer lock.
void write_to_stream_locked(uint32_t stream, const OutBuffer& out)
{
    StreamState& state = g_log.streams[stream];
    const char* text = out.data;
    const size_t length = out.size;
    if (state.gone.load()) {
        state.skipped += out.lines;
        return;
    }
    // Written past the C library's buffer: its lock may be held by a thread blocked in a print to the
    // same full pipe.
    size_t written = 0;
    const ConsoleWrite result = console_write(stream == LOG_STREAM_STDERR ? CONSOLE_STDERR : CONSOLE_STDOUT, text,
                                              length, LOG_STREAM_STALL_MS, &written);
    if (result == CONSOLE_WRITE_DONE) return;
    // A launcher that never reads the pipe would otherwise hold this writer, and with it the log
    // file, every print of the game and the engine's shutdown, for good. What the stream took ends
    // at a line end (a pipe takes whole lines); the rest it missed.
    give_up_stream_locked(stream, result, out_lines_between(out, written, length));
}

// The batch's text for a standard stream goes to that stream's writer thread, which writes it at the
// stream's pace; while none runs it is written here. The caller holds the writer lock.
void hand_to_stream_locked(uint32_t stream, OutBuffer* out)
{
    if (out->size == 0) return;
    StreamState& state = g_log.streams[stream];
    if (!state.thread.load()) {
        write_to_stream_locked(stream, *out);
        state.backlog -= out->size;
        return;
    }
    std::lock_guard<std::mutex> lock(state.lock);
    if (state.queued.size == 0) {
        std::swap(state.queued, *out);
    } else if (!out_append_buffer(&state.queued, out)) {
        // Out of memory: lost, and counted with what fell behind.
        state.backlog -= out->size;
        state.behind += out->lines;
    }
    state.wake.notify_all();
}

// Everything the batch gathered: the file first, then what each standard stream gets is handed on
// (a slow stream holds back neither the file nor the next batch), then the notes a stream given up
// just now added. The caller holds the writer lock.
void flush_locked()
{
    write_file_out_locked();
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        OutBuffer& out = g_log.stream_out[stream];
        hand_to_stream_locked(stream, &out);
        out_reset(&out);
    }
    write_file_out_locked();
}

// The first time text for a stream was dropped because too much waited for it, the log file says
// so. The caller holds the writer lock.
void say_fell_behind_locked(uint32_t stream)
{
    if (g_log.streams[stream].behind_said.exchange(1)) return;
    char note[200];
    SDL_snprintf(note, sizeof note, "Standard %s fell more than %zu MiB behind: text for it is dropped while it "
                 "catches up.", stream_word(stream), LOG_STREAM_BACKLOG_BYTES >> 20);
    write_note_to_file(note);
}

// Text for a standard stream joins the batch, unless the stream was given up. Its bytes are already
// counted in the stream's backlog.
void gather_stream_text(uint32_t stream, const char* text, size_t length, size_t lines)
{
    StreamState& state = g_log.streams[stream];
    if (state.gone.load()) {
        state.skipped += lines;
        state.backlog -= length;
        return;
    }
    OutBuffer& out = g_log.stream_out[stream];
    out_append(&out, text, length);
    out.lines += lines;
}

// The counts the log file gives at its end: the lines each standard stream did not get, and those
// the file's own bound left out.
void write_closing_notes()
{
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        const StreamState& state = g_log.streams[stream];
        const char* name = stream_word(stream);
        char note[160];
        if (const size_t behind = state.behind.load()) {
            SDL_snprintf(note, sizeof note, "(%zu lines were not written to standard %s: it fell behind.)", behind, name);
            write_note_to_file(note);
        }
        if (const size_t skipped = state.skipped.load()) {
            SDL_snprintf(note, sizeof note, "(%zu lines were not written to standard %s: it stopped taking them.)",
                         skipped, name);
            write_note_to_file(note);
        }
        if (const size_t unwritten = state.unwritten.load()) {
            SDL_snprintf(note, sizeof note, "(%zu lines were not written to standard %s: it had not taken them "
                         "when the engine ended.)", unwritten, name);
            write_note_to_file(note);
        }
        if (const size_t in_flight = state.in_flight_at_end.load()) {
            SDL_snprintf(note, sizeof note, "(%zu more lines were being written to standard %s when the engine "
                         "ended: it may have taken some of them.)", in_flight, name);
            write_note_to_file(note);
        }
    }
    if (g_log.file_left_out > 0) {
        char note[200];
        SDL_snprintf(note, sizeof note, "(%zu log lines were left out of this file: it had reached %u MB, what one "
                     "run writes to it (log.max_file_mb).)", g_log.file_left_out, read_flag_u32(&g_log.max_file_mb));
        write_note_to_file(note);
    }
}

enum GatherTo : unsigned {
    GATHER_FILE = 1,      // the log file, within its bound for the run
    GATHER_STDOUT = 2,    // standard output, within its backlog bound
    GATHER_CLOSING = 4,   // with GATHER_FILE: a closing line, written past the file's bound too
};

// A log line for the file, unless the file reached what one run writes to it: then the lines are
// counted instead, after a note that says so. The caller holds the writer lock.
void gather_file_line(const LogEntry* entry, bool closing)
{
    OutBuffer& out = g_log.file_out;
    const size_t before = out.size;
    append_line(&out, entry);
    out_append(&out, "\r\n", 2);
    const size_t length = out.size - before;
    const uint64_t limit = log_file_limit_bytes();
    if (!closing && limit > 0 && g_log.file_bytes + length > limit) {
        out.size = before;
        // A note that counts entries dropped in its place stands for those.
        const bool first = g_log.file_left_out == 0;
        g_log.file_left_out += entry->dropped > 0 ? entry->dropped : 1;
        if (first) {
            char note[280];
            SDL_snprintf(note, sizeof note, "This log file reached %u MB, what one run writes to it (log.max_file_mb): "
                         "the lines logged from now on are left out of it, and counted at its end. Standard output "
                         "and the console still get them.", read_flag_u32(&g_log.max_file_mb));
            write_note_to_file(note);
        }
        return;
    }
    g_log.file_bytes += length;
}

// One entry joins the batch: the log file and standard output, as `to` says. The caller holds the
// writer lock.
void gather_entry(const LogEntry* entry, unsigned to)
{
    if ((to & GATHER_FILE) && file_is_open()) gather_file_line(entry, (to & GATHER_CLOSING) != 0);
    if (!(to & GATHER_STDOUT)) return;
    // log.stdout as it was when the line was logged: turning it off leaves out the lines logged after
    // the change, whenever the writer gets to them. The log's own lines follow it as it is now.
    const bool wanted = entry->stdout_when_logged >= 0 ? entry->stdout_when_logged != 0
                                                       : read_flag(&g_log.to_stdout) != 0;
    if (!wanted) return;
    StreamState& state = g_log.streams[LOG_STREAM_STDOUT];
    // A note of the log's own that counts entries dropped in its place stands for those: when
    // standard output does not get the note, its count of what it missed takes them in (as the log
    // file's count of what its bound left out does).
    const size_t stands_for = entry->dropped > 0 ? entry->dropped : 1;
    if (state.gone.load()) {
        state.skipped += stands_for;
        return;
    }
    OutBuffer& out = g_log.stream_out[LOG_STREAM_STDOUT];
    const size_t before = out.size;
    const LevelInfo* info = level_info(entry->level);
    const bool colour = read_flag(&g_log.stdout_color) && info && info->colour;
    if (colour) {
        char escape[16];
        out_append(&out, escape, size_t(SDL_snprintf(escape, sizeof escape, "\x1b[%dm", info->colour)));
    }
    append_line(&out, entry);
    if (colour) out_append(&out, "\x1b[m", 3);
    out_append(&out, "\n", 1);
    // A stream slower than the log gets what it can take: beyond the bound its lines are dropped
    // (and counted) until it catches up. What its writer has not written when it stops is counted by
    // the line ends in it, a note weighed as the lines it stands for (a note that cannot be weighed,
    // out of memory, is dropped and counted here).
    const size_t length = out.size - before;
    const size_t backlog = state.backlog.fetch_add(length);
    const bool full = backlog > 0 && backlog + length > LOG_STREAM_BACKLOG_BYTES;
    if (full || !out_weigh_last_line(&out, stands_for)) {
        state.backlog -= length;
        out.size = before;
        state.behind += stands_for;
        if (full) say_fell_behind_locked(LOG_STREAM_STDOUT);
    }
}

// One item of the writer's queue joins the batch; a full buffer writes the batch so far. The caller
// holds the writer lock.
void gather_item(const LogEntry* item)
{
    if (item->stream == LOG_STREAM_LOG) {
        gather_entry(item, GATHER_FILE | GATHER_STDOUT);
    } else {
        if (g_log.streams[item->stream].behind.load() > 0) say_fell_behind_locked(item->stream);
        gather_stream_text(item->stream, item->message, item->length, count_lines(item->message, item->length));
    }
    if (g_log.file_out.size >= kFlushBytes || g_log.stream_out[LOG_STREAM_STDOUT].size >= kFlushBytes ||
        g_log.stream_out[LOG_STREAM_STDERR].size >= kFlushBytes) {
        flush_locked();
    }
}

void close_file_locked()
{
    flush_locked();
    file_close();
}

// A stream writer waiting for its stream looks this often whether it was told to end.
constexpr uint32_t kStreamSliceMs = 50;
// How long the message that ends the engine may wait for standard error to take it.
constexpr uint32_t kStderrSayMs = 100;
// How long ending a stream writer waits for it to leave the write it is in.
constexpr uint32_t kStreamEndMs = 200;
// What a stream writer hands the stream in one go (a pipe's atomic write): a slow reader takes that
// much in a few tens of milliseconds, so the writer soon sees that it was told to end.
constexpr size_t kStreamPieceBytes = 4096;

// Writes what the stream's writer took, as fast as the stream takes it, for as long as it takes: a
// reader that takes nothing for a while (a slow one: a pipe frees room a page at a time; one that
// pauses; one that never reads) holds back only this thread, and what waits for it is bounded by
// the backlog. Only a stream that is closed (or failing) is given up; told to end (the log shutting
// down), the writer stops within a slice and counts what it leaves. Its progress is kept under the
// stream's lock, a piece at a time: when the log ends before this thread got to run again (a loaded
// machine), the log counts what is left itself, and this thread then writes and counts nothing more.
void write_taken(uint32_t stream)
{
    StreamState& state = g_log.streams[stream];
    const OutBuffer& out = state.writing;   // stays as it is until this thread takes the next
    const ConsoleStream console = stream == LOG_STREAM_STDERR ? CONSOLE_STDERR : CONSOLE_STDOUT;
    ConsoleWrite result = CONSOLE_WRITE_DONE;
    for (;;) {
        size_t done = 0;
        size_t piece = 0;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            done = state.writing_done;
            if (done >= out.size || state.abandon.load() || state.books_closed) break;
            // A piece at a time, ending at a line end where one is within it: a stream that keeps
            // taking text slowly would otherwise keep this call going past the log's end.
            piece = out.size - done;
            if (piece > kStreamPieceBytes) {
                piece = kStreamPieceBytes;
                if (const void* line_end = memrchr(out.data + done, '\n', piece)) {
                    piece = size_t(static_cast<const char*>(line_end) - (out.data + done)) + 1;
                }
            }
            state.in_flight = piece;
        }
        size_t written = 0;
        result = console_write(console, out.data + done, piece, kStreamSliceMs, &written);
        {
            std::lock_guard<std::mutex> lock(state.lock);
            state.in_flight = 0;
            // Once the books are closed the log counted this piece already.
            if (state.books_closed) break;
            state.writing_done = done + written;
            state.backlog -= written;
        }
        if (result == CONSOLE_WRITE_CLOSED) break;
    }
    // What the stream took ends at a line end (a pipe takes whole lines); the rest it missed.
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.books_closed || state.writing_done >= out.size) return;
        const size_t missed = out_lines_between(out, state.writing_done, out.size);
        state.backlog -= out.size - state.writing_done;
        state.writing_done = out.size;
        closed = result == CONSOLE_WRITE_CLOSED;
        if (closed) state.skipped += missed;
        else state.unwritten += missed;
    }
    if (closed) {
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        give_up_stream_locked(stream, CONSOLE_WRITE_CLOSED, 0);
        write_file_out_locked();
    }
}

// The log's own threads (its writers, and whoever runs a fatal flush): they write the log's last
// lines and never wait for its end.
thread_local bool t_log_thread = false;

// A fatal flush has taken the log over and the process ends once it is written (the quit watchdog's
// forced end): a line logged now could neither be written nor counted, so a thread other than the
// log's own waits here for the end instead of going on as if its line were logged, as a game whose
// tick logs on would otherwise go on to act (write a file, answer a peer) after its lost lines. An
// orderly end that closed the log first lets it go on.
void wait_out_forced_end()
{
    if (t_log_thread) return;
    while (g_log.fatal.load() != 0 && g_log.ended.load() != 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A standard stream's writer thread: takes what was handed over and writes it, until told to end.
int SDLCALL stream_writer_main(void* data)
{
    t_log_thread = true;
    const uint32_t stream = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    StreamState& state = g_log.streams[stream];
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state.lock);
            out_reset(&state.writing);
            state.writing_done = 0;
            state.busy = false;
            state.wake.notify_all();
            state.wake.wait(lock, [&] { return state.queued.size > 0 || state.stop || state.abandon.load(); });
            if (state.abandon.load() || state.books_closed || state.queued.size == 0) break;
            std::swap(state.queued, state.writing);
            state.busy = true;
            if (state.gone.load()) {
                // Given up after this was handed over.
                state.skipped += state.writing.lines;
                state.backlog -= state.writing.size;
                state.writing_done = state.writing.size;
                continue;
            }
        }
        write_taken(stream);
    }
    std::lock_guard<std::mutex> lock(state.lock);
    state.running = false;
    state.wake.notify_all();
    return 0;
}

// The log ends: what the stream's writer was handed and has not written is counted now, whether or
// not the thread runs again (it writes nothing more). The piece it is writing at this moment may yet
// reach the stream: counted apart. Under the stream's lock.
void close_books_locked(StreamState& state)
{
    state.books_closed = true;
    state.unwritten += state.queued.lines;
    state.backlog -= state.queued.size;
    out_reset(&state.queued);
    const OutBuffer& out = state.writing;
    if (state.writing_done >= out.size) return;
    const size_t flight_end = std::min(out.size, state.writing_done + state.in_flight);
    state.in_flight_at_end += out_lines_between(out, state.writing_done, flight_end);
    state.unwritten += out_lines_between(out, flight_end, out.size);
    state.backlog -= out.size - state.writing_done;
    state.writing_done = out.size;
}

bool start_stream_writers()
{
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        StreamState& state = g_log.streams[stream];
        if (state.thread.load()) continue;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            state.stop = false;
            state.abandon = 0;
            state.books_closed = false;
            state.writing_done = 0;
            state.in_flight = 0;
            state.running = true;
        }
        SDL_Thread* thread = SDL_CreateThread(stream_writer_main, stream == LOG_STREAM_STDOUT ? "stdout writer" : "stderr writer",
                                              reinterpret_cast<void*>(uintptr_t(stream)));
        if (!thread) {
            std::lock_guard<std::mutex> lock(state.lock);
            state.running = false;
            return false;
        }
        state.thread = thread;
    }
    return true;
}

// Waits until each stream's writer has written what it was handed, or until the deadline.
void wait_streams_written(std::chrono::steady_clock::time_point deadline)
{
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        StreamState& state = g_log.streams[stream];
        if (!state.thread.load()) continue;
        std::unique_lock<std::mutex> lock(state.lock);
        state.wake.wait_until(lock, deadline, [&] { return !state.running || (state.queued.size == 0 && !state.busy); });
    }
}

// Ends the stream writers: each writes what it was handed until the deadline, then stops, and what
// it has not written is counted, also when the thread does not get to run in time (a loaded
// machine) or is stuck inside a write (a terminal whose output was suspended): such a one is left to
// end by itself; the next log_start waits for it.
void end_stream_writers(std::chrono::steady_clock::time_point deadline)
{
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        StreamState& state = g_log.streams[stream];
        if (!state.thread.load()) continue;
        std::lock_guard<std::mutex> lock(state.lock);
        state.stop = true;
        state.wake.notify_all();
    }
    wait_streams_written(deadline);
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        StreamState& state = g_log.streams[stream];
        SDL_Thread* thread = state.thread.exchange(nullptr);
        if (!thread) continue;
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(state.lock);
            state.abandon = 1;
            state.wake.notify_all();
            ended = state.wake.wait_for(lock, std::chrono::milliseconds(kStreamEndMs), [&] { return !state.running; });
            // What it was handed and never wrote.
            close_books_locked(state);
        }
        if (ended) SDL_WaitThread(thread, nullptr);
        else state.lingering = thread;
    }
}

// Up to kBatchItems items off the front of the taken list, linked by write_next; their count and
// the bytes of their log entries. Under the writer lock.
LogEntry* next_batch_locked(size_t* count, size_t* bytes)
{
    LogEntry* batch = g_log.taken;
    *count = 0;
    *bytes = 0;
    if (!batch) return nullptr;
    LogEntry* last = batch;
    for (;;) {
        (*count)++;
        *bytes += last->block;
        if (!last->write_next || *count == kBatchItems) break;
        last = last->write_next;
    }
    g_log.taken = last->write_next;
    g_log.taken_pending -= *count;
    last->write_next = nullptr;
    return batch;
}

// A written batch makes room under the bound. Under the mutex; nothing to do once a fatal flush or
// shutdown has reset the count.
void batch_done_locked(size_t bytes)
{
    if (g_log.started.load() && g_log.write_bytes >= bytes) g_log.write_bytes -= bytes;
}

// Both queues empty and their counts zero, once their items were handed on or freed. Under the
// mutex.
void forget_queues_locked()
{
    g_log.head = g_log.tail = nullptr;
    g_log.write_head = g_log.write_tail = nullptr;
    g_log.write_pending = 0;
    g_log.write_bytes = 0;
    g_log.write_dropped = 0;
    g_log.console_count = 0;
    g_log.console_dropped = 0;
}

void push_write_locked(LogEntry* item)
{
    if (g_log.write_tail) g_log.write_tail->write_next = item;
    else g_log.write_head = item;
    g_log.write_tail = item;
    g_log.write_pending++;
    g_log.write_bytes += item->block;
    if (g_log.writer_waiting) g_log.wake.notify_one();
}

// A log entry of the log's own for one queue: a count of what the writer's dropped, or of what the
// console's let go.
LogEntry* make_note_entry(uint32_t level, const char* message)
{
    const size_t length = SDL_strlen(message);
    const size_t block = sizeof(LogEntry) + sizeof "Engine" + length + 1;
    char* memory = static_cast<char*>(SDL_malloc(block));
    if (!memory) return nullptr;
    LogEntry* note = reinterpret_cast<LogEntry*>(memory);
    char* subsystem = memory + sizeof(LogEntry);
    char* text = subsystem + sizeof "Engine";
    std::memcpy(subsystem, "Engine", sizeof "Engine");
    std::memcpy(text, message, length + 1);
    *note = LogEntry{};
    note->level = level;
    note->ticks = SDL_GetTicks();
    note->subsystem = subsystem;
    note->message = text;
    note->stream = LOG_STREAM_LOG;
    note->refs = 1;
    note->length = length;
    note->block = block;
    return note;
}

void format_dropped_note(char* note, size_t size, size_t dropped)
{
    SDL_snprintf(note, size, "(%zu log lines were dropped here: they were logged faster than the log could write "
                 "them, more than %zu MiB waited.)", dropped, LOG_WRITE_BACKLOG_BYTES >> 20);
}

// Where entries were dropped, the log says how many, in their place. Under the mutex.
void push_dropped_note_locked()
{
    if (g_log.write_dropped == 0) return;
    char text[200];
    format_dropped_note(text, sizeof text, g_log.write_dropped);
    LogEntry* note = make_note_entry(LOG_LEVEL_WARN, text);
    if (!note) return;   // said with a later entry
    note->dropped = g_log.write_dropped;
    g_log.write_dropped = 0;
    push_write_locked(note);
}

// Writes a batch (linked by write_next); the caller, which holds the writer lock, lets go of the
// items once it released the lock.
void write_batch_locked(const LogEntry* batch)
{
    for (const LogEntry* item = batch; item; item = item->write_next) gather_item(item);
    flush_locked();
}

// The writer thread: takes what piled up in one step and writes it a batch at a time, letting go
// of the writer lock between batches, so a fatal flush waits for one batch at most and then finds
// everything not yet written (the taken list, then the queue) in order.
int SDLCALL writer_main(void*)
{
    t_log_thread = true;
    for (;;) {
        {
            std::unique_lock<std::recursive_mutex> lock(g_log.mutex);
            while (!g_log.writer_stop && g_log.started.load() && !g_log.write_head && !g_log.taken) {
                g_log.writer_waiting = true;
                g_log.wake.wait_for(lock, std::chrono::milliseconds(250));
                g_log.writer_waiting = false;
            }
            if (g_log.writer_stop || !g_log.started.load()) break;
        }
        LogEntry* batch = nullptr;
        size_t count = 0;
        size_t bytes = 0;
        {
            std::lock_guard<std::timed_mutex> writing(g_log.writer);
            {
                // A fatal flush that came first has written what was taken, and ended the log.
                std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
                if (g_log.writer_stop || !g_log.started.load()) break;
                if (!g_log.taken) {
                    g_log.taken = g_log.write_head;
                    g_log.taken_pending = g_log.write_pending;
                    g_log.write_head = g_log.write_tail = nullptr;
                    g_log.write_pending = 0;
                }
            }
            batch = next_batch_locked(&count, &bytes);
            write_batch_locked(batch);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
            batch_done_locked(bytes);
        }
        release_writes(batch);
    }
    return 0;
}

// Ends the writer thread once it is done with the batch it is on (at most the stall bound for each
// stream).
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
    OutBuffer text;
    text.data = const_cast<char*>(data);
    text.size = text.capacity = length;
    text.lines = count_lines(data, length);
    write_to_stream_locked(stream, text);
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

uint64_t log_file_limit_bytes()
{
    return uint64_t(read_flag_u32(&g_log.max_file_mb)) << 20;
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
    // shut down is stopped here, and so are the stream writers.
    stop_writer_thread();
    end_stream_writers(std::chrono::steady_clock::now());
    for (StreamState& stream : g_log.streams) {
        if (stream.lingering) SDL_WaitThread(stream.lingering, nullptr);
        stream.lingering = nullptr;
    }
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
        forget_queues_locked();
        g_log.threshold = LOG_LEVEL_DEBUG;
        g_log.started = 1;
    }
    {
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        // What a writer had taken and a fatal flush left.
        release_writes(g_log.taken);
        g_log.taken = nullptr;
        g_log.taken_pending = 0;
        for (StreamState& stream : g_log.streams) {
            stream.gone = 0;
            stream.skipped = 0;
            stream.backlog = 0;
            stream.behind = 0;
            stream.unwritten = 0;
            stream.in_flight_at_end = 0;
            stream.behind_said = 0;
        }
        g_log.file_bytes = 0;
        g_log.file_left_out = 0;
        g_log.closing = 0;
        g_log.ended = 0;
        g_log.fatal = 0;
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

bool log_register_bound_cvars()
{
    if (cvar_lookup("log.max_file_mb", nullptr, nullptr)) return true;
    return cvar_register_uint_bounded("log.max_file_mb",
                                      "Most MB one run writes to each log file (this log, logs/puts.log, logs/all.log); "
                                      "what comes after is left out and counted. 0: no bound",
                                      &g_log.max_file_mb, LOG_FILE_DEFAULT_MAX_MB, 0, LOG_FILE_MAX_MB_LIMIT);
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
    char* default_filename = log_file_name_for_game(gameid ? gameid : kFallbackGameId);
    char* plain_filename = str_printf_alloc("%s.log", gameid ? gameid : kFallbackGameId);
    SDL_free(gameid);
    if (!default_filename || !plain_filename) {
        SDL_free(default_filename);
        util_free(plain_filename);
        SDL_OutOfMemory();
        return 0;
    }
    const bool renamed = SDL_strcmp(default_filename, plain_filename) != 0;
    const bool engines = log_file_is_engines(plain_filename);
    util_free(plain_filename);
    const char* default_level = deployment ? "info" : "debug";
    bool ok = cvar_register_string("log.filename", "filename to write log data to", &g_log.filename, default_filename);
    SDL_free(g_log.default_filename);
    g_log.default_filename = default_filename;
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
    ok = ok && log_register_bound_cvars();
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
        log_error("Engine", "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", text_shown(g_log.level).c_str(),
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

    // The id names the file when nothing else does: said when it could not be taken as it is.
    if (renamed && engines && g_log.filename && SDL_strcmp(g_log.filename, default_filename) == 0) {
        log_info("Engine", "The log file is logs/%s: gameid (metadata/game_metadata.txt) names it, and logs/%.*s.log is "
                 "a file the engine keeps itself (logs/puts.log and logs/all.log hold what the game prints and logs, "
                 "puts.previous.log and all.previous.log the run before's), so _ was added to the name. Change gameid "
                 "to choose another name.", default_filename, int(SDL_strlen(default_filename) - 5), default_filename);
    } else if (renamed && g_log.filename && SDL_strcmp(g_log.filename, default_filename) == 0) {
        log_info("Engine", "The log file is logs/%s: gameid (metadata/game_metadata.txt) names it, and a file name "
                 "in logs/ holds no /, \\ or control characters and begins with no dot, so those became _ (an "
                 "empty gameid gives _; a name is cut at 255 bytes). Change gameid to choose another name.",
                 default_filename);
    }
    open_log_file();

    std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
    g_log.configured = 1;
    prune_pending_locked();
    return 1;
}

void log_filename_given_on_command_line(const char* value)
{
    SDL_free(g_log.command_line_filename);
    g_log.command_line_filename = value ? SDL_strdup(value) : nullptr;
}

char* log_file_name_for_game(const char* gameid)
{
    constexpr size_t kNameMax = 255;  // bytes of one file name on Linux file systems
    constexpr size_t kSuffix = 4;     // ".log"
    std::string name(gameid ? gameid : "");
    if (name.size() > kNameMax - kSuffix) {
        size_t cut = kNameMax - kSuffix;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;  // not inside a character
        name.resize(cut);
    }
    bool leading = true;
    for (char& c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F || (leading && c == '.')) c = '_';
        leading = leading && byte == '.';
    }
    if (name.empty()) name.push_back('_');
    name += ".log";
    if (log_file_is_engines(name.c_str())) {
        name.resize(name.size() - kSuffix);
        name += "_.log";
    }
    return SDL_strdup(name.c_str());
}

bool log_file_is_engines(const char* name)
{
    if (!name || name[0] == '/') return false;
    // The path the file system opens: a name without / is in logs/; runs of / count as one, and a
    // / at the end as none.
    std::string path = SDL_strchr(name, '/') ? "" : "logs/";
    for (const char* p = name; *p; p++) {
        if (*p != '/' || path.empty() || path.back() != '/') path.push_back(*p);
    }
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.compare(0, 5, "logs/") != 0) return false;
    const std::string leaf = path.substr(5);
    for (const char* file : kEngineLogFiles) {
        if (leaf == file) return true;
    }
    return leaf.compare(0, sizeof kEngineLogFolder - 1, kEngineLogFolder) == 0 || leaf + "/" == kEngineLogFolder;
}

int log_writer_start()
{
    if (g_log.writer_thread.load()) return 1;
    if (!g_log.started.load() || !g_log.configured.load()) return 0;
    if (!start_stream_writers()) return 0;
    SDL_Thread* thread = SDL_CreateThread(writer_main, "log writer", nullptr);
    g_log.writer_thread = thread;
    return thread ? 1 : 0;
}

size_t log_entry_keep(const char* text, size_t length)
{
    if (length <= LOG_ENTRY_MAX_BYTES) return length;
    // Room for the note, so the cut text with its note is within the bound (and is not cut again);
    // cut where a character begins.
    size_t keep = LOG_ENTRY_MAX_BYTES - LOG_ENTRY_NOTE_BYTES;
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; back++) keep--;
    return keep;
}

size_t log_entry_note(char* out, size_t size, size_t left_out)
{
    const int n = SDL_snprintf(out, size, " ... (%zu more bytes left out: a log entry holds at most %zu KiB.)", left_out,
                               LOG_ENTRY_MAX_BYTES >> 10);
    return n < 0 ? 0 : std::min(size_t(n), size - 1);
}

void vmx_log_write(const char* subsystem, uint32_t level, const char* message)
{
    if (!message) message = "(null)";
    log_write_text(subsystem, level, message, SDL_strlen(message));
}

void log_write_text(const char* subsystem, uint32_t level, const char* text, size_t length)
{
    if (!g_log.started.load()) {
        wait_out_forced_end();
        return;
    }
    if (!subsystem) subsystem = "???";
    if (g_log.configured.load() && (level < g_log.threshold.load() || is_filtered(subsystem))) return;
    if (!text) {
        text = "(null)";
        length = 6;
    }
    // One huge text (a game that puts a 50 MB String) would otherwise cost the tick, the writer, the
    // console and memory in proportion to its size: what follows the bound is left out, and the entry
    // says how much.
    const size_t keep = log_entry_keep(text, length);
    char note[LOG_ENTRY_NOTE_BYTES];
    const size_t note_length = keep < length ? log_entry_note(note, sizeof note, length - keep) : 0;
    const size_t subsystem_length = SDL_strlen(subsystem);
    const size_t block_size = sizeof(LogEntry) + subsystem_length + keep + note_length + 2;
    char* block = static_cast<char*>(SDL_malloc(block_size));
    if (!block) return;
    LogEntry* entry = reinterpret_cast<LogEntry*>(block);
    char* subsystem_copy = block + sizeof(LogEntry);
    char* message_copy = subsystem_copy + subsystem_length + 1;
    std::memcpy(subsystem_copy, subsystem, subsystem_length + 1);
    // Entries are NUL-ended texts: a NUL inside the text is left out.
    size_t message_length = 0;
    for (size_t at = 0; at < keep;) {
        const void* nul = std::memchr(text + at, '\0', keep - at);
        const size_t run = nul ? size_t(static_cast<const char*>(nul) - (text + at)) : keep - at;
        std::memcpy(message_copy + message_length, text + at, run);
        message_length += run;
        at += run + (nul ? 1 : 0);
    }
    std::memcpy(message_copy + message_length, note, note_length);
    message_length += note_length;
    message_copy[message_length] = '\0';
    *entry = LogEntry{};
    entry->level = level;
    entry->subsystem = subsystem_copy;
    entry->message = message_copy;
    entry->stream = LOG_STREAM_LOG;
    entry->length = message_length;
    entry->block = block_size;
    if (g_log.configured.load()) entry->stdout_when_logged = read_flag(&g_log.to_stdout) != 0 ? 1 : 0;

    std::unique_lock<std::recursive_mutex> lock(g_log.mutex);
    if (!g_log.started.load()) {
        lock.unlock();
        SDL_free(block);
        wait_out_forced_end();
        return;
    }
    // Stamped under the lock so ticks never decrease along the list.
    entry->ticks = SDL_GetTicks();
    // A game that logs faster than the writer writes would otherwise grow its queue without end;
    // waiting for room instead would stall the tick. One entry larger than the bound still goes
    // when nothing waits.
    const bool to_writer = g_log.write_bytes == 0 || g_log.write_bytes + entry->block <= LOG_WRITE_BACKLOG_BYTES;
    entry->refs = to_writer ? 2 : 1;
    if (g_log.tail) g_log.tail->next = entry;
    else g_log.head = entry;
    g_log.tail = entry;
    // A tick that never returns never takes the console's queue: only the newest entries wait.
    if (++g_log.console_count > LOG_CONSOLE_KEEP) {
        LogEntry* oldest = g_log.head;
        g_log.head = oldest->next;
        g_log.console_count--;
        g_log.console_dropped++;
        release(oldest);
    }
    if (!to_writer) {
        g_log.write_dropped++;
        return;
    }
    push_dropped_note_locked();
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
        wait_out_forced_end();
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
        state.behind += count_lines(data, length);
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
    wait_out_forced_end();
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
    size_t dropped = 0;
    LogEntry* list = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        list = g_log.head;
        g_log.head = g_log.tail = nullptr;
        g_log.console_count = 0;
        dropped = g_log.console_dropped;
        g_log.console_dropped = 0;
    }
    if (dropped == 0) return list;
    char text[200];
    SDL_snprintf(text, sizeof text, "(%zu earlier log lines are not shown here: the console gets the last %zu logged "
                 "in one tick. The log file has them.)", dropped, LOG_CONSOLE_KEEP);
    LogEntry* note = make_note_entry(LOG_LEVEL_WARN, text);
    if (!note) return list;
    note->next = list;
    return note;
}

void log_write_entries(const LogEntry* list)
{
    std::lock_guard<std::timed_mutex> writing(g_log.writer);
    for (const LogEntry* entry = list; entry; entry = entry->next) gather_item(entry);
    flush_locked();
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

// The message that ends the engine, on standard error, written past the C library's buffer (and
// past the stream's writer, which may be stuck behind a reader that does not read): at once, for
// whoever sent the quit signals, or because there is no log to take it.
static void say_on_stderr(const char* message)
{
    if (!message) return;
    char* text = str_printf_alloc("%s\n", message);
    if (!text) return;
    console_write(CONSOLE_STDERR, text, SDL_strlen(text), kStderrSayMs);
    util_free(text);
}

bool log_flush_fatal_within(uint32_t budget_ms, const char* subsystem, const char* message, bool to_stderr)
{
    t_log_thread = true;
    LogEntry* queue = nullptr;
    size_t total = 0;
    size_t dropped = 0;
    bool configured = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_log.mutex);
        // While log_shutdown waits for the standard streams (a second quit signal then), its file is
        // still open: this line goes in before the closing one.
        if (!g_log.started.load() && !g_log.closing.load()) {
            if (g_log.ended.load() == 1) return false;
            say_on_stderr(message);
            return true;
        }
        // The log is configured on the main thread only (it registers cvars, opens the file in the
        // write directory start-up sets up): before that, the lines go to standard output as they are.
        configured = g_log.configured.load() != 0;
        queue = g_log.write_head;
        total = g_log.write_pending;
        dropped = g_log.write_dropped;
        // Only log_start, which sets started again, frees what is abandoned here.
        g_log.abandoned = g_log.head;
        g_log.abandoned_writes = queue;
        forget_queues_locked();
        if (g_log.started.load()) g_log.fatal = 1;
        g_log.started = 0;
        g_log.configured = 0;
        g_log.wake.notify_all();
    }
    // Whatever way this ends, log_shutdown no longer waits for it.
    struct Done {
        ~Done() { g_log.fatal = 2; }
    } done;
    if (!configured) to_stderr = true;
    // This flush ends the log, unless the orderly end was closing it already (decided below).
    const bool said = to_stderr && g_log.fatal.load() == 1;
    if (said) say_on_stderr(message);
    // Another writer (the writer thread, or shutdown) finishes the batch it is on; from then on this
    // flush is the last writer, and the others find the file closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    std::unique_lock<std::timed_mutex> writing(g_log.writer, std::defer_lock);
    if (!writing.try_lock_until(deadline + std::chrono::milliseconds(LOG_STREAM_STALL_MS))) {
        if (to_stderr && !said) say_on_stderr(message);
        return true;
    }
    // The orderly end closed the log while this waited: it has every line, and ends the process.
    if (g_log.ended.load() == 1) return false;
    g_log.ended = 2;
    if (to_stderr && !said) say_on_stderr(message);
    // A game that logged without pause while it hung has piled up entries: write what fits in the
    // budget, a batch at a time (what the writer had taken first, then its queue), then say how many
    // are left out, then the message that ends the engine. The taken list stays reachable from the
    // state, the queue as abandoned.
    total += g_log.taken_pending;
    size_t written = 0;
    const LogEntry* item = g_log.taken ? g_log.taken : queue;
    bool in_taken = g_log.taken != nullptr;
    while (item && std::chrono::steady_clock::now() < deadline) {
        for (size_t n = 0; item && n < kBatchItems; n++, written++) {
            gather_item(item);
            item = item->write_next;
            if (!item && in_taken) {
                item = queue;
                in_taken = false;
            }
        }
        flush_locked();
    }
    const size_t skipped = total > written ? total - written : 0;
    // The queue is not freed (it stays reachable as abandoned): the process ends right after, and
    // freeing millions of entries would take longer than writing the last lines.
    const uint32_t now = SDL_GetTicks();
    char skipped_note[96];
    SDL_snprintf(skipped_note, sizeof skipped_note, "(%zu more log entries were not written: the engine was ending.)",
                 skipped);
    char dropped_note[200];
    format_dropped_note(dropped_note, sizeof dropped_note, dropped);
    LogEntry last[4] = {
        {LOG_LEVEL_UNFILTERED, now, "Engine", skipped_note, nullptr},
        {LOG_LEVEL_WARN, now, "Engine", dropped_note, nullptr},
        {LOG_LEVEL_ERROR, now, subsystem ? subsystem : "???", message ? message : "(null)", nullptr},
        {LOG_LEVEL_UNFILTERED, now, "Engine", "Logging shutting down", nullptr},
    };
    // Only the notes that have something to count.
    LogEntry* tail = &last[2];
    last[2].next = &last[3];
    if (dropped > 0) {
        last[1].next = tail;
        tail = &last[1];
    }
    if (skipped > 0) {
        last[0].next = tail;
        tail = &last[0];
    }
    // The notes that count what the file lacks go to the file, and every last line to standard output,
    // which gets what is left of the time to take it; then the file counts what standard output did
    // not take, ends with the message and closes.
    last[0].dropped = skipped;
    last[1].dropped = dropped;
    for (const LogEntry* entry = tail; entry; entry = entry->next) {
        if (entry != &last[2] && entry != &last[3]) gather_entry(entry, GATHER_FILE | GATHER_CLOSING);
        gather_entry(entry, GATHER_STDOUT);
    }
    flush_locked();
    wait_streams_written(deadline + std::chrono::milliseconds(LOG_STREAM_CLOSE_MS));
    for (uint32_t stream : {LOG_STREAM_STDOUT, LOG_STREAM_STDERR}) {
        StreamState& state = g_log.streams[stream];
        if (!state.thread.load()) continue;
        std::lock_guard<std::mutex> lock(state.lock);
        state.abandon = 1;
        state.wake.notify_all();
        close_books_locked(state);
    }
    write_closing_notes();
    gather_entry(&last[2], GATHER_FILE | GATHER_CLOSING);
    gather_entry(&last[3], GATHER_FILE | GATHER_CLOSING);
    close_file_locked();
    return true;
}

bool log_started()
{
    return g_log.started.load() != 0;
}

// A fatal flush that took the log over is still writing: the caller goes on once it is done (it
// ends the process right after, so this waits for good only when that does not happen).
static void wait_for_fatal_flush()
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_log.fatal.load() == 1 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void log_shutdown()
{
    if (!g_log.started.load()) {
        wait_for_fatal_flush();
        return;
    }
    // The writer thread ends after its batch; the rest is written here.
    stop_writer_thread();
    LogEntry* list = nullptr;
    LogEntry* queue = nullptr;
    size_t dropped = 0;
    {
        // Stopping under the same lock as the detach: nothing can be appended behind it.
        std::unique_lock<std::recursive_mutex> lock(g_log.mutex);
        if (!g_log.started.load()) {
            lock.unlock();
            wait_for_fatal_flush();
            return;
        }
        list = g_log.head;
        queue = g_log.write_head;
        dropped = g_log.write_dropped;
        forget_queues_locked();
        g_log.closing = 1;
        g_log.started = 0;
        g_log.configured = 0;
    }
    const unsigned to = GATHER_FILE | GATHER_STDOUT;
    const uint32_t threshold = g_log.threshold.load();
    // The last lines are written here, not queued: a queue that was full would drop them.
    char dropped_note[200];
    format_dropped_note(dropped_note, sizeof dropped_note, dropped);
    const uint32_t now = SDL_GetTicks();
    LogEntry dropped_entry{LOG_LEVEL_WARN, now, "Engine", dropped_note, nullptr};
    dropped_entry.dropped = dropped;
    const LogEntry closing_entry{LOG_LEVEL_UNFILTERED, now, "Engine", "Logging shutting down", nullptr};
    {
        // Held throughout (only the file is written under it), so a second quit signal's line comes
        // after every line logged.
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        // What the writer thread had taken and not written yet comes first. Nothing when a fatal
        // flush came in between and ended the log (it wrote what it found).
        if (g_log.ended.load() == 0) {
            if (g_log.taken) {
                LogEntry* last = g_log.taken;
                while (last->write_next) last = last->write_next;
                last->write_next = queue;
                queue = g_log.taken;
                g_log.taken = nullptr;
                g_log.taken_pending = 0;
            }
            for (const LogEntry* item = queue; item; item = item->write_next) gather_item(item);
            if (dropped > 0 && !rejected(&dropped_entry, threshold)) gather_entry(&dropped_entry, to);
            // Standard output gets its closing line now; the file once the streams had their time,
            // after what they did not take.
            if (!rejected(&closing_entry, threshold)) gather_entry(&closing_entry, to & GATHER_STDOUT);
            flush_locked();
        }
    }
    release_writes(queue);
    release_list(list);
    end_stream_writers(std::chrono::steady_clock::now() + std::chrono::milliseconds(LOG_STREAM_CLOSE_MS));
    {
        std::lock_guard<std::timed_mutex> writing(g_log.writer);
        // Unless a second quit signal's flush ended the log meanwhile.
        if (g_log.ended.load() == 0) {
            if (file_is_open()) {
                write_closing_notes();
                if (!rejected(&closing_entry, threshold)) gather_entry(&closing_entry, GATHER_FILE | GATHER_CLOSING);
            }
            close_file_locked();
            g_log.ended = 1;
        }
    }
    g_log.closing = 0;
}
