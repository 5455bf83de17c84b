#include "datafile/lookup.h"

#include <cstring>

namespace talvo {

bool find_command_line(DataText& text, const char* name, DataLine& found)
{
    // The name is a prefix of the line: a longer word that begins with it matches too.
    const std::size_t name_length = std::strlen(name);
    LineWalk walk = start_walk(text);
    DataLine line{};
    while (next_line(text, walk, line)) {
        if (!is_comment(line.text) && std::strncmp(line.text, name, name_length) == 0) {
            found = line;
            return true;
        }
    }
    return false;
}

}  // namespace talvo
