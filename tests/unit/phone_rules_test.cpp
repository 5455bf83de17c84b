// The simulated phone's rules file: which rule answers a command, the bytes it sends
// for it and how the exchange log names it; and the lines it refuses, with the
// "file:line: why" that stops the phone. Every byte is written out: other tests
// compare what the phone sends byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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

// The file "10 = <answer>": one rule, which answers the command 02 03 10 20 30 37 03
// (plain success: 02 04 10 20 01 00 37 03) and which the log names as "<described>
// (rule on line 1)".
struct OneRuleCase {
    const char* answer;  // the words after "10 ="
    const char* stream;  // what the phone sends
    int answer_end;      // index of the answer's last byte in stream, -1 none
    const char* described;
};

const OneRuleCase one_rule_cases[] = {
    // Each kind of answer.
    {"ok", "02 04 10 20 01 00 37 03", 7, "ok"},
    {"reject", "02 04 10 20 01 45 72 03", 7, "reject"},
    {"nodata", "02 04 10 20 01 76 41 03", 7, "nodata"},
    {"badsum", "02 04 10 20 01 00 C8 03", 7, "badsum"},
    {"broken", "02 04 10 20 00 00 36 03", 7, "broken"},
    {"silent", "", -1, "silent"},
    {"answer 02 06 44 00 01 00 12 34 xx 03", "02 06 44 00 01 00 12 34 67 03", 9, "answer"},
    {"flood 200", "", -1, "flood 200"},
    {"flood 3600000", "", -1, "flood 3600000"},
    {"garbage 5", "E1 8B 64 00 F2", 4, "garbage 5"},
    {"garbage 0", "", -1, "garbage 0"},
    {"vanish 3", "02 04 10", 2, "vanish 3"},
    {"vanish 8", "02 04 10 20 01 00 37 03", 7, "vanish 8"},
    {"vanish 0", "", -1, "vanish 0"},

    // Each modifier, alone and together, in any order and case; modifiers alone leave
    // the answer ok. A number given twice counts the second time; a trail given twice
    // sends both.
    {"delay 20", "02 04 10 20 01 00 37 03", 7, "ok delay 20"},
    {"ok delay 3600000", "02 04 10 20 01 00 37 03", 7, "ok delay 3600000"},
    {"gap 5", "02 04 10 20 01 00 37 03", 7, "ok gap 5"},
    {"ok gap 3600000", "02 04 10 20 01 00 37 03", 7, "ok gap 3600000"},
    {"ok delay 0 gap 0", "02 04 10 20 01 00 37 03", 7, "ok"},
    {"lead00", "00 02 04 10 20 01 00 37 03", 8, "ok lead00"},
    {"trail 55 aa", "02 04 10 20 01 00 37 03 55 AA", 7, "ok trail"},
    {"reject delay 20 gap 5 lead00 trail 55", "00 02 04 10 20 01 45 72 03 55", 8,
     "reject delay 20 gap 5 lead00 trail"},
    {"trail 55 lead00 gap 5 delay 20 reject", "00 02 04 10 20 01 45 72 03 55", 8,
     "reject delay 20 gap 5 lead00 trail"},
    {"answer 01 02 lead00 trail 03", "00 01 02 03", 2, "answer lead00 trail"},
    {"silent lead00 trail 55", "", -1, "silent lead00 trail"},
    {"flood 10 delay 5 gap 1 lead00 trail 55", "", -1, "flood 10 delay 5 gap 1 lead00 trail"},
    {"vanish 3 lead00 trail 55", "00 02 04 10", 3, "vanish 3 lead00 trail"},
    {"garbage 0 lead00 trail 55", "00 55", -1, "garbage 0 lead00 trail"},
    {"REJECT Lead00 TRAIL 5a A5 Delay 7", "00 02 04 10 20 01 45 72 03 5A A5", 8,
     "reject delay 7 lead00 trail"},
    {"delay 5 lead00 delay 7 lead00", "00 02 04 10 20 01 00 37 03", 8, "ok delay 7 lead00"},
    {"trail 55 xx trail 66 xx", "02 04 10 20 01 00 37 03 55 55 66 66", 7, "ok trail"},

    // xx: the XOR of the bytes before it in its own list.
    {"answer xx 01 xx XX", "00 01 01 00", 3, "answer"},
    {"answer 0a 0B xx trail 10 20 xx", "0A 0B 01 10 20 30", 2, "answer trail"},
};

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
    // Nothing after the '=': the plain success.
    {"10 =\n", "10 20 30", "02 04 10 20 01 00 37 03", 7, "ok (rule on line 1)"},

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

