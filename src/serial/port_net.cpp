// A serial port on the network: rfc2217://HOST:PORT (telnet with the com port option:
// the speed, the framing, DTR and the purge travel with the bytes) or socket://HOST:PORT
// (the bytes alone, as they are). POSIX sockets and Winsock alike; the few calls that
// differ sit in the platform block below.
//
// What it says on standard error, each line "talvo_cmd: <the name as given>: " and then:
//
// A name that is no network port's (then "a network port is named rfc2217://HOST:PORT
// or socket://HOST:PORT, an IPv6 address in brackets (rfc2217://[::1]:2217)"):
//   "no port number: ..."   "no host: ..."   "'<port>' is not a port number: it takes
//   1 to 65535; ..."   "an IPv6 address must stand in brackets: ..."   "the IPv6
//   address has no closing ']': ..."   "a ':' and the port number must follow the ']': ..."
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
//    is reached as socket://HOST:PORT)"
//   "no answer in time: the server did not confirm the speed and framing within 3 s"
//   "the server refuses RFC 2217: a ser2net accepter must read telnet(rfc2217),tcp,...;
//    a raw TCP port is reached as socket://HOST:PORT"
//   "the server closed the connection, saying \"<its text>\"" and, where the text says
//    so, ": the port is held by another client" or ": the serial device behind it is
//    held by another client"; the text on one line, printable characters only, at most
//    120 of them
//   "the server closed the connection during the opening, without a word"
//   "the connection failed during the opening: <the system's text, or: the server
//    takes no more bytes>"
//   "the server applied another speed than asked: <n> bps asked, <m> got"
//   "the server applied another framing than asked: 8N1 asked, <got> got"
// The exchange:
//   "the frame could not be written: <the system's text, or: the server takes no more
//    bytes>"
//   "the connection failed while the answer was awaited: <the system's text, or: the
//    server closed it>; waiting on until the deadline"

#ifdef _WIN32
// Winsock before windows.h, which would bring in the old socket interface.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/ending_signals.h"
#endif

#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "serial/clock.h"
#include "serial/net_name.h"
#include "serial/port_net.h"
#include "serial/telnet.h"

