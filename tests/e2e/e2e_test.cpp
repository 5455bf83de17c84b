// The built tool against the simulated phone on a pseudo-terminal: whole standard
// output byte for byte, and the exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected.h"
#include "processes.h"
#include "run_cases.h"

namespace talvo::e2e {
namespace {

using namespace talvo::test;

// The command frame of the fixture data file's readversion, and the simulated phone's
// answers; the other commands are coded_command(code).
const Bytes readversion_frame{0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03};

class EndToEnd : public testing::Test {
protected:
    ScratchDir dir;
    std::string data_file = dir.write("phone.dat", read_file(TALVO_FIXTURES "/phone.dat"));
    std::string rules = dir.write("rules.txt", read_file(TALVO_FIXTURES "/rules.txt"));
};

// Every outcome of the outcome table (tests/fixtures/outcomes.txt), with and without
// --exit-status: the same output, the port line included (a command that is not in
// the data file still opens the port), and the status 0 without the option, the
// row's with it.
TEST_F(EndToEnd, EveryOutcomeOfTheTable)
{
    const std::vector<Outcome> outcomes = read_outcomes(TALVO_FIXTURES "/outcomes.txt");
    ASSERT_FALSE(outcomes.empty());
    PhoneSim phone({"-r", rules});
    ASSERT_FALSE(phone.device.empty());
    for (const Outcome& row : outcomes) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"-d", phone.device, "-f", data_file};
        // The three seconds of the time-out have a test of their own.
        if (row.name == "timeout") args.insert(args.end(), {"--timeout", "200"});
        args.insert(args.end(), row.args.begin(), row.args.end());
        const std::string want = header(phone.device, data_file) + row.printed;
        ToolRun run = run_tool(args);
        EXPECT_EQ(run.out, want);
        EXPECT_EQ(run.status, 0);

        args.insert(args.begin(), "--exit-status");
        run = run_tool(args);
        EXPECT_EQ(run.out, want) << "with --exit-status";
        EXPECT_EQ(run.status, row.status) << "with --exit-status";
    }
}

