#include "datafile/not_found.h"

#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "base/lowercase.h"
#include "datafile/data_text.h"
#include "datafile/lines.h"
#include "datafile/unread.h"

namespace talvo {

namespace {

bool begins_with_name(const std::string& text, const char* name)
{
    return holds_command(text) && text.compare(0, std::strlen(name), name) == 0;
}

// Why the lookup passed by the line of name, after "the line of '<name>' ".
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

// Says why the lookup passed by the line of name; false when it did not.
bool explain_line(const DataSurvey& survey, std::size_t k, const char* path, const char* name)
{
    const UnreadLine unread = why_unread(survey, k);
    const int number = survey.lines[k].number;
    if (unread.why == Unread::no) return false;
    if (unread.why == Unread::merged) {
        diagnose(
            "%s:%d: the line before the line of '%s' ends with LF alone, so it is read as "
            "part of line %d",
            path, number, name, unread.other);
    } else if (unread.why == Unread::first_char_skipped) {
        diagnose(
            "%s:%d: the line before the line of '%s' ends with CR alone, so the first "
            "character of this one is skipped",
            path, number, name);
    } else {
        diagnose("%s:%d: the line of '%s' %s", path, number, name, reason(unread).c_str());
    }
    return true;
}

}  // namespace

void explain_not_found(std::FILE* file, const char* path, const char* name)
{
    const DataSurvey survey = survey_data_file(file);
    for (std::size_t k = 0; k < survey.lines.size(); ++k) {
        if (begins_with_name(editor_line_text(survey, k), name) &&
            explain_line(survey, k, path, name))
            return;
    }
    // A line that the lookup reads with its capitals, past the zero byte that ends the
    // lowercasing.
    for (const LookupLine& line : survey.lookup.lines) {
        std::string lower = line.text;
        lowercase(&lower[0]);
        if (keeps_capitals(line.text) && begins_with_name(lower, name)) {
            diagnose(
                "%s:%d: the line of '%s' keeps its capitals: the zero byte on line %d ends "
                "the lowercasing, and names are compared in lower case",
                path, line.number, name, lowercasing_stop_line(survey));
            return;
        }
    }
    // No line of the name to tell of: a file that gives the lookup nothing at all.
    for (const LookupLine& line : survey.lookup.lines) {
        if (holds_command(line.text)) return;
    }
    if (survey.raw.bytes.empty()) {
        diagnose("%s: the data file is empty", path);
        return;
    }
    for (std::size_t k = 0; k < survey.lines.size(); ++k) {
        if (holds_command(editor_line_text(survey, k))) {
            diagnose("%s: no command line of the data file is read (--check says why)", path);
            return;
        }
    }
    diagnose("%s: the data file holds no command line", path);
}

}  // namespace talvo