// Loads `rules`, has the phone answer the command with `payload`, and compares what it
// sends, where the answer ends in that, and how the exchange log names the rule.
void expect_answer(const std::string& rules, const std::string& payload_text, const char* stream,
                   int answer_end, const std::string& described)
{
    SCOPED_TRACE(testing::Message()
                 << "rules \"" << one_line(rules) << "\", payload " << payload_text);
    const Loaded loaded = load("rules.txt", rules);
    EXPECT_EQ(loaded.said, "");
    if (!loaded.good) {
        ADD_FAILURE() << "refused";
        return;
    }

    const Bytes payload = bytes_of(payload_text);
    const Bytes command = test::frame(payload);
    const Rule& rule = choose_rule(command.data() + 2, static_cast<int>(payload.size()));
    const Outgoing out = build_outgoing(rule, command.data());
    EXPECT_EQ(hex_trace(out.stream), hex_trace(bytes_of(stream)));
    EXPECT_EQ(out.answer_end, answer_end);
    EXPECT_EQ(describe_rule(rule), described);
}

TEST(PhoneRules, OneRuleTable)
{
    for (const OneRuleCase& c : one_rule_cases)
        expect_answer(std::string("10 = ") + c.answer + "\n", "10 20 30", c.stream, c.answer_end,
                      std::string(c.described) + " (rule on line 1)");
}

TEST(PhoneRules, AnswerTable)
{
    for (const AnswerCase& c : answer_cases)
        expect_answer(c.rules, c.payload, c.stream, c.answer_end, c.described);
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

// The manual's RULES FILE section, each entry (.TP) under "Kinds of answer" or
// "Modifiers" as "<kind|modifier> <word> [number|bytes]": ".B ok" takes nothing,
// ".BI answer \" byte ...\"" bytes, ".BI flood \" ms\"" a number.
std::vector<std::string> manual_rule_words(const std::string& page)
{
    std::vector<std::string> words;
    std::istringstream in(page);
    std::string line;
    std::string role;       // "" outside the two lists
    bool after_tp = false;  // the line names an entry's word
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) in_section = line == ".SH RULES FILE";
        if (!in_section) continue;
        if (line.rfind("Kinds of answer", 0) == 0) role = "kind";
        if (line.rfind("Modifiers", 0) == 0) role = "modifier";
        if (line.rfind(".PP", 0) == 0 && role == "modifier") role = "";
        if (line == ".TP") {
            after_tp = true;
            continue;
        }
        if (!after_tp || role.empty()) continue;
        after_tp = false;
        std::istringstream item(line);
        std::string macro;
        std::string word;
        item >> macro >> word;
        std::string found = role;
        found += ' ';
        found += word;
        if (macro == ".BI") found += line.find("byte") != std::string::npos ? " bytes" : " number";
        words.push_back(found);
    }
    return words;
}

// Every word of the keyword table is in the manual, taking what the table says, and
// the manual lists no word that the phone would refuse.
TEST(PhoneRules, ManualListsTheKeywordTable)
{
    const std::vector<std::string> manual = manual_rule_words(test::read_file(TALVO_PHONE_MANUAL));
    ASSERT_FALSE(manual.empty()) << "no kinds or modifiers found in " << TALVO_PHONE_MANUAL;
    std::vector<std::string> table;
    for (const RuleWord& word : rule_words()) {
        std::string entry = word.is_kind ? "kind " : "modifier ";
        entry += word.word;
        if (!word.takes.empty()) entry += ' ' + word.takes;
        table.push_back(entry);
    }
    for (const std::string& word : table)
        EXPECT_NE(std::find(manual.begin(), manual.end(), word), manual.end())
            << "man/talvo_phone_sim.1 does not list '" << word << "' of the keyword table";
    for (const std::string& word : manual)
        EXPECT_NE(std::find(table.begin(), table.end(), word), table.end())
            << "man/talvo_phone_sim.1 lists '" << word << "', which the keyword table lacks";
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
