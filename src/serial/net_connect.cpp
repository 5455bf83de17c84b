/*
 * Opens a TCP connection to a named host by racing its addresses. look_up resolves the name, then
 * connect_to loops: start_next begins a connect on the next address, and wait_attempts uses select
 * on the attempts under way. An Attempts value is the state they share: the cursor into the
 * address list, when the next attempt may start, the sockets still connecting, the last error and
 * the winner. A new attempt starts when none is running, when one has just failed, or
 * NEXT_ADDRESS_MS after the last start. The first to connect is kept and the rest are closed.
 */
#include "serial/net_connect.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/select.h>
#endif

#include <algorithm>
#include <vector>

#include "base/diagnostics.h"
#include "serial/clock.h"

namespace talvo {

namespace {

// The addresses of the name; nullptr when there are none (said).
addrinfo* look_up(const NetName& net, const std::string& label)
{
    addrinfo hints{};
    // AF_UNSPEC brings back IPv4 and IPv6 addresses alike, and connect_to tries them in the
    // resolver's order.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is digits, which parse_net_name checks, so no service name is looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked_up = getaddrinfo(net.host.c_str(), net.port.c_str(), &hints, &found);
    if (looked_up == EAI_AGAIN) {  // no name server answered: the name may well exist
        diagnose(
            "%s: host '%s' could not be looked up: %s (is a name server reachable? or give the "
            "address)",
            label.c_str(), net.host.c_str(), gai_strerror(looked_up));
        return nullptr;
    }
    if (looked_up != 0) {
        diagnose("%s: host '%s' unknown: %s (check the name, or give the address)", label.c_str(),
                 net.host.c_str(), gai_strerror(looked_up));
        return nullptr;
    }
    return found;
}

// One connect under way. Its start time lets won measure the set-up time of that attempt alone.
struct Attempt {
    Socket socket = NO_SOCKET;
    std::uint64_t started_us = 0;
};

// Where the attempts stand.
struct Attempts {
    const addrinfo* next = nullptr;  // the address to try next
    std::uint64_t next_at_ms = 0;    // when, unless an attempt fails before
    std::vector<Attempt> running;    // under way, in the order they started
    int error = 0;                   // the last failure
    Socket connected = NO_SOCKET;
    std::uint64_t setup_us = 0;
};

void won(Attempts& a, Socket s, std::uint64_t started_us)
{
    a.connected = s;
    a.setup_us = now_us() - started_us;
}

// Starts an attempt on the next address. One that fails at once lets the next start
// at once.
void start_next(Attempts& a)
{
    // The caller has already checked that next is not null.
    const addrinfo& address = *a.next;
    a.next = a.next->ai_next;
    // Cleared here so that an attempt that fails at once leaves the check now >= next_at_ms in
    // connect_to true, and the next address starts on the following turn.
    a.next_at_ms = 0;
    const std::uint64_t started_us = now_us();
    const Socket s = open_socket(address);
    if (s == NO_SOCKET) {
        a.error = last_error();
        return;
    }
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        won(a, s, started_us);
        return;
    }
    const int error = last_error();
    if (!would_block(error)) {
        a.error = error;
        close_socket(s);
        return;
    }
    a.running.push_back({s, started_us});
    // With next_at_ms 250 ms ahead, connect_to waits on the running attempts until then before it
    // starts another.
    a.next_at_ms = _clock_ms() + NEXT_ADDRESS_MS;
}

// Waits up to ms for an attempt to connect or fail, and takes in what happened.
void wait_attempts(Attempts& a, std::uint64_t ms)
{
    fd_set ready;
    fd_set failed;  // Windows tells a failed connection among the exceptions
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    // select takes one more than the highest descriptor. connect_to waits only while running holds
    // at least one socket.
    Socket top = 0;
    for (const Attempt& t : a.running) {
        FD_SET(t.socket, &ready);
        FD_SET(t.socket, &failed);
        top = std::max(top, t.socket);
    }
    // For example, ms = 1250 gives 1 s and 250000 us.
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000L};
    const int n = select(static_cast<int>(top) + 1, nullptr, &ready, &failed, &wait);
    // Closing every attempt and clearing next ends connect_to's loop, which then reports a.error
    // rather than a timeout.
    if (n < 0 && !would_block(last_error())) {  // no waiting is possible: give up
        a.error = last_error();
        for (const Attempt& t : a.running) close_socket(t.socket);
        a.running.clear();
        a.next = nullptr;
        return;
    }
    // After a timeout, or an error that would_block accepts, control returns so that connect_to
    // rechecks the deadline and the next start.
    if (n <= 0) return;
    // Attempts are scanned in the order they started, and the scan stops at the first that
    // connected, so of several ready at once the earliest started wins.
    for (auto t = a.running.begin(); t != a.running.end() && a.connected == NO_SOCKET;) {
        if (!FD_ISSET(t->socket, &ready) && !FD_ISSET(t->socket, &failed)) {
            ++t;
            continue;
        }
        const int error = socket_error(t->socket);
        if (error == 0) {
            won(a, t->socket, t->started_us);
        } else {
            a.error = error;
            close_socket(t->socket);
            a.next_at_ms = 0;
        }
        // The winner leaves running too, so the closing in connect_to of whatever remains spares
        // it.
        t = a.running.erase(t);
    }
}

void say_failure(const NetName& net, const std::string& label, bool timed_out, int error)
{
    if (timed_out) {
        diagnose(
            "%s: no answer in time: no connection within 3 s (is the host up, and the port open "
            "in its firewall?)",
            label.c_str());
    } else if (refused(error)) {
        diagnose(
            "%s: connection refused: nothing listens on port %s of %s (is the server running, "
            "with an accepter on that port?)",
            label.c_str(), net.port.c_str(), net.host.c_str());
    } else {
        diagnose("%s: cannot connect to port %s of %s: %s", label.c_str(), net.port.c_str(),
                 net.host.c_str(), error_text(error).c_str());
    }
}

}  // namespace

Socket connect_to(const NetName& net, const std::string& label, std::uint64_t deadline_ms,
                  bool quiet_at_deadline, std::uint64_t& setup_us, bool& timed_out)
{
    timed_out = false;
    addrinfo* found = look_up(net, label);
    if (found == nullptr) return NO_SOCKET;
    Attempts a;
    a.next = found;
    while (a.connected == NO_SOCKET && (a.next != nullptr || !a.running.empty())) {
        const std::uint64_t now = _clock_ms();
        if (now >= deadline_ms) {
            timed_out = true;
            break;
        }
        // For example, an attempt started at 1000 ms lets the next start at 1250 unless one
        // connects or fails first.
        if (a.next != nullptr && (a.running.empty() || now >= a.next_at_ms)) {
            start_next(a);
            continue;
        }
        // For example, now 1000, next_at_ms 1250 and deadline 4000 give a wait of 250 ms.
        const std::uint64_t until =
            a.next != nullptr ? std::min(deadline_ms, a.next_at_ms) : deadline_ms;
        wait_attempts(a, until - now);
    }
    for (const Attempt& t : a.running) close_socket(t.socket);
    // a.next points into this list, so the list is freed only after the loop.
    freeaddrinfo(found);
    if (a.connected != NO_SOCKET) {
        setup_us = a.setup_us;
        return a.connected;
    }
    // A timeout with quiet_at_deadline set goes unsaid. Every other failure is reported.
    if (!(timed_out && quiet_at_deadline)) say_failure(net, label, timed_out, a.error);
    return NO_SOCKET;
}

}  // namespace talvo
