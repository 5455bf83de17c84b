#include "loopback.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace talvo::test {

namespace {

constexpr int SLICE_MS = 20;  // how soon a waiting server sees `stop`

// What is left of the time bound, at most SLICE_MS; 0 when it is up or stopped.
int slice(const LoopbackListener& server)
{
    if (!server.in_time()) return 0;
    const double left = SERVER_LIMIT_MS - ms_since(server.start);
    return std::max(1, std::min(SLICE_MS, static_cast<int>(left)));
}

}  // namespace

int listen_loopback(int& port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

LoopbackListener::LoopbackListener()
{
    int picked = 0;
    listener = listen_loopback(picked);
    if (listener >= 0) port = picked;
}

LoopbackListener::~LoopbackListener()
{
    halt();
}

bool LoopbackListener::in_time() const
{
    return !stop && ms_since(start) < SERVER_LIMIT_MS;
}

int LoopbackListener::accept_client() const
{
    while (listener >= 0) {
        const int wait = slice(*this);
        if (wait == 0) return -1;
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0) continue;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return -1;
        const int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }
    return -1;
}

void LoopbackListener::join()
{
    if (thread.joinable()) thread.join();
}

void LoopbackListener::halt()
{
    stop = true;
    join();
    if (listener >= 0) close(listener);
    listener = -1;
}

int receive_some(const LoopbackListener& server, int fd, Bytes& received, int wait_ms)
{
    if (!server.in_time()) return -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, std::min(wait_ms, slice(server))) <= 0) return 0;
    std::uint8_t bytes[4096];
    const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
    if (n <= 0) return -1;
    received.insert(received.end(), bytes, bytes + n);
    return static_cast<int>(n);
}

bool receive_until(const LoopbackListener& server, int fd, Bytes& received, std::size_t count)
{
    while (received.size() < count || count == SIZE_MAX) {
        if (receive_some(server, fd, received, SLICE_MS) < 0) return false;
    }
    return true;
}

bool send_bytes(const LoopbackListener& server, int fd, const Bytes& bytes, bool one_byte_segments)
{
    const std::size_t step = one_byte_segments ? 1 : bytes.size();
    for (std::size_t at = 0; at < bytes.size();) {
        pollfd p{fd, POLLOUT, 0};
        if (!server.in_time()) return false;
        if (poll(&p, 1, SLICE_MS) <= 0) continue;
        const ssize_t n = send(fd, bytes.data() + at, std::min(step, bytes.size() - at),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return false;
        at += static_cast<std::size_t>(n);
        if (one_byte_segments) usleep(1000);  // the next byte in a new segment
    }
    return true;
}

Bytes com_port(std::uint8_t code, const Bytes& value)
{
    Bytes out{0xFF, 0xFA, 0x2C, code};
    for (const std::uint8_t b : value) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0xFF);
    }
    out.push_back(0xFF);
    out.push_back(0xF0);
    return out;
}

Bytes big_endian(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24U), static_cast<std::uint8_t>(value >> 16U),
            static_cast<std::uint8_t>(value >> 8U), static_cast<std::uint8_t>(value)};
}

}  // namespace talvo::test
