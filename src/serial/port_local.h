// The port of this machine behind the calls of serial/port.h: one implementation per
// platform (port_posix.cpp, port_win32.cpp), each keeping the rules written there.
#pragma once

#include "serial/port_calls.h"

namespace talvo {

// COM<port_number>: only a port of this machine has a number (_open_port).
int open_local_port(unsigned port_number);

extern const PortCalls local_port;

}  // namespace talvo
