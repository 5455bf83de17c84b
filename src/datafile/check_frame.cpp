#include "datafile/check_frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/diagnostics.h"
#include "datafile/tokens.h"
#include "datafile/words.h"
#include "protocol/checksum.h"
#include "protocol/frame.h"

namespace talvo {

namespace {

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

// The tokens from `from` up to `to`, each quoted as the line has it; " ..." where the
// rest is left out.
std::string token_list(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    constexpr std::size_t LONGEST = 60;
    std::string list;
    std::size_t k = from;
    for (; k < to && list.size() < LONGEST; ++k) {
        if (!list.empty()) list += ' ';
        list += quoted(tokens[k].text);
    }
    if (k < to) list += " ...";
    return list;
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

// The line's frame, filled by the same tokens and checksum as a run's.
Judged judged_frame(const std::string& line)
{
    command_frame = CommandFrame{};
    fill_frame(line.c_str());
    Judged j{tokens_of(line), command_frame.bytes, 0, 0, 0, 0, ""};
    j.length = j.bytes[1];
    j.sum_index = j.length + 2;
    j.end_index = j.length + 3;
    j.checksum = frame_checksum(j.bytes);
    j.frame = hex_bytes(j.bytes, j.length + 4);
    return j;
}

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
        const auto length = static_cast<std::uint64_t>(j.length);
        parts.push_back(payload_missing == j.length ? "the " + counted(length, "payload byte")
                                                    : formatted("%d of the ", payload_missing) +
                                                          counted(length, "payload byte"));
    }
    if (!placeholder) parts.emplace_back("the checksum placeholder xx");
    parts.emplace_back("the end byte 03");
    return "the line stops after " + token_list(j.tokens, 0, j.tokens.size()) + ": " +
           listed(parts) + (parts.size() == 1 ? " is" : " are") + " missing; the frame sent is " +
           j.frame;
}

std::string length_disagrees(const Judged& j, int given)
{
    return "the length byte says " + counted(static_cast<std::uint64_t>(j.length), "payload byte") +
           formatted(", the line gives %d: the frame sent is %s", given, j.frame.c_str());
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
        const auto unsent = static_cast<std::uint64_t>(count - sent);
        std::string text =
            counted(unsent, "token") +
            formatted(" after index %d (the end byte's) %s never sent: ", j.end_index,
                      unsent == 1 ? "is" : "are") +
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

// The shape of a line's tokens, which tells what its author meant.
enum class Shape {
    short_line,          // stops before the frame does, without an end byte
    ends_with_end_byte,  // its last token is the end byte 03
    covering,            // covers the frame: whole where the length byte says, or longer
};

Shape shape_of(const Judged& j)
{
    // A frame that is whole where the length byte says (its checksum, its end byte) is
    // what the author meant, whatever follows it; else a last token 03 is the end byte.
    const int count = static_cast<int>(j.tokens.size());
    const int sent = j.length + 4;
    const bool frame_whole = count > sent &&
                             j.tokens[static_cast<std::size_t>(j.end_index)].text == "03" &&
                             (is_placeholder(j.tokens[static_cast<std::size_t>(j.sum_index)]) ||
                              j.bytes[j.sum_index] == j.checksum);
    if (!frame_whole && count >= 3 && j.tokens.back().text == "03")
        return Shape::ends_with_end_byte;
    return count < sent ? Shape::short_line : Shape::covering;
}

// Tokens that are not one or two hex digits, among those that the author meant for the
// frame: all of a line that ends with its end byte, else those sent.
std::vector<std::string> malformed_tokens(const Judged& j, Shape shape)
{
    const int sent = j.length + 4;
    std::vector<std::string> malformed;
    for (const Token& t : j.tokens) {
        if (t.text == "xx" || is_hex_byte(t.text) ||
            (shape != Shape::ends_with_end_byte && t.index >= sent))
            continue;
        const TokenValue value = token_value(t.text.c_str());
        std::string text =
            "the token " + quoted(t.text) +
            formatted(" is not one or two hex digits: it is read as %02X", value.byte);
        if (value.placeholder) text += " and as a checksum placeholder";
        if (value.placeholder && t.index == j.sum_index && j.bytes[j.sum_index] != j.checksum)
            text += formatted(", so index %d is sent as %02X where the checksum is %02X",
                              j.sum_index, j.bytes[j.sum_index], j.checksum);
        if (shape == Shape::short_line && malformed.empty())
            text += "; the frame sent is " + j.frame;
        malformed.push_back(text);
    }
    return malformed;
}

}  // namespace

void check_command(Report& report, const LookupLine& line, const std::string& name)
{
    const Judged j = judged_frame(line.text);
    add_frame(report, static_cast<std::uint64_t>(line.number), name, j.frame);
    const auto problem = [&](const std::string& text) {
        add_problem(report, static_cast<std::uint64_t>(line.number), name, text);
    };
    // A line that ends with LF alone holds the lines up to the next CR: that is its
    // fault, told with the lines; what their tokens make of the frame follows from it.
    if (line.text.find('\n') != std::string::npos) return;
    if (j.tokens.empty()) {
        problem("the line gives no bytes: the frame sent is " + j.frame);
        return;
    }
    std::vector<std::string> problems;
    if (!is_placeholder(j.tokens[0]) && j.bytes[0] != STX)
        problems.push_back(formatted("the first byte is %02X, not the start byte 02", j.bytes[0]));
    const Shape shape = shape_of(j);
    const std::vector<std::string> malformed = malformed_tokens(j, shape);
    switch (shape) {
    case Shape::short_line:
        // A token run together from several (02,01,10) is the fault when there is one.
        if (malformed.empty()) problems.push_back(missing_parts(j));
        break;
    case Shape::ends_with_end_byte: judge_ending_line(j, problems); break;
    case Shape::covering: judge_covering_line(j, problems); break;
    }
    problems.insert(problems.end(), malformed.begin(), malformed.end());
    for (const std::string& p : problems) problem(p);
}

}  // namespace talvo
