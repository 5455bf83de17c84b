// The built tool at the edges of a run: the reason behind each refusal on standard
// error while standard output stays as it always was, the machine's own terminals
// refused, runs ended by a signal that release the port first, and output that
// could not be written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "expected.h"
#include "processes.h"
#include "run_cases.h"

namespace talvo::e2e {
namespace {

using namespace talvo::test;

const Bytes readversion_frame{0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03};

// Every line on standard error is one of the tool's own: "talvo_cmd: ", a text, a
// line end.
void expect_diagnostic_lines(const std::string& err)
{
    std::string::size_type at = 0;
    while (at < err.size()) {
        const std::string::size_type end = err.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "unfinished line: " << err.substr(at);
        EXPECT_EQ(err.compare(at, 11, "talvo_cmd: "), 0) << err.substr(at, end - at);
        at = end + 1;
    }
}

std::string own_program_name()
{
    std::string name = read_file("/proc/self/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

class Edges : public testing::Test {
protected:
    ScratchDir dir;
    std::string data_file = dir.write("phone.dat", read_file(TALVO_FIXTURES "/phone.dat"));
    std::string rules = dir.write("rules.txt", read_file(TALVO_FIXTURES "/rules.txt"));
};

struct ReasonCase {
    const char* what;
    std::vector<std::string> args;  // after -q -d <phone> -f <data file>
    std::string out;                // standard output, whole
    int status;
    std::vector<std::string> said;  // each somewhere on standard error ("talvo_cmd: "
                                    // at the start of a line)
};

TEST_F(Edges, EachRefusalSaysWhyOnStandardError)
{
    PhoneSim phone({"-r", rules});
    ASSERT_FALSE(phone.device.empty());
    const std::string missing_device = dir.path + "/nosuch";
    const std::string plain = dir.write("plain.bin", "unchanged");
    const std::string missing_data = dir.path + "/missing.dat";
    const std::string lf_data = dir.write("lf.dat", "read 02 00 xx 03\nping 02 00 xx 03\n");
    const std::string far_data =
        dir.write("far.dat", std::string(9998, ';') + "\r\n" + "readversion 02 00 xx 03\r\n");
    const std::string indented_data =
        dir.write("indented.dat", "ping 02 00 xx 03\r\n\treadversion 02 03 10 20 30 xx 03\r\n");
    const std::string longer_data = dir.write("longer.dat", "readversion 02 03 10 20 30 xx 03\r\n");
    const ReasonCase cases[] = {
        {"an empty device name",
         {"-d", "", "readversion"},
         "Error: '' not available!\n",
         1,
         {"talvo_cmd: -d '': the value is empty, so it names no device\n"}},
        {"an empty data file name",
         {"-f", "", "readversion"},
         "Error: datafile '' not found.\n",
         1,
         {"talvo_cmd: -f '': the value is empty, so it names no data file\n"}},
        {"a name on a line that begins with a tab",
         {"-f", indented_data, "readversion"},
         "Error: command 'readversion' not found!\n",
         0,
         {"talvo_cmd: " + indented_data +
          ":2: the line of 'readversion' begins with a blank or tab, so no name finds it\n"}},
        {"a name that the lookup takes as the start of a longer word",
         {"-f", longer_data, "READ"},
         "",
         0,
         {"talvo_cmd: 'read' is taken from line 1, 'readversion' (a name matches the start of a "
          "line)\n"}},
        {"missing device",
         {"-d", missing_device, "readversion"},
         "Error: '" + missing_device + "' not available!\n",
         1,
         {"talvo_cmd: " + missing_device + ": No such file or directory", "(try --list-ports)\n"}},
        {"regular file",
         {"-d", plain, "readversion"},
         "Error: '" + plain + "' not available!\n",
         1,
         {"talvo_cmd: " + plain + ": not a serial port: a regular file\n"}},
        {"port 0",
         {"-p", "0", "readversion"},
         "Error: 'com0' not available!\n",
         1,
         {"talvo_cmd: com0: there is no port 0"}},
        {"missing data file",
         {"-f", missing_data, "readversion"},
         "Error: datafile '" + missing_data + "' not found.\n",
         1,
         {"talvo_cmd: " + missing_data + ": No such file or directory\n"}},
        {"data file that is a folder",
         {"-f", dir.path, "readversion"},
         "Error: datafile '" + dir.path + "' not found.\n",
         1,
         {"talvo_cmd: " + dir.path + ": Is a directory\n"}},
        {"lines with LF alone",
         {"-f", lf_data, "ping"},
         "Error: command 'ping' not found!\n",
         0,
         {"talvo_cmd: " + lf_data + ":2: the line of 'ping' ends with LF alone"}},
        {"a name past the first 10000 bytes",
         {"-f", far_data, "ReadVersion"},
         "Error: command 'readversion' not found!\n",
         0,
         {"talvo_cmd: " + far_data +
          ":2: the line of 'readversion' lies past the first 10000 bytes"}},
        {"misspelled option",
         {"--timout", "200", "readversion"},
         "",
         0,
         {"talvo_cmd: '--timout' is not an option; it is taken as the command name\n",
          "the command name '--timout' is replaced by the later argument '200'",
          "the command name '200' is replaced by the later argument 'readversion'"}},
        {"a -p value that is no number (the later -d wins)",
         {"-p", "abc", "-d", phone.device, "readversion"},
         "",
         0,
         {"talvo_cmd: -p 'abc': 'abc' is not a number; it is read as 0\n"}},
        {"a replaced name",
         {"reject", "readversion"},
         "",
         0,
         {"the command name 'reject' is replaced by the later argument 'readversion'"}},
        {"a name replaced by a word that looks like an option",
         {"reject", "--timout"},
         "Error: command '--timout' not found!\n",
         0,
         {"talvo_cmd: '--timout' is not an option; it is taken as the command name\n",
          "talvo_cmd: the command name 'reject' is replaced by the later argument '--timout'\n"}},
        {"a deadline of 0",
         {"--timeout", "0", "readversion"},
         std::string("Illegal paramter format:\n") + usage,
         1,
         {"talvo_cmd: --timeout '0': --timeout takes milliseconds from 1 to 600000, in digits "
          "only\n"}},
        {"a deadline written as a float",
         {"--timeout", "1e3", "readversion"},
         std::string("Illegal paramter format:\n") + usage,
         1,
         {"talvo_cmd: --timeout '1e3': --timeout takes milliseconds from 1 to 600000"}},
        {"a deadline without its value",
         {"readversion", "--timeout"},
         std::string("Illegal paramter format:\n") + usage,
         1,
         {"talvo_cmd: --timeout comes last, without its value: it takes milliseconds"}},
        {"port 9",
         {"-p", "9", "readversion"},
         std::string("Illegal paramter format:\n") + usage,
         1,
         {"talvo_cmd: -p '9': -p takes a port number from 0 to 8\n"}},
        {"a speed of 1200",
         {"-b", "1200", "readversion"},
         std::string("Illegal parameter format:\n") + usage,
         1,
         {"talvo_cmd: -b '1200': -b takes a speed of 2400, 4800, 9600 or 19200 bits per second"}},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"-q", "-d", phone.device, "-f", data_file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.status, c.status);
        for (const std::string& text : c.said) {
            EXPECT_NE(run.err.find(text), std::string::npos)
                << "missing: " << text << "\nstandard error:\n"
                << run.err;
        }
        expect_diagnostic_lines(run.err);
    }
    EXPECT_EQ(read_file(plain), "unchanged");
}

// A data file named without a folder is looked for in the current one, which is named:
// a tool on the PATH may be run from anywhere. A name with a folder says where already.
TEST_F(Edges, MissingDataFileNamesTheFolderSearched)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    const std::string folder = std::filesystem::canonical(dir.path).string();
    const std::string said =
        "talvo_cmd: missing.dat: No such file or directory\n"
        "talvo_cmd: missing.dat was looked for in the current folder, " +
        folder + "\n";
    const std::string not_found = "Error: datafile 'missing.dat' not found.\n";
    for (const char* action : {"readversion", "--check", "--list-commands"}) {
        SCOPED_TRACE(action);
        const ToolRun run =
            run_tool({"-q", "-d", phone.device, "-f", "missing.dat", action}, dir.path);
        EXPECT_EQ(run.out, not_found);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, said);
    }
    const ToolRun with_folder =
        run_tool({"-q", "-d", phone.device, "-f", "./missing.dat", "readversion"}, dir.path);
    EXPECT_EQ(with_folder.err, "talvo_cmd: ./missing.dat: No such file or directory\n");
}

// An option that acts at once keeps the note on a misspelled option before it, and
// prints what it prints without it.
TEST_F(Edges, NotesStayWhenAnOptionActsAtOnce)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    const std::string note =
        "talvo_cmd: '--timout' is not an option; it is taken as the command name\n";
    for (const char* option :
         {"--check", "--list-commands", "-h", "--help", "--version", "--list-ports"}) {
        SCOPED_TRACE(option);
        const std::vector<std::string> plain{"-q", "-d", phone.device, "-f", data_file, option};
        std::vector<std::string> misspelled = plain;
        misspelled.insert(misspelled.end() - 1, "--timout");
        const ToolRun without = run_tool(plain);
        const ToolRun with = run_tool(misspelled);
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(with.status, without.status);
        // --check and --list-commands act after the whole line: the name is not run.
        const bool at_end =
            std::string(option) == "--check" || std::string(option) == "--list-commands";
        EXPECT_EQ(with.err, at_end ? note + "talvo_cmd: the command name '--timout' is not run: " +
                                         option + " only reads the data file\n"
                                   : note);
    }
}

