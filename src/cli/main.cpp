// Entry and run sequence: settings, banner, data file, port, the one command, release.

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/diagnostics.h"
#include "base/lowercase.h"
#include "base/settings.h"
#include "cli/actions.h"
#include "cli/banner.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/run_command.h"
#include "serial/port.h"

namespace talvo {
namespace {

#ifdef _WIN32
// The console of a run on Windows.
UINT console_code_page_before = 0;  // the console's output code page to put back; 0: none

void restore_console()
{
    if (console_code_page_before != 0) (void)SetConsoleOutputCP(console_code_page_before);
}

// Ctrl-C, Ctrl-Break or a closing console stop the run. The port's handler, installed
// when the port opened and so called before this one, has released the port; this one
// ends the run as a stopped console program ends, with STATUS_CONTROL_C_EXIT: a stopped
// run must never read as success (Wine's own handler would end it with 0). Ended
// without the runtime's exit, whose locks the stopped thread may hold.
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
// devices and the messages (Windows 10 1903 and later; older systems keep their ANSI
// code page). A console shows such text only while its output code page is UTF-8 too:
// it is set for the run and put back at its end.
void prepare_console()
{
    (void)SetConsoleCtrlHandler(end_stopped_run, TRUE);
    if (GetACP() != CP_UTF8) return;
    const UINT before = GetConsoleOutputCP();  // 0 without a console
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    console_code_page_before = before;
    (void)std::atexit(restore_console);
}
#else
void prepare_console() {}
#endif

int run(int argc, const char* const* argv)
{
    if (argc < 2) {
        _banner();
        _usage();
        return 0;
    }
    const ParseOutcome parsed = _parse_args(argc, argv);
    if (parsed != ParseOutcome::ok) return act_at_once(parsed);
    if (!settings.quiet) _banner();

    std::FILE* data_file = open_data_file_in_force();
    if (data_file == nullptr) return 1;

    // The port as the messages name it: the -d path as given, or com<n>.
    const std::string port_name =
        settings.use_device ? settings.device : "com" + std::to_string(settings.port_number);
    // What is printed so far stands before anything the port may say on standard error.
    flush_output();
    const int opened = settings.use_device ? _open_device(settings.device.c_str())
                                           : _open_port(settings.port_number);
    if (opened != 1) {
        std::printf("Error: '%s' not available!\n", port_name.c_str());
        std::fclose(data_file);
        return 1;
    }
    if (!settings.quiet) {
        std::printf("Port: %s, %i bps, input file: %s\n", port_name.c_str(), settings.speed,
                    settings.data_file.c_str());
    }

    lowercase(settings.command_name.data());
    const int outcome = _run_command(data_file, settings.command_name.c_str());

    _close_port();
    if (std::fclose(data_file) != 0) return -1;
    return settings.exit_status ? outcome_exit_status(outcome) : 0;
}

}  // namespace
}  // namespace talvo

int main(int argc, char** argv)
{
    talvo::prepare_console();
    return talvo::output_status(talvo::run(argc, argv));
}
