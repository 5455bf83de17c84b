// --check and --list-commands as a user runs them: the frames that --check shows are
// the frames that runs send, and neither option opens anything but the data file.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "expected.h"
#include "processes.h"
#include "run_cases.h"

namespace talvo::e2e {
namespace {

using namespace talvo::test;

// Lines of every shape the lookup and the tokens know, most of them with a problem.
const char* const odd_lines =
    "\xef\xbb\xbfreadversion 02 03 10 20 30 xx 03\r\n"
    "; a comment\r\n"
    "tokens 02 04 5 0a1 zz 0x41 xx 03\r\n"
    "tabs\t02 \t 00\t\txx   03\r\n"
    "fivexx 02 01 10 5xx 03\r\n"
    "early 02 03 10 xx 20 30 03\r\n"
    "late 02 01 10 20 xx 03\r\n"
    "short 02 03 10\r\n"
    "long 02 00 xx 03 aa bb\r\n"
    "getx 02 01 05 xx 03 ; xx is the checksum\r\n"
    "badlen 02 04 10 20 30 xx 03\r\n"
    "nameonly\r\n"
    "Upper 02 01 AB XX 03\r\n"
    "crlost 02 00 xx 03\rxshifted 02 01 77 xx 03\r\n"
    "merged 02 00 xx 03\nswallowed 02 00 xx 03\r\n"
    "readvers 02 00 xx 03\r\n";  // never reached: readversion comes first

// "<file>:<line>: <name>: <text>" split into its parts.
struct ReportLine {
    int line;
    std::string name;
    std::string text;
};

std::vector<ReportLine> report_lines(const std::string& out, const std::string& file)
{
    std::vector<ReportLine> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, file.size() + 1, file + ":") != 0) continue;
        const std::string rest = line.substr(file.size() + 1);
        const std::string::size_type number_end = rest.find(": ");
        const std::string::size_type name_end = rest.find(": ", number_end + 2);
        lines.push_back({std::stoi(rest.substr(0, number_end)),
                         rest.substr(number_end + 2, name_end - number_end - 2),
                         rest.substr(name_end + 2)});
    }
    return lines;
}

bool is_frame(const std::string& text)
{
    return text.find_first_not_of("0123456789ABCDEF ") == std::string::npos;
}

class DataFileTool : public testing::Test {
protected:
    ScratchDir dir;
    std::string odd = dir.write("odd.dat", odd_lines);
    Pty terminal;  // the -d of every run: nothing of the machine is opened, whatever goes wrong
};

