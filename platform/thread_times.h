// The scheduler's own figures for the process's threads: how long each ran on a CPU, how long it was
// ready but waited for one, and whether it is ready to run now. Read with plain system calls into
// the caller's buffers, never allocating: the quit watchdog reads them while another thread may hold
// the allocator's lock. Any thread.
#pragma once

#include <cstdint>

struct PlatformThreadTimes {
    uint64_t ran_ns;     // time the thread has run on a CPU
    uint64_t waited_ns;  // time it was ready to run but waited for a CPU (a wait is added once the thread runs again)
};

long platform_thread_id();                                        // the calling thread's id in the system's figures
int platform_list_threads(long* ids, int capacity);               // the process's threads' ids (at most capacity): their count, 0 where the system cannot say
bool platform_thread_times(long id, PlatformThreadTimes* times);  // false: no such thread (it ended), or the system keeps no figures
bool platform_thread_runnable(long id);                           // running or ready to run now; false when it sleeps, waits for a device, is stopped or is gone
// The readers of the two texts the system gives (NUL-terminated, any bytes):
bool platform_parse_thread_times(const char* schedstat, PlatformThreadTimes* times);  // "ran waited slices" in nanoseconds; false when it does not start with two numbers
bool platform_parse_thread_runnable(const char* stat);  // "id (name) state ...": the state is R; the name may hold blanks and parentheses
