// The exit status that --exit-status gives each outcome of the command stage.
#pragma once

namespace talvo {

// outcome: what _run_command returned. 0 success (or sent with -i), 2 not in the data
// file, 3 time-out, 4 rejected, 5 broken, 6 wrong checksum, 7 the frame could not
// be written.
int outcome_exit_status(int outcome);

}  // namespace talvo
