// The version is written once, by project() in the top CMakeLists.txt: the build puts
// it into the tool, and the tests put it into what they expect (expected.h,
// tests/support/expected.sh and the @PROJECT_VERSION@ of the expected-output files).
// No file of the tests writes a version itself, and the documents that name one for
// their readers name the project's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "expected.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path top = TALVO_SOURCE_DIR;

// Where a version stands in what the tool prints and in the names of its packages:
// the banner ("tool v<version> <"), --version ("talvo_cmd <version>"), the package and
// the zip ("talvo-cmd_<version>_amd64", "talvo-cmd-<version>-win64"; "talvo\-cmd" in
// troff).
const std::regex
    version_in_place(R"re((?:tool v|talvo_cmd |talvo\\?-cmd[_-])([0-9]+\.[0-9]+(?:\.[0-9]+)*))re");

// "<file>:<line>: <version>" for each version written in the file.
std::vector<std::string> versions_in(const fs::path& file)
{
    std::vector<std::string> found;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        for (std::sregex_iterator match(line.begin(), line.end(), version_in_place), end;
             match != end; ++match) {
            found.push_back(fs::relative(file, top).generic_string() + ":" +
                            std::to_string(number) + ": " + (*match)[1].str());
        }
    }
    return found;
}

TEST(Versions, NoFileOfTheTestsWritesOne)
{
    for (const auto& entry : fs::recursive_directory_iterator(top / "tests")) {
        if (!entry.is_regular_file()) continue;
        for (const std::string& found : versions_in(entry.path())) {
            ADD_FAILURE() << found << ": written into a file of the tests; put in "
                          << "@PROJECT_VERSION@ (expected files) or the project's version "
                          << "(test::project_version, talvo_version)";
        }
    }
}

TEST(Versions, DocumentsNameTheProjects)
{
    std::vector<fs::path> documents = {top / "README.md"};
    for (const char* folder : {"docs", "man"}) {
        for (const auto& entry : fs::directory_iterator(top / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".md" || extension == ".1") documents.push_back(entry.path());
        }
    }
    for (const fs::path& document : documents) {
        for (const std::string& found : versions_in(document)) {
            const std::string version = found.substr(found.rfind(' ') + 1);
            EXPECT_EQ(version, test::project_version)
                << found << ": not the project's version (project() in CMakeLists.txt)";
        }
    }
}

}  // namespace
}  // namespace talvo
