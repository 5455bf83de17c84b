/*
 * Reads the first line of a small sysfs or /proc text file with one read, and turns a sysfs
 * "major:minor" string into a dev_t; the terminal checks chain the two on a device's dev
 * attribute.
 */
#include "serial/sysfs_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace talvo {

// (Plain read(2): the streams library would more than double the size of the
// statically linked tool for this.)
bool read_attribute(const std::string& path, std::string& value)
{
    struct stat info {};
    // The stat check comes before open, so a device node or fifo found at the path is never
    // opened.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    char text[512];
    // A single read of at most 511 bytes, so a longer attribute is cut there.
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    value.assign(text, static_cast<std::size_t>(n));
    // With no newline, find gives npos and min keeps the whole text; "4:64\n" becomes "4:64".
    value.erase(std::min(value.find('\n'), value.size()));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return !value.empty();
}

bool parse_device_number(const std::string& text, dev_t& device)
{
    const char* at = text.c_str();
    char* end = nullptr;
    if (*at < '0' || *at > '9') return false;
    const unsigned long major_number = std::strtoul(at, &end, 10);
    // The digit check after the colon refuses "4:", which strtoul would otherwise read as minor 0;
    // "4:64" gives makedev(4, 64).
    if (*end != ':' || end[1] < '0' || end[1] > '9') return false;
    const unsigned long minor_number = std::strtoul(end + 1, &end, 10);
    if (*end != '\0') return false;
    device = makedev(major_number, minor_number);
    return true;
}

}  // namespace talvo
