// Commands from the data file: find the named line, turn its tokens into the frame,
// run the exchange and report the outcome.
#pragma once

#include <cstdio>

namespace talvo {

constexpr int DATA_FILE_READ_LIMIT = 10000;  // only this much of the file is looked at

// What became of a command that was not answered: not in the data file, or sent in
// immediate mode. Every other outcome is the answer's result (AnswerResult, 0 to 9).
constexpr int COMMAND_NOT_FOUND = -1;
constexpr int COMMAND_SENT = -2;

// Looks up name (already lowercased) in the open data file, sends its frame, awaits
// the answer unless immediate, and prints the outcome. Returns that outcome.
int _run_command(std::FILE* data_file, const char* name);

}  // namespace talvo
