// Finding a command's line in the data file: the first line, not a comment, that
// begins with the name.
#pragma once

#include "datafile/data_text.h"
#include "datafile/lines.h"

namespace talvo {

// Looks up name (already lowercased) in text; on success `found` is its line.
bool find_command_line(DataText& text, const char* name, DataLine& found);

// The name is a prefix of the line, so it also finds a longer word (`read` finds
// `readall`): says so on standard error when it did. The frame is still that line's.
void note_longer_word(const DataLine& found, const char* name);

}  // namespace talvo
