// The command frame: its checksum and its sending.

#include <cstdio>

#include "base/settings.h"
#include "protocol/checksum.h"
#include "protocol/frame.h"
#include "serial/port.h"

namespace talvo {

CommandFrame command_frame;

void _calc_checksum()
{
    command_frame.bytes[command_frame.bytes[1] + 2] ^= frame_checksum(command_frame.bytes);
}

bool _send_command()
{
    const std::uint32_t count = command_frame.bytes[1] + 4u;
    if (!settings.quiet) {
        std::fputs("sending command: ", stdout);
        for (std::uint32_t i = 0; i < count; ++i) std::printf("%02X ", command_frame.bytes[i]);
        std::fflush(stdout);  // the trace stands before the answer comes in
    }
    const bool written = _write_port(command_frame.bytes, count) == count;
    if (!settings.quiet) std::fputs("\n", stdout);
    return written;
}

}  // namespace talvo
