// The serial ports of this machine, found without opening any of them: a probe could
// disturb a console or reset a device.
#pragma once

#include <string>
#include <vector>

namespace talvo {

struct SerialPortEntry {
    std::string device;       // the name to give to -d
    unsigned com_number = 0;  // the -p number that reaches it, 0 when none does
    std::string details;      // what the system knows of it, "" when nothing
};

// The detail that marks one of the machine's own consoles, a port that no run opens;
// the bash completion leaves the ports so marked out.
constexpr const char* CONSOLE_DETAIL = "console";

// The ports of this machine, in no particular order.
std::vector<SerialPortEntry> _list_ports();

}  // namespace talvo
