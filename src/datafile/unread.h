// Why the lookup does not read a line of the data file, as an editor shows the line.
// One answer for the reasons of "not found" and for --check, so that they cannot
// disagree.
#pragma once

#include <cstdio>
#include <vector>

#include "datafile/lines.h"

namespace talvo {

// The data file seen both ways: the lookup's lines and where its walk stopped, and the
// editor's lines of the file's start (its first MiB: enough for any data file written
// by hand, and a huge file is never read whole).
struct DataSurvey {
    LookupWalk lookup;
    RawText raw;
    std::vector<EditorLine> lines;
};
DataSurvey survey_data_file(std::FILE* file);

enum class Unread {
    no,                  // read as a line of its own
    begins_past_limit,   // begins at or past byte 10000
    ends_past_limit,     // begins before byte 10000, and its line end lies past it
    holds_zero,          // a zero byte in it ends the reading
    after_zero,          // comes after the zero byte that ends the reading
    lf_before_zero,      // ends with LF alone, and that zero byte comes before any CR
    merged,              // the line before ends with LF alone: part of an earlier line
    first_char_skipped,  // the line before ends with CR alone
    lf_without_cr,       // ends with LF alone, and no CR follows in the bytes read
    no_line_end,         // the last line, without a line end
};

struct UnreadLine {
    Unread why;
    int other;           // merged: the line it is part of; the zero's line for the zero kinds
    bool cr_past_limit;  // lf_without_cr: a CR follows, past byte 10000
};

// Why the lookup does not read survey.lines[k] as a line of its own.
UnreadLine why_unread(const DataSurvey& survey, std::size_t k);

// The lookup's line that begins at offset, or nullptr.
const LookupLine* lookup_line_at(const DataSurvey& survey, std::size_t offset);

// A zero byte in the first 10000 bytes ends the lowercasing (the lookup may read on
// past it, after a CR): the number of its line, or 0 when there is none.
int lowercasing_stop_line(const DataSurvey& survey);

// Whether a name that the lookup reads holds capitals, kept past that zero byte: a
// name given on the command line is lowercased and never matches it.
bool keeps_capitals(const std::string& name);

// The text of survey.lines[k], lowercased as the lookup compares it, without its end.
std::string editor_line_text(const DataSurvey& survey, std::size_t k);

// Whether the text is a command line: neither a comment nor blank.
bool holds_command(const std::string& text);

}  // namespace talvo
