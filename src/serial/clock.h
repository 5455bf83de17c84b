// The millisecond clock of the answer deadline: whole milliseconds since the clock's
// first reading in the process. The answer wait takes that first reading as its
// start, so a reading of 3001 means that 3001 whole milliseconds have really passed;
// counted from another base (the process start, say), readings tick over at that
// base's phase, and two of them can differ by 3001 a little after 3000 ms.
// One implementation per platform, next to the port; tests link a scripted one.
#pragma once

#include <cstdint>

namespace talvo {

std::uint64_t _clock_ms();

}  // namespace talvo
