// Engine entry and start-up: the process entry, the one-time start-up sequence and the fatal exit.
// Main thread.
#pragma once

#include <cstdint>

struct RenderContext;

extern RenderContext* g_render_context;   // made by start-up, destroyed by shutdown

int engine_main(int argc, char** argv);                    // process entry; exit code
void engine_startup(int argc, char** argv);                 // start-up sequence; returns only on success
[[noreturn]] void startup_fail(const char* format, ...)     // "Startup failure!" on stderr, exit code 1
    __attribute__((format(printf, 1, 2)));
void* vfs_alloc_malloc(uint64_t size);                      // PhysicsFS allocator hooks over SDL's allocator
void* vfs_alloc_realloc(void* ptr, uint64_t size);
void vfs_alloc_free(void* ptr);
