// Data-file lookup and tokens: which line a name finds, and the exact frame it sends.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/run_command.h"
#include "datafile/data_text.h"
#include "expected.h"
#include "fake_serial.h"
#include "protocol/frame.h"

namespace talvo {
namespace {

using test::Bytes;

// What one run left behind: the text printed through the fake run, and the bytes the fake serial
// port took.
struct RunOutput {
    std::string printed;
    Bytes sent;
};

// Runs the command name against a data file holding `content`, in immediate mode so
// that only the lookup and the frame are exercised.
RunOutput run(const std::string& content, const char* name)
{
    // start_run resets the fake run and port; quiet means a found command prints nothing, as the
    // lookup table expects, while TracesTheFrameAndReportsTheAnswer shows the trace a non-quiet
    // run prints.
    RunSettings& s = fake::start_run();
    s.quiet = true;
    s.immediate = true;
    std::FILE* file = std::tmpfile();
    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_NE(file, nullptr);
    // The stream is not rewound; it is handed to the lookup as it stands after the write.
    std::fwrite(content.data(), 1, content.size(), file);
    testing::internal::CaptureStderr();  // the reasons of "not found" are tested apart
    _run_command(file, name);
    (void)testing::internal::GetCapturedStderr();
    // Both results are copied out before the file is closed, and the port's bytes are read right
    // after the run.
    RunOutput out{fake::run_output(), fake::serial.written};
    std::fclose(file);
    return out;
}

struct LookupCase {
    // The label shown by SCOPED_TRACE when this case fails.
    const char* what;
    std::string content;
    const char* name;
    std::optional<Bytes> sent;  // nullopt: not found
};

// Named so that the table reads "not_found" where no frame may be sent.
const std::optional<Bytes> not_found = std::nullopt;

// Turned into std::string, a literal with an embedded zero byte would stop at it, so the zero is
// added as a char between two halves: with_nul("a", "b") is a, 0, b, three bytes.
std::string with_nul(const char* a, const char* b)
{
    return std::string(a) + '\0' + b;
}

// The checksum is the XOR of the bytes before it: readversion gets 02^03^10^20^30 = 01. In "token
// forms" 5 reads as 05, 0a1 as 0A, zz and 0x41 as 00, so the checksum is 02^04^05^0A = 09. In
// "name holding a blank" the bytes begin after the line's first word: "all" reads as 0A and 02 as
// the length, so 2 + 4 = 6 bytes are sent. In the 10000-byte cases, 9985 semicolons push read's CR
// to byte 10003; 9980 leave it at 9998.
const LookupCase lookup_cases[] = {
    {"plain line with placeholder", "readversion 02 03 10 20 30 xx 03\r\n", "readversion",
     Bytes{0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03}},
    {"file lowercased, XX placeholder", "ReadVersion 02 03 10 20 30 XX 03\r\n", "readversion",
     Bytes{0x02, 0x03, 0x10, 0x20, 0x30, 0x01, 0x03}},
    {"name is a prefix of a longer name", "readall 02 00 xx 03\r\nread 02 01 aa xx 03\r\n", "read",
     Bytes{0x02, 0x00, 0x02, 0x03}},
    {"first of two definitions", "r 02 00 xx 03\r\nr 02 01 aa xx 03\r\n", "r",
     Bytes{0x02, 0x00, 0x02, 0x03}},
    {"name holding a blank", "read all 02 00\r\n", "read all", Bytes{0x0a, 0x02, 0x00, 0, 0, 0}},
    {"empty name takes first non-comment line", "; c\r\n\r\nread 02 00 xx 03\r\n", "",
     Bytes{0, 0, 0, 0}},
    {"blank lines skipped", "\r\n\r\nread 02 00 xx 03\r\n", "read", Bytes{0x02, 0x00, 0x02, 0x03}},
    {"comment lines skipped",
     "#read 02 01 01 xx 03\r\n;read 02 01 02 xx 03\r\nread 02 00 xx 03\r\n", "read",
     Bytes{0x02, 0x00, 0x02, 0x03}},
    {"name starting with a comment character", "#read 02 00 xx 03\r\n", "#read", not_found},
    {"leading blanks never match", " read 02 00 xx 03\r\n", "read", not_found},
    {"only the name", "ping\r\n", "ping", Bytes{0, 0, 0, 0}},
    {"token forms", "t 02 04 5 0a1 zz 0x41 xx 03\r\n", "t",
     Bytes{0x02, 0x04, 0x05, 0x0a, 0x00, 0x00, 0x09, 0x03}},
    {"tabs and runs of blanks", "t\t02 \t 00\t\txx   03\r\n", "t", Bytes{0x02, 0x00, 0x02, 0x03}},
    {"5xx at the checksum place", "t 02 01 10 5xx 03\r\n", "t",
     Bytes{0x02, 0x01, 0x10, 0x16, 0x03}},
    {"placeholder before the checksum place", "read 02 03 10 xx 20 30 03\r\n", "read",
     Bytes{0x02, 0x03, 0x10, 0x00, 0x20, 0x30, 0x03}},
    {"placeholder after the checksum place", "read 02 01 10 20 xx 03\r\n", "read",
     Bytes{0x02, 0x01, 0x10, 0x33, 0x00}},
    {"L = 0", "z 02 00 xx 03\r\n", "z", Bytes{0x02, 0x00, 0x02, 0x03}},
    {"fewer bytes than L + 4", "s 02 03 10\r\n", "s", Bytes{0x02, 0x03, 0x10, 0, 0, 0, 0}},
    {"more bytes than L + 4", "m 02 00 xx 03 aa bb\r\n", "m", Bytes{0x02, 0x00, 0x02, 0x03}},
    {"LF-only file finds nothing", "read 02 00 xx 03\nread 02 00 xx 03\n", "read", not_found},
    {"last line without CR", "read 02 00 xx 03", "read", not_found},
    {"CR-only lines lose their first character", "a 02 00 xx 03\rread 02 00 xx 03\r", "ead",
     Bytes{0x02, 0x00, 0x02, 0x03}},
    {"CR-only: the intact name is gone", "a 02 00 xx 03\rread 02 00 xx 03\r", "read", not_found},
    {"zero byte inside a line ends the scan", with_nul("a", "b\r\nread 02 00 xx 03\r\n"), "read",
     not_found},
    {"zero byte after a CR is skipped", with_nul("a 01\r", "read 02 00 xx 03\r\n"), "read",
     Bytes{0x02, 0x00, 0x02, 0x03}},
    {"zero byte ends the lowercasing", with_nul("a\r", "READ 02 00 xx 03\r\n"), "read", not_found},
    {"empty file", "", "read", not_found},
    {"line reaching past byte 10000", std::string(9985, ';') + "\r\nread 02 00 xx 03\r\n", "read",
     not_found},
    {"line ending just inside byte 10000", std::string(9980, ';') + "\r\nread 02 00 xx 03\r\n",
     "read", Bytes{0x02, 0x00, 0x02, 0x03}},
    {"byte-order mark before the first name", "\xef\xbb\xbfread 02 00 xx 03\r\n", "read",
     Bytes{0x02, 0x00, 0x02, 0x03}},
    {"byte-order mark counts in the 10000 bytes",
     "\xef\xbb\xbf" + std::string(9979, ';') + "\r\nread 02 00 xx 03\r\n", "read", not_found},
    {"byte-order mark only at the very start", "a\r\n\xef\xbb\xbfread 02 00 xx 03\r\n", "read",
     not_found},
};

TEST(DataFile, LookupAndFrameTable)
{
    for (const LookupCase& c : lookup_cases) {
        SCOPED_TRACE(c.what);
        const RunOutput out = run(c.content, c.name);
        // A found name prints nothing, since the run is quiet, and the port gets exactly the
        // expected frame.
        if (c.sent) {
            EXPECT_EQ(out.printed, "");
            EXPECT_EQ(out.sent, *c.sent);
        } else {
            // A name that is not found prints the error on the run's output, and nothing reaches
            // the port.
            EXPECT_EQ(out.printed, std::string("Error: command '") + c.name + "' not found!\n");
            EXPECT_TRUE(out.sent.empty());
        }
    }
}

// A name that is not found but begins a line that the lookup passed by: the reason,
// one line on standard error with the file and line; nothing when there is no such
// line or nothing to tell.
TEST(DataFile, NotFoundSaysWhyWhenTheFileTells)
{
    // 9998 semicolons plus CR LF are exactly 10000 bytes, so read's line starts at byte 10000.
    const std::string past = std::string(9998, ';') + "\r\nread 02 00 xx 03\r\n";
    const struct {
        const char* what;
        std::string content;
        std::string said;  // after "talvo_cmd: phone.dat:"; "" for nothing
    } cases[] = {
        {"lines that end with LF alone", "ping 02 00 xx 03\nread 02 00 xx 03\n",
         "2: the line of 'read' ends with LF alone; only lines that end with CR LF are read"},
        {"after a line that ends with LF alone", "ping 02 00 xx 03\nread 02 00 xx 03\r\n",
         "2: the line before the line of 'read' ends with LF alone, so it is read as part of "
         "line 1"},
        {"after two lines that end with LF alone", "ping 02 00 xx 03\nmore\nread 02 00 xx 03\r\n",
         "3: the line before the line of 'read' ends with LF alone, so it is read as part of "
         "line 1"},
        {"after a line that ends with CR alone", "ping 02 00 xx 03\rread 02 00 xx 03\r",
         "2: the line before the line of 'read' ends with CR alone, so the first character of "
         "this one is skipped"},
        {"after a zero byte", with_nul("ping 0", "2\r\n\r\nREAD 02 00 xx 03\r\n"),
         "3: the line of 'read' comes after a zero byte on line 1, where reading stops"},
        {"after a zero byte at the start of a line",
         with_nul("ping 02 00 xx 03\r\n", "\r\nread 02 00 xx 03\r\n"),
         "3: the line of 'read' comes after a zero byte on line 2, where reading stops"},
        {"capitals kept past a zero byte after a lone CR",
         with_nul("ping 02 00 xx 03\r", "Read 02 00 xx 03\r\n"),
         "2: the line of 'read' keeps its capitals: the zero byte on line 2 ends the "
         "lowercasing, and names are compared in lower case"},
        {"past the first 10000 bytes", past,
         "2: the line of 'read' lies past the first 10000 bytes, which are all that is read"},
        {"its CR past the first 10000 bytes",
         std::string(9980, ';') + "\r\nread 02 00 xx 03 " + std::string(30, '0') + "\r\n",
         "2: the line of 'read' ends past the first 10000 bytes, which are all that is read"},
        {"a last line without a line end", "ping 02 00 xx 03\r\nread 02 00 xx 03",
         "2: the line of 'read' has no line end (CR LF), so it is not read"},
        {"only in a comment", "ping 02 00 xx 03\r\n#read 02 00 xx 03\r\n; read\r\n", ""},
        {"nowhere", "ping 02 00 xx 03\r\n", ""},
        {"name only inside a longer word", "ping 02 00 xx 03\r\npread 02 00 xx 03\n", ""},
        // Nowhere, in a file that gives the lookup no command at all.
        {"an empty file", "", " the data file is empty"},
        {"comments and blank lines only", "; read\r\n\r\n#\r\n",
         " the data file holds no command line"},
        {"no line read", "ping 02 00 xx 03\n",
         " no command line of the data file is read (--check says why)"},
        {"a line that begins with a blank", "ping 02 00 xx 03\r\n read 02 00 xx 03\r\n",
         "2: the line of 'read' begins with a blank or tab, so no name finds it"},
        {"a line that begins with a tab, after a line that ends with LF alone",
         "ping\n\tread 02\r\n",
         "2: the line before the line of 'read' ends with LF alone, so it is read as part of line "
         "1"},
        {"an indented line past the first 10000 bytes", past + " read 02\r\n",
         "2: the line of 'read' lies past the first 10000 bytes, which are all that is read"},
        // Wherever the line stands: past the first MiB, a huge file is read to its end.
        {"past the first MiB", std::string(3 << 20, ';') + "\r\nping\r\nread 02 00 xx 03\r\n",
         "3: the line of 'read' lies past the first 10000 bytes, which are all that is read"},
        {"only comments in the first MiB, and a command line past it",
         "; c\r\n" + std::string(3 << 20, ';') + "\r\nping 02 00 xx 03\r\n",
         " no command line of the data file is read (--check says why)"},
        {"only comments, to past the first MiB",
         "; c\r\n" + std::string(3 << 20, ';') + "\r\n; read\r\n",
         " the data file holds no command line"},
        {"zero bytes alone", std::string(40, '\0'), " the data file holds no command line"},
        // UTF-16: nothing of it is read, whatever its lines hold.
        {"UTF-16 with its mark", std::string("\xff\xfer\0e\0a\0d\0\r\0\n\0", 14),
         " the data file is UTF-16 (it begins with FF FE), which is not read: save it as UTF-8 "
         "or ANSI"},
        {"UTF-16 big-endian with its mark", std::string("\xfe\xff\0r\0e\0a\0d\0\r\0\n", 14),
         " the data file is UTF-16 (it begins with FE FF), which is not read: save it as UTF-8 "
         "or ANSI"},
        {"UTF-16 without a mark", std::string("r\0e\0a\0d\0\r\0\n\0", 12),
         " the data file is UTF-16 (its first line has a zero byte at every other place), which "
         "is not read: save it as UTF-8 or ANSI"},
    };
    // Every case must end in COMMAND_NOT_FOUND with the same printed error; what differs is the
    // reason on standard error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Naming the data file "phone.dat" makes the reason carry that path; these runs are
        // neither quiet nor immediate.
        fake::start_run().data_file = "phone.dat";
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(c.content.data(), 1, c.content.size(), file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(_run_command(file, "read"), COMMAND_NOT_FOUND);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake::run_output(), "Error: command 'read' not found!\n");
        // A reason that starts with a line number becomes "talvo_cmd: phone.dat:2: ...", and one
        // that starts with a blank, about the whole file, becomes "talvo_cmd: phone.dat: the data
        // file is empty"; an empty reason means standard error must stay empty.
        EXPECT_EQ(said, c.said.empty() ? "" : "talvo_cmd: phone.dat:" + c.said + "\n");
        std::fclose(file);
    }
}

// The name is a prefix of the line: a run that takes a longer word says so, and sends
// that line's frame as written.
TEST(DataFile, LongerWordIsNoted)
{
    const struct {
        const char* what;
        std::string content;
        const char* name;
        std::string said;  // standard error
    } cases[] = {
        {"a longer word first", "; c\r\nReadAll 02 00 xx 03\r\nread 02 01 aa xx 03\r\n", "read",
         "talvo_cmd: 'read' is taken from line 2, 'readall' (a name matches the start of a "
         "line)\n"},
        {"the whole word", "readall 02 00 xx 03\r\nread 02 01 aa xx 03\r\n", "readall", ""},
        {"the word, ended by a tab", "read\t02 00 xx 03\r\n", "read", ""},
        {"a name that holds a blank", "read all 02 00\r\n", "read all", ""},
        {"a word that ends the line", "\r\nreadall\r\n", "read",
         "talvo_cmd: 'read' is taken from line 2, 'readall' (a name matches the start of a "
         "line)\n"},
        {"a long word, cut short", "r" + std::string(60, 'x') + " 02 00 xx 03\r\n", "r",
         "talvo_cmd: 'r' is taken from line 1, 'r" + std::string(39, 'x') +
             "...' (a name matches the start of a line)\n"},
    };
    // In "a long word, cut short" the word is quoted as its first 40 characters, 'r' and 39 x's,
    // then "...".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings& s = fake::start_run();
        s.quiet = true;
        s.immediate = true;
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(c.content.data(), 1, c.content.size(), file);
        testing::internal::CaptureStderr();
        // Every case sends, whether or not a longer word was taken; standard error carries a note
        // only when the line's first word is longer than the name.
        EXPECT_EQ(_run_command(file, c.name), COMMAND_SENT);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_FALSE(fake::serial.written.empty());
        (void)fake::run_output();
        std::fclose(file);
    }
}

