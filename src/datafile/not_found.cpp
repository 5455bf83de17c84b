#include "datafile/not_found.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/lowercase.h"
#include "datafile/data_text.h"
#include "datafile/lines.h"
#include "datafile/unread.h"
#include "datafile/words.h"

namespace talvo {

namespace {

// Why the lookup passed by the line of a name, after "the line of '<name>' ".
std::string reason(const UnreadLine& unread)
{
    switch (unread.why) {
    case Unread::no: break;
    case Unread::begins_past_limit:
    case Unread::ends_past_limit:
        return formatted("%s past the first %d bytes, which are all that is read",
                         unread.why == Unread::begins_past_limit ? "lies" : "ends",
                         DATA_FILE_READ_LIMIT);
    case Unread::holds_zero: return "holds a zero byte, where reading stops";
    case Unread::after_zero:
        return formatted("comes after a zero byte on line %d, where reading stops", unread.other);
    case Unread::lf_before_zero:
        return formatted(
            "ends with LF alone, and reading stops at a zero byte on line %d before "
            "any CR",
            unread.other);
    case Unread::lf_without_cr:
        return "ends with LF alone; only lines that end with CR LF are read";
    case Unread::no_line_end: return "has no line end (CR LF), so it is not read";
    case Unread::merged:
    case Unread::first_char_skipped: break;  // the line before is at fault: said apart
    }
    return "";
}

const char* const INDENTED = "begins with a blank or tab, so no name finds it";

// What the lookup does with editor line k: not read for a reason of its own, or read
// as a line that begins with a blank, which no name finds.
enum class Passed { read, unread, indented };

Passed passed(const DataSurvey& survey, std::size_t k)
{
    if (why_unread(survey, k).why != Unread::no) return Passed::unread;
    const std::string text = editor_line_text(survey, k);
    return text.find_first_of(" \t") == 0 ? Passed::indented : Passed::read;
}

// Says why the lookup passed by editor line k, the line of name; false when it did not.
bool explain_line(const DataSurvey& survey, std::size_t k, const char* path,
                  const std::string& name)
{
    const UnreadLine unread = why_unread(survey, k);
    const int number = survey.lines[k].number;
    if (unread.why == Unread::merged) {
        diagnose(
            "%s:%d: the line before the line of '%s' ends with LF alone, so it is read as "
            "part of line %d",
            path, number, name.c_str(), unread.other);
    } else if (unread.why == Unread::first_char_skipped) {
        diagnose(
            "%s:%d: the line before the line of '%s' ends with CR alone, so the first "
            "character of this one is skipped",
            path, number, name.c_str());
    } else if (unread.why != Unread::no) {
        diagnose("%s:%d: the line of '%s' %s", path, number, name.c_str(), reason(unread).c_str());
    } else if (passed(survey, k) == Passed::indented) {
        diagnose("%s:%d: the line of '%s' %s", path, number, name.c_str(), INDENTED);
    } else {
        return false;
    }
    return true;
}

// A line that the lookup reads with its capitals, past the zero byte that ends the
// lowercasing: the first whose name begins with `name` (any, for an empty one).
bool explain_capitals(const DataSurvey& survey, const char* path, const std::string& name)
{
    for (const LookupLine& line : survey.lookup.lines) {
        std::string lower = line.text;
        lowercase(&lower[0]);
        const std::string named =
            name.empty() ? first_word(line.text) : line.text.substr(0, name.size());
        if (!keeps_capitals(named) || !holds_command(lower) ||
            lower.compare(0, name.size(), name) != 0)
            continue;
        diagnose(
            "%s:%d: the line of '%s' keeps its capitals: the zero byte on line %d ends "
            "the lowercasing, and names are compared in lower case",
            path, line.number, (name.empty() ? printable(label_of(line.text)) : name).c_str(),
            lowercasing_stop_line(survey));
        return true;
    }
    return false;
}

// A line found only past the editor lines held of the file, which lies past the first
// 10000 bytes then.
void explain_far_line(const FoundLine& line, const char* path, const std::string& name)
{
    diagnose("%s:%llu: the line of '%s' %s", path, static_cast<unsigned long long>(line.number),
             name.c_str(), reason({Unread::begins_past_limit, 0, false}).c_str());
}

// UTF-16: nothing of such a file is read, and nothing else is worth saying of it.
bool explain_utf16(const DataSurvey& survey, const char* path)
{
    const std::string why = utf16_reason(survey);
    if (!why.empty()) diagnose("%s: %s", path, why.c_str());
    return !why.empty();
}

}  // namespace

void explain_not_found(std::FILE* file, const char* path, const char* name)
{
    if (!can_read_again(file)) return;  // a pipe: what was read is gone
    const DataSurvey survey = survey_data_file(file, name);
    if (explain_utf16(survey, path)) return;
    for (std::size_t k = 0; k < survey.lines.size(); ++k) {
        if (begins_with_name(survey, k, name) && explain_line(survey, k, path, name)) return;
    }
    if (explain_capitals(survey, path, name)) return;
    const FoundLine& far = survey.file.named;
    if (far.number != 0 && far.offset >= DATA_FILE_READ_LIMIT) {
        explain_far_line(far, path, name);
        return;
    }
    // No line of the name to tell of: a file that gives the lookup nothing at all.
    for (const LookupLine& line : survey.lookup.lines) {
        if (holds_command(line.text)) return;
    }
    const std::string none = no_command_reason(survey);
    if (!none.empty()) {
        diagnose("%s: %s", path, none.c_str());
    } else if (survey.file.command.number != 0) {
        diagnose("%s: no command line of the data file is read (--check says why)", path);
    }
}

void explain_unlisted(std::FILE* file, const char* path)
{
    if (!can_read_again(file)) return;
    const DataSurvey survey = survey_data_file(file);
    if (explain_utf16(survey, path)) return;
    // The first line of each cause: one is enough to mend them all.
    std::vector<Unread> told;
    bool indented_told = false;
    bool past_told = false;
    for (std::size_t k = 0; k < survey.lines.size(); ++k) {
        const std::string text = editor_line_text(survey, k);
        const Passed how = holds_command(text) ? passed(survey, k) : Passed::read;
        const std::string label = printable(label_of(text));
        if (how == Passed::indented && !indented_told) {
            explain_line(survey, k, path, label);
            indented_told = true;
        }
        if (how != Passed::unread) continue;
        const Unread why = why_unread(survey, k).why;
        if (std::find(told.begin(), told.end(), why) == told.end())
            explain_line(survey, k, path, label);
        told.push_back(why);
        // Every line after it lies past them too.
        past_told = why == Unread::begins_past_limit || why == Unread::ends_past_limit;
        if (past_told) break;
    }
    explain_capitals(survey, path, "");
    const FoundLine& far = survey.file.past_limit;
    if (!past_told && far.number != 0) explain_far_line(far, path, printable(far.label));
    const std::string none = no_command_reason(survey);
    if (!none.empty()) diagnose("%s: %s", path, none.c_str());
}

}  // namespace talvo