namespace talvo {

namespace {

// ---- The platform block ----------------------------------------------------------

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
constexpr int SEND_FLAGS = 0;  // Winsock raises no signal

int last_error()
{
    return WSAGetLastError();
}

bool would_block(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR;
}

bool refused(int error)
{
    return error == WSAECONNREFUSED;
}

std::string error_text(int error)
{
    char text[256] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

bool start_sockets()
{
    static bool started = false;
    WSADATA data{};
    if (!started) started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return started;
}

void close_socket(Socket s)
{
    closesocket(s);
}

void set_non_blocking(Socket s)
{
    u_long on = 1;
    (void)ioctlsocket(s, FIONBIO, &on);
}

void sleep_ms(std::uint64_t ms)
{
    Sleep(static_cast<DWORD>(ms));
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a closed connection must not raise SIGPIPE
#else
constexpr int SEND_FLAGS = 0;
#endif

int last_error()
{
    return errno;
}

bool would_block(int error)
{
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

void close_socket(Socket s)
{
    close(s);
}

void set_non_blocking(Socket s)
{
    const int flags = fcntl(s, F_GETFL);
    if (flags != -1) (void)fcntl(s, F_SETFL, flags | O_NONBLOCK);
    (void)fcntl(s, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    int on = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

void sleep_ms(std::uint64_t ms)
{
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
#endif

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

// 1 when ready, 0 when the time ran out, -1 on failure. For a connection under way,
// ready also when it failed (Windows tells that among the exceptions).
int wait_ready(Socket s, bool for_writing, std::uint64_t ms)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000L};
    const int n = select(static_cast<int>(s) + 1, for_writing ? nullptr : &ready,
                         for_writing ? &ready : nullptr, &failed, &wait);
    if (n < 0) return would_block(last_error()) ? 0 : -1;
    return n > 0 ? 1 : 0;
}

// ---- The port ----------------------------------------------------------------------

constexpr std::uint64_t OPENING_MS = 3000;  // the whole opening, name to last answer
constexpr std::uint64_t READ_WAIT_MS = 10;
constexpr std::uint64_t WRITE_LIMIT_MS = 3000;
constexpr std::size_t SERVER_TEXT_MAX = 120;
// What the server may still need, beyond the frame's time on its line, to take the
// frame from the connection and hand it to its device.
constexpr std::uint64_t LINE_MARGIN_MS = 30;

Socket port_socket = NO_SOCKET;
std::string port_label;  // the name as given
bool rfc2217 = false;
bool settings_sent = false;  // DTR went on at the server: the release must drop it
TelnetDecoder decoder;
std::vector<std::uint8_t> pending;  // the phone's bytes received, not yet read
std::size_t pending_next = 0;
bool connection_gone = false;  // the server closed it, or it failed
bool read_failure_said = false;
std::uint64_t frame_done_ms = 0;  // when the last frame has surely left the server's line

// Sends everything, waiting while the connection takes no more, up to deadline_ms
// on the clock. 0, or the error that stopped it (-1: the time ran out).
int send_all(Socket s, const std::vector<std::uint8_t>& bytes, std::uint64_t deadline_ms)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = send(s, reinterpret_cast<const char*>(bytes.data() + sent),
                            static_cast<int>(bytes.size() - sent), SEND_FLAGS);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? last_error() : 0;
        if (n < 0 && !would_block(error)) return error;
        const std::uint64_t now = _clock_ms();
        if (now >= deadline_ms) return -1;
        if (wait_ready(s, true, deadline_ms - now) < 0) return last_error();
    }
    return 0;
}

// The release, for close_net_port and an ending signal alike: only calls that a signal
// handler may make. DTR off goes out without waiting for its answer.
void release_socket(Socket s, bool telnet)
{
    if (telnet) {
        const std::uint8_t dtr_off[] = {TELNET_IAC,      TELNET_SB,           TELNET_COM_PORT,
                                        COM_SET_CONTROL, COM_CONTROL_DTR_OFF, TELNET_IAC,
                                        TELNET_SE};
        (void)send(s, reinterpret_cast<const char*>(dtr_off), sizeof dtr_off, SEND_FLAGS);
    }
    // Unread input would turn the close into a reset, which can cost the server the
    // bytes just sent; the socket does not block, so this takes no time.
    char unread[512];
    for (int k = 0; k < 64 && recv(s, unread, sizeof unread, 0) > 0; ++k) {
    }
    close_socket(s);
}

#ifdef _WIN32
// The console's control handler runs in a thread of its own: whoever takes the socket
// out first releases it.
std::atomic<Socket> console_socket{INVALID_SOCKET};
std::atomic<bool> console_telnet{false};

BOOL WINAPI release_on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const Socket s = console_socket.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) release_socket(s, console_telnet);
    }
    return FALSE;
}

void release_on_ending(Socket s, bool telnet)
{
    console_telnet = telnet;
    console_socket = s;
    (void)SetConsoleCtrlHandler(release_on_console_event, TRUE);
}

void release_now()
{
    const Socket s = console_socket.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) release_socket(s, console_telnet);
}
#else
void release_telnet(int fd)
{
    release_socket(fd, true);
}

void release_plain(int fd)
{
    release_socket(fd, false);
}

void release_on_ending(Socket s, bool telnet)
{
    release_on_ending_signals(s, telnet ? release_telnet : release_plain);
}

void release_now()
{
    release_held_port();
}
#endif

// The server's text on one line of printable characters, bounded.
std::string printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const char shown = b >= 0x20 && b < 0x7F                   ? c
                           : (b == '\r' || b == '\n' || b == '\t') ? ' '
                                                                   : '?';
        if (shown == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += shown;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > SERVER_TEXT_MAX) {
        out.resize(SERVER_TEXT_MAX - 3);
        out += "...";
    }
    return out;
}

