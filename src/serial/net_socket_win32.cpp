// The network port's socket calls on Windows, with Winsock (serial/net_socket.h).

#include "serial/net_socket.h"

#include <windows.h>

#include <atomic>

namespace talvo {

int last_error()
{
    return WSAGetLastError();
}

bool would_block(int error)
{
    // Winsock has no EAGAIN, and a non-blocking connect reports WSAEWOULDBLOCK.
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR;
}

bool refused(int error)
{
    return error == WSAECONNREFUSED;
}

std::string error_text(int error)
{
    char text[256] = {};
    // The count is the characters written, or 0 when the system has no text, which leaves out
    // empty.
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string out(text, n);
    // System messages end with a line end, trimmed so the message stays on one line.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    // For example an error with no text reads "error 10061".
    return out.empty() ? "error " + std::to_string(error) : out;
}

bool start_sockets()
{
    static bool started = false;
    WSADATA data{};
    // Once started stays true; a failed WSAStartup is tried again on the next call.
    if (!started) started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return started;
}

Socket open_socket(const addrinfo& address)
{
    const Socket s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == NO_SOCKET) return s;
    u_long on = 1;
    (void)ioctlsocket(s, FIONBIO, &on);
    return s;
}

void close_socket(Socket s)
{
    closesocket(s);
}

long send_some(Socket s, const std::uint8_t* bytes, std::size_t count)
{
    // Winsock raises no signal for a connection that has gone.
    return send(s, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
}

long receive_some(Socket s, std::uint8_t* bytes, std::size_t count)
{
    return recv(s, reinterpret_cast<char*>(bytes), static_cast<int>(count), 0);
}

void sleep_ms(std::uint64_t ms)
{
    Sleep(static_cast<DWORD>(ms));
}

std::uint64_t now_us()
{
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        // A frequency of 0 becomes 1, so the division below never divides by zero.
        return f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 1u;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // For example at 10000000 ticks a second, 25000000 ticks give 2000000 plus 5000000 * 1000000 /
    // 10000000, which is 2500000 µs.
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so that the product cannot overflow.
    return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

namespace {

// The console's control handler runs in a thread of its own: whoever takes the socket
// out first releases it.
std::atomic<Socket> held_socket{INVALID_SOCKET};
std::atomic<SocketRelease> held_release{nullptr};

BOOL WINAPI release_on_console_event(DWORD event)
{
    // Only these events release the socket. Returning FALSE lets the next handler, by default the
    // one that ends the process, still run.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        release_held();
    }
    return FALSE;
}

}  // namespace

void hold_for_release(Socket s, SocketRelease release)
{
    // The release is stored before the socket, so a handler that finds the socket also finds its
    // release.
    held_release = release;
    held_socket = s;
    (void)SetConsoleCtrlHandler(release_on_console_event, TRUE);
}

void release_held()
{
    // exchange empties the slot, so a second caller, console thread or ordinary release, finds
    // INVALID_SOCKET and releases nothing.
    const Socket s = held_socket.exchange(INVALID_SOCKET);
    const SocketRelease release = held_release;
    if (s != INVALID_SOCKET && release != nullptr) release(s);
}

}  // namespace talvo
