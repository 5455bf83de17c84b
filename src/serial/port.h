// The one serial port of a run: open, configure, move bytes, release.
//
// The name decides once, at the opening: rfc2217://HOST:PORT or socket://HOST:PORT is
// a port that a server shares on the network (port_net.cpp, over sockets, Winsock
// alike), every other name a port of this machine, one implementation per platform
// (port_posix.cpp, port_win32.cpp). port.cpp hands these calls to the one that opened;
// the rest of the tool sees only these calls. Every implementation keeps these rules.
// On the network, "exclusive" is the server's one client at a time; the settings, DTR
// and the purge travel as RFC 2217 commands, and the opening also waits for the
// server's answers to the speed and framing; a write is done once the system has taken
// it. Nothing tells when the server has put the frame on its line, and a server may
// discard what its device still holds once the connection ends: so a release that
// follows a write with no answer in between (-i) first waits out the frame's line
// time at the run's speed and a margin, then drops DTR and closes (an answer shows
// that the phone has the frame; an ending signal's release does not wait). socket://
// carries the bytes alone.
//
//  - Only a serial device is a port. What is not one (a regular file, a folder, a
//    pipe, /dev/null, a name that opens onto nothing) is refused before anything is
//    written to it; where the platform can tell, before it is even opened. The
//    machine's own terminals (its console, the run's terminal) are refused before
//    they are opened or configured.
//  - The port is the run's alone: opened for exclusive access, so that a port that
//    another program holds is not available, and no program takes it during the run.
//  - Opening discards what is pending in both directions, applies the line settings
//    and leaves DTR and RTS raised; only the opening itself decides success, the
//    results of the set-up calls are not examined.
//  - A read waits at most about 10 ms for a byte and returns at once when one is
//    there. A read that fails (a device unplugged, the far side gone) counts as empty
//    and still takes its wait: the answer loop never spins. Only a network port whose
//    connection the server has closed or reset is lost (_port_lost): no answer can
//    come through it any more.
//  - A write returns only when the frame has left the machine's queues: in immediate
//    mode the release follows at once.
//  - The release drops DTR, leaves RTS alone, discards unread input only (the write
//    has drained; discarding output could cut a frame that is still on its way) and
//    gives up the exclusive access.
//  - A run that a signal (Ctrl-C, SIGTERM, a closed terminal) or the console ends
//    while the port is open releases it the same way first.
//  - Every failure is said once on standard error, one line beginning "talvo_cmd: ",
//    with the device as the messages name it and what helps the user on; nothing
//    else is printed.
#pragma once

#include <cstdint>

namespace talvo {

// Opens COM<port_number> at the speed of the run settings. 1 on success, 0 on failure.
int _open_port(unsigned port_number);

// Opens the named serial device instead of a numbered COM port. 1 on success, 0 on failure.
int _open_device(const char* device_name);

// Applies speed, 8N1, raw binary transfer, no flow control, DTR and RTS on.
// Called by the opening; its outcome is not reported.
int _set_line(int speed);

// Writes count bytes and returns once they have left the system's queues.
// Returns the number written, 0 on failure.
std::uint32_t _write_port(const std::uint8_t* bytes, std::uint32_t count);

// Reads up to count bytes: at once when one is waiting, else after a wait of about
// 10 ms. Returns the number read; 0 when nothing came, on failure, or when count is 0.
std::uint32_t _read_port(std::uint8_t* buffer, std::uint32_t count);

// True once the port can bring no answer any more: the server of a network port has
// closed or reset the connection, and every byte it sent before has been read. The
// answer's wait ends there. A port of this machine never is: a read that fails there
// counts as empty, and the wait goes on to its deadline.
bool _port_lost();

// Drops DTR, discards pending input and releases the port.
void _close_port();

}  // namespace talvo
