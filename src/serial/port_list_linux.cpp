// Serial ports from sysfs: every tty with a device behind it. Nothing is opened but
// sysfs attributes and the /dev/serial/by-id folder.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "serial/port_list_linux.h"
#include "serial/sysfs_linux.h"
#include "serial/terminals.h"

namespace talvo {

namespace {

std::string path_in(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

// Two strings with a separator between them.
std::string joined(std::string first, const char* separator, const std::string& second)
{
    first += separator;
    first += second;
    return first;
}

std::string base_name(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string link_target(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    return std::string(target, static_cast<std::size_t>(n));
}

bool real_path(const std::string& path, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) return false;
    resolved = buffer;
    return true;
}

std::vector<std::string> folder_entries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    // One thread only: readdir is safe here (readdir_r is deprecated).
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// ttyS<k> for k from 0 to 7 is COM<k+1>, which -p reaches; 0 for every other name.
unsigned com_number_of(const std::string& name)
{
    if (name.size() != 5 || name.compare(0, 4, "ttyS") != 0) return 0;
    const char digit = name[4];
    return digit >= '0' && digit <= '7' ? static_cast<unsigned>(digit - '0') + 1 : 0;
}

// An 8250 port whose type is 0 has no UART behind it: a placeholder.
bool is_placeholder(const std::string& tty_folder, const std::string& name)
{
    if (name.compare(0, 4, "ttyS") != 0) return false;
    std::string type;
    return read_attribute(tty_folder + "/type", type) && type == "0";
}

void add_detail(std::string& details, const std::string& detail)
{
    if (detail.empty()) return;
    if (!details.empty()) details += ", ";
    details += detail;
}

// The device's folder and those above it, nearest first, up to the sysfs root.
std::vector<std::string> folders_up(std::string folder, const std::string& sys_root)
{
    std::vector<std::string> chain;
    std::string root;
    if (!real_path(sys_root, root)) return chain;
    while (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0) {
        chain.push_back(folder);
        folder.erase(folder.rfind('/'));
    }
    return chain;
}

// The driver of the port: the nearest one at or above its device, passing over the
// generic serial-base bus that newer kernels put between a UART and its port.
std::string driver_name(const std::vector<std::string>& chain)
{
    for (const std::string& folder : chain) {
        const std::string driver = link_target(folder + "/driver");
        if (!driver.empty() && driver.find("/bus/serial-base/") == std::string::npos)
            return base_name(driver);
    }
    return "";
}

// For a USB adapter: the ids and strings of the USB device, the nearest folder above
// the port's device that has a vendor id.
void add_usb_details(std::string& details, const std::vector<std::string>& chain)
{
    for (const std::string& folder : chain) {
        std::string vendor, product;
        if (!read_attribute(folder + "/idVendor", vendor)) continue;
        if (read_attribute(folder + "/idProduct", product))
            add_detail(details, joined(vendor, ":", product));
        std::string maker, name, serial;
        const bool has_maker = read_attribute(folder + "/manufacturer", maker);
        const bool has_name = read_attribute(folder + "/product", name);
        add_detail(details, has_maker && has_name ? joined(maker, " ", name) : maker + name);
        if (read_attribute(folder + "/serial", serial)) add_detail(details, "serial " + serial);
        return;
    }
}

// One of the machine's consoles: a port that the tool refuses to open.
bool is_console(const std::string& tty_folder, const std::vector<ConsoleEntry>& consoles)
{
    std::string text;
    dev_t device = 0;
    if (!read_attribute(tty_folder + "/dev", text) || !parse_device_number(text, device))
        return false;
    for (const ConsoleEntry& console : consoles) {
        if (console.device == device) return true;
    }
    return false;
}

// The stable name that udev made for the port, where there is one.
std::string by_id_name(const std::string& dev_root, const std::string& name)
{
    const std::string folder = dev_root + "/serial/by-id";
    for (const std::string& entry : folder_entries(folder)) {
        std::string link = path_in(folder, entry);
        if (base_name(link_target(link)) == name) return link;
    }
    return "";
}

}  // namespace

std::vector<SerialPortEntry> list_ports_under(const std::string& sys_root,
                                              const std::string& dev_root)
{
    std::vector<SerialPortEntry> ports;
    const std::vector<ConsoleEntry> consoles = active_consoles(sys_root);
    const std::string class_folder = sys_root + "/class/tty";
    for (const std::string& name : folder_entries(class_folder)) {
        const std::string tty_folder = path_in(class_folder, name);
        std::string device;  // virtual terminals and pseudo-terminals have no device
        if (!real_path(tty_folder + "/device", device)) continue;
        if (is_placeholder(tty_folder, name)) continue;

        SerialPortEntry port;
        port.device = path_in(dev_root, name);
        port.com_number = com_number_of(name);
        const std::vector<std::string> chain = folders_up(device, sys_root);
        add_detail(port.details, driver_name(chain));
        add_usb_details(port.details, chain);
        add_detail(port.details, by_id_name(dev_root, name));
        if (is_console(tty_folder, consoles)) add_detail(port.details, CONSOLE_DETAIL);
        ports.push_back(port);
    }
    return ports;
}

std::vector<SerialPortEntry> _list_ports()
{
    return list_ports_under("/sys", "/dev");
}

}  // namespace talvo
