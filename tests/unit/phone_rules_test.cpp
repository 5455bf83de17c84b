// The simulated phone's rules file: which rule answers a command, the bytes it sends
// for it and how the exchange log names it; and the lines it refuses, with the
// "file:line: why" that stops the phone. Every byte is written out: other tests
// compare what the phone sends byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "expected.h"
#include "phone_rules.h"
#include "processes.h"

namespace talvo {
namespace {

using test::Bytes;
using test::hex_trace;

struct Loaded {
    std::string file;  // where the rules were, as load_rules was given it
    bool good;
    std::string said;  // standard error
};

// Loads `text` as the rules file `name` in a scratch folder.
Loaded load(const std::string& name, const std::string& text)
{
    const test::ScratchDir dir;
    const std::string file = dir.write(name, text);
    testing::internal::CaptureStderr();
    const bool good = load_rules(file.c_str());
    return {file, good, testing::internal::GetCapturedStderr()};
}

// A rules file on one line of a failure message, its CR, LF and tab written as escapes.
std::string one_line(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// "02 04 10" as bytes.
Bytes bytes_of(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

struct AnswerCase {
    const char* rules;    // the whole file
    const char* payload;  // of the command frame
    const char* stream;   // what the phone sends
    int answer_end;       // index of the answer's last byte in stream, -1 none
    const char* described;
};

// Most rows send the command 02 03 10 20 30 37 03, whose plain success is
// 02 04 10 20 01 00 37 03.
const AnswerCase answer_cases[] = {
    // Each kind of answer.
    {"10 = ok\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok (rule on line 1)"},
    {"10 = reject\n", "10 20 30", "02 04 10 20 01 45 72 03", 7, "reject (rule on line 1)"},
    {"10 = nodata\n", "10 20 30", "02 04 10 20 01 76 41 03", 7, "nodata (rule on line 1)"},
    {"10 = badsum\n", "10 20 30", "02 04 10 20 01 00 C8 03", 7, "badsum (rule on line 1)"},
    {"10 = broken\n", "10 20 30", "02 04 10 20 00 00 36 03", 7, "broken (rule on line 1)"},
    {"10 = silent\n", "10 20 30", "", -1, "silent (rule on line 1)"},
    {"10 = answer 02 06 44 00 01 00 12 34 xx 03\n", "10 20 30", "02 06 44 00 01 00 12 34 67 03", 9,
     "answer (rule on line 1)"},
    {"10 = flood 200\n", "10 20 30", "", -1, "flood 200 (rule on line 1)"},
    {"10 = flood 3600000\n", "10 20 30", "", -1, "flood 3600000 (rule on line 1)"},
    {"10 = garbage 5\n", "10 20 30", "E1 8B 64 00 F2", 4, "garbage 5 (rule on line 1)"},
    {"10 = garbage 0\n", "10 20 30", "", -1, "garbage 0 (rule on line 1)"},
    {"10 = vanish 3\n", "10 20 30", "02 04 10", 2, "vanish 3 (rule on line 1)"},
    {"10 = vanish 8\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "vanish 8 (rule on line 1)"},
    {"10 = vanish 0\n", "10 20 30", "", -1, "vanish 0 (rule on line 1)"},
    {"10 =\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok (rule on line 1)"},

    // Each modifier, alone and together, in any order and case; modifiers alone leave
    // the answer ok. A number given twice counts the second time; a trail given twice
    // sends both.
    {"10 = delay 20\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok delay 20 (rule on line 1)"},
    {"10 = ok delay 3600000\n", "10 20 30", "02 04 10 20 01 00 37 03", 7,
     "ok delay 3600000 (rule on line 1)"},
    {"10 = gap 5\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok gap 5 (rule on line 1)"},
    {"10 = ok gap 3600000\n", "10 20 30", "02 04 10 20 01 00 37 03", 7,
     "ok gap 3600000 (rule on line 1)"},
    {"10 = ok delay 0 gap 0\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok (rule on line 1)"},
    {"10 = lead00\n", "10 20 30", "00 02 04 10 20 01 00 37 03", 8, "ok lead00 (rule on line 1)"},
    {"10 = trail 55 aa\n", "10 20 30", "02 04 10 20 01 00 37 03 55 AA", 7,
     "ok trail (rule on line 1)"},
    {"10 = reject delay 20 gap 5 lead00 trail 55\n", "10 20 30", "00 02 04 10 20 01 45 72 03 55", 8,
     "reject delay 20 gap 5 lead00 trail (rule on line 1)"},
    {"10 = trail 55 lead00 gap 5 delay 20 reject\n", "10 20 30", "00 02 04 10 20 01 45 72 03 55", 8,
     "reject delay 20 gap 5 lead00 trail (rule on line 1)"},
    {"10 = answer 01 02 lead00 trail 03\n", "10 20 30", "00 01 02 03", 2,
     "answer lead00 trail (rule on line 1)"},
    {"10 = silent lead00 trail 55\n", "10 20 30", "", -1, "silent lead00 trail (rule on line 1)"},
    {"10 = flood 10 delay 5 gap 1 lead00 trail 55\n", "10 20 30", "", -1,
     "flood 10 delay 5 gap 1 lead00 trail (rule on line 1)"},
    {"10 = vanish 3 lead00 trail 55\n", "10 20 30", "00 02 04 10", 3,
     "vanish 3 lead00 trail (rule on line 1)"},
    {"10 = garbage 0 lead00 trail 55\n", "10 20 30", "00 55", -1,
     "garbage 0 lead00 trail (rule on line 1)"},
    {"10 = REJECT Lead00 TRAIL 5a A5 Delay 7\n", "10 20 30", "00 02 04 10 20 01 45 72 03 5A A5", 8,
     "reject delay 7 lead00 trail (rule on line 1)"},
    {"10 = delay 5 lead00 delay 7 lead00\n", "10 20 30", "00 02 04 10 20 01 00 37 03", 8,
     "ok delay 7 lead00 (rule on line 1)"},
    {"10 = trail 55 xx trail 66 xx\n", "10 20 30", "02 04 10 20 01 00 37 03 55 55 66 66", 7,
     "ok trail (rule on line 1)"},

    // xx: the XOR of the bytes before it in its own list.
    {"10 = answer xx 01 xx XX\n", "10 20 30", "00 01 01 00", 3, "answer (rule on line 1)"},
    {"10 = answer 0a 0B xx trail 10 20 xx\n", "10 20 30", "0A 0B 01 10 20 30", 2,
     "answer trail (rule on line 1)"},

    // The plain success echoes two payload bytes, 00 for each the command lacks.
    {"", "", "02 04 00 00 01 00 07 03", 7, "ok (default)"},
    {"", "10", "02 04 10 00 01 00 17 03", 7, "ok (default)"},
    {"* = reject\n", "99", "02 04 99 00 01 45 DB 03", 7, "reject (rule on line 1)"},

    // Prefixes: * and an empty one match every command; hex in any case; a prefix
    // longer than the payload does not match.
    {"* = nodata\n", "", "02 04 00 00 01 76 71 03", 7, "nodata (rule on line 1)"},
    {" = nodata\n", "10 30", "02 04 10 30 01 76 51 03", 7, "nodata (rule on line 1)"},
    {"= silent\n", "55 66", "", -1, "silent (rule on line 1)"},
    {"Ab cD = silent\n", "AB CD 00", "", -1, "silent (rule on line 1)"},
    {"10 20 30 = silent\n", "10 20", "02 04 10 20 01 00 37 03", 7, "ok (default)"},
    {"10 21 = silent\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok (default)"},

    // The first rule that matches answers, whatever comes after it.
    {"10 20 = reject\n10 = nodata\n* = silent\n", "10 20 30", "02 04 10 20 01 45 72 03", 7,
     "reject (rule on line 1)"},
    {"10 20 = reject\n10 = nodata\n* = silent\n", "10 30", "02 04 10 30 01 76 51 03", 7,
     "nodata (rule on line 2)"},
    {"10 20 = reject\n10 = nodata\n* = silent\n", "55", "", -1, "silent (rule on line 3)"},
    {"10 = nodata\n10 20 = reject\n", "10 20 30", "02 04 10 20 01 76 41 03", 7,
     "nodata (rule on line 1)"},

    // Comments, blank lines, tabs, CR LF and a last line without its end all count as
    // lines; a comment may hide a whole rule.
    {"; one\n\n# two\n \t \n10 = reject ; why\n", "10 20 30", "02 04 10 20 01 45 72 03", 7,
     "reject (rule on line 5)"},
    {"10 = reject;at once\n", "10 20 30", "02 04 10 20 01 45 72 03", 7, "reject (rule on line 1)"},
    {"# 10 = reject\n10=nodata#at once\n", "10 20 30", "02 04 10 20 01 76 41 03", 7,
     "nodata (rule on line 2)"},
    {"; 10 = reject\r\n\r\n10 = trail 55 ; a trail\r\n", "10 20 30", "02 04 10 20 01 00 37 03 55",
     7, "ok trail (rule on line 3)"},
    {"20 = silent\r\n10 = answer 01 xx\r\n", "10 20 30", "01 01", 1, "answer (rule on line 2)"},
    {"\n\n10 = silent", "10 20 30", "", -1, "silent (rule on line 3)"},
    {"10\t20\t=\tanswer\t01\txx\n", "10 20 30", "01 01", 1, "answer (rule on line 1)"},
};

TEST(PhoneRules, AnswerTable)
{
    for (const AnswerCase& c : answer_cases) {
        SCOPED_TRACE(testing::Message()
                     << "rules \"" << one_line(c.rules) << "\", payload " << c.payload);
        const Loaded loaded = load("rules.txt", c.rules);
        EXPECT_EQ(loaded.said, "");
        if (!loaded.good) {
            ADD_FAILURE() << "refused";
            continue;
        }

        const Bytes payload = bytes_of(c.payload);
        const Bytes command = test::frame(payload);
        const Rule& rule = choose_rule(command.data() + 2, static_cast<int>(payload.size()));
        const Outgoing out = build_outgoing(rule, command.data());
        EXPECT_EQ(hex_trace(out.stream), hex_trace(bytes_of(c.stream)));
        EXPECT_EQ(out.answer_end, c.answer_end);
        EXPECT_EQ(describe_rule(rule), c.described);
    }
}

struct RefusalCase {
    const char* rules;
    const char* said;  // after "talvo_phone_sim: <file>:"
};

const RefusalCase refusal_cases[] = {
    {"10 reject\n", "1: '=' missing"},
    {"10 ; = reject\n", "1: '=' missing"},
    {"zz = ok\n", "1: prefix byte expected, not 'zz'"},
    {"1 = ok\n", "1: prefix byte expected, not '1'"},
    {"100 = ok\n", "1: prefix byte expected, not '100'"},
    {"xx = ok\n", "1: prefix byte expected, not 'xx'"},
    {"* 10 = ok\n", "1: prefix byte expected, not '*'"},
    {"** = ok\n", "1: prefix byte expected, not '**'"},
    {"10 = ok reject\n", "1: a second answer kind 'reject'"},
    {"10 = silent delay 5 OK\n", "1: a second answer kind 'OK'"},
    {"10 = answer 01 answer 02\n", "1: a second answer kind 'answer'"},
    {"10 = okay\n", "1: unknown word 'okay'"},
    {"10 = ok = reject\n", "1: unknown word '='"},
    {"10 = answer 02 zz\n", "1: unknown word 'zz'"},
    {"10 = delay 5 7\n", "1: unknown word '7'"},
    {"10 = answer\n", "1: hex bytes expected after 'answer'"},
    {"10 = ANSWER delay 5\n", "1: hex bytes expected after 'ANSWER'"},
    {"10 = answer 123\n", "1: hex bytes expected after 'answer'"},
    {"10 = answer 0x02\n", "1: hex bytes expected after 'answer'"},
    {"10 = ok trail\n", "1: hex bytes expected after 'trail'"},
    {"10 = ok Trail lead00\n", "1: hex bytes expected after 'Trail'"},
    {"10 = flood\n", "1: number expected after 'flood'"},
    {"10 = garbage\n", "1: number expected after 'garbage'"},
    {"10 = vanish\n", "1: number expected after 'vanish'"},
    {"10 = delay\n", "1: number expected after 'delay'"},
    {"10 = ok Gap\n", "1: number expected after 'Gap'"},
    {"10 = delay x\n", "1: bad number 'x'"},
    {"10 = delay lead00\n", "1: bad number 'lead00'"},
    {"10 = delay -1\n", "1: bad number '-1'"},
    {"10 = delay +5\n", "1: bad number '+5'"},
    {"10 = delay 5ms\n", "1: bad number '5ms'"},
    {"10 = delay 99999999999999999999\n", "1: bad number '99999999999999999999'"},
    {"10 = delay 3600001\n", "1: bad number '3600001'"},
    {"10 = gap 3600001\n", "1: bad number '3600001'"},
    {"10 = flood 3600001\n", "1: bad number '3600001'"},
    {"10 = garbage 1000001\n", "1: bad number '1000001'"},
    {"10 = vanish 9\n", "1: bad number '9'"},
    // The line is counted as the file has it; the first fault of the first bad line is
    // the only one told.
    {"; one\n\n10 = ok\r\n20 = nope\r\n30 = worse\n", "4: unknown word 'nope'"},
    {"10 = ok\n\n\nzz = nope", "4: prefix byte expected, not 'zz'"},
};

TEST(PhoneRules, RefusalTable)
{
    for (const RefusalCase& c : refusal_cases) {
        SCOPED_TRACE(testing::Message() << "rules \"" << one_line(c.rules) << "\"");
        const Loaded loaded = load("bad rules.txt", c.rules);
        EXPECT_FALSE(loaded.good);
        EXPECT_EQ(loaded.said, "talvo_phone_sim: " + loaded.file + ":" + c.said + "\n");
    }
}

TEST(PhoneRules, MissingFileIsRefused)
{
    const test::ScratchDir dir;
    const std::string missing = dir.path + "/missing.txt";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_rules(missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvo_phone_sim: " + missing + ": cannot open rules file\n");
}

}  // namespace
}  // namespace talvo
