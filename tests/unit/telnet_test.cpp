// The telnet layer of rfc2217:// without a socket: what the server's bytes become, what
// the client answers (once, whatever the server does), and what goes on the wire.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected.h"
#include "serial/telnet.h"

namespace talvo {
namespace {

using test::Bytes;
using test::hex_trace;

// The telnet command bytes as the tests write them into streams; IAC (FF) begins every command, so
// a data byte FF has to travel as IAC IAC.
constexpr std::uint8_t IAC = 0xFF, DONT = 0xFE, DO = 0xFD, WONT = 0xFC, WILL = 0xFB, SB = 0xFA,
                       SE = 0xF0, NOP = 0xF1;

// What a stream gives, fed in one piece or byte by byte.
struct Decoded {
    // The bytes passed on as serial data, the replies the decoder queued for the server, and the
    // events joined with ", ", so that each case compares all three with one check each.
    Bytes data;
    Bytes replies;
    std::string events;  // "DO 44, 101=19200, ..."
};

// One event as text: a negotiation is its verb and option number, and a com-port answer is
// code=value/value_size, so code 101 with the bytes 00 00 4B 00 reads "101=19200/4", since 0x4B00
// is 19200.
std::string describe(const TelnetEvent& e)
{
    switch (e.kind) {
    case TelnetEventKind::will: return "WILL " + std::to_string(e.option);
    case TelnetEventKind::wont: return "WONT " + std::to_string(e.option);
    case TelnetEventKind::do_: return "DO " + std::to_string(e.option);
    case TelnetEventKind::dont: return "DONT " + std::to_string(e.option);
    case TelnetEventKind::com_port:
        return std::to_string(e.code) + "=" + std::to_string(e.value) + "/" +
               std::to_string(e.value_size);
    }
    // Reached only if kind holds none of the five kinds above, so such an event still shows in the
    // list, as "?".
    return "?";
}

// Runs a fresh decoder over the whole stream, either in one call or one byte per call; since every
// case must give the same result both ways, a half-read command has to survive between calls.
Decoded decode(const Bytes& in, bool byte_by_byte)
{
    // A fresh decoder for each stream, so no option state or unfinished command carries from one
    // case into the next.
    TelnetDecoder decoder;
    TelnetOutput out;
    if (byte_by_byte) {
        // Here IAC, the verb and the option arrive in separate calls, and the decoder must keep
        // what it has read so far in its own state.
        for (const std::uint8_t b : in) telnet_decode(decoder, &b, 1, out);
    } else {
        telnet_decode(decoder, in.data(), in.size(), out);
    }
    // Data and replies are taken as they are; only the events are turned into text.
    Decoded d{out.data, out.replies, ""};
    for (const TelnetEvent& e : out.events)
        d.events += (d.events.empty() ? "" : ", ") + describe(e);
    return d;
}

TEST(Telnet, DecodesTheServersStream)
{
    // Each case is an input stream and the data, replies and events it must give; in "an FF in an
    // answer's value is doubled" the value bytes are 00 00 FF 10 once IAC IAC is undone, read big
    // endian as 0xFF10, which is 65296.
    const struct {
        const char* what;
        Bytes in;
        Bytes data;
        Bytes replies;
        std::string events;
    } cases[] = {
        {"plain bytes pass", {0x02, 0x04, 0x10, 0x03}, {0x02, 0x04, 0x10, 0x03}, {}, ""},
        {"IAC IAC is the byte FF", {0x02, IAC, IAC, 0x03}, {0x02, 0xFF, 0x03}, {}, ""},
        {"FF FF FF FF is two bytes FF", {IAC, IAC, IAC, IAC}, {0xFF, 0xFF}, {}, ""},
        {"NOP and a stray SE carry nothing", {0x01, IAC, NOP, IAC, SE, 0x02}, {0x01, 0x02}, {}, ""},
        {"ser2net's greeting: agreements need no reply, ECHO is refused once",
         {IAC, WILL, 3,  IAC, DO,  3,    IAC, WILL, 1,  IAC, DONT,
          1,   IAC,  DO, 0,   IAC, WILL, 0,   IAC,  DO, 44},
         {},
         {IAC, DONT, 1},
         "WILL 3, DO 3, WILL 1, DONT 1, DO 0, WILL 0, DO 44"},
        {"pyserial's greeting: its WILL 44 is not asked for",
         {IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 0, IAC, WILL, 44},
         {},
         {IAC, DONT, 1, IAC, DONT, 44},
         "WILL 1, WILL 3, DO 0, WILL 44"},
        {"options not asked for are refused, each direction once",
         {IAC, DO, 24, IAC, WILL, 24, IAC, DO, 24, IAC, WILL, 24, IAC, DO, 31},
         {},
         {IAC, WONT, 24, IAC, DONT, 24, IAC, WONT, 31},
         "DO 24, WILL 24, DO 24, WILL 24, DO 31"},
        {"a server that toggles an option gets no more than one reply",
         {IAC, DO, 5, IAC, DONT, 5, IAC, DO,   5, IAC, DONT, 5,
          IAC, DO, 5, IAC, WILL, 5, IAC, WONT, 5, IAC, WILL, 5},
         {},
         {IAC, WONT, 5, IAC, DONT, 5},
         "DO 5, DONT 5, DO 5, DONT 5, DO 5, WILL 5, WONT 5, WILL 5"},
        {"toggling an asked option gets no reply at all",
         {IAC, DO,  0,    IAC, DONT, 0,    IAC, DO,  0,  IAC, WONT,
          3,   IAC, WILL, 3,   IAC,  DONT, 44,  IAC, DO, 44},
         {},
         {},
         "DO 0, DONT 0, DO 0, WONT 3, WILL 3, DONT 44, DO 44"},
        {"com port answers: speed (4 bytes), data size, parity, stop size, control, purge",
         {IAC, SB,  44,  101, 0,   0,   0x4B, 0,   IAC, SE,  IAC, SB,  44,  102, 8,
          IAC, SE,  IAC, SB,  44,  103, 1,    IAC, SE,  IAC, SB,  44,  104, 1,   IAC,
          SE,  IAC, SB,  44,  105, 8,   IAC,  SE,  IAC, SB,  44,  112, 1,   IAC, SE},
         {},
         {},
         "101=19200/4, 102=8/1, 103=1/1, 104=1/1, 105=8/1, 112=1/1"},
        {"an FF in an answer's value is doubled",
         {IAC, SB, 44, 101, 0, 0, IAC, IAC, 0x10, IAC, SE},
         {},
         {},
         "101=65296/4"},
        {"line and modem state notices are ignored, the bytes around them kept",
         {0x41, IAC, SB, 44, 106, 0x60, IAC, SE, 0x42, IAC, SB, 44, 107, 0x30, IAC, SE, 0x43},
         {0x41, 0x42, 0x43},
         {},
         ""},
        {"client commands and other options' subnegotiations are ignored",
         {IAC, SB, 44, 1, 0, 0, 0x4B, 0, IAC, SE, IAC, SB, 24, 1, IAC, SE, 0x44},
         {0x44},
         {},
         ""},
        {"a speed answer padded beyond 4 bytes has its value in the first 4",
         {IAC, SB, 44, 101, 0, 0, 0x4B, 0, 0, 0, 0, 0, IAC, SE, 0x45},
         {0x45},
         {},
         "101=19200/4"},
        {"BINARY on: CR NUL of data is two bytes", {0x0D, 0x00, 0x41}, {0x0D, 0x00, 0x41}, {}, ""},
        {"BINARY refused by the server for what it sends: CR NUL is CR, CR LF stays",
         {IAC, WONT, 0, 0x0D, 0x00, 0x41, 0x0D, 0x0A, 0x0D, 0x0D, 0x00, 0x00},
         {0x0D, 0x41, 0x0D, 0x0A, 0x0D, 0x0D, 0x00},
         {},
         "WONT 0"},
        {"BINARY agreed again: CR NUL is two bytes again",
         {IAC, WONT, 0, 0x0D, 0x00, IAC, WILL, 0, 0x0D, 0x00},
         {0x0D, 0x0D, 0x00},
         {},
         "WONT 0, WILL 0"},
        {"BINARY refused for what the client sends changes nothing received",
         {IAC, DONT, 0, 0x0D, 0x00},
         {0x0D, 0x00},
         {},
         "DONT 0"},
        {"an oversized subnegotiation is skipped to its end",
         {IAC, SB, 44, 101, 1,  2,  3,  4,   5,  6,    7,   8,  9,  10,  11, 12,  13,
          14,  15, 16, 17,  18, 19, 20, IAC, SE, 0x46, IAC, SB, 44, 102, 8,  IAC, SE},
         {0x46},
         {},
         "102=8/1"},
        {"a subnegotiation broken by another command is dropped",
         {IAC, SB, 44, 102, 8, IAC, WILL, IAC, SE, 0x47},
         {0x47},
         {},
         ""},
        {"an unterminated subnegotiation swallows what follows, and says nothing",
         {IAC, SB, 44, 101, 0, 0, 0x4B, 0, 0x02, 0x03, IAC, DO, 44, 0x04},
         {},
         {},
         ""},
    };
    // Every case runs twice, whole and byte by byte, against the same expectations.
    for (const auto& c : cases) {
        for (const bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byte_by_byte ? ", byte by byte" : ""));
            const Decoded d = decode(c.in, byte_by_byte);
            // Bytes are compared as hex traces, so a failure shows which byte differs.
            EXPECT_EQ(hex_trace(d.data), hex_trace(c.data));
            EXPECT_EQ(hex_trace(d.replies), hex_trace(c.replies));
            EXPECT_EQ(d.events, c.events);
        }
    }
}

