// Console layer on Linux: standard streams are already connected; colour only on a terminal.
// Any thread.
#include "platform/console.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <unistd.h>

bool console_attach()
{
    return true;
}

bool console_stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

ConsoleWrite console_write_stdout(const char* data, size_t length, uint32_t stall_ms)
{
    // Standard output stays blocking (its flags are shared with whoever else holds it, a terminal's
    // shell among them): wait until it can take bytes, then write at most PIPE_BUF of them, which a
    // pipe with room takes whole without blocking. A reader that went away shows as POLLERR before
    // any write, so no SIGPIPE is raised.
    using Clock = std::chrono::steady_clock;
    size_t done = 0;
    while (done < length) {
        const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(stall_ms);
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        int ready;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
            ready = poll(&out, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready >= 0 || errno != EINTR) break;
        }
        if (ready == 0) return CONSOLE_WRITE_STALLED;
        if (ready < 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return CONSOLE_WRITE_CLOSED;
        const size_t chunk = length - done < PIPE_BUF ? length - done : PIPE_BUF;
        const ssize_t n = write(STDOUT_FILENO, data + done, chunk);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) return CONSOLE_WRITE_CLOSED;
    }
    return CONSOLE_WRITE_DONE;
}
