// The port's opening alone, in this process: the tool's own port calls, timed from
// the call of _open_device to its return; the release that follows is not timed.

#include "base/settings.h"
#include "bench.h"
#include "serial/port.h"

namespace talvo::bench {

namespace {

// Only the phone's pseudo-terminal, or a server on 127.0.0.1: never a serial device of
// this machine, never another host.
bool allowed(const std::string& name)
{
    return name.rfind("/dev/pts/", 0) == 0 || name.rfind("rfc2217://127.0.0.1:", 0) == 0 ||
           name.rfind("socket://127.0.0.1:", 0) == 0;
}

}  // namespace

bool time_opening(const std::string& name, double& opening_ms)
{
    if (!allowed(name)) return broken("not a pseudo-terminal nor a port of 127.0.0.1: " + name);
    settings.speed = 19200;  // as ser2net's connector and the phone have it
    const std::int64_t start = monotonic_ns();
    const int opened = _open_device(name.c_str());
    const std::int64_t end = monotonic_ns();
    if (opened != 1) return broken("the port's opening failed: " + name);
    _close_port();
    opening_ms = ns_to_ms(end - start);
    return true;
}

}  // namespace talvo::bench
