// The process's own state read by the program on top: start-up copies, exit status, and the
// start-up failure report and exit. See process.h.
#include "engine/process.h"

#include <SDL.h>
#include <physfs.h>

#include <atomic>
#include <cstdlib>

#include "engine/fileutil.h"
#include "engine/log.h"
#include "engine/quit_watchdog.h"
#include "platform/message_box.h"

StartupCopies g_startup_copies;

static std::atomic<int> g_exit_code{0};

void engine_set_exit_code(int code)
{
    g_exit_code.store(code);
}

int engine_exit_code()
{
    return g_exit_code.load();
}

void startup_report(const char* message)
{
    // Through the log's writer: queued while the log runs (a failed reboot), written at once and
    // within its stall bound otherwise; a standard error nobody reads holds no exit up.
    char* text = str_printf_alloc("\n\n%s:\n%s\n\n", "Startup failure!", message);
    if (text) log_stream_write(LOG_STREAM_STDERR, text, SDL_strlen(text));
    util_free(text);
    // Shown whenever there is a display, also with no terminal (a game started from a desktop
    // launcher must say why it failed). Runs told to render off screen have no one to see a box,
    // and one would block them.
    const char* driver = SDL_getenv("SDL_VIDEODRIVER");
    const bool off_screen = driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0);
    // A quit signal ends the wait for a person at once (a job under a virtual display has nobody to
    // close the box), and the box goes with the engine.
    if (!off_screen && (SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY"))) {
        platform_show_error_box("Startup failure!", message, quit_watchdog_signalled);
    }
}

void startup_exit(int code)
{
    // PhysicsFS crashes when shut down before it was initialised (an early failure).
    if (PHYSFS_isInit()) PHYSFS_deinit();
    SDL_Quit();
    std::exit(code);
}
