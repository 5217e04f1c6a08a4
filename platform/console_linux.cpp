// Console layer on Linux: standard streams are already connected; colour only on a terminal.
// Any thread; console_prepare_streams runs first, on the main thread, before any other exists.
#include "platform/console.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool g_closed_at_start[3];   // by file descriptor; written before any other thread exists

void on_broken_pipe(int) {}

void on_file_too_large(int) {}

}  // namespace

void console_prepare_streams()
{
    // A write to a pipe whose reader has gone answers EPIPE instead of ending the process. Caught
    // rather than ignored: an ignored signal stays ignored in the programs the engine starts (a
    // wizard's shell commands, the URL opener), which expect the default; a caught one is reset by exec.
    struct sigaction action = {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
    // Likewise a write past the file-size limit (ulimit -f) answers EFBIG, which the writer reports
    // as it reports a full disk, instead of ending the process with a core dump.
    action.sa_handler = on_file_too_large;
    sigaction(SIGXFSZ, &action, nullptr);
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Opened in order, /dev/null takes the lowest free number, this one: no file the engine
        // opens later (the log file) gets it and receives what is meant for the stream.
        const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
        g_closed_at_start[fd] = true;
    }
}

bool console_attach()
{
    return true;
}

bool console_stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

ConsoleWrite console_write(ConsoleStream stream, const char* data, size_t length, uint32_t stall_ms, size_t* written)
{
    // The stream stays blocking (its flags are shared with whoever else holds it, a terminal's
    // shell among them): wait until it can take bytes, then write at most PIPE_BUF of them, which a
    // pipe with room takes whole without blocking. A reader that went away shows as POLLERR before
    // any write (and a write that still meets it answers EPIPE, console_prepare_streams). A piece
    // ends at the last line end within PIPE_BUF, so a pipe that stops taking text has taken whole
    // lines. A regular file never makes a writer wait: it takes everything in one write.
    const int fd = stream == CONSOLE_STDERR ? STDERR_FILENO : STDOUT_FILENO;
    if (written) *written = 0;
    if (g_closed_at_start[fd]) return CONSOLE_WRITE_CLOSED;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    using Clock = std::chrono::steady_clock;
    size_t done = 0;
    ConsoleWrite result = CONSOLE_WRITE_DONE;
    while (done < length) {
        const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(stall_ms);
        struct pollfd out = {fd, POLLOUT, 0};
        int ready;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
            ready = poll(&out, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready >= 0 || errno != EINTR) break;
        }
        if (ready == 0) {
            result = CONSOLE_WRITE_STALLED;
            break;
        }
        if (ready < 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            result = CONSOLE_WRITE_CLOSED;
            break;
        }
        size_t chunk = length - done;
        if (!regular && chunk > PIPE_BUF) {
            chunk = PIPE_BUF;
            const void* line_end = memrchr(data + done, '\n', chunk);
            if (line_end) chunk = static_cast<size_t>(static_cast<const char*>(line_end) - (data + done)) + 1;
        }
        const ssize_t n = write(fd, data + done, chunk);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            result = CONSOLE_WRITE_CLOSED;
            break;
        }
    }
    if (written) *written = done;
    return result;
}

bool console_stderr_tee_begin(ConsoleTee* tee)
{
    // Standard error goes to a file in memory meanwhile (never blocks, whoever else writes to it);
    // the caller passes on what it got, through a writer that does not block either.
    tee->saved = tee->file = -1;
    std::fflush(stderr);
    const int file = memfd_create("stderr", MFD_CLOEXEC);
    if (file < 0) return false;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        close(file);
        return false;
    }
    tee->saved = saved;
    tee->file = file;
    return true;
}

char* console_stderr_tee_end(ConsoleTee* tee)
{
    if (tee->file < 0) return nullptr;
    std::fflush(stderr);
    dup2(tee->saved, STDERR_FILENO);
    close(tee->saved);
    const off_t size = lseek(tee->file, 0, SEEK_END);
    char* text = size >= 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1)) : nullptr;
    size_t got = 0;
    if (text) {
        while (got < static_cast<size_t>(size)) {
            const ssize_t n = pread(tee->file, text + got, static_cast<size_t>(size) - got, static_cast<off_t>(got));
            if (n > 0) got += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR) break;
        }
        text[got] = '\0';
    }
    close(tee->file);
    tee->saved = tee->file = -1;
    return text;
}
