// Quit watchdog: a quit that does not happen in time still ends the engine.
// SIGINT, SIGTERM and SIGHUP (a closed terminal; unless ignored from the start, as nohup does) are
// caught by the engine itself from the first moment of start-up: the first is logged by name and
// becomes the platform quit event the game sees (as the window's close button does), once the main
// loop runs; the same signal again before the engine took the first, or within QUIT_SIGNAL_REPEAT_MS
// after, is the same request sent twice (a sender that signals the engine and its process group); a
// second one ends the process at once, during start-up as in the main loop, after the same
// bounded final flush of the log, whose last line (also on standard error) says so. A second signal
// that comes once the engine's orderly end has closed the log changes nothing: the process ends with
// the game's status a moment later. Once a quit was requested (signal, platform quit event, or the
// game's own request from its tick, counted from the call), a process that has not ended after
// QUIT_WATCHDOG_GRACE_MS of time it could have used ends. That time is counted between the
// watchdog's looks (every 50 ms, each counting at most 200 ms) from the scheduler's figures for the
// engine's threads: while one of them is ready to run, only the time they ran; while all sleep or wait
// for a device of their own accord, the time that passed, less the longest time one of them waited
// for a CPU beyond what its other threads ran meanwhile (waiting for another of the engine's own
// threads is no denial). A loaded machine that leaves the engine a sliver of a CPU, or a SIGSTOP,
// delays the end of a healthy engine but does not make it "stuck"; on an idle machine, or one whose
// only contention is the engine's own, it is the wall-clock time since the request. However little
// CPU the engine gets, QUIT_WATCHDOG_LOADED_MS of the time the watchdog saw pass (a stopped process
// still not counting) end it too, and its last line then says the machine left it too little CPU
// instead of blaming the game. Each step of the
// shutdown after the simulation has ended gets the grace anew from the moment it starts (only a step
// that does not end is stuck); the bound on the time seen counts from the request. Whether
// start-up, the simulation thread or the shutdown after it stalls (a game's shutdown method that
// never returns), the log is flushed with a line saying which, how long the engine waited on the
// clock and how much of it counted, exit status 1; the game's code is blamed only when the simulation
// was running it (its loading, boot or tick). The final flush has QUIT_WATCHDOG_FLUSH_MS (entries piled up beyond it are counted,
// not written), and the process ends at most a second after that whatever the flush is doing. While
// the watchdog ends the engine, the orderly end stops at its next step, so nothing it tears down (the
// file system, SDL) is pulled from under the flush. The watchdog stays armed until the process ends.
// Start, poll and step on the main thread; the watchdog itself runs on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t QUIT_WATCHDOG_GRACE_MS = 5000;
constexpr uint32_t QUIT_WATCHDOG_FLUSH_MS = 500;
constexpr uint32_t QUIT_WATCHDOG_LOADED_MS = 60000;
constexpr uint32_t QUIT_SIGNAL_REPEAT_MS = 500;    // the first quit signal again within this after the engine took it is the same request
constexpr size_t QUIT_WATCHDOG_BUSY_TEXT = 320;    // longest text of long work named, its end included

void quit_watchdog_start();     // first thing in start-up: installs the signal handlers, starts the watchdog thread
void quit_watchdog_main_loop(); // start-up is over: watches the platform quit event from now on
void quit_watchdog_poll();      // main loop, every turn: forwards a caught signal as a quit event, pumps events while frames stall
void quit_watchdog_request();   // records a quit request now (any thread); the first one starts the clock
bool quit_watchdog_signalled(); // a quit signal (SIGINT, SIGTERM, SIGHUP) has come; any thread
void quit_watchdog_game_pass(bool running);  // simulation thread: the game's pass (its loading, boot and tick) begins (true) or has returned (false)
void quit_watchdog_share_priority(int sdl_priority);  // a thread that raised its own priority (an SDL_ThreadPriority) gives the watchdog the same, so that it can never starve the watchdog
void quit_watchdog_shutdown_step(const char* step);  // main thread: the simulation has ended and shutdown is at step (a static text); starts the clock when no quit was requested; waits here for good while the watchdog ends the engine
[[noreturn]] void quit_watchdog_exit(int code);  // main thread, after shutdown: exits with code, unless the watchdog is ending the engine (then it ends it, with status 1)
// Long work of the engine's own that a frame or a tick waits for ("loading the image 'a.png'"): while it
// runs (for a second or more), the watchdog's last line names it (with advice, a static text or null)
// instead of blaming the game, and once it has run for say_after_ms (0: never) the log says so while it goes on. Any thread;
// begin returns a token for the other two, -1 when too many are under way (then nothing is named).
int quit_watchdog_busy_begin(const char* what, const char* advice, uint32_t say_after_ms);
void quit_watchdog_busy_rename(int token, const char* what);  // the same work, told better (its size once known)
void quit_watchdog_busy_end(int token);                       // done
void quit_watchdog_at_forced_end(void (*last_words)());  // run on the watchdog's thread when a quit that was not honoured in time ends the engine, before the flush; must return within a few hundred ms
