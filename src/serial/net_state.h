// The state of the network port from its opening to its release: one struct, made
// anew at each opening (port_net.cpp), filled by the opening (net_opening.cpp) and
// used by the exchange and the release (net_exchange.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/net_socket.h"
#include "serial/telnet.h"

namespace talvo {

struct NetPort {
    Socket socket = NO_SOCKET;
    std::string label;     // the name as given, at the head of every message
    bool rfc2217 = false;  // false: socket://, the bytes alone
    bool dtr_on = false;   // the settings went out: the release drops DTR
    TelnetDecoder decoder;
    std::vector<std::uint8_t> pending;  // the phone's bytes received, not yet read
    std::size_t pending_next = 0;
    // The phone's bytes since the last write, kept as the server's words should it
    // close the connection (a client kicked by another is told why).
    std::string since_write;
    bool gone = false;                // the server closed the connection, or it failed
    std::uint64_t frame_done_ms = 0;  // when the last frame has surely left the server's line
};

}  // namespace talvo
