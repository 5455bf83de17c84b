// Lowercasing as the data file and the command name know it: A to Z only, whatever
// the locale, so that names and hex digits match without regard to case.
#pragma once

namespace talvo {

inline char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lowercases text up to its terminating zero, in place.
inline void lowercase(char* text)
{
    for (; *text != '\0'; ++text) *text = ascii_lower(*text);
}

}  // namespace talvo
