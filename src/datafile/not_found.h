// Why a command is not in the data file, where the file itself tells: a line that
// begins with the name exists, but the lookup never examines it (or never matches it);
// or the file gives the lookup no command line at all. And the same reasons for the
// lines that --list-commands leaves out.
#pragma once

#include <cstdio>

namespace talvo {

// Looks at the open data file for a line that begins with the lowercased name, and
// says on standard error why the lookup passed it by, with the cause that --check
// gives for that line. With no such line, says so only of a file that is UTF-16, empty
// or holds no command line that the lookup reads.
void explain_not_found(std::FILE* file, const char* path, const char* name);

// Says on standard error why command lines of the open data file are not read, with
// the reasons that a run gives for a name not found: the first line of each cause.
void explain_unlisted(std::FILE* file, const char* path);

}  // namespace talvo
