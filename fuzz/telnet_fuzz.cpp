// Any byte stream from an rfc2217 server through the telnet decoder, fed in pieces.
//
// Input: one byte that sets the piece size (1 to 16 bytes), then the stream.
//
// Checked on every input:
//  - the subnegotiation buffer never holds more than its bound;
//  - the stream fed in pieces gives what it gives fed whole: data, events, replies;
//  - the phone's bytes are the stream without its telnet commands, as a separate
//    model strips them, CR NUL read as CR while the server refuses BINARY;
//  - every reply is a refusal (WONT or DONT) of an option the server asked about, and
//    no option gets a second refusal in the same direction, however often it asks: the
//    replies are bounded, no loop;
//  - the stream taken as the phone's bytes, escaped as the client sends them, decodes
//    to itself with no event and no reply; so it does by the NVT rule both ways.

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "invariant.h"
#include "serial/telnet.h"

using namespace talvo;

namespace {

// The phone's bytes of a stream: IAC IAC is an FF; IAC WILL/WONT/DO/DONT x, IAC SB ...
// IAC SE and every other IAC x are commands. After IAC WONT 0 (BINARY) and until IAC
// WILL 0, the NUL of CR NUL is no byte of the phone's.
struct DataModel {
    std::vector<std::uint8_t> data;
    bool nvt = false;
    bool after_cr = false;

    void byte(std::uint8_t b)
    {
        const bool padding = nvt && after_cr && b == 0;
        after_cr = b == 0x0D;
        if (!padding) data.push_back(b);
    }
};

std::vector<std::uint8_t> without_commands(const std::uint8_t* bytes, std::size_t count)
{
    DataModel model;
    bool in_sub = false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t b = bytes[k];
        if (b != 0xFF) {
            if (!in_sub) model.byte(b);
            continue;
        }
        if (k + 1 == count) break;
        const std::uint8_t next = bytes[++k];
        if (in_sub) {
            if (next == 0xF0) in_sub = false;
            continue;
        }
        if (next == 0xFF) {
            model.byte(0xFF);
        } else if (next >= 0xFB && next <= 0xFE) {
            if (k + 1 == count) break;
            const std::uint8_t option = bytes[++k];
            if (option == 0 && next == 0xFC) model.nvt = true;   // WONT BINARY
            if (option == 0 && next == 0xFB) model.nvt = false;  // WILL BINARY
        } else if (next == 0xFA) {
            in_sub = true;
        }
    }
    return model.data;
}

bool same(const TelnetOutput& a, const TelnetOutput& b)
{
    if (a.data != b.data || a.replies != b.replies || a.events.size() != b.events.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.events.size(); ++k) {
        const TelnetEvent& x = a.events[k];
        const TelnetEvent& y = b.events[k];
        if (x.kind != y.kind || x.option != y.option || x.code != y.code || x.value != y.value ||
            x.value_size != y.value_size) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 1) return 0;
    const std::size_t piece = 1 + (input[0] % 16);
    const std::uint8_t* stream = input + 1;
    const std::size_t count = size - 1;

    TelnetDecoder whole_decoder;
    TelnetOutput whole;
    telnet_decode(whole_decoder, stream, count, whole);
    check(whole_decoder.sub_size <= TELNET_SUB_MAX, "subnegotiation buffer within its bound");

    TelnetDecoder decoder;
    TelnetOutput pieces;
    for (std::size_t at = 0; at < count; at += piece) {
        telnet_decode(decoder, stream + at, count - at < piece ? count - at : piece, pieces);
        check(decoder.sub_size <= TELNET_SUB_MAX, "subnegotiation buffer within its bound");
    }
    check(same(whole, pieces), "fed in pieces as fed whole");
    check(whole.data == without_commands(stream, count), "data is the stream without commands");

    check(whole.replies.size() % 3 == 0, "replies are three-byte commands");
    std::set<std::pair<std::uint8_t, std::uint8_t>> refused;
    for (std::size_t k = 0; k < whole.replies.size(); k += 3) {
        const std::uint8_t verb = whole.replies[k + 1];
        const std::uint8_t option = whole.replies[k + 2];
        check(whole.replies[k] == TELNET_IAC, "a reply begins with IAC");
        check(verb == TELNET_WONT || verb == TELNET_DONT, "a reply is a refusal");
        check(refused.insert({verb, option}).second, "no option refused twice one way");
        const std::uint8_t asked = verb == TELNET_WONT ? TELNET_DO : TELNET_WILL;
        bool was_asked = false;
        for (const TelnetEvent& e : whole.events) {
            const bool kind_matches = asked == TELNET_DO ? e.kind == TelnetEventKind::do_
                                                         : e.kind == TelnetEventKind::will;
            was_asked = was_asked || (kind_matches && e.option == option);
        }
        check(was_asked, "a refusal answers what the server asked");
    }

    for (const bool nvt : {false, true}) {
        std::vector<std::uint8_t> wire;
        telnet_escape(stream, count, nvt, wire);
        TelnetDecoder round_decoder;
        round_decoder.receive_nvt = nvt;
        TelnetOutput round;
        telnet_decode(round_decoder, wire.data(), wire.size(), round);
        check(round.data == std::vector<std::uint8_t>(stream, stream + count),
              "escaped bytes decode to themselves");
        check(round.events.empty() && round.replies.empty(), "escaped bytes carry no command");
    }
    return 0;
}
