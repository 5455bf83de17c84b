// What the options that act at once do (-h, --list-ports, --version,
// --list-commands, --check), and the opening of the data file in force that the
// run shares with them.
#pragma once

#include <cstdio>

#include "cli/options.h"

namespace talvo {

// Opens the data file of the run settings; when it cannot be opened, prints
// "Error: datafile '<file>' not found." (the reason is on standard error already)
// and returns nullptr.
std::FILE* open_data_file_in_force();

// Does what the option that parsing stopped at asks; returns the exit status.
int act_at_once(ParseOutcome option);

}  // namespace talvo
