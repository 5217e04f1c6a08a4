// Engine entry and start-up: the process entry, the one-time start-up sequence and the fatal exit.
// Main thread.
#pragma once

#include <cstdint>

struct RenderContext;

// What start-up keeps for the script host's boot and every reboot (SDL-allocated strings).
struct StartupCopies {
    char* game_dir;       // game directory (the write directory in production)
    char* base_dir;       // executable's directory (the write directory in production)
    char* argv0;          // argv[0], "" without arguments
    char* command_line;   // every argument plus a blank, at most 1022 characters
};

extern RenderContext* g_render_context;   // made by start-up, destroyed by shutdown
extern StartupCopies g_startup_copies;

int engine_main(int argc, char** argv);                    // process entry; exit code
void engine_startup(int argc, char** argv);                 // start-up sequence; returns only on success
[[noreturn]] void startup_fail(const char* format, ...)     // "Startup failure!" on stderr, exit code 1
    __attribute__((format(printf, 1, 2)));
void startup_report(const char* message);                   // the "Startup failure!" text and box, nothing else
[[noreturn]] void startup_exit(int code);                   // ends the process during start-up (PhysicsFS and SDL shut down)
void* vfs_alloc_malloc(uint64_t size);                      // PhysicsFS allocator hooks over SDL's allocator
void* vfs_alloc_realloc(void* ptr, uint64_t size);
void vfs_alloc_free(void* ptr);
