// The network port against small servers on 127.0.0.1 in the test's own threads: what
// goes on the wire at the opening, in the exchange and at the release, and why a server
// is refused. Every server gives up after a few seconds; none outlives its test.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "expected.h"
#include "loopback.h"
#include "serial/port.h"

namespace talvo {
namespace {

using test::big_endian;
using test::Bytes;
using test::Clock;
using test::com_port;
using test::hex_trace;
using test::listen_loopback;
using test::ms_since;

// What the server does, in order: wait until the client has sent `await` bytes in
// all, then send `reply`; `close` ends the connection there.
struct Step {
    std::size_t await = 0;
    Bytes reply;
    bool close = false;
};

// A server for one connection. After its steps it reads on until the client closes, so
// that `received` holds all the client ever sent.
struct Server : test::LoopbackListener {
    std::vector<Step> steps;
    Bytes received;
    std::vector<Clock::time_point> step_done;  // when each step's bytes had all come
    Clock::time_point ended;                   // when the client closed
    ~Server()
    {
        halt();
    }  // a test that stops early still ends its server
};

void serve(Server& server)
{
    const int fd = server.accept_client();
    if (fd < 0) return;
    for (const Step& step : server.steps) {
        if (!test::receive_until(server, fd, server.received, step.await)) break;
        server.step_done.push_back(Clock::now());
        if (!step.reply.empty()) (void)test::send_bytes(server, fd, step.reply);
        if (step.close) {
            close(fd);
            return;
        }
    }
    (void)test::receive_until(server, fd, server.received, SIZE_MAX);
    server.ended = Clock::now();
    close(fd);
}

// Serves in a thread.
void start(Server& server, std::vector<Step> steps)
{
    server.steps = std::move(steps);
    ASSERT_NE(server.port, 0);
    server.thread = std::thread(serve, std::ref(server));
}

// Waits until the server has ended: the client closed, or the server gave up.
void finish(Server& server)
{
    server.join();
}

std::string name_of(const char* scheme, const Server& server)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port);
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the client sends, written out here rather than taken from the code under test.
const Bytes REQUEST = {0xFF, 0xFB, 0x2C, 0xFF, 0xFB, 0x00, 0xFF, 0xFD,
                       0x00, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03};

Bytes settings_for(std::uint32_t speed)
{
    // Speed; 8 data bits, no parity, one stop bit; no flow control, DTR on, RTS on;
    // purge both of the server's buffers.
    return com_port(0x01, big_endian(speed)) + com_port(0x02, {0x08}) + com_port(0x03, {0x01}) +
           com_port(0x04, {0x01}) + com_port(0x05, {0x01}) + com_port(0x05, {0x08}) +
           com_port(0x05, {0x0B}) + com_port(0x0C, {0x03});
}
const Bytes PURGE_BOTH = com_port(0x0C, {0x03});
const Bytes DTR_OFF = com_port(0x05, {0x09});

// ser2net's greeting: it offers and asks before the client's request has come.
const Bytes GREETING = {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE,
                        0x01, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};
const Bytes REFUSE_ECHO = {0xFF, 0xFE, 0x01};  // the client's only reply to the greeting

// The server's answers, in another order than asked, with a modem state notice.
Bytes answers(std::uint32_t speed, std::uint8_t datasize = 8, std::uint8_t parity = 1)
{
    return com_port(0x68, {0x01}) +      // stop size
           com_port(0x6B, {0x30}) +      // modem state: ignored
           com_port(0x67, {parity}) +    // parity
           com_port(0x66, {datasize}) +  // data size
           com_port(0x65, big_endian(speed));
}

// A server that opens as ser2net does: greeting at once, answers after the settings.
std::vector<Step> good_opening(std::uint32_t speed, const Bytes& after_answers = {})
{
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(speed).size();
    return {{0, GREETING}, {opened, answers(speed) + after_answers}};
}

// Reads until count bytes have come or a second has passed.
Bytes read_some(std::size_t count)
{
    Bytes got;
    const auto start = Clock::now();
    while (got.size() < count && ms_since(start) < 1000) {
        std::uint8_t b = 0;
        if (_read_port(&b, 1) == 1) got.push_back(b);
    }
    return got;
}

// A whole opening against a server that opens as ser2net does, then the release: all
// that the client sent, and what it said on standard error.
struct Session {
    int opened = 0;
    Bytes sent;
    std::string said;
};

Session open_and_release(int speed)
{
    settings = RunSettings{};
    settings.speed = speed;
    Server server;
    start(server, good_opening(static_cast<std::uint32_t>(speed)));
    testing::internal::CaptureStderr();
    const std::string name = name_of("rfc2217", server);
    Session session;
    session.opened = _open_device(name.c_str());
    _close_port();
    finish(server);  // returns once the client has closed
    session.said = testing::internal::GetCapturedStderr();
    session.sent = server.received;
    return session;
}

TEST(NetPort, OpeningSendsTheRequestThenAllSettingsAtOnce)
{
    const Session session = open_and_release(9600);
    EXPECT_EQ(session.said, "");
    EXPECT_EQ(session.opened, 1);
    EXPECT_EQ(hex_trace(session.sent),
              hex_trace(REQUEST + REFUSE_ECHO + settings_for(9600) + DTR_OFF));
}

// Both ways: a late answer to an earlier run may still sit in the server's transmit
// buffer as well as its receive buffer.
TEST(NetPort, OpeningPurgesBothOfTheServersBuffers)
{
    const Session session = open_and_release(19200);
    ASSERT_EQ(session.opened, 1) << session.said;
    const auto purge =
        std::search(session.sent.begin(), session.sent.end(), PURGE_BOTH.begin(), PURGE_BOTH.end());
    EXPECT_NE(purge, session.sent.end()) << hex_trace(session.sent);
}

TEST(NetPort, ReleaseDropsDtrAndCloses)
{
    const Session session = open_and_release(4800);
    ASSERT_EQ(session.opened, 1) << session.said;
    ASSERT_GE(session.sent.size(), DTR_OFF.size());
    EXPECT_EQ(hex_trace(Bytes(session.sent.end() - static_cast<long>(DTR_OFF.size()),
                              session.sent.end())),
              hex_trace(DTR_OFF));
    _close_port();  // a second release finds nothing open
}

TEST(NetPort, DataFFIsDoubledOnTheWireAndUndoneOnTheWayIn)
{
    settings = RunSettings{};
    const Bytes frame = test::frame({0xFF, 0x10, 0xFF});
    Bytes wire;
    for (const std::uint8_t b : frame) {
        wire.push_back(b);
        if (b == 0xFF) wire.push_back(0xFF);
    }
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(19200).size();
    Server server;
    auto steps = good_opening(19200);
    // The answer comes with an FF doubled, split across segments between its two halves.
    steps.push_back({opened + wire.size(), {0x02, 0x03, 0xFF}});
    steps.push_back({0, {0xFF, 0x20, 0xDF, 0x03}});
    start(server, steps);
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    EXPECT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(hex_trace(read_some(5)), "02 03 FF 20 DF ");
    _close_port();
    finish(server);
    EXPECT_EQ(hex_trace(Bytes(server.received.begin() + static_cast<long>(opened),
                              server.received.end())),
              hex_trace(wire + DTR_OFF));
}

// Nothing tells when the server has put a frame on its line, and a server may discard
// what its device still holds once the connection ends: a release right after a write
// (-i) waits out the frame's time on the line before DTR off and the close. Measured at
// the server from the frame's last byte, with a lower bound only: half the line time,
// since a server thread that notes the frame late shortens what it sees.
TEST(NetPort, ReleaseRightAfterAWriteWaitsForTheFramesLineTime)
{
    settings = RunSettings{};
    settings.speed = 2400;
    const Bytes frame = test::frame(Bytes(56, 0x41));  // 60 bytes: 250 ms at 2400 bps
    const double line_ms = 60 * 10 * 1000.0 / 2400;
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(2400).size();
    Server server;
    auto steps = good_opening(2400);
    steps.push_back({opened + frame.size(), {}});
    steps.push_back({opened + frame.size() + DTR_OFF.size(), {}});
    start(server, steps);
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    ASSERT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    _close_port();
    finish(server);
    ASSERT_EQ(server.step_done.size(), 4u) << hex_trace(server.received);
    const auto after_frame = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - server.step_done[2]).count();
    };
    EXPECT_GE(after_frame(server.step_done[3]), line_ms / 2) << "DTR off";
    EXPECT_GE(after_frame(server.ended), line_ms / 2) << "the close";
    EXPECT_EQ(hex_trace(Bytes(server.received.begin() + static_cast<long>(opened),
                              server.received.end())),
              hex_trace(frame + DTR_OFF));
}

