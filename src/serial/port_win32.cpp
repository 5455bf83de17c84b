// The serial port on Windows, through the kernel32 communications calls.
// COM<n> is the device COM<n>; -d names any device (COM12, \\.\COM12).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "serial/clock.h"
#include "serial/port_local.h"

namespace talvo {

namespace {

// The open port, or INVALID_HANDLE_VALUE. The console's control handler runs in a
// thread of its own: whoever takes the handle out first releases it.
HANDLE volatile port_handle = INVALID_HANDLE_VALUE;
std::string port_label;          // the port as the diagnostics name it
bool read_failure_said = false;  // a failing line is said once a run

// Abort and discard whatever is pending in both directions.
constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

constexpr DWORD QUEUE_SIZE = 4096;

// What a one-byte read waits at most when nothing comes: 5 ms per byte plus 5 ms.
constexpr std::uint64_t READ_WAIT_MS = 10;

// Windows knows only COM1 to COM9 by their plain names: a plain COM12 would be looked
// up as a file. A bare COM with two digits or more therefore gets the device prefix;
// every other name is used as given.
std::string device_path(const char* name)
{
    const bool com = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                     (name[2] == 'M' || name[2] == 'm');
    if (!com || name[3] == '\0' || name[4] == '\0') return name;
    for (const char* c = name + 3; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return name;
    }
    return std::string("\\\\.\\") + name;
}

void clear_line_errors()
{
    DWORD errors = 0;
    (void)ClearCommError(port_handle, &errors, nullptr);
}

// The system's text for an error code, without its line end.
std::string system_text(DWORD error)
{
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(error);
    return out;
}

// Why the port could not be opened, with what helps the user on.
void say_open_failure(const char* name, DWORD error)
{
    const std::string why = system_text(error);
    // A folder cannot be opened this way either, and says only "access denied".
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        diagnose("%s: not a serial port: a folder", name);
        return;
    }
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST: diagnose("%s: %s (try --list-ports)", name, why.c_str()); break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        // A port is opened without sharing: another program has it.
        diagnose("%s: %s (held by another program?)", name, why.c_str());
        break;
    default: diagnose("%s: %s", name, why.c_str());
    }
}

// A name that leads into the file system (not into the device namespace \\.\, where
// COM1 to COM9, NUL and the console's names lead too) and finds something there is a
// file or a folder, never a port: it is told so before anything opens it. (Opened, a
// file that is open elsewhere, such as the run's own data file, would only fail as
// shared, and seem to be held by another program.)
bool refused_as_file_system_entry(const char* name, const std::string& path)
{
    const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::string full(size, '\0');
    const DWORD length = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return false;
    full.resize(length);
    if (full.rfind("\\\\.\\", 0) == 0 || full.rfind("\\\\?\\", 0) == 0) return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    diagnose("%s: not a serial port: %s", name,
             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "a folder" : "a file");
    return true;
}

// What an opened name that is no character device is, for the line that refuses it.
const char* kind_of_file(DWORD type)
{
    switch (type) {
    case FILE_TYPE_DISK: return ": a file";
    case FILE_TYPE_PIPE: return ": a pipe";
    default: return "";
    }
}

HANDLE take_port()
{
    return InterlockedExchangePointer(&port_handle, INVALID_HANDLE_VALUE);
}

void release(HANDLE handle)
{
    (void)SetCommMask(handle, 0);
    (void)EscapeCommFunction(handle, CLRDTR);
    // PURGE_RX only: the write has been flushed.
    (void)PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR);
    CloseHandle(handle);
}

// Ctrl-C, Ctrl-Break or a closing console end the run: the port is released first
// (DTR dropped), then the handlers installed before this one take their turn, the
// last of them end_stopped_run below.
BOOL WINAPI release_on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const HANDLE handle = take_port();
        if (handle != INVALID_HANDLE_VALUE) release(handle);
    }
    return FALSE;
}

// The console of the run, from its start (before main) to its end.
UINT console_code_page_before = 0;  // the console's output code page to put back; 0: none

void restore_console()
{
    if (console_code_page_before != 0) (void)SetConsoleOutputCP(console_code_page_before);
}