void say_server_text(const std::string& text)
{
    const std::string shown = printable(text);
    if (shown.empty()) {
        diagnose("%s: the server closed the connection during the opening, without a word",
                 port_label.c_str());
        return;
    }
    // ser2net's words for a port or a device that another connection has.
    const char* why = "";
    if (shown.find("Port's device already in use") != std::string::npos) {
        why = ": the serial device behind it is held by another client";
    } else if (shown.find("already in use") != std::string::npos) {
        why = ": the port is held by another client";
    }
    diagnose("%s: the server closed the connection, saying \"%s\"%s", port_label.c_str(),
             shown.c_str(), why);
}

Socket connect_to(const NetName& net, std::uint64_t deadline_ms)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int looked_up = getaddrinfo(net.host.c_str(), net.port.c_str(), &hints, &found);
    if (looked_up == EAI_AGAIN) {  // no name server answered: the name may well exist
        diagnose(
            "%s: host '%s' could not be looked up: %s (is a name server reachable? or give the "
            "address)",
            port_label.c_str(), net.host.c_str(), gai_strerror(looked_up));
        return NO_SOCKET;
    }
    if (looked_up != 0) {
        diagnose("%s: host '%s' unknown: %s (check the name, or give the address)",
                 port_label.c_str(), net.host.c_str(), gai_strerror(looked_up));
        return NO_SOCKET;
    }
    Socket connected = NO_SOCKET;
    int error = 0;
    bool timed_out = false;
    // Every address of the name in turn, IPv6 and IPv4, within the one deadline.
    for (const addrinfo* a = found; a != nullptr && connected == NO_SOCKET; a = a->ai_next) {
        const Socket s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == NO_SOCKET) {
            error = last_error();
            continue;
        }
        set_non_blocking(s);
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            connected = s;
            break;
        }
        error = last_error();
        if (would_block(error)) {
            const std::uint64_t now = _clock_ms();
            const int ready = now < deadline_ms ? wait_ready(s, true, deadline_ms - now) : 0;
            if (ready == 0) {
                close_socket(s);
                timed_out = true;
                break;
            }
            int result = 0;
            socklen_t size = sizeof result;
            error = ready < 0 ? last_error() : 0;
            if (ready > 0 &&
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) == 0) {
                error = result;
            }
            if (ready > 0 && error == 0) {
                connected = s;
                break;
            }
        }
        close_socket(s);
    }
    freeaddrinfo(found);
    if (connected != NO_SOCKET) return connected;
    if (timed_out) {
        diagnose(
            "%s: no answer in time: no connection within 3 s (is the host up, and the port open "
            "in its firewall?)",
            port_label.c_str());
    } else if (refused(error)) {
        diagnose(
            "%s: connection refused: nothing listens on port %s of %s (is the server running, "
            "with an accepter on that port?)",
            port_label.c_str(), net.port.c_str(), net.host.c_str());
    } else {
        diagnose("%s: cannot connect to port %s of %s: %s", port_label.c_str(), net.port.c_str(),
                 net.host.c_str(), error_text(error).c_str());
    }
    return NO_SOCKET;
}

char parity_letter(std::uint32_t parity)
{
    switch (parity) {
    case 1: return 'N';
    case 2: return 'O';
    case 3: return 'E';
    case 4: return 'M';
    case 5: return 'S';
    default: return '?';
    }
}

// What the server answered to the settings of the opening.
struct Applied {
    bool speed = false, datasize = false, parity = false, stopsize = false;
    std::uint32_t speed_value = 0, datasize_value = 0, parity_value = 0, stopsize_value = 0;
};

