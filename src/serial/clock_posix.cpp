// The clock of serial/clock.h from the monotonic clock, which no change of the
// system time moves.

#include <time.h>

#include <cstdint>

#include "serial/clock.h"

namespace talvo {

namespace {

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

std::uint64_t _clock_ms()
{
    static const std::int64_t first_reading_ns = monotonic_ns();
    return static_cast<std::uint64_t>((monotonic_ns() - first_reading_ns) / 1000000);
}

}  // namespace talvo
