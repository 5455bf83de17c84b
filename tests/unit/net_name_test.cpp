// Which names are ports on the network, and what a malformed one is told.

#include <gtest/gtest.h>

#include <string>

#include "serial/net_name.h"

namespace talvo {
namespace {

// Each name must give the same scheme from net_scheme and from parse_net_name. The scheme's letter
// case does not matter: "RFC2217" and "Socket" give the lowercase schemes. An IPv6 host comes back
// without its brackets and keeps a zone such as "%eth0".
TEST(NetName, SplitsHostAndPort)
{
    const struct {
        const char* name;
        NetScheme scheme;
        const char* host;
        const char* port;
    } cases[] = {
        {"rfc2217://127.0.0.1:2217", NetScheme::rfc2217, "127.0.0.1", "2217"},
        {"socket://bench-7.lab:4001", NetScheme::socket, "bench-7.lab", "4001"},
        {"RFC2217://Server:1", NetScheme::rfc2217, "Server", "1"},
        {"Socket://h:65535", NetScheme::socket, "h", "65535"},
        {"rfc2217://[::1]:2217", NetScheme::rfc2217, "::1", "2217"},
        {"rfc2217://[fe80::1%eth0]:7000", NetScheme::rfc2217, "fe80::1%eth0", "7000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetName net;
        std::string problem;
        EXPECT_EQ(net_scheme(c.name), c.scheme);
        // ASSERT ends this case on a failed parse, so the field checks below never read an
        // unfilled NetName, and it prints problem to say why.
        ASSERT_TRUE(parse_net_name(c.name, net, problem)) << problem;
        EXPECT_EQ(net.scheme, c.scheme);
        EXPECT_EQ(net.host, c.host);
        EXPECT_EQ(net.port, c.port);
    }
}

// None of these names is a network port: one slash after the colon, a leading digit or slash, a
// single letter before "://", or the empty name all give NetScheme::none.
TEST(NetName, LocalDevicesAreNoNetworkPorts)
{
    for (const char* name : {"/dev/ttyUSB0", "COM3", "\\\\.\\COM12", "rfc2217:/x:1", "socket:x:1",
                             "C://x", "1tcp://h:1", "/dev/tcp://h:1", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(net_scheme(name), NetScheme::none);
    }
}

// Any other scheme before "://" still marks a network name, as NetScheme::other. The last test
// shows that parse_net_name rejects it.
TEST(NetName, AnotherSchemeIsANetworkPortAllTheSame)
{
    for (const char* name : {"telnet://h:23", "tcp://h:1", "Http://h", "ssh+x.1://h"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(net_scheme(name), NetScheme::other);
    }
}

TEST(NetName, MalformedNamesSayWhatIsWrong)
{
    // Every message ends with how. Only the messages for an unknown scheme carry schemes before
    // it.
    const std::string how =
        "a network port is named rfc2217://HOST:PORT or socket://HOST:PORT, "
        "an IPv6 address in brackets (rfc2217://[::1]:2217)";
    const std::string schemes =
        "rfc2217:// reaches RFC 2217 (telnet with com port control), socket:// raw TCP; ";
    const struct {
        const char* name;
        std::string problem;
    } cases[] = {
        {"rfc2217://server", "no port number: " + how},
        {"rfc2217://server:", "no port number: " + how},
        {"socket://[::1]", "no port number: " + how},
        {"rfc2217://:2217", "no host: " + how},
        {"rfc2217://", "no host: " + how},
        {"rfc2217://[]:2217", "no host: " + how},
        {"rfc2217://h:0", "'0' is not a port number: it takes 1 to 65535; " + how},
        {"rfc2217://h:65536", "'65536' is not a port number: it takes 1 to 65535; " + how},
        {"rfc2217://h:22x", "'22x' is not a port number: it takes 1 to 65535; " + how},
        {"rfc2217://h:2217/path", "'2217/path' is not a port number: it takes 1 to 65535; " + how},
        {"rfc2217://h:-1", "'-1' is not a port number: it takes 1 to 65535; " + how},
        {"rfc2217://::1:2217", "an IPv6 address must stand in brackets: " + how},
        {"rfc2217://[::1:2217", "the IPv6 address has no closing ']': " + how},
        {"rfc2217://[::1]2217", "a ':' and the port number must follow the ']': " + how},
        {"telnet://h:2217", "'telnet://' is not a scheme of a network port: " + schemes + how},
        {"TCP://h:4001", "'TCP://' is not a scheme of a network port: " + schemes + how},
        {"ssh+x.1://h", "'ssh+x.1://' is not a scheme of a network port: " + schemes + how},
    };
    // EXPECT_EQ on the whole text pins each message word for word. The port text is quoted back
    // whenever it is not digits alone in 1 to 65535, as with "0", "65536", "-1", "22x" and
    // "2217/path".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetName net;
        std::string problem;
        EXPECT_FALSE(parse_net_name(c.name, net, problem));
        EXPECT_EQ(problem, c.problem);
    }
}

}  // namespace
}  // namespace talvo
