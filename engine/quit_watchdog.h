// Quit watchdog: a quit that does not happen in time still ends the engine.
// SIGINT, SIGTERM and SIGHUP (a closed terminal; unless ignored from the start, as nohup does) are
// caught by the engine itself: the first becomes the platform quit event the game sees (as the
// window's close button does); a second ends the process at once, after the same bounded final
// flush of the log, whose last line (also on standard error) says so. Once a quit
// was requested (signal or platform quit event; the game's own quit counts from the end of its
// simulation), a process still running QUIT_WATCHDOG_GRACE_MS later ends: whether the simulation
// thread never returned or the shutdown after it stalls (a game's shutdown method that never
// returns), the log is flushed with a line saying which, exit status 1. The final flush has
// QUIT_WATCHDOG_FLUSH_MS (entries piled up beyond it are counted, not written), and the process ends
// at most a second after that whatever the flush is doing. The watchdog stays armed until the
// process has ended.
// Start and poll on the main thread; the watchdog itself runs on a thread of its own.
#pragma once

#include <cstdint>

constexpr uint32_t QUIT_WATCHDOG_GRACE_MS = 5000;
constexpr uint32_t QUIT_WATCHDOG_FLUSH_MS = 500;

void quit_watchdog_start();     // installs the signal handlers and the event watch, starts the watchdog thread
void quit_watchdog_poll();      // main loop, every turn: forwards a caught signal as a quit event, pumps events while frames stall
void quit_watchdog_request();   // records a quit request now (any thread); the first one starts the clock
void quit_watchdog_shutdown_step(const char* step);  // main thread: the simulation has ended and shutdown is at step (a static text); starts the clock when no quit was requested
[[noreturn]] void quit_watchdog_exit(int code);  // main thread, after shutdown: exits with code, unless the watchdog is ending the engine (then it ends it, with status 1)
void quit_watchdog_at_forced_end(void (*last_words)());  // before start: run on the watchdog's thread when it ends the engine, before the flush; must return within a few hundred ms
