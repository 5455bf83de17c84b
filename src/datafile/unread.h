// Why the lookup does not read a line of the data file, as an editor shows the line.
// One answer for the reasons of "not found" and for --check, so that they cannot
// disagree.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "datafile/file_lines.h"
#include "datafile/lines.h"

namespace talvo {

// The data file seen both ways: the lookup's lines and where its walk stopped, and the
// editor's lines of the file's start (its first MiB: enough for any data file written
// by hand), with what the whole file holds past them. The lookup's walk is the first
// reading; the rest needs a file that can be read again from its start (a pipe
// cannot: then there are no editor lines, and nothing is known of the whole file).
struct DataSurvey {
    LookupWalk lookup;
    RawText raw;
    std::vector<EditorLine> lines;
    FileLines file;       // and, with a name, where that name stands
    bool reread = false;  // the file could be read again: the rest is known
};
DataSurvey survey_data_file(std::FILE* file, const std::string& name = "");

// Whether the file can be read again from its start, as every explanation after the
// first reading needs.
bool can_read_again(std::FILE* file);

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

// Whether the text is a command line: neither a comment nor blank (zero bytes, which
// pad some files, count as blank).
bool holds_command(const std::string& text);

// Whether the editor's line k begins with the name (lowercased), at its very start or
// after blanks and tabs, and holds a command.
bool begins_with_name(const DataSurvey& survey, std::size_t k, const std::string& name);

// Why the lookup reads no line of the file at all, said of the whole file alike by the
// reasons of "not found" and --check ("" when the file is not so):
// UTF-16 text, which no line of is read ...
std::string utf16_reason(const DataSurvey& survey);
// ... and a file without a command line, as far as it is known to end.
std::string no_command_reason(const DataSurvey& survey);

}  // namespace talvo