TEST_F(EndToEnd, QuietShowsOnlyErrors)
{
    PhoneSim phone({"-r", rules});
    ToolRun run = run_tool({"-q", "-d", phone.device, "-f", data_file, "readversion"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    run = run_tool({"-d", phone.device, "-f", data_file, "reject", "-q"});
    EXPECT_EQ(run.out, "Error: command rejected from phone!\n");
    EXPECT_EQ(run.status, 0);
    run = run_tool({"-q", "-d", phone.device, "-f", data_file, "NoSuch"});
    EXPECT_EQ(run.out, "Error: command 'nosuch' not found!\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(EndToEnd, TimeOutAfterThreeSeconds)
{
    PhoneSim phone({"-r", rules});
    const ToolRun run = run_tool({"-d", phone.device, "-f", data_file, "silent"});
    EXPECT_EQ(run.out,
              header(phone.device, data_file) + sent(coded_command(0xe4)) + "Error: time out!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(run.wall_ms, 3000.0);
}

// --timeout moves the deadline of a silent run from three seconds to its own.
TEST_F(EndToEnd, TimeoutOptionEndsASilentRunAtItsDeadline)
{
    PhoneSim phone({"-r", rules});
    const ToolRun run =
        run_tool({"-d", phone.device, "--timeout", "200", "-f", data_file, "silent"});
    EXPECT_EQ(run.out,
              header(phone.device, data_file) + sent(coded_command(0xe4)) + "Error: time out!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(run.wall_ms, 200.0);
    EXPECT_LT(run.wall_ms, 2500.0);  // far from the three seconds, even on a loaded machine
}

// A run that stops during set-up ends with 1 with --exit-status too, as it does
// without it (SetUpFailuresAndUsage, PortThatCannotBeOpened).
TEST_F(EndToEnd, SetUpFailureEndsWithOneWithExitStatusToo)
{
    const std::string missing = dir.path + "/missing.dat";
    const std::string nosuch = dir.path + "/nosuch";
    PhoneSim phone({"-r", rules});
    ASSERT_FALSE(phone.device.empty());
    const RunCase cases[] = {
        {{"-q", "--exit-status", "-d", phone.device, "-f", missing, "readversion"},
         "Error: datafile '" + missing + "' not found.\n",
         1},
        {{"-q", "--exit-status", "-d", nosuch, "-f", data_file, "readversion"},
         "Error: '" + nosuch + "' not available!\n",
         1},
    };
    expect_runs(cases);
}

// --list-ports opens neither the data file nor a port: its lines are what the
// machine has, the banner comes first unless -q came before it.
TEST_F(EndToEnd, ListPortsWithoutOpeningAnything)
{
    const std::string missing = dir.path + "/missing.dat";
    const ToolRun quiet = run_tool({"-f", missing, "-q", "--list-ports", "-p", "9"});
    EXPECT_EQ(quiet.status, 0);
    ASSERT_FALSE(quiet.out.empty());
    EXPECT_EQ(quiet.out.back(), '\n');
    EXPECT_EQ(quiet.out.find("datafile"), std::string::npos);
    EXPECT_EQ(quiet.out.find("Talvo"), std::string::npos);

    const ToolRun loud = run_tool({"--LIST-PORTS", "-q"});
    EXPECT_EQ(loud.out, std::string(banner) + quiet.out);
    EXPECT_EQ(loud.status, 0);

    const ToolRun refused = run_tool({"--timeout", "0", "--list-ports"});
    EXPECT_EQ(refused.out, std::string("Illegal paramter format:\n") + usage);
    EXPECT_EQ(refused.status, 1);
}

TEST_F(EndToEnd, ImmediateSendsAndLeaves)
{
    // The phone ends after one exchange: proof that the frame arrived whole.
    PhoneSim phone({"-r", rules, "-n", "1"});
    const ToolRun run = run_tool({"-i", "-d", phone.device, "-f", data_file, "READVERSION"});
    EXPECT_EQ(run.out, header(phone.device, data_file) + sent(readversion_frame));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(phone.wait_exit(3000), 0);
}

TEST_F(EndToEnd, DefaultDataFileInTheWorkingFolder)
{
    dir.write("talvo_cmd.dat", read_file(data_file));
    PhoneSim phone;
    const ToolRun run = run_tool({"-q", "-d", phone.device, "readversion"}, dir.path);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(EndToEnd, PortThatCannotBeOpened)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    ToolRun run =
        run_tool_on_held_port(phone.device, {"-d", phone.device, "-f", data_file, "readversion"});
    EXPECT_EQ(run.out, std::string(banner) + "Error: '" + phone.device + "' not available!\n");
    EXPECT_EQ(run.status, 1);

    run = run_tool({"-p", "0", "-f", data_file, "readversion"});
    EXPECT_EQ(run.out, std::string(banner) + "Error: 'com0' not available!\n");
    EXPECT_EQ(run.status, 1);

    // A regular file is no port, and it is left as it was.
    const std::string plain = dir.write("plain.bin", "unchanged");
    run = run_tool({"-q", "-d", plain, "-f", data_file, "readversion"});
    EXPECT_EQ(run.out, "Error: '" + plain + "' not available!\n");
    EXPECT_EQ(run.status, 1);
    std::ifstream in(plain, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "unchanged");
}

// -p 2 opens /dev/ttyS1. The run happens in a private mount namespace whose /dev is
// an empty scratch file system with only ttyS1 in it, bound to the phone's
// pseudo-terminal: no real serial device can be reached, whatever goes wrong.
TEST_F(EndToEnd, NumberedPortInAPrivateNamespace)
{
    PhoneSim phone({"-r", rules});
    ASSERT_FALSE(phone.device.empty());
    const std::string holder = dir.write("ttyS1", "");
    const std::string script =
        "set -e\n"
        "mount --bind \"$1\" \"$2\"\n"
        "mount -t tmpfs talvo-dev /dev\n"
        "touch /dev/ttyS1\n"
        "mount --bind \"$2\" /dev/ttyS1\n"
        "[ \"$(stat -L -c %t /dev/ttyS1)\" = 88 ]\n"  // a pseudo-terminal (major 136)
        "shift 2\n"
        "exec \"$@\"\n";
    // An ordinary user gets the mount namespace inside a user namespace of its own.
    std::vector<std::string> unshare{"-m", "--propagation", "private"};
    if (geteuid() != 0) unshare.insert(unshare.begin(), "-r");
    std::vector<std::string> probe_args = unshare;
    probe_args.push_back("true");
    const ToolRun probe = run_program("/usr/bin/unshare", probe_args);
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here";
    unshare.insert(unshare.end(), {"/bin/sh", "-c", script, "sh", phone.device, holder,
                                   TALVO_CMD_PATH, "-p", "2", "-f", data_file, "readversion"});
    const ToolRun run = run_program("/usr/bin/unshare", unshare);
    EXPECT_EQ(run.out, std::string(banner) + "Port: com2, 19200 bps, input file: " + data_file +
                           "\n" + sent(readversion_frame) +
                           answered(frame({0x10, 0x20, 0x01, 0x00})) +
                           "command finished successfully!\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(EndToEnd, SetUpFailuresAndUsage)
{
    const std::string missing = dir.path + "/missing.dat";
    const RunCase cases[] = {
        {{}, std::string(banner) + usage, 0},
        {{"-h"}, std::string(banner) + usage, 0},
        {{"-q", "-b", "300", "x"}, std::string("Illegal parameter format:\n") + usage, 1},
        {{"-p", "9", "x"}, std::string("Illegal paramter format:\n") + usage, 1},
        {{"x", "-f"}, std::string("Illegal paramter format:\n") + usage, 1},
        {{"-q"}, std::string("Error: no command name given!\n") + usage, 1},
        {{"x", "--timeout"}, std::string("Illegal paramter format:\n") + usage, 1},
        {{"-q", "--timeout", "0", "x"}, std::string("Illegal paramter format:\n") + usage, 1},
        {{"--timeout", "600001", "-f", missing, "x"},
         std::string("Illegal paramter format:\n") + usage,
         1},
        {{"--timeout", "1e3", "x"}, std::string("Illegal paramter format:\n") + usage, 1},
        {{"--timeout", "-200", "x"}, std::string("Illegal paramter format:\n") + usage, 1},
        {{"--exit-status"}, std::string("Error: no command name given!\n") + usage, 1},
        {{"-f", missing, "x"},
         std::string(banner) + "Error: datafile '" + missing + "' not found.\n",
         1},
        {{"-q", "-f", missing, "x"}, "Error: datafile '" + missing + "' not found.\n", 1},
        {{"-q", "-f", dir.path, "x"}, "Error: datafile '" + dir.path + "' not found.\n", 1},
    };
    expect_runs(cases);
}

}  // namespace
}  // namespace talvo::e2e
