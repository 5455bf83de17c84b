// The calls of one kind of port, as port.cpp hands the calls of serial/port.h on to
// it: one table for the ports of this machine (serial/port_local.h), one for a port on
// the network (serial/port_net.h). Each keeps the rules written in serial/port.h; what
// each call does is said there, by the call's name in port.h.
#pragma once

#include <cstdint>

namespace talvo {

struct PortCalls {
    int (*open_device)(const char* device_name);                             // _open_device
    int (*set_line)(int speed);                                              // _set_line
    std::uint32_t (*write)(const std::uint8_t* bytes, std::uint32_t count);  // _write_port
    std::uint32_t (*read)(std::uint8_t* buffer, std::uint32_t count);        // _read_port
    void (*close)();                                                         // _close_port
};

}  // namespace talvo
