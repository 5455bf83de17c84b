// The lines of the data text as the lookup examines them. A line counts only when it
// ends with CR: the CR becomes the line's terminator, and the byte after it is
// skipped unseen (the LF of CR LF). A zero byte before a line's CR ends the walk, and
// so does a rest of the text without CR.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "datafile/data_text.h"

namespace talvo {

struct DataLine {
    char* text;  // from the line's first byte to its terminator (the CR it had)
    int offset;  // where it begins in the data text
    int number;  // its number as an editor counts lines (LF, CR LF or CR end one)
};

struct LineWalk {
    int offset = 0;  // where the next line begins
    int number = 1;  // and its number
};

// A walk from the first line.
LineWalk start_walk(const DataText& text);

// The next line, cut at its CR; false when there is none, and the walk then stands
// where the text that is never examined begins (or at the text's end).
bool next_line(DataText& text, LineWalk& walk, DataLine& line);

// Lines that begin with ';' or '#' are comments.
bool is_comment(const char* line);

// The lines as an editor shows them, for saying where the lookup's view differs.
enum class LineEnd { cr_lf, lf, cr, none };

struct EditorLine {
    std::size_t offset;  // where it begins in the raw bytes
    std::size_t cr;      // where its CR stands, or npos
    int number;
    LineEnd end;
};

// Where an editor's lines end: at CR LF, a lone CR or a lone LF. Fed the bytes one at
// a time, in order (the file may come in pieces), it tells what each one is.
enum class LineByte {
    text,       // part of the line
    ends_line,  // a CR or an LF that ends the line
    cr_lf,      // the LF of a CR LF: the line ended at its CR
};
struct LineEnds {
    bool after_cr = false;
};
inline LineByte next_line_byte(LineEnds& ends, char c)
{
    const bool after_cr = ends.after_cr;
    ends.after_cr = c == '\r';
    if (c == '\n' && after_cr) return LineByte::cr_lf;
    return c == '\n' || c == '\r' ? LineByte::ends_line : LineByte::text;
}

// Every line that the lookup examines, read from the data file as the lookup reads it,
// and where its walk stopped: at a zero byte, or at a rest without CR, or at the end.
struct LookupLine {
    int number;
    std::size_t offset;
    std::string text;  // up to its CR, as the lookup holds it
};

struct LookupWalk {
    std::vector<LookupLine> lines;
    std::size_t zero = std::string::npos;  // the zero byte that ended the walk
    std::size_t rest = std::string::npos;  // where a rest without CR begins
};
LookupWalk walk_lookup_lines(std::FILE* file);

// How much of the data file is held to say where the lookup's view differs from an
// editor's: enough for any data file written by hand; a larger one is read to its end
// in pieces (file_lines.h), never held whole.
constexpr std::size_t SURVEY_LIMIT = 1 << 20;

// The start of the data file as it is, up to limit bytes (more than the lookup reads:
// what lies past its 10000 bytes is worth telling), and where its first line begins.
struct RawText {
    std::string bytes;
    std::size_t start = 0;  // past a byte-order mark
};
RawText read_raw_text(std::FILE* file, std::size_t limit);

// The editor's lines of raw, from its start.
std::vector<EditorLine> editor_lines(const RawText& raw);

}  // namespace talvo
