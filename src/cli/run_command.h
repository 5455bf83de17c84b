// One command from the data file, run: its frame sent, its answer awaited and the
// outcome printed.
#pragma once

#include <cstdio>

namespace talvo {

// What became of a command that was not answered: not in the data file, sent in
// immediate mode, or its frame could not be written (the answer is still awaited,
// as for any frame). Every other outcome is the answer's result (AnswerResult, 0 to 9).
constexpr int COMMAND_NOT_FOUND = -1;
constexpr int COMMAND_SENT = -2;
constexpr int COMMAND_NOT_WRITTEN = -3;

// Looks up name (already lowercased) in the open data file, sends its frame, awaits
// the answer unless immediate, and prints the outcome. Returns that outcome.
int _run_command(std::FILE* data_file, const char* name);

}  // namespace talvo
