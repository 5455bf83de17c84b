// Processes and terminals for the tests that run the built programs (POSIX): scratch
// folders, a pseudo-terminal, the simulated phone, runs of the tool with their
// output, status and times.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace talvo::test {

// A scratch folder that lives as long as the object. Names inside it may hold
// folders ("sys/class/tty/ttyS0/dev"), which are made as needed; the full path of
// what was made is returned.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string write(const std::string& name, const std::string& content) const;
    std::string folder(const std::string& name) const;
    // A symbolic link at name to target, which is taken as it is written.
    std::string link(const std::string& name, const std::string& target) const;
};

// The simulated phone on a fresh pseudo-terminal.
struct PhoneSim {
    pid_t pid = -1;
    int stdout_fd = -1;
    std::string device;  // the pseudo-terminal's slave path that it printed
    // Extra options, e.g. {"-r", rules_path}; waits for the "phone: " line. program:
    // the simulator to start, the one of this build when empty; err_path: a file that
    // its standard error is appended to, this process's standard error when empty.
    explicit PhoneSim(const std::vector<std::string>& options = {}, const std::string& program = "",
                      const std::string& err_path = "");
    ~PhoneSim();
    // Waits up to timeout_ms for the simulator to end by itself; its exit status or -1.
    int wait_exit(int timeout_ms);
};

// Where a started program's standard streams lead: descriptors of the caller's
// (duplicated into the program), or NOWHERE (/dev/null); standard output and error
// may also stay where the caller's lead (OURS). Standard input is /dev/null unless
// `in` or `terminal` says otherwise.
struct ChildStreams {
    static constexpr int NOWHERE = -1;
    static constexpr int OURS = -2;
    int in = NOWHERE;
    int out = NOWHERE;
    int err = NOWHERE;
    std::string terminal;  // standard input, and the controlling terminal of a new session
    std::string cwd;       // the folder it runs in, when set
};

// Starts argv[0] (a path) with posix_spawn: the one way the tests and the benchmark
// start programs. The signals that end a run take their default action in it. Its
// process id, or -1.
pid_t start_program(const std::vector<std::string>& argv, const ChildStreams& streams);

// Arguments, and the standard output and status they must give.
struct RunCase {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Arguments as a test's trace shows them: [-q][-d][/dev/pts/3]...
std::string shown_args(const std::vector<std::string>& args);

struct ToolRun {
    std::string out;      // all of standard output
    std::string err;      // all of standard error
    int status = -1;      // exit status, or -1 if it did not end normally
    int term_signal = 0;  // the signal that ended it, 0 if none did
    double wall_ms = 0;   // from start to exit
    double cpu_ms = 0;    // processor time it used, user and system
};

// Runs the tool with these arguments (after the program name), in `cwd` if given.
// Kills it after timeout_ms.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd = "",
                 int timeout_ms = 10000);

// The simulated phone of this build with these arguments, to its end: for the runs
// that end at once (--help, a refused option).
ToolRun run_phone_sim(const std::vector<std::string>& args);

// The same for any program.
ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd = "", int timeout_ms = 10000);

// Runs the tool in a session of its own whose controlling terminal is `terminal`
// (also its standard input).
ToolRun run_tool_on_terminal(const std::string& terminal, const std::vector<std::string>& args);

// A program that runs beside the test: its standard input is a pipe held open here
// (so that a terminal program stays up), standard output and error both come back,
// mixed or apart.
struct Background {
    pid_t pid = -1;
    int stdin_fd = -1;
    int out_fd = -1;
    int err_fd = -1;  // when apart
    std::string out;  // what it printed so far
    std::string err;  // when apart: standard error, read by finish()
    Background(const std::string& program, const std::vector<std::string>& args,
               bool separate_errors = false);
    ~Background();  // kills it if it still runs
    // Waits up to timeout_ms until its output holds `text`.
    bool wait_for_output(const std::string& text, int timeout_ms);
    // Closes its standard input and waits up to timeout_ms for it to end (then kills it).
    ToolRun finish(int timeout_ms);
    // Closes the reading end of its standard output: its next write there fails.
    void stop_reading();
};

// wait4 until the child has ended (a signal does not cut the wait short); the
// child's status and resource use. -1 when it cannot be waited for.
pid_t wait_for_child(pid_t pid, int& status, rusage& resources);

// Processor time, user and system, in milliseconds.
double cpu_ms_of(const rusage& resources);

// A port held as a serial terminal holds it: open, with an exclusive lock, for as
// long as the object lives.
struct LockedPort {
    int fd = -1;  // -1 when it could not be opened and locked
    explicit LockedPort(const std::string& path);
    ~LockedPort();
    LockedPort(const LockedPort&) = delete;
    LockedPort& operator=(const LockedPort&) = delete;
};

// Runs the tool while this process holds `port` as a LockedPort. When the port could not
// be held, nothing runs: the run's status is -1 and `err` says why.
ToolRun run_tool_on_held_port(const std::string& port, const std::vector<std::string>& args);

// A fresh pseudo-terminal: the master here, the slave's path to hand out.
struct Pty {
    int master = -1;
    std::string slave;
    Pty();
    ~Pty();
};

}  // namespace talvo::test
