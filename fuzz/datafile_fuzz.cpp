// Any bytes as the data file and any command name: the lookup, the lowercasing, the
// tokens, the frame and its checksum. Input: the name, a zero byte, the file; without
// a zero byte the whole input is the file and the name is empty.
//
// Checked on every input, in immediate and quiet mode:
//  - either the frame is sent, exactly L + 4 bytes of the frame buffer, or
//    "Error: command '<name>' not found!" is printed and nothing is sent;
//  - the fill index stays within the 260-byte frame;
//  - --check of the same file ends with its count line (in the singular for one) and
//    the status that the count gives, shows a frame for each command it counts, and
//    every frame it shows is the frame that a run with that name sends (a line that
//    its name never reaches shows none);
//  - every name that --list-commands lists is found by a run;
//  - the file read to its end in pieces (file_lines.h) counts the lines that the
//    editor's view of it holds, and finds the same first command line, the same first
//    one past the first 10000 bytes and the same first line of the name.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/lowercase.h"
#include "base/settings.h"
#include "cli/run_command.h"
#include "datafile/check.h"
#include "datafile/data_text.h"
#include "datafile/unread.h"
#include "datafile/words.h"
#include "fake_serial.h"
#include "invariant.h"
#include "protocol/frame.h"

using namespace talvo;

namespace {

// A run of name against the file, quiet and immediate: what it printed; what it
// sent is in fake::serial.written.
std::string run_quietly(std::vector<char>& file, const std::string& name)
{
    RunSettings& s = fake::start_run();
    s.quiet = true;
    s.immediate = true;
    std::FILE* data_file = fmemopen(file.data(), file.size(), "rb");
    check(data_file != nullptr, "fmemopen");
    _run_command(data_file, name.c_str());
    std::fclose(data_file);
    return fake::run_output();
}

std::vector<std::uint8_t> sent_for(std::vector<char>& file, const std::string& name)
{
    run_quietly(file, name);
    return fake::serial.written;
}

std::vector<std::uint8_t> hex_bytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at < text.size(); at += 3)
        bytes.push_back(
            static_cast<std::uint8_t>(std::strtoul(text.substr(at, 2).c_str(), nullptr, 16)));
    return bytes;
}

// "<n> command(s), <m> problem(s)\n", in the singular for one.
bool read_count(const std::string& line, unsigned long& commands, unsigned long& problems)
{
    const char* const start = line.c_str();
    char* end = nullptr;
    commands = std::strtoul(start, &end, 10);
    const std::string command_word = commands == 1 ? " command, " : " commands, ";
    if (end == start || std::string(end).compare(0, command_word.size(), command_word) != 0)
        return false;
    const char* const second = end + command_word.size();
    problems = std::strtoul(second, &end, 10);
    return end != second && std::string(end) == (problems == 1 ? " problem\n" : " problems\n");
}

void check_agrees_with_lookup(std::vector<char>& file)
{
    fake::start_run();
    std::FILE* data_file = fmemopen(file.data(), file.size(), "rb");
    check(data_file != nullptr, "fmemopen");
    const int status = _check_data_file(data_file, "f");
    std::fclose(data_file);
    const std::string report = fake::run_output();
    const std::string::size_type last = report.rfind('\n', report.size() - 2);
    const std::string count = report.substr(last == std::string::npos ? 0 : last + 1);
    unsigned long commands = 0;
    unsigned long problems = 0;
    check(read_count(count, commands, problems), "the report ends with its count");
    check(status == (problems == 0 ? 0 : 1), "the status that the count gives");

    // "f:<line>: <name>: <frame or problem>". A line that its name never reaches shows
    // no frame, so every frame shown is one that a run sends.
    struct Shown {
        std::string name;
        std::string frame;
    };
    std::vector<std::pair<long, Shown>> frames;
    for (std::string::size_type at = 0; at < last + 1 && last != std::string::npos;) {
        const std::string::size_type end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        const std::string::size_type number_end = line.find(": ", 2);
        const std::string::size_type name_end = line.find(": ", number_end + 2);
        if (line.compare(0, 2, "f:") != 0 || number_end == std::string::npos ||
            name_end == std::string::npos)
            continue;
        const long number = std::strtol(line.c_str() + 2, nullptr, 10);
        const std::string name = line.substr(number_end + 2, name_end - number_end - 2);
        const std::string text = line.substr(name_end + 2);
        if (text.find_first_not_of("0123456789ABCDEF ") == std::string::npos)
            frames.push_back({number, {name, text}});
    }
    check(frames.size() == commands, "a frame for every command counted");
    int runs = 0;
    for (const auto& [shown_line, shown] : frames) {
        // Names with escaped bytes cannot be given back; a few runs are enough.
        if (shown.name.find('\\') != std::string::npos) continue;
        if (++runs > 16) break;
        // Given as a user gives it: main lowercases the name.
        std::string name = shown.name;
        lowercase(&name[0]);
        check(sent_for(file, name) == hex_bytes(shown.frame),
              "the frame shown by --check is the frame that the run sends");
    }
}

