// The POSIX port against a pseudo-terminal: what it accepts as a port, how it shares
// it, how long its reads wait, and that the bytes cross.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/settings.h"
#include "expected.h"
#include "processes.h"
#include "serial/port.h"

namespace talvo {
namespace {

using test::Clock;
using test::ms_since;
using test::Pty;
using test::read_file;

// Each refusal says why on standard error, one line, and leaves the thing untouched.
TEST(PosixPort, RefusesWhatIsNotATerminal)
{
    char dir[] = "/tmp/talvo_port_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/regular";
    {
        std::ofstream(file, std::ios::binary) << "keep me";
    }
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const std::string missing = std::string(dir) + "/missing";

    const struct {
        std::string device;
        std::string said;
    } cases[] = {
        {file, file + ": not a serial port: a regular file"},
        {dir, std::string(dir) + ": not a serial port: a directory"},
        {"/dev/null", "/dev/null: not a serial port: a device that is no terminal"},
        {missing, missing + ": No such file or directory (try --list-ports)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(c.device.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "talvo_cmd: " + c.said + "\n");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(_open_port(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvo_cmd: com0: there is no port 0: ports are numbered from 1 (try "
              "--list-ports)\n");

    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(read_file(file), "keep me");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(PosixPort, PortHeldWithALockIsNotAvailable)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    {
        const test::LockedPort holder(pty.slave);
        ASSERT_GE(holder.fd, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(pty.slave.c_str()), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(": held by another program: "),
                  std::string::npos);
    }

    // While the tool holds the port, a second program is refused one way or the
    // other: an ordinary user by the exclusive mode (the open fails with EBUSY), root,
    // who passes the exclusive mode, by the lock.
    ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
    const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    _close_port();
}

#ifdef TIOCGEXCL
// The far side of a pseudo-terminal (the simulated phone) keeps the terminal open:
// the release itself must end exclusive mode, or the next run of an ordinary user is
// refused until the far side notices.
TEST(PosixPort, ReleaseEndsExclusiveMode)
{
    Pty pty;
    const int keeper = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keeper, 0);
    int exclusive = -1;
    ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
    ASSERT_EQ(ioctl(keeper, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    _close_port();
    ASSERT_EQ(ioctl(keeper, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(keeper);
}
#endif

TEST(PosixPort, BytesCrossBothWays)
{
    Pty pty;
    ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
    const std::uint8_t frame[] = {0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03};
    EXPECT_EQ(_write_port(frame, sizeof frame), sizeof frame);
    std::uint8_t got[16] = {};
    ASSERT_EQ(read(pty.master, got, sizeof got), static_cast<ssize_t>(sizeof frame));
    EXPECT_EQ(0, std::memcmp(got, frame, sizeof frame));

    // Bytes through the raw line come back unchanged, CR and zero included.
    const std::uint8_t answer[] = {0x0d, 0x00, 0x11, 0x13, 0x0a, 0x7f, 0x03};
    ASSERT_EQ(write(pty.master, answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    for (std::uint8_t expected : answer) {
        std::uint8_t b = 0;
        ASSERT_EQ(_read_port(&b, 1), 1u);
        EXPECT_EQ(b, expected);
    }
    std::uint8_t none = 0;
    EXPECT_EQ(_read_port(&none, 0), 0u);
    _close_port();
}

// Every speed that -b takes is the line's speed once the port is open.
TEST(PosixPort, SetsEverySpeedThatTheOptionsTake)
{
    const struct {
        int bps;
        speed_t code;
    } codes[] = {{2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}};
    const int before = settings.speed;
    for (const int speed : LINE_SPEEDS) {
        SCOPED_TRACE(speed);
        const auto code = std::find_if(std::begin(codes), std::end(codes),
                                       [speed](const auto& c) { return c.bps == speed; });
        ASSERT_NE(code, std::end(codes)) << "a speed that this test does not know";
        Pty pty;
        // Another speed first, so that the opening has to set this one.
        termios line{};
        ASSERT_EQ(tcgetattr(pty.master, &line), 0);
        ASSERT_EQ(cfsetospeed(&line, B1200), 0);
        ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &line), 0);
        settings.speed = speed;
        ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
        ASSERT_EQ(tcgetattr(pty.master, &line), 0);
        EXPECT_EQ(cfgetospeed(&line), code->code);
        EXPECT_EQ(cfgetispeed(&line), code->code);
        _close_port();
    }
    settings.speed = before;
}

// Whether a read returned "at once" depends on the scheduler as much as on the port:
// on a loaded machine a single read can be late by many milliseconds. A read that
// waits out its whole 10 ms, though, is never early, so the best of a few tries
// tells the two apart.
constexpr int TRIES = 5;

TEST(PosixPort, EmptyReadWaitsBrieflyEvenWhenThePeerIsGone)
{
    Pty pty;
    ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
    std::uint8_t b = 0;
    auto start = Clock::now();
    EXPECT_EQ(_read_port(&b, 1), 0u);
    const double idle = ms_since(start);
    EXPECT_GE(idle, 9.0);
    EXPECT_LT(idle, 1000.0);

    // A byte that is already waiting is taken at once.
    double best = 1e9;
    for (int i = 0; i < TRIES; ++i) {
        ASSERT_EQ(write(pty.master, "\x02", 1), 1);
        start = Clock::now();
        ASSERT_EQ(_read_port(&b, 1), 1u);
        best = std::min(best, ms_since(start));
    }
    EXPECT_LT(best, 5.0) << "a waiting byte was not taken at once";

    // With the other side closed every read fails; each still takes its wait, and
    // the failure is said once.
    close(pty.master);
    pty.master = -1;
    testing::internal::CaptureStderr();
    start = Clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(_read_port(&b, 1), 0u);
    EXPECT_GE(ms_since(start), 45.0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        said.rfind("talvo_cmd: " + pty.slave + ": the line failed while the answer was awaited: ",
                   0),
        0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    _close_port();
}

// A frame that cannot be written (the far side of the line is gone) is not reported
// as sent: the count is 0 and the reason is said.
TEST(PosixPort, FrameThatCannotBeWrittenSaysWhy)
{
    Pty pty;
    ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
    close(pty.master);
    pty.master = -1;
    const std::uint8_t frame[] = {0x02, 0x00, 0x02, 0x03};
    testing::internal::CaptureStderr();
    EXPECT_EQ(_write_port(frame, sizeof frame), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvo_cmd: " + pty.slave + ": the frame could not be written: Input/output error\n");
    _close_port();
}

// A byte that arrives while the read waits ends the wait: the read returns with it
// soon after it was written, not when its 10 ms are over.
TEST(PosixPort, ByteArrivingDuringTheWaitEndsIt)
{
    Pty pty;
    ASSERT_EQ(_open_device(pty.slave.c_str()), 1);
    double best_after_write = 1e9;
    for (int i = 0; i < TRIES; ++i) {
        std::atomic<bool> reading{false};
        Clock::time_point written{};
        std::thread phone([&] {
            while (!reading.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            written = Clock::now();
            (void)write(pty.master, "\x03", 1);
        });
        std::uint8_t b = 0;
        reading.store(true);
        const std::uint32_t got = _read_port(&b, 1);
        const Clock::time_point returned = Clock::now();
        phone.join();
        if (got == 0) {  // the byte came after this read had given up: it waits in the port
            ASSERT_EQ(_read_port(&b, 1), 1u);
            EXPECT_EQ(b, 0x03);
            continue;
        }
        EXPECT_EQ(b, 0x03);
        best_after_write =
            std::min(best_after_write,
                     std::chrono::duration<double, std::milli>(returned - written).count());
    }
    EXPECT_LT(best_after_write, 5.0) << "no read ended when its byte arrived";
    _close_port();
}

}  // namespace
}  // namespace talvo
