// The folders of src/ are layers, each built on those below it alone: base < serial <
// protocol < datafile < cli. The build already refuses an include that reaches up (a
// layer's library shows only its own headers and those below); this names the two
// files, and also catches an include that the build would not compile on this
// platform (a Windows file read on Linux).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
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

// "<file> includes <header>" for each include of a file of src/ that names a folder
// above the file's own.
std::vector<std::string> upward_includes()
{
    const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/([^"]+)")re");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), source);
        const int own = rank_of(relative.begin()->string());
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, match, include)) continue;
            const int theirs = rank_of(match[1]);
            if (own >= 0 && theirs > own) {
                found.push_back("src/" + relative.generic_string() + " includes " + match[1].str() +
                                "/" + match[2].str());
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
