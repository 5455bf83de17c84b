// Why a device is not available as the port, said on standard error as
// "talvo_cmd: <port>: <reason>", with what helps the user on.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace talvo {

// The device could not be found, opened or locked: error is the errno of the step
// that failed, info what stat said of it (when it could).
void say_open_failure(const std::string& label, int error, const struct stat& info);

// What stat calls info is no terminal.
void say_not_a_terminal(const std::string& label, const struct stat& info);

// When info is one of the machine's own terminals, says so and returns true.
bool say_if_own_terminal(const std::string& label, const struct stat& info);

// The program that holds a lock on the file described by info, from the kernel's list
// of locks (/proc/locks under proc_root), as "picocom (process 1234)", or
// "process 1234" when its name cannot be read; "" when none is found. A process is
// named only while it has the file open (its /proc/<pid>/fd says so): one that has
// exited or closed it since holds nothing.
std::string lock_holder(const struct stat& info, const std::string& proc_root = "/proc");

// The name of group gid from the group file (/etc/group), or "number <gid>".
std::string group_name(gid_t gid, const std::string& group_file = "/etc/group");

// What follows "Permission denied" for the device described by info and the user uid
// with these groups (names from passwd and group under etc): a group to join where
// its members may read and write the device and the user is not one of them; else
// the owner, the group and the mode.
std::string permission_reason(const struct stat& info, uid_t uid, const std::vector<gid_t>& groups,
                              const std::string& etc = "/etc");

}  // namespace talvo
