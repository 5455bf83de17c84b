/*
 * Reads CLOCK_MONOTONIC and returns it as a single count of nanoseconds.
 */
#include "serial/monotonic.h"

#include <time.h>

namespace talvo {

std::int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace talvo
