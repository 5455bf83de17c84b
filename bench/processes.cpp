// Starting and timing the programs that the benchmark measures.
//
// Every measured program is started the same way: posix_spawn, standard input from
// /dev/null, standard output and error into a pipe read after the exit. The wall
// time runs from just before posix_spawn to just after wait4 returns, both read
// from CLOCK_MONOTONIC; processor time comes from wait4's rusage.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "expected.h"
#include "processes.h"

namespace talvo::bench {

double ns_to_ms(std::int64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

void sleep_ms(int ms)
{
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool write_file(const std::string& path, const std::string& content)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return broken("cannot write " + path);
    const bool good = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && good;
}

// ---------------------------------------------------------------- processes

namespace {

// argv for exec: pointers into args, which must outlive it. (The peak-memory run
// forks by hand: it must ask to be traced between the fork and the exec.)
std::vector<char*> argv_of(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts args[0] with standard input from in_fd (/dev/null when -1), standard output
// into out_fd and standard error into err_fd (each /dev/null when -1). -1 on failure.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int err_fd, int in_fd = -1)
{
    test::ChildStreams streams;
    streams.in = in_fd;
    streams.out = out_fd;
    streams.err = err_fd;
    return test::start_program(args, streams);
}

void drain(int fd, std::string& into)
{
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
}

// Waits for the program to end and notes when, how and at what processor cost.
void finish(Run& run, pid_t pid)
{
    int status = 0;
    rusage resources{};
    const pid_t got = test::wait_for_child(pid, status, resources);
    run.end_ns = monotonic_ns();
    if (got != pid) return;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.cpu_ms = test::cpu_ms_of(resources);
}

// The state letter of a process from /proc (R running, S sleeping, ...), or 0.
char process_state(pid_t pid)
{
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '\0';
}

int pidfd_of(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Two pipes for a program's standard output and error, kept apart: the tool's
// standard output is compared as it is, and its standard error says why.
struct OutputPipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    bool open()
    {
        return pipe2(out, O_CLOEXEC | O_NONBLOCK) == 0 && pipe2(err, O_CLOEXEC | O_NONBLOCK) == 0;
    }
    // After the program has ended: what it wrote, and the pipes closed.
    void drain_into(Run& run)
    {
        for (int* fds : {out, err}) {
            if (fds[1] >= 0) close(fds[1]);
        }
        if (out[0] >= 0) drain(out[0], run.out);
        if (err[0] >= 0) drain(err[0], run.err);
        for (int* fds : {out, err}) {
            if (fds[0] >= 0) close(fds[0]);
        }
    }
};

}  // namespace

Run run_program(const std::vector<std::string>& args)
{
    Run run;
    OutputPipes pipes;
    if (!pipes.open()) {
        pipes.drain_into(run);
        return run;
    }
    run.start_ns = monotonic_ns();
    const pid_t pid = spawn(args, pipes.out[1], pipes.err[1]);
    if (pid > 0) {
        finish(run, pid);
    }
    pipes.drain_into(run);
    return run;
}

Run run_wake_exit(std::int64_t& latency_ns)
{
    Run run;
    latency_ns = 0;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        broken("no pseudo-terminal for the wake-and-exit program");
        return run;
    }
    const char* name = ptsname(master);
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave >= 0) {
        termios tio{};
        if (tcgetattr(slave, &tio) == 0) {
            cfmakeraw(&tio);
            (void)tcsetattr(slave, TCSANOW, &tio);
        }
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            run.start_ns = monotonic_ns();
            const pid_t pid = spawn({paths.wake}, pipe_fds[1], pipe_fds[1], slave);
            if (pid > 0) {
                const std::int64_t give_up = monotonic_ns() + 2000000000LL;
                while (process_state(pid) != 'S' && monotonic_ns() < give_up) sleep_ms(1);
                const unsigned char byte = 0x03;
                std::int64_t written_ns = 0;
                if (write(master, &byte, 1) == 1) written_ns = monotonic_ns();
                finish(run, pid);
                if (written_ns != 0) latency_ns = run.end_ns - written_ns;
            }
            close(pipe_fds[1]);
            drain(pipe_fds[0], run.out);
            close(pipe_fds[0]);
        }
        close(slave);
    }
    close(master);
    return run;
}

// The peak resident memory of a program's own address space, in KiB: VmHWM, read
// from /proc while the program is held at its exit by ptrace (PTRACE_O_TRACEEXIT),
// before its memory is released. (wait4's ru_maxrss cannot tell it: a child made
// by posix_spawn or fork counts the parent's resident memory up to its exec.)
// Standard output and error go to `out`. -1 when it could not be read.
long peak_rss_kib(const std::vector<std::string>& args, Run& run)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argv_of(copy);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 ||
            dup2(pipe_fds[1], STDOUT_FILENO) < 0 || dup2(pipe_fds[1], STDERR_FILENO) < 0 ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    long hwm = -1;
    int status = 0;
    bool options_set = false;
    while (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int pass_signal = 0;
        if (WIFSTOPPED(status)) {
            const int event = status >> 16;
            if (!options_set && WSTOPSIG(status) == SIGTRAP && event == 0) {
                // Stopped after the exec: from here on, stop once more at the exit.
                (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
                options_set = true;
            } else if (event == PTRACE_EVENT_EXIT) {
                const std::string text =
                    test::read_file("/proc/" + std::to_string(pid) + "/status");
                const std::size_t at = text.find("VmHWM:");
                if (at != std::string::npos) hwm = std::strtol(text.c_str() + at + 6, nullptr, 10);
            } else if (WSTOPSIG(status) != SIGTRAP) {
                pass_signal = WSTOPSIG(status);
            }
        }
        (void)ptrace(PTRACE_CONT, pid, nullptr, pass_signal);
    }
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    drain(pipe_fds[0], run.out);
    close(pipe_fds[0]);
    return hwm;
}

// The end of the send is seen through inotify IN_MODIFY on the pseudo-terminal's
// slave, which the kernel reports as each write(2) returns.
Run run_timing_send(const std::vector<std::string>& args, const std::string& device,
                    std::int64_t& sent_ns)
{
    Run run;
    sent_ns = 0;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, device.c_str(), IN_MODIFY) < 0) {
        broken("cannot watch " + device + ": " + std::strerror(errno));
        if (watch >= 0) close(watch);
        return run;
    }
    OutputPipes pipes;
    if (!pipes.open()) {
        pipes.drain_into(run);
        close(watch);
        return run;
    }
    run.start_ns = monotonic_ns();
    const pid_t pid = spawn(args, pipes.out[1], pipes.err[1]);
    const int pidfd = pid > 0 ? pidfd_of(pid) : -1;
    if (pid > 0 && pidfd < 0) broken("pidfd_open: " + std::string(std::strerror(errno)));
    bool ended = pidfd < 0;
    while (!ended) {
        pollfd p[2] = {{watch, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p[0].revents & POLLIN) != 0) {
            const std::int64_t seen = monotonic_ns();
            alignas(inotify_event) char events[4096];
            if (read(watch, events, sizeof events) > 0) sent_ns = seen;
        }
        if ((p[1].revents & POLLIN) != 0) ended = true;
    }
    if (pid > 0) {
        finish(run, pid);
    }
    if (pidfd >= 0) close(pidfd);
    close(watch);
    pipes.drain_into(run);
    return run;
}

}  // namespace talvo::bench
