// The built tool against servers of network ports that misbehave as real ones do:
// silent, a text and then the end, options asked again and again, a subnegotiation
// that does not end, a flood after the answer, one byte per segment. Each is a small
// server on 127.0.0.1 in a thread of the test; each run must print exactly what a run
// on a local port would, and end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected.h"
#include "loopback_server.h"
#include "processes.h"

namespace talvo::e2e {
namespace {

using namespace talvo::test;

const char* const data_file_text =
    "readversion 02 03 10 20 30 xx 03\r\n"
    "ffff 02 05 ff ff 5a ff ff xx 03\r\n";
const Bytes readversion = frame({0x10, 0x20, 0x30});
const Bytes readversion_answer = frame({0x10, 0x20, 0x01, 0x00});
const Bytes ffff = frame({0xff, 0xff, 0x5a, 0xff, 0xff});
const Bytes ffff_answer = frame({0xff, 0xff, 0x01, 0x00, 0xff, 0xff});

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
    const Case cases[] = {
        {"options asked again and again", toggling, "readversion", readversion, readversion_answer},
        {"an overlong subnegotiation first", long_sub, "readversion", readversion,
         readversion_answer},
        {"a flood after the answer", flood, "ffff", ffff, ffff_answer},
        {"one byte per segment", trickle, "ffff", ffff, ffff_answer},
        {"socket: a flood after the answer", raw_flood, "ffff", ffff, ffff_answer},
        {"socket: one byte per segment", raw_trickle, "ffff", ffff, ffff_answer},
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
    const Case cases[] = {
        {"silent", silent, "in time"},
        {"a text, then the end", text, "\"Port already in use\""},
        {"a subnegotiation that never ends", unterminated, "in time"},
        {"another speed applied", slower, "9600"},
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

}  // namespace
}  // namespace talvo::e2e
