// Command-line options and the usage text.
#pragma once

#include <string>
#include <vector>

#include "cli/settings.h"

namespace talvo {

enum class ParseOutcome {
    ok,             // all arguments accepted, a command name among them
    bad_format,     // "Illegal paramter format:" (a missing value, a bad port number)
    bad_speed,      // "Illegal parameter format:" (a speed that is not one of the four)
    no_name,        // options but no command name, or an empty one
    help,           // -h or --help
    list_ports,     // --list-ports
    version,        // --version
    list_commands,  // --list-commands
    check,          // --check
};

// Reads the arguments into s, from the first after the program name, and stops at
// the first one that is refused or that acts at once (-h, --list-ports, --version,
// --list-commands, --check).
// Prints nothing; when notes is given, it receives a line for each argument that
// was probably not meant as it is taken: something like an option that is none,
// taken as the command name, and a command name that a later argument replaced.
ParseOutcome parse_options(int argc, const char* const* argv, RunSettings& s,
                           std::vector<std::string>* notes = nullptr);

// Parses into the run settings. Notes go to standard error. On a refused option
// prints its message and the usage text and ends the process with status 1; the
// options that act at once do so and end it with status 0.
void _parse_args(int argc, const char* const* argv);

// Prints the usage text.
void _usage();

}  // namespace talvo