// Every frame that --check shows for a line that its name reaches is the frame that
// a run with that name sends: the checker and the lookup are one.
TEST_F(DataFileTool, CheckShowsTheFramesThatRunsSend)
{
    const ToolRun check = run_tool({"-q", "-d", terminal.slave, "-f", odd, "--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    const std::vector<ReportLine> lines = report_lines(check.out, odd);
    std::map<int, std::string> frames;
    std::map<int, std::string> names;
    std::map<int, bool> unreachable;
    for (const ReportLine& l : lines) {
        if (is_frame(l.text)) {
            frames[l.line] = l.text;
            names[l.line] = l.name;
        } else if (l.text.find("never reaches this line") != std::string::npos) {
            unreachable[l.line] = true;
        }
    }
    ASSERT_EQ(frames.size(), 15u) << check.out;
    EXPECT_EQ(names[15], "shifted");  // the byte after a lone CR is skipped
    // A line that its name never reaches shows no frame: its name sends line 1's.
    EXPECT_TRUE(unreachable[18]);
    EXPECT_EQ(frames.count(18), 0u);

    PhoneSim phone;
    ASSERT_FALSE(phone.device.empty());
    for (const auto& [line, frame_text] : frames) {
        if (unreachable[line]) continue;
        SCOPED_TRACE(names[line]);
        const ToolRun run = run_tool({"-i", "-d", phone.device, "-f", odd, names[line]});
        EXPECT_EQ(run.out, header(phone.device, odd) + "sending command: " + frame_text + " \n");
    }
}

TEST_F(DataFileTool, CheckSaysWhereAndEndsWithTheCount)
{
    const ToolRun check = run_tool({"-q", "-d", terminal.slave, "-f", odd, "--check"});
    const std::string last = "15 commands, ";
    ASSERT_NE(check.out.rfind(last), std::string::npos) << check.out;
    EXPECT_EQ(check.out.back(), '\n');
    // The earlier line is named as file:line.
    const std::string shadowed =
        ":18: readvers: the name 'readvers' never reaches this line: " + odd +
        ":1 (readversion) begins with it and is found first\n";
    for (const std::string& said :
         {std::string(
              ":3: tokens: the token 'zz' is not one or two hex digits: it is read as 00\n"),
          std::string(":11: badlen: the length byte says 4 payload bytes, the line gives 3: the "
                      "frame sent is 02 04 10 20 30 00 03 00\n"),
          std::string(
              ":10: getx: 5 tokens after index 4 (the end byte's) are never sent: "
              "';' 'xx' 'is' 'the' 'checksum'; xx among them XORs the checksum onto index 3 once "
              "more, which is sent as 00 where the checksum is 06\n"),
          shadowed,
          std::string(":17: swallowed: never read as a line of its own: the line before ends "
                      "with LF alone, so this one is part of line 16\n")}) {
        EXPECT_NE(check.out.find(odd + said), std::string::npos) << said << check.out;
    }

    const std::string clean = dir.write("clean.dat", "; ok\r\nping 02 00 xx 03\r\n");
    const ToolRun good = run_tool({"-q", "-d", terminal.slave, "-f", clean, "--check"});
    EXPECT_EQ(good.out, clean + ":2: ping: 02 00 02 03\n1 command, 0 problems\n");
    EXPECT_EQ(good.status, 0);
}

// They act once the whole command line is read: the data file is the last -f, the
// banner comes unless a -q is given anywhere, a malformed option anywhere is refused,
// a command name beside them is not run, and nothing but the data file is opened.
TEST_F(DataFileTool, OptionsActAfterTheCommandLineAndOpenOnlyTheDataFile)
{
    const std::string log = dir.path + "/phone.log";
    PhoneSim phone({"-v"}, "", log);
    ASSERT_FALSE(phone.device.empty());
    const std::string names = dir.write("names.dat", "a 02 00 xx 03\r\nb 02 00 xx 03\r\n");
    const std::string other = dir.write("other.dat", "c 02 00 xx 03\r\n");
    const std::string missing = dir.path + "/missing.dat";
    const RunCase cases[] = {
        {{"-d", phone.device, "-q", "-f", names, "--list-commands"}, "a\nb\n", 0},
        {{"-d", phone.device, "-f", names, "--LIST-COMMANDS", "-q"}, "a\nb\n", 0},
        {{"-d", phone.device, "--list-commands", "-f", names}, std::string(banner) + "a\nb\n", 0},
        {{"-d", phone.device, "-q", "-f", names, "--list-commands", "-f", other}, "c\n", 0},
        {{"-d", phone.device, "-q", "-f", names, "--list-commands", "-f", missing},
         "Error: datafile '" + missing + "' not found.\n",
         1},
        {{"-d", phone.device, "--check", "-q", "-f", names, "a"},
         names + ":1: a: 02 00 02 03\n" + names + ":2: b: 02 00 02 03\n2 commands, 0 problems\n",
         0},
        {{"-d", phone.device, "-q", "--check", "-f", names, "-p", "9"},
         std::string("Illegal paramter format:\n") + usage,
         1},
        {{"-d", phone.device, "-q", "--list-commands", "-f", names, "-h"},
         std::string(banner) + usage,
         0},
        {{"-d", phone.device, "-f", missing, "--check"},
         std::string(banner) + "Error: datafile '" + missing + "' not found.\n",
         1},
        {{"-d", phone.device, "-q", "-f", missing, "--list-commands"},
         "Error: datafile '" + missing + "' not found.\n",
         1},
        {{"-d", phone.device, "-b", "300", "--check"},
         std::string("Illegal parameter format:\n") + usage,
         1},
    };
    expect_runs(cases);
    const ToolRun said = run_tool({"-q", "-d", phone.device, "-f", missing, "--check"});
    EXPECT_EQ(said.err, "talvo_cmd: " + missing + ": No such file or directory\n");
    const ToolRun not_run = run_tool({"-d", phone.device, "-q", "a", "--check", "-f", names});
    EXPECT_EQ(not_run.err,
              "talvo_cmd: the command name 'a' is not run: --check only reads the "
              "data file\n");
    EXPECT_EQ(read_file(log), "");  // no frame reached the phone
}

// A data file that a run reads nothing of is told alike by a run (after "not found"),
// by --check (as a problem, status 1) and by --list-commands (on standard error);
// standard output stays as written.
TEST_F(DataFileTool, FilesThatNothingIsReadOfAreToldByEveryOption)
{
    struct Case {
        const char* what;
        std::string content;
        std::string reason;  // standard error, after "talvo_cmd: <path>"
        std::string check;   // --check's report, after "<path>"
    };
    const Case cases[] = {
        {"UTF-16 from Notepad", std::string("\xff\xfer\0e\0a\0d\0 \0\x30\0\x32\0\r\0\n\0", 20),
         ": the data file is UTF-16 (it begins with FF FE), which is not read: save it as UTF-8 or "
         "ANSI\n",
         ":1: the data file is UTF-16 (it begins with FF FE), which is not read: save it as UTF-8 "
         "or ANSI\n0 commands, 1 problem\n"},
        {"UTF-16 without a mark", std::string("r\0e\0a\0d\0\r\0\n\0", 12),
         ": the data file is UTF-16 (its first line has a zero byte at every other place), which "
         "is not read: save it as UTF-8 or ANSI\n",
         ":1: the data file is UTF-16 (its first line has a zero byte at every other place), "
         "which is not read: save it as UTF-8 or ANSI\n0 commands, 1 problem\n"},
        {"an empty file", "", ": the data file is empty\n",
         ": the data file is empty\n0 commands, 1 problem\n"},
        {"comments only", "; to come\r\n\r\n", ": the data file holds no command line\n",
         ": the data file holds no command line\n0 commands, 1 problem\n"},
        {"lines that end with LF alone", "read 02 00 xx 03\n",
         ":1: the line of 'read' ends with LF alone; only lines that end with CR LF are read\n",
         ":1: read: this line ends with LF alone, and no CR follows: it is never read\n"
         "0 commands, 1 problem\n"},
        {"a line that begins with a blank", " read 02 00 xx 03\r\n",
         ":1: the line of 'read' begins with a blank or tab, so no name finds it\n",
         ":1: read: the line begins with a blank or tab, so no name finds it\n"
         "0 commands, 1 problem\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("told.dat", c.content);
        const ToolRun run = run_tool({"-q", "-d", terminal.slave, "-f", path, "read"});
        EXPECT_EQ(run.out, "Error: command 'read' not found!\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "talvo_cmd: " + path + c.reason);

        const ToolRun check = run_tool({"-q", "-d", terminal.slave, "-f", path, "--check"});
        EXPECT_EQ(check.out, path + c.check);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(check.err, "");

        const ToolRun list = run_tool({"-q", "-d", terminal.slave, "-f", path, "--list-commands"});
        EXPECT_EQ(list.out, "");
        EXPECT_EQ(list.status, 0);
        EXPECT_EQ(list.err, run.err);
    }
}

// A data file that comes through a pipe is read once: what a run or --check reads first
// is as from a file, and nothing is said of what cannot be read again (here, a run
// that read again would take the line past the first 10000 bytes for the file's start).
TEST_F(DataFileTool, PipeIsReadOnce)
{
    const std::string file = dir.write("piped.dat", "a 02 00 xx 03\r\n" + std::string(9983, ';') +
                                                        "\r\nread 02 00 xx 03\n");
    const auto piped = [&](const std::string& what) {
        return run_program("/bin/sh",
                           {"-c", "exec \"$0\" -q -d \"$1\" -f /dev/stdin \"$2\" <\"$3\"",
                            TALVO_CMD_PATH, terminal.slave, what, file},
                           "", 10000);
    };
    // Through cat: a pipe, which cannot be positioned.
    const auto through_cat = [&](const std::string& what) {
        return run_program("/bin/sh",
                           {"-c", "cat \"$3\" | \"$0\" -q -d \"$1\" -f /dev/stdin \"$2\"",
                            TALVO_CMD_PATH, terminal.slave, what, file},
                           "", 10000);
    };
    const ToolRun from_file = piped("read");
    ASSERT_NE(from_file.err, "");  // from a file: the line past the first 10000 bytes is told
    const ToolRun run = through_cat("read");
    EXPECT_EQ(run.out, "Error: command 'read' not found!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const ToolRun check = through_cat("--check");
    EXPECT_EQ(check.out,
              "/dev/stdin: note: the data file cannot be read a second time (a pipe?), so only the "
              "lines that a run reads are checked\n/dev/stdin:1: a: 02 00 02 03\n1 command, 0 "
              "problems\n");
    EXPECT_EQ(check.status, 0);
}

// 50 MB of data file (made here, never kept): every figure is counted to the end of
// the file, and a name past what is read is told so wherever it stands.
TEST_F(DataFileTool, FiftyMegabyteFileIsToldTrueFigures)
{
    const std::string comment = std::string(62, ';') + "\r\n";
    constexpr int before = 400000;  // 25.6 MB
    constexpr int after = 380000;
    std::string content = "readversion 02 03 10 20 30 xx 03\r\n";
    content.reserve(content.size() + (before + after) * comment.size() + 64);
    for (int k = 0; k < before; ++k) content += comment;
    content += "far 02 00 xx 03\r\n";
    for (int k = 0; k < after; ++k) content += comment;
    const std::string big = dir.write("big.dat", content);
    content = std::string();
    const std::string far_line = std::to_string(before + 2);

    const ToolRun check = run_tool({"-q", "-d", terminal.slave, "-f", big, "--check"}, "", 60000);
    EXPECT_EQ(check.out, big + ":1: readversion: 02 03 10 20 30 01 03\n" + big + ":" + far_line +
                             ": far: this line lies past the first 10000 bytes, which are all "
                             "that is read; so do the " +
                             std::to_string(after) + " lines after it\n1 command, 1 problem\n");
    EXPECT_EQ(check.status, 1);

    const std::string reason = "talvo_cmd: " + big + ":" + far_line +
                               ": the line of 'far' lies past the first 10000 bytes, which are "
                               "all that is read\n";
    const ToolRun run = run_tool({"-q", "-d", terminal.slave, "-f", big, "FAR"}, "", 60000);
    EXPECT_EQ(run.out, "Error: command 'far' not found!\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, reason);

    const ToolRun list =
        run_tool({"-q", "-d", terminal.slave, "-f", big, "--list-commands"}, "", 60000);
    EXPECT_EQ(list.out, "readversion\n");
    EXPECT_EQ(list.err, reason);
}

}  // namespace
}  // namespace talvo::e2e
