#include "loopback_server.h"

#include <unistd.h>

namespace talvo::test {

namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                       BINARY = 0, ECHO = 1, COM_PORT = 44, CR = 0x0D;

struct Link {
    LoopbackServer& server;
    int fd;
};

// Sends all of bytes, one a segment when the play says so. False once the client is
// gone or time is up.
bool send_all(const Link& link, const Bytes& bytes)
{
    return send_bytes(link.server, link.fd, bytes, link.server.play.one_byte_segments);
}

// Data as it goes on the wire: FF doubled on a telnet connection, and CR followed by
// NUL where BINARY is refused.
Bytes escaped(const LoopbackServer& server, const Bytes& data)
{
    Bytes out;
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == IAC && server.play.telnet) out.push_back(IAC);
        if (b == CR && server.play.telnet && server.play.refuse_binary) out.push_back(0);
    }
    return out;
}

// The answer of a good server to an option command, or the question back that a
// toggling server asks.
Bytes option_reply(const ServerPlay& play, std::uint8_t command, std::uint8_t option)
{
    if (play.toggle_options && option != COM_PORT) {
        switch (command) {
        case WILL: return {IAC, DONT, option};
        case WONT: return {IAC, DO, option};
        case DO: return {IAC, WONT, option};
        default: return {IAC, WILL, option};
        }
    }
    if (play.refuse_binary && option == BINARY) {
        if (command == WILL) return {IAC, DONT, option};
        if (command == DO) return {IAC, WONT, option};
    }
    if (command == WILL) return {IAC, DO, option};
    if (command == DO) return {IAC, WILL, option};
    return {};
}

// A com port setting confirmed: its code + 100 and the value applied.
Bytes confirmation(const LoopbackServer& server, const Bytes& sub, bool& first)
{
    if (sub.size() < 2 || sub[0] != COM_PORT || sub[1] >= 100) return {};
    Bytes out;
    if (first && server.play.long_sub > 0) {
        out = {IAC, SB, COM_PORT, 0x65};
        out.insert(out.end(), server.play.long_sub, 0x41);
        if (server.play.long_sub_unterminated) return out;  // nothing after it can end it
        out.push_back(IAC);
        out.push_back(SE);
    }
    first = false;
    const ServerPlay& play = server.play;
    Bytes value(sub.begin() + 2, sub.end());
    if (sub[1] == 1 && play.applied_speed != 0) value = big_endian(play.applied_speed);
    if (sub[1] == 1 && play.padded_speed) value.insert(value.end(), 4, 0);
    if ((sub[1] == 5 || sub[1] == 12) && play.other_controls && !value.empty()) {
        value[0] = static_cast<std::uint8_t>(value[0] + 1);
    }
    const Bytes confirmed = com_port(static_cast<std::uint8_t>(sub[1] + 100), value);
    out.insert(out.end(), confirmed.begin(), confirmed.end());
    return out;
}

