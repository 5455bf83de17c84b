// The network port's socket calls on POSIX (serial/net_socket.h).

#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/ending_signals.h"
#include "serial/monotonic.h"
#include "serial/net_socket.h"

namespace talvo {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a closed connection must not raise SIGPIPE
#else
constexpr int SEND_FLAGS = 0;  // SO_NOSIGPIPE instead, set when the socket is made
#endif

}  // namespace

int last_error()
{
    return errno;
}

bool would_block(int error)
{
    // EINPROGRESS (a non-blocking connect under way) and EINTR count as waits, so send_all waits
    // for readiness and retries instead of failing.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
}

bool refused(int error)
{
    return error == ECONNREFUSED;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

bool start_sockets()
{
    return true;
}

Socket open_socket(const addrinfo& address)
{
    const Socket s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == NO_SOCKET) return s;
    // O_NONBLOCK is added to the flags already set, keeping the others.
    const int flags = fcntl(s, F_GETFL);
    if (flags != -1) (void)fcntl(s, F_SETFL, flags | O_NONBLOCK);
    (void)fcntl(s, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    // Where SO_NOSIGPIPE exists, the socket itself raises no SIGPIPE, since SEND_FLAGS is then 0.
    int on = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return s;
}

void close_socket(Socket s)
{
    close(s);
}

long send_some(Socket s, const std::uint8_t* bytes, std::size_t count)
{
    return send(s, bytes, count, SEND_FLAGS);
}

long receive_some(Socket s, std::uint8_t* bytes, std::size_t count)
{
    return recv(s, bytes, count, 0);
}

void sleep_ms(std::uint64_t ms)
{
    // For example 1500 ms becomes 1 second and 500000000 ns.
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into pause, so a sleep cut short by a signal resumes for
    // the rest only.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::uint64_t now_us()
{
    return static_cast<std::uint64_t>(monotonic_ns() / 1000);
}

void hold_for_release(Socket s, SocketRelease release)
{
    // The ending-signal handling releases s with release when a signal ends the run.
    release_on_ending_signals(s, release);
}

void release_held()
{
    release_held_port();
}

}  // namespace talvo
