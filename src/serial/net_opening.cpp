#include "serial/net_opening.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "serial/clock.h"
#include "serial/net_words.h"

namespace talvo {

namespace {

constexpr std::uint64_t WRITE_LIMIT_MS = 3000;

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

// What the server answered to the settings of the opening. The modem lines, flow
// control and the purge are not judged: a server may report another state of them.
struct Applied {
    std::optional<std::uint32_t> speed, datasize, parity, stopsize;  // none: not answered yet
};

void note_answer(const TelnetEvent& event, Applied& applied)
{
    switch (event.code) {
    case COM_SERVER_OFFSET + COM_SET_BAUDRATE: applied.speed = event.value; break;
    case COM_SERVER_OFFSET + COM_SET_DATASIZE: applied.datasize = event.value; break;
    case COM_SERVER_OFFSET + COM_SET_PARITY: applied.parity = event.value; break;
    case COM_SERVER_OFFSET + COM_SET_STOPSIZE: applied.stopsize = event.value; break;
    default: break;
    }
}

// True when the answers are those asked; says what differs otherwise.
bool applied_as_asked(const NetPort& port, const Applied& applied)
{
    const auto asked_speed = static_cast<std::uint32_t>(settings.speed);
    if (*applied.speed != asked_speed) {
        diagnose("%s: the server applied another speed than asked: %u bps asked, %u got",
                 port.label.c_str(), static_cast<unsigned>(asked_speed),
                 static_cast<unsigned>(*applied.speed));
        return false;
    }
    if (*applied.datasize != 8 || *applied.parity != COM_PARITY_NONE ||
        *applied.stopsize != COM_STOPSIZE_1) {
        const char* stop = *applied.stopsize == 1   ? "1"
                           : *applied.stopsize == 2 ? "2"
                           : *applied.stopsize == 3 ? "1.5"
                                                    : "?";
        diagnose("%s: the server applied another framing than asked: 8N1 asked, %u%c%s got",
                 port.label.c_str(), static_cast<unsigned>(*applied.datasize),
                 parity_letter(*applied.parity), stop);
        return false;
    }
    return true;
}

enum class Step { com_port, settings, done };

// The RFC 2217 opening as it goes: the step, the answers so far, the phone's bytes
// (kept as the server's words, should it close the connection) and the first send
// that failed (-1: the server took no more bytes in time).
struct Opening {
    Step step = Step::com_port;
    Applied applied;
    std::string text;
    int send_error = 0;
};

void say_timeout(const NetPort& port, const Opening& opening)
{
    if (opening.step != Step::com_port) {
        diagnose(
            "%s: no answer in time: the server did not confirm the speed and framing within 3 s",
            port.label.c_str());
    } else if (is_text(opening.text)) {  // a server of another protocol: its banner
        diagnose(
            "%s: no answer in time: the server did not take up RFC 2217 within 3 s; it said "
            "\"%s\" (a raw TCP port is reached as socket://HOST:PORT)",
            port.label.c_str(), server_text_shown(opening.text).c_str());
    } else {
        diagnose(
            "%s: no answer in time: the server did not take up RFC 2217 within 3 s (a raw TCP "
            "port is reached as socket://HOST:PORT)",
            port.label.c_str());
    }
}

// The connection ended or failed (error 0: closed; -1: the server took no more). A
// server that said why before it closed is quoted: ser2net does, and may close before
// the client's request has gone out.
Opened ended(const NetPort& port, const std::string& text, int error, std::string& words)
{
    if (!text.empty() || error == 0) {
        if (server_words(text) == ServerWords::device_held) {
            words = text;
            return Opened::device_held;
        }
        say_closed(port, text);
        return Opened::refused;
    }
    diagnose("%s: the connection failed during the opening: %s", port.label.c_str(),
             error < 0 ? "the server takes no more bytes" : error_text(error).c_str());
    return Opened::refused;
}

// Takes in what the server sent; false when the opening has failed (said).
bool take_in(NetPort& port, Opening& opening, const std::uint8_t* bytes, std::size_t count,
             std::uint64_t deadline_ms)
{
    TelnetOutput out;
    telnet_decode(port.decoder, bytes, count, out);
    for (const std::uint8_t b : out.data) keep_server_byte(opening.text, b);
    if (!out.replies.empty() && opening.send_error == 0) {
        opening.send_error = send_all(port.socket, out.replies, deadline_ms);
    }
    for (const TelnetEvent& event : out.events) {
        const bool com_port = event.option == TELNET_COM_PORT;
        if (event.kind == TelnetEventKind::dont && com_port) {
            diagnose(
                "%s: the server refuses RFC 2217: a ser2net accepter must read "
                "telnet(rfc2217),tcp,...; a raw TCP port is reached as socket://HOST:PORT",
                port.label.c_str());
            return false;
        }
        // Only the server's DO counts: ser2net says WONT to a client's DO.
        if (event.kind == TelnetEventKind::do_ && com_port && opening.step == Step::com_port) {
            opening.step = Step::settings;
            if (opening.send_error == 0) opening.send_error = send_settings(port, settings.speed);
        }
        if (event.kind == TelnetEventKind::com_port) note_answer(event, opening.applied);
    }
    const Applied& applied = opening.applied;
    if (opening.step == Step::settings && applied.speed && applied.datasize && applied.parity &&
        applied.stopsize) {
        if (!applied_as_asked(port, applied)) return false;
        opening.step = Step::done;
    }
    return true;
}

// A send failed: the connection has gone. What the server sent before is still
// there to be read, its words among it.
bool take_in_the_rest(NetPort& port, Opening& opening)
{
    std::uint8_t bytes[1024];
    for (int k = 0; k < 64; ++k) {
        const long n = receive_some(port.socket, bytes, sizeof bytes);
        if (n <= 0) break;
        if (!take_in(port, opening, bytes, static_cast<std::size_t>(n), 0)) return false;
    }
    return true;
}

}  // namespace

int send_settings(NetPort& port, int speed)
{
    std::vector<std::uint8_t> commands;
    com_port_settings(commands, static_cast<std::uint32_t>(speed));
    port.dtr_on = true;
    return send_all(port.socket, commands, _clock_ms() + WRITE_LIMIT_MS);
}

void say_closed(const NetPort& port, const std::string& text)
{
    if (server_text_shown(text).empty()) {
        diagnose("%s: the server closed the connection during the opening, without a word",
                 port.label.c_str());
        return;
    }
    diagnose("%s: the server closed the connection, saying %s", port.label.c_str(),
             server_text_quoted(text).c_str());
}

Opened open_rfc2217(NetPort& port, std::uint64_t deadline_ms, std::string& words)
{
    Opening opening;
    std::vector<std::uint8_t> request;
    telnet_request(request);
    opening.send_error = send_all(port.socket, request, deadline_ms);
    while (opening.step != Step::done) {
        if (opening.send_error != 0) {
            if (!take_in_the_rest(port, opening)) return Opened::refused;
            return ended(port, opening.text, opening.send_error, words);
        }
        const std::uint64_t now = _clock_ms();
        if (now >= deadline_ms) {
            // Asked again after the device was held, and out of time: as far as is
            // known, it still is.
            if (!words.empty()) return Opened::device_held;
            say_timeout(port, opening);
            return Opened::refused;
        }
        const int ready = wait_ready(port.socket, false, (deadline_ms - now) * 1000);
        if (ready == 0) continue;
        std::uint8_t bytes[1024];
        const long n = ready < 0 ? -1 : receive_some(port.socket, bytes, sizeof bytes);
        if (n == 0) return ended(port, opening.text, 0, words);
        if (n < 0) {
            const int error = last_error();
            if (ready > 0 && would_block(error)) continue;
            return ended(port, opening.text, error, words);
        }
        quick_ack(port.socket);
        if (!take_in(port, opening, bytes, static_cast<std::size_t>(n), deadline_ms)) {
            return Opened::refused;
        }
    }
    return Opened::yes;
}

// A server that refuses says so right after it accepts: its words arrive about one
// round trip after the connection was made (it accepts once the client's
// acknowledgement reaches it, and its words take the way back), and the close follows
// them at once. So the watch lasts the connection's own set-up time and a margin; once
// words have come, the close gets a margin of its own, wider: a loaded server may be
// held up between its words and its close.
Opened open_raw(NetPort& port, std::uint64_t setup_us, std::string& words)
{
    std::string text;
    std::uint64_t end_us = now_us() + setup_us + WATCH_MARGIN_US;
    for (std::uint64_t now = now_us(); now < end_us; now = now_us()) {
        const int ready = wait_ready(port.socket, false, end_us - now);
        if (ready == 0) continue;
        std::uint8_t bytes[512];
        const long n = ready < 0 ? -1 : receive_some(port.socket, bytes, sizeof bytes);
        if (n > 0) {
            if (text.empty()) end_us = std::max(end_us, now_us() + WATCH_CLOSE_US);
            for (long k = 0; k < n; ++k) keep_server_byte(text, bytes[k]);
            continue;
        }
        const int error = n < 0 ? last_error() : 0;
        if (n < 0 && ready > 0 && would_block(error)) continue;
        return ended(port, text, error, words);
    }
    // What came and was no refusal, and whatever is still on its way, is not the answer.
    std::uint8_t early[512];
    for (int k = 0; k < 64 && receive_some(port.socket, early, sizeof early) > 0; ++k) {
    }
    return Opened::yes;
}

}  // namespace talvo