TEST_F(Edges, CleanRunsSayNothingOnStandardError)
{
    PhoneSim phone({"-r", rules});
    ASSERT_FALSE(phone.device.empty());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"readversion"},
             {"-q", "reject"},
             {"-i", "readversion"},
             {"-q", "--timeout", "100", "silent"},
             {"nosuch"},
             {"--exit-status", "nodata"},
         }) {
        SCOPED_TRACE(shown_args(args));
        std::vector<std::string> full{"-d", phone.device, "-f", data_file};
        full.insert(full.end(), args.begin(), args.end());
        const ToolRun run = run_tool(full);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out, "");
    }
    EXPECT_EQ(run_tool({"-d", phone.device, "-h"}).err, "");
}

TEST_F(Edges, HeldPortNamesItsHolder)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    const ToolRun run = run_tool_on_held_port(
        phone.device, {"-q", "-d", phone.device, "-f", data_file, "readversion"});
    EXPECT_EQ(run.out, "Error: '" + phone.device + "' not available!\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "talvo_cmd: " + phone.device + ": held by another program: " +
                           own_program_name() + " (process " + std::to_string(getpid()) + ")\n");
}

// A lock lives as long as its open file does, not as long as the process that took
// it: flock(1) locks a descriptor that a shell opened and ends, and a child of the
// shell keeps the descriptor. /proc/locks still names flock's process, which is gone:
// it is not named as the holder.
TEST_F(Edges, LockTakerThatHasEndedIsNotNamed)
{
    if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock(1)";
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    const ToolRun locker =
        run_program("/bin/sh", {"-c",
                                "exec 3<>\"$0\" && /usr/bin/flock -xn 3 && "
                                "{ sleep 30 </dev/null >/dev/null 2>&1 & echo $!; }",
                                phone.device});
    ASSERT_EQ(locker.status, 0) << locker.err;
    const pid_t keeper = static_cast<pid_t>(std::stol(locker.out));
    ASSERT_GT(keeper, 0);
    const ToolRun run = run_tool({"-q", "-d", phone.device, "-f", data_file, "readversion"});
    kill(keeper, SIGKILL);
    EXPECT_EQ(run.out, "Error: '" + phone.device + "' not available!\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "talvo_cmd: " + phone.device +
                           ": held by another program (Resource temporarily unavailable)\n");
}

