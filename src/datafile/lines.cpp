#include "datafile/lines.h"

#include <algorithm>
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

RawText read_raw_text(std::FILE* file, std::size_t limit)
{
    RawText raw;
    raw.bytes.resize(limit);
    std::fseek(file, 0, SEEK_SET);
    raw.bytes.resize(std::fread(&raw.bytes[0], 1, limit, file));
    raw.start = raw.bytes.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    return raw;
}

std::vector<EditorLine> editor_lines(const RawText& raw)
{
    const std::string& bytes = raw.bytes;
    std::vector<EditorLine> lines;
    std::size_t at = raw.start;
    int number = 1;
    while (at < bytes.size()) {
        const std::size_t stop = bytes.find_first_of("\r\n", at);
        EditorLine line{at, std::string::npos, number++, LineEnd::none};
        if (stop == std::string::npos) {
            lines.push_back(line);
            break;
        }
        if (bytes[stop] == '\n') {
            line.end = LineEnd::lf;
            at = stop + 1;
        } else {
            line.cr = stop;
            const bool lf_follows = stop + 1 < bytes.size() && bytes[stop + 1] == '\n';
            line.end = lf_follows ? LineEnd::cr_lf : LineEnd::cr;
            at = stop + (lf_follows ? 2 : 1);
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t walk_stopping_zero(const RawText& raw)
{
    static DataText text;  // 10 KB: kept off the stack
    const std::size_t length = std::min(raw.bytes.size(), std::size_t{DATA_FILE_READ_LIMIT});
    std::memcpy(text.bytes, raw.bytes.data(), length);
    text.bytes[length] = '\0';
    text.length = static_cast<int>(length);
    text.start = static_cast<int>(raw.start);
    LineWalk walk = start_walk(text);
    DataLine line{};
    while (next_line(text, walk, line)) {
    }
    if (walk.offset >= text.length) return std::string::npos;
    const std::size_t zero = std::strlen(text.bytes + walk.offset) + walk.offset;
    return zero < length ? zero : std::string::npos;
}

}  // namespace talvo
