// Finding a command's line in the data file: the first line, not a comment, that
// begins with the name.
#pragma once

#include "datafile/data_text.h"
#include "datafile/lines.h"

namespace talvo {

// Looks up name (already lowercased) in text; on success `found` is its line.
bool find_command_line(DataText& text, const char* name, DataLine& found);

}  // namespace talvo
