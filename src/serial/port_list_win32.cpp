// Serial ports from the DOS device names: every COM<n> that QueryDosDevice knows,
// with the device it stands for. Nothing is opened.

#include <windows.h>

#include <string>
#include <vector>

#include "serial/port_list.h"

namespace talvo {

namespace {

// COM followed by digits only, in any case; its number, or 0 for another name.
unsigned com_number_of(const char* name)
{
    const bool com = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                     (name[2] == 'M' || name[2] == 'm');
    if (!com || name[3] == '\0') return 0;
    unsigned number = 0;
    for (const char* c = name + 3; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || number > 100000) return 0;
        number = number * 10 + static_cast<unsigned>(*c - '0');
    }
    return number;
}

// Every DOS device name, as one list of strings that each end with a zero.
std::vector<char> all_device_names()
{
    std::vector<char> names(64 * 1024);
    for (;;) {
        const DWORD n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
        if (n != 0) {
            names.resize(n);
            return names;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= 16 * 1024 * 1024)
            return {};
        names.resize(names.size() * 4);
    }
}

}  // namespace

std::vector<SerialPortEntry> _list_ports()
{
    std::vector<SerialPortEntry> ports;
    const std::vector<char> names = all_device_names();
    for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
        const char* name = names.data() + at;
        const std::string device = name;
        at += device.size() + 1;
        const unsigned number = com_number_of(name);
        if (number == 0) continue;

        SerialPortEntry port;
        port.device = device;
        port.com_number = number <= 8 ? number : 0;
        char target[1024];
        if (QueryDosDeviceA(name, target, sizeof target) != 0) port.details = target;
        ports.push_back(port);
    }
    return ports;
}

}  // namespace talvo