// An answer shows that the phone has the frame: the release that follows it goes at
// once, or every exchange would wait out the frame's line time. Timed at the client
// against a bound far above what a release takes (the line time of a largest frame at
// 2400 bps is about 1.1 s), so that a loaded machine still holds it.
TEST(NetPort, ReleaseAfterAnAnswerDoesNotWaitForTheLine)
{
    settings = RunSettings{};
    settings.speed = 2400;
    const Bytes frame = test::frame(Bytes(254, 0x41));  // no FF on the wire
    const double line_ms = static_cast<double>(frame.size()) * 10 * 1000.0 / 2400;
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(2400).size();
    Server server;
    auto steps = good_opening(2400);
    steps.push_back({opened + frame.size(), {0x55}});
    start(server, steps);
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    ASSERT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(hex_trace(read_some(1)), "55 ");
    const Clock::time_point before = Clock::now();
    _close_port();
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    finish(server);
    EXPECT_LT(took, line_ms / 2) << "the release waited for the line after the answer";
}

TEST(NetPort, BytesBeforeTheOpeningEndsAreNotTheAnswer)
{
    settings = RunSettings{};
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(19200).size();
    Server server;
    start(server, {{0, Bytes{0x02, 0x04, 0x99} + GREETING + Bytes{0x98}},
                   {opened, Bytes{0x97} + answers(19200) + Bytes{0x96}},
                   {opened + 1, {0x55}}});
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    const std::uint8_t poke = 0x01;
    ASSERT_EQ(_write_port(&poke, 1), 1u);
    EXPECT_EQ(hex_trace(read_some(1)), "55 ");
    _close_port();
    finish(server);
}

