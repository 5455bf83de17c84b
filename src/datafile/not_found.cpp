#include "datafile/not_found.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/diagnostics.h"
#include "datafile/data_text.h"
#include "datafile/lines.h"
#include "datafile/lowercase.h"

namespace talvo {

namespace {

// How far the search for the name goes past the 10000 bytes that the lookup reads:
// enough for any data file written by hand, and a huge file is never read whole.
constexpr std::size_t SEARCH_LIMIT = 1 << 20;

enum class LineEnd { cr_lf, lf, cr, none };

// A line as an editor shows it.
struct EditorLine {
    std::size_t offset;
    std::size_t cr;  // where its CR stands, or npos
    int number;
    LineEnd end;
};

std::vector<EditorLine> editor_lines(const std::string& raw, std::size_t start)
{
    std::vector<EditorLine> lines;
    std::size_t at = start;
    int number = 1;
    while (at < raw.size()) {
        const std::size_t stop = raw.find_first_of("\r\n", at);
        EditorLine line{at, std::string::npos, number++, LineEnd::none};
        if (stop == std::string::npos) {
            lines.push_back(line);
            break;
        }
        if (raw[stop] == '\n') {
            line.end = LineEnd::lf;
            at = stop + 1;
        } else {
            line.cr = stop;
            const bool lf_follows = stop + 1 < raw.size() && raw[stop + 1] == '\n';
            line.end = lf_follows ? LineEnd::cr_lf : LineEnd::cr;
            at = stop + (lf_follows ? 2 : 1);
        }
        lines.push_back(line);
    }
    return lines;
}

bool begins_with_name(const std::string& raw, std::size_t offset, const char* name)
{
    if (offset < raw.size() && (raw[offset] == ';' || raw[offset] == '#')) return false;
    const std::size_t length = std::strlen(name);
    if (raw.size() - offset < length) return false;
    for (std::size_t k = 0; k < length; ++k) {
        if (ascii_lower(raw[offset + k]) != name[k]) return false;
    }
    return true;
}

// Where the lookup's walk through the first 10000 bytes stops: the offset of the
// zero byte that ends it, or npos.
std::size_t zero_byte_stop(const std::string& raw, std::size_t start)
{
    static DataText text;  // 10 KB: not on the stack twice
    const std::size_t length = std::min(raw.size(), std::size_t{DATA_FILE_READ_LIMIT});
    std::memcpy(text.bytes, raw.data(), length);
    text.bytes[length] = '\0';
    text.length = static_cast<int>(length);
    text.start = static_cast<int>(start);
    LineWalk walk = start_walk(text);
    DataLine line{};
    while (next_line(text, walk, line)) {
    }
    if (walk.offset >= text.length) return std::string::npos;
    const std::size_t zero = std::strlen(text.bytes + walk.offset) + walk.offset;
    return zero < length ? zero : std::string::npos;
}

}  // namespace

void explain_not_found(std::FILE* file, const char* path, const char* name)
{
    std::string raw(SEARCH_LIMIT, '\0');
    std::fseek(file, 0, SEEK_SET);
    raw.resize(std::fread(&raw[0], 1, SEARCH_LIMIT, file));
    const std::size_t start = raw.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    const std::vector<EditorLine> lines = editor_lines(raw, start);
    const std::size_t zero = zero_byte_stop(raw, start);
    const std::size_t limit = DATA_FILE_READ_LIMIT;

    for (std::size_t k = 0; k < lines.size(); ++k) {
        const EditorLine& line = lines[k];
        if (!begins_with_name(raw, line.offset, name)) continue;
        const EditorLine* before = k > 0 ? &lines[k - 1] : nullptr;
        if (line.offset >= limit || (line.cr != std::string::npos && line.cr >= limit)) {
            diagnose(
                "%s:%d: the line of '%s' lies past the first %d bytes, which are all that "
                "is read",
                path, line.number, name, DATA_FILE_READ_LIMIT);
        } else if (zero != std::string::npos && zero < line.offset) {
            int zero_line = 1;
            for (const EditorLine& l : lines) {
                if (l.offset <= zero) zero_line = l.number;
            }
            diagnose(
                "%s:%d: the line of '%s' comes after a zero byte on line %d, where reading "
                "stops",
                path, line.number, name, zero_line);
        } else if (line.end == LineEnd::lf) {
            diagnose(
                "%s:%d: the line of '%s' ends with LF alone; only lines that end with CR LF "
                "are read",
                path, line.number, name);
        } else if (before != nullptr && before->end == LineEnd::lf) {
            diagnose(
                "%s:%d: the line before the line of '%s' ends with LF alone, so both are "
                "read as one line",
                path, line.number, name);
        } else if (before != nullptr && before->end == LineEnd::cr) {
            diagnose(
                "%s:%d: the line before the line of '%s' ends with CR alone, so the first "
                "character of this one is skipped",
                path, line.number, name);
        } else if (line.end == LineEnd::none) {
            diagnose("%s:%d: the line of '%s' has no line end (CR LF), so it is not read", path,
                     line.number, name);
        } else {
            continue;  // examined by the lookup: nothing the file can tell
        }
        return;
    }
}

}  // namespace talvo
