// What the port knows of the machine it runs on, from sysfs and /proc trees that the
// test builds: the machine's own terminals by their device numbers, the holder of a
// port's lock, the name of a device's group.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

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

TEST(PortReasons, HolderOfTheLock)
{
    ScratchDir t;
    ASSERT_FALSE(t.path.empty());
    t.write("proc/locks",
            "1: POSIX  ADVISORY  WRITE 17 00:19:70 0 EOF\n"
            "2: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF\n"
            "2: -> FLOCK  ADVISORY  WRITE 99 00:19:8 0 EOF\n"
            "3: FLOCK  ADVISORY  WRITE 5151 00:19:9 0 EOF\n");
    t.write("proc/4242/comm", "picocom\n");
    struct stat port {};
    port.st_dev = makedev(0, 0x19);
    const std::string proc = t.path + "/proc";

    port.st_ino = 7;
    EXPECT_EQ(lock_holder(port, proc), "picocom (process 4242)");
    port.st_ino = 9;  // a holder that has gone since
    EXPECT_EQ(lock_holder(port, proc), "process 5151");
    port.st_ino = 8;  // only waited for, held by no one
    EXPECT_EQ(lock_holder(port, proc), "");
    port.st_ino = 77;
    EXPECT_EQ(lock_holder(port, proc), "");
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
