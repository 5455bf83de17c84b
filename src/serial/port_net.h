// A serial port that a server shares on the network, named as serial/net_name.h says,
// behind the calls of serial/port.h and keeping their rules; the texts it says on
// standard error are listed at the top of port_net.cpp.
#pragma once

#include <cstdint>

namespace talvo {

int open_net_port(const char* name);
int set_net_line(int speed);
std::uint32_t write_net_port(const std::uint8_t* bytes, std::uint32_t count);
std::uint32_t read_net_port(std::uint8_t* buffer, std::uint32_t count);
void close_net_port();

}  // namespace talvo
