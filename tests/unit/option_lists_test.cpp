// The options and the speeds are named outside the option table too: in the manual
// page, the bash completion and the completion's own test. Each of those lists must
// name what the table holds, no more and no less; this reads them from the files.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/options.h"
#include "expected.h"
#include "serial/port_list.h"

namespace talvo {
namespace {

using test::lines_of;
using test::read_file;

const std::string source = TALVO_SOURCE_DIR;

// The options of the table, as "-p" or, with a value, "-p <value>".
std::set<std::string> table_options(bool with_values)
{
    std::set<std::string> names;
    for (const OptionName& option : option_names()) {
        names.insert(option.name + (with_values && option.takes_value ? " <value>" : ""));
    }
    return names;
}

std::set<std::string> table_options_with_values()
{
    std::set<std::string> names;
    for (const OptionName& option : option_names()) {
        if (option.takes_value) names.insert(option.name);
    }
    return names;
}

// The blank-separated words of text, quotes and commas taken off.
std::vector<std::string> words_of(std::string text)
{
    for (char& c : text) {
        if (c == '"' || c == ',') c = ' ';
    }
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The text between the first double quote after `after` on the line that holds
// `marker` and the next double quote, which may be on a later line.
std::string quoted_after(const std::string& text, const std::string& marker,
                         const std::string& after)
{
    const std::string::size_type at = text.find(marker);
    if (at == std::string::npos) return "";
    const std::string::size_type open = text.find(after + "\"", at);
    if (open == std::string::npos) return "";
    const std::string::size_type start = open + after.size() + 1;
    return text.substr(start, text.find('"', start) - start);
}

// The manual page's OPTIONS section: the tag of every .TP, its \- as -; a tag set in
// bold and italic (.BI) names an option with a value.
std::vector<std::string> manual_option_tags(const std::string& page)
{
    std::vector<std::string> tags;
    bool in_options = false;
    bool tag_next = false;
    for (std::string line : lines_of(page)) {
        if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
        if (!in_options) continue;
        if (line == ".TP") {
            tag_next = true;
            continue;
        }
        if (!tag_next) continue;
        tag_next = false;
        std::string::size_type dash = 0;
        while ((dash = line.find("\\-", dash)) != std::string::npos) line.replace(dash, 2, "-");
        tags.push_back(line);
    }
    return tags;
}

TEST(OptionLists, ManualDescribesEveryOption)
{
    const std::string page = read_file(source + "/man/talvo_cmd.1");
    ASSERT_FALSE(page.empty());
    std::set<std::string> described;
    for (const std::string& tag : manual_option_tags(page)) {
        const std::vector<std::string> words = words_of(tag);
        for (const std::string& word : words) {
            if (word[0] != '-') continue;
            described.insert(word + (words[0] == ".BI" ? " <value>" : ""));
        }
    }
    EXPECT_EQ(described, table_options(true));
}

TEST(OptionLists, CompletionOffersEveryOption)
{
    const std::string completion = read_file(source + "/completion/talvo_cmd.bash");
    ASSERT_FALSE(completion.empty());
    // The words offered for a word that begins with "-".
    const std::vector<std::string> offered =
        words_of(quoted_after(completion, "if [[ $cur == -* ]]; then", "compgen -W "));
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), table_options(false));
    EXPECT_EQ(offered.size(), table_options(false).size()) << "an option offered twice";

    // The options whose next word the completion skips as their value.
    const std::string::size_type walk = completion.find("case ${words[i],,} in\n");
    ASSERT_NE(walk, std::string::npos);
    const std::string::size_type start = walk + std::string("case ${words[i],,} in\n").size();
    std::string pattern = completion.substr(start, completion.find(')', start) - start);
    std::replace(pattern.begin(), pattern.end(), '|', ' ');
    const std::vector<std::string> skipped = words_of(pattern);
    EXPECT_EQ(std::set<std::string>(skipped.begin(), skipped.end()), table_options_with_values());
}

TEST(OptionLists, CompletionTestExpectsEveryOption)
{
    const std::string test = read_file(source + "/tests/package/completion.sh");
    ASSERT_FALSE(test.empty());
    const std::vector<std::string> expected =
        words_of(quoted_after(test, "all_options=", "all_options="));
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()), table_options(false));
}

