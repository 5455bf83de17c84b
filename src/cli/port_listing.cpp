#include "cli/port_listing.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvo {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Names compared piece by piece, runs of digits by their value: ttyS2 < ttyS10,
// COM2 < COM10.
bool name_order(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t i_end = i, j_end = j;
            while (i_end < a.size() && a[i_end] == '0') ++i_end;  // leading zeros aside
            while (j_end < b.size() && b[j_end] == '0') ++j_end;
            std::size_t i_start = i_end, j_start = j_end;
            while (i_end < a.size() && is_digit(a[i_end])) ++i_end;
            while (j_end < b.size() && is_digit(b[j_end])) ++j_end;
            const std::string x = a.substr(i_start, i_end - i_start);
            const std::string y = b.substr(j_start, j_end - j_start);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = i_end;
            j = j_end;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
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
