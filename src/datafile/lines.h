// The lines of the data text as the lookup examines them. A line counts only when it
// ends with CR: the CR becomes the line's terminator, and the byte after it is
// skipped unseen (the LF of CR LF). A zero byte before a line's CR ends the walk, and
// so does a rest of the text without CR.
#pragma once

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

}  // namespace talvo
