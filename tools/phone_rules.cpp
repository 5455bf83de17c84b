// Rules file parsing and answer building for the simulated phone.
//
// One rule a line:   <prefix bytes or *> = <answer kind> <modifiers...>
// ';' or '#' starts a comment, to the end of the line.
//
// A new answer kind or modifier is a row in `keywords` (with a field in Rule for
// what it takes, if the existing ones do not fit) and what it does to the bytes in
// build_outgoing.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phone_rules.h"
#include "protocol/checksum.h"

namespace talvo {

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t STATUS_REJECT = 0x45;
constexpr std::uint8_t STATUS_NO_DATA = 0x76;
constexpr int MAX_MS = 3600 * 1000;  // an hour: enough for any test, no overflow
constexpr int MAX_GARBAGE = 1000 * 1000;
constexpr int DEFAULT_ANSWER_SIZE = 8;

std::vector<Rule> rules;
const Rule default_rule;

// Where the current file and line are, for error messages.
const char* rules_path = "";
int line_number = 0;

bool fail(const char* why, const std::string& word)
{
    if (word.empty())
        std::fprintf(stderr, "talvo_phone_sim: %s:%d: %s\n", rules_path, line_number, why);
    else
        std::fprintf(stderr, "talvo_phone_sim: %s:%d: %s '%s'\n", rules_path, line_number, why,
                     word.c_str());
    return false;
}

std::string lower(std::string word)
{
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool is_hex_byte(const std::string& word)
{
    return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
           std::isxdigit(static_cast<unsigned char>(word[1]));
}

bool is_xx(const std::string& word)
{
    return lower(word) == "xx";
}

std::uint8_t hex_value(const std::string& word)
{
    return static_cast<std::uint8_t>(std::strtoul(word.c_str(), nullptr, 16));
}

// Reads the byte list after words[i] (answer, trail); `xx` is the XOR of the list's
// bytes before it. Leaves i on the list's last word.
bool read_byte_list(const std::vector<std::string>& words, std::size_t& i,
                    std::vector<std::uint8_t>& out)
{
    const std::string& keyword = words[i];
    const std::size_t first = out.size();
    while (i + 1 < words.size() && (is_hex_byte(words[i + 1]) || is_xx(words[i + 1]))) {
        ++i;
        out.push_back(is_xx(words[i]) ? xor_of(out.data() + first, out.size() - first)
                                      : hex_value(words[i]));
    }
    if (out.empty()) return fail("hex bytes expected after", keyword);
    return true;
}

// Reads the decimal number (0 to high) after words[i] and leaves i on it.
bool read_number(const std::vector<std::string>& words, std::size_t& i, int high, int& out)
{
    const std::string& keyword = words[i];
    if (i + 1 >= words.size()) return fail("number expected after", keyword);
    const std::string& word = words[++i];
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0])) || *end != '\0' ||
        errno != 0 || value < 0 || value > high)
        return fail("bad number", word);
    out = static_cast<int>(value);
    return true;
}

bool parse_prefix(const std::string& text, Rule& rule)
{
    const std::vector<std::string> words = split_words(text);
    if (words.size() == 1 && words[0] == "*") return true;
    for (const std::string& word : words) {
        if (!is_hex_byte(word)) return fail("prefix byte expected, not", word);
        rule.prefix.push_back(hex_value(word));
    }
    return true;
}

// What a keyword takes after it, and where that goes in the rule.
enum class Takes { nothing, number, bytes };

struct Argument {
    Takes takes;
    int Rule::*number;  // Takes::number: stored there, from 0 to high
    int high;
    std::vector<std::uint8_t> Rule::*bytes;  // Takes::bytes: appended there, xx resolved
    bool Rule::*flag;                        // Takes::nothing: set, when there is one
};

constexpr Argument takes_nothing()
{
    return {Takes::nothing, nullptr, 0, nullptr, nullptr};
}

constexpr Argument sets_flag(bool Rule::*flag)
{
    return {Takes::nothing, nullptr, 0, nullptr, flag};
}

constexpr Argument takes_number(int Rule::*number, int high)
{
    return {Takes::number, number, high, nullptr, nullptr};
}

constexpr Argument takes_bytes(std::vector<std::uint8_t> Rule::*bytes)
{
    return {Takes::bytes, nullptr, 0, bytes, nullptr};
}

