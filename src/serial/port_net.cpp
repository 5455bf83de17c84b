// A serial port on the network: rfc2217://HOST:PORT (telnet with the com port option:
// the speed, the framing, DTR and the purge travel with the bytes) or socket://HOST:PORT
// (the bytes alone, as they are), behind the calls of serial/port.h. This file holds
// the port's one state and its opening, from the name to an open port; the parts are
//   net_socket*.cpp  the socket calls, per platform
//   net_connect.cpp  the name looked up and its addresses tried
//   net_opening.cpp  the RFC 2217 opening, and the watch of a socket:// opening
//   net_exchange.cpp reads, writes, a lost connection and the release
//   net_words.cpp    the server's own words, as they are quoted
//
// What it says on standard error, each line "talvo_cmd: <the name as given>: " and then:
//
// A name that is no network port's (then "a network port is named rfc2217://HOST:PORT
// or socket://HOST:PORT, an IPv6 address in brackets (rfc2217://[::1]:2217)"):
//   "'<scheme>://' is not a scheme of a network port: ..."   "no port number: ..."
//   "no host: ..."   "'<port>' is not a port number: it takes 1 to 65535; ..."
//   "an IPv6 address must stand in brackets: ..."   "the IPv6 address has no closing
//   ']': ..."   "a ':' and the port number must follow the ']': ..."
// The set-up:
//   "the network cannot be used: <the system's text>" (Winsock would not start)
//   "host '<host>' unknown: <the resolver's text> (check the name, or give the address)"
//   "host '<host>' could not be looked up: <the resolver's text> (is a name server
//    reachable? or give the address)" (no name server answered)
//   "connection refused: nothing listens on port <port> of <host> (is the server
//    running, with an accepter on that port?)"
//   "cannot connect to port <port> of <host>: <the system's text>"
//   "no answer in time: no connection within 3 s (is the host up, and the port open in
//    its firewall?)"
//   "no answer in time: the server did not take up RFC 2217 within 3 s (a raw TCP port
//    is reached as socket://HOST:PORT)", with "; it said \"<its text>\"" before the
//    parenthesis where the server sent text (a banner of another protocol)
//   "no answer in time: the server did not confirm the speed and framing within 3 s"
//   "the server refuses RFC 2217: a ser2net accepter must read telnet(rfc2217),tcp,...;
//    a raw TCP port is reached as socket://HOST:PORT"
//   "the server closed the connection, saying \"<its text>\"" and, where the text says
//    so, ": the port is held by another client", ": the serial device behind it is
//    held by another client" (after the opening tried again until its deadline) or
//    ": the server could not open its serial device"; the text on one line,
//    printable characters only, at most 120 of them
//   "the server closed the connection during the opening, without a word"
//   "the connection failed during the opening: <the system's text, or: the server
//    takes no more bytes>"
//   "the server applied another speed than asked: <n> bps asked, <m> got"
//   "the server applied another framing than asked: 8N1 asked, <got> got"
//   "the speed of -b does not travel over socket://: the server's port must already
//    be set to <n> bps (rfc2217:// sets it)" (the port opened: a note)
// The exchange:
//   "the frame could not be written: <the system's text, or: the server takes no more
//    bytes>"
//   "the server closed the connection while the answer was awaited" or "the
//    connection failed while the answer was awaited: <the system's text>", with
//    ", saying \"<its text>\"" where what the server sent since the frame was text;
//    the wait ends there

#include "serial/port_net.h"

#include <algorithm>
#include <string>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "serial/clock.h"
#include "serial/net_connect.h"
#include "serial/net_exchange.h"
#include "serial/net_name.h"
#include "serial/net_opening.h"
#include "serial/net_state.h"

namespace talvo {

namespace {

constexpr std::uint64_t OPENING_MS = 3000;  // the whole opening, name to last answer
// ser2net gives a device back about 10 ms after a connection to it ends, and until
// then refuses another accepter of it: the opening asks again this often.
constexpr std::uint64_t HAND_BACK_RETRY_MS = 20;

NetPort port;

void release_after_failure()
{
    if (port.dtr_on) {
        release_telnet(port.socket);
    } else {
        release_plain(port.socket);
    }
    port.socket = NO_SOCKET;
}

// One connection and its opening. The port's state begins anew with each connection:
// here and nowhere else.
Opened connect_and_open(const char* name, const NetName& net, std::uint64_t deadline_ms,
                        std::string& words)
{
    port = NetPort{};
    port.label = name;
    port.rfc2217 = net.scheme == NetScheme::rfc2217;
    // Asked again after the device was held, and out of time, even while connecting: as
    // far as is known, it still is.
    const bool asked_again = !words.empty();
    if (asked_again && _clock_ms() >= deadline_ms) return Opened::device_held;
    std::uint64_t setup_us = 0;
    bool timed_out = false;
    port.socket = connect_to(net, port.label, deadline_ms, asked_again, setup_us, timed_out);
    if (port.socket == NO_SOCKET) {
        return asked_again && timed_out ? Opened::device_held : Opened::refused;
    }
    no_delay(port.socket);
    quick_ack(port.socket);
    const Opened opened =
        port.rfc2217 ? open_rfc2217(port, deadline_ms, words) : open_raw(port, setup_us, words);
    if (opened != Opened::yes) release_after_failure();
    return opened;
}

int open_net_port(const char* name)
{
    NetName net;
    std::string problem;
    if (!parse_net_name(name, net, problem)) {
        diagnose("%s: %s", name, problem.c_str());
        return 0;
    }
    if (!start_sockets()) {
        diagnose("%s: the network cannot be used: %s", name, error_text(last_error()).c_str());
        return 0;
    }
    const std::uint64_t deadline_ms = _clock_ms() + OPENING_MS;
    std::string words;
    for (;;) {
        const Opened opened = connect_and_open(name, net, deadline_ms, words);
        if (opened == Opened::yes) break;
        if (opened == Opened::refused) return 0;
        const std::uint64_t now = _clock_ms();
        if (now >= deadline_ms) {
            say_closed(port, words);
            return 0;
        }
        sleep_ms(std::min(HAND_BACK_RETRY_MS, deadline_ms - now));
    }
    if (!port.rfc2217 && settings.speed_given) {
        diagnose(
            "%s: the speed of -b does not travel over socket://: the server's port must already "
            "be set to %d bps (rfc2217:// sets it)",
            name, settings.speed);
    }
    hold_for_release(port.socket, port.rfc2217 ? release_telnet : release_plain);
    return 1;
}

int set_net_line(int speed)
{
    if (!port.rfc2217 || port.socket == NO_SOCKET) return 0;  // a raw connection has no settings
    return send_settings(port, speed) == 0 ? 1 : 0;
}

std::uint32_t write_net_port(const std::uint8_t* bytes, std::uint32_t count)
{
    return net_write(port, bytes, count);
}

std::uint32_t read_net_port(std::uint8_t* buffer, std::uint32_t count)
{
    return net_read(port, buffer, count);
}

void close_net_port()
{
    net_close(port);
}

}  // namespace

const PortCalls net_port = {open_net_port, set_net_line, write_net_port, read_net_port,
                            close_net_port};

bool net_port_lost()
{
    return net_lost(port);
}

}  // namespace talvo
