// Statistics and number formats of the benchmark.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench.h"

namespace talvo::bench {

// Keeps the low eight bits as two lowercase hex digits, so 0x1ab gives "ab"; four bytes hold the
// two digits and the terminator.
std::string hex_byte(unsigned value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value & 0xffu);
    return text;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Nearest rank on a sorted copy: rank = ceil(p/100 * n), clamped to 1..n. With 10 samples, p90 is
// the 9th smallest; with 4 samples, the median is the 2nd, with no averaging.
double percentile(std::vector<double> samples, double p)
{
    if (samples.empty()) return NAN;
    std::sort(samples.begin(), samples.end());
    std::size_t rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    if (rank < 1) rank = 1;
    return samples[std::min(rank, samples.size()) - 1];
}

double median(const std::vector<double>& samples)
{
    return percentile(samples, 50);
}

double minimum(const std::vector<double>& samples)
{
    return samples.empty() ? NAN : *std::min_element(samples.begin(), samples.end());
}

double maximum(const std::vector<double>& samples)
{
    return samples.empty() ? NAN : *std::max_element(samples.begin(), samples.end());
}

}  // namespace talvo::bench