// Root may open any device: the run that is refused is an ordinary user's. As root the
// tool runs as nobody, in no group, on a device of each kind of mode; as an ordinary
// user the port is taken from its owner.
TEST_F(Edges, PermissionDeniedNamesTheDevicesGroup)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    struct stat port {};
    ASSERT_EQ(stat(phone.device.c_str(), &port), 0);
    const std::vector<std::string> args{"-q", "-d", phone.device, "-f", data_file, "readversion"};
    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        std::string said;  // after "Permission denied"
    };
    std::vector<Case> cases;
    if (geteuid() == 0) {
        const char* const setpriv = "/usr/bin/setpriv";
        if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
        if (("\n" + read_file("/etc/group")).find("\ndialout:x:20:") == std::string::npos)
            GTEST_SKIP() << "no group dialout of number 20";
        ASSERT_EQ(port.st_uid, 0u);                   // the terminal is root's, as this run is
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // the data file is there for nobody
        const std::string owner = " (the device belongs to user root";
        cases = {
            {"a serial port's mode", 0660, 20,
             ": the device belongs to group dialout, and the user must be a member of it (sudo "
             "usermod -aG dialout $USER, then log in again)\n"},
            {"a group that may only write", 0620, 5, owner + " and group tty; its mode is 0620)\n"},
            {"a group that may only read", 0640, 20,
             owner + " and group dialout; its mode is 0640)\n"},
        };
    } else {
        cases = {{"no one may", 0, port.st_gid, " (the device belongs to user "}};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun run;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(phone.device.c_str(), port.st_uid, c.group), 0);
            ASSERT_EQ(chmod(phone.device.c_str(), c.mode), 0);
            std::vector<std::string> as_nobody{"--reuid=65534", "--regid=65534", "--clear-groups",
                                               TALVO_CMD_PATH};
            as_nobody.insert(as_nobody.end(), args.begin(), args.end());
            run = run_program("/usr/bin/setpriv", as_nobody);
        } else {
            ASSERT_EQ(chmod(phone.device.c_str(), c.mode), 0);
            run = run_tool(args);
        }
        (void)chown(phone.device.c_str(), port.st_uid, port.st_gid);
        (void)chmod(phone.device.c_str(), port.st_mode & 07777);
        EXPECT_EQ(run.out, "Error: '" + phone.device + "' not available!\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("talvo_cmd: " + phone.device + ": Permission denied" + c.said, 0),
                  0u)
            << run.err;
        expect_diagnostic_lines(run.err);
    }
}

