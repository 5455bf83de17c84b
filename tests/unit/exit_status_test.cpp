// The exit statuses are one table in the code (cli/exit_status.cpp); the README, the
// guide and the manual page each show it to their readers in their own words. Each
// document's table of the statuses of --exit-status must hold the code's rows, no
// more and no less, each row saying what the code's row says. Prose around a table
// is the document's own, and so are rows whose status is no plain number: those name
// what the system gives a run that a signal ended (128 + n), not a status of the tool.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/run_command.h"
#include "expected.h"
#include "protocol/answer.h"

namespace talvo {
namespace {

using test::lines_of;
using test::read_file;
using test::trimmed;

const std::string source = TALVO_SOURCE_DIR;

// A row of a document's table: its status as written and what it says.
struct DocumentRow {
    std::string status;
    std::string text;
};

// The text as words to compare: lower case, without Markdown's and troff's marks
// (\- is -, font changes and macro names go), a hyphen between two letters as a blank
// ("set-up" and "set up", "time-out" and "time out" are one), blanks squeezed.
std::string plain(const std::string& text)
{
    std::string out = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    out = std::regex_replace(out, std::regex(R"(\\-)"), "-");
    out = std::regex_replace(out, std::regex(R"((^|\n)\.[A-Z]+ )"), "$1");
    out = std::regex_replace(out, std::regex(R"(([A-Za-z])-([A-Za-z]))"), "$1 $2");
    std::string squeezed;
    for (const char c : out) {
        if (c == '`' || c == '*' || c == '"') continue;
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (blank && (squeezed.empty() || squeezed.back() == ' ')) continue;
        squeezed += blank ? ' ' : lower;
    }
    return trimmed(squeezed);
}

// The README's rows: the cell of the --exit-status line of its option table, after
// "outcome:", is a list "0 success, 1 set-up failure, ...".
std::vector<DocumentRow> readme_rows(const std::string& readme)
{
    std::vector<DocumentRow> rows;
    for (const std::string& line : lines_of(readme)) {
        if (line.rfind("| `--exit-status` |", 0) != 0) continue;
        const std::string::size_type colon = line.find(": ");
        const std::string cell = line.substr(colon + 2, line.find(" |", colon) - colon - 2);
        std::istringstream items(cell);
        std::string item;
        while (std::getline(items, item, ',')) {
            // "4 rejected", or "128 + n a signal" (the system's status, as in the guide).
            std::smatch parts;
            const std::string text = trimmed(item);
            if (std::regex_match(text, parts, std::regex(R"(([0-9]+(?: ?\+ ?[a-z])?) (.*))")))
                rows.push_back({parts[1].str(), parts[2].str()});
            else
                rows.push_back({text, ""});
        }
        break;
    }
    return rows;
}

// The guide's rows: the first table of the section "Scripting with exit statuses".
std::vector<DocumentRow> guide_rows(const std::string& guide)
{
    std::vector<DocumentRow> rows;
    bool in_section = false;
    bool in_table = false;
    for (const std::string& line : lines_of(guide)) {
        if (line.rfind("## ", 0) == 0) {
            if (in_section) break;
            in_section = line == "## Scripting with exit statuses";
            continue;
        }
        if (!in_section) continue;
        if (line.rfind('|', 0) != 0) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        const std::string::size_type second = line.find('|', 1);
        const std::string status = trimmed(line.substr(1, second - 1));
        if (status == "status" || status.find("---") != std::string::npos) continue;
        const std::string text = line.substr(second + 1, line.rfind('|') - second - 1);
        rows.push_back({status, trimmed(text)});
    }
    return rows;
}

// The manual's rows: the tagged paragraphs (.TP) of EXIT STATUS after the one that
// begins "With --exit-status".
std::vector<DocumentRow> manual_rows(const std::string& page)
{
    std::vector<DocumentRow> rows;
    bool in_section = false;
    bool after_with = false;
    bool tag_next = false;
    std::string previous;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".SH", 0) == 0) {
            if (after_with) break;
            in_section = line == ".SH EXIT STATUS";
        } else if (in_section && !after_with) {
            after_with = previous == "With" && line.rfind(".BR \\-\\-exit\\-status", 0) == 0;
        } else if (after_with && line == ".TP") {
            tag_next = true;
        } else if (after_with && (line == ".PP" || line == ".P")) {
            break;
        } else if (tag_next) {
            tag_next = false;
            rows.push_back({plain(line), ""});
        } else if (after_with && !rows.empty()) {
            rows.back().text += line + "\n";
        }
        previous = line;
    }
    return rows;
}

bool is_number(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Every difference between a document's rows and the code's table, each naming the
// document and the row.
void expect_table(const std::string& document, const std::vector<DocumentRow>& rows)
{
    ASSERT_FALSE(rows.empty()) << document << ": no table of the statuses of --exit-status found";
    std::map<int, const ExitStatus*> code;
    for (const ExitStatus& row : exit_statuses()) code[row.status] = &row;
    std::map<int, int> seen;
    for (const DocumentRow& row : rows) {
        if (!is_number(row.status)) continue;  // 128 + n: the system's, not the tool's
        const int status = std::stoi(row.status);
        ++seen[status];
        const auto found = code.find(status);
        if (found == code.end()) {
            ADD_FAILURE() << document << ", row " << row.status << " (" << trimmed(row.text)
                          << "): the tool has no such status";
            continue;
        }
        const std::string said = plain(row.text);
        for (const std::string& word : found->second->words) {
            if (said.find(word) == std::string::npos) {
                ADD_FAILURE() << document << ", row " << row.status << ": does not say \"" << word
                              << "\", as the code's row does: " << said;
            }
        }
    }
    for (const auto& [status, row] : code) {
        if (seen[status] == 0) ADD_FAILURE() << document << ": no row for status " << status;
        if (seen[status] > 1)
            ADD_FAILURE() << document << ": " << seen[status] << " rows for status " << status;
    }
}

TEST(ExitStatusTables, Readme)
{
    expect_table("README.md", readme_rows(read_file(source + "/README.md")));
}

TEST(ExitStatusTables, Guide)
{
    expect_table("docs/guide.md", guide_rows(read_file(source + "/docs/guide.md")));
}

TEST(ExitStatusTables, Manual)
{
    expect_table("man/talvo_cmd.1", manual_rows(read_file(source + "/man/talvo_cmd.1")));
}

// Every outcome that the command stage may end with has its status, once.
TEST(ExitStatusTables, EveryOutcomeHasOneStatus)
{
    for (int outcome = COMMAND_NOT_WRITTEN; outcome <= ANSWER_UNKNOWN_ERROR; ++outcome) {
        int rows = 0;
        for (const ExitStatus& row : exit_statuses()) {
            for (const int listed : row.outcomes) rows += listed == outcome ? 1 : 0;
        }
        EXPECT_EQ(rows, 1) << "outcome " << outcome << " in the code's table of exit statuses";
    }
}

}  // namespace
}  // namespace talvo