void note_answer(const TelnetEvent& event, Applied& applied)
{
    switch (event.code) {
    case COM_SERVER_OFFSET + COM_SET_BAUDRATE:
        applied.speed = true;
        applied.speed_value = event.value;
        break;
    case COM_SERVER_OFFSET + COM_SET_DATASIZE:
        applied.datasize = true;
        applied.datasize_value = event.value;
        break;
    case COM_SERVER_OFFSET + COM_SET_PARITY:
        applied.parity = true;
        applied.parity_value = event.value;
        break;
    case COM_SERVER_OFFSET + COM_SET_STOPSIZE:
        applied.stopsize = true;
        applied.stopsize_value = event.value;
        break;
    default: break;  // the modem lines and the purge need no answer
    }
}

// True when the answers are those asked; says what differs otherwise.
bool applied_as_asked(const Applied& applied)
{
    const auto asked_speed = static_cast<std::uint32_t>(settings.speed);
    if (applied.speed_value != asked_speed) {
        diagnose("%s: the server applied another speed than asked: %u bps asked, %u got",
                 port_label.c_str(), static_cast<unsigned>(asked_speed),
                 static_cast<unsigned>(applied.speed_value));
        return false;
    }
    if (applied.datasize_value != 8 || applied.parity_value != COM_PARITY_NONE ||
        applied.stopsize_value != COM_STOPSIZE_1) {
        const char* stop = applied.stopsize_value == 1   ? "1"
                           : applied.stopsize_value == 2 ? "2"
                           : applied.stopsize_value == 3 ? "1.5"
                                                         : "?";
        diagnose("%s: the server applied another framing than asked: 8N1 asked, %u%c%s got",
                 port_label.c_str(), static_cast<unsigned>(applied.datasize_value),
                 parity_letter(applied.parity_value), stop);
        return false;
    }
    return true;
}

enum class Step { com_port, settings, done };

// The opening as it goes: the step, the answers so far, the phone's bytes (kept as the
// server's text, should it close the connection) and the first send that failed.
struct Opening {
    Step step = Step::com_port;
    Applied applied;
    std::string text;
    int send_error = 0;
};

int send_settings(int speed)
{
    std::vector<std::uint8_t> commands;
    com_port_settings(commands, static_cast<std::uint32_t>(speed));
    settings_sent = true;
    return send_all(port_socket, commands, _clock_ms() + WRITE_LIMIT_MS);
}

void say_timeout(Step step)
{
    if (step == Step::com_port) {
        diagnose(
            "%s: no answer in time: the server did not take up RFC 2217 within 3 s (a raw TCP "
            "port is reached as socket://HOST:PORT)",
            port_label.c_str());
    } else {
        diagnose(
            "%s: no answer in time: the server did not confirm the speed and framing within 3 s",
            port_label.c_str());
    }
}

// The connection ended or failed: a server that said why before it closed (ser2net
// does, and may close before the client's request has gone out) is quoted.
void say_ended(const Opening& opening, int error)
{
    if (!opening.text.empty() || error == 0) {
        say_server_text(opening.text);
        return;
    }
    diagnose("%s: the connection failed during the opening: %s", port_label.c_str(),
             error_text(error).c_str());
}

