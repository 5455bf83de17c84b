#include "datafile/check_report.h"

#include <algorithm>
#include <cstdio>

#include "datafile/words.h"

namespace talvo {

namespace {

// order is the number of findings before this one, so it is unique across the report and leaves no
// two findings equal for the sort.
void add_finding(Report& report, std::uint64_t line, FindingKind kind, const std::string& where,
                 const std::string& text)
{
    // Names, tokens and paths may be long: no fixed-size formatting for them.
    report.findings.push_back(
        {line, kind, static_cast<int>(report.findings.size()), report.path + where + text});
}

std::string at_line(std::uint64_t line, const std::string& name)
{
    return ":" + std::to_string(line) + ": " + printable(name) + ": ";
}

}  // namespace

void add_frame(Report& report, std::uint64_t line, const std::string& name,
               const std::string& bytes)
{
    ++report.commands;
    add_finding(report, line, FindingKind::frame, at_line(line, name), bytes);
}

void add_problem(Report& report, std::uint64_t line, const std::string& name,
                 const std::string& text)
{
    ++report.problems;
    add_finding(report, line, FindingKind::problem, at_line(line, name), text);
}

void add_note(Report& report, std::uint64_t line, const std::string& name, const std::string& text)
{
    add_finding(report, line, FindingKind::note, at_line(line, name), "note: " + text);
}

void add_file_problem(Report& report, std::uint64_t line, const std::string& text)
{
    ++report.problems;
    add_finding(report, line, FindingKind::problem,
                line == 0 ? std::string(": ") : ":" + std::to_string(line) + ": ", text);
}

void add_file_note(Report& report, const std::string& text)
{
    add_finding(report, 0, FindingKind::note, ": ", "note: " + text);
}

void print_report(Report& report)
{
    // std::sort is not stable: the order field is what keeps the findings of one line and kind in
    // the order they were added.
    std::sort(report.findings.begin(), report.findings.end(),
              [](const Finding& a, const Finding& b) {
                  if (a.line != b.line) return a.line < b.line;
                  if (a.kind != b.kind) return a.kind < b.kind;
                  return a.order < b.order;
              });
    for (const Finding& f : report.findings) std::printf("%s\n", f.text.c_str());
    std::printf("%s, %s\n", counted(static_cast<std::uint64_t>(report.commands), "command").c_str(),
                counted(static_cast<std::uint64_t>(report.problems), "problem").c_str());
}

std::string counted(std::uint64_t count, const char* thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string hex_bytes(const std::uint8_t* bytes, int count)
{
    std::string out;
    // Four chars hold " %02X" (three) and its terminating zero. The bytes 02 00 02 03 give "02 00
    // 02 03".
    char hex[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += hex;
    }
    return out;
}

}  // namespace talvo
