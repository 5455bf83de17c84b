// The option table: which argument lists are accepted, what they set, and which are
// refused with which message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace talvo {
namespace {

// The settings that a row expects, written as changes from the defaults:
// defaults().port(2).name("x").
struct Want {
    RunSettings s;
    Want& port(unsigned n)
    {
        s.port_number = n;
        return *this;
    }
    Want& speed(int bps)
    {
        s.speed = bps;
        return *this;
    }
    Want& file(const char* path)
    {
        s.data_file = path;
        return *this;
    }
    Want& quiet()
    {
        s.quiet = true;
        return *this;
    }
    Want& immediate()
    {
        s.immediate = true;
        return *this;
    }
    Want& name(const char* text)
    {
        s.command_name = text;
        s.has_command_name = true;
        return *this;
    }
    Want& device(const char* path)
    {
        s.device = path;
        s.use_device = true;
        return *this;
    }
    Want& timeout(unsigned ms)
    {
        s.timeout_ms = ms;
        return *this;
    }
    Want& exit_status()
    {
        s.exit_status = true;
        return *this;
    }
};

Want defaults()
{
    return Want{};
}

// A row: the arguments, the outcome, and where they are accepted the settings.
struct OptionCase {
    std::vector<const char*> args;  // after the program name
    ParseOutcome outcome;
    Want want;
};

// The settings as one line, so that a failing row shows every difference at once.
std::string shown(const RunSettings& s)
{
    return "port " + std::to_string(s.port_number) + ", speed " + std::to_string(s.speed) +
           ", file '" + s.data_file + "', device " +
           (s.use_device ? "'" + s.device + "'" : std::string("none")) + ", name " +
           (s.has_command_name ? "'" + s.command_name + "'" : std::string("none")) +
           (s.quiet ? ", quiet" : "") + (s.immediate ? ", immediate" : "") + ", timeout " +
           std::to_string(s.timeout_ms) + (s.exit_status ? ", exit status" : "");
}

ParseOutcome parse(const std::vector<const char*>& args, RunSettings& s)
{
    std::vector<const char*> argv{"talvo_cmd"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parse_options(static_cast<int>(argv.size()), argv.data(), s);
}

const ParseOutcome ok = ParseOutcome::ok;
const ParseOutcome bad = ParseOutcome::bad_format;
const ParseOutcome bad_speed = ParseOutcome::bad_speed;

const OptionCase option_cases[] = {
    {{"readversion"}, ok, defaults().name("readversion")},
    {{"-p", "2", "x"}, ok, defaults().port(2).name("x")},
    {{"-P", "8", "-B", "2400", "-F", "a.dat", "-Q", "-I", "x"},
     ok,
     defaults().port(8).speed(2400).file("a.dat").quiet().immediate().name("x")},
    {{"-p", "abc", "x"}, ok, defaults().port(0).name("x")},
    {{"-p", "3x", "x"}, ok, defaults().port(3).name("x")},
    {{"-p", " \t\n+4", "x"}, ok, defaults().port(4).name("x")},
    {{"-p", "-0", "x"}, ok, defaults().port(0).name("x")},
    {{"-p", "000000000000000000000000000007", "x"}, ok, defaults().port(7).name("x")},
    {{"-p", "-q", "x"}, ok, defaults().port(0).name("x")},
    {{"-p", "9", "x"}, bad, defaults()},
    {{"-p", "-1", "x"}, bad, defaults()},
    {{"-p", "4294967297", "x"}, bad, defaults()},  // would wrap to 1 in 32 bits
    {{"-p", "123456789012345678901234567890", "x"}, bad, defaults()},
    {{"x", "-p"}, bad, defaults()},
    {{"-b", "9600", "x"}, ok, defaults().speed(9600).name("x")},
    {{"-b", "4800", "-b", "19200", "x"}, ok, defaults().name("x")},
    {{"-b", "300", "x"}, bad_speed, defaults()},
    {{"-b", "09600", "x"}, bad_speed, defaults()},
    {{"-q", "-b", "300"}, bad_speed, defaults()},
    {{"x", "-b"}, bad, defaults()},
    {{"-f", "-q", "x"}, ok, defaults().file("-q").name("x")},
    {{"x", "-f"}, bad, defaults()},
    {{"-q", "-i", "x"}, ok, defaults().quiet().immediate().name("x")},
    {{"-qi", "x"}, ok, defaults().name("x")},
    {{"-p2", "name"}, ok, defaults().name("name")},
    {{"-qi", "name"}, ok, defaults().name("name")},
    {{"-x", "name"}, ok, defaults().name("name")},
    {{"name", "-x"}, ok, defaults().name("-x")},
    {{""}, ParseOutcome::no_name, defaults().name("")},
    {{"x", ""}, ParseOutcome::no_name, defaults().name("")},
    {{"", "x"}, ok, defaults().name("x")},
    {{"-q"}, ParseOutcome::no_name, defaults().quiet()},
    {{"-q", "-i"}, ParseOutcome::no_name, defaults().quiet().immediate()},
    {{"-d", "/dev/pts/7", "x"}, ok, defaults().name("x").device("/dev/pts/7")},
    {{"-d", "/dev/pts/7", "-p", "3", "x"}, ok, defaults().port(3).name("x")},
    {{"-p", "3", "-D", "COM12", "x"}, ok, defaults().port(3).name("x").device("COM12")},
    {{"x", "-d"}, bad, defaults()},
    {{"-h"}, ParseOutcome::help, defaults()},
    {{"--HELP", "-p", "9"}, ParseOutcome::help, defaults()},
    {{"-p", "9", "-h"}, bad, defaults()},
    {{"--timeout", "200", "x"}, ok, defaults().name("x").timeout(200)},
    {{"--TIMEOUT", "1", "x"}, ok, defaults().name("x").timeout(1)},
    {{"--timeout", "600000", "x"}, ok, defaults().name("x").timeout(600000)},
    {{"--timeout", "0000250", "--timeout", "40", "x"}, ok, defaults().name("x").timeout(40)},
    {{"--timeout", "0", "x"}, bad, defaults()},
    {{"--timeout", "600001", "x"}, bad, defaults()},
    {{"--timeout", "99999999999999999999", "x"}, bad, defaults()},
    {{"--timeout", "", "x"}, bad, defaults()},
    {{"--timeout", "+200", "x"}, bad, defaults()},
    {{"--timeout", " 200", "x"}, bad, defaults()},
    {{"--timeout", "200ms", "x"}, bad, defaults()},
    {{"--timeout", "-5", "x"}, bad, defaults()},
    {{"--timeout", "2.5", "x"}, bad, defaults()},
    {{"x", "--timeout"}, bad, defaults()},
    {{"--timeout=200", "x"}, ok, defaults().name("x")},
    {{"--exit-status", "x"}, ok, defaults().name("x").exit_status()},
    {{"x", "--Exit-Status"}, ok, defaults().name("x").exit_status()},
    {{"--exit-status"}, ParseOutcome::no_name, defaults().exit_status()},
    {{"--list-ports"}, ParseOutcome::list_ports, defaults()},
    {{"--LIST-PORTS", "-p", "9"}, ParseOutcome::list_ports, defaults()},
    {{"-q", "--list-ports", "x"}, ParseOutcome::list_ports, defaults().quiet()},
    {{"--list-ports", "-q"}, ParseOutcome::list_ports, defaults()},
    {{"-b", "300", "--list-ports"}, bad_speed, defaults()},
    {{"--version"}, ParseOutcome::version, defaults()},
    {{"--VERSION", "-p", "9", "x"}, ParseOutcome::version, defaults()},
    {{"-p", "9", "--version"}, bad, defaults()},
    {{"--timeout", "0", "--list-ports"}, bad, defaults()},
    // --list-commands and --check act once the whole command line is read: every -f
    // and -q counts, a malformed option anywhere is refused, a name is not run, and
    // the options that act where they stand still do.
    {{"-f", "a.dat", "--list-commands", "-f", "b.dat"},
     ParseOutcome::list_commands,
     defaults().file("b.dat")},
    {{"-q", "--CHECK", "-q", "x"}, ParseOutcome::check, defaults().quiet().name("x")},
    {{"--check", "-q", "-f", "my.dat"}, ParseOutcome::check, defaults().quiet().file("my.dat")},
    {{"--check", "-p", "9"}, bad, defaults()},
    {{"--list-commands", "-b", "300"}, bad_speed, defaults()},
    {{"--check", "x", "-f"}, bad, defaults()},
    {{"--check", ""}, ParseOutcome::check, defaults().name("")},
    {{"--check", "--list-commands"}, ParseOutcome::list_commands, defaults()},
    {{"--list-commands", "--check", "-d", "COM3"}, ParseOutcome::check, defaults().device("COM3")},
    {{"--check", "-h", "-p", "9"}, ParseOutcome::help, defaults()},
    {{"--check", "--version"}, ParseOutcome::version, defaults()},
    {{"--check", "--list-ports"}, ParseOutcome::list_ports, defaults()},
// The help word of Windows programs; elsewhere a command name like any other.
#ifdef _WIN32
    {{"/?"}, ParseOutcome::help, defaults()},
    {{"-q", "/?", "-p", "9"}, ParseOutcome::help, defaults().quiet()},
    {{"-p", "9", "/?"}, bad, defaults()},
#else
    {{"/?"}, ok, defaults().name("/?")},
    {{"-p", "3", "/?"}, ok, defaults().port(3).name("/?")},
#endif
};

TEST(Options, TableOfArgumentLists)
{
    for (const OptionCase& c : option_cases) {
        std::string args;
        for (const char* a : c.args) args += std::string("[") + a + "]";
        SCOPED_TRACE(args);
        RunSettings s;
        ASSERT_EQ(parse(c.args, s), c.outcome);
        const RunSettings& want = c.want.s;
        // A refused option stops the reading: what it left is never used.
        if (c.outcome == bad || c.outcome == bad_speed) continue;
        // The options that act where they stand use only -q and -f from before them.
        const bool acts_where_it_stands = c.outcome == ParseOutcome::help ||
                                          c.outcome == ParseOutcome::version ||
                                          c.outcome == ParseOutcome::list_ports;
        if (acts_where_it_stands) {
            EXPECT_EQ(s.quiet, want.quiet);
            EXPECT_EQ(s.data_file, want.data_file);
            continue;
        }
        EXPECT_EQ(shown(s), shown(want));
    }
}

// Arguments, the outcome, and the lines for standard error that they give.
struct SaidCase {
    std::vector<const char*> args;
    ParseOutcome outcome;
    std::vector<std::string> said;
};

template <std::size_t N> void expect_said(const SaidCase (&cases)[N])
{
    for (const SaidCase& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string("[") + a + "]";
        SCOPED_TRACE(shown);
        std::vector<const char*> argv{"talvo_cmd"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunSettings s;
        std::vector<std::string> said;
        EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), s, &said), c.outcome);
        EXPECT_EQ(said, c.said);
    }
}

