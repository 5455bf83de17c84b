// The machine's own terminals, which are never a port: the kernel's active consoles
// (a server booted with console=ttyS0 has its console on COM1), /dev/console, /dev/tty
// and the run's own controlling terminal. Writing a frame into one of them, or setting
// it to 19200 bps raw, would take the console from the machine's operator.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace talvo {

struct ConsoleEntry {
    std::string name;  // as the kernel names it: ttyS0, tty1
    dev_t device;
};

// The kernel's active consoles, from <sys_root>/class/tty/console/active; a virtual
// terminal console (tty0) also stands for the terminal that is in front.
std::vector<ConsoleEntry> active_consoles(const std::string& sys_root);

// What the device with number `device` is among the machine's own terminals, said for
// a person ("the console ttyS0"), or "" when it is none. Compares device numbers, so
// that no other name for the same device (a link, a bind mount) slips through.
// The roots are /sys and /proc; only the tests give others.
std::string own_terminal(dev_t device, const std::string& sys_root = "/sys",
                         const std::string& proc_root = "/proc");

}  // namespace talvo
