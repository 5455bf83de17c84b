#include "cli/exit_status.h"

#include "cli/run_command.h"
#include "protocol/answer.h"

namespace talvo {

int outcome_exit_status(int outcome)
{
    switch (outcome) {
    case COMMAND_SENT:
    case ANSWER_OK:
    case ANSWER_NO_DATA: return 0;
    case COMMAND_NOT_FOUND: return 2;
    case ANSWER_TIMEOUT: return 3;
    case ANSWER_INVALID_COMMAND: return 4;
    case ANSWER_BAD_CHECKSUM: return 6;
    case COMMAND_NOT_WRITTEN: return 7;
    // The codes that reception never returns are reported as an unknown answer: not
    // a success, and nearest to a broken one.
    default: return 5;
    }
}

}  // namespace talvo
