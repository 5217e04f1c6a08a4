// Quit watchdog: signal handlers, the platform quit event watch and the thread that ends a game
// that ignores a quit request. See quit_watchdog.h.
#include "engine/quit_watchdog.h"

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "engine/log.h"

namespace {

std::atomic<int> g_signals{0};          // SIGINT/SIGTERM caught so far
std::atomic<int> g_signal_forwarded{0};  // the first one was turned into a quit event
std::atomic<int64_t> g_request_ms{-1};  // SDL_GetTicks64 of the first quit request; -1 none
std::atomic<int> g_disarmed{0};
std::atomic<int> g_started{0};
uint64_t g_last_pump_ms = 0;

void on_signal(int) {
    // Async-signal-safe only: a lock-free atomic, write and _exit.
    if (g_signals.fetch_add(1) >= 1) {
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
    char message[256];
    SDL_snprintf(message, sizeof message,
                 "The game did not stop within %u seconds of the quit request (its tick or loading never returned): "
                 "ending the engine without its shutdown. Look for an endless loop in the game's code.",
                 QUIT_WATCHDOG_GRACE_MS / 1000);
    log_flush_fatal_within(QUIT_WATCHDOG_FLUSH_MS, "Engine", message);
    g_flushed.store(1);
    return 0;
}

int SDLCALL watchdog_main(void*) {
    for (;;) {
        SDL_Delay(50);
        if (g_disarmed.load()) continue;
        if (g_signals.load() > 0) quit_watchdog_request();
        const int64_t since = g_request_ms.load();
        if (since < 0 || (int64_t)SDL_GetTicks64() - since < QUIT_WATCHDOG_GRACE_MS) continue;
        if (g_disarmed.load()) continue;
        // The flush runs on a thread of its own: writing to a standard output nobody reads can block
        // for good, and the engine ends at the deadline whatever the flush is doing.
        SDL_Thread* flush = SDL_CreateThread(flush_main, "final log flush", nullptr);
        if (!flush) flush_main(nullptr);
        const uint64_t deadline = SDL_GetTicks64() + QUIT_WATCHDOG_FLUSH_MS + 1000;
        while (!g_flushed.load() && SDL_GetTicks64() < deadline) SDL_Delay(5);
        _exit(1);
    }
    return 0;
}

}  // namespace

void quit_watchdog_request() {
    int64_t none = -1;
    g_request_ms.compare_exchange_strong(none, (int64_t)SDL_GetTicks64());
}

void quit_watchdog_disarm() { g_disarmed.store(1); }

void quit_watchdog_start() {
    if (g_started.exchange(1)) return;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    SDL_AddEventWatch(watch_events, nullptr);
    SDL_Thread* thread = SDL_CreateThread(watchdog_main, "quit watchdog", nullptr);
    if (thread) SDL_DetachThread(thread);
    else log_warn("Engine", "Couldn't start the quit watchdog: %s", SDL_GetError());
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
