// The folders of src/ are layers, each built on those below it alone: base < serial <
// protocol < datafile < cli. The build already refuses an include that reaches up (a
// layer's library shows only its own headers and those below); this names the two
// files, and also catches an include that the build would not compile on this
// platform (a Windows file read on Linux).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path source = fs::path(TALVO_SOURCE_DIR) / "src";

// From the bottom up.
const std::vector<std::string> layers = {"base", "serial", "protocol", "datafile", "cli"};

int rank_of(const std::string& folder)
{
    const auto found = std::find(layers.begin(), layers.end(), folder);
    return found == layers.end() ? -1 : static_cast<int>(found - layers.begin());
}

// The header that a line includes by its folder ("serial/port.h"), or "".
std::string included_header(const std::string& line)
{
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') return "";
    const std::size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) return "";
    const std::size_t open = line.find('"', word + 7);
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) return "";
    const std::string header = line.substr(open + 1, close - open - 1);
    return header.find('/') == std::string::npos ? "" : header;
}

// "<file> includes <header>" for each include of a file of src/ that names a folder
// above the file's own.
std::vector<std::string> upward_includes()
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), source);
        const int own = rank_of(relative.begin()->string());
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::string header = included_header(line);
            if (header.empty()) continue;
            const int theirs = rank_of(header.substr(0, header.find('/')));
            if (own >= 0 && theirs > own) {
                found.push_back("src/" + relative.generic_string() + " includes " + header);
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Layers, EveryFolderOfSourceIsALayer)
{
    for (const auto& entry : fs::directory_iterator(source)) {
        if (!entry.is_directory()) continue;
        EXPECT_GE(rank_of(entry.path().filename().string()), 0)
            << "src/" << entry.path().filename().string()
            << " is no layer: add it to the layers of src/CMakeLists.txt and of this test";
    }
}

TEST(Layers, NoIncludeReachesUpALayer)
{
    const std::vector<std::string> found = upward_includes();
    for (const std::string& include : found) ADD_FAILURE() << include << ", a layer above";
}

}  // namespace
}  // namespace talvo
