#include "datafile/check_unread.h"

#include <string>

#include "base/diagnostics.h"
#include "datafile/data_text.h"
#include "datafile/words.h"

namespace talvo {

namespace {

// "this line lies past the first 10000 bytes ...", and so does every line after it: how
// many there are where the whole file was read, else without a figure.
std::string past_limit(Unread why, std::uint64_t number, const FileLines& file)
{
    const bool begins = why == Unread::begins_past_limit;
    std::string text = formatted("this line %s past the first %d bytes, which are all that is read",
                                 begins ? "lies" : "ends", DATA_FILE_READ_LIMIT);
    if (!file.whole)
        return text +
               (begins ? "; so do the lines after it" : "; the lines after it lie past them");
    const std::uint64_t after = file.count - number;
    if (after == 1)
        return text +
               (begins ? "; so does the line after it" : "; the line after it lies past them");
    if (after > 1) {
        const std::string lines = std::to_string(after) + " lines after it";
        text += begins ? "; so do the " + lines : "; the " + lines + " lie past them";
    }
    return text;
}

// Zero bytes that only pad the end of the file hide nothing: a zero byte hides
// something when its line, or a line after it, holds a command.
bool zero_hides_a_command(const DataSurvey& survey, std::size_t k)
{
    for (std::size_t later = k; later < survey.lines.size(); ++later) {
        if (holds_command(editor_line_text(survey, later))) return true;
    }
    // Past the lines held: a command line there lies past the first 10000 bytes too.
    return survey.file.past_limit.number != 0 || !survey.file.whole;
}

// The lines up to which the line k, read although it ends with LF alone, runs on.
int merged_through(const DataSurvey& survey, std::size_t k)
{
    const int number = survey.lines[k].number;
    int through = number;
    for (std::size_t later = k + 1; later < survey.lines.size(); ++later) {
        const UnreadLine part = why_unread(survey, later);
        if (part.why != Unread::merged || part.other != number) break;
        through = survey.lines[later].number;
    }
    return through;
}

// A command line within the first 10000 bytes, and before any zero byte that ends the
// reading: why it is not read as it stands, if it is not.
void check_line(Report& report, const DataSurvey& survey, std::size_t k, const UnreadLine& unread)
{
    const EditorLine& line = survey.lines[k];
    const auto number = static_cast<std::uint64_t>(line.number);
    const std::string label = label_of(editor_line_text(survey, k));
    const auto problem = [&](const std::string& what) { add_problem(report, number, label, what); };
    switch (unread.why) {
    case Unread::no:
        if (line.end == LineEnd::lf) {
            problem(
                formatted("this line ends with LF alone, so the lines up to line %d are "
                          "read as part of it",
                          merged_through(survey, k)));
        }
        break;
    case Unread::merged:
        problem(
            formatted("never read as a line of its own: the line before ends with LF "
                      "alone, so this one is part of line %d",
                      unread.other));
        break;
    case Unread::first_char_skipped: {
        const std::string& read_as = lookup_line_at(survey, line.offset + 1)->text;
        add_problem(report, number, first_word(read_as),
                    "the line before ends with CR alone, so the first character of this "
                    "line is skipped: it is read as '" +
                        printable(read_as) + "'");
        break;
    }
    case Unread::lf_before_zero:
        problem(
            formatted("this line ends with LF alone, and a zero byte on line %d ends the "
                      "reading before any CR: it is never read",
                      unread.other));
        break;
    case Unread::lf_without_cr:
        problem(unread.cr_past_limit
                    ? formatted("this line ends with LF alone, and no CR follows in the first "
                                "%d bytes: it is never read",
                                DATA_FILE_READ_LIMIT)
                    : std::string("this line ends with LF alone, and no CR follows: it is "
                                  "never read"));
        break;
    case Unread::no_line_end:
        problem("the last line has no line end (CR LF): it is never read");
        break;
    case Unread::begins_past_limit:
    case Unread::ends_past_limit:
    case Unread::holds_zero:
    case Unread::after_zero: break;  // they end the walk: told there
    }
}

}  // namespace

void check_unread_lines(Report& report, const DataSurvey& survey)
{
    // The walk goes on until a line from which on nothing is read: the zero byte's, or
    // the first command line past the first 10000 bytes. That line is told with all
    // that follows it, and the walk ends there.
    for (std::size_t k = 0; k < survey.lines.size(); ++k) {
        const EditorLine& line = survey.lines[k];
        const std::string text = editor_line_text(survey, k);
        const UnreadLine unread = why_unread(survey, k);
        if (unread.why == Unread::holds_zero) {
            if (zero_hides_a_command(survey, k)) {
                add_problem(report, static_cast<std::uint64_t>(line.number), label_of(text),
                            "a zero byte in this line ends the reading: it and the lines after "
                            "it are never read");
            }
            return;
        }
        if (!holds_command(text)) continue;  // comments and blank lines may lie anywhere unread
        if (unread.why == Unread::begins_past_limit || unread.why == Unread::ends_past_limit) {
            const auto number = static_cast<std::uint64_t>(line.number);
            add_problem(report, number, label_of(text),
                        past_limit(unread.why, number, survey.file));
            return;
        }
        check_line(report, survey, k, unread);
    }
    // Every line held is within the first 10000 bytes, or a comment: the first command
    // line past them lies further on in the file, if there is one.
    const FoundLine& far = survey.file.past_limit;
    if (far.number != 0)
        add_problem(report, far.number, far.label,
                    past_limit(Unread::begins_past_limit, far.number, survey.file));
}

}  // namespace talvo
