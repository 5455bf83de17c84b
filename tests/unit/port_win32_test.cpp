// The Windows port on names that lead to no serial line: what it refuses as no port,
// that a refused file keeps its bytes, and that an empty read still takes its wait.
// It opens no COM port but COM0, which names none.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "expected.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace talvo {
namespace {

using test::Clock;
using test::ms_since;
using test::read_file;

// A fresh folder under the temporary folder.
std::string scratch_folder()
{
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    const std::string folder =
        std::string(base) + "talvo_port_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

TEST(Win32Port, ComZeroNamesNoPort)
{
    EXPECT_EQ(_open_port(0), 0);
}

TEST(Win32Port, RefusesWhatIsNotACharacterDevice)
{
    const std::string folder = scratch_folder();
    const std::string file = folder + "\\regular";
    {
        std::ofstream(file, std::ios::binary) << "keep me";
    }

    // Each refusal says why on standard error. A file that is open elsewhere, as the
    // run's own data file is, is still told as a file, not as a port that another
    // program holds.
    std::FILE* held = std::fopen(file.c_str(), "rb");
    ASSERT_NE(held, nullptr);
    const struct {
        std::string name;
        std::string said;
    } cases[] = {
        {file, file + ": not a serial port: a file\n"},
        {folder, folder + ": not a serial port: a folder\n"},
        {folder + "\\missing", "(try --list-ports)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(c.name.c_str()), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("talvo_cmd: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    std::fclose(held);
    EXPECT_EQ(read_file(file), "keep me");

    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
}

// NUL and the console are character devices, but not ports: they have no line
// settings, and are refused before anything is written to them. (Without a console,
// as under Wine in the tests, the console names do not even open.)
TEST(Win32Port, RefusesDevicesWithoutLineSettings)
{
    for (const char* name : {"NUL", "nul", "CON", "CONIN$", "CONOUT$"}) {
        SCOPED_TRACE(name);
        const HANDLE console = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool opens = console != INVALID_HANDLE_VALUE;
        if (opens) CloseHandle(console);
        testing::internal::CaptureStderr();
        EXPECT_EQ(_open_device(name), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind(std::string("talvo_cmd: ") + name + ": ", 0), 0u) << said;
        if (opens) {
            EXPECT_NE(said.find(": not a serial port: a device without line settings\n"),
                      std::string::npos)
                << said;
        }
    }
}

// A read that fails at once (the port is gone; here none is open) must still wait
// about 10 ms, or the answer loop would spin; the failure is said once.
TEST(Win32Port, EmptyReadTakesItsWaitEvenWhenItFailsAtOnce)
{
    std::uint8_t byte = 0;
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_EQ(_read_port(&byte, 1), 0u);
    const double waited = ms_since(start);
    EXPECT_EQ(_read_port(&byte, 1), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GE(waited, 9.0);
    EXPECT_LT(waited, 500.0);
    EXPECT_NE(said.find("the line failed while the answer was awaited"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;

    const auto again = Clock::now();
    EXPECT_EQ(_read_port(&byte, 0), 0u);  // nothing asked, nothing read, no wait
    EXPECT_LT(ms_since(again), 5.0);
    _close_port();  // a release finds nothing open
}

TEST(Win32Port, ClockCountsMilliseconds)
{
    const std::uint64_t first = _clock_ms();
    EXPECT_LT(first, 60000u);
    Sleep(50);
    const std::uint64_t later = _clock_ms();
    EXPECT_GE(later - first, 45u);
    EXPECT_LT(later - first, 1000u);
}

}  // namespace
}  // namespace talvo
