#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace talvo::test {

namespace {

constexpr int SLICE_MS = 20;  // how soon a waiting server sees `stop`

// What is left of the time bound, at most SLICE_MS; 0 when it is up or stopped.
int slice(const LoopbackListener& server)
{
    // The result is at least 1 so a fraction of a millisecond left still polls: with 7999.5 ms
    // gone, left is 0.5, the cast gives 0 and the result is 1.
    if (!server.in_time()) return 0;
    const double left = SERVER_LIMIT_MS - ms_since(server.start);
    return std::max(1, std::min(SLICE_MS, static_cast<int>(left)));
}

std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Writes text to a file that exists (a file of /proc); "" or why not.
std::string write_existing(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return system_error(path);
    // A short write counts as failure; there is no retry.
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The message is built before close() so that errno is still the write's.
    std::string why = written ? "" : system_error(path);
    close(fd);
    return why;
}

// A scratch file with text in it, put over target; "" or why not. The scratch file's
// name goes at once: the mount keeps what it names.
std::string bind_text(const std::string& target, const std::string& text)
{
    char path[] = "/tmp/talvo_file_over.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return system_error("mkstemp");
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string why = written ? "" : system_error(path);
    if (why.empty() && mount(path, target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = system_error("mount --bind over " + target);
    }
    unlink(path);
    return why;
}

std::string loopback_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return system_error("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string why;
    // The flags are read first so that setting them keeps the existing ones and only adds UP and
    // RUNNING.
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        why = system_error("the loopback's flags");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) why = system_error("the loopback up");
    }
    close(fd);
    return why;
}

// 192.0.2.1 on the loopback (its own label, beside 127.0.0.1), and 2001:db8::1 where
// the system has IPv6.
std::string documentation_addresses_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return system_error("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo:talvo", IFNAMSIZ - 1);
    auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    address->sin_family = AF_INET;
    (void)inet_pton(AF_INET, "192.0.2.1", &address->sin_addr);
    std::string why;
    // Only the IPv4 address can fail the call; IPv6 errors are ignored, so a system without IPv6
    // still succeeds.
    if (ioctl(fd, SIOCSIFADDR, &request) != 0) why = system_error("192.0.2.1 on the loopback");
    close(fd);
    const int fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd6 >= 0) {
        in6_ifreq request6{};
        (void)inet_pton(AF_INET6, "2001:db8::1", &request6.ifr6_addr);
        request6.ifr6_prefixlen = 128;
        request6.ifr6_ifindex = static_cast<int>(if_nametoindex("lo"));
        (void)ioctl(fd6, SIOCSIFADDR, &request6);
        close(fd6);
    }
    return why;
}

}  // namespace