// An answer kind (at most one a rule) or a modifier (any number, with any kind).
struct Role {
    bool is_kind;
    AnswerKind kind;
};

constexpr Role answer_kind(AnswerKind kind)
{
    return {true, kind};
}

constexpr Role modifier()
{
    return {false, AnswerKind::ok};
}

struct Keyword {
    const char* word;  // lower case; the file may use any case
    Role role;
    Argument argument;
};

// Every word a rule may hold after its '=': reading a rule and naming it in the
// exchange log both go by this table. The log names the modifiers in this order.
const Keyword keywords[] = {
    {"ok", answer_kind(AnswerKind::ok), takes_nothing()},
    {"reject", answer_kind(AnswerKind::reject), takes_nothing()},
    {"nodata", answer_kind(AnswerKind::nodata), takes_nothing()},
    {"badsum", answer_kind(AnswerKind::badsum), takes_nothing()},
    {"broken", answer_kind(AnswerKind::broken), takes_nothing()},
    {"silent", answer_kind(AnswerKind::silent), takes_nothing()},
    {"answer", answer_kind(AnswerKind::bytes), takes_bytes(&Rule::bytes)},
    {"flood", answer_kind(AnswerKind::flood), takes_number(&Rule::amount, MAX_MS)},
    {"garbage", answer_kind(AnswerKind::garbage), takes_number(&Rule::amount, MAX_GARBAGE)},
    {"vanish", answer_kind(AnswerKind::vanish), takes_number(&Rule::amount, DEFAULT_ANSWER_SIZE)},
    {"delay", modifier(), takes_number(&Rule::delay_ms, MAX_MS)},
    {"gap", modifier(), takes_number(&Rule::gap_ms, MAX_MS)},
    {"lead00", modifier(), sets_flag(&Rule::lead00)},
    {"trail", modifier(), takes_bytes(&Rule::trail)},
};

// What a keyword takes, as rule_words() tells it.
const char* takes_name(Takes takes)
{
    switch (takes) {
    case Takes::number: return "number";
    case Takes::bytes: return "bytes";
    case Takes::nothing: break;
    }
    return "";
}

const Keyword* find_keyword(const std::string& word)
{
    const std::string key = lower(word);
    for (const Keyword& keyword : keywords)
        if (key == keyword.word) return &keyword;
    return nullptr;
}

// Reads what the keyword words[i] takes into the rule; leaves i on its last word.
bool read_argument(const Argument& argument, const std::vector<std::string>& words, std::size_t& i,
                   Rule& rule)
{
    switch (argument.takes) {
    case Takes::number: return read_number(words, i, argument.high, rule.*argument.number);
    case Takes::bytes: return read_byte_list(words, i, rule.*argument.bytes);
    case Takes::nothing: break;
    }
    if (argument.flag != nullptr) rule.*argument.flag = true;
    return true;
}

bool parse_answer(const std::string& text, Rule& rule)
{
    const std::vector<std::string> words = split_words(text);
    bool kind_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Keyword* keyword = find_keyword(words[i]);
        if (keyword == nullptr) return fail("unknown word", words[i]);
        if (keyword->role.is_kind) {
            if (kind_given) return fail("a second answer kind", words[i]);
            kind_given = true;
            rule.kind = keyword->role.kind;
        }
        if (!read_argument(keyword->argument, words, i, rule)) return false;
    }
    return true;  // modifiers alone leave the answer `ok`
}

// A keyword as the exchange log shows it: with its number, without its bytes.
std::string shown(const Keyword& keyword, const Rule& rule)
{
    const Argument& argument = keyword.argument;
    if (argument.takes != Takes::number) return keyword.word;
    return std::string(keyword.word) + " " + std::to_string(rule.*argument.number);
}

// Whether a modifier changes anything in the rule: the log leaves out those that do not.
bool in_effect(const Argument& argument, const Rule& rule)
{
    switch (argument.takes) {
    case Takes::number: return rule.*argument.number > 0;
    case Takes::bytes: return !(rule.*argument.bytes).empty();
    case Takes::nothing: break;
    }
    return argument.flag != nullptr && rule.*argument.flag;
}

