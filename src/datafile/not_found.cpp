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

}  // namespace

void explain_not_found(std::FILE* file, const char* path, const char* name)
{
    const RawText raw = read_raw_text(file, SEARCH_LIMIT);
    const std::vector<EditorLine> lines = editor_lines(raw);
    const std::size_t zero = walk_stopping_zero(raw);
    const std::size_t limit = DATA_FILE_READ_LIMIT;

    for (std::size_t k = 0; k < lines.size(); ++k) {
        const EditorLine& line = lines[k];
        if (!begins_with_name(raw.bytes, line.offset, name)) continue;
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
