/*
 * Starts the built programs with posix_spawn and collects what they print, their exit status and
 * their times. spawn makes the pipes a Streams asks for, passes the child's ends to start_program,
 * closes its own copies of them and keeps the parent's ends. collect and Background::finish then
 * read both output pipes until each ends or a deadline passes, kill the program on time-out, and
 * reap it with wait4. ScratchDir, LockedPort and Pty each hold a folder, a lock or a terminal for
 * as long as the object lives.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>

#include "expected.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): not every libc declares it

namespace talvo::test {

namespace {

// Reads standard output (and standard error, when err_fd >= 0) until both end or the
// deadline passes; true when both ended.
bool read_until_eof(int out_fd, std::string& out, int err_fd, std::string& err,
                    Clock::time_point deadline)
{
    char buf[4096];
    bool out_open = out_fd >= 0;
    bool err_open = err_fd >= 0;
    while (out_open || err_open) {
        // The time left is recomputed on every pass, so one deadline bounds the whole loop; the
        // extra millisecond given to poll keeps a remainder below 1 ms (say 0.4) from becoming a
        // zero-length, busy poll.
        const double left =
            std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // poll ignores an entry whose descriptor is -1, so a stream that has already ended no
        // longer wakes it.
        pollfd p[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        // A time-out or an interrupted poll just loops back to the deadline check.
        if (poll(p, 2, static_cast<int>(left) + 1) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (p[k].revents == 0) continue;
            const ssize_t n = read(p[k].fd, buf, sizeof buf);
            // End of file, or a read error, marks that stream as ended; a hang-up also sets
            // revents, and the read that follows returns 0.
            if (n <= 0) {
                (k == 0 ? out_open : err_open) = false;
                continue;
            }
            (k == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// How a program's standard streams are set up: its output always comes back through
// a pipe.
struct Streams {
    int out_fd = -1;        // the read end of standard output's pipe (set by spawn)
    bool in_pipe = false;   // standard input a pipe whose write end lands in in_fd
    int in_fd = -1;         //   (else /dev/null, or the terminal below)
    bool err_pipe = false;  // standard error through a pipe of its own, into err_fd
    int err_fd = -1;        //   (else it joins standard output when in_pipe,
    int err_to = -1;        //    else goes to err_to, else where ours goes)
    std::string terminal;   // when set: standard input, and the controlling terminal
                            // of a new session
};

void close_both(int fds[2])
{
    for (int k = 0; k < 2; ++k) {
        if (fds[k] >= 0) close(fds[k]);
        fds[k] = -1;
    }
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, Streams& io,
            const std::string& cwd)
{
    int out_fds[2] = {-1, -1};
    int in_fds[2] = {-1, -1};
    int err_fds[2] = {-1, -1};
    // The pipes are close-on-exec so the child never inherits the parent's ends; the duplicates
    // that posix_spawn makes onto 0, 1 and 2 do not carry that flag. If any pipe fails, every pipe
    // made so far is closed.
    if (pipe2(out_fds, O_CLOEXEC) != 0 || (io.in_pipe && pipe2(in_fds, O_CLOEXEC) != 0) ||
        (io.err_pipe && pipe2(err_fds, O_CLOEXEC) != 0)) {
        close_both(out_fds);
        close_both(in_fds);
        close_both(err_fds);
        return -1;
    }
    ChildStreams child;
    child.out = out_fds[1];
    child.in = io.in_pipe ? in_fds[0] : -1;
    child.terminal = io.in_pipe ? "" : io.terminal;
    if (io.err_pipe) {
        child.err = err_fds[1];
    } else if (io.in_pipe) {
        // A piped standard input without a separate error pipe sends standard error into the
        // output pipe, mixed with standard output.
        child.err = out_fds[1];
    } else {
        child.err = io.err_to >= 0 ? io.err_to : ChildStreams::OURS;
    }
    child.cwd = cwd;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = start_program(argv, child);
    // The parent's copy of the write end must be closed, or a read would never see end of file
    // while this process still holds a writer.
    close(out_fds[1]);
    io.out_fd = out_fds[0];
    if (io.in_pipe) {
        // Only the parent's write end stays open, so closing in_fd gives the child end of file on
        // its standard input.
        close(in_fds[0]);
        io.in_fd = in_fds[1];
    }
    if (io.err_pipe) {
        close(err_fds[1]);
        io.err_fd = err_fds[0];
    }
    return pid;
}

// nftw callback: std::remove deletes files and empty folders alike, and any nonzero return stops
// the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*)
{
    return std::remove(path);
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv, const ChildStreams& streams)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The signals that end a run act as they would from a shell, whatever this
    // process was started with (a background job ignores SIGINT and SIGQUIT).
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (streams.in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
    } else if (!streams.terminal.empty()) {
        // A session leader that opens a terminal without O_NOCTTY gets it as its
        // controlling terminal.
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.terminal.c_str(), O_RDWR,
                                         0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    // OURS (-2) is neither a descriptor nor NOWHERE, so it adds no action and the child keeps this
    // process's stream.
    const std::pair<int, int> outputs[] = {{streams.out, STDOUT_FILENO},
                                           {streams.err, STDERR_FILENO}};
    for (const auto& [from, to] : outputs) {
        if (from >= 0) {
            posix_spawn_file_actions_adddup2(&actions, from, to);
        } else if (from == ChildStreams::NOWHERE) {
            posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
        }
    }
    std::vector<std::string> full = argv;
    if (!streams.cwd.empty()) {
        // posix_spawn has no portable chdir action: let a shell change folder first.
        full = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", streams.cwd};
        full.insert(full.end(), argv.begin(), argv.end());
    }
    std::vector<char*> pointers;
    pointers.reserve(full.size() + 1);
    // posix_spawn wants non-const char pointers, and `full` must outlive the call because the
    // pointers lead into its strings.
    for (std::string& a : full) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path.
    if (posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// {"-q", ""} becomes "[-q][]", so an empty argument still shows.
std::string shown_args(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) text += "[" + a + "]";
    return text;
}

ScratchDir::ScratchDir()
{
    char templ[] = "/tmp/talvo_test_XXXXXX";
    // mkdtemp fills in the Xs in place; if it fails, path stays empty and the destructor removes
    // nothing.
    if (mkdtemp(templ) != nullptr) path = templ;
}

ScratchDir::~ScratchDir()
{
    // FTW_DEPTH visits a folder's contents before the folder itself, so each folder is empty when
    // it is removed; FTW_PHYS removes a symbolic link itself, never what it points to.
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

namespace {

// The name inside a scratch folder, without a leading slash.
std::string inside(const std::string& name)
{
    // "/a/b" becomes "a/b"; only one leading slash is dropped.
    return name.empty() || name[0] != '/' ? name : name.substr(1);
}

}  // namespace

std::string ScratchDir::folder(const std::string& name) const
{
    const std::string relative = inside(name);
    // Each prefix that ends at a slash is made in turn: for "a/b/c" that is a, a/b, then a/b/c
    // once find returns npos. mkdir failures, such as a folder that already exists, are ignored.
    for (std::string::size_type slash = 0; slash != std::string::npos;) {
        slash = relative.find('/', slash + 1);
        mkdir((path + "/" + relative.substr(0, slash)).c_str(), 0755);
    }
    return path + "/" + relative;
}

std::string ScratchDir::link(const std::string& name, const std::string& target) const
{
    const std::string relative = inside(name);
    const std::string::size_type slash = relative.rfind('/');
    if (slash != std::string::npos) folder(relative.substr(0, slash));
    std::string at = path + "/" + relative;
    // Fails, returning "", if something already exists at that name.
    if (symlink(target.c_str(), at.c_str()) != 0) return "";
    return at;
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const
{
    const std::string relative = inside(name);
    const std::string::size_type slash = relative.rfind('/');
    if (slash != std::string::npos) folder(relative.substr(0, slash));
    std::string file = path + "/" + relative;
    // The path is returned whether or not the file could be opened.
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    return file;
}

PhoneSim::PhoneSim(const std::vector<std::string>& options, const std::string& program,
                   const std::string& err_path)
{
    const int err_fd =
        err_path.empty() ? -1
                         : open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Streams io;
    io.err_to = err_fd;
    // Standard input is /dev/null; standard error goes to the appended file, or stays this
    // process's when err_to is -1.
    pid = spawn(program.empty() ? TALVO_PHONE_SIM_PATH : program, options, io, "");
    stdout_fd = io.out_fd;
    if (err_fd >= 0) close(err_fd);
    if (pid < 0) return;
    // The first line names the pseudo-terminal.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char c = 0;
    // One byte per read, so nothing after the first newline is taken from the pipe. The loop ends
    // at the newline, at end of file or after 5 s, and device stays empty unless the line starts
    // with the prefix.
    while (Clock::now() < deadline) {
        pollfd p{stdout_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(stdout_fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    const std::string prefix = "phone: ";
    // "phone: /dev/pts/4" gives device "/dev/pts/4".
    if (line.compare(0, prefix.size(), prefix) == 0) device = line.substr(prefix.size());
}

PhoneSim::~PhoneSim()
{
    if (pid > 0) {
        // Skipped once wait_exit has reaped the child and set pid to -1.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (stdout_fd >= 0) close(stdout_fd);
}

int PhoneSim::wait_exit(int timeout_ms)
{
    const auto start = Clock::now();
    while (pid > 0 && ms_since(start) < timeout_ms) {
        int status = 0;
        // Polls with WNOHANG every 5 ms. A time-out and a death by signal both return -1.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(5000);
    }
    return -1;
}

ToolRun run_tool(const std::vector<std::string>& args, const std::string& cwd, int timeout_ms)
{
    return run_program(TALVO_CMD_PATH, args, cwd, timeout_ms);
}

ToolRun run_phone_sim(const std::vector<std::string>& args)
{
    return run_program(TALVO_PHONE_SIM_PATH, args);
}

namespace {

// Waits for a program that spawn started, reading its output; kills it after the
// deadline.
ToolRun collect(pid_t pid, Streams& io, Clock::time_point start, int timeout_ms)
{
    ToolRun run;
    // start was taken before spawn, so the time spent starting counts against timeout_ms.
    const bool ended = read_until_eof(io.out_fd, run.out, io.err_fd, run.err,
                                      start + std::chrono::milliseconds(timeout_ms));
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    rusage resources{};
    wait_for_child(pid, status, resources);
    run.wall_ms = ms_since(start);
    run.cpu_ms = cpu_ms_of(resources);
    close(io.out_fd);
    if (io.err_fd >= 0) close(io.err_fd);
    // A run killed for time-out keeps status -1 and term_signal 0, even though SIGKILL ended it.
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (ended && WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
    return run;
}

}  // namespace

ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd, int timeout_ms)
{
    const auto start = Clock::now();
    Streams io;
    io.err_pipe = true;
    const pid_t pid = spawn(program, args, io, cwd);
    // When nothing could be started, the default ToolRun is returned: status -1 and empty output.
    if (pid < 0) return ToolRun{};
    return collect(pid, io, start, timeout_ms);
}

ToolRun run_tool_on_terminal(const std::string& terminal, const std::vector<std::string>& args)
{
    const auto start = Clock::now();
    Streams io;
    io.err_pipe = true;
    io.terminal = terminal;
    const pid_t pid = spawn(TALVO_CMD_PATH, args, io, "");
    if (pid < 0) return ToolRun{};
    return collect(pid, io, start, 10000);
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       bool separate_errors)
{
    Streams io;
    io.in_pipe = true;
    // Without separate_errors, standard error joins the output pipe, so everything ends up in out.
    io.err_pipe = separate_errors;
    pid = spawn(program, args, io, "");
    out_fd = io.out_fd;
    stdin_fd = io.in_fd;
    err_fd = io.err_fd;
}

Background::~Background()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (stdin_fd >= 0) close(stdin_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
}

bool Background::wait_for_output(const std::string& text, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    // out keeps growing across calls, so text read by an earlier call still matches.
    while (out.find(text) == std::string::npos) {
        const double left =
            std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        if (left <= 0 || out_fd < 0) return false;
        pollfd p{out_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        const ssize_t n = read(out_fd, buf, sizeof buf);
        // At end of file no more can come; the last check decides.
        if (n <= 0) return out.find(text) != std::string::npos;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

ToolRun Background::finish(int timeout_ms)
{
    ToolRun run;
    if (pid <= 0) return run;
    const auto start = Clock::now();
    // Closing standard input gives the program end of file, which lets a program that reads it
    // come to an end.
    if (stdin_fd >= 0) close(stdin_fd);
    stdin_fd = -1;
    const bool ended =
        read_until_eof(out_fd, out, err_fd, err, start + std::chrono::milliseconds(timeout_ms));
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    rusage resources{};
    wait_for_child(pid, status, resources);
    // pid is cleared so that the destructor does not kill or wait again.
    pid = -1;
    run.out = out;
    run.err = err;
    run.wall_ms = ms_since(start);
    run.cpu_ms = cpu_ms_of(resources);
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (ended && WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
    return run;
}

void Background::stop_reading()
{
    // start_program sets SIGPIPE to its default action, so unless the program changes it, its next
    // write to standard output raises SIGPIPE.
    if (out_fd >= 0) close(out_fd);
    out_fd = -1;
}

pid_t wait_for_child(pid_t pid, int& status, rusage& resources)
{
    pid_t got = -1;
    do {
        // A signal that interrupts wait4 (EINTR) makes it wait again rather than return early.
        got = wait4(pid, &status, 0, &resources);
    } while (got < 0 && errno == EINTR);
    return got;
}

double cpu_ms_of(const rusage& resources)
{
    const auto ms = [](const timeval& t) {
        // 1 s and 250000 µs give 1250 ms.
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(resources.ru_utime) + ms(resources.ru_stime);
}

LockedPort::LockedPort(const std::string& path)
    : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
{
    // O_NOCTTY keeps a terminal from becoming this process's controlling terminal; LOCK_NB makes a
    // lock held elsewhere fail at once rather than block, and the descriptor is then closed.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
}

LockedPort::~LockedPort()
{
    if (fd >= 0) close(fd);
}

ToolRun run_tool_on_held_port(const std::string& port, const std::vector<std::string>& args)
{
    // holder lives until the return, so the port stays locked for the whole run.
    const LockedPort holder(port);
    if (holder.fd < 0) {
        ToolRun none;
        none.err = "the test could not hold " + port + " itself";
        return none;
    }
    return run_tool(args);
}

Pty::Pty()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return;
    // Not handed down to the programs a test starts: a master that a child still holds
    // would keep the slave's line up after the test closes its own.
    (void)fcntl(master, F_SETFD, FD_CLOEXEC);
    // The slave can be opened only after grantpt and unlockpt; ptsname's static buffer is copied
    // into slave at once, and slave stays empty if either call fails.
    if (grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
}

Pty::~Pty()
{
    if (master >= 0) close(master);
}

}  // namespace talvo::test
