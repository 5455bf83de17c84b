#include "serial/telnet.h"

namespace talvo {

namespace {

bool asked_will(std::uint8_t option)  // what the client offers to do
{
    return option == TELNET_COM_PORT || option == TELNET_BINARY || option == TELNET_SGA;
}

bool asked_do(std::uint8_t option)  // what the client asks the server to do
{
    return option == TELNET_BINARY || option == TELNET_SGA;
}

// Sets the option's bit; true when it was not set before.
bool first_time(std::uint8_t (&bits)[32], std::uint8_t option)
{
    const auto mask = static_cast<std::uint8_t>(1U << (option % 8U));
    if ((bits[option / 8U] & mask) != 0) return false;
    bits[option / 8U] = static_cast<std::uint8_t>(bits[option / 8U] | mask);
    return true;
}

void refuse(std::vector<std::uint8_t>& replies, std::uint8_t verb, std::uint8_t option)
{
    replies.push_back(TELNET_IAC);
    replies.push_back(verb);
    replies.push_back(option);
}

TelnetEventKind kind_of(std::uint8_t verb)
{
    switch (verb) {
    case TELNET_WILL: return TelnetEventKind::will;
    case TELNET_WONT: return TelnetEventKind::wont;
    case TELNET_DO: return TelnetEventKind::do_;
    default: return TelnetEventKind::dont;
    }
}

// The server's word on BINARY: DO and DONT are about what the client sends, WILL and
// WONT about what the server sends.
void note_binary(TelnetDecoder& decoder)
{
    switch (decoder.verb) {
    case TELNET_DO: decoder.send_nvt = false; break;
    case TELNET_DONT: decoder.send_nvt = true; break;
    case TELNET_WILL: decoder.receive_nvt = false; break;
    default: decoder.receive_nvt = true; break;
    }
}

// An option command from the server: reported, and refused once when it asks for
// something the client did not offer or ask for. Agreements and refusals of what
// the client asked need no reply.
void negotiate(TelnetDecoder& decoder, std::uint8_t option, TelnetOutput& out)
{
    TelnetEvent event;
    event.kind = kind_of(decoder.verb);
    event.option = option;
    out.events.push_back(event);
    if (option == TELNET_BINARY) note_binary(decoder);
    if (decoder.verb == TELNET_DO && !asked_will(option) &&
        first_time(decoder.refused_do, option)) {
        refuse(out.replies, TELNET_WONT, option);
    }
    if (decoder.verb == TELNET_WILL && !asked_do(option) &&
        first_time(decoder.refused_will, option)) {
        refuse(out.replies, TELNET_DONT, option);
    }
}

// A complete subnegotiation: only the server's com port answers are of use.
void subnegotiation(const TelnetDecoder& decoder, TelnetOutput& out)
{
    if (decoder.sub_skipped || decoder.sub_size < 2 || decoder.sub[0] != TELNET_COM_PORT) return;
    const std::uint8_t code = decoder.sub[1];
    // The line and modem state notices tell nothing that the answer needs.
    if (code < COM_SERVER_OFFSET || code == COM_SERVER_OFFSET + COM_NOTIFY_LINESTATE ||
        code == COM_SERVER_OFFSET + COM_NOTIFY_MODEMSTATE) {
        return;
    }
    TelnetEvent event;
    event.kind = TelnetEventKind::com_port;
    event.code = code;
    const std::size_t size = decoder.sub_size - 2 < 4 ? decoder.sub_size - 2 : 4;
    for (std::size_t k = 0; k < size; ++k) event.value = (event.value << 8U) | decoder.sub[2 + k];
    event.value_size = static_cast<std::uint8_t>(size);
    out.events.push_back(event);
}

void keep_sub_byte(TelnetDecoder& decoder, std::uint8_t byte)
{
    if (decoder.sub_size < TELNET_SUB_MAX) {
        decoder.sub[decoder.sub_size++] = byte;
    } else {
        decoder.sub_skipped = true;
    }
}

// A byte of the phone's; CR NUL is CR where the server sends by the NVT rule.
void data_byte(TelnetDecoder& decoder, std::uint8_t byte, TelnetOutput& out)
{
    const bool padding = decoder.receive_nvt && decoder.after_cr && byte == 0;
    decoder.after_cr = byte == '\r';
    if (!padding) out.data.push_back(byte);
}

}  // namespace

void telnet_decode(TelnetDecoder& decoder, const std::uint8_t* bytes, std::size_t count,
                   TelnetOutput& out)
{
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t b = bytes[k];
        switch (decoder.state) {
        case TelnetState::data:
            if (b == TELNET_IAC) {
                decoder.state = TelnetState::command;
            } else {
                data_byte(decoder, b, out);
            }
            break;
        case TelnetState::command:
            decoder.state = TelnetState::data;
            if (b == TELNET_IAC) {
                data_byte(decoder, b, out);  // IAC IAC: the byte FF of the phone
            } else if (b >= TELNET_WILL && b <= TELNET_DONT) {
                decoder.verb = b;
                decoder.state = TelnetState::option;
            } else if (b == TELNET_SB) {
                decoder.sub_size = 0;
                decoder.sub_skipped = false;
                decoder.state = TelnetState::sub;
            }
            // Any other command (NOP, GA, a stray SE, ...) carries nothing for the port.
            break;
        case TelnetState::option:
            decoder.state = TelnetState::data;
            negotiate(decoder, b, out);
            break;
        case TelnetState::sub:
            if (b == TELNET_IAC) {
                decoder.state = TelnetState::sub_command;
            } else {
                keep_sub_byte(decoder, b);
            }
            break;
        case TelnetState::sub_command:
            if (b == TELNET_SE) {
                subnegotiation(decoder, out);
                decoder.state = TelnetState::data;
            } else {
                // IAC IAC is an FF of the value; a server that forgot to double one
                // loses only that subnegotiation.
                if (b != TELNET_IAC) decoder.sub_skipped = true;
                keep_sub_byte(decoder, b);
                decoder.state = TelnetState::sub;
            }
            break;
        }
    }
}

