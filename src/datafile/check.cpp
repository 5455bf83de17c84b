// --check and --list-commands: the data file walked exactly as the lookup walks it
// (the same line walk, tokens and checksum), so that what they show is what a run
// sends.

#include "datafile/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/diagnostics.h"
#include "datafile/data_text.h"
#include "datafile/lines.h"
#include "datafile/lowercase.h"
#include "datafile/tokens.h"
#include "protocol/frame.h"

namespace talvo {

namespace {

// How far the file is looked at for what lies past the lookup's 10000 bytes.
constexpr std::size_t SURVEY_LIMIT = 1 << 20;

// A line that the lookup examines.
struct LookupLine {
    int number;
    std::size_t offset;
    std::string text;  // up to its CR, as the lookup holds it
};

// Every line that the lookup examines, and where its walk stopped: at a zero byte
// (its index), or at a rest without CR (its offset), or at the end.
struct Walked {
    std::vector<LookupLine> lines;
    std::size_t zero = std::string::npos;
    std::size_t rest_without_cr = std::string::npos;
};

Walked walk_lines(std::FILE* file)
{
    static DataText text;  // 10 KB: kept off the stack
    read_data_text(file, text);
    Walked walked;
    LineWalk walk = start_walk(text);
    DataLine line{};
    while (next_line(text, walk, line)) {
        walked.lines.push_back(
            {line.number, static_cast<std::size_t>(line.offset), std::string(line.text)});
    }
    if (walk.offset < text.length) {
        const std::size_t end = walk.offset + std::strlen(text.bytes + walk.offset);
        if (end < static_cast<std::size_t>(text.length))
            walked.zero = end;
        else
            walked.rest_without_cr = static_cast<std::size_t>(walk.offset);
    }
    return walked;
}

bool is_blank(const std::string& text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}

// Everything before the line's first blank or tab: the word that a name must begin.
std::string first_word(const std::string& text)
{
    return text.substr(0, text.find_first_of(" \t"));
}

// What to call a line in a report: its first word, or its first token when it begins
// with a blank; cut short when long.
std::string label_of(const std::string& text)
{
    constexpr std::size_t LONGEST = 40;
    const std::string::size_type start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    const std::string word = first_word(text.substr(start));
    return word.size() <= LONGEST ? word : word.substr(0, LONGEST) + "...";
}

// Bytes that would break a report line into pieces are written as escapes.
std::string printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::string hex_bytes(const std::uint8_t* bytes, int count)
{
    std::string out;
    char hex[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += hex;
    }
    return out;
}

// The report, in line order; for each line its frame first, then its problems.
struct Finding {
    int line;
    int kind;  // 0 the frame, 1 a problem
    int order;
    std::string text;
};

struct Report {
    const char* path;
    std::vector<Finding> findings;
    int commands = 0;
    int problems = 0;

    void frame(int line, const std::string& name, const std::string& bytes)
    {
        ++commands;
        add(line, 0, name, bytes);
    }
    void problem(int line, const std::string& name, const std::string& text)
    {
        ++problems;
        add(line, 1, name, text);
    }
    void add(int line, int kind, const std::string& name, const std::string& text)
    {
        std::string entry = path;
        entry += ':';
        entry += std::to_string(line);
        entry += ": ";
        entry += printable(name);
        entry += ": ";
        entry += text;
        findings.push_back({line, kind, static_cast<int>(findings.size()), entry});
    }
    void print()
    {
        std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
            if (a.line != b.line) return a.line < b.line;
            if (a.kind != b.kind) return a.kind < b.kind;
            return a.order < b.order;
        });
        for (const Finding& f : findings) std::printf("%s\n", f.text.c_str());
        std::printf("%d commands, %d problems\n", commands, problems);
    }
};

// A token as the line holds it, and the frame index it fills.
struct Token {
    std::string text;
    int index;
};

std::vector<Token> tokens_of(const std::string& line)
{
    std::vector<Token> tokens;
    int index = 0;
    for (const char* token = _next_token(line.c_str()); token != nullptr;
         token = _next_token(token)) {
        tokens.push_back({std::string(token, std::strcspn(token, " \t")), index++});
    }
    return tokens;
}

