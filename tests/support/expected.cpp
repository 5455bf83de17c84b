/*
 * Builds the exact bytes and text the tool is expected to send and print, so tests compare whole
 * outputs. frame and coded_command build protocol frames, and hex_trace renders bytes the way the
 * tool traces them. header, sent and answered wrap that rendering in the tool's output lines.
 * read_outcomes turns a table file into names, statuses, arguments and expected printed text.
 */
#include "expected.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace talvo::test {

// Frames a payload as 0x02, its length, the payload, the XOR of every byte before it, then 0x03;
// for payload 10 20 30 the XOR is 02^03^10^20^30 = 01, giving 02 03 10 20 30 01 03. The length
// byte wraps above 255.
Bytes frame(const Bytes& payload)
{
    Bytes f{0x02, static_cast<std::uint8_t>(payload.size())};
    f.reserve(payload.size() + 4);
    f.insert(f.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    for (std::uint8_t b : f) sum ^= b;
    f.push_back(sum);
    f.push_back(0x03);
    return f;
}

Bytes coded_command(std::uint8_t code)
{
    // The 02 and 02 of the header cancel in the XOR, so the checksum reduces to 0x5a ^ code.
    return {0x02, 0x02, code, 0x5a, static_cast<std::uint8_t>(0x5a ^ code), 0x03};
}

std::string hex_trace(const Bytes& bytes)
{
    std::string t;
    char hex[4];
    for (std::uint8_t b : bytes) {
        // Each byte becomes two upper-case hex digits and a space, so a trace ends in a space and
        // empty input gives an empty string; hex holds those three characters and the terminator.
        std::snprintf(hex, sizeof hex, "%02X ", b);
        t += hex;
    }
    return t;
}

const char* const project_version = TALVO_PROJECT_VERSION;

const char* const version_line = "talvo_cmd " TALVO_PROJECT_VERSION "\n";

const char* const banner =
    "Talvo command line communication tool v" TALVO_PROJECT_VERSION " <talvo-cmd@example.org>\n\n";

const char* const usage =
    "Usage:\n\n"
    "talvo_cmd [-p <portnum>] [-b <speed>] [-q] [-i] [-f <file>] <command name>\n\n"
    "   -p <portnum> : use COM<portnum> for communication       default: 1\n"
    "   -d <device> : use the serial device <device> instead of COM<portnum>\n"
    "   -b <speed> : communication speed [2400,4800,9600,19200] default: 19200\n"
    "   -f <file> : take commands from <file>                   default: talvo_cmd.dat\n"
    "   -q : quiet mode, only print error messages\n"
    "   -i : exit immediatly, do not wait for answer\n"
    "   --timeout <ms> : wait <ms> milliseconds for the answer  default: 3000\n"
    "   --exit-status : the exit status tells the outcome\n"
    "   --list-ports : list the serial ports of this machine\n"
    "   --list-commands : list the command names of the data file\n"
    "   --check : check the data file and show each command's frame\n"
    "   --version : print the version\n"
    "\n";

std::string header(const std::string& port, const std::string& data_file, int speed)
{
    return std::string(banner) + "Port: " + port + ", " + std::to_string(speed) +
           " bps, input file: " + data_file + "\n";
}

std::string sent(const Bytes& frame)
{
    return "sending command: " + hex_trace(frame) + "\n";
}

std::string answered(const Bytes& frame)
{
    return "answer: " + hex_trace(frame) + "\n";
}

std::string trimmed(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<Outcome> read_outcomes(const std::string& path)
{
    std::vector<Outcome> rows;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // Only a '#' in the first column marks a comment; blank and whitespace-only lines are
        // skipped.
        if (trimmed(line).empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '|')) fields.push_back(trimmed(field));
        // Missing fields become empty, so a line with only a name and a status yields no printed
        // text.
        fields.resize(4);
        Outcome row;
        std::istringstream head(fields[0]);
        head >> row.name >> row.status;
        for (std::string word; head >> word;) row.args.push_back(word);
        // The added space matches the trailing space that hex_trace leaves.
        if (!fields[1].empty()) row.printed += "sending command: " + fields[1] + " \n";
        if (!fields[2].empty()) row.printed += "answer: " + fields[2] + " \n";
        if (!fields[3].empty()) row.printed += fields[3] + "\n";
        rows.push_back(row);
    }
    return rows;
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace talvo::test
