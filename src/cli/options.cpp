#include "cli/options.h"

#include <cstdio>
#include <string>

#include "base/diagnostics.h"
#include "base/lowercase.h"

namespace talvo {

namespace {

constexpr unsigned HIGHEST_PORT = 8;             // -p: COM1 to COM8, and 0
constexpr unsigned LONGEST_TIMEOUT_MS = 600000;  // --timeout: ten minutes

// Option names match without regard to case: -P works like -p.
bool is_option(const char* arg, const char* name)
{
    for (; *arg != '\0' && *name != '\0'; ++arg, ++name) {
        if (ascii_lower(*arg) != *name) return false;
    }
    return *arg == '\0' && *name == '\0';
}

// A port number is read like a C integer (leading white space, one sign, digits up to
// the first other character, no digits give 0) and accepted from 0 to 8. Anything
// negative or larger, however many digits it has, is refused. `whole` tells whether
// the text was a number through to its end, digits and all.
bool read_port_number(const char* text, unsigned& port, bool& whole)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    const char* const digits = text;
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > HIGHEST_PORT) return false;  // stop before the digits can overflow
    }
    if (negative && value != 0) return false;
    port = value;
    whole = text != digits && *text == '\0';
    return true;
}

// An answer deadline: a whole number of milliseconds from 1 to 600000, digits only.
bool read_timeout(const char* text, unsigned& timeout_ms)
{
    if (*text == '\0') return false;
    unsigned value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > LONGEST_TIMEOUT_MS) return false;  // stop before the digits can overflow
    }
    if (value == 0) return false;
    timeout_ms = value;
    return true;
}

// The speed exactly as one of LINE_SPEEDS is written: "09600" is none.
bool read_speed(const char* text, int& speed)
{
    for (const int known : LINE_SPEEDS) {
        if (std::to_string(known) == text) {
            speed = known;
            return true;
        }
    }
    return false;
}

// What an option does with its value (nullptr for an option without one): ok to go
// on, anything else ends the parsing with that outcome (or, for --check and
// --list-commands, ends it once every argument is read).
using OptionAction = ParseOutcome (*)(const char* value, RunSettings& s);

// What an option's value must be, for the line that refuses it.
using ValueText = std::string (*)();

// What is said of a value that was accepted but may not be read as it was meant
// (empty: nothing).
using ValueNote = std::string (*)(const char* value);

struct OptionRow {
    const char* name;   // lower case
    ValueText takes;    // nullptr: no value; else the next argument is its value,
                        // whatever it looks like
    const char* usage;  // its piece of the usage text, nullptr for none
    OptionAction act;
    ValueNote note = nullptr;
};

ParseOutcome set_port(const char* value, RunSettings& s)
{
    bool whole = false;
    if (!read_port_number(value, s.port_number, whole)) return ParseOutcome::bad_format;
    s.use_device = false;  // the later of -p and -d wins
    return ParseOutcome::ok;
}

// -p abc runs on port 0 as written: the reading is said, so that nobody wonders why.
std::string port_number_note(const char* value)
{
    unsigned port = 0;
    bool whole = false;
    if (!read_port_number(value, port, whole) || whole) return "";
    return std::string("'") + value + "' is not a number; it is read as " + std::to_string(port);
}

ParseOutcome set_device(const char* value, RunSettings& s)
{
    s.device = value;
    s.use_device = true;
    return ParseOutcome::ok;
}

ParseOutcome set_speed(const char* value, RunSettings& s)
{
    if (!read_speed(value, s.speed)) return ParseOutcome::bad_speed;
    s.speed_given = true;
    return ParseOutcome::ok;
}

ParseOutcome set_data_file(const char* value, RunSettings& s)
{
    s.data_file = value;
    return ParseOutcome::ok;
}

ParseOutcome set_timeout(const char* value, RunSettings& s)
{
    return read_timeout(value, s.timeout_ms) ? ParseOutcome::ok : ParseOutcome::bad_format;
}