bool parse_line(std::string text)
{
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::size_t comment = text.find_first_of(";#");
    if (comment != std::string::npos) text.erase(comment);
    if (split_words(text).empty()) return true;

    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return fail("'=' missing", "");
    Rule rule;
    rule.line = line_number;
    if (!parse_prefix(text.substr(0, equals), rule)) return false;
    if (!parse_answer(text.substr(equals + 1), rule)) return false;
    rules.push_back(rule);
    return true;
}

void set_checksum(std::uint8_t* frame)
{
    frame[frame[1] + 2] = frame_checksum(frame);
}

// Same sequence for every garbage answer, so that a failing test can be rerun.
std::vector<std::uint8_t> noise(int count)
{
    std::vector<std::uint8_t> out;
    std::uint32_t state = 0x2545F491u;
    for (int i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    return out;
}

}  // namespace

bool load_rules(const char* path)
{
    rules.clear();  // a second file replaces the first one's rules, as in the unit tests
    rules_path = path;
    line_number = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "talvo_phone_sim: %s: cannot open rules file\n", path);
        return false;
    }
    bool good = true;
    std::string line;
    int c = 0;
    while (good && (c = std::fgetc(file)) != EOF) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        ++line_number;
        good = parse_line(line);
        line.clear();
    }
    if (good && !line.empty()) {
        ++line_number;
        good = parse_line(line);
    }
    std::fclose(file);
    return good;
}

const Rule& choose_rule(const std::uint8_t* payload, int length)
{
    for (const Rule& rule : rules) {
        if (static_cast<int>(rule.prefix.size()) > length) continue;
        if (std::equal(rule.prefix.begin(), rule.prefix.end(), payload)) return rule;
    }
    return default_rule;
}

Outgoing build_outgoing(const Rule& rule, const std::uint8_t* frame)
{
    // The well-formed success echoes the first two payload bytes, the command code.
    const int length = frame[1];
    std::uint8_t answer[DEFAULT_ANSWER_SIZE] = {STX,
                                                4,
                                                length >= 1 ? frame[2] : std::uint8_t{0},
                                                length >= 2 ? frame[3] : std::uint8_t{0},
                                                0x01,
                                                0x00,
                                                0,
                                                ETX};
    if (rule.kind == AnswerKind::reject) answer[5] = STATUS_REJECT;
    if (rule.kind == AnswerKind::nodata) answer[5] = STATUS_NO_DATA;
    if (rule.kind == AnswerKind::broken) answer[4] = 0x00;
    set_checksum(answer);
    if (rule.kind == AnswerKind::badsum) answer[6] ^= 0xFF;

    std::vector<std::uint8_t> body;
    switch (rule.kind) {
    case AnswerKind::silent:
    case AnswerKind::flood: break;
    case AnswerKind::bytes: body = rule.bytes; break;
    case AnswerKind::garbage: body = noise(rule.amount); break;
    case AnswerKind::vanish: body.assign(answer, answer + rule.amount); break;
    default: body.assign(answer, answer + DEFAULT_ANSWER_SIZE); break;
    }

    Outgoing out;
    if (rule.kind == AnswerKind::silent || rule.kind == AnswerKind::flood) return out;
    if (rule.lead00) out.stream.push_back(0x00);
    out.stream.insert(out.stream.end(), body.begin(), body.end());
    if (!body.empty()) out.answer_end = static_cast<int>(out.stream.size()) - 1;
    if (rule.kind != AnswerKind::vanish)
        out.stream.insert(out.stream.end(), rule.trail.begin(), rule.trail.end());
    return out;
}

std::vector<RuleWord> rule_words()
{
    std::vector<RuleWord> words;
    for (const Keyword& keyword : keywords)
        words.push_back({keyword.word, keyword.role.is_kind, takes_name(keyword.argument.takes)});
    return words;
}

std::string describe_rule(const Rule& rule)
{
    std::string text;
    for (const Keyword& keyword : keywords)
        if (keyword.role.is_kind && keyword.role.kind == rule.kind) text = shown(keyword, rule);
    for (const Keyword& keyword : keywords)
        if (!keyword.role.is_kind && in_effect(keyword.argument, rule))
            text += " " + shown(keyword, rule);
    text += rule.line > 0 ? " (rule on line " + std::to_string(rule.line) + ")" : " (default)";
    return text;
}

}  // namespace talvo
