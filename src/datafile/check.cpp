// --check and --list-commands: the data file walked exactly as the lookup walks it
// (the same line walk, tokens and checksum), so that what they show is what a run
// sends; why a line is not read is what the reasons of "not found" say too.

#include "datafile/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "datafile/data_text.h"
#include "datafile/lines.h"
#include "datafile/tokens.h"
#include "datafile/unread.h"
#include "protocol/checksum.h"
#include "protocol/frame.h"

namespace talvo {

namespace {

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

// "1 command", "2 commands".
std::string counted(int count, const char* thing)
{
    return formatted("%d %s%s", count, thing, count == 1 ? "" : "s");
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
};

void add_finding(Report& report, int line, int kind, const std::string& name,
                 const std::string& text)
{
    // Names, tokens and paths may be long: no fixed-size formatting for them.
    const std::string entry =
        report.path + (":" + std::to_string(line)) + ": " + printable(name) + ": " + text;
    report.findings.push_back({line, kind, static_cast<int>(report.findings.size()), entry});
}

void add_frame(Report& report, int line, const std::string& name, const std::string& bytes)
{
    ++report.commands;
    add_finding(report, line, 0, name, bytes);
}

void add_problem(Report& report, int line, const std::string& name, const std::string& text)
{
    ++report.problems;
    add_finding(report, line, 1, name, text);
}

void print_report(Report& report)
{
    std::sort(report.findings.begin(), report.findings.end(),
              [](const Finding& a, const Finding& b) {
                  if (a.line != b.line) return a.line < b.line;
                  if (a.kind != b.kind) return a.kind < b.kind;
                  return a.order < b.order;
              });
    for (const Finding& f : report.findings) std::printf("%s\n", f.text.c_str());
    std::printf("%s, %s\n", counted(report.commands, "command").c_str(),
                counted(report.problems, "problem").c_str());
}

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

bool is_placeholder(const Token& token)
{
    return token.index < FRAME_BUFFER_SIZE && token_value(token.text.c_str()).placeholder;
}

// The tokens from `from` up to `to`, as the line has them; " ..." where the rest is
// left out.
std::string token_list(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    constexpr std::size_t LONGEST = 40;
    std::string list;
    std::size_t k = from;
    for (; k < to && list.size() < LONGEST; ++k) {
        if (!list.empty()) list += ' ';
        list += tokens[k].text;
    }
    if (k < to) list += " ...";
    return printable(list);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += k + 1 == parts.size() ? " and " : ", ";
        out += parts[k];
    }
    return out;
}

// The frame as it is being judged: the line's tokens and what the lookup made of them.
struct Judged {
    std::vector<Token> tokens;
    const std::uint8_t* bytes;
    int length;     // L, byte 1
    int sum_index;  // L+2
    int end_index;  // L+3
    std::uint8_t checksum;
    std::string frame;  // the L + 4 bytes sent
};

// A line that stops before the end byte's index without an end byte of its own: what
// is missing, said once.
std::string missing_parts(const Judged& j)
{
    const auto given = static_cast<int>(std::count_if(
        j.tokens.begin(), j.tokens.end(), [](const Token& t) { return !is_placeholder(t); }));
    const bool placeholder = given < static_cast<int>(j.tokens.size());
    std::vector<std::string> parts;
    if (given == 0) parts.emplace_back("the start byte 02");
    if (given <= 1) parts.emplace_back("the length byte");
    const int payload_missing = std::min(j.length, j.length - (given - 2));
    if (payload_missing > 0) {
        parts.push_back(payload_missing == j.length
                            ? formatted("the %s", counted(j.length, "payload byte").c_str())
                            : formatted("%d of the %s", payload_missing,
                                        counted(j.length, "payload byte").c_str()));
    }
    if (!placeholder) parts.emplace_back("the checksum placeholder xx");
    parts.emplace_back("the end byte 03");
    return "the line stops after " + token_list(j.tokens, 0, j.tokens.size()) + ": " +
           listed(parts) + (parts.size() == 1 ? " is" : " are") + " missing; the frame sent is " +
           j.frame;
}

std::string length_disagrees(const Judged& j, int given)
{
    return formatted("the length byte says %s, the line gives %d: the frame sent is %s",
                     counted(j.length, "payload byte").c_str(), given, j.frame.c_str());
}

// What the checksum's place is sent as, when a placeholder elsewhere spoils it.
std::string misplaced_placeholder(const Judged& j, int at)
{
    const std::uint8_t sent = j.bytes[j.sum_index];
    return formatted(
        "the checksum placeholder xx stands at index %d, where a payload byte "
        "belongs: index %d is sent as %02X%s",
        at, at, j.bytes[at],
        sent == j.checksum ? ""
                           : formatted(", and index %d as %02X where the checksum "
                                       "is %02X",
                                       j.sum_index, sent, j.checksum)
                                 .c_str());
}

std::string literal_checksum(const Judged& j)
{
    return formatted(
        "the byte at index %d is %02X where the checksum %02X belongs: write xx "
        "there",
        j.sum_index, j.bytes[j.sum_index], j.checksum);
}

// A line that ends with its end byte: the tokens between the length byte and it are
// the payload and the placeholder that the author meant.
void judge_ending_line(const Judged& j, std::vector<std::string>& problems)
{
    const int count = static_cast<int>(j.tokens.size());
    std::vector<int> placeholders;
    for (int k = 2; k <= count - 2; ++k) {
        if (is_placeholder(j.tokens[static_cast<std::size_t>(k)])) placeholders.push_back(k);
    }
    const int given = count - 3 - static_cast<int>(placeholders.size());
    if (placeholders.empty()) {
        if (count == j.length + 4) {
            // A checksum written out is as good as xx when it is right.
            if (j.bytes[j.sum_index] != j.checksum) problems.push_back(literal_checksum(j));
            return;
        }
        if (given != j.length) problems.push_back(length_disagrees(j, given));
        problems.push_back(
            formatted("no checksum placeholder xx between the payload and the "
                      "end byte 03: the frame sent is %s",
                      j.frame.c_str()));
        return;
    }
    if (given != j.length) problems.push_back(length_disagrees(j, given));
    for (const int at : placeholders) {
        if (at != count - 2) problems.push_back(misplaced_placeholder(j, at));
    }
}

// A line that covers the frame and goes on, or ends with another byte: each index judged.
void judge_covering_line(const Judged& j, std::vector<std::string>& problems)
{
    const int count = static_cast<int>(j.tokens.size());
    const int sent = j.length + 4;
    bool surplus_placeholder = false;
    std::vector<int> misplaced;
    for (const Token& t : j.tokens) {
        if (!is_placeholder(t) || t.index == j.sum_index) continue;
        if (t.index < sent)
            misplaced.push_back(t.index);
        else
            surplus_placeholder = true;
    }
    const bool sum_placeholder = is_placeholder(j.tokens[static_cast<std::size_t>(j.sum_index)]);
    for (const int at : misplaced) problems.push_back(misplaced_placeholder(j, at));
    if (!sum_placeholder && misplaced.empty() && j.bytes[j.sum_index] != j.checksum)
        problems.push_back(literal_checksum(j));
    if (j.bytes[j.end_index] != ETX) {
        problems.push_back(formatted("the byte at index %d is %02X, not the end byte 03",
                                     j.end_index, j.bytes[j.end_index]));
    }
    if (count > sent) {
        const int unsent = count - sent;
        std::string text =
            formatted("%s after index %d (the end byte's) %s never sent: ",
                      counted(unsent, "token").c_str(), j.end_index, unsent == 1 ? "is" : "are") +
            token_list(j.tokens, static_cast<std::size_t>(sent), j.tokens.size());
        if (surplus_placeholder && sum_placeholder && j.bytes[j.sum_index] != j.checksum) {
            text += formatted(
                "; xx among them XORs the checksum onto index %d once more, which "
                "is sent as %02X where the checksum is %02X",
                j.sum_index, j.bytes[j.sum_index], j.checksum);
        }
        problems.push_back(text);
    }
}

// The frame that the line sends, and each fault of the line, said once.
void check_command(Report& report, const LookupLine& line, const std::string& name)
{
    command_frame = CommandFrame{};
    fill_frame(line.text.c_str());
    Judged j{tokens_of(line.text), command_frame.bytes, 0, 0, 0, 0, ""};
    j.length = j.bytes[1];
    j.sum_index = j.length + 2;
    j.end_index = j.length + 3;
    j.checksum = frame_checksum(j.bytes);
    const int sent = j.length + 4;
    j.frame = hex_bytes(j.bytes, sent);
    add_frame(report, line.number, name, j.frame);
    // A line that ends with LF alone holds the lines up to the next CR: that is its
    // fault, told with the lines; what their tokens make of the frame follows from it.
    if (line.text.find('\n') != std::string::npos) return;

    const int count = static_cast<int>(j.tokens.size());
    std::vector<std::string> problems;
    if (count == 0) {
        add_problem(report, line.number, name,
                    "the line gives no bytes: the frame sent is " + j.frame);
        return;
    }
    if (!is_placeholder(j.tokens[0]) && j.bytes[0] != STX)
        problems.push_back(formatted("the first byte is %02X, not the start byte 02", j.bytes[0]));

    // A frame that is whole where the length byte says (its checksum, its end byte) is
    // what the author meant, whatever follows it; else a last token 03 is the end byte.
    const bool frame_whole = count > sent &&
                             j.tokens[static_cast<std::size_t>(j.end_index)].text == "03" &&
                             (is_placeholder(j.tokens[static_cast<std::size_t>(j.sum_index)]) ||
                              j.bytes[j.sum_index] == j.checksum);
    const bool ends_with_end_byte = !frame_whole && count >= 3 && j.tokens.back().text == "03";
    const bool short_line = count < sent && !ends_with_end_byte;
    // Tokens that are not one or two hex digits, among those that the author meant for
    // the frame: all of a line that ends with its end byte, else those sent.
    std::vector<std::string> malformed;
    for (const Token& t : j.tokens) {
        if (t.text == "xx" || is_hex_byte(t.text) || (!ends_with_end_byte && t.index >= sent))
            continue;
        const TokenValue value = token_value(t.text.c_str());
        std::string text =
            "the token '" + printable(t.text) +
            formatted("' is not one or two hex digits: it is read as %02X", value.byte);
        if (value.placeholder) text += " and as a checksum placeholder";
        if (value.placeholder && t.index == j.sum_index && j.bytes[j.sum_index] != j.checksum)
            text += formatted(", so index %d is sent as %02X where the checksum is %02X",
                              j.sum_index, j.bytes[j.sum_index], j.checksum);
        if (short_line && malformed.empty()) text += "; the frame sent is " + j.frame;
        malformed.push_back(text);
    }

    if (short_line) {
        // A token run together from several (02,01,10) is the fault when there is one.
        if (malformed.empty()) problems.push_back(missing_parts(j));
    } else if (ends_with_end_byte) {
        judge_ending_line(j, problems);
    } else {
        judge_covering_line(j, problems);
    }
    problems.insert(problems.end(), malformed.begin(), malformed.end());
    for (const std::string& p : problems) add_problem(report, line.number, name, p);
}

std::string past_limit(Unread why, std::size_t after)
{
    const char* const where = why == Unread::begins_past_limit ? "lies" : "ends";
    std::string text = formatted("this line %s past the first %d bytes, which are all that is read",
                                 where, DATA_FILE_READ_LIMIT);
    if (after == 1) {
        text += why == Unread::begins_past_limit ? "; so does the line after it"
                                                 : "; the line after it lies past them";
    } else if (after > 1) {
        text += formatted(why == Unread::begins_past_limit ? "; so do the %lu lines after it"
                                                           : "; the %lu lines after it lie past "
                                                             "them",
                          static_cast<unsigned long>(after));
    }
    return text;
}

// The editor's lines that the lookup never examines as lines of their own, and why.
void check_unread_lines(Report& report, const DataSurvey& survey)
{
    const std::vector<EditorLine>& lines = survey.lines;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const EditorLine& line = lines[k];
        const std::string text = editor_line_text(survey, k);
        const UnreadLine unread = why_unread(survey, k);
        const auto problem = [&](const std::string& what) {
            add_problem(report, line.number, label_of(text), what);
        };
        if (unread.why == Unread::holds_zero) {
            // Zero bytes that only pad the end of the file hide nothing.
            if (survey.raw.bytes.find_first_not_of(std::string("\0\r\n", 3), line.offset) !=
                std::string::npos) {
                problem(
                    "a zero byte in this line ends the reading: it and the lines after it are "
                    "never read");
            }
            return;
        }
        // Comments and blank lines may lie anywhere unread.
        if (!holds_command(text)) continue;
        switch (unread.why) {
        case Unread::begins_past_limit:
        case Unread::ends_past_limit: problem(past_limit(unread.why, lines.size() - k - 1)); return;
        case Unread::no:
            if (line.end == LineEnd::lf) {
                int through = line.number;
                for (std::size_t later = k + 1; later < lines.size(); ++later) {
                    const UnreadLine part = why_unread(survey, later);
                    if (part.why != Unread::merged || part.other != line.number) break;
                    through = lines[later].number;
                }
                problem(
                    formatted("this line ends with LF alone, so the lines up to line %d are "
                              "read as part of it",
                              through));
            }
            break;
        case Unread::merged:
            problem(
                formatted("never read as a line of its own: the line before ends with LF "
                          "alone, so this one is part of line %d",
                          unread.other));
            break;
        case Unread::first_char_skipped: {
            const std::string& read_as = lookup_line_at(survey, line.offset + 1)->text;
            add_problem(report, line.number, first_word(read_as),
                        "the line before ends with CR alone, so the first character of this "
                        "line is skipped: it is read as '" +
                            printable(read_as) + "'");
            break;
        }
        case Unread::lf_before_zero:
            problem(
                formatted("this line ends with LF alone, and a zero byte on line %d ends the "
                          "reading before any CR: it is never read",
                          unread.other));
            break;
        case Unread::lf_without_cr:
            problem(unread.cr_past_limit
                        ? formatted("this line ends with LF alone, and no CR follows in the first "
                                    "%d bytes: it is never read",
                                    DATA_FILE_READ_LIMIT)
                        : std::string("this line ends with LF alone, and no CR follows: it is "
                                      "never read"));
            break;
        case Unread::no_line_end:
            problem("the last line has no line end (CR LF): it is never read");
            break;
        case Unread::holds_zero:
        case Unread::after_zero: return;  // told on the zero's line
        }
    }
}

