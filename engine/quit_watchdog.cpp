// Quit watchdog: signal handlers, the platform quit event watch and the thread that ends a game
// that ignores a quit request, or a shutdown that does not end. See quit_watchdog.h.
#include "engine/quit_watchdog.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "engine/log.h"

namespace {

std::atomic<int> g_signals{0};          // SIGINT/SIGTERM/SIGHUP caught so far
std::atomic<int> g_signal_forwarded{0};  // the first one was turned into a quit event
std::atomic<int64_t> g_request_ms{-1};  // clock_ms() of the first quit request; -1 none
std::atomic<const char*> g_shutdown_step{nullptr};  // the shutdown step the main thread is at; none while simulating
std::atomic<int> g_started{0};
std::atomic<void (*)()> g_at_forced_end{nullptr};
std::atomic<int> g_watching{0};         // the watchdog thread runs: it ends the engine on a second signal
std::atomic<int> g_ending{0};           // the watchdog is ending the engine (its final flush runs)
uint64_t g_last_pump_ms = 0;

constexpr char kSecondSignal[] = "Second quit signal: ending the engine at once.";

// Milliseconds of a steady clock. Not SDL's: the watchdog keeps watching after SDL_Quit, which
// restarts SDL's tick count.
int64_t clock_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void on_signal(int) {
    // Async-signal-safe only: a lock-free atomic, write and _exit. The watchdog thread, when there is
    // one, sees the second signal within its poll and ends the engine after the log's last lines.
    if (g_signals.fetch_add(1) >= 1 && !g_watching.load()) {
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

int SDLCALL flush_main(void*) {
    char message[320];
    const char* step = g_shutdown_step.load();
    if (g_signals.load() >= 2) {
        // Said on standard error too, where the one who sent the signals looks.
        log_flush_fatal_within(QUIT_WATCHDOG_FLUSH_MS, "Engine", kSecondSignal, true);
        g_flushed.store(1);
        return 0;
    }
    if (step) {
        SDL_snprintf(message, sizeof message,
                     "The engine's shutdown did not end within %u seconds of the quit request (it was at: %s): "
                     "ending the engine without the rest of it.",
                     QUIT_WATCHDOG_GRACE_MS / 1000, step);
    } else {
        SDL_snprintf(message, sizeof message,
                     "The game did not stop within %u seconds of the quit request (its tick or loading never returned): "
                     "ending the engine without its shutdown. Look for an endless loop in the game's code.",
                     QUIT_WATCHDOG_GRACE_MS / 1000);
    }
    log_flush_fatal_within(QUIT_WATCHDOG_FLUSH_MS, "Engine", message, false);
    g_flushed.store(1);
    return 0;
}

int SDLCALL watchdog_main(void*) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_signals.load() > 0) quit_watchdog_request();
        const int64_t since = g_request_ms.load();
        const bool forced = g_signals.load() >= 2;
        if (!forced && (since < 0 || clock_ms() - since < QUIT_WATCHDOG_GRACE_MS)) continue;
        // Before the flush, so that what it logs is written too. A second signal asked for the end at
        // once: it answers nobody.
        g_ending.store(1);
        if (void (*last_words)() = g_at_forced_end.load(); last_words && !forced) last_words();
        // The flush runs on a thread of its own: writing to a standard output nobody reads can block,
        // and the engine ends at the deadline whatever the flush is doing.
        SDL_Thread* flush = SDL_CreateThread(flush_main, "final log flush", nullptr);
        if (!flush) flush_main(nullptr);
        const int64_t deadline = clock_ms() + QUIT_WATCHDOG_FLUSH_MS + 1000;
        while (!g_flushed.load() && clock_ms() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        _exit(1);
    }
    return 0;
}

}  // namespace

void quit_watchdog_exit(int code) {
    // A second quit signal that came while the engine was ending ends it with its own status, once
    // its line is in the log: the orderly end does not race it to the exit.
    while (g_ending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::exit(code);
}

void quit_watchdog_at_forced_end(void (*last_words)()) {
    g_at_forced_end.store(last_words);
}

void quit_watchdog_request() {
    int64_t none = -1;
    g_request_ms.compare_exchange_strong(none, clock_ms());
}

void quit_watchdog_shutdown_step(const char* step) {
    quit_watchdog_request();
    g_shutdown_step.store(step);
}

void quit_watchdog_start() {
    if (g_started.exchange(1)) return;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal (SIGHUP) asks for the same orderly quit; a run started to outlive its
    // terminal (nohup) keeps ignoring it.
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
    SDL_AddEventWatch(watch_events, nullptr);
    // Watching before the handlers can rely on it; a thread that does not start takes it back.
    g_watching.store(1);
    SDL_Thread* thread = SDL_CreateThread(watchdog_main, "quit watchdog", nullptr);
    if (thread) {
        SDL_DetachThread(thread);
    } else {
        g_watching.store(0);
        log_warn("Engine", "Couldn't start the quit watchdog: %s", SDL_GetError());
    }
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
