// The report: the figures judged against the targets, the table, the JSON file.

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "bench.h"
#include "expected.h"

namespace talvo::bench {

namespace {

struct Machine {
    long cores = 0;
    std::string cpu;
    std::string kernel;
    std::string date;
};

// Takes the core count from sysconf and the processor name from the first "model name" line of
// /proc/cpuinfo, keeping the text that begins two characters after the colon. The kernel comes
// from uname, and the time comes from the clock at report time, not from the time of the runs.
Machine read_machine()
{
    Machine m;
    m.cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string info = test::read_file("/proc/cpuinfo");
    const std::size_t at = info.find("model name");
    if (at != std::string::npos) {
        const std::size_t colon = info.find(':', at);
        const std::size_t end = info.find('\n', at);
        // Requiring the colon before the line end keeps the text on the same line as "model name";
        // without a match the cpu stays empty.
        if (colon != std::string::npos && colon < end)
            m.cpu = info.substr(colon + 2, end - colon - 2);
    }
    utsname u{};
    if (uname(&u) == 0) m.kernel = std::string(u.sysname) + " " + u.release;
    char date[32];
    const time_t t = time(nullptr);
    tm local{};
    // gmtime_r gives UTC to match the " UTC" suffix; the formatted text is 20 characters plus the
    // terminator, within the 32 bytes.
    gmtime_r(&t, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &local);
    m.date = date;
    return m;
}

// One judged target; key names it both in the table and in the JSON "targets" object, and pass
// keeps the verdict even in short mode, where the table hides it.
struct Target {
    const char* key;
    std::string figure;     // what was measured, as shown
    std::string reference;  // the floor or the wire time it is read against
    std::string target;
    bool pass;
};

// Appended to by every judge_all call, so a second call of report would list each target twice in
// the table and the JSON.
std::vector<Target> targets;

void judge(const char* key, const std::string& figure, const std::string& reference,
           const std::string& target, bool pass)
{
    targets.push_back({key, figure, reference, target, pass});
}

// Adds the unit to fixed(); ms(1.234) gives "1.23 ms", and ms(3001.46, 1) gives "3001.5 ms".
std::string ms(double value, int decimals = 2)
{
    return fixed(value, decimals) + " ms";
}

// Reduces each sample list with the functions of statistics.cpp; an empty list gives NaN, every
// comparison with NaN is false, so a target with no runs is reported as a miss rather than a pass.
void judge_all()
{
    const Figures& f = figures;
    const double exchange = median(f.exchange_ms);
    const double empty = median(f.empty_ms);
    // Passes when the median exchange is at most 1 ms above the median empty static program: a
    // floor of 0.80 ms allows up to 1.80 ms.
    judge("exchange_median", ms(exchange), "empty static program " + ms(empty), "<= floor + 1 ms",
          exchange <= empty + 1.0);
    const double python = median(f.python_ms);
    // The ratio is only printed; the test multiplies instead, so a 45.0 ms Python median against a
    // 2.0 ms exchange prints "22.5x faster" and passes, since 45 >= 20.
    judge("python_ratio", fixed(python / exchange, 1) + "x faster",
          "Python alternative " + ms(python, 1), ">= 10x", python >= 10.0 * exchange);
    const double p99 = percentile(f.latency_ms, 99);
    // The p99 latency is judged against a fixed 1 ms; the wake-and-exit p99 is shown beside it but
    // plays no part in the verdict.
    judge("latency_p99", ms(p99, 3), "wake-and-exit p99 " + ms(percentile(f.wake_exit_ms, 99), 3),
          "<= 1 ms", p99 <= 1.0);
    const double t_min = minimum(f.timeout_ms);
    const double t_med = median(f.timeout_ms);
    // Both conditions must hold, so a single run under 3001 ms fails the target even when the
    // median lies in range; the maximum is only shown.
    judge("timeout",
          ms(t_med, 1) + " (min " + fixed(t_min, 1) + ", max " + fixed(maximum(f.timeout_ms), 1) +
              ")",
          "", "median 3001-3012 ms, min >= 3001", t_med >= 3001 && t_med <= 3012 && t_min >= 3001);
    // The median of 300 polls is the processor-time floor for both the time-out run and the
    // vanished phone, each allowed 5 ms above it.
    const double polls = median(f.polls_cpu_ms);
    const double t_cpu = median(f.timeout_cpu_ms);
    judge("timeout_cpu", ms(t_cpu, 1) + " (max " + fixed(maximum(f.timeout_cpu_ms), 1) + ")",
          "300 polls " + ms(polls, 1), "<= floor + 5 ms", t_cpu <= polls + 5.0);
    const double v_cpu = median(f.vanish_cpu_ms);
    judge("vanish_cpu", ms(v_cpu, 1) + " (max " + fixed(maximum(f.vanish_cpu_ms), 1) + ")",
          "300 polls " + ms(polls, 1), "<= floor + 5 ms", v_cpu <= polls + 5.0);
    // Peak memory is the largest run in KiB, 4096 KiB being the 4 MiB target; 3500 KiB shows as
    // "3.42 MiB". The empty program's peak is reference only.
    const double rss = maximum(f.rss_kib);
    judge("peak_rss", fixed(rss / 1024.0, 2) + " MiB",
          "empty static program " + fixed(maximum(f.empty_rss_kib) / 1024.0, 2) + " MiB",
          "<= 4 MiB", rss <= 4096.0);
    // The keys are fixed text while the wire time comes from LINE_SPEEDS[s], so the keys name the
    // measured speeds only while that array holds 2400 and 19200 in that order.
    for (int s = 0; s < 2; ++s) {
        const double wire = wire_ms(LINE_SPEEDS[s]);
        const double whole = median(f.line_ms[s]);
        // A symmetric band of 1% plus 2 ms: a 500.0 ms wire time accepts a median from 493.0 to
        // 507.0 ms.
        judge(s == 0 ? "line_2400" : "line_19200",
              ms(whole, 1) + " (ratio " + fixed(whole / wire, 3) + ")", "wire " + ms(wire, 1),
              "within 1% + 2 ms", std::fabs(whole - wire) <= 0.01 * wire + 2.0);
    }
    const double net = median(f.net_ms);
    const double net_local = median(f.net_local_ms);
    judge("net_exchange", ms(net), "pseudo-terminal " + ms(net_local), "<= local + 5 ms",
          net <= net_local + 5.0);
    // Unlike the other network targets, the ser2net opening is judged against an absolute 10 ms,
    // strictly below; the p90 and the pseudo-terminal figure are shown only.
    const double opening = median(f.net_open_ms);
    judge("net_opening", ms(opening, 3) + " (p90 " + fixed(percentile(f.net_open_ms, 90), 3) + ")",
          "pseudo-terminal " + ms(median(f.local_open_ms), 3), "< 10 ms", opening < 10.0);
    const double socket_opening = median(f.net_socket_open_ms);
    const double local_opening = median(f.local_open_ms);
    // Strictly below the pseudo-terminal opening plus 1 ms, so a median exactly 1 ms slower
    // misses.
    judge("socket_opening",
          ms(socket_opening, 3) + " (p90 " + fixed(percentile(f.net_socket_open_ms, 90), 3) + ")",
          "pseudo-terminal " + ms(local_opening, 3), "< local + 1 ms",
          socket_opening < local_opening + 1.0);
}

// Prints the figures first and the targets last; the target table reads targets, so judge_all must
// already have run, and in short mode only the verdict column is replaced, not the computed
// figures.
void print_table(const Machine& m)
{
    const Figures& f = figures;
    std::printf(
        "\ntalvo_cmd benchmark%s: %d exchanges, %d time-outs, %d vanished phones, "
        "%d runs per line speed\n",
        short_mode ? " (short: figures not judged)" : "", counts.exchanges, counts.timeouts,
        counts.vanishes, counts.line_runs);
    std::printf("machine: %ld cores, %s, %s, %s\n\n", m.cores, m.cpu.c_str(), m.kernel.c_str(),
                m.date.c_str());
    // Names are left-padded to 34 columns; a longer name pushes its value right instead of being
    // cut.
    std::printf("%-34s %s\n", "figure", "measured");
    const struct {
        const char* name;
        std::string value;
    } rows[] = {
        {"whole exchange, median / p90",
         ms(median(f.exchange_ms)) + " / " + ms(percentile(f.exchange_ms, 90))},
        {"empty static program, median", ms(median(f.empty_ms))},
        {"Python alternative, median", ms(median(f.python_ms))},
        {"completion latency, p50 / p99",
         ms(median(f.latency_ms), 3) + " / " + ms(percentile(f.latency_ms, 99), 3)},
        {"wake-and-exit program, p50 / p99",
         ms(median(f.wake_exit_ms), 3) + " / " + ms(percentile(f.wake_exit_ms, 99), 3)},
        {"time-out, min / median / max", ms(minimum(f.timeout_ms), 1) + " / " +
                                             ms(median(f.timeout_ms), 1) + " / " +
                                             ms(maximum(f.timeout_ms), 1)},
        {"processor time, time-out run",
         ms(median(f.timeout_cpu_ms), 1) + " median, " + ms(maximum(f.timeout_cpu_ms), 1) + " max"},
        {"processor time, vanished phone",
         ms(median(f.vanish_cpu_ms), 1) + " median, " + ms(maximum(f.vanish_cpu_ms), 1) + " max"},
        {"processor time, 300 polls", ms(median(f.polls_cpu_ms), 1) + " median"},
        {"peak resident memory", fixed(maximum(f.rss_kib), 0) + " KiB (empty static program " +
                                     fixed(maximum(f.empty_rss_kib), 0) + " KiB)"},
    };
    for (const auto& row : rows) std::printf("%-34s %s\n", row.name, row.value.c_str());
    for (int s = 0; s < 2; ++s) {
        const std::string speed = std::to_string(LINE_SPEEDS[s]);
        std::printf("%-34s %s\n", ("line speed " + speed + " bps, median").c_str(),
                    (ms(median(f.line_ms[s]), 1) + " (wire " + ms(wire_ms(LINE_SPEEDS[s]), 1) + ")")
                        .c_str());
    }
    // The three parts are medians taken separately, so their sum need not equal the whole median
    // printed just above.
    for (int s = 0; s < 2; ++s) {
        const std::string label =
            "  " + std::to_string(LINE_SPEEDS[s]) + ": to send + pacing + to exit";
        std::printf("%-34s %s\n", label.c_str(),
                    (ms(median(f.line_to_send_ms[s])) + " + " + ms(median(f.line_pacing_ms[s]), 1) +
                     " + " + ms(median(f.line_to_exit_ms[s])))
                        .c_str());
    }

    const struct {
        const char* name;
        std::string value;
    } net_rows[] = {
        {"through ser2net, median / p90",
         ms(median(f.net_ms)) + " / " + ms(percentile(f.net_ms, 90))},
        {"  same on the pseudo-terminal",
         ms(median(f.net_local_ms)) + " / " + ms(percentile(f.net_local_ms, 90))},
        {"  start to send, ser2net / local",
         ms(median(f.net_to_send_ms)) + " / " + ms(median(f.net_local_to_send_ms))},
        {"opening, ser2net, median / p90",
         ms(median(f.net_open_ms), 3) + " / " + ms(percentile(f.net_open_ms, 90), 3)},
        {"  socket:// (raw), with its watch",
         ms(median(f.net_socket_open_ms), 3) + " / " + ms(percentile(f.net_socket_open_ms, 90), 3)},
        {"  same on the pseudo-terminal",
         ms(median(f.local_open_ms), 3) + " / " + ms(percentile(f.local_open_ms, 90), 3)},
    };
    for (const auto& row : net_rows) std::printf("%-34s %s\n", row.name, row.value.c_str());

    // The widths do not truncate: a figure wider than its column shifts the rest of that row.
    std::printf("\n%-16s %-32s %-34s %-34s %s\n", "target", "measured", "against", "target",
                "verdict");
    for (const Target& t : targets)
        std::printf("%-16s %-32s %-34s %-34s %s\n", t.key, t.figure.c_str(), t.reference.c_str(),
                    t.target.c_str(),
                    short_mode ? "(not judged)"
                    : t.pass   ? "pass"
                               : "MISS");
    std::printf("\n");
}

// Quotes and backslashes get a backslash; bytes below 0x20 such as newline and tab are dropped,
// not escaped, and higher bytes pass through as they are. The text a"b followed by a newline
// becomes "a\"b".
std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

// NaN and infinity become null, since JSON has no number for them; other values get four decimals.
std::string json_number(double value)
{
    return std::isfinite(value) ? fixed(value, 4) : "null";
}

// An empty list yields "runs": 0 and null for all five statistics, since each of them is NaN on no
// samples.
std::string json_stats(const std::vector<double>& v)
{
    return "{\"runs\": " + std::to_string(v.size()) + ", \"min\": " + json_number(minimum(v)) +
           ", \"median\": " + json_number(median(v)) +
           ", \"p90\": " + json_number(percentile(v, 90)) +
           ", \"p99\": " + json_number(percentile(v, 99)) +
           ", \"max\": " + json_number(maximum(v)) + "}";
}

// Builds the whole document in memory and writes it with one write_file call; "mode" tells a short
// run's pass values apart from judged ones.
bool write_json(const Machine& m)
{
    const Figures& f = figures;
    std::string j = "{\n";
    j += "  \"mode\": " + json_string(short_mode ? "short" : "full") + ",\n";
    j += "  \"machine\": {\"cores\": " + std::to_string(m.cores) +
         ", \"cpu\": " + json_string(m.cpu) + ", \"kernel\": " + json_string(m.kernel) +
         ", \"date\": " + json_string(m.date) + "},\n";
    j += "  \"python\": " + json_string(paths.python) + ",\n";
    j += "  \"exchange_ms\": " + json_stats(f.exchange_ms) + ",\n";
    j += "  \"empty_static_ms\": " + json_stats(f.empty_ms) + ",\n";
    j += "  \"python_ms\": " + json_stats(f.python_ms) + ",\n";
    j += "  \"latency_ms\": " + json_stats(f.latency_ms) + ",\n";
    j += "  \"wake_exit_ms\": " + json_stats(f.wake_exit_ms) + ",\n";
    j += "  \"timeout_ms\": " + json_stats(f.timeout_ms) + ",\n";
    j += "  \"timeout_cpu_ms\": " + json_stats(f.timeout_cpu_ms) + ",\n";
    j += "  \"vanish_ms\": " + json_stats(f.vanish_ms) + ",\n";
    j += "  \"vanish_cpu_ms\": " + json_stats(f.vanish_cpu_ms) + ",\n";
    j += "  \"polls_ms\": " + json_stats(f.polls_ms) + ",\n";
    j += "  \"polls_cpu_ms\": " + json_stats(f.polls_cpu_ms) + ",\n";
    j += "  \"peak_rss_kib\": " + json_stats(f.rss_kib) + ",\n";
    j += "  \"empty_static_peak_rss_kib\": " + json_stats(f.empty_rss_kib) + ",\n";
    for (int s = 0; s < 2; ++s) {
        const double wire = wire_ms(LINE_SPEEDS[s]);
        j += "  \"line_" + std::to_string(LINE_SPEEDS[s]) +
             "\": {\"wire_ms\": " + json_number(wire) +
             ", \"ratio\": " + json_number(median(f.line_ms[s]) / wire) +
             ", \"whole_ms\": " + json_stats(f.line_ms[s]) +
             ", \"start_to_send_ms\": " + json_stats(f.line_to_send_ms[s]) +
             ", \"send_to_last_byte_ms\": " + json_stats(f.line_pacing_ms[s]) +
             ", \"last_byte_to_exit_ms\": " + json_stats(f.line_to_exit_ms[s]) + "},\n";
    }
    j += "  \"network\": {\"exchange_ms\": " + json_stats(f.net_ms) +
         ", \"local_exchange_ms\": " + json_stats(f.net_local_ms) +
         ", \"start_to_send_ms\": " + json_stats(f.net_to_send_ms) +
         ", \"local_start_to_send_ms\": " + json_stats(f.net_local_to_send_ms) +
         ", \"opening_ms\": " + json_stats(f.net_open_ms) +
         ", \"socket_opening_ms\": " + json_stats(f.net_socket_open_ms) +
         ", \"local_opening_ms\": " + json_stats(f.local_open_ms) + "},\n";
    // Entries after the first get a leading comma, so no comma trails; with no targets the object
    // comes out as an empty pair of braces.
    j += "  \"targets\": {";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Target& t = targets[i];
        j += std::string(i == 0 ? "\n" : ",\n") + "    " + json_string(t.key) +
             ": {\"measured\": " + json_string(t.figure) +
             ", \"against\": " + json_string(t.reference) +
             ", \"target\": " + json_string(t.target) +
             ", \"pass\": " + (t.pass ? "true" : "false") + "}";
    }
    // Every earlier member ends with a comma, so targets has to stay the last member of the
    // object.
    j += "\n  }\n}\n";
    return write_file(paths.json, j);
}

}  // namespace

// The result reflects only the JSON write; misses among the targets do not change it.
bool report()
{
    const Machine machine = read_machine();
    judge_all();
    print_table(machine);
    return write_json(machine);
}

}  // namespace talvo::bench
