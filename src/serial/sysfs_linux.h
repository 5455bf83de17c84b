// Reading the small text files of sysfs and /proc without opening anything else.
#pragma once

#include <sys/types.h>

#include <string>

namespace talvo {

// The first line of the attribute file at path, without trailing blanks; false when
// it cannot be read or is empty. Only a regular file is opened, whatever the tree
// holds: never a device.
bool read_attribute(const std::string& path, std::string& value);

// A device number written as sysfs writes it, "major:minor"; false for anything else.
bool parse_device_number(const std::string& text, dev_t& device);

}  // namespace talvo
