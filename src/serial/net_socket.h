// The socket calls of the network port. What differs between POSIX sockets and
// Winsock has one implementation per platform (net_socket_posix.cpp,
// net_socket_win32.cpp); what is written alike over them is in net_socket.cpp. Every
// socket of the port is non-blocking and waited on with select.
#pragma once

#ifdef _WIN32
// Winsock before windows.h, which would bring in the old socket interface.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
#endif

// ---- per platform ----------------------------------------------------------------

// The error of the socket call that just failed.
int last_error();
// A call that would have to wait (or was interrupted): try again when ready.
bool would_block(int error);
bool refused(int error);
std::string error_text(int error);

// Winsock must be started once; POSIX needs nothing. False when it cannot start.
bool start_sockets();

// A socket for an address of the name, non-blocking, not inherited by other programs,
// raising no SIGPIPE; NO_SOCKET on failure (last_error()).
Socket open_socket(const addrinfo& address);
void close_socket(Socket s);

// Sends and receives as the system's calls do (the count, 0 for a closed connection,
// -1 on failure), without a signal for a connection that has gone.
long send_some(Socket s, const std::uint8_t* bytes, std::size_t count);
long receive_some(Socket s, std::uint8_t* bytes, std::size_t count);

void sleep_ms(std::uint64_t ms);

// A monotonic clock in microseconds, for the short times of the opening.
std::uint64_t now_us();

// From here on an ending signal (POSIX) or console event (Windows) releases s with
// release before the run ends; release_held() is the ordinary release of that socket
// (it is then held no more). release may make only calls that a signal handler may.
using SocketRelease = void (*)(Socket s);
void hold_for_release(Socket s, SocketRelease release);
void release_held();

// ---- alike on both ---------------------------------------------------------------

// Asks the system to acknowledge at once (Linux), and to send small writes at once.
void quick_ack(Socket s);
void no_delay(Socket s);

// Waits up to us microseconds until s can be read (or written): 1 when ready, 0
// when the time ran out, -1 on failure. A connection under way is ready also when it
// failed.
int wait_ready(Socket s, bool for_writing, std::uint64_t us);

// Sends everything, waiting while the connection takes no more, up to deadline_ms on
// the run's clock. 0, or the error that stopped it (-1: the time ran out).
int send_all(Socket s, const std::vector<std::uint8_t>& bytes, std::uint64_t deadline_ms);

// The connection's own error (SO_ERROR): 0 once a connection under way has connected.
int socket_error(Socket s);

}  // namespace talvo