// An empty -f value (an empty variable) names no file: nothing is looked for.
TEST(DataFile, EmptyNameIsNoDataFile)
{
    testing::internal::CaptureStderr();
    // An empty -f value gives no stream, and the reason is told on standard error instead of
    // looking for a file.
    EXPECT_EQ(open_data_file(""), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvo_cmd: -f '': the value is empty, so it names no data file\n");
}

// A frame that the port did not take is no frame sent, in both modes; the answer is
// still awaited as for any frame, and what is printed stays as it was.
TEST(DataFile, FrameNotWrittenIsItsOwnOutcome)
{
    // Both modes are run, since the answer is awaited only when the run is not immediate.
    for (const bool immediate : {true, false}) {
        SCOPED_TRACE(immediate ? "immediate" : "awaiting the answer");
        RunSettings& s = fake::start_run();
        s.immediate = immediate;
        // With line_gone set on the fake port, the run must end in COMMAND_NOT_WRITTEN.
        fake::serial.line_gone = true;
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        // The temporary stream is binary, so fputs stores the CR LF unchanged.
        std::fputs("read 02 00 xx 03\r\n", file);
        EXPECT_EQ(_run_command(file, "read"), COMMAND_NOT_WRITTEN);
        // The trace of the frame is printed as usual, and when awaiting, the wait still runs out
        // and "Error: time out!" follows.
        EXPECT_EQ(fake::run_output(), std::string("sending command: 02 00 02 03 \n") +
                                          (immediate ? "" : "Error: time out!\n"));
        std::fclose(file);
    }
}

TEST(DataFile, LargestFrameIsSentWhole)
{
    // The length byte ff announces 255 payload bytes, the largest that one length byte allows.
    std::string line = "big 02 ff";
    // The checksum starts from the start and length bytes, and each payload byte is XORed in
    // below.
    std::uint8_t sum = 0x02 ^ 0xff;
    Bytes expected{0x02, 0xff};
    for (int i = 0; i < 255; ++i) {
        char token[8];
        // Two lowercase hex digits with a blank before them; the 8-byte buffer holds those 3
        // characters and the terminating zero.
        std::snprintf(token, sizeof token, " %02x", i);
        line += token;
        sum ^= static_cast<std::uint8_t>(i);
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    // The checksum and the end byte 03 close the expected frame.
    expected.push_back(sum);
    expected.push_back(0x03);
    const RunOutput out = run(line + " xx 03\r\n", "big");
    // 255 payload bytes + 4 = 259: start, length, checksum and end.
    EXPECT_EQ(out.sent.size(), 259u);
    EXPECT_EQ(out.sent, expected);
}

TEST(DataFile, SurplusTokensStayOutsideTheFrame)
{
    // The frame fills up with ff; placeholders beyond its end must not touch it.
    std::string line = "long 02 01 aa xx 03";
    // The first five tokens, 02 01 aa xx 03, take indices 0 to 4, and FRAME_BUFFER_SIZE - 5 ff
    // tokens fill the buffer exactly, so all 745 5xx tokens fall past its end.
    for (int i = 5; i < FRAME_BUFFER_SIZE; ++i) line += " ff";
    for (int i = 0; i < 745; ++i) line += " 5xx";
    const RunOutput out = run(line + "\r\n", "long");
    // Only L + 4 = 5 bytes are sent, with checksum 02^01^aa = a9: the ff bytes never go out, and
    // none of the 5xx placeholders XORs anything onto the checksum at index 3.
    EXPECT_EQ(out.sent, (Bytes{0x02, 0x01, 0xaa, 0xa9, 0x03}));
    // Filling stops at the buffer's end rather than running past it.
    EXPECT_EQ(command_frame.fill_index, FRAME_BUFFER_SIZE);
}

TEST(DataFile, TracesTheFrameAndReportsTheAnswer)
{
    fake::start_run();
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("readversion 02 03 10 20 30 xx 03\r\n", file);
    // These answer bytes are what the run must print after "answer:".
    fake::arrive(5, {0x02, 0x04, 0x10, 0x20, 0x01, 0x00, 0x37, 0x03});
    _run_command(file, "readversion");
    // Not quiet, so the frame is traced with a blank after each byte, its checksum 01 filled in as
    // 02^03^10^20^30, then the answer and the success line.
    EXPECT_EQ(fake::run_output(),
              "sending command: 02 03 10 20 30 01 03 \n"
              "answer: 02 04 10 20 01 00 37 03 \n"
              "command finished successfully!\n");
    std::fclose(file);
}

}  // namespace
}  // namespace talvo
