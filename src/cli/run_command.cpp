// Running a command: lookup, frame, exchange, and the message for its outcome.

#include "cli/run_command.h"

#include <cstdio>

#include "base/settings.h"
#include "datafile/data_text.h"
#include "datafile/lookup.h"
#include "datafile/not_found.h"
#include "datafile/tokens.h"
#include "protocol/answer.h"
#include "protocol/frame.h"

namespace talvo {

namespace {

// Both ANSWER_OK and ANSWER_NO_DATA count as success, and only their message is silenced by
// settings.quiet; every error message is printed to standard output whatever quiet says, and any
// value not listed gets the default message.
void report(AnswerResult result)
{
    const char* message = nullptr;
    switch (result) {
    case ANSWER_OK:
    case ANSWER_NO_DATA:
        if (!settings.quiet) std::fputs("command finished successfully!\n", stdout);
        return;
    case ANSWER_TIMEOUT: message = "Error: time out!\n"; break;
    case ANSWER_INVALID_COMMAND: message = "Error: command rejected from phone!\n"; break;
    case ANSWER_BROKEN: message = "Error: answer from phone was broken!\n"; break;
    case ANSWER_BAD_CHECKSUM: message = "Error: checksum in answer was wrong!\n"; break;
    default: message = "Huh, unknown return code from _get_answer()!\n"; break;
    }
    std::fputs(message, stdout);
}

}  // namespace

// The whole data file is read into text before the lookup. On a miss, the error line comes first,
// then explain_not_found's reasons for that name in that file.
int _run_command(std::FILE* data_file, const char* name)
{
    DataText text;
    read_data_text(data_file, text);

    DataLine line{};
    if (!find_command_line(text, name, line)) {
        std::printf("Error: command '%s' not found!\n", name);
        explain_not_found(data_file, settings.data_file.c_str(), name);
        return COMMAND_NOT_FOUND;
    }
    note_longer_word(line, name);
    fill_frame(line.text);

    const bool written = _send_command();
    // In immediate mode no answer is awaited and nothing is reported, so only whether the frame
    // was written decides the result.
    if (settings.immediate) return written ? COMMAND_SENT : COMMAND_NOT_WRITTEN;
    const AnswerResult result = _get_answer();
    report(result);
    // The answer is awaited and reported even when the write failed, but the return then stays
    // COMMAND_NOT_WRITTEN, so a failed write outranks whatever answer came.
    return written ? result : COMMAND_NOT_WRITTEN;
}

}  // namespace talvo
