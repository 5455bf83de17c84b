// A serial port that a server shares on the network, named as serial/net_name.h says,
// behind the calls of serial/port.h and keeping their rules; the texts it says on
// standard error are listed at the top of port_net.cpp.
#pragma once

#include "serial/port_calls.h"

namespace talvo {

extern const PortCalls net_port;

// As _port_lost (serial/port.h) says, for the network port.
bool net_port_lost();

}  // namespace talvo
