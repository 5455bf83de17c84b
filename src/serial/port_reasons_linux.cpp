// Reasons from errno and from what any user may read: /proc/locks, /proc/<pid>/comm
// and fd, /etc/passwd, /etc/group and sysfs. Nothing here opens a device.

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "serial/port_reasons.h"
#include "serial/sysfs_linux.h"
#include "serial/terminals.h"

namespace talvo {

namespace {

const char* kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a device that is no terminal";
}

// The groups that this process has.
std::vector<gid_t> own_groups()
{
    std::vector<gid_t> groups{getegid()};
    gid_t more[256];
    const int count = getgroups(256, more);
    for (int k = 0; k < count; ++k) groups.push_back(more[k]);
    return groups;
}

// A whole small text file, such as /proc/locks.
std::string whole_file(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Its lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    while (at < text.size()) {
        const std::string::size_type end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The name of id in a file of lines "name:password:id:...", as /etc/passwd and
// /etc/group are; "" when none has that number.
std::string name_of_id(unsigned id, const std::string& file)
{
    // The file itself rather than getgrgid or getpwuid: the tool is linked statically,
    // and the name service of the C library would need its shared libraries at run time.
    for (const std::string& line : lines_of(whole_file(file))) {
        const std::string::size_type first = line.find(':');
        const std::string::size_type second =
            first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string::size_type third = line.find(':', second + 1);
        const std::string number = line.substr(second + 1, third - second - 1);
        if (!number.empty() && number == std::to_string(id)) return line.substr(0, first);
    }
    return "";
}

// Whether the process pid of the /proc tree has the file described by info open.
bool has_open(const std::string& proc_root, const std::string& pid, const struct stat& info)
{
    const std::string fds = proc_root + "/" + pid + "/fd";
    DIR* folder = opendir(fds.c_str());
    if (folder == nullptr) return false;  // gone, or not ours to look at
    bool open = false;
    // One thread only: readdir is safe here (readdir_r is deprecated).
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        // stat follows the link to what the descriptor leads to; nothing is opened.
        struct stat target {};
        if (stat((fds + "/" + entry->d_name).c_str(), &target) == 0 &&
            target.st_dev == info.st_dev && target.st_ino == info.st_ino) {
            open = true;
            break;
        }
    }
    closedir(folder);
    return open;
}

}  // namespace

std::string group_name(gid_t gid, const std::string& group_file)
{
    const std::string name = name_of_id(gid, group_file);
    return name.empty() ? "number " + std::to_string(gid) : name;
}

std::string permission_reason(const struct stat& info, uid_t uid, const std::vector<gid_t>& groups,
                              const std::string& etc)
{
    const std::string group = group_name(info.st_gid, etc + "/group");
    const bool member = std::find(groups.begin(), groups.end(), info.st_gid) != groups.end();
    // Joining a group helps only where its members may read and write the device, and
    // never where the user owns it (the owner's bits apply then) or it is root's group.
    const bool group_may_use = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (group_may_use && !member && uid != info.st_uid && info.st_gid != 0) {
        return formatted(
            ": the device belongs to group %s, and the user must be a member of it (sudo "
            "usermod -aG %s $USER, then log in again)",
            group.c_str(), group.c_str());
    }
    std::string owner = name_of_id(info.st_uid, etc + "/passwd");
    if (owner.empty()) owner = "number " + std::to_string(info.st_uid);
    return formatted(" (the device belongs to user %s and group %s; its mode is %04o)",
                     owner.c_str(), group.c_str(), static_cast<unsigned>(info.st_mode & 07777));
}

std::string lock_holder(const struct stat& info, const std::string& proc_root)
{
    // Lines such as "1: FLOCK  ADVISORY  WRITE 2140 00:05:13 0 EOF": the process id,
    // then the file as major:minor:inode of its file system, in hexadecimal numbers
    // but the inode.
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    for (const std::string& line : lines_of(whole_file(proc_root + "/locks"))) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not the holder
        const std::string::size_type file = line.find(std::string(" ") + wanted + " ");
        if (file == std::string::npos) continue;
        const std::string::size_type pid_start = line.rfind(' ', file - 1);
        if (pid_start == std::string::npos) continue;
        const std::string pid = line.substr(pid_start + 1, file - pid_start - 1);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The lock outlives its taker when a child inherited the descriptor: only a
        // process that still has the device open holds it.
        if (!has_open(proc_root, pid, info)) continue;
        std::string said = "process ";
        said += pid;
        std::string name;
        std::string comm = proc_root;
        comm += '/';
        comm += pid;
        comm += "/comm";
        if (!read_attribute(comm, name)) return said;
        name += " (";
        name += said;
        name += ')';
        return name;
    }
    return "";
}

void say_open_failure(const std::string& label, int error, const struct stat& info)
{
    const char* why = std::strerror(error);
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:
        // EIO: a UART that the kernel keeps a place for but that is not there.
        diagnose("%s: %s (try --list-ports)", label.c_str(), why);
        return;
    case EACCES:
    case EPERM:
        if (info.st_mode == 0) break;  // the path itself could not be looked at
        diagnose("%s: %s%s", label.c_str(), why,
                 permission_reason(info, geteuid(), own_groups()).c_str());
        return;
    case EBUSY:
    case EWOULDBLOCK: {
        const std::string holder = lock_holder(info);
        if (holder.empty()) {
            diagnose("%s: held by another program (%s)", label.c_str(), why);
        } else {
            diagnose("%s: held by another program: %s", label.c_str(), holder.c_str());
        }
        return;
    }
    default: break;
    }
    diagnose("%s: %s", label.c_str(), why);
}

void say_not_a_terminal(const std::string& label, const struct stat& info)
{
    diagnose("%s: not a serial port: %s", label.c_str(), kind_of(info.st_mode));
}

bool say_if_own_terminal(const std::string& label, const struct stat& info)
{
    const std::string what = own_terminal(info.st_rdev);
    if (what.empty()) return false;
    diagnose("%s: not a port: it is %s", label.c_str(), what.c_str());
    return true;
}

}  // namespace talvo
