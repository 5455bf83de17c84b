// --check: the data file walked exactly as the lookup walks it (the same line walk,
// tokens and checksum), so that what it shows is what a run sends; why a line is not
// read is what the reasons of "not found" say too.

#include "datafile/check.h"

#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "datafile/check_frame.h"
#include "datafile/check_report.h"
#include "datafile/check_unread.h"
#include "datafile/lines.h"
#include "datafile/unread.h"
#include "datafile/words.h"

namespace talvo {

namespace {

// The earlier command line that the name of line reaches first, or nullptr.
const LookupLine* reached_first(const std::vector<const LookupLine*>& earlier,
                                const std::string& name)
{
    for (const LookupLine* e : earlier) {
        if (e->text.compare(0, name.size(), name) == 0) return e;
    }
    return nullptr;
}

// Every command line that the lookup reads: the frame that its name sends, or why its
// name never reaches it.
void check_command_lines(Report& report, const DataSurvey& survey)
{
    std::vector<const LookupLine*> commands;
    for (const LookupLine& line : survey.lookup.lines) {
        if (!holds_command(line.text)) continue;
        const auto number = static_cast<std::uint64_t>(line.number);
        const std::string name = first_word(line.text);
        if (name.empty()) {
            add_problem(report, number, label_of(line.text),
                        "the line begins with a blank or tab, so no name finds it");
            continue;
        }
        // Every earlier line is a candidate for a shorter name, whatever is said of it.
        const LookupLine* const earlier = reached_first(commands, name);
        commands.push_back(&line);
        const std::string never = "the name '" + printable(name) + "' never reaches this line: ";
        if (keeps_capitals(name)) {
            add_problem(report, number, name,
                        never + formatted("the zero byte on line %d ends the lowercasing, and "
                                          "names are compared in lower case",
                                          lowercasing_stop_line(survey)));
        } else if (earlier != nullptr) {
            // Its name sends the earlier line's frame: this line's own frame is never sent.
            add_problem(report, number, name,
                        never + report.path + ":" + std::to_string(earlier->number) + " (" +
                            printable(first_word(earlier->text)) +
                            ") begins with it and is found first");
        } else {
            check_command(report, line, name);
        }
        if (holds_non_ascii(name)) {
            add_note(report, number, name,
                     "the name holds bytes outside ASCII, and case is folded only for A-Z: "
                     "type its other letters in the case shown");
        }
    }
}

}  // namespace

int _check_data_file(std::FILE* data_file, const char* path)
{
    const DataSurvey survey = survey_data_file(data_file);
    Report report{path, {}};
    const std::string utf16 = utf16_reason(survey);
    if (!utf16.empty()) {
        // Every other byte is zero: whatever else could be said follows from it.
        add_file_problem(report, 1, utf16);
    } else {
        check_command_lines(report, survey);
        check_unread_lines(report, survey);
        const std::string none = no_command_reason(survey);
        if (!none.empty()) add_file_problem(report, 0, none);
    }
    if (!survey.reread) {
        add_file_note(report,
                      "the data file cannot be read a second time (a pipe?), so only the "
                      "lines that a run reads are checked");
    }
    print_report(report);
    return report.problems == 0 ? 0 : 1;
}

}  // namespace talvo
