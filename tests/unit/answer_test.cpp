// Answer reception and judging, driven by the scripted port and clock: the trace, the
// result codes, the order of the checks and the three-second deadline.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "expected.h"
#include "fake_serial.h"
#include "protocol/answer.h"

namespace talvo {
namespace {

using namespace talvo::test;

// first followed by second. (Room is made first: GCC 12 warns wrongly of array bounds
// when insert grows a small vector.)
Bytes then(Bytes first, const Bytes& second)
{
    first.reserve(first.size() + second.size());
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes with_byte(Bytes f, std::size_t index, std::uint8_t value)
{
    f[index] = value;
    return f;
}

// The answer trace of bytes, without the line end that a complete frame brings.
std::string trace_of(const Bytes& bytes)
{
    return "answer: " + hex_trace(bytes);
}

struct Received {
    AnswerResult result;
    std::string printed;
};

Received receive(const Bytes& bytes, bool quiet = false)
{
    fake::start_run().quiet = quiet;
    fake::arrive(3, bytes);
    const AnswerResult result = _get_answer();
    return {result, fake::run_output()};
}

struct AnswerCase {
    const char* what;
    Bytes bytes;
    AnswerResult result;
};

const Bytes ok_frame = frame({0x10, 0x20, 0x01, 0x00});

const AnswerCase answer_cases[] = {
    {"success", ok_frame, ANSWER_OK},
    {"status E rejects", frame({0x10, 0x20, 0x01, 0x45}), ANSWER_INVALID_COMMAND},
    {"status E with a longer payload", frame({0x10, 0x20, 0x01, 0x45, 0x99}),
     ANSWER_INVALID_COMMAND},
    {"status v with L = 4 is no data", frame({0x10, 0x20, 0x01, 0x76}), ANSWER_NO_DATA},
    {"status v with L = 5 is success", frame({0x10, 0x20, 0x01, 0x76, 0x00}), ANSWER_OK},
    {"wrong checksum", with_byte(ok_frame, 6, 0x00), ANSWER_BAD_CHECKSUM},
    {"wrong byte 4 is tested before the checksum", with_byte(with_byte(ok_frame, 4, 0x07), 6, 0x00),
     ANSWER_BROKEN},
    {"wrong byte 4 with its checksum right", frame({0x10, 0x20, 0x00, 0x00}), ANSWER_BROKEN},
    {"wrong start byte, end byte in place", with_byte(ok_frame, 0, 0x55), ANSWER_BROKEN},
    {"0x03 as the very first byte", Bytes{0x03}, ANSWER_BROKEN},
    {"L = 1: byte 4 is the end byte", frame({0x10}), ANSWER_BROKEN},
    {"L = 2: byte 4 is the checksum", frame({0x10, 0x20}), ANSWER_BROKEN},
    {"a 0x03 before the end index is payload", frame({0x03, 0x03, 0x01, 0x00, 0x03}), ANSWER_OK},
};

TEST(Answer, ResultTable)
{
    for (const AnswerCase& c : answer_cases) {
        SCOPED_TRACE(c.what);
        const Received r = receive(c.bytes);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.printed, trace_of(c.bytes) + "\n");
        EXPECT_EQ(answer_buffer.write_position, 0);
    }
}

TEST(Answer, QuietPrintsNothing)
{
    EXPECT_EQ(receive(ok_frame, true).printed, "");
    EXPECT_EQ(receive(Bytes{0x02, 0x04}, true).printed, "");
}

TEST(Answer, SilenceTimesOutWithoutOutput)
{
    const Received r = receive({});
    EXPECT_EQ(r.result, ANSWER_TIMEOUT);
    EXPECT_EQ(r.printed, "");
}

TEST(Answer, PartialAnswerLeavesItsTraceOpen)
{
    const Received r = receive({0x02, 0x04, 0x10});
    EXPECT_EQ(r.result, ANSWER_TIMEOUT);
    EXPECT_EQ(r.printed, "answer: 02 04 10 ");
    EXPECT_EQ(answer_buffer.write_position, 3);
}

// A port that is lost (a network port whose server closed the connection) can bring
// no answer: the wait ends at once, a time-out.
TEST(Answer, LostPortEndsTheWait)
{
    fake::start_run();
    fake::serial.lost = true;
    EXPECT_EQ(_get_answer(), ANSWER_TIMEOUT);
    EXPECT_EQ(fake::run_output(), "");
    EXPECT_LT(fake::serial.now_ms - fake::serial.start_ms, 100u);
}

// The clock moves 1 ms per empty read: the last byte arrives exactly at the deadline
// or one millisecond after it.
Received end_byte_at(std::uint64_t elapsed_ms, unsigned deadline_ms)
{
    fake::start_run().timeout_ms = deadline_ms;
    fake::serial.empty_read_ms = 1;
    fake::arrive(0, Bytes(ok_frame.begin(), ok_frame.end() - 1));
    fake::arrive(elapsed_ms, {0x03});
    const AnswerResult result = _get_answer();
    return {result, fake::run_output()};
}

// Three seconds by default; --timeout moves the deadline and keeps it as strict.
TEST(Answer, DeadlineIsStrict)
{
    EXPECT_EQ(RunSettings{}.timeout_ms, 3000u);
    for (const unsigned deadline : {3000u, 1u, 200u, 600000u}) {
        SCOPED_TRACE(deadline);
        EXPECT_EQ(end_byte_at(deadline, deadline).result, ANSWER_OK);
        EXPECT_EQ(fake::serial.last_read_elapsed_ms, deadline);

        const Received late = end_byte_at(deadline + 1, deadline);
        EXPECT_EQ(late.result, ANSWER_TIMEOUT);
        EXPECT_EQ(fake::serial.last_read_elapsed_ms, deadline);  // no read once it has passed
        EXPECT_EQ(fake::unread(), 1u);
    }
}

TEST(Answer, BytesAfterTheEndByteStayUnread)
{
    Bytes stream = ok_frame;
    stream.insert(stream.end(), {0xaa, 0xbb, 0xcc});
    EXPECT_EQ(receive(stream).result, ANSWER_OK);
    EXPECT_EQ(fake::unread(), 3u);
}

TEST(Answer, SingleLeadingZeroIsShownButNotStored)
{
    const Bytes stream = then({0x00}, ok_frame);
    const Received r = receive(stream);
    EXPECT_EQ(r.result, ANSWER_OK);
    EXPECT_EQ(r.printed, trace_of(stream) + "\n");
}

TEST(Answer, OnlyTheFirstByteMayBeALeadingZero)
{
    // 00 00 02 ..: the second zero is stored at index 0 and the frame is misread.
    const Bytes stream = then({0x00, 0x00}, ok_frame);
    EXPECT_EQ(receive(stream).result, ANSWER_TIMEOUT);
}

TEST(Answer, EndlessBytesWrapTheBufferUntilTheDeadline)
{
    const Received r = receive(Bytes(600, 0x55));
    EXPECT_EQ(r.result, ANSWER_TIMEOUT);
    // "answer: " again at each wrap, on the same line.
    std::string expected;
    for (int pass = 0; pass < 3; ++pass) expected += trace_of(Bytes(pass < 2 ? 260 : 80, 0x55));
    EXPECT_EQ(r.printed, expected);
    EXPECT_EQ(answer_buffer.write_position, 80);
}

TEST(Answer, LaterPassThroughTheBufferCanComplete)
{
    const Bytes stream = then(Bytes(260, 0x55), ok_frame);
    const Received r = receive(stream);
    EXPECT_EQ(r.result, ANSWER_OK);
    EXPECT_EQ(r.printed, trace_of(Bytes(260, 0x55)) + trace_of(ok_frame) + "\n");
}

}  // namespace
}  // namespace talvo
