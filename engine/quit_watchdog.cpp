// Quit watchdog: signal handlers, the platform quit event watch and the thread that ends a game
// that ignores a quit request, a start-up or a shutdown that does not end, or the engine at once on a
// second quit signal. See quit_watchdog.h.
#include "engine/quit_watchdog.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

#include "engine/log.h"
#include "platform/thread_times.h"

namespace {

std::atomic<int> g_signals{0};          // quit requests by SIGINT/SIGTERM/SIGHUP so far (a repeat sent at once not counted)
std::atomic<int> g_first_signal{0};     // the number of the first one
std::atomic<int64_t> g_taken_ms{-1};    // clock_ms() when the engine took the first one; -1 not yet
std::atomic<int> g_repeats{0};          // the first signal again at once: counted as part of the first request
std::atomic<int> g_repeats_logged{0};
std::atomic<int> g_signal_forwarded{0};  // the first one was turned into a quit event
std::atomic<int> g_signal_logged{0};    // the first one was named in the log
std::atomic<int64_t> g_request_ms{-1};  // clock_ms() of the first quit request; -1 none
std::atomic<const char*> g_shutdown_step{nullptr};  // the shutdown step the main thread is at; none before it
std::atomic<int> g_starting{1};         // start-up has not handed over to the main loop yet
std::atomic<int> g_started{0};
std::atomic<void (*)()> g_at_forced_end{nullptr};
std::atomic<int> g_watching{0};         // the watchdog thread runs: it ends the engine on a second signal
std::atomic<int> g_ending{0};           // the watchdog is ending the engine (its final flush runs)
std::atomic<int> g_second_moot{0};      // a second signal came after the orderly end closed the log
std::atomic<long> g_watchdog_tid{0};    // the watchdog thread's system thread id; 0 until it runs
std::atomic<int> g_game_running{0};     // the simulation thread is in the game's pass (its tick or loading)
std::atomic<int> g_game_ran{0};         // ... and was, at some time
std::atomic<int> g_game_running_at_end{0};  // it was when the watchdog ended the engine
std::atomic<int64_t> g_ran_ms{0};       // the CPU time the engine's threads had since the request, when it ended the engine
std::atomic<int64_t> g_counted_ms{0};   // the grace counted when the watchdog ended the engine
std::atomic<int64_t> g_ended_ms{-1};    // clock_ms() when it did
uint64_t g_last_pump_ms = 0;
sem_t g_wake;                           // posted by the signal handler: the watchdog looks at once

// A look of the watchdog counts at most this much of the grace: a longer gap between its looks means
// the process was not running at all (stopped, or a machine too loaded to wake it), not that it hung.
constexpr int64_t kLookCapMs = 200;

constexpr char kSecondSignal[] = "Second quit signal: ending the engine at once.";

// Milliseconds of a steady clock. Not SDL's: the watchdog keeps watching after SDL_Quit, which
// restarts SDL's tick count. Safe in a signal handler.
int64_t clock_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Long work of the engine's own that a frame or a tick waits for (decoding an image), named for the
// log. A slot is written by the thread that claimed it and read by the watchdog's threads: its text
// under a sequence count (odd while it is written), everything in atomics, so a reader never waits
// for a writer and never takes a lock a stuck thread may hold.
struct Busy {
    std::atomic<int> claimed{0};
    std::atomic<uint32_t> version{0};
    std::atomic<int64_t> since_ms{0};
    std::atomic<uint32_t> say_after_ms{0};
    std::atomic<int> said{0};
    std::atomic<const char*> advice{nullptr};
    std::atomic<char> text[QUIT_WATCHDOG_BUSY_TEXT];
};
constexpr int kBusySlots = 8;
Busy g_busy[kBusySlots];

void busy_write(Busy& slot, const char* what)
{
    slot.version.fetch_add(1, std::memory_order_acq_rel);
    size_t i = 0;
    for (; what && what[i] && i + 1 < QUIT_WATCHDOG_BUSY_TEXT; i++) slot.text[i].store(what[i], std::memory_order_relaxed);
    slot.text[i].store(0, std::memory_order_relaxed);
    slot.version.fetch_add(1, std::memory_order_release);
}

// A consistent copy of a claimed slot's text and start, or false (free, or rewritten throughout).
bool busy_read(Busy& slot, char* out, int64_t* since_ms, const char** advice)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        if (slot.claimed.load(std::memory_order_acquire) != 1) return false;  // free, or being claimed
        const uint32_t before = slot.version.load(std::memory_order_acquire);
        if (before & 1) continue;
        for (size_t i = 0; i < QUIT_WATCHDOG_BUSY_TEXT; i++) out[i] = slot.text[i].load(std::memory_order_relaxed);
        *since_ms = slot.since_ms.load(std::memory_order_relaxed);
        *advice = slot.advice.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.version.load(std::memory_order_relaxed) == before && slot.claimed.load(std::memory_order_relaxed) == 1) {
            out[QUIT_WATCHDOG_BUSY_TEXT - 1] = 0;
            return true;
        }
    }
    return false;
}