// The completion asks the tool for the command names and the ports. Each question is
// one of the tool's options that acts without a port, and the -d /dev/null after it is
// there for a tool too old to know it: such a tool takes the option as a command name
// and must then find no port it could write the frame to.
TEST(OptionLists, CompletionAsksWithOptionsThatOpenNoPort)
{
    const std::string completion = read_file(source + "/completion/talvo_cmd.bash");
    ASSERT_FALSE(completion.empty());
    const struct {
        const char* option;
        ParseOutcome outcome;
    } questions[] = {{"--list-commands", ParseOutcome::list_commands},
                     {"--list-ports", ParseOutcome::list_ports}};
    for (const auto& question : questions) {
        SCOPED_TRACE(question.option);
        std::string asked;
        for (const std::string& line : lines_of(completion)) {
            const std::string::size_type at = line.find("\"$tool\" ");
            if (at != std::string::npos && line.find(question.option) != std::string::npos)
                asked = line.substr(at + 8, line.find(" 2>", at) - at - 8);
        }
        ASSERT_FALSE(asked.empty()) << "no line that runs \"$tool\" with " << question.option;
        std::vector<std::string> words = words_of(asked);
        EXPECT_EQ(words.back(), "/dev/null");
        std::vector<const char*> argv{"talvo_cmd"};
        for (std::string& word : words) {
            if (word[0] == '$') word = "phone.dat";  // the data file of -f
            argv.push_back(word.c_str());
        }
        RunSettings s;
        EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), s), question.outcome)
            << asked;
        // Read or not, the -d names no terminal: nothing is ever written to it.
        EXPECT_TRUE(!s.use_device || s.device == "/dev/null") << asked;
    }
    // The ports that --list-ports marks as the machine's own consoles are left out.
    EXPECT_NE(completion.find(std::string("*\", ") + CONSOLE_DETAIL + ", \"*"), std::string::npos)
        << "the completion does not look for the detail \"" << CONSOLE_DETAIL << "\"";
}

// The speeds: those that -b takes, and those that the usage text, the manual page and
// the completion offer.
TEST(OptionLists, SpeedsAreTheSameEverywhere)
{
    std::vector<std::string> speeds;
    for (const int speed : LINE_SPEEDS) speeds.push_back(std::to_string(speed));
    for (const std::string& speed : speeds) {
        RunSettings s;
        const char* const argv[] = {"talvo_cmd", "-b", speed.c_str(), "x"};
        EXPECT_EQ(parse_options(4, argv, s), ParseOutcome::ok) << speed;
    }

    testing::internal::CaptureStdout();
    _usage();
    const std::string usage = testing::internal::GetCapturedStdout();
    const std::string::size_type piece = usage.find("   -b <speed> : ");
    ASSERT_NE(piece, std::string::npos) << usage;
    const std::string::size_type open = usage.find('[', piece);
    ASSERT_NE(open, std::string::npos) << usage;
    EXPECT_EQ(words_of(usage.substr(open + 1, usage.find(']', open) - open - 1)), speeds) << usage;

    std::vector<std::string> in_manual;
    bool in_speed = false;
    for (const std::string& line : lines_of(read_file(source + "/man/talvo_cmd.1"))) {
        if (line.rfind(".BI \\-b ", 0) == 0) in_speed = true;
        if (!in_speed) continue;
        if (line == ".TP") break;
        const std::vector<std::string> words = words_of(line);
        if (words.empty() || (words[0] != ".B" && words[0] != ".BR")) continue;
        for (std::string word : words) {
            while (!word.empty() && (word.back() == ';' || word.back() == '.')) word.pop_back();
            if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos)
                in_manual.push_back(word);
        }
    }
    EXPECT_EQ(in_manual, speeds) << "the manual's -b";

    const std::string completion = read_file(source + "/completion/talvo_cmd.bash");
    const std::string::size_type after_b = completion.find("\n    -b)\n");
    ASSERT_NE(after_b, std::string::npos);
    EXPECT_EQ(words_of(quoted_after(completion.substr(after_b), "compgen", "compgen -W ")), speeds)
        << "the completion's -b";
}

// The port numbers: those that -p takes, and those that the completion offers and its
// test expects.
TEST(OptionLists, PortNumbersAreTheSameEverywhere)
{
    std::vector<std::string> taken;
    for (int number = -1; number <= 100; ++number) {
        const std::string text = std::to_string(number);
        RunSettings s;
        const char* const argv[] = {"talvo_cmd", "-p", text.c_str(), "x"};
        if (parse_options(4, argv, s) == ParseOutcome::ok) taken.push_back(text);
    }
    const std::string completion = read_file(source + "/completion/talvo_cmd.bash");
    const std::string::size_type after_p = completion.find("\n    -p)\n");
    ASSERT_NE(after_p, std::string::npos);
    EXPECT_EQ(words_of(quoted_after(completion.substr(after_p), "compgen", "compgen -W ")), taken)
        << "the completion's -p";
    const std::string test = read_file(source + "/tests/package/completion.sh");
    EXPECT_EQ(words_of(quoted_after(test, "expect \"talvo_cmd -p \"", "\"talvo_cmd -p \" ")), taken)
        << "the completion test's -p";
}

}  // namespace
}  // namespace talvo
