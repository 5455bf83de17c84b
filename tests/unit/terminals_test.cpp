// What the port knows of the machine it runs on, from sysfs, /proc and /etc trees
// that the test builds: the machine's own terminals by their device numbers, the
// holder of a port's lock, the name of a device's group, the advice on a device that
// the user may not open; and what each failure to open a port is told as.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "processes.h"
#include "serial/port_reasons.h"
#include "serial/terminals.h"

namespace talvo {
namespace {

using test::ScratchDir;

// tty_nr of /proc/<pid>/stat for a device: minor's low byte, major, minor's high bits.
long tty_number(unsigned major_number, unsigned minor_number)
{
    return static_cast<long>((minor_number & 0xffu) | (major_number << 8) |
                             ((minor_number & ~0xffu) << 12));
}

TEST(OwnTerminals, ByDeviceNumber)
{
    ScratchDir t;
    ASSERT_FALSE(t.path.empty());
    t.write("sys/class/tty/console/active", "tty0 ttyS0\n");
    t.write("sys/class/tty/ttyS0/dev", "4:64\n");
    t.write("sys/class/tty/tty0/dev", "4:0\n");
    t.write("sys/class/tty/tty0/active", "tty2\n");
    t.write("sys/class/tty/tty2/dev", "4:2\n");
    // sysfs names every character device by its number; a pseudo-terminal has no entry.
    t.link("sys/dev/char/4:64", "../../devices/platform/serial8250/tty/ttyS0");
    t.link("sys/dev/char/4:65", "../../devices/platform/serial8250/tty/ttyS1");
    t.link("sys/dev/char/4:0", "../../devices/virtual/tty/tty0");
    t.link("sys/dev/char/4:2", "../../devices/virtual/tty/tty2");
    // A command name with blanks and parentheses before the fields, as a process may
    // have; its controlling terminal a pseudo-terminal with a minor number above 255.
    t.write("proc/self/stat", "4242 (a (b) c) S 1 4242 4242 " +
                                  std::to_string(tty_number(136, 300)) + " 4242 4194304 0\n");
    const std::string sys = t.path + "/sys";
    const std::string proc = t.path + "/proc";

    const struct {
        dev_t device;
        std::string what;
    } cases[] = {
        {makedev(4, 64), "the console ttyS0 of this machine"},
        {makedev(4, 0), "the console tty0 of this machine"},
        {makedev(4, 2), "the console tty2 of this machine"},  // the one in front
        {makedev(5, 1), "the system console, /dev/console"},
        {makedev(5, 0), "/dev/tty, the terminal of this run"},
        {makedev(136, 300), "the terminal of this run"},
        {makedev(4, 65), ""},
        {makedev(136, 44), ""},
        {makedev(188, 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(major(c.device)) + ":" + std::to_string(minor(c.device)));
        EXPECT_EQ(own_terminal(c.device, sys, proc), c.what);
    }

    // Without a controlling terminal, or without any console, nothing but /dev/console
    // and /dev/tty is refused.
    ScratchDir bare;
    bare.write("proc/self/stat", "7 (sh) S 1 7 7 0 -1 4194304 0\n");
    EXPECT_EQ(own_terminal(makedev(136, 300), bare.path + "/sys", bare.path + "/proc"), "");
    EXPECT_EQ(own_terminal(makedev(4, 64), bare.path + "/sys", bare.path + "/proc"), "");
    EXPECT_EQ(own_terminal(makedev(5, 1), bare.path + "/sys", bare.path + "/proc"),
              "the system console, /dev/console");
}

// The /proc/locks line of an exclusive lock that pid holds on the file of info.
std::string lock_line(int number, const std::string& pid, const struct stat& info,
                      bool waiter = false)
{
    char line[160];
    std::snprintf(line, sizeof line, "%d: %sFLOCK  ADVISORY  WRITE %s %02x:%02x:%lu 0 EOF\n",
                  number, waiter ? "-> " : "", pid.c_str(), major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    return line;
}

TEST(PortReasons, HolderOfTheLock)
{
    ScratchDir t;
    ASSERT_FALSE(t.path.empty());
    // Stand-ins for the devices, and the descriptors of the processes that lead to
    // them: /proc/<pid>/fd/<n> are links to what each has open.
    struct stat held {};
    struct stat other {};
    struct stat waited {};
    struct stat unlocked {};
    ASSERT_EQ(stat(t.write("held", "").c_str(), &held), 0);
    ASSERT_EQ(stat(t.write("other", "").c_str(), &other), 0);
    ASSERT_EQ(stat(t.write("waited", "").c_str(), &waited), 0);
    ASSERT_EQ(stat(t.write("unlocked", "").c_str(), &unlocked), 0);
    t.write("proc/locks", lock_line(1, "17", other) + lock_line(2, "4242", held) +
                              lock_line(2, "99", waited, true) + lock_line(3, "5151", other) +
                              lock_line(4, "6161", waited) + lock_line(5, "7171", other));
    t.write("proc/4242/comm", "picocom\n");
    t.link("proc/4242/fd/0", "/dev/null");
    t.link("proc/4242/fd/3", t.path + "/held");
    t.folder("proc/5151/fd");  // no name to read
    t.link("proc/5151/fd/4", t.path + "/other");
    t.write("proc/6161/comm", "minicom\n");  // has closed it since
    t.folder("proc/6161/fd");
    t.link("proc/99/fd/3", t.path + "/waited");  // only waits for the lock
    // 17 and 7171 have exited: no folder of theirs (their children may still hold
    // the descriptor, and the lock with it).
    const std::string proc = t.path + "/proc";

    EXPECT_EQ(lock_holder(held, proc), "picocom (process 4242)");
    EXPECT_EQ(lock_holder(other, proc), "process 5151");
    EXPECT_EQ(lock_holder(waited, proc), "");
    EXPECT_EQ(lock_holder(unlocked, proc), "");
    t.write("proc/locks", lock_line(1, "17", held) + lock_line(2, "6161", held));
    EXPECT_EQ(lock_holder(held, proc), "");
}

// Permission denied: a group to join only where its members may read and write the
// device and the user is not among them; else the owner, the group and the mode.
TEST(PortReasons, PermissionDeniedAdvice)
{
    ScratchDir t;
    ASSERT_FALSE(t.path.empty());
    t.write("etc/passwd",
            "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
    t.write("etc/group", "root:x:0:\ntty:x:5:\ndialout:x:20:alice\nalice:x:1000:\n");
    const std::string etc = t.path + "/etc";
    const std::string join =
        ": the device belongs to group dialout, and the user must be a member of it (sudo "
        "usermod -aG dialout $USER, then log in again)";
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
        gid_t group;
        uid_t user;
        std::vector<gid_t> groups;
        std::string said;
    } cases[] = {
        {"a serial port, the user in no group", 0660, 0, 20, 1000, {1000}, join},
        {"a serial port, the user in other groups", 0660, 0, 20, 1000, {1000, 5, 24}, join},
        {"group may read and write, and more", 0666, 0, 20, 1000, {1000}, join},
        {"a serial port, the user a member already",
         0660,
         0,
         20,
         1000,
         {1000, 20},
         " (the device belongs to user root and group dialout; its mode is 0660)"},
        {"a virtual terminal: its group may only write",
         0620,
         0,
         5,
         1000,
         {1000},
         " (the device belongs to user root and group tty; its mode is 0620)"},
        {"a group that may only read",
         0640,
         0,
         20,
         1000,
         {1000},
         " (the device belongs to user root and group dialout; its mode is 0640)"},
        {"the user owns it",
         0060,
         1000,
         20,
         1000,
         {1000},
         " (the device belongs to user alice and group dialout; its mode is 0060)"},
        {"root's group",
         0660,
         0,
         0,
         1000,
         {1000},
         " (the device belongs to user root and group root; its mode is 0660)"},
        {"names that the files do not know",
         0600,
         4711,
         4712,
         1000,
         {1000},
         " (the device belongs to user number 4711 and group number 4712; its mode is 0600)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat device {};
        device.st_mode = S_IFCHR | c.mode;
        device.st_uid = c.owner;
        device.st_gid = c.group;
        EXPECT_EQ(permission_reason(device, c.user, c.groups, etc), c.said);
    }
}

// What each way of failing to open a port is told as, on standard error.
TEST(PortReasons, OpenFailures)
{
    struct stat device {};
    device.st_mode = S_IFCHR | 0660;
    device.st_ino = 1;  // on no file system that /proc/locks names
    device.st_dev = makedev(0, 0);
    const struct {
        int error;
        std::string said;
    } cases[] = {
        {ENOENT, "talvo_cmd: port: No such file or directory (try --list-ports)\n"},
        {ENXIO, "talvo_cmd: port: No such device or address (try --list-ports)\n"},
        {ENODEV, "talvo_cmd: port: No such device (try --list-ports)\n"},
        // A UART that the kernel keeps a place for but that is not there.
        {EIO, "talvo_cmd: port: Input/output error (try --list-ports)\n"},
        // Another program's exclusive mode, and its lock.
        {EBUSY, "talvo_cmd: port: held by another program (Device or resource busy)\n"},
        {EWOULDBLOCK,
         "talvo_cmd: port: held by another program (Resource temporarily unavailable)\n"},
        {ENOMEM, "talvo_cmd: port: Cannot allocate memory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        testing::internal::CaptureStderr();
        say_open_failure("port", c.error, device);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}

TEST(PortReasons, GroupNames)
{
    ScratchDir t;
    ASSERT_FALSE(t.path.empty());
    const std::string groups = t.write("group", "root:x:0:\ntty:x:5:\ndialout:x:20:alice,bob\n");
    EXPECT_EQ(group_name(20, groups), "dialout");
    EXPECT_EQ(group_name(5, groups), "tty");
    EXPECT_EQ(group_name(2, groups), "number 2");
    EXPECT_EQ(group_name(20, t.path + "/missing"), "number 20");
}

}  // namespace
}  // namespace talvo
