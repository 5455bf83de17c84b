#include "datafile/file_lines.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/lowercase.h"
#include "datafile/data_text.h"
#include "datafile/lines.h"
#include "datafile/words.h"

namespace talvo {

namespace {

// What is learned of one line as its bytes go by.
struct LineStart {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // bytes so far
    bool indented = false;     // it begins with a blank or tab
    bool indent_ends = false;  // a byte other than a blank or tab has come
    bool comment = false;      // it begins with ';' or '#'
    bool text = false;         // it holds a byte other than a blank, a tab or a zero
    std::string head;          // its first bytes after the indentation, lowercased
};

struct Scan {
    const std::string& name;
    std::size_t keep;  // bytes of head that tell the name and the label
    FileLines found;
    LineStart line;
};

void take_byte(Scan& scan, char c)
{
    LineStart& line = scan.line;
    if (line.length++ == 0) {
        line.comment = c == ';' || c == '#';
        line.indented = c == ' ' || c == '\t';
    }
    if (c != ' ' && c != '\t') {
        line.indent_ends = true;
        if (c != '\0') line.text = true;
    }
    if (line.indent_ends && line.head.size() < scan.keep) line.head += ascii_lower(c);
}

// The line has ended (at its line end, or at the end of the file).
void end_line(Scan& scan, std::uint64_t next_offset)
{
    LineStart& line = scan.line;
    FileLines& found = scan.found;
    const std::uint64_t number = ++found.count;
    // The same test as holds_command's, on what is kept of the line.
    if (line.text && !line.comment) {
        const FoundLine here{number, line.offset, label_of(line.head), line.indented};
        if (found.command.number == 0) found.command = here;
        if (found.past_limit.number == 0 && line.offset >= DATA_FILE_READ_LIMIT)
            found.past_limit = here;
        if (found.named.number == 0 && !scan.name.empty() &&
            line.head.compare(0, scan.name.size(), scan.name) == 0)
            found.named = here;
    }
    line = LineStart{};
    line.offset = next_offset;
}

}  // namespace

FileLines scan_file_lines(std::FILE* file, std::size_t start, const std::string& name)
{
    Scan scan{name, std::max<std::size_t>(name.size(), 41), {}, {}};
    if (std::fseek(file, static_cast<long>(start), SEEK_SET) != 0) return scan.found;
    // A regular file ends; a device such as /dev/zero may not.
    struct stat info {};
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    std::vector<char> piece(1 << 16);
    std::uint64_t at = start;
    LineEnds ends;
    scan.line.offset = at;
    for (;;) {
        if (!regular && at >= SURVEY_LIMIT) return scan.found;
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
        if (got == 0) break;
        for (std::size_t k = 0; k < got; ++k, ++at) {
            const char c = piece[k];
            switch (next_line_byte(ends, c)) {
            case LineByte::text: take_byte(scan, c); break;
            case LineByte::ends_line: end_line(scan, at + 1); break;
            case LineByte::cr_lf: scan.line.offset = at + 1; break;
            }
        }
    }
    if (std::ferror(file)) return scan.found;
    if (scan.line.length > 0) end_line(scan, at);
    scan.found.whole = true;
    return scan.found;
}

}  // namespace talvo
