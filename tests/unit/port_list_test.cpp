// The port lister on a sysfs and /dev tree that the test builds: which ttys are ports,
// what is said of each, and that an unreadable detail only drops out of its line.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cli/port_listing.h"
#include "processes.h"
#include "serial/port_list_linux.h"

namespace talvo {
namespace {

// A scratch tree under /tmp, removed with everything in it.
using Tree = test::ScratchDir;

// Adds a tty named name whose device is the folder `device` (under /sys/devices).
void add_tty(const Tree& t, const std::string& name, const std::string& device)
{
    const std::string tty = "/sys/devices/" + device + "/tty/" + name;
    t.folder(tty);
    t.link(tty + "/device", "../..");
    t.link("/sys/class/tty/" + name, "../../devices/" + device + "/tty/" + name);
}

void add_driver(const Tree& t, const std::string& device, const std::string& bus,
                const std::string& driver)
{
    const std::string folder = "/sys/bus/" + bus + "/drivers/" + driver;
    t.folder(folder);
    t.link("/sys/devices/" + device + "/driver", t.path + folder);
}

std::string listing(const std::string& sys_root, const std::string& dev_root)
{
    testing::internal::CaptureStdout();
    print_port_lines(list_ports_under(sys_root, dev_root));
    return testing::internal::GetCapturedStdout();
}

TEST(PortList, TreeOfUartsAndUsbAdapters)
{
    Tree t;
    ASSERT_FALSE(t.path.empty());
    // Two UARTs and a placeholder on the 8250 driver, one of them behind the serial-base
    // port device of newer kernels, and a UART with a two-digit number.
    const std::string uart = "platform/serial8250";
    add_driver(t, uart, "platform", "serial8250");
    add_tty(t, "ttyS1", uart);
    t.write("/sys/devices/" + uart + "/tty/ttyS1/type", "4\n");
    add_tty(t, "ttyS3", uart);
    t.write("/sys/devices/" + uart + "/tty/ttyS3/type", "0\n");
    add_tty(t, "ttyS10", uart);
    t.write("/sys/devices/" + uart + "/tty/ttyS10/type", "4\n");
    const std::string based = uart + "/serial8250:0/serial8250:0.2";
    add_driver(t, based, "serial-base", "port");
    add_tty(t, "ttyS2", based);
    t.write("/sys/devices/" + based + "/tty/ttyS2/type", "4\n");

    // An FTDI adapter: ids and strings on the USB device, the driver on its port.
    const std::string usb = "pci0000:00/0000:00:04.0/usb1/1-1";
    t.write("/sys/devices/" + usb + "/idVendor", "0403\n");
    t.write("/sys/devices/" + usb + "/idProduct", "6001\n");
    t.write("/sys/devices/" + usb + "/manufacturer", "FTDI\n");
    t.write("/sys/devices/" + usb + "/product", "FT232R USB UART\n");
    t.write("/sys/devices/" + usb + "/serial", "A50285BI\n");
    add_driver(t, usb + "/1-1:1.0", "usb", "ftdi_sio");
    add_driver(t, usb + "/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    add_tty(t, "ttyUSB0", usb + "/1-1:1.0/ttyUSB0");
    t.link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

    // A modem-class device whose maker string cannot be read and which has no serial.
    const std::string acm = "pci0000:00/0000:00:04.0/usb1/1-2";
    t.write("/sys/devices/" + acm + "/idVendor", "2e8a\n");
    t.write("/sys/devices/" + acm + "/idProduct", "000a\n");
    t.folder("/sys/devices/" + acm + "/manufacturer");
    t.write("/sys/devices/" + acm + "/product", "Pico\n");
    add_driver(t, acm + "/1-2:1.0", "usb", "cdc_acm");
    add_tty(t, "ttyACM0", acm + "/1-2:1.0");

    // The machine's console on ttyS1 (and on whichever virtual terminal is in front).
    t.write("/sys/devices/" + uart + "/tty/ttyS1/dev", "4:65\n");
    t.write("/sys/devices/virtual/tty/console/active", "tty0 ttyS1\n");
    t.link("/sys/class/tty/console", "../../devices/virtual/tty/console");

    // Terminals without a device behind them are no ports.
    t.folder("/sys/devices/virtual/tty/tty0");
    t.link("/sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
    t.folder("/sys/devices/virtual/tty/ptmx");
    t.link("/sys/class/tty/ptmx", "../../devices/virtual/tty/ptmx");

    const std::string dev = t.path + "/dev";
    EXPECT_EQ(listing(t.path + "/sys", dev),
              dev + "/ttyACM0  cdc_acm, 2e8a:000a, Pico\n" +     //
                  dev + "/ttyS1  com2  serial8250, console\n" +  //
                  dev + "/ttyS2  com3  serial8250\n" +           //
                  dev + "/ttyS10  serial8250\n" +                //
                  dev + "/ttyUSB0  ftdi_sio, 0403:6001, FTDI FT232R USB UART, serial A50285BI, " +
                  dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n");
}

TEST(PortList, NoTtyClassOrNoPortSaysSo)
{
    Tree t;
    ASSERT_FALSE(t.path.empty());
    EXPECT_EQ(listing(t.path + "/sys", t.path + "/dev"), "No serial ports found.\n");
    EXPECT_EQ(listing(t.path + "/nosuch", t.path + "/dev"), "No serial ports found.\n");

    t.folder("/sys/devices/virtual/tty/tty1");
    t.link("/sys/class/tty/tty1", "../../devices/virtual/tty/tty1");
    const std::string uart = "platform/serial8250";
    add_tty(t, "ttyS0", uart);
    t.write("/sys/devices/" + uart + "/tty/ttyS0/type", "0\n");
    EXPECT_EQ(listing(t.path + "/sys", t.path + "/dev"), "No serial ports found.\n");
}

// The listing opens attributes, never a device, even where the tree puts a terminal
// in an attribute's place: opening a port could raise DTR and reset what is behind it.
TEST(PortList, NeverOpensADevice)
{
    Tree t;
    test::Pty pty;
    ASSERT_FALSE(t.path.empty());
    ASSERT_FALSE(pty.slave.empty());
    const std::string uart = "platform/serial8250";
    add_tty(t, "ttyS1", uart);
    t.link("/sys/devices/" + uart + "/tty/ttyS1/type", pty.slave);
    const std::string usb = "pci0000:00/0000:00:04.0/usb1/1-1";
    for (const char* attribute : {"idVendor", "idProduct", "manufacturer", "product", "serial"})
        t.link("/sys/devices/" + usb + "/" + attribute, pty.slave);
    add_tty(t, "ttyUSB0", usb + "/1-1:1.0/ttyUSB0");

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, pty.slave.c_str(), IN_OPEN), 0);
    const std::string dev = t.path + "/dev";
    EXPECT_EQ(listing(t.path + "/sys", dev), dev + "/ttyS1  com2\n" + dev + "/ttyUSB0\n");
    alignas(inotify_event) char events[256];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the terminal was opened";
    close(watch);
}

}  // namespace
}  // namespace talvo
