// The socket calls of serial/net_socket.h that are written alike for POSIX sockets and
// Winsock.

#include "serial/net_socket.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#endif

#include "serial/clock.h"

namespace talvo {

// Linux answers at once instead of holding the acknowledgement back for up to 40 ms:
// a server that sends its answers in pieces waits for it (and re-arms after each read).
void quick_ack(Socket s)
{
#ifdef TCP_QUICKACK
    int on = 1;
    (void)setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)s;
#endif
}

void no_delay(Socket s)
{
    int on = 1;
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Windows tells a connection that failed among the exceptions.
int wait_ready(Socket s, bool for_writing, std::uint64_t us)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval wait{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    const int n = select(static_cast<int>(s) + 1, for_writing ? nullptr : &ready,
                         for_writing ? &ready : nullptr, &failed, &wait);
    if (n < 0) return would_block(last_error()) ? 0 : -1;
    return n > 0 ? 1 : 0;
}

int send_all(Socket s, const std::vector<std::uint8_t>& bytes, std::uint64_t deadline_ms)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = send_some(s, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? last_error() : 0;
        if (n < 0 && !would_block(error)) return error;
        const std::uint64_t now = _clock_ms();
        if (now >= deadline_ms) return -1;
        if (wait_ready(s, true, (deadline_ms - now) * 1000) < 0) return last_error();
    }
    return 0;
}

int socket_error(Socket s)
{
    int result = 0;
    socklen_t size = sizeof result;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) != 0) {
        return last_error();
    }
    return result;
}

}  // namespace talvo
