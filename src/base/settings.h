// The settings of one run, filled from the command line and read everywhere else.
#pragma once

#include <string>

namespace talvo {

// The line speeds that -b takes, in bits per second; the port knows each of them.
constexpr int LINE_SPEEDS[] = {2400, 4800, 9600, 19200};

struct RunSettings {
    unsigned port_number = 1;  // COM<port_number>
    int speed = 19200;         // bits per second: one of LINE_SPEEDS
    bool speed_given = false;  // -b named it (a socket:// port cannot apply it: said so)
    std::string data_file = "talvo_cmd.dat";
    std::string device;       // -d: a device path that replaces COM<port_number>
    bool use_device = false;  // true while a -d path is in force (the later of -p and -d wins)
    std::string command_name;
    bool has_command_name = false;  // an empty argument is a name too
    bool quiet = false;             // only error messages (and the usage after a bad option)
    bool immediate = false;         // send and do not wait for the answer
    unsigned timeout_ms = 3000;     // --timeout: still read at this many ms, give up after
    bool exit_status = false;       // --exit-status: the status tells the outcome
};

// The one set of settings of the run.
extern RunSettings settings;

}  // namespace talvo
