// The report of --check: findings gathered in any order and printed in line order (for
// each line its frame, then its problems, then its notes), then the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo {

enum class FindingKind { frame, problem, note };

struct Finding {
    std::uint64_t line;  // 0: the file as a whole
    FindingKind kind;
    int order;         // the order found, among those of one line and kind
    std::string text;  // the whole report line
};

struct Report {
    const char* path;
    std::vector<Finding> findings;
    int commands = 0;
    int problems = 0;
};

// "<path>:<line>: <name>: <frame as sent>", a command counted.
void add_frame(Report& report, std::uint64_t line, const std::string& name,
               const std::string& bytes);

// "<path>:<line>: <name>: <what is wrong>", a problem counted.
void add_problem(Report& report, std::uint64_t line, const std::string& name,
                 const std::string& text);

// "<path>:<line>: <name>: note: <text>": worth knowing, and no problem.
void add_note(Report& report, std::uint64_t line, const std::string& name, const std::string& text);

// A problem of the whole file: "<path>: <text>" (line 0), or "<path>:<line>: <text>"
// where it shows.
void add_file_problem(Report& report, std::uint64_t line, const std::string& text);

// Worth knowing of the whole file, and no problem: "<path>: note: <text>".
void add_file_note(Report& report, const std::string& text);

// The findings, then "<n> commands, <m> problems".
void print_report(Report& report);

// "1 command", "2 commands".
std::string counted(std::uint64_t count, const char* thing);

// Bytes as the traces write them: "02 00 02 03".
std::string hex_bytes(const std::uint8_t* bytes, int count);

}  // namespace talvo