// An empty name would match the first line of every data file.
TEST_F(Edges, EmptyNameIsNoName)
{
    const std::string phone_log = dir.path + "/phone.log";
    PhoneSim phone({"-v"}, "", phone_log);
    ASSERT_FALSE(phone.device.empty());
    const std::string first_line = dir.write("first.dat", "\r\nping 02 00 xx 03\r\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-d", phone.device, "-f", first_line, ""},
             {"-q", "-d", phone.device, "-f", first_line, "ping", ""},
         }) {
        SCOPED_TRACE(shown_args(args));
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.out, std::string("Error: no command name given!\n") + usage);
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(read_file(phone_log), "");  // no frame reached the phone
}

TEST_F(Edges, VersionActsWhenMet)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    const RunCase cases[] = {
        {{"-d", phone.device, "--version"}, version_line, 0},
        {{"-d", phone.device, "-q", "--VERSION", "-p", "9", "x"}, version_line, 0},
        {{"-d", phone.device, "-f", dir.path + "/missing.dat", "--version", "x"}, version_line, 0},
        {{"-d", phone.device, "-p", "9", "--version"},
         std::string("Illegal paramter format:\n") + usage,
         1},
    };
    expect_runs(cases);
}

TEST_F(Edges, ByteOrderMarkIsNoPartOfTheFirstName)
{
    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    const std::string marked =
        dir.write("marked.dat", "\xef\xbb\xbfReadVersion 02 03 10 20 30 xx 03\r\n");
    const ToolRun run = run_tool({"-d", phone.device, "-f", marked, "readversion"});
    EXPECT_EQ(run.out, header(phone.device, marked) + sent(readversion_frame) +
                           answered(frame({0x10, 0x20, 0x01, 0x00})) +
                           "command finished successfully!\n");
    EXPECT_EQ(run.status, 0);
}

