// The data file read to its end, in pieces: a data file may be far larger than what is
// held of it, and what lies past that is still worth telling (how many lines there
// are, where a name or a command stands). The lines are those of editor_lines
// (lines.h), numbered alike from the same start; nothing of them is kept but these
// facts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace talvo {

struct FoundLine {
    std::uint64_t number = 0;  // 0: there is none
    std::uint64_t offset = 0;  // where it begins in the file
    std::string label;         // what a report calls it (label_of)
    bool indented = false;     // a name follows blanks or tabs there
};

struct FileLines {
    bool whole = false;       // read to its end; a file that is not a regular one (a
                              // device, a pipe) is read no further than its first MiB
    std::uint64_t count = 0;  // its lines, as far as read
    FoundLine command;        // the first line that holds a command (not a comment, not blank)
    FoundLine past_limit;     // the first such line that begins past the first 10000 bytes
    FoundLine named;          // the first such line that begins with the name, at its
                              // start or after blanks and tabs (none for an empty name)
};

// Reads the file from its start; `start` is where its first line begins (past a
// byte-order mark), name is lowercased.
FileLines scan_file_lines(std::FILE* file, std::size_t start, const std::string& name);

}  // namespace talvo
