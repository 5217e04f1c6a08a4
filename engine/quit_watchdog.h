// Quit watchdog: a quit request the game does not honour still ends the engine.
// SIGINT and SIGTERM are caught by the engine itself: the first becomes the platform quit event the
// game sees (as the window's close button does); a second ends the process at once. Once a quit
// was requested (signal or platform quit event), a simulation thread that has not ended within
// QUIT_WATCHDOG_GRACE_MS ends the process: the log is flushed with a line saying so, exit status 1.
// The final flush has QUIT_WATCHDOG_FLUSH_MS (entries piled up beyond it are counted, not written),
// and the process ends at most a second after that whatever the flush is doing.
// Start and poll on the main thread; the watchdog itself runs on a thread of its own.
#pragma once

#include <cstdint>

constexpr uint32_t QUIT_WATCHDOG_GRACE_MS = 5000;
constexpr uint32_t QUIT_WATCHDOG_FLUSH_MS = 500;

void quit_watchdog_start();     // installs the signal handlers and the event watch, starts the watchdog thread
void quit_watchdog_poll();      // main loop, every turn: forwards a caught signal as a quit event, pumps events while frames stall
void quit_watchdog_disarm();    // the simulation thread has ended: the request was honoured
void quit_watchdog_request();   // records a quit request now (any thread); the first one starts the clock
