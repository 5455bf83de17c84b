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

LookupWalk walk_lookup_lines(std::FILE* file)
{
    static DataText text;  // 10 KB: kept off the stack
    read_data_text(file, text);
    LookupWalk walked;
    LineWalk walk = start_walk(text);
    DataLine line{};
    while (next_line(text, walk, line)) {
        walked.lines.push_back(
            {line.number, static_cast<std::size_t>(line.offset), std::string(line.text)});
    }
    if (walk.offset < text.length) {
        const std::size_t end = walk.offset + std::strlen(text.bytes + walk.offset);
        if (end < static_cast<std::size_t>(text.length))
            walked.zero = end;
        else
            walked.rest = static_cast<std::size_t>(walk.offset);
    }
    return walked;
}

RawText read_raw_text(std::FILE* file, std::size_t limit)
{
    RawText raw;
    raw.bytes.resize(limit);
    std::fseek(file, 0, SEEK_SET);
    raw.bytes.resize(std::fread(&raw.bytes[0], 1, limit, file));
    raw.start =
        static_cast<std::size_t>(byte_order_mark_length(raw.bytes.data(), raw.bytes.size()));
    return raw;
}

std::vector<EditorLine> editor_lines(const RawText& raw)
{
    const std::string& bytes = raw.bytes;
    std::vector<EditorLine> lines;
    LineEnds ends;
    int number = 1;
    std::size_t begin = raw.start;
    for (std::size_t at = raw.start; at < bytes.size(); ++at) {
        switch (next_line_byte(ends, bytes[at])) {
        case LineByte::text: continue;
        case LineByte::ends_line:
            if (bytes[at] == '\r') {
                lines.push_back({begin, at, number++, LineEnd::cr});
            } else {
                lines.push_back({begin, std::string::npos, number++, LineEnd::lf});
            }
            break;
        case LineByte::cr_lf: lines.back().end = LineEnd::cr_lf; break;
        }
        begin = at + 1;
    }
    if (begin < bytes.size()) lines.push_back({begin, std::string::npos, number, LineEnd::none});
    return lines;
}

}  // namespace talvo
