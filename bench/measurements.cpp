// The measurements: whole exchanges and their floors, time-outs and vanished phones,
// and the line speeds, each against the simulated phone.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "bench.h"
#include "expected.h"

namespace talvo::bench {

Figures figures;

namespace {

bool phone_broken()
{
    return broken("the simulated phone did not start or did not name its line (see " + paths.work +
                  "/phone*.log)");
}

std::string data_file()
{
    return paths.work + "/bench.dat";
}

// The largest frame both ways: 02 ff, 255 payload bytes (byte 4 of the frame 01,
// byte 5 00: a success), the checksum, 03.
std::vector<unsigned> big_payload()
{
    std::vector<unsigned> payload;
    payload.reserve(255);
    for (int i = 0; i < 255; ++i) payload.push_back(static_cast<unsigned>(0x40 + i) & 0xffu);
    payload[2] = 0x01;
    payload[3] = 0x00;
    return payload;
}

std::vector<std::string> tool_args(const std::string& device, const char* command, int speed)
{
    return {paths.tool, "-q",        "-b",   std::to_string(speed), "-d", device,
            "-f",       data_file(), command};
}

// Waits for the timing log to hold one more complete line than `lines` and returns
// its value (0 when none came within two seconds).
std::int64_t next_timing(const std::string& path, std::size_t& lines)
{
    const std::int64_t give_up = monotonic_ns() + 2000000000LL;
    for (;;) {
        const std::string text = test::read_file(path);
        std::size_t start = 0;
        std::size_t count = 0;
        std::int64_t value = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos;
             end = text.find('\n', start)) {
            if (++count == lines + 1) value = std::strtoll(text.c_str() + start, nullptr, 10);
            start = end + 1;
        }
        if (count > lines) {
            lines = count;
            return value;
        }
        if (monotonic_ns() > give_up) return 0;
        sleep_ms(1);
    }
}

}  // namespace

bool expect(const Run& run, int status, const std::string& out, const char* what)
{
    if (run.exited && run.status == status && run.out == out) return true;
    return broken(std::string(what) + ": ended with status " + std::to_string(run.status) +
                  " and printed '" + run.out + "' (standard error: '" + run.err + "')");
}

bool write_inputs()
{
    std::string big;
    for (unsigned b : big_payload()) big += " " + hex_byte(b);
    const std::string data = std::string("; talvo_bench\r\n") + short_command +
                             " 02 03 10 20 30 xx 03\r\n" + big_command + " 02 ff" + big +
                             " xx 03\r\n";
    return write_file(data_file(), data) &&
           write_file(paths.work + "/silent.rules", "* = silent\n") &&
           write_file(paths.work + "/vanish.rules", "* = vanish 0\n") &&
           write_file(paths.work + "/big.rules", "* = answer 02 ff" + big + " xx 03\n");
}

// Whole exchanges with their completion latency, each followed by one run of the
// empty static program and one of the Python alternative: the three share the
// machine's noise.
bool measure_exchanges()
{
    const std::string timing = paths.work + "/answers.ns";
    (void)unlink(timing.c_str());
    const test::PhoneSim phone({"-t", timing}, paths.phone, paths.work + "/phone.log");
    const test::PhoneSim alt_phone({}, paths.phone, paths.work + "/phone-alt.log");
    if (phone.device.empty() || alt_phone.device.empty()) return phone_broken();
    const std::vector<std::string> tool = tool_args(phone.device, short_command, 19200);
    const std::vector<std::string> empty{paths.empty};
    const std::vector<std::string> alt{paths.python, paths.alt, alt_phone.device, short_frame_hex};
    std::size_t lines = 0;
    bool good = true;
    for (int i = -counts.warm_up; good && i < counts.exchanges; ++i) {
        const Run t = run_program(tool);
        good = expect(t, 0, "", "an exchange");
        const std::int64_t last_byte_ns = good ? next_timing(timing, lines) : 0;
        if (good && last_byte_ns == 0) good = broken("the phone logged no answer time");
        const Run e = run_program(empty);
        good = good && expect(e, 0, "", "the empty program");
        const Run p = run_program(alt);
        good = good && expect(p, 0, "", "the Python alternative");
        std::int64_t wake_ns = 0;
        const Run w = run_wake_exit(wake_ns);
        good = good && expect(w, 0, "", "the wake-and-exit program");
        if (good && wake_ns == 0)
            good = broken("the byte for the wake-and-exit program was not written");
        if (!good || i < 0) continue;
        figures.exchange_ms.push_back(t.wall_ms());
        figures.latency_ms.push_back(ns_to_ms(t.end_ns - last_byte_ns));
        figures.empty_ms.push_back(e.wall_ms());
        figures.python_ms.push_back(p.wall_ms());
        figures.wake_exit_ms.push_back(ns_to_ms(wake_ns));
    }
    // Peak memory, in runs of their own: holding the tool at its exit delays it.
    for (int i = 0; good && i < counts.rss_runs; ++i) {
        Run r;
        const long kib = peak_rss_kib(tool, r);
        good = expect(r, 0, "", "an exchange held at its exit");
        if (good && kib < 0) good = broken("no VmHWM of the tool at its exit");
        if (good) figures.rss_kib.push_back(static_cast<double>(kib));
    }
    for (int i = 0; good && i < counts.rss_runs; ++i) {
        Run r;
        const long kib = peak_rss_kib(empty, r);
        good = expect(r, 0, "", "the empty program held at its exit");
        if (good && kib < 0) good = broken("no VmHWM of the empty program at its exit");
        if (good) figures.empty_rss_kib.push_back(static_cast<double>(kib));
    }
    return good;
}

