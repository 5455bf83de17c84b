#include "serial/ending_signals.h"

#include <csignal>

namespace talvo {

namespace {

// The held port and its release, or -1. The handler reads them: the release is set
// before the descriptor, and both change only while the ending signals are held.
volatile std::sig_atomic_t held_fd = -1;
PortRelease volatile held_release = nullptr;

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void release_on_signal(int number)
{
    const int fd = held_fd;
    held_fd = -1;
    const PortRelease release = held_release;
    if (fd >= 0 && release != nullptr) release(fd);
    std::signal(number, SIG_DFL);
    std::raise(number);  // delivered as the handler returns: the shell sees 128 + number
}

// Keeps the ending signals out while the port changes hands.
struct EndingSignalsHeld {
    sigset_t before{};
    EndingSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int number : ENDING_SIGNALS) sigaddset(&held, number);
        (void)sigprocmask(SIG_BLOCK, &held, &before);
    }
    ~EndingSignalsHeld()
    {
        (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

}  // namespace

void release_on_ending_signals(int fd, PortRelease release)
{
    const EndingSignalsHeld held;
    for (const int number : ENDING_SIGNALS) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = release_on_signal;
        sigfillset(&action.sa_mask);  // no second signal inside the release
        (void)sigaction(number, &action, nullptr);
    }
    held_release = release;
    held_fd = fd;
}

void release_held_port()
{
    const EndingSignalsHeld held;
    const int fd = held_fd;
    held_fd = -1;
    const PortRelease release = held_release;
    if (fd >= 0 && release != nullptr) release(fd);
}

}  // namespace talvo