std::string enter_own_network(bool documentation_addresses)
{
    // The outer ids are read before unshare, since the maps written below map each onto itself.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const bool user = geteuid() != 0;
    // Without root, creating the network and mount namespaces needs a new user namespace as well.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS | (user ? CLONE_NEWUSER : 0)) != 0) {
        return system_error(user ? "unshare -r -n -m" : "unshare -n -m");
    }
    std::string why;
    if (user) {
        why = write_existing("/proc/self/uid_map",
                             std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
        // Each step runs only if the previous one succeeded; setgroups is denied before gid_map,
        // as Linux requires of an unprivileged writer.
        if (why.empty()) why = write_existing("/proc/self/setgroups", "deny");
        if (why.empty()) {
            why = write_existing("/proc/self/gid_map",
                                 std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
        }
    }
    // Mounts are made private recursively so the bind mounts below stay inside this namespace.
    if (why.empty() && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = system_error("mount --make-rprivate /");
    }
    if (why.empty()) why = loopback_up();
    if (why.empty() && documentation_addresses) why = documentation_addresses_up();
    if (why.empty()) {
        why = bind_text("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    }
    return why;
}

FileOver::FileOver(const std::string& over, const std::string& text) : target(over)
{
    error = bind_text(target, text);
}

FileOver::~FileOver()
{
    // Unmounts only what was put in place; MNT_DETACH lets the unmount go through while the file
    // is still in use.
    if (error.empty()) (void)umount2(target.c_str(), MNT_DETACH);
}

int listen_on(const char* address, int& port, int backlog)
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The text is tried as IPv4, then IPv6; neither gives -1 without a socket.
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v6;
    } else {
        return -1;
    }
    const int listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto* bound = reinterpret_cast<sockaddr*>(&storage);
    if (listener < 0 || bind(listener, bound, size) != 0 || listen(listener, backlog) != 0 ||
        getsockname(listener, bound, &size) != 0) {
        if (listener >= 0) close(listener);
        return -1;
    }
    port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return listener;
}

int listen_loopback(int& port)
{
    port = 0;
    return listen_on("127.0.0.1", port);
}

DeadListener::DeadListener(int wanted_port, const char* address)
{
    int bound = wanted_port;
    listener = listen_on(address, bound, 0);
    if (listener < 0) return;
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    // The address is read back so that the filler connects to the port actually bound, even when
    // wanted_port was 0.
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return;
    filler = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 holds one connection: the filler's, never accepted.
    if (filler >= 0 && connect(filler, reinterpret_cast<sockaddr*>(&storage), size) == 0) {
        // port is set only once the filler is connected; otherwise it stays 0, and the destructor
        // still closes whatever was opened.
        port = bound;
    }
}

DeadListener::~DeadListener()
{
    if (filler >= 0) close(filler);
    if (listener >= 0) close(listener);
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
        // Each poll lasts at most one slice, so a set stop ends the wait within SLICE_MS.
        const int wait = slice(*this);
        if (wait == 0) return -1;
        pollfd p{listener, POLLIN, 0};
        // A timeout or poll error loops back, and slice() checks the time again.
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
    // stop is set before join so the serving thread's in_time() fails; the listener is closed only
    // after the thread has ended.
    stop = true;
    join();
    if (listener >= 0) close(listener);
    listener = -1;
}

int receive_some(const LoopbackListener& server, int fd, Bytes& received, int wait_ms)
{
    if (!server.in_time()) return -1;
    pollfd p{fd, POLLIN, 0};
    // Waits for the shorter of wait_ms and the slice: with wait_ms 5, at most 5 ms. A timeout
    // gives 0.
    if (poll(&p, 1, std::min(wait_ms, slice(server))) <= 0) return 0;
    std::uint8_t bytes[4096];
    const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
    if (n < 0) return -2;
    if (n == 0) return -1;
    received.insert(received.end(), bytes, bytes + n);
    return static_cast<int>(n);
}

bool receive_until(const LoopbackListener& server, int fd, Bytes& received, std::size_t count)
{
    // With SIZE_MAX the loop ends only on a negative result, so the call then returns false, with
    // everything that came in received.
    while (received.size() < count || count == SIZE_MAX) {
        if (receive_some(server, fd, received, SLICE_MS) < 0) return false;
    }
    return true;
}

bool send_bytes(const LoopbackListener& server, int fd, const Bytes& bytes, bool one_byte_segments)
{
    // Without one_byte_segments the step is the whole remainder; send may still take less, and the
    // loop goes on from at.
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

void reset_connection(int fd)
{
    // Lingering on with a zero timeout makes close() send a reset and drop unsent data.
    const linger now{1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
}

Bytes com_port(std::uint8_t code, const Bytes& value)
{
    Bytes out{0xFF, 0xFA, 0x2C, code};
    for (const std::uint8_t b : value) {
        out.push_back(b);
        // With code 1 and value {12, FF}, the result is FF FA 2C 01 12 FF FF FF F0.
        if (b == 0xFF) out.push_back(0xFF);
    }
    out.push_back(0xFF);
    out.push_back(0xF0);
    return out;
}

Bytes big_endian(std::uint32_t value)
{
    // For 19200 the result is 00 00 4B 00.
    return {static_cast<std::uint8_t>(value >> 24U), static_cast<std::uint8_t>(value >> 16U),
            static_cast<std::uint8_t>(value >> 8U), static_cast<std::uint8_t>(value)};
}

}  // namespace talvo::test