// Reads the client until it closes or time is up; every byte lands in `received`, the
// data in `frame`. Answers as the play says. True when the play ends the connection
// after the frame.
bool converse(const Link& link)
{
    LoopbackServer& server = link.server;
    const ServerPlay& play = server.play;
    enum class State { data, iac, option, sub, sub_iac } state = State::data;
    std::uint8_t command = 0;
    Bytes sub;
    bool first_setting = true;
    bool muted = play.silent;  // an unterminated subnegotiation mutes the server too
    Bytes answer;              // the answer and any flood, once due
    Clock::time_point due;
    // By NVT, a CR of data comes as CR NUL; CR LF is a line end, which this server, as
    // one on a system whose line end is LF, takes as LF. A CR before anything else is
    // no byte of the frame either.
    bool after_cr = false;
    while (server.in_time()) {
        if (!answer.empty() && Clock::now() >= due) {
            if (!muted) (void)send_all(link, answer);
            answer.clear();
        }
        const int n = receive_some(server, link.fd, server.received, 5);
        if (n < 0) return false;
        const std::uint8_t* bytes = server.received.data() + server.received.size() - n;
        for (int k = 0; k < n; ++k) {
            std::uint8_t b = bytes[k];
            Bytes reply;
            bool data = false;
            if (!play.telnet) {
                data = true;
            } else if (state == State::data) {
                if (b == IAC)
                    state = State::iac;
                else
                    data = true;
            } else if (state == State::iac) {
                state = State::data;
                if (b == IAC) data = true;
                if (b >= WILL && b <= DONT) {
                    command = b;
                    state = State::option;
                }
                if (b == SB) {
                    sub.clear();
                    state = State::sub;
                }
            } else if (state == State::option) {
                ++server.option_commands;
                reply = option_reply(play, command, b);
                state = State::data;
            } else if (state == State::sub) {
                if (b == IAC)
                    state = State::sub_iac;
                else
                    sub.push_back(b);
            } else {  // IAC within a subnegotiation
                state = b == IAC ? State::sub : State::data;
                if (b == IAC) sub.push_back(b);
                if (b == SE) {
                    reply = confirmation(server, sub, first_setting);
                    if (play.long_sub_unterminated && !reply.empty()) {
                        (void)send_all(link, reply);
                        muted = true;
                        reply.clear();
                    }
                }
            }
            if (data && play.refuse_binary && play.telnet) {
                const bool cr = after_cr && b == 0;  // CR NUL: the byte CR
                data = cr || (b != CR && !(after_cr && b == 0));
                after_cr = b == CR;
                if (cr) b = CR;
            }
            if (data) {
                server.frame.push_back(b);
                const Bytes& f = server.frame;
                if (!server.frame_whole && f.size() >= 2 && f[0] == 0x02 && f.size() == f[1] + 4u) {
                    server.frame_whole = true;
                    Bytes sent = play.answer;
                    for (std::size_t i = 0; i < play.flood_after; ++i)
                        sent.push_back(i % 2 == 0 ? 0x55 : 0xFF);
                    answer = escaped(server, sent);
                    due = Clock::now() + std::chrono::milliseconds(play.answer_after_ms);
                    if (play.end_after_frame || play.reset_after_frame) {
                        (void)send_all(link, answer);
                        return true;
                    }
                }
            }
            if (!muted && !reply.empty()) (void)send_all(link, reply);
        }
    }
    return false;
}

Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// ser2net's refusal of a second accepter of a device that it has not given back yet.
void refuse_held_device(LoopbackServer& server, int fd)
{
    Bytes words;
    if (server.play.telnet) words = {IAC, DO, COM_PORT};
    const Bytes text = bytes_of("Port's device already in use\r\n");
    words.insert(words.end(), text.begin(), text.end());
    (void)send_all({server, fd}, words);
    close(fd);
}

void serve(LoopbackServer& server)
{
    int fd = -1;
    const ServerPlay& play = server.play;
    for (;;) {
        fd = server.accept_client();
        if (fd < 0) return;
        if (++server.connections > play.device_held) break;
        refuse_held_device(server, fd);
    }
    const Link link{server, fd};
    Bytes greeting = bytes_of(play.banner);
    if (play.telnet && !play.silent) greeting.insert(greeting.end(), {IAC, DO, COM_PORT});
    if (play.telnet && !play.silent && play.toggle_options)
        greeting.insert(greeting.end(), {IAC, WILL, ECHO});
    greeting.insert(greeting.end(), play.text_then_close.begin(), play.text_then_close.end());
    if (send_all(link, greeting) && play.text_then_close.empty() && converse(link) &&
        play.reset_after_frame) {
        reset_connection(fd);
        return;
    }
    close(fd);
}

}  // namespace

LoopbackServer::LoopbackServer(const ServerPlay& what) : play(what)
{
    if (port != 0) thread = std::thread(serve, std::ref(*this));
}

LoopbackServer::~LoopbackServer()
{
    halt();  // the thread ends before the data it writes
}

std::string LoopbackServer::name() const
{
    return std::string(play.telnet ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port);
}

void LoopbackServer::finish()
{
    join();
}

}  // namespace talvo::test
