// The serial port on POSIX systems, through termios.
// COM<n> is /dev/ttyS<n-1>; -d names any terminal device instead.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "base/diagnostics.h"
#include "base/settings.h"
#include "serial/ending_signals.h"
#include "serial/port_local.h"
#include "serial/port_reasons.h"

namespace talvo {

namespace {

int port_fd = -1;                // the open port
std::string port_label;          // the port as the diagnostics name it
bool read_failure_said = false;  // a failing line is said once a run

constexpr int READ_WAIT_MS = 10;

void set_modem_line(int line, bool on)
{
    int bits = line;
    (void)ioctl(port_fd, on ? TIOCMBIS : TIOCMBIC, &bits);  // a pseudo-terminal has none
}

// The release itself, for close_local_port and for a signal handler alike: only calls
// that a signal handler may make (ioctl, tcflush and close are plain system calls).
// HUPCL is off (closing must not drop RTS), so a run that a signal ends would otherwise
// leave DTR and RTS raised.
void release(int fd)
{
    int dtr = TIOCM_DTR;
    (void)ioctl(fd, TIOCMBIC, &dtr);
    // Input only: on a pseudo-terminal an output flush would throw away a frame that
    // the other end has not read yet.
    (void)tcflush(fd, TCIFLUSH);
    // A real port leaves exclusive mode with its last close; a terminal that another
    // program keeps open (the far side of a pseudo-terminal, say) would keep refusing
    // the next run of any user but root, until that program noticed.
    (void)ioctl(fd, TIOCNXCL);
    close(fd);  // the lock goes with the descriptor
}

speed_t speed_code(int speed)
{
    switch (speed) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    default: return B19200;
    }
}

// USB serial adapters otherwise hold received bytes back for their latency timer.
void request_low_latency()
{
#if defined(__linux__) && defined(TIOCGSERIAL)
    serial_struct serial{};
    if (ioctl(port_fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(port_fd, TIOCSSERIAL, &serial);
    }
#endif
}

// Sleeps until `ms` milliseconds after `since`, so that a failed read still takes its
// wait instead of returning at once and spinning the answer loop.
void wait_until(const timespec& since, int ms)
{
    timespec until = since;
    until.tv_nsec += static_cast<long>(ms) * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

int set_local_line(int speed);  // below, with the other calls of the port

// Opens the device at path; label names it in the diagnostics.
int open_as(const char* path, const std::string& label)
{
    // stat() tells a terminal, and which one, before anything is opened.
    struct stat info {};
    if (stat(path, &info) != 0) {
        say_open_failure(label, errno, info);
        return 0;
    }
    if (!S_ISCHR(info.st_mode)) {
        say_not_a_terminal(label, info);
        return 0;
    }
    if (say_if_own_terminal(label, info)) return 0;

    // Do not wait for carrier and do not become the controlling terminal.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        say_open_failure(label, errno, info);
        return 0;
    }
    if (!isatty(fd)) {
        close(fd);
        say_not_a_terminal(label, info);
        return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        close(fd);
        say_open_failure(label, reason, info);
        return 0;
    }
    (void)ioctl(fd, TIOCEXCL);
    // Blocking from here on: writes wait for the line, reads wait in poll().
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    port_fd = fd;
    release_on_ending_signals(fd, release);
    port_label = label;
    read_failure_said = false;
    (void)tcflush(port_fd, TCIOFLUSH);
    (void)set_local_line(settings.speed);
    // DTR up at the end of the opening, even when the line settings were refused.
    set_modem_line(TIOCM_DTR, true);
    return 1;
}

int open_local_device(const char* device_name)
{
    return open_as(device_name, device_name);
}

int set_local_line(int speed)
{
    termios tio{};
    (void)tcgetattr(port_fd, &tio);  // on failure the fields below are applied anyway
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)cfsetispeed(&tio, speed_code(speed));
    (void)cfsetospeed(&tio, speed_code(speed));
    const int result = tcsetattr(port_fd, TCSANOW, &tio);
    set_modem_line(TIOCM_DTR | TIOCM_RTS, true);
    request_low_latency();
    return result == 0 ? 1 : 0;
}

std::uint32_t write_local_port(const std::uint8_t* bytes, std::uint32_t count)
{
    std::uint32_t written = 0;
    while (written < count) {
        const ssize_t n = write(port_fd, bytes + written, count - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            diagnose("%s: the frame could not be written: %s", port_label.c_str(),
                     n < 0 ? std::strerror(errno) : "the line takes no more bytes");
            return 0;
        }
        written += static_cast<std::uint32_t>(n);
    }
    // tcdrain: the frame has left the queues.
    while (tcdrain(port_fd) != 0 && errno == EINTR) {
    }
    return written;
}

std::uint32_t read_local_port(std::uint8_t* buffer, std::uint32_t count)
{
    if (count == 0) return 0;
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    pollfd p{port_fd, POLLIN, 0};
    const int ready = poll(&p, 1, READ_WAIT_MS);
    ssize_t n = 0;
    if (ready > 0 && (p.revents & POLLIN) != 0) {
        n = read(port_fd, buffer, count);
        if (n > 0) return static_cast<std::uint32_t>(n);
    }
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    // Failed or hung up (a device unplugged, the far side of a line gone): said once,
    // and the read still takes its wait.
    if (!read_failure_said) {
        read_failure_said = true;
        const char* why = ready < 0 || n < 0 ? std::strerror(errno) : "the line hung up";
        diagnose(
            "%s: the line failed while the answer was awaited: %s; waiting on until the "
            "deadline",
            port_label.c_str(), why);
    }
    wait_until(started, READ_WAIT_MS);
    return 0;
}

void close_local_port()
{
    release_held_port();
    port_fd = -1;
}

}  // namespace

int open_local_port(unsigned port_number)
{
    char label[16];
    std::snprintf(label, sizeof label, "com%u", port_number);
    if (port_number == 0) {
        diagnose("com0: there is no port 0: ports are numbered from 1 (try --list-ports)");
        return 0;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/dev/ttyS%u", port_number - 1);
    return open_as(name, std::string(label) + " (" + name + ")");
}

const PortCalls local_port = {open_local_device, set_local_line, write_local_port, read_local_port,
                              close_local_port};

}  // namespace talvo
