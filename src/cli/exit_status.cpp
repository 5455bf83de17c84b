#include "cli/exit_status.h"

#include "cli/run_command.h"
#include "protocol/answer.h"

namespace talvo {

const std::vector<ExitStatus>& exit_statuses()
{
    static const std::vector<ExitStatus> table = {
        {0, {ANSWER_OK, ANSWER_NO_DATA, COMMAND_SENT}, {"success", "-i"}},
        {1, {}, {"set up"}},  // the run stopped before the command stage
        {2, {COMMAND_NOT_FOUND}, {"not in the data file"}},
        {3, {ANSWER_TIMEOUT}, {"time out"}},
        {4, {ANSWER_INVALID_COMMAND}, {"rejected"}},
        // The codes that reception never returns are reported as an unknown answer:
        // not a success, and nearest to a broken one.
        {5,
         {ANSWER_BROKEN, ANSWER_PROM_WRITE_ERROR, ANSWER_FIELD_OUT_OF_RANGE, ANSWER_ABORTED,
          ANSWER_UNKNOWN_ERROR},
         {"broken"}},
        {6, {ANSWER_BAD_CHECKSUM}, {"checksum"}},
        {7, {COMMAND_NOT_WRITTEN}, {"frame", "written"}},
        // Lost standard output, or a failed close of the data file (-1): with or without
        // --exit-status, whatever the outcome.
        {255, {}, {"output", "data file"}},
    };
    return table;
}

int outcome_exit_status(int outcome)
{
    for (const ExitStatus& row : exit_statuses()) {
        for (const int listed : row.outcomes) {
            if (listed == outcome) return row.status;
        }
    }
    return 5;  // no outcome of the command stage is missing from the table
}

}  // namespace talvo
