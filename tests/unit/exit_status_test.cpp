// The status that --exit-status gives each outcome of the command stage.

#include <gtest/gtest.h>

#include "cli/exit_status.h"
#include "cli/run_command.h"
#include "protocol/answer.h"

namespace talvo {
namespace {

TEST(ExitStatus, EachOutcome)
{
    const struct {
        int outcome;
        int status;
    } cases[] = {
        {ANSWER_OK, 0},
        {ANSWER_NO_DATA, 0},
        {COMMAND_SENT, 0},
        {COMMAND_NOT_FOUND, 2},
        {ANSWER_TIMEOUT, 3},
        {ANSWER_INVALID_COMMAND, 4},
        {ANSWER_BROKEN, 5},
        {ANSWER_BAD_CHECKSUM, 6},
        {COMMAND_NOT_WRITTEN, 7},
        {ANSWER_PROM_WRITE_ERROR, 5},
        {ANSWER_ABORTED, 5},
        {ANSWER_FIELD_OUT_OF_RANGE, 5},
        {ANSWER_UNKNOWN_ERROR, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        EXPECT_EQ(outcome_exit_status(c.outcome), c.status);
    }
}

}  // namespace
}  // namespace talvo
