// The words of a data-file line as reports and reasons show them: its name, a label
// for a line without one, and bytes that would break a report line made visible.
#pragma once

#include <string>

namespace talvo {

// Everything before the line's first blank or tab: the word that a name must begin.
std::string first_word(const std::string& text);

// The text after its leading blanks and tabs.
std::string without_indent(const std::string& text);

// What to call a line in a report: its first word, or its first token when it begins
// with a blank; cut short when long.
std::string label_of(const std::string& text);

// The text with line ends, control bytes and DEL written as escapes (\r, \n, \x00).
std::string printable(const std::string& text);

// A token as reports list it: 'xx', printable.
std::string quoted(const std::string& token);

// Whether the text holds a byte outside ASCII, whose case the lookup never folds.
bool holds_non_ascii(const std::string& text);

}  // namespace talvo
