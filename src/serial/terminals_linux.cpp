// Reads only sysfs attributes and /proc/self/stat: nothing is opened that could be a
// terminal.

#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "serial/sysfs_linux.h"
#include "serial/terminals.h"

namespace talvo {

namespace {

// /dev/tty and /dev/console, whatever the tree says.
const dev_t DEV_TTY = makedev(5, 0);
const dev_t DEV_CONSOLE = makedev(5, 1);

bool device_of(const std::string& sys_root, const std::string& name, dev_t& device)
{
    std::string text;
    return read_attribute(sys_root + "/class/tty/" + name + "/dev", text) &&
           parse_device_number(text, device);
}

// The controlling terminal of this process: field 7 of /proc/self/stat, after the
// command name in parentheses (which may itself hold blanks and parentheses): state,
// parent, process group, session, then the terminal.
bool controlling_terminal(const std::string& proc_root, dev_t& device)
{
    std::string stat;
    if (!read_attribute(proc_root + "/self/stat", stat)) return false;
    const std::string::size_type name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 3 >= stat.size()) return false;
    const char* at = stat.c_str() + name_end + 3;  // past ") " and the state
    for (int field = 0; field < 3; ++field) {      // parent, process group, session
        char* end = nullptr;
        (void)std::strtol(at, &end, 10);
        if (end == at) return false;
        at = end;
    }
    char* end = nullptr;
    const long tty = std::strtol(at, &end, 10);
    if (end == at || tty == 0) return false;
    const auto number = static_cast<unsigned long>(tty);
    device = makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
    return true;
}

// The names in the list of active consoles; tty0 stands for the virtual terminal
// in front as well.
std::vector<std::string> active_names(const std::string& sys_root)
{
    std::vector<std::string> names;
    std::string active;
    if (!read_attribute(sys_root + "/class/tty/console/active", active)) return names;
    std::string::size_type at = 0;
    while (at < active.size()) {
        const std::string::size_type end = std::min(active.find(' ', at), active.size());
        std::string name = active.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        std::string front;
        if (name == "tty0" && read_attribute(sys_root + "/class/tty/tty0/active", front))
            names.push_back(front);
        names.push_back(name);
    }
    return names;
}

bool is_active_console(const std::string& sys_root, const std::string& name)
{
    const std::vector<std::string> names = active_names(sys_root);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The kernel's name of a character device (ttyS0), from the link that sysfs keeps
// for its number, or "" when it has none.
std::string kernel_name(const std::string& sys_root, dev_t device)
{
    const std::string link = sys_root + "/dev/char/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device));
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return "";
    const std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::vector<ConsoleEntry> active_consoles(const std::string& sys_root)
{
    std::vector<ConsoleEntry> consoles;
    for (const std::string& name : active_names(sys_root)) {
        ConsoleEntry entry{name, 0};
        if (device_of(sys_root, name, entry.device)) consoles.push_back(entry);
    }
    return consoles;
}

std::string own_terminal(dev_t device, const std::string& sys_root, const std::string& proc_root)
{
    if (device == DEV_CONSOLE) return "the system console, /dev/console";
    if (device == DEV_TTY) return "/dev/tty, the terminal of this run";
    // The kernel's name of the device, from its number: a console is named in the
    // list of active ones. A pseudo-terminal has no such entry, and is no console.
    const std::string name = kernel_name(sys_root, device);
    if (!name.empty() && is_active_console(sys_root, name))
        return "the console " + name + " of this machine";
    dev_t own = 0;
    if (controlling_terminal(proc_root, own) && own == device) return "the terminal of this run";
    return "";
}

}  // namespace talvo
