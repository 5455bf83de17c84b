// --list-ports: the serial ports of this machine, one a line.
#pragma once

#include <vector>

#include "serial/port_list.h"

namespace talvo {

// Prints the ports in name order, numbers by value (ttyS2 before ttyS10), or
// "No serial ports found." when there is none.
void print_port_lines(std::vector<SerialPortEntry> ports);

// Lists this machine's ports.
void _print_ports();

}  // namespace talvo