const std::string not_option = "' is not an option; it is taken as the command name";

// Arguments that were probably not meant as they are taken get a note each, for
// standard error; what they set does not change.
TEST(Options, NotesOnArgumentsTakenAsNames)
{
    const SaidCase cases[] = {
        {{"readversion"}, ok, {}},
        {{"-f", "-q", "-d", "--x", "x"}, ok, {}},  // values may look like anything
        {{"--timout", "500", "x"},
         ok,
         {"'--timout" + not_option,
          "the command name '--timout' is replaced by the later argument '500'",
          "the command name '500' is replaced by the later argument 'x'"}},
        {{"-x", "name"},
         ok,
         {"'-x" + not_option, "the command name '-x' is replaced by the later argument 'name'"}},
        {{"reject", "readversion"},
         ok,
         {"the command name 'reject' is replaced by the later argument 'readversion'"}},
        {{"--exit_status"}, ok, {"'--exit_status" + not_option}},
        // The later word looks like an option: the replaced name is said all the same.
        {{"reject", "--timout"},
         ok,
         {"'--timout" + not_option,
          "the command name 'reject' is replaced by the later argument '--timout'"}},
        {{"reject", "-"},
         ok,
         {"'-" + not_option, "the command name 'reject' is replaced by the later argument '-'"}},
        // An option that acts at once keeps what was said before it.
        {{"--timout", "--check"},
         ParseOutcome::check,
         {"'--timout" + not_option,
          "the command name '--timout' is not run: --check only reads the data file"}},
        {{"-x", "--LIST-COMMANDS"},
         ParseOutcome::list_commands,
         {"'-x" + not_option,
          "the command name '-x' is not run: --LIST-COMMANDS only reads the data file"}},
        {{"--exit_status", "-h"}, ParseOutcome::help, {"'--exit_status" + not_option}},
        {{"--timout", "--list-ports"}, ParseOutcome::list_ports, {"'--timout" + not_option}},
        {{"--versoin", "--version"}, ParseOutcome::version, {"'--versoin" + not_option}},
    };
    expect_said(cases);
}

