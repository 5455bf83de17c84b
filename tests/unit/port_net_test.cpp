// The network port against small servers on the loopback in the test's own threads,
// in a network of the test's own: what goes on the wire at the opening, in the
// exchange and at the release, how a name's addresses are tried, and why a server is
// refused. Every server gives up after a few seconds; none outlives its test.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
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
#include "own_network.h"
#include "serial/port.h"

namespace talvo {
namespace {

using test::big_endian;
using test::Bytes;
using test::Clock;
using test::com_port;
using test::hex_trace;
using test::ms_since;

testing::Environment* const own_network = testing::AddGlobalTestEnvironment(new test::OwnNetwork);

// What the server does on a connection, in order: wait until the client has sent
// `await` bytes in all, then send `reply`; `close` ends the connection there, `reset`
// ends it with a reset.
struct Step {
    std::size_t await = 0;
    Bytes reply;
    bool close = false;
    bool reset = false;
};
using Steps = std::vector<Step>;

// A server for one connection after another, each with its steps. After the steps of
// a connection that it does not end, it reads on until the client closes, so that
// `received` holds all the client ever sent on it.
struct Server : test::LoopbackListener {
    std::vector<Steps> connections;
    int accepted = 0;
    Bytes received;                            // on the last connection
    std::vector<Clock::time_point> step_done;  // when each step's bytes had all come and
                                               // its reply had gone
    Clock::time_point ended;                   // when the client had closed, or the
                                               // server was about to
    bool client_reset = false;                 // the client's close was a reset
    ~Server()
    {
        halt();
    }  // a test that stops early still ends its server
};

// Plays one connection's steps; false when the server ended the connection.
bool play(Server& server, int fd, const Steps& steps)
{
    for (const Step& step : steps) {
        if (!test::receive_until(server, fd, server.received, step.await)) break;
        if (!step.reply.empty()) (void)test::send_bytes(server, fd, step.reply);
        server.step_done.push_back(Clock::now());
        if (step.close || step.reset) {
            server.ended = Clock::now();  // the client cannot see the end before this
            if (step.reset) {
                test::reset_connection(fd);
            } else {
                close(fd);
            }
            return false;
        }
    }
    return true;
}

void serve(Server& server)
{
    for (const Steps& steps : server.connections) {
        const int fd = server.accept_client();
        if (fd < 0) return;
        ++server.accepted;
        server.received.clear();
        server.step_done.clear();
        if (!play(server, fd, steps)) continue;
        int n = 0;
        while ((n = test::receive_some(server, fd, server.received, 20)) >= 0) {
        }
        server.client_reset = n == -2;
        server.ended = Clock::now();
        close(fd);
    }
}

// Serves the connections in a thread.
void start(Server& server, std::vector<Steps> connections)
{
    server.connections = std::move(connections);
    ASSERT_NE(server.port, 0);
    server.thread = std::thread(serve, std::ref(server));
}

void start(Server& server, Steps steps)
{
    start(server, std::vector<Steps>{std::move(steps)});
}

// Waits until the server has ended: the client closed, or the server gave up.
void finish(Server& server)
{
    server.join();
}

std::string name_of(const char* scheme, const Server& server, const char* host = "127.0.0.1")
{
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.port);
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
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

// What the client has sent once an opening against the greeting is done: the byte
// count that the server's later steps wait for.
std::size_t opened_at(std::uint32_t speed = 19200)
{
    return REQUEST.size() + REFUSE_ECHO.size() + settings_for(speed).size();
}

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
Steps good_opening(std::uint32_t speed = 19200, const Bytes& after_answers = {})
{
    return {{0, GREETING}, {opened_at(speed), answers(speed) + after_answers}};
}

// A connection that ser2net refuses while another connection holds the serial device
// behind its port, and the reason the run gives when the device stays held.
Steps device_held()
{
    return {{0, GREETING + text("Port's device already in use\r\n"), true}};
}

std::string device_held_said(const std::string& name)
{
    return "talvo_cmd: " + name +
           ": the server closed the connection, saying \"Port's device already in use\": the "
           "serial device behind it is held by another client\n";
}

// Reads until count bytes have come, the port is lost, or a second has passed.
Bytes read_some(std::size_t count)
{
    Bytes got;
    const auto start = Clock::now();
    while (got.size() < count && !_port_lost() && ms_since(start) < 1000) {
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

Session open_and_release(int speed, const Steps& steps)
{
    settings = RunSettings{};
    settings.speed = speed;
    Server server;
    start(server, steps);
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

Session open_and_release(int speed)
{
    return open_and_release(speed, good_opening(static_cast<std::uint32_t>(speed)));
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

// Answers are read by the value they carry: only a speed or framing that contradicts
// the request refuses the port.
TEST(NetPort, AnswersAreReadByTheirValue)
{
    const auto padded = [](std::uint32_t speed) {  // a server whose integers are 8 bytes
        return com_port(0x65, big_endian(speed) + Bytes{0, 0, 0, 0});
    };
    const Bytes other_controls = com_port(0x69, {0x02}) + com_port(0x69, {0x09}) +
                                 com_port(0x69, {0x0C}) + com_port(0x6C, {0x00});
    const struct {
        const char* what;
        Bytes answers;
    } cases[] = {
        {"a speed answer padded to 8 bytes",
         com_port(0x66, {8}) + com_port(0x67, {1}) + com_port(0x68, {1}) + padded(4800)},
        {"another state of flow control, DTR and RTS, another purge",
         other_controls + answers(4800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Session session =
            open_and_release(4800, {{0, GREETING}, {opened_at(4800), c.answers}});
        EXPECT_EQ(session.opened, 1);
        EXPECT_EQ(session.said, "");
    }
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

// The settings raised DTR at the server: an opening that fails after them drops it
// again.
TEST(NetPort, FailedOpeningDropsDtrToo)
{
    const Session session = open_and_release(19200, {{0, GREETING}, {opened_at(), answers(9600)}});
    EXPECT_EQ(session.opened, 0);
    EXPECT_EQ(hex_trace(session.sent),
              hex_trace(REQUEST + REFUSE_ECHO + settings_for(19200) + DTR_OFF));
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
    Server server;
    auto steps = good_opening();
    // The answer comes with an FF doubled, split across segments between its two halves.
    steps.push_back({opened_at() + wire.size(), {0x02, 0x03, 0xFF}});
    steps.push_back({0, {0xFF, 0x20, 0xDF, 0x03}});
    start(server, steps);
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    EXPECT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(hex_trace(read_some(5)), "02 03 FF 20 DF ");
    _close_port();
    finish(server);
    EXPECT_EQ(hex_trace(Bytes(server.received.begin() + static_cast<long>(opened_at()),
                              server.received.end())),
              hex_trace(wire + DTR_OFF));
}

// A server that refuses BINARY both ways: each CR of the frame goes as CR NUL, and its
// CR NUL is read as CR; the phone gets the frame, the trace the answer, as they are.
TEST(NetPort, BinaryRefusedBothWaysKeepsTheNvtRule)
{
    settings = RunSettings{};
    const Bytes refuse_binary = {0xFF, 0xFE, 0x00, 0xFF, 0xFC, 0x00};  // DONT, WONT BINARY
    const Bytes frame = test::frame({0x0D, 0x0A, 0x0D});
    Bytes wire;
    for (const std::uint8_t b : frame) {
        wire.push_back(b);
        if (b == 0x0D) wire.push_back(0x00);
    }
    Server server;
    start(server, {{0, refuse_binary + Bytes{0xFF, 0xFD, 0x2C}},
                   {opened_at() - REFUSE_ECHO.size(), answers(19200)},
                   {opened_at() - REFUSE_ECHO.size() + wire.size(),
                    {0x02, 0x0D, 0x00, 0x0D, 0x0A, 0x0D, 0x00, 0x00, 0x03}}});
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    EXPECT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(hex_trace(read_some(6)), "02 0D 0D 0A 0D 00 ");
    _close_port();
    finish(server);
    EXPECT_EQ(hex_trace(Bytes(server.received.begin() +
                                  static_cast<long>(opened_at() - REFUSE_ECHO.size()),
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
    Server server;
    auto steps = good_opening(2400);
    steps.push_back({opened_at(2400) + frame.size(), {}});
    steps.push_back({opened_at(2400) + frame.size() + DTR_OFF.size(), {}});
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
    EXPECT_EQ(hex_trace(Bytes(server.received.begin() + static_cast<long>(opened_at(2400)),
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
    Server server;
    auto steps = good_opening(2400);
    steps.push_back({opened_at(2400) + frame.size(), {0x55}});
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

// Unread input at the close would make it a reset, which can cost the server the
// bytes just sent: the release drains it first, and the server sees an orderly end
// after DTR off.
TEST(NetPort, ReleaseDrainsWhatWasNotReadSoTheCloseIsNoReset)
{
    settings = RunSettings{};
    Server server;
    start(server, good_opening(19200, Bytes(8000, 0x55)));
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the flood has come
    _close_port();
    finish(server);
    EXPECT_FALSE(server.client_reset);
    ASSERT_GE(server.received.size(), DTR_OFF.size());
    EXPECT_EQ(hex_trace(Bytes(server.received.end() - static_cast<long>(DTR_OFF.size()),
                              server.received.end())),
              hex_trace(DTR_OFF));
}

TEST(NetPort, BytesBeforeTheOpeningEndsAreNotTheAnswer)
{
    settings = RunSettings{};
    Server server;
    start(server, {{0, Bytes{0x02, 0x04, 0x99} + GREETING + Bytes{0x98}},
                   {opened_at(), Bytes{0x97} + answers(19200) + Bytes{0x96}},
                   {opened_at() + 1, {0x55}}});
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    const std::uint8_t poke = 0x01;
    ASSERT_EQ(_write_port(&poke, 1), 1u);
    EXPECT_EQ(hex_trace(read_some(1)), "55 ");
    _close_port();
    finish(server);
}

// A server that asks for an option during the exchange gets its refusal then, and the
// phone's bytes around the question are kept.
TEST(NetPort, QuestionsDuringTheExchangeAreAnswered)
{
    settings = RunSettings{};
    const Bytes will_echo = {0xFF, 0xFB, 0x01};  // refused in the greeting already: silence
    const Bytes do_naws = {0xFF, 0xFD, 0x1F};
    Server server;
    auto steps = good_opening();
    steps.push_back({opened_at() + 1, Bytes{0x41} + will_echo + do_naws + Bytes{0x42}});
    start(server, steps);
    const std::string name = name_of("rfc2217", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    const std::uint8_t poke = 0x01;
    ASSERT_EQ(_write_port(&poke, 1), 1u);
    EXPECT_EQ(hex_trace(read_some(2)), "41 42 ");
    _close_port();
    finish(server);
    EXPECT_EQ(hex_trace(Bytes(server.received.begin() + static_cast<long>(opened_at()),
                              server.received.end())),
              hex_trace(Bytes{0x01, 0xFF, 0xFC, 0x1F} + DTR_OFF));
}

TEST(NetPort, SocketCarriesTheBytesAsTheyAre)
{
    settings = RunSettings{};
    const Bytes frame = test::frame({0xFF, 0xFF, 0x0D, 0x00});
    Server server;
    start(server, {{frame.size(), {0xFF, 0xFF, 0x0D, 0x00, 0x03}}});
    const std::string name = name_of("socket", server);
    ASSERT_EQ(_open_device(name.c_str()), 1);
    EXPECT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())), frame.size());
    EXPECT_EQ(hex_trace(read_some(5)), "FF FF 0D 00 03 ");
    _close_port();
    finish(server);
    EXPECT_EQ(hex_trace(server.received), hex_trace(frame));
}

// A socket:// opening watches for a refusal for about the connection's set-up time and
// a margin: that is all the time its server has. On a loaded machine the server's
// thread may act later than that; then the case shows nothing and is tried again, a
// few times, until the server was in time.
constexpr int IN_TIME_ATTEMPTS = 5;

// Bytes that a raw server sends right after it accepts, and then keeps the connection,
// are no refusal; they came before the opening ended, so they are not the answer.
TEST(NetPort, SocketDropsWhatCameBeforeTheOpeningEnded)
{
    for (int attempt = 0; attempt < IN_TIME_ATTEMPTS; ++attempt) {
        settings = RunSettings{};
        Server server;
        start(server, {{0, {0x02, 0x04, 0x55}}, {1, {0x41}}});
        const std::string name = name_of("socket", server);
        ASSERT_EQ(_open_device(name.c_str()), 1);
        const Clock::time_point opening_done = Clock::now();
        const std::uint8_t poke = 0x01;
        ASSERT_EQ(_write_port(&poke, 1), 1u);
        const Bytes got = read_some(4);
        _close_port();
        finish(server);
        ASSERT_FALSE(server.step_done.empty());
        if (server.step_done.front() > opening_done) continue;
        EXPECT_EQ(hex_trace(got), "41 ");
        return;
    }
    GTEST_SKIP() << "the server never sent within the opening's watch: the machine is too busy";
}

// A raw server that says why and closes has refused the port, as an rfc2217 one.
TEST(NetPort, SocketTextThenCloseIsARefusal)
{
    for (int attempt = 0; attempt < IN_TIME_ATTEMPTS; ++attempt) {
        settings = RunSettings{};
        Server server;
        start(server, {{0, text("Port already in use\r\n"), true}});
        const std::string name = name_of("socket", server);
        testing::internal::CaptureStderr();
        const int opened = _open_device(name.c_str());
        const Clock::time_point opening_done = Clock::now();
        if (opened == 1) _close_port();
        const std::string said = testing::internal::GetCapturedStderr();
        finish(server);
        if (server.ended > opening_done) continue;
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(said, "talvo_cmd: " + name +
                            ": the server closed the connection, saying \"Port already in use\": "
                            "the port is held by another client\n");
        return;
    }
    GTEST_SKIP() << "the server never refused within the opening's watch: the machine is too busy";
}

// -b cannot travel over socket://: said once the port is open, and only for -b.
TEST(NetPort, SpeedOfSocketIsNoted)
{
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "-b 2400" : "no -b");
        settings = RunSettings{};
        settings.speed = 2400;
        settings.speed_given = given;
        Server server;
        start(server, Steps{});
        const std::string name = name_of("socket", server);
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(name.c_str()), 1);
        _close_port();
        const std::string said = testing::internal::GetCapturedStderr();
        finish(server);
        EXPECT_EQ(said, given ? "talvo_cmd: " + name +
                                    ": the speed of -b does not travel over socket://: the "
                                    "server's port must already be set to 2400 bps (rfc2217:// "
                                    "sets it)\n"
                              : "");
    }
}

// A server that closes or resets the connection during the wait: the port is lost,
// which ends the wait, said once with the server's last words where they were text.
// Every later read is empty and still takes its wait; writing fails with a reason, and
// no SIGPIPE ends the test.
TEST(NetPort, LostConnectionEndsTheWait)
{
    const Bytes frame = test::frame({0x01});
    const struct {
        const char* what;
        Step end;
        std::string said;  // after "talvo_cmd: <name>: "
    } cases[] = {
        {"closed", {0, {}, true}, "the server closed the connection while the answer was awaited"},
        {"closed with words",
         {0, text("kicked off, new user is coming\r\n"), true},
         "the server closed the connection while the answer was awaited, saying \"kicked off, "
         "new user is coming\""},
        {"closed after bytes that are no words",
         {0, {0x02, 0x04, 0x41}, true},
         "the server closed the connection while the answer was awaited"},
        {"reset",
         {0, {}, false, true},
         "the connection failed while the answer was awaited: "
         "Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings = RunSettings{};
        Server server;
        auto steps = good_opening();
        Step end = c.end;
        end.await = opened_at() + frame.size();
        steps.push_back(end);
        start(server, steps);
        const std::string name = name_of("rfc2217", server);
        ASSERT_EQ(_open_device(name.c_str()), 1);
        ASSERT_EQ(_write_port(frame.data(), static_cast<std::uint32_t>(frame.size())),
                  frame.size());
        testing::internal::CaptureStderr();
        const Bytes got = read_some(1000);
        EXPECT_TRUE(_port_lost());
        const auto start_reads = Clock::now();
        std::uint8_t b = 0;
        for (int k = 0; k < 10; ++k) EXPECT_EQ(_read_port(&b, 1), 0u);
        EXPECT_GE(ms_since(start_reads), 90.0);  // ten waits of about 10 ms: no spinning
        const std::string said = testing::internal::GetCapturedStderr();
        finish(server);
        EXPECT_EQ(hex_trace(got), hex_trace(c.end.reply));
        EXPECT_EQ(said, "talvo_cmd: " + name + ": " + c.said + "\n");
        testing::internal::CaptureStderr();
        std::uint32_t written = 1;
        // The first write may still be taken in; the server's reset fails the next.
        for (int k = 0; k < 3 && written != 0; ++k) {
            if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            written = _write_port(frame.data(), static_cast<std::uint32_t>(frame.size()));
        }
        const std::string write_said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(write_said.rfind("talvo_cmd: " + name + ": the frame could not be written: ", 0),
                  0u)
            << write_said;
        _close_port();
    }
}

// A run that an ending signal stops while the port is open drops DTR at the server
// first, then ends by the signal. The run is a child process; the server plays in this
// one (no thread is running when the child starts).
TEST(NetPort, EndingSignalReleasesFirst)
{
    Server server;
    server.connections = {good_opening()};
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

// ser2net gives a device back about 10 ms after a connection to it ends, and refuses
// another accepter of it until then: the opening asks again with a new connection
// until its deadline. Another client on the very port is refused at once.
TEST(NetPort, DeviceHandBackIsWaitedFor)
{
    settings = RunSettings{};
    Server server;
    start(server, {device_held(), device_held(), good_opening()});
    const std::string name = name_of("rfc2217", server);
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    EXPECT_EQ(_open_device(name.c_str()), 1);
    const double took = ms_since(started);
    _close_port();
    const std::string said = testing::internal::GetCapturedStderr();
    finish(server);
    EXPECT_EQ(said, "");
    EXPECT_EQ(server.accepted, 3);
    EXPECT_GE(took, 2 * 15.0) << "asked again at once";
    EXPECT_EQ(hex_trace(server.received),
              hex_trace(REQUEST + REFUSE_ECHO + settings_for(19200) + DTR_OFF));

    // A device that stays held: asked again until the deadline, then refused.
    Server held;
    start(held, std::vector<Steps>(400, device_held()));
    const std::string held_name = name_of("rfc2217", held);
    testing::internal::CaptureStderr();
    const auto held_started = Clock::now();
    EXPECT_EQ(_open_device(held_name.c_str()), 0);
    const double held_took = ms_since(held_started);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), device_held_said(held_name));
    held.halt();
    EXPECT_GE(held_took, 2900.0);
    EXPECT_GT(held.accepted, 10);
}

// Each way a server refuses ends the opening with 0 and one reason on standard error. A
// server that never answers is given up at the opening's one deadline, with the step
// that waited.
TEST(NetPort, RefusalsSayWhy)
{
    const Bytes do_com_port = {0xFF, 0xFD, 0x2C};
    const struct {
        const char* what;
        Steps steps;
        std::string said;  // after "talvo_cmd: <name>: "
        double at_least_ms = 0;
        double at_most_ms = 60000;
    } cases[] = {
        {"a telnet accepter without RFC 2217",
         {{REQUEST.size(), {0xFF, 0xFE, 0x2C}}},
         "the server refuses RFC 2217: a ser2net accepter must read telnet(rfc2217),tcp,...; a "
         "raw TCP port is reached as socket://HOST:PORT"},
        {"a port that another client holds: refused at once",
         {{0, GREETING + text("Port already in use\r\n"), true}},
         "the server closed the connection, saying \"Port already in use\": the port is held by "
         "another client",
         0,
         1500},
        {"a device that is missing, the text cut to one printable line",
         {{0, do_com_port + text("Device open failure:\r\n\tValue \x01 or file not found\r\n"),
           true}},
         "the server closed the connection, saying \"Device open failure: Value ? or file not "
         "found\": the server could not open its serial device"},
        {"a text far too long",
         {{0, text(std::string(300, 'x')), true}},
         "the server closed the connection, saying \"" + std::string(117, 'x') + "...\""},
        {"a close without a word",
         {{REQUEST.size(), {}, true}},
         "the server closed the connection during the opening, without a word"},
        {"a reset when the settings go out",
         {{0, GREETING, false, true}},
         "the connection failed during the opening: Connection reset by peer"},
        {"another speed applied",
         {{0, GREETING}, {opened_at(), answers(9600)}},
         "the server applied another speed than asked: 19200 bps asked, 9600 got"},
        {"another framing applied",
         {{0, GREETING}, {opened_at(), answers(19200, 7, 3)}},
         "the server applied another framing than asked: 8N1 asked, 7E1 got"},
        {"no answer to the request",
         {{REQUEST.size(), {}}},
         "no answer in time: the server did not take up RFC 2217 within 3 s (a raw TCP port is "
         "reached as socket://HOST:PORT)",
         2900},
        {"a server of another protocol: its banner, and nothing more",
         {{0, text("SSH-2.0-OpenSSH_9.6\r\n")}},
         "no answer in time: the server did not take up RFC 2217 within 3 s; it said "
         "\"SSH-2.0-OpenSSH_9.6\" (a raw TCP port is reached as socket://HOST:PORT)",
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
        EXPECT_LE(ms_since(started), c.at_most_ms);
        const std::string said = testing::internal::GetCapturedStderr();
        finish(server);
        EXPECT_EQ(said, "talvo_cmd: " + name + ": " + c.said + "\n");
    }
}

TEST(NetPort, RefusedConnectionAndMalformedNames)
{
    // A port that nothing listens on: bound once, then let go.
    int port = 0;
    const int listener = test::listen_loopback(port);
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
        {"telnet://127.0.0.1:" + std::to_string(port),
         "'telnet://' is not a scheme of a network port: rfc2217:// reaches RFC 2217 (telnet "
         "with com port control), socket:// raw TCP; a network port is named "
         "rfc2217://HOST:PORT or socket://HOST:PORT, an IPv6 address in brackets "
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

// The names below are the test's own, in its own /etc/hosts: phone.test and slow.test
// stand for ::1 first, then 127.0.0.1, as the resolver gives them; dead.test for ::1.
class NetNames : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(hosts.error, "");
        settings = RunSettings{};
    }
    test::FileOver hosts{"/etc/hosts",
                         "::1 phone.test\n127.0.0.1 phone.test\n::1 dead.test\n"
                         "::1 slow.test\n127.0.0.1 slow.test\n"};
};

// A first address that does not answer (::1 drops the connection: its accept queue is
// full) holds up the next for 250 ms only; the first connection wins.
TEST_F(NetNames, NextAddressAfterOneThatDoesNotAnswer)
{
    Server server;
    const test::DeadListener dead(server.port);
    ASSERT_NE(dead.port, 0);
    start(server, good_opening());
    const std::string name = name_of("rfc2217", server, "phone.test");
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    EXPECT_EQ(_open_device(name.c_str()), 1);
    const double took = ms_since(started);
    _close_port();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    finish(server);
    EXPECT_GE(took, 240.0);
    EXPECT_LT(took, 2900.0);
    EXPECT_EQ(hex_trace(server.received),
              hex_trace(REQUEST + REFUSE_ECHO + settings_for(19200) + DTR_OFF));
}

// A device that stays held behind a name whose first address does not answer: each
// asking again spends 250 ms on that address, so the deadline comes while connecting.
// What the server said is still the reason, not the connection that did not come.
TEST_F(NetNames, DeviceHeldUntilTheDeadlineWhileConnecting)
{
    Server server;
    const test::DeadListener dead(server.port);
    ASSERT_NE(dead.port, 0);
    start(server, std::vector<Steps>(40, device_held()));
    const std::string name = name_of("rfc2217", server, "phone.test");
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    EXPECT_EQ(_open_device(name.c_str()), 0);
    const double took = ms_since(started);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), device_held_said(name));
    server.halt();
    EXPECT_GE(took, 2900.0);
    EXPECT_GT(server.accepted, 2);
}

// A first address that refuses lets the next be tried at once.
TEST_F(NetNames, NextAddressAfterOneThatRefuses)
{
    Server server;
    start(server, good_opening());
    const std::string name = name_of("rfc2217", server, "phone.test");
    testing::internal::CaptureStderr();
    EXPECT_EQ(_open_device(name.c_str()), 1);
    _close_port();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    finish(server);
    EXPECT_EQ(server.accepted, 1);
}

// Earlier attempts stay open: a first address that answers late (its queue frees
// after 400 ms, and the system asks again about a second after the first request)
// still wins over a second address that never answers.
TEST_F(NetNames, EarlierAttemptStaysOpen)
{
    test::DeadListener late(0);
    ASSERT_NE(late.port, 0);
    const test::DeadListener dead(late.port, "127.0.0.1");
    ASSERT_NE(dead.port, 0);
    std::thread server([&late] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int filler = accept(late.listener, nullptr, nullptr);
        if (filler >= 0) close(filler);
        pollfd p{late.listener, POLLIN, 0};
        if (poll(&p, 1, 4000) != 1) return;
        const int client = accept(late.listener, nullptr, nullptr);
        if (client < 0) return;
        char unread[64];
        while (recv(client, unread, sizeof unread, 0) > 0) {
        }
        close(client);
    });
    const std::string name = "socket://slow.test:" + std::to_string(late.port);
    testing::internal::CaptureStderr();
    const int opened = _open_device(name.c_str());
    if (opened == 1) _close_port();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    server.join();
    EXPECT_EQ(opened, 1);
}

// No address answers: given up at the opening's deadline.
TEST_F(NetNames, NoConnectionInTime)
{
    const test::DeadListener dead(0);
    ASSERT_NE(dead.port, 0);
    const std::string name = "socket://dead.test:" + std::to_string(dead.port);
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    EXPECT_EQ(_open_device(name.c_str()), 0);
    EXPECT_GE(ms_since(started), 2900.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "talvo_cmd: " + name +
                  ": no answer in time: no connection within 3 s (is the host up, and the port "
                  "open in its firewall?)\n");
}

// A name that the resolver does not know, and one that it cannot look up because no
// name server answers (this network's resolv.conf names 127.0.0.1, where none runs).
TEST_F(NetNames, LookupsThatFailSayWhy)
{
    const struct {
        const char* hosts_lookup;
        std::string said;
    } cases[] = {
        {"hosts: files\n",
         "host 'nosuch.test' unknown: Name or service not known (check the name, or give the "
         "address)"},
        {"hosts: files dns\n",
         "host 'nosuch.test' could not be looked up: Temporary failure in name resolution (is "
         "a name server reachable? or give the address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosts_lookup);
        const test::FileOver nsswitch("/etc/nsswitch.conf", c.hosts_lookup);
        ASSERT_EQ(nsswitch.error, "");
        const std::string name = "rfc2217://nosuch.test:2217";
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(name.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "talvo_cmd: " + name + ": " + c.said + "\n");
    }
}

}  // namespace
}  // namespace talvo
