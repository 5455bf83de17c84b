#include "datafile/lookup.h"

#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "datafile/words.h"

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

void note_longer_word(const DataLine& found, const char* name)
{
    // A name that holds a blank is longer than the line's word: its rest is read as
    // tokens, as written, and that is no longer word.
    const std::string word = first_word(found.text);
    if (word.size() <= std::strlen(name)) return;
    flush_output();  // the note stands after what is printed before it
    diagnose("'%s' is taken from line %d, '%s' (a name matches the start of a line)", name,
             found.number, printable(label_of(word)).c_str());
}

}  // namespace talvo