// Beside --check and --list-commands a command name is not run, and a second of them
// replaces the first: both are said.
TEST(Options, NotesOnWhatTheDataFileOptionsLeaveOut)
{
    const SaidCase cases[] = {
        {{"--check", "-q", "-f", "my.dat"}, ParseOutcome::check, {}},
        {{"readversion", "--check"},
         ParseOutcome::check,
         {"the command name 'readversion' is not run: --check only reads the data file"}},
        {{"--list-commands", "-f", "my.dat", "Reject"},
         ParseOutcome::list_commands,
         {"the command name 'Reject' is not run: --list-commands only reads the data file"}},
        {{"--check", "--list-commands"},
         ParseOutcome::list_commands,
         {"'--list-commands' replaces the earlier '--check'"}},
        // Acting where they stand, these end the reading before the end is reached.
        {{"readversion", "--check", "--version"}, ParseOutcome::version, {}},
    };
    expect_said(cases);
}

// A -p value that is no number is read as the written system reads it, and said so;
// a number, however it is written, is not.
TEST(Options, PortNumberThatIsNoNumberIsSaid)
{
    const SaidCase cases[] = {
        {{"-p", "abc", "x"}, ok, {"-p 'abc': 'abc' is not a number; it is read as 0"}},
        {{"-P", "3x", "x"}, ok, {"-P '3x': '3x' is not a number; it is read as 3"}},
        {{"-p", "-q", "x"}, ok, {"-p '-q': '-q' is not a number; it is read as 0"}},
        {{"-p", "", "x"}, ok, {"-p '': '' is not a number; it is read as 0"}},
        {{"-p", "2 ", "x"}, ok, {"-p '2 ': '2 ' is not a number; it is read as 2"}},
        {{"-p", "7", "x"}, ok, {}},
        {{"-p", " \t+4", "x"}, ok, {}},
        {{"-p", "-0", "x"}, ok, {}},
        {{"-p", "007", "x"}, ok, {}},
        {{"-p", "9x", "x"}, bad, {"-p '9x': -p takes a port number from 0 to 8"}},
    };
    expect_said(cases);
}

