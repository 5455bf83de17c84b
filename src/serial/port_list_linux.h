// The Linux port lister on any tree: the unit tests give it a sysfs and a /dev of
// their own making. Only the Linux build has it.
#pragma once

#include <string>
#include <vector>

#include "serial/port_list.h"

namespace talvo {

// The ports that the sysfs tree at sys_root (/sys) shows, named under dev_root (/dev).
std::vector<SerialPortEntry> list_ports_under(const std::string& sys_root,
                                              const std::string& dev_root);

}  // namespace talvo
