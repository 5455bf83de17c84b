// The opening of a network port on its connection. rfc2217://: the com port option
// agreed, the settings sent and the speed and framing that the server answers
// checked. socket://: a watch for a server that refuses the port in words and closes
// (ser2net does so right after it accepts). Bytes of the phone that come meanwhile
// are not the answer: they are dropped.
#pragma once

#include <cstdint>
#include <string>

#include "serial/net_state.h"

namespace talvo {

// What the socket:// watch gives the server beyond the connection's own set-up time
// (a round trip) to accept and say why it refuses; and, once it has said something,
// to close (a server that refuses closes at once; a phone that talks at the opening
// costs this once).
constexpr std::uint64_t WATCH_MARGIN_US = 500;
constexpr std::uint64_t WATCH_CLOSE_US = 5000;

enum class Opened {
    yes,
    refused,     // said on standard error
    device_held  // the server said that its device is held (not said: it may soon be free)
};

// The RFC 2217 opening, by deadline_ms on the run's clock. On device_held, words
// holds what the server said; words that an earlier connection brought make the
// deadline's end device_held too.
Opened open_rfc2217(NetPort& port, std::uint64_t deadline_ms, std::string& words);

// The opening of socket://, which watches for setup_us and a margin.
Opened open_raw(NetPort& port, std::uint64_t setup_us, std::string& words);

// Sends the settings of the opening at that speed (as _set_line): 0, or the error.
int send_settings(NetPort& port, int speed);

// Says that the server closed the connection during the opening, quoting its text.
void say_closed(const NetPort& port, const std::string& text);

}  // namespace talvo
