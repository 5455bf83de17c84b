// talvo_bench: times talvo_cmd against the simulated phone on pseudo-terminals, and
// the floors this machine sets (an empty static program, 300 idle polls), in one run.
// Prints a table and writes the same figures as JSON. bench/run builds and starts it.
//
// Exit status: 0 when every measurement could be taken, whatever the figures; 1 when
// the benchmark itself broke (a program missing, a phone that does not start, a run
// that did not end as it must). Missed targets are reported, not failed.

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "bench.h"

namespace talvo::bench {

namespace {

const Counts full_counts{300, 5, 7, 5, 7, 9, 5, 200, 200};
const Counts short_counts{10, 1, 2, 1, 1, 1, 1, 5, 5};

void usage()
{
    std::fputs(
        "usage: talvo_bench [--short] --tool P --phone P --empty P --polls P "
        "--wake P --python P --alt P --ser2net P --work DIR --json FILE\n",
        stderr);
}

bool parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short") {
            short_mode = true;
            counts = short_counts;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--tool")
            paths.tool = v;
        else if (a == "--phone")
            paths.phone = v;
        else if (a == "--empty")
            paths.empty = v;
        else if (a == "--polls")
            paths.polls = v;
        else if (a == "--wake")
            paths.wake = v;
        else if (a == "--python")
            paths.python = v;
        else if (a == "--alt")
            paths.alt = v;
        else if (a == "--ser2net")
            paths.ser2net = v;
        else if (a == "--work")
            paths.work = v;
        else if (a == "--json")
            paths.json = v;
        else
            return false;
    }
    for (const std::string* p :
         {&paths.tool, &paths.phone, &paths.empty, &paths.polls, &paths.wake, &paths.python,
          &paths.alt, &paths.ser2net, &paths.work, &paths.json})
        if (p->empty()) return false;
    return true;
}

bool executable(const std::string& path)
{
    if (access(path.c_str(), X_OK) == 0) return true;
    return broken("not an executable program: " + path);
}

}  // namespace

Paths paths;
Counts counts = full_counts;
bool short_mode = false;

double wire_ms(int speed)
{
    return BIG_FRAME_SIZE * 10.0 * 1000.0 / speed;
}

bool broken(const std::string& why)
{
    std::fprintf(stderr, "talvo_bench: %s\n", why.c_str());
    return false;
}

int run(int argc, char** argv)
{
    if (!parse(argc, argv)) {
        usage();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    for (const std::string* p : {&paths.tool, &paths.phone, &paths.empty, &paths.polls, &paths.wake,
                                 &paths.python, &paths.ser2net})
        if (!executable(*p)) return 1;
    if (!write_inputs()) return 1;

    std::printf("whole exchanges, completion latency, floors, Python alternative ...\n");
    std::fflush(stdout);
    if (!measure_exchanges()) return 1;
    std::printf("time-outs, vanished phones, 300-poll program ...\n");
    std::fflush(stdout);
    if (!measure_waits()) return 1;
    std::printf("line speeds ...\n");
    std::fflush(stdout);
    if (!measure_line_speeds()) return 1;
    std::printf("exchanges and openings through ser2net ...\n");
    std::fflush(stdout);
    if (!measure_network()) return 1;

    if (!report()) return 1;
    std::printf("figures written to %s\n", paths.json.c_str());
    return 0;
}

}  // namespace talvo::bench

int main(int argc, char** argv)
{
    return talvo::bench::run(argc, argv);
}