// Ctrl-C, Ctrl-Break or a closing console stop the run, whether a port is open or not.
// The handlers of the ports, installed at their opening and so called before this one,
// have released them; this one ends the run as a stopped console program ends, with
// STATUS_CONTROL_C_EXIT: a stopped run must never read as success (Wine's own default
// handler ends the process with 0). It ends without the runtime's exit, whose locks
// the stopped thread may hold.
BOOL WINAPI end_stopped_run(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    restore_console();
    (void)TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// The manifest makes UTF-8 the code page of the arguments, the names of files and
// devices, and the messages (Windows 10 1903 and later; older systems keep their ANSI
// code page). A console shows such text only while its output code page is UTF-8 too:
// it is set for the run and put back at its end.
bool prepare_console()
{
    (void)SetConsoleCtrlHandler(end_stopped_run, TRUE);
    if (GetACP() != CP_UTF8) return true;
    const UINT before = GetConsoleOutputCP();  // 0 without a console
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return true;
    console_code_page_before = before;
    (void)std::atexit(restore_console);
    return true;
}

// Done as the program starts, before main reads its arguments: this file is part of
// every build of the tool for Windows.
const bool console_prepared = prepare_console();

int set_local_line(int speed);  // below: the opening applies the line settings

int open_local_device(const char* device_name)
{
    // Exclusive access, plain synchronous input and output.
    const std::string path = device_path(device_name);
    if (refused_as_file_system_entry(device_name, path)) return 0;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        say_open_failure(device_name, GetLastError());
        return 0;
    }
    // Windows tells what a name is only once it is open: GetFileType, before any write.
    // NUL and the console (CON, CONIN$, CONOUT$) are character devices too; only a
    // communications port has line settings to read.
    DCB line{};
    line.DCBlength = sizeof line;
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_CHAR) {
        CloseHandle(handle);
        diagnose("%s: not a serial port%s", device_name, kind_of_file(type));
        return 0;
    }
    if (!GetCommState(handle, &line)) {
        CloseHandle(handle);
        diagnose("%s: not a serial port: a device without line settings", device_name);
        return 0;
    }
    (void)SetConsoleCtrlHandler(release_on_console_event, TRUE);
    port_handle = handle;
    port_label = device_name;
    read_failure_said = false;

    (void)SetupComm(port_handle, QUEUE_SIZE, QUEUE_SIZE);
    (void)PurgeComm(port_handle, PURGE_ALL);

    // A one-byte read returns as soon as a byte is there, empty after about 10 ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 5;
    timeouts.ReadTotalTimeoutConstant = 5;
    timeouts.WriteTotalTimeoutMultiplier = 0;  // writes have no time limit
    timeouts.WriteTotalTimeoutConstant = 0;
    (void)SetCommTimeouts(port_handle, &timeouts);

    (void)set_local_line(settings.speed);
    // DTR up at the end of the opening, even when the line settings were refused.
    (void)EscapeCommFunction(port_handle, SETDTR);
    return 1;
}

int set_local_line(int speed)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // When the current settings cannot be read, ours are applied all the same.
    (void)GetCommState(port_handle, &dcb);
    dcb.BaudRate = static_cast<DWORD>(speed);
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Everything else stays as the driver reported it.
    return SetCommState(port_handle, &dcb) ? 1 : 0;
}

std::uint32_t write_local_port(const std::uint8_t* bytes, std::uint32_t count)
{
    // Synchronous and without a time limit. A completed WriteFile may still leave the
    // bytes in the driver's transmit queue; flushing waits until they have gone out,
    // since in immediate mode the release follows at once.
    DWORD written = 0;
    if (!WriteFile(port_handle, bytes, count, &written, nullptr)) {
        const DWORD error = GetLastError();
        clear_line_errors();
        diagnose("%s: the frame could not be written: %s", port_label.c_str(),
                 system_text(error).c_str());
        return 0;
    }
    (void)FlushFileBuffers(port_handle);
    return written;
}

std::uint32_t read_local_port(std::uint8_t* buffer, std::uint32_t count)
{
    // An overrun or framing error left from before must not block the read.
    clear_line_errors();
    if (count == 0) return 0;
    const std::uint64_t started = _clock_ms();
    DWORD got = 0;
    const BOOL read = ReadFile(port_handle, buffer, count, &got, nullptr);
    if (!read) {
        const DWORD error = GetLastError();
        clear_line_errors();
        got = 0;
        if (!read_failure_said) {
            read_failure_said = true;
            diagnose(
                "%s: the line failed while the answer was awaited: %s; waiting on until "
                "the deadline",
                port_label.c_str(), system_text(error).c_str());
        }
    }
    if (got == 0) {
        // A port that is gone fails at once, and a driver may come back at once with
        // nothing: the wait is kept by hand.
        const std::uint64_t spent = _clock_ms() - started;
        if (spent < READ_WAIT_MS) Sleep(static_cast<DWORD>(READ_WAIT_MS - spent));
    }
    return got;
}

void close_local_port()
{
    const HANDLE handle = take_port();
    if (handle != INVALID_HANDLE_VALUE) release(handle);
}

}  // namespace

int open_local_port(unsigned port_number)
{
    // Port 0 is not refused here: COM0 is tried, and names no device.
    char name[32];
    std::snprintf(name, sizeof name, "COM%u", port_number);
    return open_local_device(name);
}

const PortCalls local_port = {open_local_device, set_local_line, write_local_port, read_local_port,
                              close_local_port};

}  // namespace talvo
