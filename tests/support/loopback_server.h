// A phone behind a network port, played by a small server on 127.0.0.1 in a thread of
// the test (POSIX): it takes one connection, speaks RFC 2217 as a server does (or
// carries bytes as they are), answers a whole command frame with a given answer, and
// misbehaves as it is told to. It gives up after a few seconds whatever happens, and
// never outlives the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "expected.h"
#include "loopback.h"

namespace talvo::test {

// What the server does. Without any misbehaviour it is a good RFC 2217 server: it asks
// DO COM-PORT-OPTION, agrees to what the client asks, confirms each com port setting
// with its value, and sends `answer` once a whole frame has come.
struct ServerPlay {
    bool telnet = true;                  // false: raw TCP, bytes as they are (socket://)
    bool silent = false;                 // accepts and reads, never sends a byte
    std::string banner;                  // sent at once, before anything else
    std::string text_then_close;         // sent at once after the greeting, then the end
    int device_held = 0;                 // so many connections first get ser2net's "Port's
                                         // device already in use" and the end
    bool refuse_binary = false;          // refuses BINARY both ways: CR NUL for CR, by NVT
    bool padded_speed = false;           // confirms the speed in 8 bytes, the value first
    bool other_controls = false;         // confirms flow control, DTR, RTS and the purge
                                         // with other states than asked
    bool end_after_frame = false;        // instead of an answer: `answer` (if any), then the
    bool reset_after_frame = false;      // ... end of the connection, or a reset
    bool toggle_options = false;         // answers every option reply of the client by
                                         // asking the option again, the other way round
    std::size_t long_sub = 0;            // the confirmations follow a subnegotiation of
                                         // this many bytes ...
    bool long_sub_unterminated = false;  // ... which, with this, never ends
    std::uint32_t applied_speed = 0;     // confirms this speed, not the one asked
    bool one_byte_segments = false;      // every byte sent in a TCP segment of its own
    std::size_t flood_after = 0;         // bytes (55 and FF) sent after the answer
    int answer_after_ms = 0;             // the answer this long after the frame came
    Bytes answer;                        // the answer to a whole command frame
};

struct LoopbackServer : LoopbackListener {
    ServerPlay play;
    // What the client sent, for the test to read once the server has ended (finish()).
    Bytes received;            // every byte, as on the wire
    Bytes frame;               // the data bytes, telnet undone
    int option_commands = 0;   // WILL, WONT, DO and DONT from the client
    bool frame_whole = false;  // a whole command frame came
    int connections = 0;       // accepted

    explicit LoopbackServer(const ServerPlay& what);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    // "rfc2217://127.0.0.1:<port>" or "socket://...".
    std::string name() const;
    // Waits for the server's end: the client closed, or it gave up.
    void finish();
};

}  // namespace talvo::test
