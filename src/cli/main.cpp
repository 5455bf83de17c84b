// Entry and run sequence: settings, banner, data file, port, the one command, release.

#include <cstdio>
#include <string>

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
    return talvo::output_status(talvo::run(argc, argv));
}
