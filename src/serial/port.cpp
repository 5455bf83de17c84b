#include "serial/port.h"

#include "base/diagnostics.h"
#include "serial/net_name.h"
#include "serial/port_local.h"
#include "serial/port_net.h"

namespace talvo {

namespace {

const PortCalls* port = &local_port;  // the kind of port of the run, as its name said

}  // namespace

int _open_port(unsigned port_number)
{
    port = &local_port;
    return open_local_port(port_number);
}

int _open_device(const char* device_name)
{
    if (device_name[0] == '\0') {
        // An empty variable in `-d "$port"`: no device to look for.
        diagnose("-d '': the value is empty, so it names no device");
        return 0;
    }
    port = net_scheme(device_name) != NetScheme::none ? &net_port : &local_port;
    return port->open_device(device_name);
}

int _set_line(int speed)
{
    return port->set_line(speed);
}

std::uint32_t _write_port(const std::uint8_t* bytes, std::uint32_t count)
{
    return port->write(bytes, count);
}

std::uint32_t _read_port(std::uint8_t* buffer, std::uint32_t count)
{
    return port->read(buffer, count);
}

bool _port_lost()
{
    return port == &net_port && net_port_lost();
}

void _close_port()
{
    port->close();
}

}  // namespace talvo
