// The exit statuses of a run, in one table: what --exit-status gives each outcome of
// the command stage, and the statuses of set-up and of the end that hold with it too.
#pragma once

#include <string>
#include <vector>

namespace talvo {

struct ExitStatus {
    int status;
    // What _run_command returned, for the statuses that --exit-status gives an outcome
    // of the command stage; none for the statuses of set-up and of the end of the run.
    std::vector<int> outcomes;
    // What the status tells, in the words that every table of statuses in the
    // documents (README, guide, manual) uses for it: each of them, lower case, with
    // "set up" and "time out" for set-up and time-out.
    std::vector<std::string> words;
};

// Every status that a run with --exit-status may end with, in number order.
const std::vector<ExitStatus>& exit_statuses();

// The status that --exit-status gives an outcome of the command stage.
int outcome_exit_status(int outcome);

}  // namespace talvo