void telnet_request(std::vector<std::uint8_t>& out)
{
    const std::uint8_t request[] = {
        TELNET_IAC,    TELNET_WILL, TELNET_COM_PORT, TELNET_IAC,    TELNET_WILL,
        TELNET_BINARY, TELNET_IAC,  TELNET_DO,       TELNET_BINARY, TELNET_IAC,
        TELNET_WILL,   TELNET_SGA,  TELNET_IAC,      TELNET_DO,     TELNET_SGA,
    };
    out.insert(out.end(), request, request + sizeof request);
}

void com_port_command(std::vector<std::uint8_t>& out, std::uint8_t code, const std::uint8_t* value,
                      std::size_t size)
{
    out.push_back(TELNET_IAC);
    out.push_back(TELNET_SB);
    out.push_back(TELNET_COM_PORT);
    out.push_back(code);
    telnet_escape(value, size, false, out);
    out.push_back(TELNET_IAC);
    out.push_back(TELNET_SE);
}

void com_port_settings(std::vector<std::uint8_t>& out, std::uint32_t speed)
{
    const std::uint8_t speed_bytes[] = {
        static_cast<std::uint8_t>(speed >> 24U), static_cast<std::uint8_t>(speed >> 16U),
        static_cast<std::uint8_t>(speed >> 8U), static_cast<std::uint8_t>(speed)};
    com_port_command(out, COM_SET_BAUDRATE, speed_bytes, sizeof speed_bytes);
    const std::uint8_t one[][2] = {
        {COM_SET_DATASIZE, 8},
        {COM_SET_PARITY, COM_PARITY_NONE},
        {COM_SET_STOPSIZE, COM_STOPSIZE_1},
        {COM_SET_CONTROL, COM_CONTROL_NO_FLOW},
        {COM_SET_CONTROL, COM_CONTROL_DTR_ON},
        {COM_SET_CONTROL, COM_CONTROL_RTS_ON},
        {COM_PURGE_DATA, COM_PURGE_BOTH},
    };
    for (const auto& command : one) com_port_command(out, command[0], &command[1], 1);
}

void telnet_escape(const std::uint8_t* bytes, std::size_t count, bool nvt,
                   std::vector<std::uint8_t>& out)
{
    for (std::size_t k = 0; k < count; ++k) {
        out.push_back(bytes[k]);
        if (bytes[k] == TELNET_IAC) out.push_back(TELNET_IAC);
        if (nvt && bytes[k] == '\r') out.push_back(0);
    }
}

}  // namespace talvo
