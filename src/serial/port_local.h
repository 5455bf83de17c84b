// The port of this machine behind the calls of serial/port.h: one implementation per
// platform (port_posix.cpp, port_win32.cpp), each keeping the rules written there.
#pragma once

#include <cstdint>

namespace talvo {

int open_local_port(unsigned port_number);
int open_local_device(const char* device_name);
int set_local_line(int speed);
std::uint32_t write_local_port(const std::uint8_t* bytes, std::uint32_t count);
std::uint32_t read_local_port(std::uint8_t* buffer, std::uint32_t count);
void close_local_port();

}  // namespace talvo
