#include "datafile/unread.h"

#include <algorithm>
#include <iterator>

#include "base/diagnostics.h"
#include "base/lowercase.h"
#include "datafile/data_text.h"
#include "datafile/words.h"

namespace talvo {

namespace {

// Where the editor line after k begins: where line k's extent ends.
std::size_t next_offset(const DataSurvey& survey, std::size_t k)
{
    return k + 1 < survey.lines.size() ? survey.lines[k + 1].offset : survey.raw.bytes.size();
}

// The number of the editor line that holds the byte at offset (the lines are in
// offset order, and there may be a million of them).
int number_of_line_holding(const DataSurvey& survey, std::size_t offset)
{
    const auto after =
        std::upper_bound(survey.lines.begin(), survey.lines.end(), offset,
                         [](std::size_t at, const EditorLine& line) { return at < line.offset; });
    return after == survey.lines.begin() ? 1 : std::prev(after)->number;
}

// The last lookup line that begins at or before offset, or nullptr.
const LookupLine* lookup_line_from(const DataSurvey& survey, std::size_t offset)
{
    const std::vector<LookupLine>& lines = survey.lookup.lines;
    const auto after =
        std::upper_bound(lines.begin(), lines.end(), offset,
                         [](std::size_t at, const LookupLine& line) { return at < line.offset; });
    return after == lines.begin() ? nullptr : &*std::prev(after);
}

}  // namespace

DataSurvey survey_data_file(std::FILE* file, const std::string& name)
{
    DataSurvey survey;
    survey.lookup = walk_lookup_lines(file);
    survey.reread = can_read_again(file);
    if (!survey.reread) return survey;
    survey.raw = read_raw_text(file, SURVEY_LIMIT);
    survey.lines = editor_lines(survey.raw);
    survey.file = scan_file_lines(file, survey.raw.start, name);
    return survey;
}

bool can_read_again(std::FILE* file)
{
    return std::fseek(file, 0, SEEK_SET) == 0;
}

UnreadLine why_unread(const DataSurvey& survey, std::size_t k)
{
    const EditorLine& line = survey.lines[k];
    const std::size_t limit = DATA_FILE_READ_LIMIT;
    const std::size_t next = next_offset(survey, k);
    const std::size_t npos = std::string::npos;

    if (line.offset >= limit) return {Unread::begins_past_limit, 0, false};
    if (const LookupLine* read = lookup_line_from(survey, line.offset)) {
        if (read->offset == line.offset) return {Unread::no, 0, false};
        if (line.offset <= read->offset + read->text.size())
            return {Unread::merged, read->number, false};
    }
    if (k > 0 && survey.lines[k - 1].end == LineEnd::cr &&
        lookup_line_at(survey, line.offset + 1) != nullptr)
        return {Unread::first_char_skipped, 0, false};

    const std::size_t zero = survey.lookup.zero;
    if (zero != npos) {
        const int zero_line = number_of_line_holding(survey, zero);
        if (zero < line.offset) return {Unread::after_zero, zero_line, false};
        if (zero < next) return {Unread::holds_zero, zero_line, false};
        // The walk went on from an earlier CR into this line and met the zero first.
        return {Unread::lf_before_zero, zero_line, false};
    }
    // The line's last byte: its CR, its LF, or the last byte of the file.
    const std::size_t last = line.cr != npos ? line.cr : next - 1;
    if (last >= limit) return {Unread::ends_past_limit, 0, false};
    if (line.end == LineEnd::lf)
        return {Unread::lf_without_cr, 0, survey.raw.bytes.find('\r', line.offset) != npos};
    if (line.end == LineEnd::none) return {Unread::no_line_end, 0, false};
    return {Unread::no, 0, false};
}

const LookupLine* lookup_line_at(const DataSurvey& survey, std::size_t offset)
{
    const LookupLine* line = lookup_line_from(survey, offset);
    return line != nullptr && line->offset == offset ? line : nullptr;
}

int lowercasing_stop_line(const DataSurvey& survey)
{
    const std::string& bytes = survey.raw.bytes;
    const std::size_t zero = bytes.find('\0', survey.raw.start);
    return zero < DATA_FILE_READ_LIMIT ? number_of_line_holding(survey, zero) : 0;
}

bool keeps_capitals(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return c != ascii_lower(c); });
}

std::string editor_line_text(const DataSurvey& survey, std::size_t k)
{
    const EditorLine& line = survey.lines[k];
    const std::size_t end = line.cr != std::string::npos ? line.cr : next_offset(survey, k);
    std::string text = survey.raw.bytes.substr(line.offset, end - line.offset);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (char& c : text) c = ascii_lower(c);
    return text;
}

bool holds_command(const std::string& text)
{
    return text.find_first_not_of(std::string(" \t\0", 3)) != std::string::npos &&
           !is_comment(text.c_str());
}

bool begins_with_name(const DataSurvey& survey, std::size_t k, const std::string& name)
{
    const std::string text = editor_line_text(survey, k);
    return holds_command(text) && without_indent(text).compare(0, name.size(), name) == 0;
}

std::string utf16_reason(const DataSurvey& survey)
{
    const std::string& bytes = survey.raw.bytes;
    switch (utf16_of(bytes.data(), bytes.size())) {
    case Utf16::no: break;
    case Utf16::mark_le:
    case Utf16::mark_be:
        return formatted(
            "the data file is UTF-16 (it begins with %s), which is not read: save "
            "it as UTF-8 or ANSI",
            bytes[0] == '\xff' ? "FF FE" : "FE FF");
    case Utf16::zeros:
        return "the data file is UTF-16 (its first line has a zero byte at every other place), "
               "which is not read: save it as UTF-8 or ANSI";
    }
    return "";
}

std::string no_command_reason(const DataSurvey& survey)
{
    if (!survey.file.whole || survey.file.command.number != 0) return "";
    return survey.raw.bytes.empty() ? "the data file is empty"
                                    : "the data file holds no command line";
}

}  // namespace talvo