// A subnegotiation that never ends, however long, keeps the decoder's buffer bounded,
// and the decoder takes up the stream again at its end.
TEST(Telnet, EndlessSubnegotiationStaysBounded)
{
    TelnetDecoder decoder;
    TelnetOutput out;
    const Bytes start = {IAC, SB, 44, 101};
    telnet_decode(decoder, start.data(), start.size(), out);
    // Far more bytes than TELNET_SUB_MAX; the decoder keeps sub_size within that limit instead of
    // buffering the whole run.
    const Bytes junk(100000, 0x55);
    telnet_decode(decoder, junk.data(), junk.size(), out);
    EXPECT_LE(decoder.sub_size, TELNET_SUB_MAX);
    EXPECT_TRUE(out.data.empty());
    EXPECT_TRUE(out.events.empty());
    // IAC SE closes the overlong subnegotiation without an event, and the 0x02 after it is data
    // again.
    const Bytes end = {IAC, SE, 0x02};
    telnet_decode(decoder, end.data(), end.size(), out);
    EXPECT_EQ(hex_trace(out.data), "02 ");
    EXPECT_TRUE(out.events.empty());
}

TEST(Telnet, WhatTheClientSends)
{
    Bytes request;
    telnet_request(request);
    // By the constants above: WILL 44, then WILL and DO for options 0 and 3.
    EXPECT_EQ(hex_trace(request), "FF FB 2C FF FB 00 FF FD 00 FF FB 03 FF FD 03 ");

    Bytes settings;
    // 9600 is 0x2580, sent big endian in four bytes as 00 00 25 80.
    com_port_settings(settings, 9600);
    EXPECT_EQ(hex_trace(settings),
              "FF FA 2C 01 00 00 25 80 FF F0 "  // speed, big endian
              "FF FA 2C 02 08 FF F0 "           // 8 data bits
              "FF FA 2C 03 01 FF F0 "           // no parity
              "FF FA 2C 04 01 FF F0 "           // one stop bit
              "FF FA 2C 05 01 FF F0 "           // no flow control
              "FF FA 2C 05 08 FF F0 "           // DTR on
              "FF FA 2C 05 0B FF F0 "           // RTS on
              "FF FA 2C 0C 03 FF F0 ");         // purge both of the server's buffers

    // A value with an FF in it is doubled like data.
    Bytes odd_speed;
    // The bytes 00 00 FF 00 carry an FF that is doubled, so the speed subnegotiation grows from 10
    // bytes to 11, and only those first 11 are compared.
    com_port_settings(odd_speed, 0x0000FF00);
    EXPECT_EQ(hex_trace(Bytes(odd_speed.begin(), odd_speed.begin() + 11)),
              "FF FA 2C 01 00 00 FF FF 00 FF F0 ");

    const Bytes frame = {0x02, 0x03, 0xFF, 0xFF, 0x00, 0x03};
    Bytes wire;
    // With false there is no CR NUL rule, so only the FF bytes are doubled: two in, four out.
    telnet_escape(frame.data(), frame.size(), false, wire);
    EXPECT_EQ(hex_trace(wire), "02 03 FF FF FF FF 00 03 ");
}