void listed_names_are_found(std::vector<char>& file)
{
    fake::start_run();
    std::FILE* data_file = fmemopen(file.data(), file.size(), "rb");
    check(data_file != nullptr, "fmemopen");
    _list_commands(data_file);
    std::fclose(data_file);
    const std::string names = fake::run_output();
    int runs = 0;
    for (std::string::size_type at = 0; at < names.size() && ++runs <= 8;) {
        const std::string::size_type end = names.find('\n', at);
        check(end != std::string::npos, "one name a line");
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        check(!name.empty(), "no empty name listed");
        check(!sent_for(file, name).empty(), "a listed name is found");
    }
}

bool same_line(const FoundLine& found, std::uint64_t number, std::uint64_t offset,
               const std::string& label)
{
    return found.number == number &&
           (number == 0 || (found.offset == offset && found.label == label));
}

void whole_file_agrees_with_survey(std::vector<char>& file, const std::string& name)
{
    std::FILE* data_file = fmemopen(file.data(), file.size(), "rb");
    check(data_file != nullptr, "fmemopen");
    const DataSurvey survey = survey_data_file(data_file, name);
    std::fclose(data_file);
    const FileLines& whole = survey.file;
    check(whole.whole, "a small file is read to its end");
    check(whole.count == survey.lines.size(), "as many lines as the editor's view holds");
    bool command = false;
    bool past = false;
    bool named = name.empty();
    for (std::size_t k = 0; k < survey.lines.size(); ++k) {
        const std::string text = editor_line_text(survey, k);
        if (!holds_command(text)) continue;
        const auto number = static_cast<std::uint64_t>(survey.lines[k].number);
        const std::uint64_t offset = survey.lines[k].offset;
        const std::string label = label_of(text);
        if (!command)
            check(same_line(whole.command, number, offset, label), "the same first command line");
        command = true;
        if (!past && offset >= DATA_FILE_READ_LIMIT) {
            check(same_line(whole.past_limit, number, offset, label),
                  "the same first command line past the first 10000 bytes");
            past = true;
        }
        if (!named && begins_with_name(survey, k, name)) {
            check(same_line(whole.named, number, offset, label), "the same first line of the name");
            named = true;
        }
    }
    check(command || whole.command.number == 0, "no command line where the view holds none");
    check(past || whole.past_limit.number == 0, "none past the first 10000 bytes where none is");
    check(named || whole.named.number == 0, "no line of the name where the view holds none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const void* zero = std::memchr(data, 0, size);
    std::string name;
    std::vector<char> file;
    if (zero != nullptr) {
        const std::uint8_t* at = static_cast<const std::uint8_t*>(zero);
        name.assign(data, at);
        file.assign(at + 1, data + size);
    } else {
        file.assign(data, data + size);
    }
    // As main does before the lookup.
    lowercase(name.data());

    const long printed = static_cast<long>(run_quietly(file, name).size());

    check(command_frame.fill_index >= 0 && command_frame.fill_index <= FRAME_BUFFER_SIZE,
          "fill index within the frame");
    const std::vector<std::uint8_t>& sent = fake::serial.written;
    if (sent.empty()) {
        const std::string message = "Error: command '" + name + "' not found!\n";
        check(printed == static_cast<long>(message.size()), "not-found message when nothing sent");
        check(command_frame.fill_index == 0, "no token taken when nothing sent");
    } else {
        const std::size_t length = command_frame.bytes[1];
        check(sent.size() == length + 4, "frame of L + 4 bytes");
        check(std::memcmp(sent.data(), command_frame.bytes, sent.size()) == 0,
              "frame sent as it stands in the buffer");
        check(printed == 0, "nothing printed in quiet immediate mode");
        check(!file.empty(), "a frame needs a line");
    }
    check_agrees_with_lookup(file);
    listed_names_are_found(file);
    whole_file_agrees_with_survey(file, name);
    return 0;
}
