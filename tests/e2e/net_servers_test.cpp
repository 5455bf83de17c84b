// The built tool against servers of network ports that misbehave as real ones do:
// silent, a text and then the end, options asked again and again, a subnegotiation
// that does not end, a flood after the answer, one byte per segment, BINARY refused,
// answers padded or of another state, a device not yet given back, a banner of another
// protocol, a connection ended during the wait, a first address that does not answer.
// Each is a small server on the loopback in a thread of the test, in a network of the
// test's own; each run must print exactly what a run on a local port would, and end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected.h"
#include "loopback_server.h"
#include "own_network.h"
#include "processes.h"

namespace talvo::e2e {
namespace {

using namespace talvo::test;

testing::Environment* const own_network = testing::AddGlobalTestEnvironment(new OwnNetwork);

const char* const data_file_text =
    "readversion 02 03 10 20 30 xx 03\r\n"
    "ffff 02 05 ff ff 5a ff ff xx 03\r\n"
    "crlf 02 03 0d 0a 0d xx 03\r\n";
const Bytes readversion = frame({0x10, 0x20, 0x30});
const Bytes readversion_answer = frame({0x10, 0x20, 0x01, 0x00});
const Bytes ffff = frame({0xff, 0xff, 0x5a, 0xff, 0xff});
const Bytes ffff_answer = frame({0xff, 0xff, 0x01, 0x00, 0xff, 0xff});
const Bytes crlf = frame({0x0d, 0x0a, 0x0d});
const Bytes crlf_answer = frame({0x0d, 0x0d, 0x01, 0x00, 0x0d, 0x00});

class NetServers : public testing::Test {
protected:
    ScratchDir dir;
    std::string data_file = dir.write("net.dat", data_file_text);

