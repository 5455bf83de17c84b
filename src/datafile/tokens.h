// The hex tokens of a command line, each one byte of the frame.
#pragma once

namespace talvo {

// The start of the next token after the word at position, within a line that ends
// with '\0'; nullptr when there is none.
const char* _next_token(const char* position);

// Turns one token into the frame byte at the fill index and advances the index;
// the placeholder xx has the checksum computed.
void _add_byte(const char* token);

}  // namespace talvo