// Takes in what the server sent; false when the opening has failed (said).
bool take_in(Opening& opening, const std::uint8_t* bytes, std::size_t count,
             std::uint64_t deadline_ms)
{
    TelnetOutput out;
    telnet_decode(decoder, bytes, count, out);
    for (const std::uint8_t b : out.data) {
        if (opening.text.size() < 4 * SERVER_TEXT_MAX) opening.text += static_cast<char>(b);
    }
    if (!out.replies.empty() && opening.send_error == 0) {
        opening.send_error = send_all(port_socket, out.replies, deadline_ms);
    }
    for (const TelnetEvent& event : out.events) {
        const bool com_port = event.option == TELNET_COM_PORT;
        if (event.kind == TelnetEventKind::dont && com_port) {
            diagnose(
                "%s: the server refuses RFC 2217: a ser2net accepter must read "
                "telnet(rfc2217),tcp,...; a raw TCP port is reached as socket://HOST:PORT",
                port_label.c_str());
            return false;
        }
        // Only the server's DO counts: ser2net says WONT to a client's DO.
        if (event.kind == TelnetEventKind::do_ && com_port && opening.step == Step::com_port) {
            opening.step = Step::settings;
            if (opening.send_error == 0) opening.send_error = send_settings(settings.speed);
        }
        if (event.kind == TelnetEventKind::com_port) note_answer(event, opening.applied);
    }
    const Applied& applied = opening.applied;
    if (opening.step == Step::settings && applied.speed && applied.datasize && applied.parity &&
        applied.stopsize) {
        if (!applied_as_asked(applied)) return false;
        opening.step = Step::done;
    }
    return true;
}

// The telnet opening: the com port option agreed, the settings applied and answered.
// Bytes of the phone that come meanwhile are not the answer: they are dropped.
bool negotiate(std::uint64_t deadline_ms)
{
    Opening opening;
    std::vector<std::uint8_t> request;
    telnet_request(request);
    opening.send_error = send_all(port_socket, request, deadline_ms);
    while (opening.step != Step::done) {
        const std::uint64_t now = _clock_ms();
        if (now >= deadline_ms) {
            say_timeout(opening.step);
            return false;
        }
        const int ready = wait_ready(port_socket, false, deadline_ms - now);
        if (ready == 0) continue;
        std::uint8_t bytes[1024];
        const auto n =
            ready < 0 ? -1 : recv(port_socket, reinterpret_cast<char*>(bytes), sizeof bytes, 0);
        if (n == 0) {
            say_ended(opening, 0);
            return false;
        }
        if (n < 0) {
            const int error = last_error();
            if (ready > 0 && would_block(error)) continue;
            say_ended(opening, error);
            return false;
        }
        quick_ack(port_socket);
        if (!take_in(opening, bytes, static_cast<std::size_t>(n), deadline_ms)) return false;
    }
    if (opening.send_error != 0) {
        diagnose("%s: the connection failed during the opening: %s", port_label.c_str(),
                 opening.send_error < 0 ? "the server takes no more bytes"
                                        : error_text(opening.send_error).c_str());
        return false;
    }
    return true;
}

// Drops what a raw connection brought before the opening ended.
void drop_early_bytes()
{
    char bytes[512];
    for (int k = 0; k < 64 && recv(port_socket, bytes, sizeof bytes, 0) > 0; ++k) {
    }
}

void say_read_failure(const char* why)
{
    if (read_failure_said) return;
    read_failure_said = true;
    diagnose(
        "%s: the connection failed while the answer was awaited: %s; waiting on until the "
        "deadline",
        port_label.c_str(), why);
}

// Takes what the server sent: the phone's bytes into pending, replies back. False when
// the connection is gone.
bool receive()
{
    std::uint8_t bytes[4096];
    const auto n = recv(port_socket, reinterpret_cast<char*>(bytes), sizeof bytes, 0);
    if (n == 0) {
        connection_gone = true;
        say_read_failure("the server closed it");
        return false;
    }
    if (n < 0) {
        const int error = last_error();
        if (would_block(error)) return true;
        connection_gone = true;
        say_read_failure(error_text(error).c_str());
        return false;
    }
    quick_ack(port_socket);
    pending.clear();
    pending_next = 0;
    if (!rfc2217) {
        pending.assign(bytes, bytes + n);
        return true;
    }
    TelnetOutput out;
    telnet_decode(decoder, bytes, static_cast<std::size_t>(n), out);
    pending.swap(out.data);
    if (!out.replies.empty()) (void)send_all(port_socket, out.replies, _clock_ms() + READ_WAIT_MS);
    return true;
}