// Time-outs against a silent phone, runs whose phone vanishes after the command,
// and the 300-poll program, interleaved.
bool measure_waits()
{
    const test::PhoneSim silent({"-r", paths.work + "/silent.rules"}, paths.phone,
                                paths.work + "/phone-silent.log");
    if (silent.device.empty()) return phone_broken();
    const std::vector<std::string> timeout_run = tool_args(silent.device, short_command, 19200);
    const int rounds = std::max({counts.timeouts, counts.vanishes, counts.poll_floors});
    bool good = true;
    for (int i = 0; good && i < rounds; ++i) {
        if (i < counts.timeouts) {
            std::int64_t sent_ns = 0;
            const Run t = run_timing_send(timeout_run, silent.device, sent_ns);
            good = expect(t, 0, "Error: time out!\n", "a time-out run");
            if (good && sent_ns == 0) good = broken("no write of the command was seen");
            if (!good) break;
            figures.timeout_ms.push_back(ns_to_ms(t.end_ns - sent_ns));
            figures.timeout_cpu_ms.push_back(t.cpu_ms);
        }
        if (i < counts.vanishes) {
            test::PhoneSim gone({"-r", paths.work + "/vanish.rules"}, paths.phone,
                                paths.work + "/phone-vanish.log");
            if (gone.device.empty()) {
                good = phone_broken();
                break;
            }
            const Run v = run_program(tool_args(gone.device, short_command, 19200));
            (void)gone.wait_exit(2000);
            good = expect(v, 0, "Error: time out!\n", "a run whose phone vanished");
            if (!good) break;
            figures.vanish_cpu_ms.push_back(v.cpu_ms);
            figures.vanish_ms.push_back(v.wall_ms());
        }
        if (i < counts.poll_floors) {
            const Run f = run_program({paths.polls});
            good = expect(f, 0, "", "the 300-poll program");
            if (!good) break;
            figures.polls_cpu_ms.push_back(f.cpu_ms);
            figures.polls_ms.push_back(f.wall_ms());
        }
    }
    return good;
}

// The largest frame both ways, with the phone pacing its answer at the line speed:
// the runs of one speed in a row, as a script would make them. Each run is also cut
// in three: start to the end of the send, the phone's pacing up to the write of the
// answer's last byte, and from there to the exit.
bool measure_line_speeds()
{
    std::unique_ptr<test::PhoneSim> phones[2];
    std::string timing[2];
    std::size_t lines[2] = {0, 0};
    bool good = true;
    for (int s = 0; good && s < 2; ++s) {
        timing[s] = paths.work + "/line-" + std::to_string(LINE_SPEEDS[s]) + ".ns";
        (void)unlink(timing[s].c_str());
        phones[s] = std::make_unique<test::PhoneSim>(
            std::vector<std::string>{"-b", std::to_string(LINE_SPEEDS[s]), "-t", timing[s], "-r",
                                     paths.work + "/big.rules"},
            paths.phone, paths.work + "/phone-line.log");
        if (phones[s]->device.empty()) good = phone_broken();
    }
    for (int s = 0; good && s < 2; ++s) {
        for (int i = -1; good && i < counts.line_runs; ++i) {  // one untimed run first
            std::int64_t sent_ns = 0;
            const Run t = run_timing_send(tool_args(phones[s]->device, big_command, LINE_SPEEDS[s]),
                                          phones[s]->device, sent_ns);
            good = expect(t, 0, "", "a line-speed run");
            const std::int64_t last_byte_ns = good ? next_timing(timing[s], lines[s]) : 0;
            if (good && (sent_ns == 0 || last_byte_ns == 0))
                good = broken("a line-speed run without its send or its last answer byte");
            if (!good || i < 0) continue;
            figures.line_ms[s].push_back(t.wall_ms());
            figures.line_to_send_ms[s].push_back(ns_to_ms(sent_ns - t.start_ns));
            figures.line_pacing_ms[s].push_back(ns_to_ms(last_byte_ns - sent_ns));
            figures.line_to_exit_ms[s].push_back(ns_to_ms(t.end_ns - last_byte_ns));
        }
    }
    return good;
}

}  // namespace talvo::bench
