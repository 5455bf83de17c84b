// The exchange on an open network port and its release: the frame written, the
// phone's bytes read (telnet undone on rfc2217://), the connection lost, DTR dropped
// and the connection closed.
#pragma once

#include <cstdint>

#include "serial/net_state.h"

namespace talvo {

// As _write_port, _read_port and _close_port say (serial/port.h).
std::uint32_t net_write(NetPort& port, const std::uint8_t* bytes, std::uint32_t count);
std::uint32_t net_read(NetPort& port, std::uint8_t* buffer, std::uint32_t count);
void net_close(NetPort& port);

// True once the server has closed the connection, or it failed, and every byte that
// came before has been read: no answer can come any more.
bool net_lost(const NetPort& port);

// The release of a connection, for net_close and an ending signal alike: DTR off
// (rfc2217://, without waiting for its answer), unread input drained, closed. Only
// calls that a signal handler may make.
void release_telnet(Socket s);
void release_plain(Socket s);

}  // namespace talvo