bool is_hex_byte(const std::string& token)
{
    if (token.empty() || token.size() > 2) return false;
    return std::all_of(token.begin(), token.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The frame that the line sends, and what in the line does not do what it seems to.
void check_command(Report& report, const LookupLine& line, const std::string& name)
{
    command_frame = CommandFrame{};
    fill_frame(line.text.c_str());
    const std::uint8_t* bytes = command_frame.bytes;
    const int length = bytes[1];
    const int sent = length + 4;
    const std::string frame = hex_bytes(bytes, sent);
    report.frame(line.number, name, frame);

    const std::vector<Token> tokens = tokens_of(line.text);
    const int count = static_cast<int>(tokens.size());
    if (count == 0) {
        report.problem(line.number, name, "the line gives no bytes: the frame sent is " + frame);
        return;
    }
    if (bytes[0] != STX)
        report.problem(line.number, name,
                       formatted("the first byte is %02X, not the start byte 02", bytes[0]));

    std::vector<int> placeholders;
    for (const Token& token : tokens) {
        if (token.index < FRAME_BUFFER_SIZE && token_value(token.text.c_str()).placeholder)
            placeholders.push_back(token.index);
    }
    // How many payload bytes the line means to give: all but start, length, checksum
    // and end when it ends with the end byte (the placeholder may be out of place);
    // else those before its first placeholder; else all but start and length.
    int payload = count - 2;
    const auto first_after_length =
        std::find_if(placeholders.begin(), placeholders.end(), [](int p) { return p >= 2; });
    if (count >= 4 && tokens.back().text == "03" && placeholders.size() <= 1) {
        payload = count - 4;
    } else if (first_after_length != placeholders.end()) {
        payload = *first_after_length - 2;
    }
    if (payload != length) {
        report.problem(line.number, name,
                       formatted("the length byte says %d payload byte%s, the line gives %d: "
                                 "the frame sent is %s",
                                 length, length == 1 ? "" : "s", payload, frame.c_str()));
    }

    const int sum_index = length + 2;
    std::uint8_t checksum = 0;
    for (int i = 0; i <= length + 1; ++i) checksum ^= bytes[i];
    const bool sum_placeholder =
        std::find(placeholders.begin(), placeholders.end(), sum_index) != placeholders.end();
    // What index L+2 ends up holding, where a misplaced placeholder spoils it and the
    // missing one is not already said.
    const std::string sum_note =
        bytes[sum_index] == checksum || !sum_placeholder
            ? ""
            : formatted("; index %d is sent as %02X where the checksum is %02X", sum_index,
                        bytes[sum_index], checksum);
    if (!sum_placeholder) {
        report.problem(line.number, name,
                       formatted("no checksum placeholder xx at index %d (after the payload): "
                                 "that byte is sent as %02X, the checksum is %02X",
                                 sum_index, bytes[sum_index], checksum));
    }
    const bool misplaced = std::any_of(placeholders.begin(), placeholders.end(),
                                       [&](int at) { return at != sum_index; });
    if (sum_placeholder && !misplaced && bytes[sum_index] != checksum) {
        report.problem(line.number, name,
                       formatted("the checksum placeholder at index %d is sent as %02X where the "
                                 "checksum is %02X: the digit before xx is XORed in",
                                 sum_index, bytes[sum_index], checksum));
    }
    for (const int at : placeholders) {
        if (at < sum_index) {
            report.problem(line.number, name,
                           formatted("a checksum placeholder at index %d, before the "
                                     "checksum's index %d: index %d is sent as %02X%s",
                                     at, sum_index, at, bytes[at], sum_note.c_str()));
        } else if (at > sum_index) {
            report.problem(line.number, name,
                           formatted("a checksum placeholder at index %d, after the checksum's "
                                     "index %d: it XORs the checksum onto index %d%s%s",
                                     at, sum_index, sum_index, sum_placeholder ? " once more" : "",
                                     sum_note.c_str()));
        }
    }
    if (bytes[length + 3] != ETX) {
        report.problem(line.number, name,
                       formatted("the byte at index %d is %02X, not the end byte 03", length + 3,
                                 bytes[length + 3]));
    }
    if (count > sent) {
        std::string unsent;
        for (int k = sent; k < count && unsent.size() < 40; ++k) {
            if (!unsent.empty()) unsent += ' ';
            unsent += tokens[static_cast<std::size_t>(k)].text;
        }
        if (sent + 1 < count && unsent.size() >= 40) unsent += " ...";
        report.problem(line.number, name,
                       formatted("%d token%s after index %d (the end byte's) %s never sent: %s",
                                 count - sent, count - sent == 1 ? "" : "s", length + 3,
                                 count - sent == 1 ? "is" : "are", printable(unsent).c_str()));
    }
    for (const Token& token : tokens) {
        if (token.index >= sent || token.text == "xx" || is_hex_byte(token.text)) continue;
        const TokenValue value = token_value(token.text.c_str());
        report.problem(line.number, name,
                       formatted("the token '%s' is not one or two hex digits: it is read as "
                                 "%02X%s",
                                 printable(token.text).c_str(), value.byte,
                                 value.placeholder ? " and as a checksum placeholder" : ""));
    }
}

// The editor's lines that the lookup never examines as lines of their own, and why.
void check_unread_lines(Report& report, const RawText& raw, const Walked& walked)
{
    const std::vector<EditorLine> lines = editor_lines(raw);
    std::set<std::size_t> starts;
    for (const LookupLine& line : walked.lines) starts.insert(line.offset);
    // The lookup line that holds the byte at offset: its number, or 0.
    const auto holder_of = [&](std::size_t offset) {
        int number = 0;
        for (const LookupLine& line : walked.lines) {
            if (line.offset <= offset && offset <= line.offset + line.text.size())
                number = line.number;
        }
        return number;
    };
    const auto text_of = [&](const EditorLine& line, std::size_t next) {
        const std::size_t end = line.cr != std::string::npos ? line.cr : next;
        std::string text = raw.bytes.substr(line.offset, end - line.offset);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        for (char& c : text) c = ascii_lower(c);
        return text;
    };
    const std::size_t limit = DATA_FILE_READ_LIMIT;

    for (std::size_t k = 0; k < lines.size(); ++k) {
        const EditorLine& line = lines[k];
        const std::size_t next = k + 1 < lines.size() ? lines[k + 1].offset : raw.bytes.size();
        const std::string text = text_of(line, next);
        const std::string label = label_of(text);
        const EditorLine* before = k > 0 ? &lines[k - 1] : nullptr;

        const bool command_like = !is_blank(text) && !is_comment(text.c_str());
        if (line.offset >= limit || (line.cr != std::string::npos && line.cr >= limit) ||
            (line.cr == std::string::npos && next > limit)) {
            // Comments and blank lines may lie there unread; the first other line says it.
            if (!command_like) continue;
            const std::size_t after = lines.size() - k - 1;
            report.problem(line.number, label,
                           after == 0   ? std::string("this line lies past the first 10000 bytes, "
                                                        "which are all that is read")
                           : after == 1 ? std::string("this line lies past the first 10000 "
                                                      "bytes, which are all that is read; so "
                                                      "does the line after it")
                                        : formatted("this line lies past the first 10000 bytes, "
                                                    "which are all that is read; so do the %lu "
                                                    "lines after it",
                                                    static_cast<unsigned long>(after)));
            return;
        }
        if (walked.zero != std::string::npos && walked.zero < next) {
            // Zero bytes that only pad the end of the file hide nothing.
            if (raw.bytes.find_first_not_of(std::string("\0\r\n", 3), walked.zero) !=
                std::string::npos) {
                report.problem(line.number, label,
                               "a zero byte in this line ends the reading: it and the lines after "
                               "it are never read");
            }
            return;
        }
        if (!command_like) continue;
        if (starts.count(line.offset) != 0) {
            if (line.end == LineEnd::lf) {
                const int last = holder_of(line.offset);
                int through = line.number;
                for (const EditorLine& later : lines) {
                    if (later.offset > line.offset && holder_of(later.offset) == last)
                        through = later.number;
                }
                report.problem(line.number, label,
                               formatted("this line ends with LF alone, so the lines up to line "
                                         "%d are read as part of it",
                                         through));
            }
            continue;
        }
        if (walked.rest_without_cr != std::string::npos && line.offset >= walked.rest_without_cr) {
            report.problem(line.number, label,
                           line.end == LineEnd::lf
                               ? "this line ends with LF alone, and no CR follows: it is never "
                                 "read"
                               : "the last line has no line end (CR LF): it is never read");
            continue;
        }
        if (before != nullptr && before->end == LineEnd::cr && starts.count(line.offset + 1) != 0) {
            report.problem(line.number, first_word(text.substr(1)),
                           formatted("the line before ends with CR alone, so the first "
                                     "character of this line is skipped: it is read as '%s'",
                                     printable(text.substr(1)).c_str()));
            continue;
        }
        if (before != nullptr && before->end == LineEnd::lf) {
            report.problem(line.number, label,
                           formatted("never read as a line of its own: the line before ends "
                                     "with LF alone, so this one is part of line %d",
                                     holder_of(line.offset)));
        }
    }
}

}  // namespace

void _list_commands(std::FILE* data_file)
{
    const Walked walked = walk_lines(data_file);
    std::vector<std::string> names;
    for (const LookupLine& line : walked.lines) {
        if (is_comment(line.text.c_str())) continue;
        const std::string name = first_word(line.text);
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        // Past a zero byte the text keeps its capitals, and the lowercased name given on
        // the command line can never match them.
        if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            continue;
        names.push_back(name);
        std::printf("%s\n", name.c_str());
    }
}

int _check_data_file(std::FILE* data_file, const char* path)
{
    const Walked walked = walk_lines(data_file);
    const RawText raw = read_raw_text(data_file, SURVEY_LIMIT);
    Report report{path, {}};

    std::vector<const LookupLine*> commands;
    for (const LookupLine& line : walked.lines) {
        if (is_comment(line.text.c_str()) || is_blank(line.text)) continue;
        const std::string name = first_word(line.text);
        if (name.empty()) {
            report.problem(line.number, label_of(line.text),
                           "the line begins with a blank or tab, so no name finds it");
            continue;
        }
        check_command(report, line, name);
        for (const LookupLine* earlier : commands) {
            if (earlier->text.compare(0, name.size(), name) != 0) continue;
            report.problem(line.number, name,
                           formatted("the name '%s' never reaches this line: line %d (%s) "
                                     "begins with it and is found first",
                                     printable(name).c_str(), earlier->number,
                                     printable(first_word(earlier->text)).c_str()));
            break;
        }
        commands.push_back(&line);
    }
    check_unread_lines(report, raw, walked);
    report.print();
    return report.problems == 0 ? 0 : 1;
}

}  // namespace talvo
