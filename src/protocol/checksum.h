// The frame's checksum, the same for commands and answers and for the simulated phone:
// the XOR of every byte before it, start and length byte included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo {

// The XOR of count bytes.
inline std::uint8_t xor_of(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum ^= bytes[i];
    return sum;
}

// The checksum that belongs at index L+2 of a frame (L is byte 1): bytes 0 to L+1.
inline std::uint8_t frame_checksum(const std::uint8_t* frame)
{
    return xor_of(frame, std::size_t{frame[1]} + 2);
}

}  // namespace talvo
