// Error message box in a child process: SDL's box (which itself runs in a process it starts, or a
// dialog program) shown by a process made here, in a process group of its own, so that the caller can
// stop waiting and end the box's processes together. The child starts as a new program would: the
// default action for every signal the engine handles, no signal blocked; it dies with the thread that
// made it, and each process it starts dies with it. Any thread; the caller waits here.
#include "platform/message_box.h"

#include <SDL.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

// In the box's process: its own id, which the processes it starts check they still belong to.
pid_t g_box_process = 0;

void sleep_ms(long ms)
{
    struct timespec pause = {0, ms * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

long long now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Run in every process the box's process starts (SDL shows its box from one): it dies with the box's
// process, also when that one is killed before it could wait for it.
void die_with_box_process()
{
    if (g_box_process == 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != g_box_process) _exit(1);
}

// As a new program starts: a handled signal takes its default action again (the engine's handlers
// would turn a SIGTERM into a quit request nobody in this process takes), an ignored one stays
// ignored, and none is blocked.
void take_default_signals()
{
    for (int number = 1; number < NSIG; number++) {
        if (number == SIGKILL || number == SIGSTOP) continue;
        struct sigaction old = {};
        if (sigaction(number, nullptr, &old) != 0) continue;
        const bool handled = (old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        if (!handled) continue;
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(number, &plain, nullptr);  // the C library's own signals refuse: they stay as they are
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_box(pid_t parent, const char* title, const char* message)
{
    setpgid(0, 0);
    take_default_signals();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the caller ended before the line above took effect
    g_box_process = getpid();
    pthread_atfork(nullptr, nullptr, die_with_box_process);
    const int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
    _exit(shown == 0 ? 0 : 2);
}

// The box's process has ended (or is being ended): everything left in its group is killed, and the
// process and those of its group that became this process's children are waited for, a second at most
// (a process killed with SIGKILL ends at once unless the system holds it).
void end_box(pid_t box)
{
    // The box's process is not waited for yet, so its id still names its group.
    kill(-box, SIGKILL);
    kill(box, SIGKILL);
    const long long deadline = now_ms() + 1000;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(box, &status, WNOHANG);
        if (got == box || (got < 0 && errno != EINTR) || now_ms() >= deadline) break;
        sleep_ms(5);
    }
    // Its own children, adopted here once it was gone.
    for (;;) {
        const pid_t got = waitpid(-box, &status, WNOHANG);
        if ((got < 0 && errno != EINTR) || now_ms() >= deadline) break;
        if (got == 0) sleep_ms(5);
    }
}

}  // namespace

int platform_show_error_box(const char* title, const char* message, bool (*give_up)())
{
    const pid_t parent = getpid();
    // The processes the box's process starts come to this process when that one is gone, so they are
    // waited for here instead of being left to the system.
    const bool adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    const pid_t box = fork();
    if (box == 0) run_box(parent, title, message);
    int result = PLATFORM_BOX_NOT_SHOWN;
    bool return_without_ending = false;
    if (box > 0) {
        // Made here too, so that the group exists whichever of the two runs first.
        setpgid(box, box);
        for (;;) {
            siginfo_t ended = {};
            // Looked at without waiting for it, so that its id keeps naming its group until end_box.
            const int looked = waitid(P_PID, static_cast<id_t>(box), &ended, WEXITED | WNOHANG | WNOWAIT);
            if (looked == 0 && ended.si_pid == box) {
                result = ended.si_code == CLD_EXITED && ended.si_status == 0 ? PLATFORM_BOX_CLOSED : PLATFORM_BOX_NOT_SHOWN;
                break;
            }
            if (looked != 0 && errno != EINTR) {
                // Waited for elsewhere: its id may name another process by now.
                return_without_ending = true;
                break;
            }
            if (give_up && give_up()) {
                result = PLATFORM_BOX_GIVEN_UP;
                break;
            }
            sleep_ms(20);
        }
        if (!return_without_ending) end_box(box);
    }
    if (adopting) prctl(PR_SET_CHILD_SUBREAPER, 0);
    return result;
}
