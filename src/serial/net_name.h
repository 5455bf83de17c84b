// The name of a port on the network, as -d takes it: rfc2217://HOST:PORT (the port
// settings travel with the bytes) or socket://HOST:PORT (the bytes alone). HOST is a
// name, an IPv4 address, or an IPv6 address in brackets; the scheme may be written in
// any case. A name that begins with another scheme (telnet://, tcp://) is a network
// port's all the same, and refused; every other name is a device of this machine.
#pragma once

#include <string>

namespace talvo {

enum class NetScheme { none, rfc2217, socket, other };

struct NetName {
    NetScheme scheme = NetScheme::none;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // digits, 1 to 65535
};

// Which scheme the name begins with; none for a device of this machine, other for a
// scheme of another protocol: a letter, then at least one more letter, digit, '+',
// '-' or '.', then "://".
NetScheme net_scheme(const char* name);

// Splits a name that begins with a scheme. On a malformed name, returns false with
// what is wrong and what the name should look like in problem.
bool parse_net_name(const char* name, NetName& out, std::string& problem);

}  // namespace talvo