// Where the server refuses BINARY for what the client sends, a CR of the frame goes
// as CR NUL, and the server's own answers (DO or DONT) switch that on and off.
TEST(Telnet, FrameKeepsTheNvtRuleWhereBinaryIsRefused)
{
    const Bytes frame = {0x02, 0x03, 0x0D, 0xFF, 0x0D, 0x03};
    Bytes wire;
    // With true each CR is followed by a NUL and each FF is still doubled, so 6 bytes become 9.
    telnet_escape(frame.data(), frame.size(), true, wire);
    EXPECT_EQ(hex_trace(wire), "02 03 0D 00 FF FF 0D 00 03 ");

    TelnetDecoder decoder;
    TelnetOutput out;
    // A fresh decoder sends as if BINARY were on.
    EXPECT_FALSE(decoder.send_nvt);
    const Bytes refused = {IAC, DONT, 0};
    // The server's DONT 0 turns send_nvt on and leaves receive_nvt alone; receive_nvt follows the
    // server's WILL and WONT instead.
    telnet_decode(decoder, refused.data(), refused.size(), out);
    EXPECT_TRUE(decoder.send_nvt);
    EXPECT_FALSE(decoder.receive_nvt);
    // DO 0 turns send_nvt off again and WONT 0 turns receive_nvt on; neither gets a reply, since
    // option 0 is one the client asked for itself.
    const Bytes agreed = {IAC, DO, 0, IAC, WONT, 0};
    telnet_decode(decoder, agreed.data(), agreed.size(), out);
    EXPECT_FALSE(decoder.send_nvt);
    EXPECT_TRUE(decoder.receive_nvt);
    EXPECT_TRUE(out.replies.empty()) << "the server's answers to the client's own request";
}