TEST(NetPort, SocketCarriesTheBytesAsTheyAre)
{
    settings = RunSettings{};
    const Bytes frame = test::frame({0xFF, 0xFF});
    Server server;
    start(server, {{frame.size(), {0xFF, 0xFF, 0x03}}});
    const std::string name = name_of("socket", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    EXPECT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(hex_trace(read_some(3)), "FF FF 03 ");
    _close_port();
    finish(server);
    EXPECT_EQ(hex_trace(server.received), hex_trace(frame));
}

// A server that goes away: every read is empty and takes its wait, said once; writing
// to it fails with a reason and no SIGPIPE ends the test.
TEST(NetPort, ClosedConnectionIsAFailedReadThatStillWaits)
{
    settings = RunSettings{};
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(19200).size();
    Server server;
    start(server, {{0, GREETING}, {opened, answers(19200), true}});
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    finish(server);
    testing::internal::CaptureStderr();
    const auto start_reads = Clock::now();
    std::uint8_t b = 0;
    for (int k = 0; k < 10; ++k) EXPECT_EQ(_read_port(&b, 1), 0u);
    EXPECT_GE(ms_since(start_reads), 90.0);  // ten waits of about 10 ms: no spinning
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "talvo_cmd: " + name +
                        ": the connection failed while the answer was awaited: the server "
                        "closed it; waiting on until the deadline\n");
    testing::internal::CaptureStderr();
    const Bytes frame = test::frame({0x01});
    std::uint32_t written = 1;
    // The first write may still be taken in; the server's reset fails the next.
    for (int k = 0; k < 3 && written != 0; ++k) {
        if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = _write_port(frame.data(), static_cast<std::uint32_t>(frame.size()));
    }
    const std::string write_said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(write_said.rfind("talvo_cmd: " + name + ": the frame could not be written: ", 0), 0u)
        << write_said;
    _close_port();
}

