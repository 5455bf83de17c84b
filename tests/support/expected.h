// What the tests build and expect: frames as the phone and the tool send them, the
// hex trace, the tool's fixed texts, and small helpers for files and time. Portable:
// the Windows unit tests use it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A frame 02 L payload checksum 03, the checksum computed.
Bytes frame(const Bytes& payload);

// A command of the fixture data file: 02 02 <code> 5a checksum 03. The code is the
// first payload byte, which the fixture rules answer by.
Bytes coded_command(std::uint8_t code);

// "02 04 .. " as the traces print bytes: two upper-case digits and a blank each.
std::string hex_trace(const Bytes& bytes);

// The project's version, as project() in the top CMakeLists.txt gives it: the banner's
// and --version's. Expected outputs take it from here, never write it themselves.
extern const char* const project_version;

// The title banner and the usage text, as the tool prints them, and --version's line.
extern const char* const banner;
extern const char* const version_line;
extern const char* const usage;

// The banner and the port line of a run on `port` (a -d path or com<n>).
std::string header(const std::string& port, const std::string& data_file, int speed = 19200);

// The send trace line and the answer trace line of a frame.
std::string sent(const Bytes& frame);
std::string answered(const Bytes& frame);

// A row of the outcome table (tests/fixtures/outcomes.txt): what becomes of a command
// of the fixture data file when the phone answers by the fixture rules.
struct Outcome {
    std::string name;
    int status = 0;                 // with --exit-status; 0 without it
    std::vector<std::string> args;  // after the port and the data file
    std::string printed;            // what the run prints after the port line
};

// The rows of the outcome table at `path`; none when it cannot be read.
std::vector<Outcome> read_outcomes(const std::string& path);

// Milliseconds since `start`.
double ms_since(Clock::time_point start);

// A whole file, as bytes; "" when it cannot be read.
std::string read_file(const std::string& path);

// The text without the blanks and tabs around it.
std::string trimmed(const std::string& text);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace talvo::test
