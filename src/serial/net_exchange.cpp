#include "serial/net_exchange.h"

#include "base/diagnostics.h"
#include "base/settings.h"
#include "serial/clock.h"
#include "serial/net_words.h"

namespace talvo {

namespace {

constexpr std::uint64_t READ_WAIT_MS = 10;
constexpr std::uint64_t WRITE_LIMIT_MS = 3000;
// What the server may still need, beyond the frame's time on its line, to take the
// frame from the connection and hand it to its device.
constexpr std::uint64_t LINE_MARGIN_MS = 30;

void release_socket(Socket s, bool telnet)
{
    if (telnet) {
        const std::uint8_t dtr_off[] = {TELNET_IAC,      TELNET_SB,           TELNET_COM_PORT,
                                        COM_SET_CONTROL, COM_CONTROL_DTR_OFF, TELNET_IAC,
                                        TELNET_SE};
        (void)send_some(s, dtr_off, sizeof dtr_off);
    }
    // Unread input would turn the close into a reset, which can cost the server the
    // bytes just sent; the socket does not block, so this takes no time.
    std::uint8_t unread[512];
    for (int k = 0; k < 64 && receive_some(s, unread, sizeof unread) > 0; ++k) {
    }
    close_socket(s);
}

// The connection is gone: said once, with the server's last words when what it sent
// since the frame was text (a client that another took the port from is told why).
void lose(NetPort& port, int error)
{
    port.gone = true;
    const std::string words = is_text(port.since_write)
                                  ? ", saying " + server_text_quoted(port.since_write)
                                  : std::string();
    if (error == 0) {
        diagnose("%s: the server closed the connection while the answer was awaited%s",
                 port.label.c_str(), words.c_str());
    } else {
        diagnose("%s: the connection failed while the answer was awaited: %s%s", port.label.c_str(),
                 error_text(error).c_str(), words.c_str());
    }
}

// Takes what the server sent: the phone's bytes into pending, replies back. False when
// the connection is gone.
bool receive(NetPort& port)
{
    std::uint8_t bytes[4096];
    const long n = receive_some(port.socket, bytes, sizeof bytes);
    if (n == 0) {
        lose(port, 0);
        return false;
    }
    if (n < 0) {
        const int error = last_error();
        if (would_block(error)) return true;
        lose(port, error);
        return false;
    }
    quick_ack(port.socket);
    port.pending.clear();
    port.pending_next = 0;
    if (!port.rfc2217) {
        port.pending.assign(bytes, bytes + n);
    } else {
        TelnetOutput out;
        telnet_decode(port.decoder, bytes, static_cast<std::size_t>(n), out);
        port.pending.swap(out.data);
        if (!out.replies.empty()) {
            (void)send_all(port.socket, out.replies, _clock_ms() + READ_WAIT_MS);
        }
    }
    for (const std::uint8_t b : port.pending) keep_server_byte(port.since_write, b);
    return true;
}

std::uint32_t take_pending(NetPort& port, std::uint8_t* buffer, std::uint32_t count)
{
    // The phone answers: the frame has reached it, and the release need not wait.
    port.frame_done_ms = 0;
    std::uint32_t n = 0;
    while (n < count && port.pending_next < port.pending.size()) {
        buffer[n++] = port.pending[port.pending_next++];
    }
    return n;
}

}  // namespace

std::uint32_t net_write(NetPort& port, const std::uint8_t* bytes, std::uint32_t count)
{
    std::vector<std::uint8_t> wire;
    if (port.rfc2217) {
        telnet_escape(bytes, count, port.decoder.send_nvt, wire);
    } else {
        wire.assign(bytes, bytes + count);
    }
    const int error =
        port.socket == NO_SOCKET ? -1 : send_all(port.socket, wire, _clock_ms() + WRITE_LIMIT_MS);
    if (error != 0) {
        diagnose("%s: the frame could not be written: %s", port.label.c_str(),
                 error < 0 ? "the server takes no more bytes" : error_text(error).c_str());
        return 0;
    }
    port.since_write.clear();
    // Ten bits a byte (start, 8 data, stop) at the run's speed, rounded up.
    const auto speed = static_cast<std::uint64_t>(settings.speed > 0 ? settings.speed : 1);
    port.frame_done_ms =
        _clock_ms() + (std::uint64_t{count} * 10 * 1000 + speed - 1) / speed + LINE_MARGIN_MS;
    return count;
}

std::uint32_t net_read(NetPort& port, std::uint8_t* buffer, std::uint32_t count)
{
    if (count == 0) return 0;
    if (port.pending_next < port.pending.size()) return take_pending(port, buffer, count);
    const std::uint64_t until = _clock_ms() + READ_WAIT_MS;
    // The wait goes on while only telnet commands come.
    while (!port.gone && port.socket != NO_SOCKET) {
        const std::uint64_t now = _clock_ms();
        if (now >= until) return 0;
        const int ready = wait_ready(port.socket, false, (until - now) * 1000);
        if (ready == 0) continue;
        if (ready < 0) {
            lose(port, last_error());
            break;
        }
        if (!receive(port)) break;
        if (port.pending_next < port.pending.size()) return take_pending(port, buffer, count);
    }
    // A connection that is gone still takes the read's wait: a loop of reads never spins.
    const std::uint64_t now = _clock_ms();
    if (now < until) sleep_ms(until - now);
    return 0;
}

bool net_lost(const NetPort& port)
{
    return port.gone && port.pending_next >= port.pending.size();
}

// Nothing tells when the server has put the frame on its line, and a server may drop
// what its device still holds once the connection ends (ser2net does, on a device
// that reports an empty queue): a frame just written gets its line time first, unless
// the phone has answered since (it has the frame then), the wait has used it up, or
// the connection is gone.
void net_close(NetPort& port)
{
    const std::uint64_t now = _clock_ms();
    if (port.socket != NO_SOCKET && !port.gone && now < port.frame_done_ms) {
        sleep_ms(port.frame_done_ms - now);
    }
    release_held();
    port.socket = NO_SOCKET;
}

void release_telnet(Socket s)
{
    release_socket(s, true);
}

void release_plain(Socket s)
{
    release_socket(s, false);
}

}  // namespace talvo