// A run that an ending signal stops while the port is open drops DTR at the server
// first, then ends by the signal. The run is a child process; the server plays in this
// one (no thread is running when the child starts).
TEST(NetPort, EndingSignalReleasesFirst)
{
    Server server;
    server.steps = good_opening(19200);
    ASSERT_NE(server.port, 0);
    const std::string name = name_of("rfc2217", server);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        settings = RunSettings{};
        if (_open_device(name.c_str()) == 1) raise(SIGTERM);
        _exit(3);
    }
    serve(server);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    ASSERT_GE(server.received.size(), DTR_OFF.size());
    EXPECT_EQ(hex_trace(Bytes(server.received.end() - static_cast<long>(DTR_OFF.size()),
                              server.received.end())),
              hex_trace(DTR_OFF));
}

// Each way a server refuses ends the opening with 0 and one reason on standard error. A
// server that never answers is given up at the opening's one deadline, with the step
// that waited.
TEST(NetPort, RefusalsSayWhy)
{
    const std::size_t opened = REQUEST.size() + REFUSE_ECHO.size() + settings_for(19200).size();
    const Bytes do_com_port = {0xFF, 0xFD, 0x2C};
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::string said;  // after "talvo_cmd: <name>: "
        double at_least_ms = 0;
    } cases[] = {
        {"a telnet accepter without RFC 2217",
         {{REQUEST.size(), {0xFF, 0xFE, 0x2C}}},
         "the server refuses RFC 2217: a ser2net accepter must read telnet(rfc2217),tcp,...; a "
         "raw TCP port is reached as socket://HOST:PORT"},
        {"a port that another client holds",
         {{0, GREETING + text("Port already in use\r\n"), true}},
         "the server closed the connection, saying \"Port already in use\": the port is held by "
         "another client"},
        {"a device that another accepter holds",
         {{0, text("Port's device already in use\r\n"), true}},
         "the server closed the connection, saying \"Port's device already in use\": the serial "
         "device behind it is held by another client"},
        {"a device that is missing, the text cut to one printable line",
         {{0, do_com_port + text("Device open failure:\r\n\tValue \x01 or file not found\r\n"),
           true}},
         "the server closed the connection, saying \"Device open failure: Value ? or file not "
         "found\""},
        {"a text far too long",
         {{0, text(std::string(300, 'x')), true}},
         "the server closed the connection, saying \"" + std::string(117, 'x') + "...\""},
        {"a close without a word",
         {{REQUEST.size(), {}, true}},
         "the server closed the connection during the opening, without a word"},
        {"another speed applied",
         {{0, GREETING}, {opened, answers(9600)}},
         "the server applied another speed than asked: 19200 bps asked, 9600 got"},
        {"another framing applied",
         {{0, GREETING}, {opened, answers(19200, 7, 3)}},
         "the server applied another framing than asked: 8N1 asked, 7E1 got"},
        {"no answer to the request",
         {{REQUEST.size(), {}}},
         "no answer in time: the server did not take up RFC 2217 within 3 s (a raw TCP port is "
         "reached as socket://HOST:PORT)",
         2900},
        {"no answer to the settings",
         {{0, GREETING}},
         "no answer in time: the server did not confirm the speed and framing within 3 s",
         2900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings = RunSettings{};
        Server server;
        start(server, c.steps);
        const std::string name = name_of("rfc2217", server);
        testing::internal::CaptureStderr();
        const auto started = Clock::now();
        EXPECT_EQ(_open_device(name.c_str()), 0);
        EXPECT_GE(ms_since(started), c.at_least_ms);
        const std::string said = testing::internal::GetCapturedStderr();
        finish(server);
        EXPECT_EQ(said, "talvo_cmd: " + name + ": " + c.said + "\n");
    }
}

TEST(NetPort, RefusedConnectionAndMalformedNames)
{
    // A port that nothing listens on: bound once, then let go.
    int port = 0;
    const int listener = listen_loopback(port);
    ASSERT_GE(listener, 0);
    close(listener);
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(port);
    const struct {
        std::string name;
        std::string said;
    } cases[] = {
        {refused, "connection refused: nothing listens on port " + std::to_string(port) +
                      " of 127.0.0.1 (is the server running, with an accepter on that port?)"},
        {"socket://127.0.0.1",
         "no port number: a network port is named rfc2217://HOST:PORT or "
         "socket://HOST:PORT, an IPv6 address in brackets "
         "(rfc2217://[::1]:2217)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings = RunSettings{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(c.name.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "talvo_cmd: " + c.name + ": " + c.said + "\n");
    }
}

}  // namespace
}  // namespace talvo
