#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

// in_fd: null for standard input from /dev/null, else it receives the write end of a
// pipe that is the program's standard input; standard error then joins the output.
// err_fd: where standard error goes otherwise (-1: where this process's goes).
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int& out_fd,
            const std::string& cwd, int* in_fd = nullptr, int err_fd = -1)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    int in_fds[2] = {-1, -1};
    if (in_fd != nullptr && pipe2(in_fds, O_CLOEXEC) != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (in_fd != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, in_fds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    }
    std::string shell_cd;
    std::vector<std::string> full{program};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<std::string> wrapped;
    if (!cwd.empty()) {
        // posix_spawn has no portable chdir action: let a shell change folder first.
        wrapped = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
        wrapped.insert(wrapped.end(), full.begin(), full.end());
        full = wrapped;
    }
    std::vector<char*> argv;
    argv.reserve(full.size() + 1);
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    out_fd = pipe_fds[0];
    if (in_fd != nullptr) {
        close(in_fds[0]);
        *in_fd = in_fds[1];
    }
    return pid;
}

// Reads from fd until end of file or the deadline; true at end of file.
bool read_until_eof(int fd, std::string& out, Clock::time_point deadline)
{
    char buf[4096];
    for (;;) {
        const double left =
            std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

int remove_entry(const char* path, const struct stat*, int, FTW*)
{
    return std::remove(path);
}

}  // namespace

ScratchDir::ScratchDir()
{
    char templ[] = "/tmp/talvo_test_XXXXXX";
    if (mkdtemp(templ) != nullptr) path = templ;
}

ScratchDir::~ScratchDir()
{
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const
{
    std::string file = path + "/" + name;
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
    pid = spawn(program.empty() ? TALVO_PHONE_SIM_PATH : program, options, stdout_fd, "", nullptr,
                err_fd);
    if (err_fd >= 0) close(err_fd);
    if (pid < 0) return;
    // The first line names the pseudo-terminal.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    char c = 0;
    while (Clock::now() < deadline) {
        pollfd p{stdout_fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (read(stdout_fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    const std::string prefix = "phone: ";
    if (line.compare(0, prefix.size(), prefix) == 0) device = line.substr(prefix.size());
}

PhoneSim::~PhoneSim()
{
    if (pid > 0) {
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

ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd, int timeout_ms)
{
    ToolRun run;
    const auto start = Clock::now();
    int out_fd = -1;
    const pid_t pid = spawn(program, args, out_fd, cwd);
    if (pid < 0) return run;
    const bool ended =
        read_until_eof(out_fd, run.out, start + std::chrono::milliseconds(timeout_ms));
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    rusage resources{};
    wait_for_child(pid, status, resources);
    run.wall_ms = ms_since(start);
    run.cpu_ms = cpu_ms_of(resources);
    close(out_fd);
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

Background::Background(const std::string& program, const std::vector<std::string>& args)
{
    pid = spawn(program, args, out_fd, "", &stdin_fd);
}

Background::~Background()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (stdin_fd >= 0) close(stdin_fd);
    if (out_fd >= 0) close(out_fd);
}

bool Background::wait_for_output(const std::string& text, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[4096];
    while (out.find(text) == std::string::npos) {
        const double left =
            std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
        if (left <= 0 || out_fd < 0) return false;
        pollfd p{out_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        const ssize_t n = read(out_fd, buf, sizeof buf);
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
    if (stdin_fd >= 0) close(stdin_fd);
    stdin_fd = -1;
    const bool ended = read_until_eof(out_fd, out, start + std::chrono::milliseconds(timeout_ms));
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    rusage resources{};
    wait_for_child(pid, status, resources);
    pid = -1;
    run.out = out;
    run.wall_ms = ms_since(start);
    run.cpu_ms = cpu_ms_of(resources);
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

pid_t wait_for_child(pid_t pid, int& status, rusage& resources)
{
    pid_t got = -1;
    do {
        got = wait4(pid, &status, 0, &resources);
    } while (got < 0 && errno == EINTR);
    return got;
}

double cpu_ms_of(const rusage& resources)
{
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(resources.ru_utime) + ms(resources.ru_stime);
}

Pty::Pty()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return;
    // Not handed down to the programs a test starts: a master that a child still holds
    // would keep the slave's line up after the test closes its own.
    (void)fcntl(master, F_SETFD, FD_CLOEXEC);
    if (grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
}

Pty::~Pty()
{
    if (master >= 0) close(master);
}

}  // namespace talvo::test