// The work under way the longest, when it has gone on for a while (work begun a moment ago did not hold
// a quit up for seconds): "loading the image 'a.png' (12000x12000), for 31.2 s". False when none.
bool describe_busy(char* out, size_t size, const char** advice)
{
    constexpr int64_t kWhileMs = 1000;
    char text[QUIT_WATCHDOG_BUSY_TEXT];
    char oldest[QUIT_WATCHDOG_BUSY_TEXT] = "";
    int64_t oldest_ms = -1;
    for (Busy& slot : g_busy) {
        int64_t since = 0;
        const char* said = nullptr;
        if (!busy_read(slot, text, &since, &said) || (oldest_ms >= 0 && since >= oldest_ms)) continue;
        oldest_ms = since;
        std::memcpy(oldest, text, sizeof oldest);
        *advice = said;
    }
    const int64_t took = clock_ms() - oldest_ms;
    if (oldest_ms < 0 || took < kWhileMs) return false;
    std::snprintf(out, size, "%s, for %.1f s", oldest, static_cast<double>(took) / 1000.0);
    return true;
}

// Once per piece of work that runs longer than its caller asked: said while it runs, as the game waits.
void say_long_work()
{
    if (!log_started()) return;
    char text[QUIT_WATCHDOG_BUSY_TEXT];
    for (Busy& slot : g_busy) {
        int64_t since = 0;
        const char* advice = nullptr;
        const uint32_t after = slot.say_after_ms.load();
        if (after == 0 || slot.said.load() || !busy_read(slot, text, &since, &advice)) continue;
        const int64_t took = clock_ms() - since;
        if (took < after) continue;
        slot.said.store(1);
        log_info("Engine", "Still %s after %.1f s: the game waits for it.", text, static_cast<double>(took) / 1000.0);
    }
}

const char* signal_name(int number)
{
    switch (number) {
    case SIGINT: return "SIGINT (Ctrl+C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP (the terminal closed)";
    default: return "A quit signal";
    }
}

// Whether a signal is the first one again, sent as part of the same request: before the engine took
// the first (its watchdog woke to it), or within QUIT_SIGNAL_REPEAT_MS after. A sender that signals
// the engine and then its process group (coreutils `timeout` without --foreground, a terminal that
// closes) delivers the same signal twice within microseconds; a person's second Ctrl+C comes later.
// The moment counts from when the engine took the first, so an engine slow to take it (a loaded
// machine) does not turn a repeat into a second request.
bool repeat_of_first(int number)
{
    int first = 0;
    if (g_first_signal.compare_exchange_strong(first, number) || first != number) return false;
    const int64_t taken = g_taken_ms.load();
    return taken < 0 || clock_ms() - taken < QUIT_SIGNAL_REPEAT_MS;
}

void on_signal(int number) {
    // Async-signal-safe only: lock-free atomics, clock_gettime, sem_post, write and _exit. The
    // watchdog thread, when there is one, sees the signals within its poll: it names the first in the
    // log and ends the engine on a second after the log's last lines.
    if (repeat_of_first(number)) {
        g_repeats.fetch_add(1);
        if (g_watching.load()) sem_post(&g_wake);
        return;
    }
    const int before = g_signals.fetch_add(1);
    // Without a watchdog nobody else takes it: taken now.
    if (before == 0 && !g_watching.load()) g_taken_ms.store(clock_ms());
    if (g_watching.load()) sem_post(&g_wake);
    if (before >= 1 && !g_watching.load()) {
        static const char kText[] = "Second quit signal: ending the engine at once.\n";
        ssize_t ignored = write(2, kText, sizeof kText - 1);
        (void)ignored;
        _exit(1);
    }
}

int SDLCALL watch_events(void*, SDL_Event* event) {
    if (event->type == SDL_QUIT) quit_watchdog_request();
    return 1;
}