// The earlier command line that the name of line reaches first, or nullptr.
const LookupLine* reached_first(const std::vector<const LookupLine*>& earlier,
                                const std::string& name)
{
    for (const LookupLine* e : earlier) {
        if (e->text.compare(0, name.size(), name) == 0) return e;
    }
    return nullptr;
}

}  // namespace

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

int _check_data_file(std::FILE* data_file, const char* path)
{
    const DataSurvey survey = survey_data_file(data_file);
    Report report{path, {}};

    std::vector<const LookupLine*> commands;
    for (const LookupLine& line : survey.lookup.lines) {
        if (!holds_command(line.text)) continue;
        const std::string name = first_word(line.text);
        if (name.empty()) {
            add_problem(report, line.number, label_of(line.text),
                        "the line begins with a blank or tab, so no name finds it");
            continue;
        }
        // Every earlier line is a candidate for a shorter name, whatever is said of it.
        const LookupLine* const earlier = reached_first(commands, name);
        commands.push_back(&line);
        const std::string never = "the name '" + printable(name) + "' never reaches this line: ";
        if (keeps_capitals(name)) {
            add_problem(report, line.number, name,
                        never + formatted("the zero byte on line %d ends the lowercasing, and "
                                          "names are compared in lower case",
                                          lowercasing_stop_line(survey)));
        } else if (earlier != nullptr) {
            // Its name sends the earlier line's frame: this line's own frame is never sent.
            add_problem(report, line.number, name,
                        never + path + ":" + std::to_string(earlier->number) + " (" +
                            printable(first_word(earlier->text)) +
                            ") begins with it and is found first");
        } else {
            check_command(report, line, name);
        }
    }
    check_unread_lines(report, survey);
    print_report(report);
    return report.problems == 0 ? 0 : 1;
}

}  // namespace talvo
