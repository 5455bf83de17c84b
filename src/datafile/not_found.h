// Why a command is not in the data file, where the file itself tells: a line that
// begins with the name exists, but the lookup never examines it.
#pragma once

#include <cstdio>

namespace talvo {

// Looks at the open data file (up to its first MiB) for a line that begins with the
// lowercased name, and says on standard error why the lookup passed it by. Says
// nothing when no such line exists.
void explain_not_found(std::FILE* file, const char* path, const char* name);

}  // namespace talvo
