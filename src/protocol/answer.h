// The phone's answer: reception into a 260-byte ring, the deadline (three seconds
// unless --timeout says otherwise), and the checks that classify a complete frame.
#pragma once

#include <cstdint>

namespace talvo {

constexpr int ANSWER_BUFFER_SIZE = 260;

// A well-formed answer carries the marker at index 4 and its status at index 5.
constexpr int ANSWER_MARKER_INDEX = 4;
constexpr int ANSWER_STATUS_INDEX = 5;
constexpr std::uint8_t ANSWER_MARKER = 0x01;
constexpr std::uint8_t STATUS_REJECTED = 0x45;  // 'E': the phone refused the command
constexpr std::uint8_t STATUS_NO_DATA = 0x76;   // 'v', with L = 4: the field holds no data
// Any other status is success.

struct AnswerBuffer {
    std::uint8_t bytes[ANSWER_BUFFER_SIZE] = {};
    int write_position = 0;      // wraps to 0 after 259
    int expected_end_index = 0;  // L + 3 once the length byte has been stored
};

using AnswerResult = int;

enum : AnswerResult {
    ANSWER_OK = 0,
    ANSWER_TIMEOUT = 1,
    ANSWER_PROM_WRITE_ERROR = 2,
    ANSWER_INVALID_COMMAND = 3,
    ANSWER_FIELD_OUT_OF_RANGE = 4,
    ANSWER_BROKEN = 5,
    ANSWER_BAD_CHECKSUM = 6,
    ANSWER_NO_DATA = 7,
    ANSWER_ABORTED = 8,
    ANSWER_UNKNOWN_ERROR = 9,
};

// Description of each code, in code order. No operation prints them: they describe
// the codes; the console messages are the command runner's.
extern const char* const answer_result_text[10];

// The answer of this run.
extern AnswerBuffer answer_buffer;

// Receives the answer (trace unless quiet) and judges it. Still reads when exactly
// settings.timeout_ms have passed since its first clock reading, gives up after.
// Returns ANSWER_TIMEOUT, or what _check_answer says of the complete frame: never
// codes 2, 4, 8 or 9.
AnswerResult _get_answer();

// Judges the buffer's current contents: ANSWER_OK, ANSWER_INVALID_COMMAND,
// ANSWER_BROKEN, ANSWER_BAD_CHECKSUM or ANSWER_NO_DATA.
AnswerResult _check_answer();

}  // namespace talvo