// What the client puts on the wire, decoded as a server would, gives the bytes back:
// with BINARY on, and with it refused both ways.
TEST(Telnet, EscapedDataDecodesToItself)
{
    Bytes all;
    // All 256 byte values, then one more FF and a CR, so the stream also ends on a CR.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    all.push_back(0xFF);
    all.push_back(0x0D);
    for (const bool nvt : {false, true}) {
        SCOPED_TRACE(nvt ? "BINARY refused" : "BINARY on");
        Bytes wire = nvt ? Bytes{IAC, WONT, 0} : Bytes{};
        telnet_escape(all.data(), all.size(), nvt, wire);
        // 258 bytes plus 2 for the two doubled FF bytes; with BINARY refused, 3 more for the WONT
        // 0 in front and 2 for the NUL after each of the two CR bytes.
        EXPECT_EQ(wire.size(), all.size() + 2 + (nvt ? 3 + 2 : 0));
        // Decoded as a server would, the leading WONT 0 makes the decoder read CR NUL as CR, which
        // gives the input back unchanged.
        const Decoded d = decode(wire, false);
        EXPECT_EQ(hex_trace(d.data), hex_trace(all));
        // WONT 0 concerns an option the client asked for, so it draws no reply.
        EXPECT_TRUE(d.replies.empty());
    }
}

}  // namespace
}  // namespace talvo
