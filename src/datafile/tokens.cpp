// Hex tokens of a command line, one frame byte each.

#include "datafile/tokens.h"

#include <cstring>

#include "protocol/frame.h"

namespace talvo {

const char* _next_token(const char* position)
{
    if (position == nullptr) return nullptr;
    position = std::strpbrk(position, " \t");
    if (position == nullptr) return nullptr;
    position += std::strspn(position, " \t");
    return *position == '\0' ? nullptr : position;
}

TokenValue token_value(const char* token)
{
    TokenValue value{0, false};
    // Only the first two characters count; "xx" there (also as the second and third,
    // as in 5xx) is the checksum placeholder. Anything else is passed over.
    for (int k = 0; k < 2; ++k) {
        const char c = token[k];
        if (c >= '0' && c <= '9') {
            value.byte = static_cast<std::uint8_t>(value.byte * 16 + (c - '0'));
        } else if (c >= 'a' && c <= 'f') {
            value.byte = static_cast<std::uint8_t>(value.byte * 16 + (c - 'a' + 10));
        } else if (c == 'x' && token[k + 1] == 'x') {
            value.placeholder = true;
            break;
        }
    }
    return value;
}

void _add_byte(const char* token)
{
    // The frame holds 260 bytes; tokens beyond it are dropped. Only L + 4 <= 259 bytes
    // are ever sent, so what goes out is the same.
    if (command_frame.fill_index >= FRAME_BUFFER_SIZE) return;
    const TokenValue value = token_value(token);
    // The byte is in place before the placeholder computes the checksum: at index
    // L+2, 5xx leaves 05 XOR the checksum there.
    command_frame.bytes[command_frame.fill_index] = value.byte;
    if (value.placeholder) _calc_checksum();
    ++command_frame.fill_index;
}

void fill_frame(const char* line)
{
    for (const char* token = _next_token(line); token != nullptr; token = _next_token(token))
        _add_byte(token);
}

}  // namespace talvo
