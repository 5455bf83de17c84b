// --check and --list-commands on data files with one planted problem each: the exact
// report, its status, and the names the lookup sees.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "cli/run_command.h"
#include "datafile/check.h"
#include "expected.h"
#include "fake_serial.h"

namespace talvo {
namespace {

// Writes the bytes of content into an anonymous temporary file and hands back the open stream, or
// null when no temporary file can be made, in which case nothing is written. The stream is not
// rewound, so it stays just after the last byte written; callers pass it straight to the checker
// or the lookup as it stands.
std::FILE* data_file_holding(const std::string& content)
{
    // std::tmpfile opens in binary update mode, so planted CR, LF and zero bytes reach the file
    // unchanged, with no newline translation on any platform.
    std::FILE* file = std::tmpfile();
    if (file != nullptr) std::fwrite(content.data(), 1, content.size(), file);
    return file;
}

// One --check case: a data file with one planted problem (or none, as a baseline), the report
// expected for it before with_path adds the "f.dat" heads, and the status the check must return.
struct CheckCase {
    // The label that SCOPED_TRACE attaches to any failure of this case.
    const char* what;
    std::string content;
    std::string report;  // every line after "f.dat:"
    // Expected return of _check_data_file; across the table it is 0 exactly where the count line
    // says 0 problems, and 1 wherever a problem is counted.
    int status;
};

// One comment line of 9990 semicolons and CR LF, 9992 bytes. After the 15-byte line "a 02 00 xx
// 03\r\n" it makes the next line begin at byte 10007, just past the first 10000 bytes that are
// read.
const std::string far_away = std::string(9990, ';') + "\r\n";

// The report as --check prints it for the data file f.dat: every line but the count
// names its line, "<line>: <name>: ..." (written ": ..." for the file alone), and
// each is headed by the path.
std::string with_path(const std::string& report)
{
    std::string want;
    // Walks the report one line at a time, each slice taking its own '\n'; every report in the
    // tables ends each of its lines with '\n', and the loop relies on that to find where a line
    // stops.
    for (std::string::size_type at = 0; at < report.size();) {
        const std::string::size_type end = report.find('\n', at);
        const std::string line = report.substr(at, end + 1 - at);
        // Only the count line, such as "1 command, 1 problem", lacks ": ", so it is copied without
        // a path. A line starting with ':' is a finding about the whole file and gets "f.dat"
        // glued on, giving "f.dat: the data file is empty"; a numbered line gets "f.dat:", giving
        // "f.dat:3: readversion: ...".
        if (line.find(": ") == std::string::npos)
            want += line;
        else
            want += (line[0] == ':' ? "f.dat" : "f.dat:") + line;
        // Moves past the newline to the first byte of the next line.
        at = end + 1;
    }
    return want;
}

// Comment lines of 64 bytes, CR LF at their ends, `count` of them.
std::string comment_lines(std::size_t count)
{
    // 62 semicolons plus CR LF make each line exactly 64 bytes, so count lines take count * 64
    // bytes: 160 lines are 10240 bytes, and 40000 lines are 2,560,000 bytes, well past the first
    // MiB of 1,048,576 bytes.
    std::string line(62, ';');
    line += "\r\n";
    std::string lines;
    // Sized once up front, since the large cases build strings of millions of bytes this way.
    lines.reserve(count * line.size());
    for (std::size_t k = 0; k < count; ++k) lines += line;
    return lines;
}

// Text as UTF-16 writes it: each byte of ASCII text with a zero after it (little-endian)
// or before it (big-endian); a byte-order mark given first stays as it is.
std::string utf16(const std::string& text, bool little)
{
    std::string out;
    std::size_t at = 0;
    // A leading FF FE or FE FF is copied as it is and never padded, whatever byte order is asked
    // for, so a mark can be planted that disagrees with the padding. The test only looks at the
    // first two bytes; a shorter or empty text has no mark and is padded from its first byte.
    if (text.compare(0, 2, "\xff\xfe") == 0 || text.compare(0, 2, "\xfe\xff") == 0) {
        out = text.substr(0, 2);
        at = 2;
    }
    // Each remaining byte becomes two: utf16le("r\r\n") gives r, 0, CR, 0, LF, 0 and utf16be gives
    // 0, r, 0, CR, 0, LF, six bytes either way.
    for (; at < text.size(); ++at) {
        if (!little) out += '\0';
        out += text[at];
        if (little) out += '\0';
    }
    return out;
}
// Little-endian form: a zero after each byte.
std::string utf16le(const std::string& text)
{
    return utf16(text, true);
}
// Big-endian form: a zero before each byte.
std::string utf16be(const std::string& text)
{
    return utf16(text, false);
}

// The expected frames share one layout: start 02, length L, L payload bytes, checksum, end 03, so
// L + 4 bytes are sent. The checksum is the XOR of the bytes before it: readversion gets
// 02^03^10^20^30 = 01, n gets 02^01^10 = 13, and in getx the second xx cancels the first, 06^06 =
// 00. Literals are split after hex escapes such as "\xc3\x91" because a following hex letter, as
// in "AME2", would join the escape. Strings holding zero bytes are built with an explicit length,
// which keeps bytes a plain literal would cut off.
const CheckCase check_cases[] = {
    {"a clean file, a byte-order mark and comments",
     "\xef\xbb\xbf; the phone\r\n# name\r\nreadversion 02 03 10 20 30 XX 03\r\n\r\n  \t\r\n"
     "PING\t02 00 xx 03\r\n",
     "3: readversion: 02 03 10 20 30 01 03\n"
     "6: ping: 02 00 02 03\n"
     "2 commands, 0 problems\n",
     0},
    {"a last line that ends with LF alone", "ok 02 00 xx 03\r\nlf 02 00 xx 03\n",
     "1: ok: 02 00 02 03\n"
     "2: lf: this line ends with LF alone, and no CR follows: it is never read\n"
     "1 command, 1 problem\n",
     1},
    {"a line that ends with LF alone before one with CR LF", "a 02 00 xx 03\nb 02 00 xx 03\r\n",
     "1: a: 02 00 00 03\n"
     "1: a: this line ends with LF alone, so the lines up to line 2 are read as part of it\n"
     "2: b: never read as a line of its own: the line before ends with LF alone, so this one "
     "is part of line 1\n"
     "1 command, 2 problems\n",
     1},
    {"a last line without a line end", "a 02 00 xx 03\r\nb 02 00 xx 03",
     "1: a: 02 00 02 03\n"
     "2: b: the last line has no line end (CR LF): it is never read\n"
     "1 command, 1 problem\n",
     1},
    {"lines past the first 10000 bytes", "a 02 00 xx 03\r\n" + far_away + "far 02 00 xx 03\r\n",
     "1: a: 02 00 02 03\n"
     "3: far: this line lies past the first 10000 bytes, which are all that is read\n"
     "1 command, 1 problem\n",
     1},
    {"comments past the first 10000 bytes hide nothing",
     "a 02 00 xx 03\r\n" + far_away + "; more\r\n", "1: a: 02 00 02 03\n1 command, 0 problems\n",
     0},
    {"a zero byte that ends the reading",
     std::string("a 02 00 xx 03\r\nb 02\0 00\r\nc 02 00 xx 03\r\n", 40),
     "1: a: 02 00 02 03\n"
     "2: b: a zero byte in this line ends the reading: it and the lines after it are never "
     "read\n"
     "1 command, 1 problem\n",
     1},
    {"a zero byte at the start of a line", std::string("a 02 00 xx 03\r\n\0b 02 00 xx 03\r\n", 31),
     "1: a: 02 00 02 03\n"
     "2: \\x00b: a zero byte in this line ends the reading: it and the lines after it are never "
     "read\n"
     "1 command, 1 problem\n",
     1},
    {"zero bytes that pad the end", std::string("a 02 00 xx 03\r\n\0\0\0", 18),
     "1: a: 02 00 02 03\n1 command, 0 problems\n", 0},
    {"a first byte that is no start byte", "w 05 00 xx 03\r\n",
     "1: w: 05 00 05 03\n"
     "1: w: the first byte is 05, not the start byte 02\n"
     "1 command, 1 problem\n",
     1},
    {"a length byte that disagrees", "badlen 02 04 10 20 30 xx 03\r\n",
     "1: badlen: 02 04 10 20 30 00 03 00\n"
     "1: badlen: the length byte says 4 payload bytes, the line gives 3: the frame sent is 02 04 "
     "10 20 30 00 03 00\n"
     "1 command, 1 problem\n",
     1},
    {"a checksum written out", "n 02 01 10 13 03\r\n",
     "1: n: 02 01 10 13 03\n"
     "1 command, 0 problems\n",
     0},
    {"a wrong checksum written out", "n 02 01 10 12 03\r\n",
     "1: n: 02 01 10 12 03\n"
     "1: n: the byte at index 3 is 12 where the checksum 13 belongs: write xx there\n"
     "1 command, 1 problem\n",
     1},
    {"a placeholder before its place", "p 02 03 10 xx 20 30 03\r\n",
     "1: p: 02 03 10 00 20 30 03\n"
     "1: p: the checksum placeholder xx stands at index 3, where a payload byte belongs: index 3 "
     "is sent as 00, and index 5 as 30 where the checksum is 31\n"
     "1 command, 1 problem\n",
     1},
    {"a note after the end byte", "getx 02 01 05 xx 03 ; xx is the checksum\r\n",
     "1: getx: 02 01 05 00 03\n"
     "1: getx: 5 tokens after index 4 (the end byte's) are never sent: ';' 'xx' 'is' 'the' "
     "'checksum'; xx among them XORs the checksum onto index 3 once more, which is sent as 00 "
     "where the "
     "checksum is 06\n"
     "1 command, 1 problem\n",
     1},
    {"a note after the end byte that ends with 03", "n 02 01 05 xx 03 ; 02 or 03\r\n",
     "1: n: 02 01 05 06 03\n"
     "1: n: 4 tokens after index 4 (the end byte's) are never sent: ';' '02' 'or' '03'\n"
     "1 command, 1 problem\n",
     1},
    {"no end byte", "e 02 00 xx 04\r\n",
     "1: e: 02 00 02 04\n"
     "1: e: the byte at index 3 is 04, not the end byte 03\n"
     "1 command, 1 problem\n",
     1},
    {"tokens that are never sent", "t 02 00 xx 03 aa\r\n",
     "1: t: 02 00 02 03\n"
     "1: t: 1 token after index 3 (the end byte's) is never sent: 'aa'\n"
     "1 command, 1 problem\n",
     1},
    {"tokens that are not one or two hex digits", "k 02 02 zz 0a1 xx 03\r\n",
     "1: k: 02 02 00 0A 0A 03\n"
     "1: k: the token 'zz' is not one or two hex digits: it is read as 00\n"
     "1: k: the token '0a1' is not one or two hex digits: it is read as 0A\n"
     "1 command, 2 problems\n",
     1},
    {"a digit before the placeholder", "f 02 01 10 5xx 03\r\n",
     "1: f: 02 01 10 16 03\n"
     "1: f: the token '5xx' is not one or two hex digits: it is read as 05 and as a checksum "
     "placeholder, so index 3 is sent as 16 where the checksum is 13\n"
     "1 command, 1 problem\n",
     1},
    {"a name that an earlier, longer one takes", "readall 02 00 xx 03\r\nread 02 01 aa xx 03\r\n",
     "1: readall: 02 00 02 03\n"
     "2: read: the name 'read' never reaches this line: f.dat:1 (readall) begins with it and is "
     "found first\n"
     "1 command, 1 problem\n",
     1},
    {"a name defined twice", "r 02 00 xx 03\r\nR 02 01 aa xx 03\r\n",
     "1: r: 02 00 02 03\n"
     "2: r: the name 'r' never reaches this line: f.dat:1 (r) begins with it and is found "
     "first\n"
     "1 command, 1 problem\n",
     1},
    {"a line after one that ends with CR alone", "a 02 00 xx 03\rbb 02 00 xx 03\r\n",
     "1: a: 02 00 02 03\n"
     "2: b: 02 00 02 03\n"
     "2: b: the line before ends with CR alone, so the first character of this line is "
     "skipped: it is read as 'b 02 00 xx 03'\n"
     "2 commands, 1 problem\n",
     1},
    {"capitals kept past a zero byte after a lone CR",
     std::string("a 02 00 xx 03\r\0Upper 02 00 xx 03\r\nlow 02 00 xx 03\r\n", 51),
     "1: a: 02 00 02 03\n"
     "2: Upper: the name 'Upper' never reaches this line: the zero byte on line 2 ends the "
     "lowercasing, and names are compared in lower case\n"
     "2: Upper: the line before ends with CR alone, so the first character of this line is "
     "skipped: it is read as 'Upper 02 00 xx 03'\n"
     "3: low: 02 00 02 03\n"
     "2 commands, 2 problems\n",
     1},
    {"a name with capitals past a zero byte still takes a shorter name",
     std::string("a 02 00 xx 03\r\0abC 02 00 xx 03\r\nab 02 01 aa xx 03\r\n", 51),
     "1: a: 02 00 02 03\n"
     "2: abC: the name 'abC' never reaches this line: the zero byte on line 2 ends the "
     "lowercasing, and names are compared in lower case\n"
     "2: abC: the line before ends with CR alone, so the first character of this line is "
     "skipped: it is read as 'abC 02 00 xx 03'\n"
     "3: ab: the name 'ab' never reaches this line: f.dat:2 (abC) begins with it and is found "
     "first\n"
     "1 command, 3 problems\n",
     1},
    {"a line that begins with a blank", " x 02 00 xx 03\r\n",
     "1: x: the line begins with a blank or tab, so no name finds it\n"
     "0 commands, 1 problem\n",
     1},
    {"a name without bytes", "ping\r\n",
     "1: ping: 00 00 00 00\n"
     "1: ping: the line gives no bytes: the frame sent is 00 00 00 00\n"
     "1 command, 1 problem\n",
     1},
    {"an empty file", "", ": the data file is empty\n0 commands, 1 problem\n", 1},
    {"comments and blank lines only", "; the phone\r\n\r\n# none yet\r\n  \t\r\n",
     ": the data file holds no command line\n0 commands, 1 problem\n", 1},
    {"a byte-order mark alone", "\xef\xbb\xbf",
     ": the data file holds no command line\n0 commands, 1 problem\n", 1},
    {"zero bytes alone", std::string("\0\0\0\0", 4),
     ": the data file holds no command line\n0 commands, 1 problem\n", 1},
    {"a comment without a line end", "; only this",
     ": the data file holds no command line\n0 commands, 1 problem\n", 1},
    // UTF-16 is one problem, whatever its lines hold.
    {"UTF-16, little-endian with its mark",
     utf16le("\xff\xfe"
             "read 02 00 xx 03\r\n"),
     "1: the data file is UTF-16 (it begins with FF FE), which is not read: save it as UTF-8 or "
     "ANSI\n0 commands, 1 problem\n",
     1},
    {"UTF-16, big-endian with its mark",
     utf16be("\xfe\xff"
             "read 02 00 xx 03\r\n"),
     "1: the data file is UTF-16 (it begins with FE FF), which is not read: save it as UTF-8 or "
     "ANSI\n0 commands, 1 problem\n",
     1},
    {"UTF-16 without a mark", utf16le("; phone\r\nread 02 00 xx 03\r\n"),
     "1: the data file is UTF-16 (its first line has a zero byte at every other place), which is "
     "not read: save it as UTF-8 or ANSI\n0 commands, 1 problem\n",
     1},
    {"UTF-16 without a mark, big-endian", utf16be("r\r\n"),
     "1: the data file is UTF-16 (its first line has a zero byte at every other place), which is "
     "not read: save it as UTF-8 or ANSI\n0 commands, 1 problem\n",
     1},
    {"a zero byte in every other place after the first line is no UTF-16",
     std::string("a 02 00 xx 03\r\nb\0c\0", 19),
     "1: a: 02 00 02 03\n"
     "2: b\\x00c\\x00: a zero byte in this line ends the reading: it and the lines after it are "
     "never read\n"
     "1 command, 1 problem\n",
     1},
    // Case folds for A-Z only: a name with other letters is typed as the file has them.
    {"a name with bytes outside ASCII",
     "\xc3\x91"
     "AME2 02 00 xx 03\r\nplain 02 00 xx 03\r\n",
     "1: \xc3\x91"
     "ame2: 02 00 02 03\n"
     "1: \xc3\x91"
     "ame2: note: the name holds bytes outside ASCII, and case is folded only for "
     "A-Z: type its other letters in the case shown\n"
     "2: plain: 02 00 02 03\n"
     "2 commands, 0 problems\n",
     0},
    // One finding for each fault, with the figures of the frame as it is sent.
    {"a line that stops after the start byte", "one 02\r\n",
     "1: one: 02 00 00 00\n"
     "1: one: the line stops after '02': the length byte, the checksum placeholder xx and the end "
     "byte 03 are missing; the frame sent is 02 00 00 00\n"
     "1 command, 1 problem\n",
     1},
    {"a line that holds only the placeholder", "justxx xx\r\n",
     "1: justxx: 00 00 00 00\n"
     "1: justxx: the line stops after 'xx': the start byte 02, the length byte and the end byte 03 "
     "are missing; the frame sent is 00 00 00 00\n"
     "1 command, 1 problem\n",
     1},
    {"a line that stops inside the payload", "s 02 03 10\r\n",
     "1: s: 02 03 10 00 00 00 00\n"
     "1: s: the line stops after '02' '03' '10': 2 of the 3 payload bytes, the checksum "
     "placeholder xx "
     "and the end byte 03 are missing; the frame sent is 02 03 10 00 00 00 00\n"
     "1 command, 1 problem\n",
     1},
    {"bytes written with commas", "commas 02,01,10,xx,03\r\n",
     "1: commas: 02 00 00 00\n"
     "1: commas: the token '02,01,10,xx,03' is not one or two hex digits: it is read as 02; the "
     "frame sent is 02 00 00 00\n"
     "1 command, 1 problem\n",
     1},
    {"the placeholder left out", "noxx 02 03 10 20 30 03\r\n",
     "1: noxx: 02 03 10 20 30 03 00\n"
     "1: noxx: no checksum placeholder xx between the payload and the end byte 03: the frame "
     "sent is 02 03 10 20 30 03 00\n"
     "1 command, 1 problem\n",
     1},
    {"the placeholder left out and a payload byte short", "q 02 03 10 20 03\r\n",
     "1: q: 02 03 10 20 03 00 00\n"
     "1: q: the length byte says 3 payload bytes, the line gives 2: the frame sent is 02 03 10 20 "
     "03 00 00\n"
     "1: q: no checksum placeholder xx between the payload and the end byte 03: the frame sent is "
     "02 03 10 20 03 00 00\n"
     "1 command, 2 problems\n",
     1},
    {"a length byte that says too few", "late 02 01 10 20 xx 03\r\n",
     "1: late: 02 01 10 33 00\n"
     "1: late: the length byte says 1 payload byte, the line gives 2: the frame sent is 02 01 10 "
     "33 00\n"
     "1 command, 1 problem\n",
     1},
    {"unsent tokens listed whole when they fit",
     "u 02 00 xx 03 aa aa aa aa aa aa aa aa aa aa aa aa aa\r\n",
     "1: u: 02 00 02 03\n"
     "1: u: 13 tokens after index 3 (the end byte's) are never sent: 'aa' 'aa' 'aa' 'aa' 'aa' "
     "'aa' 'aa' 'aa' 'aa' 'aa' 'aa' 'aa' 'aa'\n"
     "1 command, 1 problem\n",
     1},
    {"unsent tokens cut short where some are left out",
     "u 02 00 xx 03 aa aa aa aa aa aa aa aa aa aa aa aa aa bb\r\n",
     "1: u: 02 00 02 03\n"
     "1: u: 14 tokens after index 3 (the end byte's) are never sent: 'aa' 'aa' 'aa' 'aa' 'aa' "
     "'aa' 'aa' 'aa' 'aa' 'aa' 'aa' 'aa' 'aa' ...\n"
     "1 command, 1 problem\n",
     1},
    {"a quote in a token", "q 02 00 xx 03 it's\r\n",
     "1: q: 02 00 02 03\n"
     "1: q: 1 token after index 3 (the end byte's) is never sent: 'it's'\n"
     "1 command, 1 problem\n",
     1},
    {"a shadowed line with faults of its own: only the shadow is told",
     "get 02 00 xx 03\r\ngetall 02\r\nget 05\r\n",
     "1: get: 02 00 02 03\n"
     "2: getall: 02 00 00 00\n"
     "2: getall: the line stops after '02': the length byte, the checksum placeholder xx and the "
     "end byte 03 are missing; the frame sent is 02 00 00 00\n"
     "3: get: the name 'get' never reaches this line: f.dat:1 (get) begins with it and is found "
     "first\n"
     "2 commands, 2 problems\n",
     1},
    {"a line that ends with LF alone before a zero byte", std::string("a 02\nb 02\0\r\n", 12),
     "1: a: this line ends with LF alone, and a zero byte on line 2 ends the reading before any "
     "CR: it is never read\n"
     "2: b: a zero byte in this line ends the reading: it and the lines after it are never read\n"
     "0 commands, 2 problems\n",
     1},
    {"a line without CR before a CR past the first 10000 bytes",
     "a 02 00 xx 03\r\nlf 02\n" + std::string(10000, ';') + "\r\n",
     "1: a: 02 00 02 03\n"
     "2: lf: this line ends with LF alone, and no CR follows in the first 10000 bytes: it is "
     "never read\n"
     "1 command, 1 problem\n",
     1},
};

TEST(Check, ReportOfEachPlantedProblem)
{
    // Each case gets a fresh temporary file and a fresh fake run, so neither output nor port state
    // carries over from the case before.
    for (const CheckCase& c : check_cases) {
        SCOPED_TRACE(c.what);
        std::FILE* file = data_file_holding(c.content);
        // A fatal assertion here ends the whole test, not just this case, when no temporary file
        // can be made.
        ASSERT_NE(file, nullptr);
        // Resets the fake run and fake port, so run_output below holds only what this check
        // printed.
        fake::start_run();
        // "f.dat" is only the path the report prints; the bytes checked come from the stream.
        const int status = _check_data_file(file, "f.dat");
        EXPECT_EQ(fake::run_output(), with_path(c.report));
        EXPECT_EQ(status, c.status);
        // --check only reads the data file: nothing may be written to the fake serial port, and
        // the port must never be opened.
        EXPECT_TRUE(fake::serial.written.empty());
        EXPECT_EQ(fake::serial.open_calls, 0);
        // Closing a tmpfile stream also removes the file, so no case leaves files behind.
        std::fclose(file);
    }
}

// The largest frame under a long name, and a long token and name in the findings:
// each report line whole, however long.
TEST(Check, LongLinesAreReportedWhole)
{
    const std::string name(300, 'n');
    test::Bytes payload;
    std::string line = name + "x 02 ff";
    for (int i = 0; i < 255; ++i) {
        payload.push_back(static_cast<std::uint8_t>(i));
        line += formatted(" %02x", i);
    }
    // The report's first line must give that whole frame in the form of hex_trace, with the
    // trace's trailing blank removed below.
    std::string frame = test::hex_trace(test::frame(payload));
    frame.pop_back();  // the trace's blank after the last byte
    // A token of 2000 characters, far longer than any hex byte, to see whether findings quote it
    // whole.
    const std::string token(2000, 'z');
    const std::string content = line + " xx 03\r\n" + name + " 02 01 " + token + " xx 03\r\n";
    std::FILE* file = data_file_holding(content);
    ASSERT_NE(file, nullptr);
    fake::start_run();
    // The status is not checked here; only the text of the report matters.
    _check_data_file(file, "f.dat");
    EXPECT_EQ(fake::run_output(),
              "f.dat:1: " + name + "x: " + frame + "\n" + "f.dat:2: " + name + ": the name '" +
                  name + "' never reaches this line: f.dat:1 (" + name +
                  "x) begins with it and is found first\n" + "1 command, 1 problem\n");
    std::fclose(file);

    // The same token on a line of its own name.
    file = data_file_holding("t 02 01 " + token + " xx 03\r\n");
    ASSERT_NE(file, nullptr);
    fake::start_run();
    _check_data_file(file, "f.dat");
    EXPECT_EQ(fake::run_output(),
              "f.dat:1: t: 02 01 00 03 03\n"
              "f.dat:1: t: the token '" +
                  token +
                  "' is not one or two hex digits: it is read as 00\n"
                  "1 command, 1 problem\n");
    std::fclose(file);
}

// A line of 'read' that the lookup passes by: the reason after "not found" and the
// finding of --check name the same cause, both from the file's own bytes.
struct CauseCase {
    // The label shown by SCOPED_TRACE when this case fails.
    const char* what;
    std::string content;
    // Empty when the lookup must find 'read' on that line and must not answer COMMAND_NOT_FOUND.
    std::string reason;   // after "talvo_cmd: f.dat:<line>: the line of 'read' "
    // Empty when --check must list read's frame 02 00 02 03 and count 0 problems.
    std::string finding;  // after "f.dat:<line>: <label>: "
    // The data-file line that holds 'read', named both in the reason and in the finding.
    int line;
};

std::string bytes_then(std::size_t count, const std::string& rest)
{
    return std::string(count - 2, ';') + "\r\n" + rest;
}

// For a line that starts at byte 10000 or later.
const std::string past = "lies past the first 10000 bytes, which are all that is read";
// For a line that starts inside the first 10000 bytes but whose CR lies at byte 10000 or later.
const std::string ends_past = "ends past the first 10000 bytes, which are all that is read";

// The first two cases pin the limit: with read's line at offset 9983 its CR sits at byte 9999 and
// the line is read; one byte later the CR is at byte 10000 and the line is not, though it starts
// inside the limit. 3 << 20 is 3 MiB, 3,145,728 bytes.
const CauseCase cause_cases[] = {
    {"a CR at byte 9999 is read", bytes_then(9983, "read 02 00 xx 03\r\n"), "", "", 2},
    {"a CR at exactly byte 10000 is not", bytes_then(9984, "read 02 00 xx 03\r\n"), ends_past,
     "this line " + ends_past, 2},
    {"a line from byte 9990 that ends with LF past byte 10000",
     bytes_then(9990, "read 02 00 xx 03\n"), ends_past, "this line " + ends_past, 2},
    {"a line from byte 9990 that runs past byte 10000 without a line end",
     bytes_then(9990, "read 02 00 xx 03"), ends_past, "this line " + ends_past, 2},
    {"a 20000-byte line from byte 44",
     bytes_then(44, "read 02 00 xx 03 " + std::string(20000, 'a')), ends_past,
     "this line " + ends_past, 2},
    {"a line from byte 10000", bytes_then(10000, "read 02 00 xx 03\r\n"), past, "this line " + past,
     2},
    {"a zero byte on the line of the command", std::string("read 02 00\0 xx 03\r\n", 19),
     "holds a zero byte, where reading stops",
     "a zero byte in this line ends the reading: it and the lines after it are never read", 1},
    {"a zero byte at the start of the line after the command's line",
     std::string("read 02 00 xx 03\n\0\r\n", 20),
     "ends with LF alone, and reading stops at a zero byte on line 2 before any CR",
     "this line ends with LF alone, and a zero byte on line 2 ends the reading before any CR: it "
     "is never read",
     1},
    {"a byte-order mark and lines that end with LF alone", "\xef\xbb\xbfread 02 00 xx 03\n",
     "ends with LF alone; only lines that end with CR LF are read",
     "this line ends with LF alone, and no CR follows: it is never read", 1},
    {"a line that begins with a blank", "ping 02 00 xx 03\r\n\tread 02 00 xx 03\r\n",
     "begins with a blank or tab, so no name finds it",
     "the line begins with a blank or tab, so no name finds it", 2},
    {"a line past the first MiB", bytes_then(3 << 20, "read 02 00 xx 03\r\n"), past,
     "this line " + past, 2},
};

TEST(Check, SameCauseAsTheReasonOfNotFound)
{
    for (const CauseCase& c : cause_cases) {
        SCOPED_TRACE(c.what);
        std::FILE* file = data_file_holding(c.content);
        ASSERT_NE(file, nullptr);
        // start_run hands back the new run's settings; naming the data file "f.dat" makes the
        // lookup's reason carry that path.
        fake::start_run().data_file = "f.dat";
        // The reason goes to standard error, so only the lookup's stderr is captured and compared.
        testing::internal::CaptureStderr();
        const int outcome = _run_command(file, "read");
        const std::string reason = testing::internal::GetCapturedStderr();
        (void)fake::run_output();  // and the test's own messages are shown again
        const std::string at = "f.dat:" + std::to_string(c.line) + ": ";
        // A line the lookup can reach must not end in COMMAND_NOT_FOUND; whether a frame went out
        // is not checked here.
        if (c.reason.empty()) {
            EXPECT_NE(outcome, COMMAND_NOT_FOUND);
        } else {
            EXPECT_EQ(outcome, COMMAND_NOT_FOUND);
            // The whole of standard error must be that one line, for example "talvo_cmd: f.dat:2:
            // the line of 'read' lies past the first 10000 bytes, which are all that is read".
            EXPECT_EQ(reason, "talvo_cmd: " + at + "the line of 'read' " + c.reason + "\n");
        }

        // The same open stream is checked right after the lookup used it, in a new fake run, so
        // the test requires the check to give the same report whatever position the lookup left in
        // the file.
        fake::start_run();
        _check_data_file(file, "f.dat");
        const std::string report = fake::run_output();
        if (c.finding.empty()) {
            // With nothing to tell, read's frame must appear at its line and the count must say 0
            // problems; streaming report prints it in full on failure.
            EXPECT_NE(report.find(at + "read: 02 00 02 03\n"), std::string::npos) << report;
            EXPECT_NE(report.find("0 problems\n"), std::string::npos) << report;
        } else {
            // Otherwise the finding must appear whole, headed by path, line and name, anywhere in
            // the report.
            EXPECT_NE(report.find(at + "read: " + c.finding + "\n"), std::string::npos) << report;
        }
        std::fclose(file);
    }
}

// Files larger than what is held of them: the figures are counted to the end of the
// file, or not given where the file has no end to count to.
struct LargeCase {
    // The label shown by SCOPED_TRACE; these cases have no status field, only the report.
    const char* what;
    std::string content;
    std::string report;  // every line after "f.dat:"
};

// The cases are built on each call, since their contents come from comment_lines at run time, and
// the vector lives only for the loop that uses it.
std::vector<LargeCase> large_cases()
{
    const std::string start = "a 02 00 xx 03\r\n" + comment_lines(160);  // 10256 bytes
    return {
        {"a line past the first 10000 bytes, and lines after it to past the first MiB",
         start + "far 02 00 xx 03\r\n" + comment_lines(40000),
         "1: a: 02 00 02 03\n"
         "162: far: this line lies past the first 10000 bytes, which are all that is read; so do "
         "the 40000 lines after it\n"
         "1 command, 1 problem\n"},
        {"a line that ends past the first 10000 bytes",
         "a 02 00 xx 03\r\n" + std::string(9980, ';') + "\r\nlong 02 00 xx 03 " +
             std::string(40, '0') + "\r\n" + comment_lines(20000) + "; last",
         "1: a: 02 00 02 03\n"
         "3: long: this line ends past the first 10000 bytes, which are all that is read; the "
         "20001 lines after it lie past them\n"
         "1 command, 1 problem\n"},
        {"the only command line past the first 10000 bytes lies past the first MiB",
         start + comment_lines(40000) + "far 02 00 xx 03\r\nfarther 02 00 xx 03\r\n",
         "1: a: 02 00 02 03\n"
         "40162: far: this line lies past the first 10000 bytes, which are all that is read; so "
         "does the line after it\n"
         "1 command, 1 problem\n"},
        {"an indented command line past the first MiB",
         start + comment_lines(40000) + "\tfar 02\r\n",
         "1: a: 02 00 02 03\n"
         "40162: far: this line lies past the first 10000 bytes, which are all that is read\n"
         "1 command, 1 problem\n"},
        {"comments past the first MiB hide nothing", start + comment_lines(40000),
         "1: a: 02 00 02 03\n1 command, 0 problems\n"},
        {"a zero byte, zeros to past the first MiB, and a command line",
         "a 02 00 xx 03\r\n" + std::string(3 << 19, '\0') + "\r\nfar 02 00 xx 03\r\n",
         "1: a: 02 00 02 03\n"
         "2: "
         "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x0"
         "0\\x00\\x00\\x00\\x00\\x00"
         "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00...:"
         " a zero "
         "byte in this line ends the reading: it and the lines after it are never read\n"
         "1 command, 1 problem\n"},
        {"comments to past the first MiB, and no command line",
         "; the phone\r\n" + comment_lines(40000),
         ": the data file holds no command line\n0 commands, 1 problem\n"},
    };
}

// Runs --check on the stream in a fresh fake run and compares its whole output, with the "f.dat"
// heads added, to the expected report.
void expect_report(std::FILE* file, const std::string& report)
{
    fake::start_run();
    _check_data_file(file, "f.dat");
    EXPECT_EQ(fake::run_output(), with_path(report));
}

TEST(Check, TrueFiguresPastWhatIsHeld)
{
    // Each case's temporary file holds megabytes and is closed, and so removed, before the next
    // case is built.
    for (const LargeCase& c : large_cases()) {
        SCOPED_TRACE(c.what);
        std::FILE* file = data_file_holding(c.content);
        ASSERT_NE(file, nullptr);
        expect_report(file, c.report);
        std::fclose(file);
    }
}

#if !defined(_WIN32)
// A file that is no regular one (here a stream in memory, as a device would be) is not
// read to its end: no figure is given for what lies past its first MiB.
TEST(Check, NoFigureWhereTheFileHasNoEndToCount)
{
    std::string content =
        "a 02 00 xx 03\r\n" + comment_lines(160) + "far 02 00 xx 03\r\n" + comment_lines(40000);
    // fmemopen reads straight from content's own storage, so content must stay alive and unchanged
    // until the stream is closed, which happens before it goes out of scope.
    std::FILE* file = fmemopen(&content[0], content.size(), "rb");
    ASSERT_NE(file, nullptr);
    // Unlike the temporary-file case, the report gives no count of the lines after far, only "so
    // do the lines after it".
    expect_report(file,
                  "1: a: 02 00 02 03\n"
                  "162: far: this line lies past the first 10000 bytes, which are all that is "
                  "read; so do the lines after it\n"
                  "1 command, 1 problem\n");
    std::fclose(file);
}
#endif

struct ListCase {
    // The label shown by SCOPED_TRACE when this case fails.
    const char* what;
    std::string content;
    // Expected standard output of --list-commands: one lowercased name per line, each once, in
    // file order.
    std::string names;
    std::string hints;  // standard error, each line after "talvo_cmd: f.dat"
};

const ListCase list_cases[] = {
    {"comments and blank lines", "; a\r\n# b\r\n\r\n \t\r\nRead 02\r\nping\t02\r\n", "read\nping\n",
     ""},
    {"each name once, in file order; prefixes kept", "readall 02\r\nread 02\r\nreadall 03\r\n",
     "readall\nread\n", ""},
    {"LF-only lines: merged into the next CR line, or never read",
     "merged 02\nhidden 02\r\nshown 02\r\nlast 02\n", "merged\nshown\n",
     ":2: the line before the line of 'hidden' ends with LF alone, so it is read as part of "
     "line 1\n"
     ":4: the line of 'last' ends with LF alone; only lines that end with CR LF are read\n"},
    {"a word that runs on into the next line, by a line that ends with LF alone",
     "ping\nmore 02\r\n", "ping\n",
     ":2: the line before the line of 'more' ends with LF alone, so it is read as part of "
     "line 1\n"},
    {"lines that all end with LF alone: told once", "a 02\nb 02\nc 02\n", "",
     ":1: the line of 'a' ends with LF alone; only lines that end with CR LF are read\n"},
    {"CR-only lines lose their first character after the first", "alpha 02\rbeta 02\rgamma 02\r",
     "alpha\neta\namma\n",
     ":2: the line before the line of 'beta' ends with CR alone, so the first character of this "
     "one is skipped\n"},
    {"a zero byte in a line ends the reading", std::string("one 02\r\ntw\0o 02\r\nthree\r\n", 23),
     "one\n",
     ":2: the line of 'tw\\x00o' holds a zero byte, where reading stops\n"
     ":3: the line of 'three' comes after a zero byte on line 2, where reading stops\n"},
    {"after a zero byte that follows a CR, capitals stay and never match",
     std::string("one 02\r\0Upper 02\r\nlower 02\r\n", 27), "one\nlower\n",
     ":2: the line before the line of '\\x00upper' ends with CR alone, so the first character "
     "of this one is skipped\n"
     ":2: the line of 'Upper' keeps its capitals: the zero byte on line 2 ends the lowercasing, "
     "and names are compared in lower case\n"},
    {"only the first 10000 bytes", "early 02\r\n" + std::string(9988, ';') + "\r\nlate 02\r\n",
     "early\n",
     ":3: the line of 'late' lies past the first 10000 bytes, which are all that is read\n"},
    {"a line past the first MiB", "early 02\r\n" + comment_lines(40000) + "far 02\r\n", "early\n",
     ":40002: the line of 'far' lies past the first 10000 bytes, which are all that is read\n"},
    {"a byte-order mark", "\xef\xbb\xbfmarked 02\r\n", "marked\n", ""},
    {"a line that begins with a blank has no name", " indented 02\r\n", "",
     ":1: the line of 'indented' begins with a blank or tab, so no name finds it\n"},
    {"an empty file", "", "", ": the data file is empty\n"},
    {"comments only", "; none yet\r\n", "", ": the data file holds no command line\n"},
    {"UTF-16", std::string("\xff\xfeo\0n\0e\0\r\0\n\0", 12), "",
     ": the data file is UTF-16 (it begins with FF FE), which is not read: save it as UTF-8 or "
     "ANSI\n"},
};

TEST(Check, ListOfNamesAndWhyTheOthersAreNotRead)
{
    for (const ListCase& c : list_cases) {
        SCOPED_TRACE(c.what);
        std::FILE* file = data_file_holding(c.content);
        ASSERT_NE(file, nullptr);
        // Naming the data file "f.dat" makes every hint on standard error carry that path.
        fake::start_run().data_file = "f.dat";
        testing::internal::CaptureStderr();
        // The names go to the run's output, the hints to standard error, and each stream is
        // compared on its own.
        _list_commands(file);
        const std::string hints = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fake::run_output(), c.names);
        std::string want;
        // Each expected hint line gets the program name and path in front, so ":3: the line of
        // 'late' ..." becomes "talvo_cmd: f.dat:3: the line of 'late' ..." and ": the data file is
        // empty" becomes "talvo_cmd: f.dat: the data file is empty".
        for (std::string::size_type at = 0; at < c.hints.size();) {
            const std::string::size_type end = c.hints.find('\n', at);
            want += "talvo_cmd: f.dat" + c.hints.substr(at, end + 1 - at);
            at = end + 1;
        }
        EXPECT_EQ(hints, want);
        std::fclose(file);
    }
}

}  // namespace
}  // namespace talvo