ParseOutcome set_quiet(const char*, RunSettings& s)
{
    s.quiet = true;
    return ParseOutcome::ok;
}

ParseOutcome set_immediate(const char*, RunSettings& s)
{
    s.immediate = true;
    return ParseOutcome::ok;
}

ParseOutcome set_exit_status(const char*, RunSettings& s)
{
    s.exit_status = true;
    return ParseOutcome::ok;
}

ParseOutcome help(const char*, RunSettings&)
{
    return ParseOutcome::help;
}

ParseOutcome list_ports(const char*, RunSettings&)
{
    return ParseOutcome::list_ports;
}

ParseOutcome version(const char*, RunSettings&)
{
    return ParseOutcome::version;
}

ParseOutcome list_commands(const char*, RunSettings&)
{
    return ParseOutcome::list_commands;
}

ParseOutcome check(const char*, RunSettings&)
{
    return ParseOutcome::check;
}

std::string port_number_text()
{
    return "a port number from 0 to " + std::to_string(HIGHEST_PORT);
}

std::string device_text()
{
    return "the path of a serial device";
}

std::string speed_text()
{
    std::string text = "a speed of ";
    const std::size_t count = sizeof LINE_SPEEDS / sizeof LINE_SPEEDS[0];
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) text += k + 1 == count ? " or " : ", ";
        text += std::to_string(LINE_SPEEDS[k]);
    }
    return text + " bits per second, written exactly so";
}

std::string data_file_text()
{
    return "the path of a data file";
}

std::string timeout_text()
{
    return "milliseconds from 1 to " + std::to_string(LONGEST_TIMEOUT_MS) + ", in digits only";
}

// Every option, in the order of the usage text: a new one is a row here, and the
// manual page, the completion and their tests name it too (tests/unit/option_lists_test.cpp
// compares them with this table).
const OptionRow option_rows[] = {
    {"-p", port_number_text,
     "   -p <portnum> : use COM<portnum> for communication       default: 1\n", set_port,
     port_number_note},
    {"-d", device_text, "   -d <device> : use the serial device <device> instead of COM<portnum>\n",
     set_device},
    {"-b", speed_text,
     "   -b <speed> : communication speed [2400,4800,9600,19200] default: 19200\n", set_speed},
    {"-f", data_file_text,
     "   -f <file> : take commands from <file>                   default: talvo_cmd.dat\n",
     set_data_file},
    {"-q", nullptr, "   -q : quiet mode, only print error messages\n", set_quiet},
    {"-i", nullptr, "   -i : exit immediatly, do not wait for answer\n", set_immediate},
    {"--timeout", timeout_text,
     "   --timeout <ms> : wait <ms> milliseconds for the answer  default: 3000\n", set_timeout},
    {"--exit-status", nullptr, "   --exit-status : the exit status tells the outcome\n",
     set_exit_status},
    {"--list-ports", nullptr, "   --list-ports : list the serial ports of this machine\n",
     list_ports},
    {"--list-commands", nullptr, "   --list-commands : list the command names of the data file\n",
     list_commands},
    {"--check", nullptr, "   --check : check the data file and show each command's frame\n", check},
    {"--version", nullptr, "   --version : print the version\n", version},
    {"-h", nullptr, nullptr, help},
    {"--help", nullptr, nullptr, help},
#ifdef _WIN32
    {"/?", nullptr, nullptr, help},  // the help word of Windows programs
#endif
};

const OptionRow* find_option(const char* arg)
{
    for (const OptionRow& row : option_rows) {
        if (is_option(arg, row.name)) return &row;
    }
    return nullptr;
}

// --check and --list-commands look at the data file in force once the whole command
// line is read, so that a -f or -q after them counts and a malformed option anywhere
// is refused. The other options that end the parsing act where they stand.
bool acts_after_all_arguments(ParseOutcome outcome)
{
    return outcome == ParseOutcome::check || outcome == ParseOutcome::list_commands;
}

}  // namespace

