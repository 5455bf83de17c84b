#include "cli/port_listing.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvo {

namespace {

// A name's text and the number it ends with (ttyS10: "ttyS" and 10; -1 for none).
struct NameKey {
    std::string text;
    long number;
};

NameKey key_of(const std::string& name)
{
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const std::string tail = name.substr(digits, 9);  // ports are not numbered in billions
    return {name.substr(0, digits), tail.empty() ? -1 : std::stol(tail)};
}

// Names in text order, and those with the same text by their number: ttyS2 before
// ttyS10, COM2 before COM10.
bool name_order(const std::string& a, const std::string& b)
{
    const NameKey x = key_of(a);
    const NameKey y = key_of(b);
    if (x.text != y.text) return x.text < y.text;
    if (x.number != y.number) return x.number < y.number;
    return a < b;
}

}  // namespace

void print_port_lines(std::vector<SerialPortEntry> ports)
{
    if (ports.empty()) {
        std::fputs("No serial ports found.\n", stdout);
        return;
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return name_order(a.device, b.device);
    });
    for (const SerialPortEntry& port : ports) {
        std::string line = port.device;
        if (port.com_number != 0) line += "  com" + std::to_string(port.com_number);
        if (!port.details.empty()) line += "  " + port.details;
        std::printf("%s\n", line.c_str());
    }
}

void _print_ports()
{
    print_port_lines(_list_ports());
}

}  // namespace talvo
