/*
 * Stands in for the serial port and clock functions with ones that work on the shared FakeSerial
 * state, and captures a run's standard output in a scratch file. A test calls start_run(), which
 * resets the port, clock, frame and answer buffers and settings and points standard output at the
 * capture; it then runs the code and calls run_output() to restore standard output and read back
 * the text. Each read hands out at most one byte, and only once its time has come. An empty read
 * moves the clock on, so timeouts pass without real waiting.
 */
#include "fake_serial.h"

#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <io.h>  // dup, dup2, _chsize
#define truncate_file(fd) _chsize(fd, 0)
// The Windows console program writes its line ends as CR LF; the tests compare "\n".
constexpr bool crlf_line_ends = true;
#else
#include <unistd.h>
#define truncate_file(fd) ftruncate(fd, 0)
constexpr bool crlf_line_ends = false;
#endif

#include "protocol/answer.h"
#include "protocol/frame.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace talvo {

namespace fake {

FakeSerial serial;

void reset()
{
    serial = FakeSerial{};
    command_frame = CommandFrame{};
    answer_buffer = AnswerBuffer{};
}

void arrive(std::uint64_t after_ms, const std::vector<std::uint8_t>& bytes)
{
    // Every byte of one call gets the same time, relative to the clock now: at 1000 ms, arrive(50,
    // {a, b}) makes both readable from 1050. Reads follow push order, so a byte stamped later
    // holds back any byte pushed after it.
    for (std::uint8_t b : bytes) serial.incoming.push_back({serial.now_ms + after_ms, b});
}

std::size_t unread()
{
    return serial.incoming.size() - serial.next_incoming;
}

namespace {

std::FILE* capture = nullptr;  // one scratch file for every run's output
int saved_stdout = -1;         // standard output as it was before start_run

}  // namespace

RunSettings& start_run()
{
    reset();
    settings = RunSettings{};
    // Flushed before the redirection so that earlier buffered output goes to the real standard
    // output, not into this run's capture.
    std::fflush(stdout);
    // Without its capture no run can be checked: stop rather than compare stale output.
    if (capture == nullptr) capture = std::tmpfile();
    if (capture == nullptr || truncate_file(fileno(capture)) != 0) std::abort();
    std::rewind(capture);
    // Saved only once, so a second start_run without run_output does not save the capture in place
    // of the real output.
    if (saved_stdout < 0) saved_stdout = dup(fileno(stdout));
    if (saved_stdout < 0 || dup2(fileno(capture), fileno(stdout)) < 0) std::abort();
    return settings;
}

std::string run_output()
{
    // Flushed first so that everything the run printed is in the capture before it is read back.
    std::fflush(stdout);
    (void)dup2(saved_stdout, fileno(stdout));
    std::string out;
    std::rewind(capture);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) out.append(buffer, n);
    if (!crlf_line_ends) return out;
    std::string lines;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR stays.
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        lines += out[i];
    }
    return lines;
}

}  // namespace fake

using fake::serial;

std::uint64_t _clock_ms()
{
    return serial.now_ms;
}

int _open_port(unsigned)
{
    ++serial.open_calls;
    return 1;
}

int _open_device(const char*)
{
    ++serial.open_calls;
    return 1;
}

int _set_line(int)
{
    return 1;
}

std::uint32_t _write_port(const std::uint8_t* bytes, std::uint32_t count)
{
    // With line_gone set, the write reports 0 bytes and records nothing.
    if (serial.line_gone) return 0;
    serial.written.insert(serial.written.end(), bytes, bytes + count);
    return count;
}

std::uint32_t _read_port(std::uint8_t* buffer, std::uint32_t count)
{
    ++serial.reads;
    serial.last_read_elapsed_ms = serial.now_ms - serial.start_ms;
    // A zero-count read is counted and timed but does not move the clock.
    if (count == 0) return 0;
    if (serial.next_incoming < serial.incoming.size() &&
        serial.incoming[serial.next_incoming].at_ms <= serial.now_ms) {
        buffer[0] = serial.incoming[serial.next_incoming++].value;
        return 1;
    }
    // With the default 10 ms, a byte due at 1050 while the clock is at 1000 comes after five empty
    // reads.
    serial.now_ms += serial.empty_read_ms;
    return 0;
}

bool _port_lost()
{
    return serial.lost;
}

void _close_port()
{
    ++serial.close_calls;
}

}  // namespace talvo