ParseOutcome parse_options(int argc, const char* const* argv, RunSettings& s,
                           std::vector<std::string>* said)
{
    ParseOutcome at_end = ParseOutcome::ok;  // --check or --list-commands, when given
    const char* at_end_arg = nullptr;        // as given
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const OptionRow* option = find_option(arg);
        if (option == nullptr) {
            // Not an option: the command name, the last one winning. A word that looks
            // like an option (a misspelled --timout) is taken too, but said; and so is
            // a name that this one replaces, whatever this one looks like.
            if (said != nullptr && arg[0] == '-') {
                said->push_back(std::string("'") + arg +
                                "' is not an option; it is taken as the command name");
            }
            if (said != nullptr && s.has_command_name) {
                said->push_back("the command name '" + s.command_name +
                                "' is replaced by the later argument '" + arg + "'");
            }
            s.command_name = arg;
            s.has_command_name = true;
            continue;
        }
        const char* value = nullptr;
        if (option->takes != nullptr) {
            if (i + 1 >= argc) {
                if (said != nullptr) {
                    said->push_back(std::string(arg) + " comes last, without its value: it takes " +
                                    option->takes());
                }
                return ParseOutcome::bad_format;
            }
            value = argv[++i];
        }
        const ParseOutcome outcome = option->act(value, s);
        if (said != nullptr && value != nullptr && outcome != ParseOutcome::ok) {
            said->push_back(std::string(arg) + " '" + value + "': " + option->name + " takes " +
                            option->takes());
        }
        if (said != nullptr && outcome == ParseOutcome::ok && option->note != nullptr) {
            const std::string note = option->note(value);
            if (!note.empty()) said->push_back(std::string(arg) + " '" + value + "': " + note);
        }
        if (acts_after_all_arguments(outcome)) {
            if (said != nullptr && at_end_arg != nullptr) {
                said->push_back(std::string("'") + arg + "' replaces the earlier '" + at_end_arg +
                                "'");
            }
            at_end = outcome;
            at_end_arg = arg;
            continue;
        }
        if (outcome != ParseOutcome::ok) return outcome;
    }
    if (at_end != ParseOutcome::ok) {
        if (said != nullptr && s.has_command_name) {
            said->push_back("the command name '" + s.command_name + "' is not run: " + at_end_arg +
                            " only reads the data file");
        }
        return at_end;
    }
    // An empty name would match every line of the data file: it names nothing.
    return s.has_command_name && !s.command_name.empty() ? ParseOutcome::ok : ParseOutcome::no_name;
}

void _usage()
{
    std::fputs(
        "Usage:\n\n"
        "talvo_cmd [-p <portnum>] [-b <speed>] [-q] [-i] [-f <file>] <command name>\n\n",
        stdout);
    for (const OptionRow& row : option_rows) {
        if (row.usage != nullptr) std::fputs(row.usage, stdout);
    }
    std::fputs("\n", stdout);
}

std::vector<OptionName> option_names()
{
    std::vector<OptionName> names;
    for (const OptionRow& row : option_rows) names.push_back({row.name, row.takes != nullptr});
    return names;
}

ParseOutcome _parse_args(int argc, const char* const* argv)
{
    std::vector<std::string> said;
    const ParseOutcome outcome = parse_options(argc, argv, settings, &said);
    for (const std::string& line : said) diagnose("%s", line.c_str());
    switch (outcome) {
    case ParseOutcome::bad_format: std::fputs("Illegal paramter format:\n", stdout); break;
    case ParseOutcome::bad_speed: std::fputs("Illegal parameter format:\n", stdout); break;
    case ParseOutcome::no_name: std::fputs("Error: no command name given!\n", stdout); break;
    default: return outcome;
    }
    _usage();
    end_run(1);
}

}  // namespace talvo
