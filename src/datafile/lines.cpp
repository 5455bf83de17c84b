#include "datafile/lines.h"

#include <cstring>

namespace talvo {

namespace {

// Line ends that an editor sees from `from` up to, not including, `to`: LF, CR LF
// (one end) and CR alone.
int line_ends_between(const char* from, const char* to)
{
    int ends = 0;
    for (const char* c = from; c < to; ++c) {
        if (*c == '\n') {
            ++ends;
        } else if (*c == '\r') {
            ++ends;
            if (c + 1 < to && c[1] == '\n') ++c;
        }
    }
    return ends;
}

}  // namespace

LineWalk start_walk(const DataText& text)
{
    LineWalk walk;
    walk.offset = text.start;
    return walk;
}

bool next_line(DataText& text, LineWalk& walk, DataLine& line)
{
    if (walk.offset >= text.length) return false;
    char* const begin = text.bytes + walk.offset;
    char* const cr = std::strchr(begin, '\r');  // stops at a zero byte
    if (cr == nullptr) return false;
    line.text = begin;
    line.offset = walk.offset;
    line.number = walk.number;
    // The byte after the CR is skipped; the next line begins after it.
    char* const next = cr + 2;
    walk.number +=
        line_ends_between(begin, next < text.bytes + text.length ? next : text.bytes + text.length);
    walk.offset = static_cast<int>(next - text.bytes);
    *cr = '\0';
    return true;
}

bool is_comment(const char* line)
{
    return line[0] == ';' || line[0] == '#';
}

}  // namespace talvo
