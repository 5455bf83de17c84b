// The data file as the lookup reads it, shown whole: the names it holds, the frame
// each command line sends, and what in the file does not do what it seems to.
#pragma once

#include <cstdio>

namespace talvo {

// Prints the command names that the lookup sees, in file order, each once, one a line;
// then, on standard error, why lines that hold a command are not among them, naming the
// data file in force.
void _list_commands(std::FILE* data_file);

// Prints, for every command line, "<path>:<line>: <name>: <frame as sent>", then each
// problem of that line as "<path>:<line>: <name>: <what is wrong>" (and what is worth
// knowing as "<path>:<line>: <name>: note: <text>"), problems of the whole file as
// "<path>: <what is wrong>"; last "<n> commands, <m> problems". Returns the exit
// status: 0 without problems, 1 with.
int _check_data_file(std::FILE* data_file, const char* path);

}  // namespace talvo