std::uint32_t take_pending(std::uint8_t* buffer, std::uint32_t count)
{
    // The phone answers: the frame has reached it, and the release need not wait.
    frame_done_ms = 0;
    std::uint32_t n = 0;
    while (n < count && pending_next < pending.size()) buffer[n++] = pending[pending_next++];
    return n;
}

int open_net_port(const char* name)
{
    port_label = name;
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
    port_socket = connect_to(net, deadline_ms);
    if (port_socket == NO_SOCKET) return 0;
    no_delay(port_socket);
    quick_ack(port_socket);
    rfc2217 = net.scheme == NetScheme::rfc2217;
    decoder = TelnetDecoder{};
    pending.clear();
    pending_next = 0;
    connection_gone = false;
    read_failure_said = false;
    frame_done_ms = 0;
    settings_sent = false;
    if (rfc2217 && !negotiate(deadline_ms)) {
        release_socket(port_socket, settings_sent);
        port_socket = NO_SOCKET;
        return 0;
    }
    if (!rfc2217) drop_early_bytes();
    release_on_ending(port_socket, rfc2217);
    return 1;
}

int set_net_line(int speed)
{
    if (!rfc2217 || port_socket == NO_SOCKET) return 0;  // a raw connection has no settings
    return send_settings(speed) == 0 ? 1 : 0;
}

std::uint32_t write_net_port(const std::uint8_t* bytes, std::uint32_t count)
{
    std::vector<std::uint8_t> wire;
    if (rfc2217) {
        telnet_escape(bytes, count, false, wire);
    } else {
        wire.assign(bytes, bytes + count);
    }
    const int error =
        port_socket == NO_SOCKET ? -1 : send_all(port_socket, wire, _clock_ms() + WRITE_LIMIT_MS);
    if (error != 0) {
        diagnose("%s: the frame could not be written: %s", port_label.c_str(),
                 error < 0 ? "the server takes no more bytes" : error_text(error).c_str());
        return 0;
    }
    // Ten bits a byte (start, 8 data, stop) at the run's speed, rounded up.
    const auto speed = static_cast<std::uint64_t>(settings.speed > 0 ? settings.speed : 1);
    frame_done_ms =
        _clock_ms() + (std::uint64_t{count} * 10 * 1000 + speed - 1) / speed + LINE_MARGIN_MS;
    return count;
}

std::uint32_t read_net_port(std::uint8_t* buffer, std::uint32_t count)
{
    if (count == 0) return 0;
    if (pending_next < pending.size()) return take_pending(buffer, count);
    const std::uint64_t started = _clock_ms();
    const std::uint64_t until = started + READ_WAIT_MS;
    // The wait goes on while only telnet commands come.
    while (!connection_gone && port_socket != NO_SOCKET) {
        const std::uint64_t now = _clock_ms();
        if (now >= until) return 0;
        const int ready = wait_ready(port_socket, false, until - now);
        if (ready == 0) continue;
        if (ready < 0) {
            connection_gone = true;
            say_read_failure(error_text(last_error()).c_str());
            break;
        }
        if (!receive()) break;
        if (pending_next < pending.size()) return take_pending(buffer, count);
    }
    // A connection that is gone still takes the read's wait: the answer loop never spins.
    const std::uint64_t now = _clock_ms();
    if (now < until) sleep_ms(until - now);
    return 0;
}

// Nothing tells when the server has put the frame on its line, and a server may drop
// what its device still holds once the connection ends (ser2net does, on a device
// that reports an empty queue): a frame just written gets its line time first, unless
// the phone has answered since (it has the frame then) or the wait has used it up.
void close_net_port()
{
    const std::uint64_t now = _clock_ms();
    if (port_socket != NO_SOCKET && now < frame_done_ms) sleep_ms(frame_done_ms - now);
    release_now();
    port_socket = NO_SOCKET;
}

}  // namespace

const PortCalls net_port = {open_net_port, set_net_line, write_net_port, read_net_port,
                            close_net_port};

}  // namespace talvo
