#include "datafile/words.h"

#include <algorithm>
#include <cstdio>

namespace talvo {

std::string first_word(const std::string& text)
{
    return text.substr(0, text.find_first_of(" \t"));
}

std::string without_indent(const std::string& text)
{
    const std::string::size_type start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

std::string label_of(const std::string& text)
{
    constexpr std::size_t LONGEST = 40;
    const std::string word = first_word(without_indent(text));
    return word.size() <= LONGEST ? word : word.substr(0, LONGEST) + "...";
}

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

std::string quoted(const std::string& token)
{
    return "'" + printable(token) + "'";
}

bool holds_non_ascii(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace talvo
