// The network port: whole exchanges through ser2net's rfc2217 accepter (chardelay off)
// and the same exchanges on the phone's own pseudo-terminal, in turns, in one run; then
// the port's opening alone, timed in this process, through ser2net's rfc2217 accepter,
// through its raw accepter (socket://, with the watch for a refusal) and on the
// pseudo-terminal, in turns.
// ser2net runs in the foreground with the configuration written here, its accepters on
// 127.0.0.1, their connector the phone's pseudo-terminal, and ends with the
// measurement. All of it in a network of the harness's own (it enters one first), with
// the loopback up and two documentation addresses beside it, which gensio needs to find
// 127.0.0.1 at all.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench.h"
#include "expected.h"
#include "loopback.h"

namespace talvo::bench {

namespace {

// A port of 127.0.0.1 that nothing listens on now.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Whether something listens on that port of 127.0.0.1 (/proc/net/tcp, state 0A).
bool listening(int port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", port);
    return test::read_file("/proc/net/tcp").find(local) != std::string::npos;
}

// Whether the process has the device open.
bool holds(pid_t pid, const std::string& device)
{
    for (int fd = 0; fd < 64; ++fd) {
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[256];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && device == std::string(target, static_cast<std::size_t>(n))) return true;
    }
    return false;
}

// ser2net puts the device's settings back about 10 ms after a connection ends and
// takes no other connection to it until then: the next run waits (untimed) for that.
bool released(pid_t server, const std::string& device)
{
    for (int tries = 0; tries < 400; ++tries) {
        if (!holds(server, device)) return true;
        sleep_ms(5);
    }
    return broken("ser2net still holds " + device + " 2 s after a run");
}

struct Ser2net {
    pid_t pid = -1;
    ~Ser2net()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        (void)waitpid(pid, &status, 0);
    }
};

}  // namespace

bool measure_network()
{
    const std::string own_network = test::enter_own_network(true);
    if (!own_network.empty()) return broken("no network of the harness's own: " + own_network);
    const test::PhoneSim phone({}, paths.phone, paths.work + "/phone-net.log");
    if (phone.device.empty())
        return broken("the simulated phone did not start (see " + paths.work + "/phone-net.log)");
    const int port = free_port();
    const int raw_port = free_port();
    if (port == 0 || raw_port == 0 || raw_port == port) return broken("no free ports on 127.0.0.1");
    const std::string config = paths.work + "/ser2net.yaml";
    const std::string connector = "\n    connector: serialdev," + phone.device + ",19200n81,local";
    if (!write_file(config,
                    "%YAML 1.1\n---\nconnection: &bench\n"
                    "    accepter: telnet(rfc2217),tcp,127.0.0.1," +
                        std::to_string(port) + connector +
                        "\n    options:\n      chardelay: false\n"
                        "connection: &bench_raw\n    accepter: tcp,127.0.0.1," +
                        std::to_string(raw_port) + connector +
                        "\n    options:\n      chardelay: false\n"))
        return false;

    const std::string log = paths.work + "/ser2net.log";
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    test::ChildStreams streams;
    streams.out = log_fd;
    streams.err = log_fd;
    Ser2net server;
    server.pid = test::start_program(
        {paths.ser2net, "-n", "-c", config, "-P", paths.work + "/ser2net.pid"}, streams);
    if (log_fd >= 0) close(log_fd);
    if (server.pid <= 0) return broken("ser2net did not start");
    for (int tries = 0; tries < 500 && !(listening(port) && listening(raw_port)); ++tries) {
        sleep_ms(10);
    }
    if (!listening(port) || !listening(raw_port)) {
        return broken("ser2net does not listen (see " + log + ")");
    }

    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(port);
    const std::string raw_name = "socket://127.0.0.1:" + std::to_string(raw_port);
    const std::string data = paths.work + "/bench.dat";
    const std::vector<std::string> local{paths.tool, "-q", "-d",         phone.device,
                                         "-f",       data, short_command};
    const std::vector<std::string> remote{paths.tool, "-q", "-d", name, "-f", data, short_command};
    bool good = true;
    for (int i = -counts.warm_up; good && i < counts.network; ++i) {
        std::int64_t local_sent = 0;
        std::int64_t remote_sent = 0;
        const Run l = run_timing_send(local, phone.device, local_sent);
        good = expect(l, 0, "", "an exchange on the pseudo-terminal") &&
               released(server.pid, phone.device);
        const Run r = good ? run_timing_send(remote, phone.device, remote_sent) : Run{};
        good = good && expect(r, 0, "", "an exchange through ser2net") &&
               released(server.pid, phone.device);
        if (good && (local_sent == 0 || remote_sent == 0))
            good = broken("no write of the frame to the phone's device was seen");
        if (!good || i < 0) continue;
        figures.net_local_ms.push_back(l.wall_ms());
        figures.net_ms.push_back(r.wall_ms());
        figures.net_local_to_send_ms.push_back(ns_to_ms(local_sent - l.start_ns));
        figures.net_to_send_ms.push_back(ns_to_ms(remote_sent - r.start_ns));
    }
    for (int i = -counts.warm_up; good && i < counts.openings; ++i) {
        double local_ms = 0;
        double remote_ms = 0;
        double raw_ms = 0;
        good = time_opening(phone.device, local_ms) && released(server.pid, phone.device) &&
               time_opening(name, remote_ms) && released(server.pid, phone.device) &&
               time_opening(raw_name, raw_ms) && released(server.pid, phone.device);
        if (!good || i < 0) continue;
        figures.local_open_ms.push_back(local_ms);
        figures.net_open_ms.push_back(remote_ms);
        figures.net_socket_open_ms.push_back(raw_ms);
    }
    return good;
}

}  // namespace talvo::bench
