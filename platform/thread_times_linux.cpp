// Thread figures from /proc/self/task: the directory's entries are the threads, each thread's
// schedstat holds the nanoseconds it ran and waited for a CPU, its stat the state it is in. Plain
// system calls into buffers on the stack. Any thread.
#include "platform/thread_times.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The file of one of the process's threads read into text (NUL-terminated): false when it cannot be.
bool read_task_file(long id, const char* name, char* text, size_t size)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", id, name);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const ssize_t got = read(file, text, size - 1);
    close(file);
    if (got <= 0) return false;
    text[got] = 0;
    return true;
}

}  // namespace

long platform_thread_id()
{
    return static_cast<long>(syscall(SYS_gettid));
}

int platform_list_threads(long* ids, int capacity)
{
    const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int count = 0;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            const long id = std::strtol(entry->d_name, nullptr, 10);
            if (id > 0 && count < capacity) ids[count++] = id;
        }
    }
    close(dir);
    return count;
}

bool platform_parse_thread_times(const char* schedstat, PlatformThreadTimes* times)
{
    char* rest = nullptr;
    const unsigned long long ran = std::strtoull(schedstat, &rest, 10);
    if (rest == schedstat) return false;
    char* end = nullptr;
    const unsigned long long waited = std::strtoull(rest, &end, 10);
    if (end == rest) return false;
    *times = {ran, waited};
    return true;
}

bool platform_parse_thread_runnable(const char* stat)
{
    // The state follows the last ")", which closes the name.
    const char* close_paren = std::strrchr(stat, ')');
    return close_paren && close_paren[1] == ' ' && close_paren[2] == 'R';
}

bool platform_thread_times(long id, PlatformThreadTimes* times)
{
    char text[128];
    return read_task_file(id, "schedstat", text, sizeof text) && platform_parse_thread_times(text, times);
}

bool platform_thread_runnable(long id)
{
    char text[512];
    return read_task_file(id, "stat", text, sizeof text) && platform_parse_thread_runnable(text);
}
