// A run that a signal ends (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) while a port is
// open releases the port first, then the signal takes its course, so that the shell
// sees 128 + its number. A signal that was ignored when the run began (a background
// job's SIGINT) stays ignored. POSIX only.
#pragma once

namespace talvo {

// Releases the port held by fd, with nothing but calls a signal handler may make.
using PortRelease = void (*)(int fd);

// From here on an ending signal releases fd with release before it ends the run.
void release_on_ending_signals(int fd, PortRelease release);

// The ordinary release: releases the held port, if there is one, with the ending
// signals kept out until it is done; the port is then held no more.
void release_held_port();

}  // namespace talvo
