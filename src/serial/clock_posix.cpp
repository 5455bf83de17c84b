// The clock of serial/clock.h from the monotonic clock, which no change of the
// system time moves.

#include <cstdint>

#include "serial/clock.h"
#include "serial/monotonic.h"

namespace talvo {

std::uint64_t _clock_ms()
{
    static const std::int64_t first_reading_ns = monotonic_ns();
    return static_cast<std::uint64_t>((monotonic_ns() - first_reading_ns) / 1000000);
}

}  // namespace talvo