    ToolRun run(const LoopbackServer& server, const char* command) const
    {
        return run_tool({"-d", server.name(), "-f", data_file, command});
    }
    std::string success(const LoopbackServer& server, const Bytes& command,
                        const Bytes& answer) const
    {
        return header(server.name(), data_file) + sent(command) + answered(answer) +
               "command finished successfully!\n";
    }
    static std::string not_available(const LoopbackServer& server)
    {
        return std::string(banner) + "Error: '" + server.name() + "' not available!\n";
    }
};

// Servers that a run gets through: the same output as a local port's.
TEST_F(NetServers, AnswerComesThroughWhateverTheServerDoesAroundIt)
{
    struct Case {
        const char* what;
        ServerPlay play;
        const char* command;
        Bytes frame;
        Bytes answer;
    };
    ServerPlay toggling;
    toggling.toggle_options = true;
    toggling.answer_after_ms = 300;  // time enough for a loop to show
    ServerPlay long_sub;
    long_sub.long_sub = 4096;  // far beyond any com port answer, then ended
    ServerPlay flood;
    flood.flood_after = 1 << 20;
    ServerPlay trickle;
    trickle.one_byte_segments = true;
    ServerPlay raw_flood;
    raw_flood.telnet = false;
    raw_flood.flood_after = 1 << 20;
    ServerPlay raw_trickle;
    raw_trickle.telnet = false;
    raw_trickle.one_byte_segments = true;
    ServerPlay no_binary;
    no_binary.refuse_binary = true;
    ServerPlay padded;
    padded.padded_speed = true;
    ServerPlay other_controls;
    other_controls.other_controls = true;
    ServerPlay device_held;  // given back after two refusals
    device_held.device_held = 2;
    const Case cases[] = {
        {"options asked again and again", toggling, "readversion", readversion, readversion_answer},
        {"an overlong subnegotiation first", long_sub, "readversion", readversion,
         readversion_answer},
        {"a flood after the answer", flood, "ffff", ffff, ffff_answer},
        {"one byte per segment", trickle, "ffff", ffff, ffff_answer},
        {"socket: a flood after the answer", raw_flood, "ffff", ffff, ffff_answer},
        {"socket: one byte per segment", raw_trickle, "ffff", ffff, ffff_answer},
        {"BINARY refused both ways", no_binary, "crlf", crlf, crlf_answer},
        {"a speed answer padded to 8 bytes", padded, "readversion", readversion,
         readversion_answer},
        {"other states of flow control, DTR, RTS and the purge", other_controls, "readversion",
         readversion, readversion_answer},
        {"the device given back after two refusals", device_held, "readversion", readversion,
         readversion_answer},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        c.play.answer = c.answer;
        LoopbackServer server(c.play);
        ASSERT_NE(server.port, 0);
        const ToolRun r = run(server, c.command);
        EXPECT_EQ(r.out, success(server, c.frame, c.answer)) << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        server.finish();
        EXPECT_EQ(hex_trace(server.frame), hex_trace(c.frame));
        // The client's request (5 options) and its refusals: each option answered once,
        // never a loop.
        EXPECT_LE(server.option_commands, 8) << hex_trace(server.received);
    }
}

// Servers that the opening refuses: not available, status 1, and why.
TEST_F(NetServers, OpeningRefusesWhatIsNoPort)
{
    struct Case {
        const char* what;
        ServerPlay play;
        const char* reason;  // a part of the one line on standard error
    };
    ServerPlay silent;
    silent.silent = true;
    ServerPlay text;
    text.text_then_close = "Port already in use\r\n";
    ServerPlay unterminated;
    unterminated.long_sub = 64;
    unterminated.long_sub_unterminated = true;
    ServerPlay slower;
    slower.applied_speed = 9600;
    ServerPlay ssh;  // a server of another protocol: its banner, then it waits
    ssh.silent = true;
    ssh.banner = "SSH-2.0-OpenSSH_9.6\r\n";
    ServerPlay held;
    held.device_held = 1000;
    const Case cases[] = {
        {"silent", silent, "in time"},
        {"a text, then the end", text, "\"Port already in use\""},
        {"a subnegotiation that never ends", unterminated, "in time"},
        {"another speed applied", slower, "9600"},
        {"an SSH banner", ssh, "within 3 s; it said \"SSH-2.0-OpenSSH_9.6\""},
        {"a device that is not given back", held,
         "\"Port's device already in use\": the serial device behind it is held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(c.play);
        ASSERT_NE(server.port, 0);
        const ToolRun r = run(server, "readversion");
        EXPECT_EQ(r.out, not_available(server));
        EXPECT_EQ(r.status, 1);
        const std::string lead = "talvo_cmd: " + server.name() + ": ";
        EXPECT_EQ(r.err.compare(0, lead.size(), lead), 0) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        server.finish();
        EXPECT_FALSE(server.frame_whole) << "a frame went to a port that was not opened";
    }
}

// A raw server that says why and closes right after it accepts has refused the port.
// The opening watches for that for about a round trip and a margin, all the time the
// server's thread has: on a loaded machine it may be later, and the run is tried again.
TEST_F(NetServers, SocketTextThenCloseIsARefusal)
{
    ServerPlay refusing;
    refusing.telnet = false;
    refusing.text_then_close = "Port already in use\r\n";
    ToolRun r;
    std::string name;
    for (int attempt = 0; attempt < 5; ++attempt) {
        LoopbackServer server(refusing);
        ASSERT_NE(server.port, 0);
        r = run(server, "readversion");
        name = server.name();
        server.finish();
        if (r.status == 1) break;
    }
    EXPECT_EQ(r.out, std::string(banner) + "Error: '" + name + "' not available!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talvo_cmd: " + name +
                         ": the server closed the connection, saying \"Port already in use\": the "
                         "port is held by another client\n");
}

// A connection that the server closes or resets during the wait can bring no answer:
// the wait ends at once, standard output as for an answer that did not come, and
// standard error says so once, with the server's last words where they were text.
TEST_F(NetServers, LostConnectionEndsTheWait)
{
    struct Case {
        const char* what;
        bool telnet;
        bool reset;
        std::string words;
        const char* reason;
    };
    const Case cases[] = {
        {"closed", true, false, "",
         "the server closed the connection while the answer was awaited"},
        {"closed, saying why", true, false, "kicked off, new user is coming\r\n",
         "the server closed the connection while the answer was awaited, saying \"kicked off, "
         "new user is coming\""},
        {"reset", true, true, "", "the connection failed while the answer was awaited: "},
        {"socket: closed", false, false, "",
         "the server closed the connection while the "
         "answer was awaited"},
        {"socket: reset", false, true, "", "the connection failed while the answer was awaited: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerPlay play;
        play.telnet = c.telnet;
        play.end_after_frame = !c.reset;
        play.reset_after_frame = c.reset;
        play.answer = Bytes(c.words.begin(), c.words.end());
        LoopbackServer server(play);
        ASSERT_NE(server.port, 0);
        const ToolRun r = run_tool({"-d", server.name(), "--exit-status", "--timeout", "8000", "-f",
                                    data_file, "readversion"});
        const std::string trace = c.words.empty() ? "" : "answer: " + hex_trace(play.answer);
        EXPECT_EQ(r.out, header(server.name(), data_file) + sent(readversion) + trace +
                             "Error: time out!\n");
        EXPECT_EQ(r.status, 3);
        EXPECT_LT(r.wall_ms, 4000.0) << "the wait went on";
        EXPECT_EQ(r.err.rfind("talvo_cmd: " + server.name() + ": " + c.reason, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        server.finish();
    }
}

// A name whose first address does not answer (::1 drops the connection: its accept
// queue is full) reaches the second within the opening's deadline. The name is the
// test's own, in its own /etc/hosts.
TEST_F(NetServers, FirstAddressThatDoesNotAnswer)
{
    ServerPlay good;
    good.answer = readversion_answer;
    LoopbackServer server(good);
    ASSERT_NE(server.port, 0);
    const DeadListener dead(server.port);
    ASSERT_NE(dead.port, 0);
    const FileOver hosts("/etc/hosts", "::1 phone.test\n127.0.0.1 phone.test\n");
    ASSERT_EQ(hosts.error, "");
    const std::string name = "rfc2217://phone.test:" + std::to_string(server.port);
    const ToolRun r = run_tool({"-d", name, "-f", data_file, "readversion"});
    EXPECT_EQ(r.out, header(name, data_file) + sent(readversion) + answered(readversion_answer) +
                         "command finished successfully!\n")
        << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.wall_ms, 240.0) << "the first address was not tried first";
}

// The words of a name: another scheme is refused, naming the two; a scheme in capitals
// is as good; -b on socket:// is noted, the port line showing the speed as written.
TEST_F(NetServers, WordsOfTheName)
{
    ServerPlay good;
    good.answer = readversion_answer;
    LoopbackServer server(good);
    ASSERT_NE(server.port, 0);
    const std::string upper = "RFC2217://127.0.0.1:" + std::to_string(server.port);
    const ToolRun r = run_tool({"-d", upper, "-f", data_file, "readversion"});
    EXPECT_EQ(r.out, header(upper, data_file) + sent(readversion) + answered(readversion_answer) +
                         "command finished successfully!\n")
        << r.err;
    server.finish();

    ServerPlay raw = good;
    raw.telnet = false;
    LoopbackServer raw_server(raw);
    ASSERT_NE(raw_server.port, 0);
    const ToolRun b =
        run_tool({"-d", raw_server.name(), "-b", "4800", "-f", data_file, "readversion"});
    EXPECT_EQ(b.out, header(raw_server.name(), data_file, 4800) + sent(readversion) +
                         answered(readversion_answer) + "command finished successfully!\n");
    EXPECT_EQ(b.err, "talvo_cmd: " + raw_server.name() +
                         ": the speed of -b does not travel over socket://: the server's port "
                         "must already be set to 4800 bps (rfc2217:// sets it)\n");
    raw_server.finish();

    const std::string telnet = "telnet://127.0.0.1:" + std::to_string(server.port);
    const ToolRun t = run_tool({"-d", telnet, "-f", data_file, "readversion"});
    EXPECT_EQ(t.out, std::string(banner) + "Error: '" + telnet + "' not available!\n");
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("'telnet://' is not a scheme of a network port: rfc2217:// reaches "
                         "RFC 2217"),
              std::string::npos)
        << t.err;
    EXPECT_NE(t.err.find("socket://"), std::string::npos) << t.err;
}

}  // namespace
}  // namespace talvo::e2e
