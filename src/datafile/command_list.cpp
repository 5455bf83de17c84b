// --list-commands: the names that the lookup sees.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "datafile/check.h"
#include "datafile/lines.h"
#include "datafile/unread.h"
#include "datafile/words.h"

namespace talvo {

void _list_commands(std::FILE* data_file)
{
    const LookupWalk walked = walk_lookup_lines(data_file);
    std::vector<std::string> names;
    for (const LookupLine& line : walked.lines) {
        if (is_comment(line.text.c_str())) continue;
        const std::string name = first_word(line.text);
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        if (keeps_capitals(name)) continue;  // a lowercased name never matches it
        names.push_back(name);
        std::printf("%s\n", name.c_str());
    }
}

}  // namespace talvo
