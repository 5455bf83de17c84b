#include "cli/actions.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "cli/banner.h"
#include "cli/port_listing.h"
#include "datafile/check.h"
#include "datafile/data_text.h"

namespace talvo {

namespace {

// --list-commands and --check: the data file in force, and nothing else, is opened.
int look_at_data_file(bool check)
{
    if (!settings.quiet) _banner();
    std::FILE* data_file = open_data_file_in_force();
    if (data_file == nullptr) return 1;
    int status = 0;
    if (check) {
        status = _check_data_file(data_file, settings.data_file.c_str());
    } else {
        _list_commands(data_file);
    }
    std::fclose(data_file);
    return status;
}

// A name without a folder is looked for in the current folder, which the user of a
// tool on the PATH may not have in mind: it is named. A name with a folder part
// (a slash or backslash, or a drive such as C:) already says where.
void say_folder_searched(const std::string& path)
{
    if (path.empty() || path.find_first_of("/\\") != std::string::npos) return;
    if (path.size() >= 2 && path[1] == ':') return;
    // getcwd, which both platforms' C libraries have, names the folder in the same
    // code page as every other name the run shows; std::filesystem would double the
    // size of the statically linked program for this one line.
    char folder[4096];
    if (getcwd(folder, sizeof folder) == nullptr) return;
    diagnose("%s was looked for in the current folder, %s", path.c_str(), folder);
}

}  // namespace

std::FILE* open_data_file_in_force()
{
    std::FILE* data_file = open_data_file(settings.data_file.c_str());
    if (data_file == nullptr) {
        say_folder_searched(settings.data_file);
        std::printf("Error: datafile '%s' not found.\n", settings.data_file.c_str());
    }
    return data_file;
}

int act_at_once(ParseOutcome option)
{
    switch (option) {
    case ParseOutcome::help:
        _banner();
        _usage();
        return 0;
    case ParseOutcome::list_ports:
        if (!settings.quiet) _banner();
        _print_ports();
        return 0;
    case ParseOutcome::version: std::printf("talvo_cmd %s\n", TALVO_VERSION); return 0;
    case ParseOutcome::list_commands: return look_at_data_file(false);
    case ParseOutcome::check: return look_at_data_file(true);
    default: return 1;  // parsing hands over no other
    }
}

}  // namespace talvo