std::atomic<int> g_flushed{0};
std::atomic<int> g_flush_wrote{1};   // 0: the orderly end had closed the log before the flush came

bool ending_by_signal()
{
    return g_signals.load() >= 2 && !g_second_moot.load();
}

// The orderly end goes no further while the engine is being ended: from the moment a second signal
// came (the watchdog's thread may take a moment to wake), or a quit was not honoured in time.
void stop_while_ended()
{
    while (g_ending.load() || ending_by_signal()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// "23.4 seconds of the quit request, 5.0 of them time the engine could use": how long the engine
// really waited, on the clock, and how much of that counted.
void describe_wait(char* out, size_t size)
{
    const int64_t since = g_request_ms.load();
    const int64_t ended = g_ended_ms.load();
    const double waited = since >= 0 && ended >= since ? static_cast<double>(ended - since) / 1000.0 : 0.0;
    std::snprintf(out, size, "%.1f seconds of the quit request, %.1f of them time the engine could use", waited,
                  static_cast<double>(g_counted_ms.load()) / 1000.0);
}

int SDLCALL flush_main(void*) {
    char message[1024];
    const char* step = g_shutdown_step.load();
    bool wrote = true;
    if (ending_by_signal()) {
        // Said on standard error too, where the one who sent the signals looks.
        wrote = log_flush_fatal_within(QUIT_WATCHDOG_FLUSH_MS, "Engine", kSecondSignal, true);
    } else {
        char waited[160];
        describe_wait(waited, sizeof waited);
        // What the engine itself was busy with, when it was: then that, not the game, held the quit up.
        char busy[QUIT_WATCHDOG_BUSY_TEXT + 40];
        const char* advice = nullptr;
        const bool engine_busy = describe_busy(busy, sizeof busy, &advice);
        // Ended by the bound on the time seen, before the grace was used: the machine, not the
        // engine or the game, kept it from ending.
        const bool starved = g_counted_ms.load() < QUIT_WATCHDOG_GRACE_MS;
        char starvation[240];
        std::snprintf(starvation, sizeof starvation,
                      "the machine left the engine too little CPU to end in order (its threads ran %.1f s in all; "
                      "busier programs kept the CPU they were ready to use)",
                      static_cast<double>(g_ran_ms.load()) / 1000.0);
        constexpr char kMoreCpu[] = " Give the engine more CPU (a lower nice value, fewer busy programs) for an orderly end.";
        if (step) {
            const int64_t since = g_request_ms.load();
            const int64_t ended = g_ended_ms.load();
            const double took = since >= 0 && ended >= since ? static_cast<double>(ended - since) / 1000.0 : 0.0;
            if (starved) {
                std::snprintf(message, sizeof message,
                              "The engine's shutdown did not end within %.1f seconds of the quit request (it was at: "
                              "%s): %s. Ending the engine without the rest of it.%s",
                              took, step, starvation, kMoreCpu);
            } else {
                std::snprintf(message, sizeof message,
                              "The engine's shutdown did not end within %.1f seconds of the quit request (it was at: "
                              "%s%s%s): that step took %.1f seconds of time the engine could use. Ending the engine "
                              "without the rest of it.",
                              took, step, engine_busy ? "; " : "", engine_busy ? busy : "",
                              static_cast<double>(g_counted_ms.load()) / 1000.0);
            }
        } else if (starved) {
            std::snprintf(message, sizeof message, "The %s did not %s within %s: %s. Ending the engine%s.%s",
                          g_starting.load() ? "engine's start-up" : "game", g_starting.load() ? "end" : "stop", waited,
                          starvation, g_starting.load() ? "" : " without the game's shutdown", kMoreCpu);
        } else if (g_starting.load()) {
            std::snprintf(message, sizeof message, "The engine's start-up did not end within %s%s%s%s: ending the engine.",
                          waited, engine_busy ? " (it was " : "", engine_busy ? busy : "", engine_busy ? ")" : "");
        } else if (engine_busy) {
            std::snprintf(message, sizeof message,
                          "The game did not stop within %s: the engine was %s, and the game waited for it: ending the "
                          "engine without the game's shutdown.%s%s",
                          waited, busy, advice ? " " : "", advice ? advice : "");
        } else if (!g_game_running_at_end.load()) {
            // Nothing of the game's was running: its code is not what held the quit up.
            std::snprintf(message, sizeof message,
                          "The game did not stop within %s, while the game's code was not running (%s): ending the "
                          "engine without its shutdown.",
                          waited, g_game_ran.load() ? "the simulation was between the game's ticks"
                                                    : "the game had not started yet");
        } else {
            std::snprintf(message, sizeof message,
                          "The game did not stop within %s (its tick or loading never returned): ending the engine "
                          "without its shutdown. Look for an endless loop in the game's code.",
                          waited);
        }
        wrote = log_flush_fatal_within(QUIT_WATCHDOG_FLUSH_MS, "Engine", message, false);
    }
    g_flush_wrote.store(wrote ? 1 : 0);
    g_flushed.store(1);
    return 0;
}

// The first quit signal, named in the log once the log runs (from this thread: a signal handler
// cannot log).
void name_first_signal()
{
    if (g_signals.load() == 0 || !log_started()) return;
    if (!g_signal_logged.load()) {
        g_signal_logged.store(1);
        log_info("Engine", "%s received: asking the game to quit%s.", signal_name(g_first_signal.load()),
                 g_starting.load() ? " once start-up has ended" : "");
    }
    if (g_repeats.load() > 0 && !g_repeats_logged.exchange(1)) {
        log_info("Engine",
                 "%s came again within %.1f seconds of the first: taken as the same quit request, sent twice (as "
                 "`timeout` sends it to the engine and to its process group). Sent again later, it ends the "
                 "engine at once.",
                 signal_name(g_first_signal.load()), QUIT_SIGNAL_REPEAT_MS / 1000.0);
    }
}

// Until a signal comes, or 50 ms at most.
void wait_for_a_look()
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 50 * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(&g_wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}

// How much of the time since the last look the engine could use, from the scheduler's own figures
// for its threads. While one of its threads is ready to run, the engine wants a CPU: only the time its
// threads ran counts (all of it up to the time between the looks, however many ran at once). A wait
// for a CPU shows in the figures only once the thread runs again, so a thread that busier programs
// leave no CPU (the engine under nice 19 beside busy programs, or stopped again and again) would
// otherwise look as if it had the time; what it ran is what it got. While none is ready to run,
// every thread sleeps or waits for a device of its own accord (a read that does not end): all the time
// counts but the longest wait for a CPU that one of them had, less what its other threads ran
// meanwhile (a thread that waited for another of the engine's threads to leave the CPU was not
// denied anything). The watchdog's own running is no progress of the engine's, and it is ready to
// run whenever it looks; its own wait for a CPU, just ended as it looks, is the surest sign of a
// starved engine. Threads not seen before count from their first sighting. Where the system keeps
// no figures, all the time counts. Read into buffers of its own: a thread stuck while holding the
// allocator's lock must not stop the watchdog.
class EngineFigures {
public:
    // The time since the last call that counts, in ms (between_looks_ms: the clock's time since then).
    int64_t usable_since_last_ms(int64_t between_looks_ms)
    {
        const long own = g_watchdog_tid.load();
        long ids[kThreads];
        const int listed = platform_list_threads(ids, kThreads);
        Seen now[kThreads];
        uint64_t waited[kThreads] = {};  // since the last call, for the threads seen both times
        uint64_t ran[kThreads] = {};
        int count = 0;
        uint64_t ran_total = 0;
        bool ready = false;
        for (int t = 0; t < listed; t++) {
            PlatformThreadTimes times;
            if (!platform_thread_times(ids[t], &times)) continue;
            const Seen seen = {ids[t], times.ran_ns, times.waited_ns};
            bool known = false;
            for (int i = 0; i < count_ && !known; i++) {
                if (seen_[i].tid != seen.tid) continue;
                known = true;
                if (seen.waited_ns > seen_[i].waited_ns) waited[count] = seen.waited_ns - seen_[i].waited_ns;
                if (seen.ran_ns > seen_[i].ran_ns && seen.tid != own) ran[count] = seen.ran_ns - seen_[i].ran_ns;
            }
            if (known && !ready && seen.tid != own) ready = platform_thread_runnable(seen.tid);
            ran_total += ran[count];
            now[count++] = seen;
        }
        std::copy(now, now + count, seen_);
        const bool first = !looked_;
        looked_ = true;
        count_ = count;
        ran_ns_ += ran_total;
        if (count == 0) return between_looks_ms;  // no figures
        if (first) return 0;
        if (ready) return std::min<int64_t>(between_looks_ms, static_cast<int64_t>(ran_total / 1000000));
        uint64_t denied_ns = 0;
        for (int i = 0; i < count; i++) {
            const uint64_t others_ran = ran_total - ran[i];
            if (waited[i] > others_ran) denied_ns = std::max<uint64_t>(denied_ns, waited[i] - others_ran);
        }
        return std::max<int64_t>(0, between_looks_ms - static_cast<int64_t>(denied_ns / 1000000));
    }

    // The CPU time the engine's threads had in all, since the first call.
    int64_t ran_ms() const { return static_cast<int64_t>(ran_ns_ / 1000000); }

private:
    struct Seen {
        long tid;
        uint64_t ran_ns;
        uint64_t waited_ns;
    };
    static constexpr int kThreads = 64;

    Seen seen_[kThreads] = {};
    int count_ = 0;
    bool looked_ = false;
    uint64_t ran_ns_ = 0;
};

// What one look counts: the time the engine could use since the last one, never more than a look's cap.
int64_t counted_ms(int64_t usable_ms)
{
    return std::clamp<int64_t>(usable_ms, 0, kLookCapMs);
}

int SDLCALL watchdog_main(void*) {
    g_watchdog_tid.store(platform_thread_id());
    // The grace is counted in time the engine could have used: a quit is not honoured in time when
    // its threads had the CPU, or were blocked, for QUIT_WATCHDOG_GRACE_MS and still did not end,
    // not when a loaded machine (or SIGSTOP) left a healthy shutdown no CPU to end with. On an idle
    // machine this is the wall-clock time since the request.
    // However loaded the machine, QUIT_WATCHDOG_LOADED_MS of the time it saw pass ends the engine too:
    // a stuck game that is offered little CPU still ends within a bound a script can wait for.
    // Each step of the shutdown gets the grace anew: a shutdown that moves on is not stuck, however
    // long its steps take together on a slow machine (where the scheduler's accounts miss some of the
    // time the engine was denied: a thread woken only to end, as the GL driver's are when the window
    // goes, waits for a CPU and is gone before its wait shows, while the thread that waits for it
    // counts as blocked).
    EngineFigures figures;
    int64_t counted = 0;
    int64_t seen = 0;
    int64_t last_look_ms = -1;
    const char* counted_step = nullptr;
    for (;;) {
        wait_for_a_look();
        if (g_signals.load() > 0) {
            // Taken: the same signal from now on is a second request once the repeat's moment has passed.
            int64_t none = -1;
            g_taken_ms.compare_exchange_strong(none, clock_ms());
            quit_watchdog_request();
        }
        name_first_signal();
        if (!g_ending.load()) say_long_work();
        const bool forced = ending_by_signal();
        if (!forced) {
            const int64_t since = g_request_ms.load();
            if (since < 0) continue;
            const int64_t now = clock_ms();
            if (last_look_ms < 0) {
                // The first look since the request: the figures count from here, the time seen from
                // the request on, as one look can count.
                figures.usable_since_last_ms(0);
                seen = counted_ms(now - since);
            } else {
                counted += counted_ms(figures.usable_since_last_ms(now - last_look_ms));
                seen += counted_ms(now - last_look_ms);
            }
            last_look_ms = now;
            if (const char* step = g_shutdown_step.load(); step != counted_step) {
                counted_step = step;
                counted = 0;
            }
            if (counted < QUIT_WATCHDOG_GRACE_MS && seen < QUIT_WATCHDOG_LOADED_MS) continue;
        }
        // Before the flush, so that what it logs is written too, and so that the orderly end stops
        // at its next step. A second signal asked for the end at once: it answers nobody.
        g_counted_ms.store(counted);
        g_ran_ms.store(figures.ran_ms());
        g_game_running_at_end.store(g_game_running.load());
        g_ended_ms.store(clock_ms());
        g_ending.store(1);
        if (void (*last_words)() = g_at_forced_end.load(); last_words && !forced) last_words();
        // The flush runs on a thread of its own: writing to a standard output nobody reads can block,
        // and the engine ends at the deadline whatever the flush is doing.
        g_flushed.store(0);
        SDL_Thread* flush = SDL_CreateThread(flush_main, "final log flush", nullptr);
        if (flush) SDL_DetachThread(flush);
        else flush_main(nullptr);
        const int64_t deadline = clock_ms() + QUIT_WATCHDOG_FLUSH_MS + 1000;
        while (!g_flushed.load() && clock_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (forced && g_flushed.load() && !g_flush_wrote.load()) {
            // The orderly end had written and closed the log already: it ends the process with the
            // game's status in a moment. Ending it here would leave a log without the reason.
            g_second_moot.store(1);
            g_ending.store(0);
            continue;
        }
        _exit(1);
    }
    return 0;
}

}  // namespace

void quit_watchdog_exit(int code) {
    // A second quit signal that came while the engine was ending ends it with its own status, once
    // its line is in the log: the orderly end does not race it to the exit.
    stop_while_ended();
    std::exit(code);
}

int quit_watchdog_busy_begin(const char* what, const char* advice, uint32_t say_after_ms) {
    for (int i = 0; i < kBusySlots; i++) {
        Busy& slot = g_busy[i];
        int free = 0;
        if (!slot.claimed.compare_exchange_strong(free, -1)) continue;
        slot.since_ms.store(clock_ms());
        slot.say_after_ms.store(say_after_ms);
        slot.said.store(0);
        slot.advice.store(advice);
        busy_write(slot, what);
        slot.claimed.store(1, std::memory_order_release);
        return i;
    }
    return -1;
}

void quit_watchdog_busy_rename(int token, const char* what) {
    if (token >= 0 && token < kBusySlots) busy_write(g_busy[token], what);
}

void quit_watchdog_busy_end(int token) {
    if (token < 0 || token >= kBusySlots) return;
    Busy& slot = g_busy[token];
    slot.version.fetch_add(2, std::memory_order_acq_rel);
    slot.claimed.store(0, std::memory_order_release);
}

void quit_watchdog_at_forced_end(void (*last_words)()) {
    g_at_forced_end.store(last_words);
}

void quit_watchdog_request() {
    int64_t none = -1;
    g_request_ms.compare_exchange_strong(none, clock_ms());
}

void quit_watchdog_game_pass(bool running) {
    if (running) g_game_ran.store(1);
    g_game_running.store(running ? 1 : 0);
}

bool quit_watchdog_signalled() {
    return g_signals.load() > 0;
}

void quit_watchdog_share_priority(int sdl_priority) {
    const long watchdog = g_watchdog_tid.load();
    if (watchdog <= 0) return;
    // The policy the calling thread was given with it (a time-critical thread may be made real-time).
    const int policy = sched_getscheduler(0);
    if (policy < 0) return;
    // May be refused, as the calling thread's own raise may have been: then both kept their priority.
    SDL_LinuxSetThreadPriorityAndPolicy(watchdog, sdl_priority, policy & ~SCHED_RESET_ON_FORK);
}

void quit_watchdog_shutdown_step(const char* step) {
    quit_watchdog_request();
    g_shutdown_step.store(step);
    // The watchdog is ending the engine: nothing more is torn down under its final flush.
    stop_while_ended();
}

void quit_watchdog_start() {
    if (g_started.exchange(1)) return;
    // Installed before SDL starts, which then leaves these signals to us.
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A quit is taken by the watchdog, not by interrupting whatever the thread the signal lands on
    // was waiting for: a file being read or written (an image, a save in the game's shutdown) goes on,
    // instead of failing with a reason that is not its own.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal (SIGHUP) asks for the same orderly quit; a run started to outlive its
    // terminal (nohup) keeps ignoring it.
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    // Watching before the handlers can rely on it; a thread that does not start takes it back.
    sem_init(&g_wake, 0, 0);
    g_watching.store(1);
    SDL_Thread* thread = SDL_CreateThread(watchdog_main, "quit watchdog", nullptr);
    if (thread) {
        SDL_DetachThread(thread);
    } else {
        g_watching.store(0);
        log_warn("Engine", "Couldn't start the quit watchdog: %s", SDL_GetError());
    }
}

void quit_watchdog_main_loop() {
    SDL_AddEventWatch(watch_events, nullptr);
    g_starting.store(0);
}

void quit_watchdog_poll() {
    if (g_signals.load() > 0 && !g_signal_forwarded.exchange(1)) {
        SDL_Event quit = {};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    // While the simulation publishes no tick the frame does not poll events; pump them here (they stay
    // queued for the next frame) so the window's close button still reaches the watch above.
    const uint64_t now = SDL_GetTicks64();
    if (now - g_last_pump_ms >= 100) {
        g_last_pump_ms = now;
        SDL_PumpEvents();
    }
}
