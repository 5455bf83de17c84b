#include "cli/options.h"

#include <cstdio>
#include <cstring>

#include "cli/banner.h"
#include "cli/diagnostics.h"
#include "cli/port_listing.h"
#include "datafile/check.h"
#include "datafile/data_text.h"
#include "datafile/lowercase.h"

namespace talvo {

namespace {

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
// negative or larger, however many digits it has, is refused.
bool read_port_number(const char* text, unsigned& port)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > 8) return false;  // stop before the digits can overflow
    }
    if (negative && value != 0) return false;
    port = value;
    return true;
}

// An answer deadline: a whole number of milliseconds from 1 to 600000, digits only.
bool read_timeout(const char* text, unsigned& timeout_ms)
{
    constexpr unsigned LONGEST_MS = 600000;
    if (*text == '\0') return false;
    unsigned value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > LONGEST_MS) return false;  // stop before the digits can overflow
    }
    if (value == 0) return false;
    timeout_ms = value;
    return true;
}

bool read_speed(const char* text, int& speed)
{
    static const int speeds[] = {2400, 4800, 9600, 19200};
    static const char* const names[] = {"2400", "4800", "9600", "19200"};
    for (int k = 0; k < 4; ++k) {
        if (std::strcmp(text, names[k]) == 0) {
            speed = speeds[k];
            return true;
        }
    }
    return false;
}

// What an option does with its value (nullptr for an option without one): ok to go
// on, anything else ends the parsing with that outcome.
using OptionAction = ParseOutcome (*)(const char* value, RunSettings& s);

struct OptionRow {
    const char* name;  // lower case
    bool takes_value;  // the next argument is its value, whatever it looks like
    OptionAction act;
};

ParseOutcome set_port(const char* value, RunSettings& s)
{
    if (!read_port_number(value, s.port_number)) return ParseOutcome::bad_format;
    s.use_device = false;  // the later of -p and -d wins
    return ParseOutcome::ok;
}

ParseOutcome set_device(const char* value, RunSettings& s)
{
    s.device = value;
    s.use_device = true;
    return ParseOutcome::ok;
}

ParseOutcome set_speed(const char* value, RunSettings& s)
{
    return read_speed(value, s.speed) ? ParseOutcome::ok : ParseOutcome::bad_speed;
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

// Every option: a new one is a row here and a piece of the usage text.
const OptionRow option_rows[] = {
    {"-p", true, set_port},
    {"-d", true, set_device},
    {"-b", true, set_speed},
    {"-f", true, set_data_file},
    {"-q", false, set_quiet},
    {"-i", false, set_immediate},
    {"--timeout", true, set_timeout},
    {"--exit-status", false, set_exit_status},
    {"-h", false, help},
    {"--help", false, help},
    {"--list-ports", false, list_ports},
    {"--list-commands", false, list_commands},
    {"--check", false, check},
    {"--version", false, version},
};

const OptionRow* find_option(const char* arg)
{
    for (const OptionRow& row : option_rows) {
        if (is_option(arg, row.name)) return &row;
    }
    return nullptr;
}

// --list-commands and --check: the data file in force, and nothing else, is opened.
int look_at_data_file(bool check)
{
    if (!settings.quiet) _banner();
    std::FILE* data_file = open_data_file(settings.data_file.c_str());
    if (data_file == nullptr) {
        std::printf("Error: datafile '%s' not found.\n", settings.data_file.c_str());
        return 1;
    }
    int status = 0;
    if (check) {
        status = _check_data_file(data_file, settings.data_file.c_str());
    } else {
        _list_commands(data_file);
    }
    std::fclose(data_file);
    return status;
}

}  // namespace

ParseOutcome parse_options(int argc, const char* const* argv, RunSettings& s,
                           std::vector<std::string>* notes)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const OptionRow* option = find_option(arg);
        if (option == nullptr) {
            // Not an option: the command name, the last one winning. A word that looks
            // like an option (a misspelled --timout) is taken too, but said.
            if (notes != nullptr && arg[0] == '-') {
                notes->push_back(std::string("'") + arg +
                                 "' is not an option; it is taken as the command name");
            }
            if (notes != nullptr && s.has_command_name) {
                notes->push_back("the command name '" + s.command_name +
                                 "' is replaced by the later argument '" + arg + "'");
            }
            s.command_name = arg;
            s.has_command_name = true;
            continue;
        }
        const char* value = nullptr;
        if (option->takes_value) {
            if (i + 1 >= argc) return ParseOutcome::bad_format;
            value = argv[++i];
        }
        const ParseOutcome outcome = option->act(value, s);
        if (outcome != ParseOutcome::ok) return outcome;
    }
    // An empty name would match every line of the data file: it names nothing.
    return s.has_command_name && !s.command_name.empty() ? ParseOutcome::ok : ParseOutcome::no_name;
}

void _usage()
{
    std::fputs(
        "Usage:\n\n"
        "talvo_cmd [-p <portnum>] [-b <speed>] [-q] [-i] [-f <file>] <command name>\n\n"
        "   -p <portnum> : use COM<portnum> for communication       default: 1\n"
        "   -d <device> : use the serial device <device> instead of COM<portnum>\n"
        "   -b <speed> : communication speed [2400,4800,9600,19200] default: 19200\n"
        "   -f <file> : take commands from <file>                   default: talvo_cmd.dat\n"
        "   -q : quiet mode, only print error messages\n"
        "   -i : exit immediatly, do not wait for answer\n"
        "   --timeout <ms> : wait <ms> milliseconds for the answer  default: 3000\n"
        "   --exit-status : the exit status tells the outcome\n"
        "   --list-ports : list the serial ports of this machine\n"
        "   --list-commands : list the command names of the data file\n"
        "   --check : check the data file and show each command's frame\n"
        "   --version : print the version\n"
        "\n",
        stdout);
}

void _parse_args(int argc, const char* const* argv)
{
    std::vector<std::string> notes;
    const ParseOutcome outcome = parse_options(argc, argv, settings, &notes);
    for (const std::string& note : notes) diagnose("%s", note.c_str());
    switch (outcome) {
    case ParseOutcome::ok: return;
    case ParseOutcome::help:
        _banner();
        _usage();
        end_run(0);
    case ParseOutcome::list_ports:
        if (!settings.quiet) _banner();
        _print_ports();
        end_run(0);
    case ParseOutcome::version: std::printf("talvo_cmd %s\n", TALVO_VERSION); end_run(0);
    case ParseOutcome::list_commands: end_run(look_at_data_file(false));
    case ParseOutcome::check: end_run(look_at_data_file(true));
    case ParseOutcome::bad_format: std::fputs("Illegal paramter format:\n", stdout); break;
    case ParseOutcome::bad_speed: std::fputs("Illegal parameter format:\n", stdout); break;
    case ParseOutcome::no_name: std::fputs("Error: no command name given!\n", stdout); break;
    }
    _usage();
    end_run(1);
}

}  // namespace talvo
