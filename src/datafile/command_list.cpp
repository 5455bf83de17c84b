// --list-commands: the names that the lookup sees, and on standard error why the lines
// that it does not list are not read, as a run would say for their names.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "datafile/check.h"
#include "datafile/lines.h"
#include "datafile/not_found.h"
#include "datafile/unread.h"
#include "datafile/words.h"

namespace talvo {

void _list_commands(std::FILE* data_file)
{
    const LookupWalk walked = walk_lookup_lines(data_file);
    std::vector<std::string> names;
    for (const LookupLine& line : walked.lines) {
        if (is_comment(line.text.c_str())) continue;
        // A line that ends with LF alone runs on into the next: what is typed to find it
        // is the part of its word on its own line (a name holds no line end).
        const std::string word = first_word(line.text);
        const std::string name = word.substr(0, word.find('\n'));
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        if (keeps_capitals(name)) continue;  // a lowercased name never matches it
        names.push_back(name);
        std::printf("%s\n", name.c_str());
    }
    flush_output();  // the reasons stand after the names
    explain_unlisted(data_file, settings.data_file.c_str());
}

}  // namespace talvo