// A refused option is named on standard error as given, with what it takes; what was
// said of the arguments before it stays.
TEST(Options, RefusedOptionSaysWhatItTakes)
{
    const SaidCase cases[] = {
        {{"--timeout", "0", "x"},
         bad,
         {"--timeout '0': --timeout takes milliseconds from 1 to 600000, in digits only"}},
        {{"--TIMEOUT", "1e3", "x"},
         bad,
         {"--TIMEOUT '1e3': --timeout takes milliseconds from 1 to 600000, in digits only"}},
        {{"x", "--timeout"},
         bad,
         {"--timeout comes last, without its value: it takes milliseconds from 1 to 600000, "
          "in digits only"}},
        {{"-p", "9", "x"}, bad, {"-p '9': -p takes a port number from 0 to 8"}},
        {{"-P", "-1"}, bad, {"-P '-1': -p takes a port number from 0 to 8"}},
        {{"x", "-p"},
         bad,
         {"-p comes last, without its value: it takes a port number from 0 to 8"}},
        {{"-b", "1200", "x"},
         bad_speed,
         {"-b '1200': -b takes a speed of 2400, 4800, 9600 or 19200 bits per second, written "
          "exactly so"}},
        {{"-b", "9600 "},
         bad_speed,
         {"-b '9600 ': -b takes a speed of 2400, 4800, 9600 or 19200 bits per second, written "
          "exactly so"}},
        {{"x", "-B"},
         bad,
         {"-B comes last, without its value: it takes a speed of 2400, 4800, 9600 or 19200 bits "
          "per second, written exactly so"}},
        {{"x", "-f"}, bad, {"-f comes last, without its value: it takes the path of a data file"}},
        {{"x", "-d"},
         bad,
         {"-d comes last, without its value: it takes the path of a serial device"}},
        {{"-x", "--timeout", "0"},
         bad,
         {"'-x" + not_option,
          "--timeout '0': --timeout takes milliseconds from 1 to 600000, in digits only"}},
    };
    expect_said(cases);
}

TEST(Options, RefusedOptionStopsBeforeLaterArguments)
{
    RunSettings s;
    ASSERT_EQ(parse({"-b", "300", "-p", "5", "x"}, s), bad_speed);
    EXPECT_EQ(s.port_number, 1u);
    EXPECT_FALSE(s.has_command_name);
}

}  // namespace
}  // namespace talvo
