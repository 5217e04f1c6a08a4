// The process's own state that lower floors set and the program on top reads: the copies start-up
// made for the script host's boot and every reboot, the status the process ends with, and the
// "Startup failure!" report and exit that also serve a failed reboot or a refused metadata file.
// The exit status from any thread; the start-up copies are written once by start-up, before the
// simulation thread exists, and only read after.
#pragma once

// What start-up keeps for the script host's boot and every reboot (SDL-allocated strings).
struct StartupCopies {
    char* game_dir;       // game directory (the write directory in production)
    char* base_dir;       // executable's directory (the write directory in production)
    char* argv0;          // argv[0], "" without arguments
    char* command_line;   // every argument plus a blank, at most 1022 characters
};

extern StartupCopies g_startup_copies;

void engine_set_exit_code(int code);         // any thread: the code the process ends with after shutdown (0 by default)
int engine_exit_code();                      // the code set last (0 when none was)
void startup_report(const char* message);    // the "Startup failure!" text and box (until a person closes it or a quit signal comes), nothing else
[[noreturn]] void startup_exit(int code);    // ends the process during start-up (PhysicsFS and SDL shut down)
