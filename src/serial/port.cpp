#include "serial/port.h"

#include "serial/net_name.h"
#include "serial/port_local.h"
#include "serial/port_net.h"

namespace talvo {

namespace {

bool on_network = false;  // the port of the run is on the network, as its name said

}  // namespace

int _open_port(unsigned port_number)
{
    on_network = false;
    return open_local_port(port_number);
}

int _open_device(const char* device_name)
{
    on_network = net_scheme(device_name) != NetScheme::none;
    return on_network ? open_net_port(device_name) : open_local_device(device_name);
}

int _set_line(int speed)
{
    return on_network ? set_net_line(speed) : set_local_line(speed);
}

std::uint32_t _write_port(const std::uint8_t* bytes, std::uint32_t count)
{
    return on_network ? write_net_port(bytes, count) : write_local_port(bytes, count);
}

std::uint32_t _read_port(std::uint8_t* buffer, std::uint32_t count)
{
    return on_network ? read_net_port(buffer, count) : read_local_port(buffer, count);
}

void _close_port()
{
    if (on_network) {
        close_net_port();
    } else {
        close_local_port();
    }
}

}  // namespace talvo
