// docs/development.md walks a newcomer through the code and names, for each kind of
// change, every file it touches and the test that catches a file missed. A guide that
// names a file or a test that is gone sends its reader astray: each file and test it
// names in backticks must be there.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "expected.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path top = TALVO_SOURCE_DIR;

// The folders of the tree that hold its own files (not the builds).
const char* const tree_folders[] = {"src",        "tests",     "tools", "bench",
                                    "fuzz",       "scripts",   "docs",  "man",
                                    "completion", "packaging", "cmake", "examples"};

// What the guide writes between backticks, in order.
std::vector<std::string> backticked(const std::string& text)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = text.find('`', at)) != std::string::npos) {
        const std::size_t end = text.find('`', at + 1);
        if (end == std::string::npos) break;
        found.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return found;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file's name as the guide writes it: a path or a name with one of the tree's
// endings, without a pattern (<system>, *) or anything else in it.
bool is_file_name(const std::string& word)
{
    if (word.find_first_of(" <>*$:()=") != std::string::npos) return false;
    for (const char* ending :
         {".h", ".cpp", ".c", ".txt", ".sh", ".md", ".1", ".bash", ".json", ".in", ".dat", ".py"}) {
        if (ends_with(word, ending)) return true;
    }
    return word.find('/') != std::string::npos && ends_with(word, "/");
}

// Every file name of the top of the tree and of its own folders.
std::set<std::string> names_in_tree()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(top)) {
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    for (const char* folder : tree_folders) {
        if (!fs::is_directory(top / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// A path from the top, or from src/ as the includes write it; a bare name anywhere.
bool names_a_file(const std::string& word, const std::set<std::string>& names)
{
    if (word.find('/') == std::string::npos) return names.count(word) != 0;
    return fs::exists(top / word) || fs::exists(top / "src" / word);
}

// "Suite.Name" or "Suite.*", as GoogleTest names its tests.
bool is_test_name(const std::string& word)
{
    const std::size_t dot = word.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= word.size()) return false;
    if (!std::isupper(static_cast<unsigned char>(word[0]))) return false;
    if (word.substr(dot + 1) == "*") return true;
    if (!std::isupper(static_cast<unsigned char>(word[dot + 1]))) return false;
    return word.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.") ==
           std::string::npos;
}

// The sources of the tests, one text.
std::string test_sources()
{
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(top / "tests")) {
        if (entry.is_regular_file() && entry.path().extension() == ".cpp") {
            all += test::read_file(entry.path().string());
        }
    }
    return all;
}

// TEST(Suite, Name), TEST_F(Suite, Name) or TEST_P(Suite, Name); for "Suite.*", any
// test of the suite.
bool test_exists(const std::string& sources, const std::string& name)
{
    const std::size_t dot = name.find('.');
    const std::string suite = name.substr(0, dot);
    const std::string test = name.substr(dot + 1);
    for (const char* macro : {"TEST(", "TEST_F(", "TEST_P("}) {
        const std::string head = std::string(macro) + suite + ", ";
        if (test == "*" ? sources.find(head) != std::string::npos
                        : sources.find(head + test + ")") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// What docs/development.md writes between backticks.
std::vector<std::string> guide_words()
{
    return backticked(test::read_file((top / "docs/development.md").string()));
}

TEST(DevelopmentGuide, NamesFilesThatAreThere)
{
    const std::set<std::string> names = names_in_tree();
    int named = 0;
    for (const std::string& word : guide_words()) {
        if (!is_file_name(word)) continue;
        ++named;
        EXPECT_TRUE(names_a_file(word, names))
            << "docs/development.md names `" << word << "`, which is no file of the tree";
    }
    EXPECT_GT(named, 0) << "no file name found: has the guide's way of naming files changed?";
}

TEST(DevelopmentGuide, NamesTestsThatAreThere)
{
    const std::string sources = test_sources();
    int named = 0;
    for (const std::string& word : guide_words()) {
        if (!is_test_name(word)) continue;
        ++named;
        EXPECT_TRUE(test_exists(sources, word))
            << "docs/development.md names the test `" << word << "`, which is no test of tests/";
    }
    EXPECT_GT(named, 0) << "no test name found: has the guide's way of naming tests changed?";
}

}  // namespace
}  // namespace talvo
