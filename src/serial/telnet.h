// The telnet layer of an rfc2217:// port, without a socket: bytes from the server go
// in, the phone's bytes, the server's answers to the port settings and the replies the
// server must get come out. The port decides what the answers mean.
//
// The client asks, once, at the start (telnet_request): WILL COM-PORT-OPTION, WILL and
// DO BINARY, WILL and DO SUPPRESS-GO-AHEAD. Whatever the server asks beyond that is
// refused, each option once per direction, and nothing is ever said again about an
// option: a server that toggles an option cannot start a loop. A subnegotiation is
// kept up to TELNET_SUB_MAX bytes; a longer one is skipped to its end.
//
// Where the server refuses BINARY in a direction, that direction keeps the rule of the
// network virtual terminal: a CR of data goes on the wire as CR NUL, and CR NUL is
// read as CR. So every byte of a frame reaches the phone as it is, and every byte of
// the answer reaches the trace as the phone sent it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvo {

constexpr std::uint8_t TELNET_IAC = 255;
constexpr std::uint8_t TELNET_DONT = 254;
constexpr std::uint8_t TELNET_DO = 253;
constexpr std::uint8_t TELNET_WONT = 252;
constexpr std::uint8_t TELNET_WILL = 251;
constexpr std::uint8_t TELNET_SB = 250;
constexpr std::uint8_t TELNET_SE = 240;

constexpr std::uint8_t TELNET_BINARY = 0;
constexpr std::uint8_t TELNET_SGA = 3;
constexpr std::uint8_t TELNET_COM_PORT = 44;

// Com port commands (client to server); the server answers with the code + 100.
constexpr std::uint8_t COM_SET_BAUDRATE = 1;
constexpr std::uint8_t COM_SET_DATASIZE = 2;
constexpr std::uint8_t COM_SET_PARITY = 3;
constexpr std::uint8_t COM_SET_STOPSIZE = 4;
constexpr std::uint8_t COM_SET_CONTROL = 5;
constexpr std::uint8_t COM_NOTIFY_LINESTATE = 6;
constexpr std::uint8_t COM_NOTIFY_MODEMSTATE = 7;
constexpr std::uint8_t COM_PURGE_DATA = 12;
constexpr std::uint8_t COM_SERVER_OFFSET = 100;

constexpr std::uint8_t COM_PARITY_NONE = 1;
constexpr std::uint8_t COM_STOPSIZE_1 = 1;
constexpr std::uint8_t COM_CONTROL_NO_FLOW = 1;
constexpr std::uint8_t COM_CONTROL_DTR_ON = 8;
constexpr std::uint8_t COM_CONTROL_DTR_OFF = 9;
constexpr std::uint8_t COM_CONTROL_RTS_ON = 11;
constexpr std::uint8_t COM_PURGE_BOTH = 3;  // the server's receive and transmit buffers

// The longest subnegotiation kept: a com port answer is a code and at most 4 bytes.
constexpr std::size_t TELNET_SUB_MAX = 16;

enum class TelnetEventKind : std::uint8_t {
    will,     // the server said WILL option
    wont,     // WONT option
    do_,      // DO option
    dont,     // DONT option
    com_port  // a com port answer: code (of the server, 100 and up) and value
};

struct TelnetEvent {
    TelnetEventKind kind = TelnetEventKind::will;
    std::uint8_t option = 0;  // will to dont: the option
    std::uint8_t code = 0;    // com_port: the server's code (101 for the speed, ...)
    // com_port: its value, big endian, from up to 4 bytes: an answer padded beyond 4
    // bytes (a server whose integers are wider) has its value in the first 4.
    std::uint32_t value = 0;
    std::uint8_t value_size = 0;  // the bytes that the value was read from
};

enum class TelnetState : std::uint8_t { data, command, option, sub, sub_command };

struct TelnetDecoder {
    TelnetState state = TelnetState::data;
    std::uint8_t verb = 0;  // WILL, WONT, DO or DONT awaiting its option
    std::uint8_t sub[TELNET_SUB_MAX] = {};
    std::size_t sub_size = 0;
    bool sub_skipped = false;
    // One bit per option and direction: a refusal has been sent, never to be sent again.
    std::uint8_t refused_do[32] = {};    // WONT sent for a DO
    std::uint8_t refused_will[32] = {};  // DONT sent for a WILL
    // BINARY as the server last answered it, each way.
    bool send_nvt = false;     // DONT BINARY: what the client sends keeps the NVT rule
    bool receive_nvt = false;  // WONT BINARY: what the server sends keeps it
    bool after_cr = false;     // the last byte of data was a CR
};

struct TelnetOutput {
    std::vector<std::uint8_t> data;     // the phone's bytes
    std::vector<TelnetEvent> events;    // in the order they came
    std::vector<std::uint8_t> replies;  // for the server, to be sent as they are
};

// Takes count bytes from the server; appends to out. A command split across calls is
// carried in the decoder.
void telnet_decode(TelnetDecoder& decoder, const std::uint8_t* bytes, std::size_t count,
                   TelnetOutput& out);

// Appends the client's whole option request.
void telnet_request(std::vector<std::uint8_t>& out);

// Appends a com port command with its value, 0xFF doubled.
void com_port_command(std::vector<std::uint8_t>& out, std::uint8_t code, const std::uint8_t* value,
                      std::size_t size);

// Appends the settings of the opening: speed, 8 data bits, no parity, one stop bit, no
// flow control, DTR and RTS on, the server's buffers purged both ways, as a local port
// discards what is pending in both directions at its opening.
void com_port_settings(std::vector<std::uint8_t>& out, std::uint32_t speed);

// Appends the phone's bytes as they go on the wire: every 0xFF doubled, and with
// nvt (the server refused BINARY for them) every CR followed by a NUL.
void telnet_escape(const std::uint8_t* bytes, std::size_t count, bool nvt,
                   std::vector<std::uint8_t>& out);

}  // namespace talvo
