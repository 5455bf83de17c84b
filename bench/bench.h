// talvo_bench: times talvo_cmd against the simulated phone on pseudo-terminals, and
// the floors this machine sets (an empty static program, 300 idle polls), in one run.
// What the harness's files share: its settings, its runs of programs, the phone, the
// figures, the statistics and the report.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processes.h"
#include "serial/monotonic.h"

namespace talvo::bench {

// ---------------------------------------------------------------- settings (main.cpp)

struct Paths {
    std::string tool;     // talvo_cmd
    std::string phone;    // talvo_phone_sim
    std::string empty;    // the empty static program
    std::string polls;    // the 300-poll static program
    std::string wake;     // the static program that exits on one byte
    std::string python;   // the interpreter for the alternative
    std::string alt;      // the alternative's script
    std::string ser2net;  // the server of the network port's measurement
    std::string work;     // scratch folder for data, rules and logs
    std::string json;     // where the figures go
};

struct Counts {
    int exchanges;    // whole exchanges (each with its completion latency), empty program, Python
    int warm_up;      // untimed runs of each before those
    int timeouts;     // silent phone
    int vanishes;     // phone gone after the command
    int poll_floors;  // runs of the 300-poll program
    int line_runs;    // per line speed
    int rss_runs;     // exchanges, and empty programs, held at their exit for their peak memory
    int network;      // exchanges through ser2net, each beside one on the pseudo-terminal
    int openings;     // openings of the port through ser2net, each beside a local one
};

extern Paths paths;
extern Counts counts;
extern bool short_mode;

// The data file of every run: a short command and the largest frame (L = 255).
constexpr const char* short_command = "readversion";
constexpr const char* short_frame_hex = "02031020300103";
constexpr const char* big_command = "big";
constexpr int BIG_FRAME_SIZE = 259;
constexpr int LINE_SPEEDS[] = {2400, 19200};

// The time the largest frame takes on the wire at this speed: ten bit times a byte.
double wire_ms(int speed);

// Reports a broken benchmark on standard error; false.
bool broken(const std::string& why);

// ---------------------------------------------------------------- statistics.cpp

std::string fixed(double value, int decimals);
std::string hex_byte(unsigned value);
// Nearest-rank percentile, p in (0, 100]; NaN for no samples.
double percentile(std::vector<double> samples, double p);
double median(const std::vector<double>& samples);
double minimum(const std::vector<double>& samples);
double maximum(const std::vector<double>& samples);

// ---------------------------------------------------------------- processes.cpp

double ns_to_ms(std::int64_t ns);
void sleep_ms(int ms);
bool write_file(const std::string& path, const std::string& content);

struct Run {
    bool exited = false;  // ended by exit, not a signal
    int status = -1;
    std::int64_t start_ns = 0;
    std::int64_t end_ns = 0;  // right after wait4 returned
    double cpu_ms = 0;        // user + system
    std::string out;          // standard output
    std::string err;          // standard error
    double wall_ms() const
    {
        return ns_to_ms(end_ns - start_ns);
    }
};

// Runs a program to its end. Its output must fit the pipe (64 KiB): these print a
// line at most.
Run run_program(const std::vector<std::string>& args);

// One run of the wake-and-exit floor: the program is started on a fresh raw
// pseudo-terminal, and once it sleeps in its read, one byte is written to it.
// latency_ns runs from the return of that write to the return of wait4, as the
// completion latency runs from the phone's write of the end byte.
Run run_wake_exit(std::int64_t& latency_ns);

// The peak resident memory of a program's own address space, in KiB, -1 when it
// could not be read; its standard output and error go to run.out.
long peak_rss_kib(const std::vector<std::string>& args, Run& run);

// Runs the tool to its end while watching its port for writes: sent_ns is the moment
// the last write was seen, the end of the send (0 if none).
Run run_timing_send(const std::vector<std::string>& args, const std::string& device,
                    std::int64_t& sent_ns);

// ---------------------------------------------------------------- measurements.cpp

struct Figures {
    std::vector<double> exchange_ms, empty_ms, python_ms, latency_ms, wake_exit_ms, rss_kib,
        empty_rss_kib;
    std::vector<double> timeout_ms, timeout_cpu_ms, vanish_cpu_ms, vanish_ms, polls_cpu_ms,
        polls_ms;
    std::vector<double> line_ms[2];
    std::vector<double> line_to_send_ms[2], line_pacing_ms[2], line_to_exit_ms[2];
    // Through ser2net and, in turns with them, on the phone's pseudo-terminal: whole
    // runs, and from the start to the frame's write to the phone's device.
    std::vector<double> net_ms, net_local_ms, net_to_send_ms, net_local_to_send_ms;
    // The port's opening alone, in turns: through ser2net's rfc2217 accepter, through
    // its raw one (socket://, with the watch for a refusal) and on the pseudo-terminal.
    std::vector<double> net_open_ms, net_socket_open_ms, local_open_ms;
};

extern Figures figures;

// Whether a run ended with this status and printed this; says why not (broken()).
bool expect(const Run& run, int status, const std::string& out, const char* what);

bool write_inputs();
bool measure_exchanges();
bool measure_waits();
bool measure_line_speeds();

// ---------------------------------------------------------------- network.cpp

bool measure_network();

// ---------------------------------------------------------------- opening.cpp

// Opens the port of that name (a pseudo-terminal, or rfc2217://127.0.0.1:PORT) with the
// tool's own opening, and releases it. opening_ms runs from the call to its return;
// the release is not timed. False, said (broken()), when the opening failed or the
// name is neither.
bool time_opening(const std::string& name, double& opening_ms);

// ---------------------------------------------------------------- report.cpp

// Judges the figures against the targets, prints the table and writes the JSON file.
bool report();

}  // namespace talvo::bench
