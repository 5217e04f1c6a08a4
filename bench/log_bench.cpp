// Log writer benchmark: how many lines a second the log's writer thread writes, and what a log call
// costs the thread that makes it. One thread logs a burst of lines as fast as it can; the time runs
// until the log file holds the burst's last line. Standard output is, in turn, off (log.stdout
// false), /dev/null, a pipe that a thread of this program reads as fast as it can, and a pipe read
// slowly but steadily (4 KiB every 40 ms, about 100 KB/s, as a slow SSH session or log collector).
// The shutdown that follows is timed too.
//   velmor_log_bench [LINES]
// Only the log's public interface is used, so the same file builds against an older engine.
#include "engine/cvar.h"
#include "engine/log.h"

#include <SDL2/SDL.h>
#include <physfs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

enum class Out { OFF, DEV_NULL, PIPE, SLOW_PIPE };

// Whether the file ends with the text followed by CR LF (reads only its tail).
bool file_ends_with(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool found = false;
    const std::string want = text + "\r\n";
    if (fstat(fd, &st) == 0 && st.st_size >= off_t(want.size())) {
        std::string tail(want.size(), '\0');
        found = pread(fd, tail.data(), tail.size(), st.st_size - off_t(want.size())) == ssize_t(tail.size()) &&
                tail == want;
    }
    close(fd);
    return found;
}

long rss_kib()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib;
}

void run(const std::string& dir, Out out, int lines, int report_fd)
{
    static int round = 0;
    const std::string name = "bench" + std::to_string(round++) + ".log";
    cvar_shutdown();
    cvar_set("log.filename", name.c_str());
    cvar_set("log.stdout", out == Out::OFF ? "false" : "true");
    cvar_set("log.stdout_color", "false");

    int pipe_fds[2] = {-1, -1};
    std::atomic<bool> reading{true};
    std::thread reader;
    const int saved = dup(STDOUT_FILENO);
    if (out == Out::DEV_NULL) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    } else if (out == Out::PIPE || out == Out::SLOW_PIPE) {
        if (pipe(pipe_fds) != 0) return;
        dup2(pipe_fds[1], STDOUT_FILENO);
        const bool slow = out == Out::SLOW_PIPE;
        reader = std::thread([&pipe_fds, slow] {
            char buffer[65536];
            while (read(pipe_fds[0], buffer, slow ? 4096 : sizeof buffer) > 0) {
                if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    log_start();
    log_configure();
    log_writer_start();
    const std::string path = dir + "/logs/" + name;
    const std::string padding(60, 'x');
    const long rss_before = rss_kib();
    const auto begin = Clock::now();
    for (int i = 0; i < lines; i++) log_info("Game", "line %d %s", i, padding.c_str());
    const auto logged = Clock::now();
    const long rss_logged = rss_kib();
    char last[160];
    std::snprintf(last, sizeof last, "- [Game] line %d %s", lines - 1, padding.c_str());
    while (!file_ends_with(path, last) && Clock::now() - begin < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto written = Clock::now();
    const bool complete = file_ends_with(path, last);
    log_shutdown();
    const auto shut = Clock::now();
    (void)reading;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (out == Out::PIPE || out == Out::SLOW_PIPE) {
        close(pipe_fds[1]);
        reader.join();
        close(pipe_fds[0]);
    }
    const double call_ns = std::chrono::duration<double, std::nano>(logged - begin).count() / lines;
    const double seconds = std::chrono::duration<double>(written - begin).count();
    const double shutdown_ms = std::chrono::duration<double, std::milli>(shut - written).count();
    const char* label = out == Out::OFF        ? "file only"
                        : out == Out::DEV_NULL ? "file + stdout /dev/null"
                        : out == Out::PIPE     ? "file + stdout pipe"
                                               : "file + stdout slow pipe";
    dprintf(report_fd, "%-26s %12.0f %12.0f %14ld %12.0f%s\n", label, complete ? lines / seconds : 0.0, call_ns,
            (rss_logged - rss_before), shutdown_ms, complete ? "" : "  (the last line never came)");
}

}  // namespace

int main(int argc, char** argv)
{
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string dir = (std::filesystem::temp_directory_path() / "velmor-log-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    SDL_Init(0);
    if (!PHYSFS_init(argv[0]) || !PHYSFS_setWriteDir(dir.c_str())) return 2;
    PHYSFS_mkdir("logs");
    const int report_fd = dup(STDOUT_FILENO);
    dprintf(report_fd, "%d lines of %d bytes logged at once from one thread\n", lines, 80);
    dprintf(report_fd, "%-26s %12s %12s %14s %12s\n", "standard output", "lines/s", "ns/log call", "KiB held after",
            "shutdown ms");
    for (int r = 0; r < 2; r++) {
        for (Out out : {Out::OFF, Out::DEV_NULL, Out::PIPE, Out::SLOW_PIPE}) run(dir, out, lines, report_fd);
    }
    PHYSFS_deinit();
    SDL_Quit();
    std::filesystem::remove_all(dir);
    return 0;
}
