/*
 * Recognises and splits the names of network ports. net_scheme matches the two known schemes in
 * any case, and otherwise uses scheme_length to tell another scheme from the name of a local
 * device. parse_net_name then takes the host, bracketed or not, and a port that valid_port
 * accepts. On each refusal it sets problem to a message that ends with HOW_NAMED.
 */
#include "serial/net_name.h"

#include <cctype>
#include <cstring>

namespace talvo {

namespace {

constexpr const char* HOW_NAMED =
    "a network port is named rfc2217://HOST:PORT or socket://HOST:PORT, an IPv6 address "
    "in brackets (rfc2217://[::1]:2217)";

bool starts_with_nocase(const char* name, const char* prefix)
{
    // prefix is lowercase and name is lowered byte by byte. A shorter name reaches its '\0', which
    // matches no letter of the prefix, so the comparison stops there.
    for (; *prefix != '\0'; ++name, ++prefix) {
        if (std::tolower(static_cast<unsigned char>(*name)) != *prefix) return false;
    }
    return true;
}

bool valid_port(const std::string& port)
{
    // Capping the port at five digits also keeps value from overflowing.
    if (port.empty() || port.size() > 5) return false;
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    // Zero, written as "0" or "00000", is refused. "65536" gives 65536 and fails.
    return value >= 1 && value <= 65535;
}

// The length of the scheme that the name begins with, without "://"; 0 for none. One
// letter is a drive of Windows (C://...), not a scheme.
std::size_t scheme_length(const char* name)
{
    const auto scheme_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    };
    if (std::isalpha(static_cast<unsigned char>(name[0])) == 0) return 0;
    std::size_t n = 1;
    while (scheme_char(name[n])) ++n;
    return n > 1 && std::strncmp(name + n, "://", 3) == 0 ? n : 0;
}

}  // namespace

NetScheme net_scheme(const char* name)
{
    if (starts_with_nocase(name, "rfc2217://")) return NetScheme::rfc2217;
    if (starts_with_nocase(name, "socket://")) return NetScheme::socket;
    return scheme_length(name) > 0 ? NetScheme::other : NetScheme::none;
}

bool parse_net_name(const char* name, NetName& out, std::string& problem)
{
    // out is reset first, so a refusal leaves nothing behind from an earlier parse.
    out = NetName{};
    out.scheme = net_scheme(name);
    if (out.scheme == NetScheme::none) {
        problem = HOW_NAMED;
        return false;
    }
    if (out.scheme == NetScheme::other) {
        problem = "'" + std::string(name, scheme_length(name)) +
                  "://' is not a scheme of a network port: rfc2217:// reaches RFC 2217 (telnet "
                  "with com port control), socket:// raw TCP; " +
                  HOW_NAMED;
        return false;
    }
    const std::string rest = std::strstr(name, "://") + 3;
    std::string::size_type colon = std::string::npos;
    if (!rest.empty() && rest[0] == '[') {
        const std::string::size_type close = rest.find(']');
        if (close == std::string::npos) {
            problem = std::string("the IPv6 address has no closing ']': ") + HOW_NAMED;
            return false;
        }
        // For example, "[::1]:2217" gives host "::1", with close at 4 and colon at 5.
        out.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':') {
            problem = std::string("a ':' and the port number must follow the ']': ") + HOW_NAMED;
            return false;
        }
        // A name that ends at ']' leaves colon at npos, and the check below refuses it as having
        // no port.
        if (close + 1 < rest.size()) colon = close + 1;
    } else {
        // Without any ':', host takes the whole rest and colon stays npos.
        colon = rest.rfind(':');
        out.host = rest.substr(0, colon);
        // For example, "::1:2217" splits at its last ':' into host "::1", which still holds a ':'
        // and is refused.
        if (out.host.find(':') != std::string::npos) {
            problem = std::string("an IPv6 address must stand in brackets: ") + HOW_NAMED;
            return false;
        }
    }
    if (out.host.empty()) {
        problem = std::string("no host: ") + HOW_NAMED;
        return false;
    }
    if (colon == std::string::npos || colon + 1 == rest.size()) {
        problem = std::string("no port number: ") + HOW_NAMED;
        return false;
    }
    out.port = rest.substr(colon + 1);
    if (!valid_port(out.port)) {
        problem = "'" + out.port + "' is not a port number: it takes 1 to 65535; " + HOW_NAMED;
        return false;
    }
    return true;
}

}  // namespace talvo
