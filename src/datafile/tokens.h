// The hex tokens of a command line, each one byte of the frame.
#pragma once

#include <cstdint>

namespace talvo {

// The start of the next token after the word at position, within a line that ends
// with '\0'; nullptr when there is none.
const char* _next_token(const char* position);

// Turns one token into the frame byte at the fill index and advances the index;
// the placeholder xx has the checksum computed.
void _add_byte(const char* token);

// What a token stands for: the value of its hex digits among its first two
// characters, and whether it acts as the checksum placeholder (xx there, also as the
// second and third characters, as in 5xx).
struct TokenValue {
    std::uint8_t byte;
    bool placeholder;
};
TokenValue token_value(const char* token);

// Turns every token of a command line, after its first word, into the frame.
void fill_frame(const char* line);

}  // namespace talvo
