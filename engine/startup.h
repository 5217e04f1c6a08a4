// Engine entry and start-up: the process entry, the one-time start-up sequence and the fatal exit.
// Main thread.
#pragma once

int engine_main(int argc, char** argv);                    // process entry; exit code
void engine_startup(int argc, char** argv);                 // start-up sequence; returns only on success
[[noreturn]] void startup_fail(const char* format, ...)     // "Startup failure!" on stderr, exit code 1
    __attribute__((format(printf, 1, 2)));
