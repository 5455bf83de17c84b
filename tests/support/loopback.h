// What the small servers of the network tests share (POSIX): a network of the test's
// own, a listener on 127.0.0.1 with the one thread that serves it, the client accepted
// and read within a time bound, a listener that answers no connection, and the com
// port commands as a server or client puts them on the wire. Every wait ends
// SERVER_LIMIT_MS after the listener was made, or once `stop` is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "expected.h"

namespace talvo::test {

constexpr int SERVER_LIMIT_MS = 8000;  // no server waits longer than this for anything

// Puts this process, and every program it starts from here on, in a network namespace
// of its own where only the loopback is up: no connection of a test can reach another
// machine, and no port of this machine's own network is in the way. Also a mount
// namespace of its own, whose /etc/resolv.conf names only 127.0.0.1 (nothing answers
// there), so that a test may put files of its own over the machine's (FileOver). An
// ordinary user gets both inside a user namespace of its own, keeping its ids, as
// `unshare -n -m` gives root. With documentation_addresses the loopback also holds
// 192.0.2.1 and 2001:db8::1, which lead nowhere: ser2net (gensio) looks up its
// accepters' addresses with AI_ADDRCONFIG, which finds none while only loopback
// addresses exist. Must come before any thread starts. "" when done, else why it could
// not be done.
std::string enter_own_network(bool documentation_addresses = false);

// A file of the test's own over one of the machine's (/etc/hosts, ...), seen by this
// process and the programs it starts while the object lives. Only after
// enter_own_network(); `error` says why, when it could not be put in place.
struct FileOver {
    std::string target;
    std::string source;
    std::string error;
    FileOver(const std::string& over, const std::string& text);
    ~FileOver();
    FileOver(const FileOver&) = delete;
    FileOver& operator=(const FileOver&) = delete;
};

// A listening socket on address (127.0.0.1 or ::1) at port (0: one that the system
// picks), taking `backlog` connections before it accepts; -1 on failure. port is set
// to the one bound.
int listen_on(const char* address, int& port, int backlog = 1);

// A listening socket on 127.0.0.1, on a port that the system picks; -1 on failure.
int listen_loopback(int& port);

// A listener on address (::1 unless told) that answers no connection, as a host that
// drops them: its accept queue is full (one client that it never accepts), so the
// system drops every further connection request. At the given port; `port` is 0 when
// none could be made there. Once the filler is accepted (and closed), the queue takes
// connections again: a request that the system sends again then gets in.
struct DeadListener {
    int listener = -1;
    int filler = -1;
    int port = 0;
    explicit DeadListener(int wanted_port, const char* address = "::1");
    ~DeadListener();
    DeadListener(const DeadListener&) = delete;
    DeadListener& operator=(const DeadListener&) = delete;
};

// A listener on 127.0.0.1 and the thread that serves it. A server that builds on it
// and keeps data of its own calls halt() first in its destructor, so that the thread
// has ended before that data goes.
struct LoopbackListener {
    int listener = -1;
    int port = 0;  // 0 when no listener could be made: the test sees it
    Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false};
    std::thread thread;

    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Neither stopped nor past the time bound.
    bool in_time() const;
    // The first client, with TCP_NODELAY; -1 when none came in time.
    int accept_client() const;
    // Waits for the thread's end.
    void join();
    // Tells the thread to stop and waits for it; closes the listener.
    void halt();
};

// Waits up to wait_ms for what the client sends and appends it to `received`: the
// number of bytes, 0 when none came, -1 when the client closed or time is up, -2 when
// the connection failed (the client reset it).
int receive_some(const LoopbackListener& server, int fd, Bytes& received, int wait_ms);

// Receives until `received` holds count bytes, or with SIZE_MAX until the client
// closes. False when the client closed first or time ran out.
bool receive_until(const LoopbackListener& server, int fd, Bytes& received, std::size_t count);

// Sends all of bytes, each in a TCP segment of its own when one_byte_segments. False
// once the client is gone or time is up.
bool send_bytes(const LoopbackListener& server, int fd, const Bytes& bytes,
                bool one_byte_segments = false);

// Ends a connection with a reset instead of the orderly close.
void reset_connection(int fd);

// IAC SB COM-PORT-OPTION code value IAC SE, every FF of the value doubled.
Bytes com_port(std::uint8_t code, const Bytes& value);

// A speed as a com port command carries it: four bytes, big endian.
Bytes big_endian(std::uint32_t value);

}  // namespace talvo::test
