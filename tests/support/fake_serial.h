// A scripted serial port and clock for unit tests: bytes become readable at given
// milliseconds, and every empty read moves the clock on by one read wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"

namespace talvo::fake {

struct TimedByte {
    std::uint64_t at_ms;  // readable from this clock reading on
    std::uint8_t value;
};

struct FakeSerial {
    std::uint64_t now_ms = 1000;       // what _clock_ms() answers
    std::uint64_t empty_read_ms = 10;  // how far an empty read moves the clock
    std::vector<TimedByte> incoming;   // in arrival order
    std::size_t next_incoming = 0;
    std::vector<std::uint8_t> written;  // everything _write_port was given
    bool line_gone = false;             // _write_port fails
    bool lost = false;                  // _port_lost(): the connection has gone
    int open_calls = 0;
    int close_calls = 0;
    int reads = 0;
    std::uint64_t last_read_elapsed_ms = 0;  // clock at the last read, minus start_ms
    std::uint64_t start_ms = 1000;
};

extern FakeSerial serial;

// Resets the port, the clock (to 1000 ms) and the frame and answer buffers.
void reset();

// Makes bytes readable all at once, `after_ms` after the current clock reading.
void arrive(std::uint64_t after_ms, const std::vector<std::uint8_t>& bytes);

std::size_t unread();

// Starts a run on the scripted port: the port, the clock, the frame and answer buffers
// and the run settings as a new process has them, and standard output captured from
// here until run_output(). Returns the settings, for the caller to change.
RunSettings& start_run();

// What the run printed since start_run(); standard output goes where it went before.
std::string run_output();

}  // namespace talvo::fake
