// The simulated phone on a serial device of its own (-D), the way a user without a
// phone plays it on one of two USB adapters joined by a null-modem cable. Here the
// device is always a pseudo-terminal's slave: no serial device of this machine is
// opened. The cable is two pseudo-terminals whose masters this test joins.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected.h"
#include "processes.h"

namespace talvo::e2e {
namespace {

using namespace talvo::test;

// Two pseudo-terminals joined like two adapters on a null-modem cable: what is written
// to one slave comes out of the other. Both slaves are held open here as well, so that
// an end that no program has open is quiet rather than hung up.
class Cable {
public:
    Pty phone_end;
    Pty tool_end;

    Cable()
    {
        held[0] = open(phone_end.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        held[1] = open(tool_end.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        for (int fd : held) {
            termios tio{};
            if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
                cfmakeraw(&tio);
                (void)tcsetattr(fd, TCSANOW, &tio);
            }
        }
        if (pipe2(stop, O_CLOEXEC) == 0) relay = std::thread([this] { carry(); });
    }

    ~Cable()
    {
        if (relay.joinable()) {
            const char byte = 1;
            (void)write(stop[1], &byte, 1);
            relay.join();
        }
        for (int fd : {held[0], held[1], stop[0], stop[1]}) {
            if (fd >= 0) close(fd);
        }
    }

    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;

    bool ready() const
    {
        return held[0] >= 0 && held[1] >= 0 && relay.joinable();
    }

private:
    int held[2] = {-1, -1};
    int stop[2] = {-1, -1};
    std::thread relay;

    void carry() const
    {
        char buffer[512];
        for (;;) {
            pollfd p[3] = {
                {phone_end.master, POLLIN, 0}, {tool_end.master, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (poll(p, 3, -1) < 0) continue;
            if (p[2].revents != 0) return;
            for (int k = 0; k < 2; ++k) {
                if ((p[k].revents & POLLIN) == 0) continue;
                const ssize_t n = read(p[k].fd, buffer, sizeof buffer);
                if (n > 0) (void)write(p[1 - k].fd, buffer, static_cast<std::size_t>(n));
            }
        }
    }
};

class PhoneOnDevice : public testing::Test {
protected:
    ScratchDir dir;
    std::string data_file = dir.write("phone.dat", read_file(TALVO_FIXTURES "/phone.dat"));
    std::string rules = dir.write("rules.txt", read_file(TALVO_FIXTURES "/rules.txt"));
    std::string log = dir.path + "/phone.err";
};

struct SpeedCase {
    std::vector<std::string> options;
    speed_t speed;
};

// The line left cooked, 7E2 with flow control at 1200 bps, as another program may
// leave it: the phone sets every part of it.
TEST_F(PhoneOnDevice, SetsTheLineRawEightNoneOneAtItsSpeed)
{
    const SpeedCase cases[] = {{{}, B19200}, {{"-b", "2400"}, B2400}, {{"-b", "115200"}, B115200}};
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.options.empty() ? std::string("no -b") : "-b " + c.options[1]);
        Pty line;
        termios before{};
        ASSERT_EQ(tcgetattr(line.master, &before), 0);
        before.c_lflag |= ICANON | ECHO | ISIG;
        before.c_iflag |= IXON | IXOFF;
        before.c_oflag |= OPOST;
        before.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL);
        before.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
        cfsetispeed(&before, B1200);
        cfsetospeed(&before, B1200);
        ASSERT_EQ(tcsetattr(line.master, TCSANOW, &before), 0);  // the slave's settings

        std::vector<std::string> options{"-D", line.slave};
        options.insert(options.end(), c.options.begin(), c.options.end());
        PhoneSim phone(options, "", log);
        EXPECT_EQ(phone.device, line.slave);  // "phone: <device>", the device as given

        termios after{};
        ASSERT_EQ(tcgetattr(line.master, &after), 0);
        EXPECT_EQ(cfgetospeed(&after), c.speed);
        EXPECT_EQ(cfgetispeed(&after), c.speed);
        EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(after.c_iflag & (IXON | IXOFF), 0u);
        EXPECT_EQ(after.c_oflag & OPOST, 0u);
    }
}

struct CableCase {
    const char* command;
    Bytes frame;        // what the tool sends
    std::string trace;  // the answer as the tool traces it
    const char* message;
};

// Every kind of answer crosses the cable as it does on the phone's own pseudo-
// terminal; the vanishing phone leaves last, with status 0.
TEST_F(PhoneOnDevice, AnswersTheToolAcrossACable)
{
    Bytes bad_sum = frame({0xe2, 0x5a, 0x01, 0x00});
    bad_sum[6] ^= 0xff;
    Bytes lead{0x00};
    const Bytes ok_after_lead = frame({0xe5, 0x5a, 0x01, 0x00});
    lead.insert(lead.end(), ok_after_lead.begin(), ok_after_lead.end());
    const CableCase cases[] = {
        {"readversion",
         {0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03},
         answered(frame({0x10, 0x20, 0x01, 0x00})),
         "command finished successfully!\n"},
        {"reject", coded_command(0xe0), answered(frame({0xe0, 0x5a, 0x01, 0x45})),
         "Error: command rejected from phone!\n"},
        {"nodata", coded_command(0xe1), answered(frame({0xe1, 0x5a, 0x01, 0x76})),
         "command finished successfully!\n"},
        {"badsum", coded_command(0xe2), answered(bad_sum),
         "Error: checksum in answer was wrong!\n"},
        {"broken", coded_command(0xe3), answered(frame({0xe3, 0x5a, 0x00, 0x00})),
         "Error: answer from phone was broken!\n"},
        {"lead", coded_command(0xe5), answered(lead), "command finished successfully!\n"},
        {"silent", coded_command(0xe4), "", "Error: time out!\n"},
        {"vanish", coded_command(0xe6), "answer: 02 04 E6 ", "Error: time out!\n"},
    };
    Cable cable;
    ASSERT_TRUE(cable.ready());
    PhoneSim phone({"-D", cable.phone_end.slave, "-r", rules, "-v"}, "", log);
    ASSERT_EQ(phone.device, cable.phone_end.slave);
    const std::string& port = cable.tool_end.slave;
    for (const CableCase& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun run = run_tool({"-d", port, "--timeout", "500", "-f", data_file, c.command});
        EXPECT_EQ(run.out, header(port, data_file) + sent(c.frame) + c.trace + c.message);
        EXPECT_EQ(run.status, 0);
    }
    EXPECT_EQ(phone.wait_exit(5000), 0);
}

// -n and -t work on a device as on a pseudo-terminal: the phone ends by itself after
// its count, with one time for each answer.
TEST_F(PhoneOnDevice, EndsAfterItsCountAndLogsEachAnswerTime)
{
    Cable cable;
    ASSERT_TRUE(cable.ready());
    const std::string timing = dir.path + "/times.txt";
    PhoneSim phone({"-D", cable.phone_end.slave, "-n", "2", "-t", timing}, "", log);
    ASSERT_EQ(phone.device, cable.phone_end.slave);
    for (int k = 0; k < 2; ++k) {
        const ToolRun run =
            run_tool({"-q", "-d", cable.tool_end.slave, "-f", data_file, "readversion"});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 0);
    }
    EXPECT_EQ(phone.wait_exit(5000), 0);
    const std::string times = read_file(timing);
    EXPECT_EQ(std::count(times.begin(), times.end(), '\n'), 2) << times;
}

struct RefusalCase {
    const char* what;
    std::vector<std::string> options;
    int status;
    const char* says;
};

TEST_F(PhoneOnDevice, RefusesWhatIsNoLineAndOptionsThatDoNotFit)
{
    Pty line;
    const std::string plain = dir.write("plain.bin", "unchanged");
    const std::string link = dir.path + "/link";
    const RefusalCase cases[] = {
        {"-l with -D", {"-D", line.slave, "-l", link}, 2, "-l and -D do not go together"},
        {"a speed no device takes", {"-D", line.slave, "-b", "12345"}, 2, "-b is the device's"},
        {"a regular file", {"-D", plain, "-r", rules}, 1, "is not a serial device"},
        {"a device that is no terminal", {"-D", "/dev/null"}, 1, "is not a serial device"},
        {"nothing there", {"-D", dir.path + "/missing"}, 1, "No such file"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneSim phone(c.options, "", log);
        EXPECT_EQ(phone.device, "");
        EXPECT_EQ(phone.wait_exit(5000), c.status);
        EXPECT_NE(read_file(log).find(c.says), std::string::npos) << read_file(log);
    }
    EXPECT_EQ(read_file(plain), "unchanged");
    EXPECT_EQ(access(link.c_str(), F_OK), -1);
}

// The phone takes every speed that the tool's usage offers (-b 2400 ... of
// talvo_cmd), on a device line as on its own pseudo-terminal.
TEST_F(PhoneOnDevice, TakesEverySpeedOfTheTool)
{
    const std::string usage = run_tool({"-h"}).out;
    const std::string::size_type open = usage.find("communication speed [");
    ASSERT_NE(open, std::string::npos) << usage;
    const std::string::size_type first = usage.find('[', open) + 1;
    std::string list = usage.substr(first, usage.find(']', first) - first);
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream speeds(list);
    std::string speed;
    int count = 0;
    while (speeds >> speed) {
        SCOPED_TRACE(speed);
        ++count;
        Pty line;
        PhoneSim phone({"-D", line.slave, "-b", speed}, "", log);
        EXPECT_EQ(phone.device, line.slave) << read_file(log);
    }
    EXPECT_GT(count, 0);
}

// Help is asked for: it goes to standard output, and the run has gone well.
TEST_F(PhoneOnDevice, HelpIsNoFailure)
{
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        const ToolRun run = run_phone_sim({option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("usage: talvo_phone_sim ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const ToolRun wrong = run_phone_sim({"--helpme"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err.rfind("talvo_phone_sim: unknown option: --helpme\n", 0), 0u) << wrong.err;
}

struct GoneCase {
    const char* what;
    const char* rules;
    bool mid_answer;
};

// A device that goes away (here the far end of the pseudo-terminal closes, as an
// adapter is pulled) ends the phone with status 1, at once, whether it was waiting for
// a command or writing an answer; it does not go on reading a dead line.
TEST_F(PhoneOnDevice, EndsWhenItsLineGoesAway)
{
    const GoneCase cases[] = {
        {"waiting for a command", "", false},
        {"in the middle of an answer", "* = ok gap 300\n", true},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.what);
        Pty line;
        PhoneSim phone({"-D", line.slave, "-r", dir.write("gone.txt", c.rules)}, "", log);
        ASSERT_EQ(phone.device, line.slave);
        if (c.mid_answer) {
            const Bytes command{0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03};
            ASSERT_EQ(write(line.master, command.data(), command.size()), 7);
            pollfd p{line.master, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1);  // the answer has begun
        }
        close(line.master);
        line.master = -1;
        const auto start = Clock::now();
        EXPECT_EQ(phone.wait_exit(5000), 1);
        EXPECT_LT(ms_since(start), 2000.0);
    }
}

}  // namespace
}  // namespace talvo::e2e
