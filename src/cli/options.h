// Command-line options and the usage text: the reading of the arguments only. What
// the options that act at once do is in cli/actions.h.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"

namespace talvo {

enum class ParseOutcome {
    ok,             // all arguments accepted, a command name among them
    bad_format,     // "Illegal paramter format:" (a missing value, a bad port number)
    bad_speed,      // "Illegal parameter format:" (a speed that is not one of the four)
    no_name,        // options but no command name, or an empty one
    help,           // -h or --help (and /? on Windows)
    list_ports,     // --list-ports
    version,        // --version
    list_commands,  // --list-commands
    check,          // --check
};

// Reads the arguments into s, from the first after the program name, and stops at
// the first one that is refused or that acts at once (-h, --help, /? on Windows,
// --list-ports, --version). --list-commands and --check act after the whole command
// line is read (the later of them, when both are given), with every -f and -q in it.
// Prints nothing; when said is given, it receives a line for standard error for each
// argument that was probably not meant as it is taken (something like an option
// that is none, taken as the command name; a command name that a later argument
// replaced, or that is not run beside --check; a -p value that is no number), and,
// when an option is refused, one naming it and what it takes.
ParseOutcome parse_options(int argc, const char* const* argv, RunSettings& s,
                           std::vector<std::string>* said = nullptr);

// Parses into the run settings; what parse_options has to say goes to standard
// error. On a refused option, or without a command name, prints the message and the
// usage text and ends the process with status 1. Returns ok, or the option that acts
// at once.
ParseOutcome _parse_args(int argc, const char* const* argv);

// Prints the usage text.
void _usage();

// An option as the command line knows it, for the lists that name the options.
struct OptionName {
    std::string name;  // lower case, as compared
    bool takes_value;  // the next argument is its value
};

// Every option, in the order of the usage text (those without a piece of it last).
std::vector<OptionName> option_names();

}  // namespace talvo
