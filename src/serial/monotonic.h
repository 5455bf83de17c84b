// The monotonic clock in nanoseconds, which no change of the system time moves: the
// one clock of the Linux build, the simulated phone and the benchmark.
#pragma once

#include <cstdint>

namespace talvo {

std::int64_t monotonic_ns();

}  // namespace talvo