// Lost output must not read as success: whatever the run's outcome, 255.
TEST_F(Edges, OutputThatCannotBeWrittenEndsWith255)
{
    PhoneSim phone({"-r", rules});
    ASSERT_FALSE(phone.device.empty());
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"readversion"}, 255},
        {{"--exit-status", "-q", "reject"}, 255},
        {{"-q", "readversion"}, 0},  // nothing to write, nothing lost
        {{"-h"}, 255},
        {{"-q", "-f", dir.path + "/missing.dat", "x"}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shown_args(c.args));
        std::vector<std::string> args{
            "-c",     "exec \"$0\" \"$@\" >/dev/full", TALVO_CMD_PATH, "-d", phone.device, "-f",
            data_file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = run_program("/bin/sh", args);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 255) {
            EXPECT_NE(run.err.find("talvo_cmd: standard output: No space left on device"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// A terminal that this test holds both ends of, with a second descriptor that keeps it
// alive after the tool's close, as the far side of a real line would.
struct HeldTerminal {
    Pty pty;
    int keeper = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ~HeldTerminal()
    {
        if (keeper >= 0) close(keeper);
    }
    bool exclusive() const
    {
        int on = -1;
        return ioctl(keeper, TIOCGEXCL, &on) == 0 && on != 0;
    }
};

// A terminal that another program keeps in exclusive mode refuses every other opening
// by an ordinary user (root passes it): told as held by another program. As root the
// tool runs as nobody.
TEST_F(Edges, ExclusiveTerminalIsHeldByAnotherProgram)
{
    HeldTerminal line;
    ASSERT_GE(line.keeper, 0);
    ASSERT_EQ(ioctl(line.keeper, TIOCEXCL), 0);
    const std::vector<std::string> args{"-q", "-d", line.pty.slave, "-f", data_file, "readversion"};
    ToolRun run;
    if (geteuid() == 0) {
        const char* const setpriv = "/usr/bin/setpriv";
        if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // the data file is there for nobody
        ASSERT_EQ(chmod(line.pty.slave.c_str(), 0666), 0);
        std::vector<std::string> as_nobody{"--reuid=65534", "--regid=65534", "--clear-groups",
                                           TALVO_CMD_PATH};
        as_nobody.insert(as_nobody.end(), args.begin(), args.end());
        run = run_program(setpriv, as_nobody);
    } else {
        run = run_tool(args);
    }
    EXPECT_EQ(run.out, "Error: '" + line.pty.slave + "' not available!\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "talvo_cmd: " + line.pty.slave +
                           ": held by another program (Device or resource busy)\n");
}

// A run that a signal ends while it waits releases the port first: exclusive mode
// ends (a terminal's modem lines cannot be seen here; the emulated PC checks DTR),
// the shell sees 128 + the signal, and the next run gets the port at once. (SIGQUIT,
// from Ctrl-\ at the terminal, would leave a core file: none is written.)
TEST_F(Edges, SignalDuringTheWaitReleasesThePort)
{
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    const rlimit no_core{0, core.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    for (const int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(number));
        HeldTerminal line;
        ASSERT_GE(line.keeper, 0);
        Background tool(TALVO_CMD_PATH, {"-d", line.pty.slave, "-f", data_file, "silent"}, true);
        ASSERT_TRUE(tool.wait_for_output("sending command: ", 5000)) << tool.out;
        ASSERT_TRUE(line.exclusive());
        if (number == SIGPIPE) {
            // The reader of the output goes; an answer byte makes the trace go on.
            tool.stop_reading();
            const std::uint8_t start = 0x02;
            ASSERT_EQ(write(line.pty.master, &start, 1), 1);
        } else {
            ASSERT_EQ(kill(tool.pid, number), 0);
        }
        const ToolRun ended = tool.finish(5000);
        EXPECT_EQ(ended.term_signal, number);
        EXPECT_LT(ended.wall_ms, 2500.0);  // well before the three seconds
        EXPECT_FALSE(line.exclusive()) << "the port was not released";
        EXPECT_EQ(ended.err, "");

        const ToolRun next =
            run_tool({"-q", "-i", "-d", line.pty.slave, "-f", data_file, "readversion"});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
    }
    (void)setrlimit(RLIMIT_CORE, &core);
}

TEST_F(Edges, SignalIgnoredAtTheStartStaysIgnored)
{
    HeldTerminal line;
    ASSERT_GE(line.keeper, 0);
    Background tool("/bin/sh",
                    {"-c", "trap '' TERM; exec \"$0\" \"$@\"", TALVO_CMD_PATH, "-d", line.pty.slave,
                     "--timeout", "700", "-f", data_file, "silent"},
                    true);
    ASSERT_TRUE(tool.wait_for_output("sending command: ", 5000)) << tool.out;
    ASSERT_EQ(kill(tool.pid, SIGTERM), 0);
    const ToolRun ended = tool.finish(5000);
    EXPECT_EQ(ended.term_signal, 0);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out,
              header(line.pty.slave, data_file) + sent(coded_command(0xe4)) + "Error: time out!\n");
}

// The run's own terminal is refused before anything touches it, under any name.
TEST_F(Edges, OwnTerminalIsNoPort)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const std::string link = dir.path + "/phone-link";
    ASSERT_EQ(symlink(pty.slave.c_str(), link.c_str()), 0);
    for (const std::string& name : {pty.slave, link}) {
        SCOPED_TRACE(name);
        const ToolRun run =
            run_tool_on_terminal(pty.slave, {"-q", "-d", name, "-f", data_file, "readversion"});
        EXPECT_EQ(run.out, "Error: '" + name + "' not available!\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "talvo_cmd: " + name + ": not a port: it is the terminal of this run\n");
    }
    // Nothing reached the terminal.
    const int flags = fcntl(pty.master, F_GETFL);
    ASSERT_EQ(fcntl(pty.master, F_SETFL, flags | O_NONBLOCK), 0);
    char c = 0;
    EXPECT_LT(read(pty.master, &c, 1), 1);
}

// A machine booted with its console on ttyS0, played in a private mount namespace:
// /sys/class/tty names ttyS0 as the active console, with the device numbers of a
// pseudo-terminal (which /sys/dev/char names ttyS0), and /dev holds nothing but
// ttyS0, bound to that pseudo-terminal.
// No real serial device can be reached, whatever goes wrong.
TEST_F(Edges, MachineConsoleIsNoPortInAPrivateNamespace)
{
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    struct stat terminal {};
    ASSERT_EQ(stat(pty.slave.c_str(), &terminal), 0);
    const std::string tty = dir.path + "/class_tty";
    ASSERT_EQ(mkdir(tty.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tty + "/console").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tty + "/ttyS0").c_str(), 0755), 0);
    dir.write("class_tty/console/active", "tty0 ttyS0\n");
    dir.write("class_tty/ttyS0/dev", std::to_string(major(terminal.st_rdev)) + ":" +
                                         std::to_string(minor(terminal.st_rdev)) + "\n");
    ASSERT_EQ(symlink("/sys/devices/platform", (tty + "/ttyS0/device").c_str()), 0);
    // sysfs's link from the terminal's number to its name, ttyS0.
    const std::string numbers = dir.folder("dev_char");
    ASSERT_FALSE(dir.link("dev_char/" + std::to_string(major(terminal.st_rdev)) + ":" +
                              std::to_string(minor(terminal.st_rdev)),
                          "../../devices/platform/serial8250/tty/ttyS0")
                     .empty());
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string link = dir.path + "/console-link";
    ASSERT_EQ(symlink("/dev/ttyS0", link.c_str()), 0);
    const std::string holder = dir.write("ttyS0", "");

    std::vector<std::string> unshare{"-m", "--propagation", "private"};
    if (geteuid() != 0) unshare.insert(unshare.begin(), "-r");
    std::vector<std::string> probe = unshare;
    probe.push_back("true");
    if (run_program("/usr/bin/unshare", probe).status != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string script =
        "set -e\n"
        "mount --bind \"$1\" \"$2\"\n"  // keep the terminal reachable under /dev's tmpfs
        "mount -t tmpfs talvo-dev /dev\n"
        "touch /dev/ttyS0\n"
        "mount --bind \"$2\" /dev/ttyS0\n"
        "mount --bind \"$3\" /sys/class/tty\n"
        "mount --bind \"$4\" /sys/dev/char\n"
        "shift 4\n"
        "exec \"$@\"\n";
    const auto in_namespace = [&](const std::vector<std::string>& args) {
        std::vector<std::string> full = unshare;
        full.insert(full.end(), {"/bin/sh", "-c", script, "sh", pty.slave, holder, tty, numbers,
                                 TALVO_CMD_PATH});
        full.insert(full.end(), args.begin(), args.end());
        return run_program("/usr/bin/unshare", full);
    };

    for (const auto& [args, port] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-p", "1"}, "com1"},
             {{"-d", "/dev/ttyS0"}, "/dev/ttyS0"},
             {{"-d", link}, link},
         }) {
        SCOPED_TRACE(port);
        std::vector<std::string> full{"-q", "-f", data_file};
        full.insert(full.end(), args.begin(), args.end());
        full.push_back("readversion");
        const ToolRun run = in_namespace(full);
        EXPECT_EQ(run.out, "Error: '" + port + "' not available!\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(": not a port: it is the console ttyS0 of this machine\n"),
                  std::string::npos)
            << run.err;
    }
    const ToolRun listing = in_namespace({"-q", "--list-ports"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.out.find("/dev/ttyS0  com1  "), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("console\n"), std::string::npos) << listing.out;

    // Nothing reached the terminal.
    const int flags = fcntl(pty.master, F_GETFL);
    ASSERT_EQ(fcntl(pty.master, F_SETFL, flags | O_NONBLOCK), 0);
    char c = 0;
    EXPECT_LT(read(pty.master, &c, 1), 1);
}

}  // namespace
}  // namespace talvo::e2e
