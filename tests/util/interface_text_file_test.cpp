// The tool's English interface-text file holds a sentence for every key the
// tool's sources can print.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

TEST(ToolInterfaceTexts, EveryKeyOfTheSourcesHasASentence)
{
    const std::filesystem::path root = std::filesystem::path(VELMAR_TEST_DATA) / ".." / "..";
    std::ifstream file(root / "util" / "data" / "InterfaceText.txt");
    ASSERT_TRUE(file);
    std::set<std::string> present;
    static const std::regex entry(R"re(^(\$v[a-z]*_[a-z0-9_]+)\s+"([^"]+)"\s*$)re");
    for (std::string line; std::getline(file, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            present.insert(m[1]);
    }
    static const std::regex key(R"re("(\$v(?:ad|et)[a-z]*_[a-z0-9_]+)")re");
    int keys = 0;
    for (const auto& item : std::filesystem::directory_iterator(root / "util")) {
        if (item.path().extension() != ".cpp")
            continue;
        std::ifstream in(item.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), key), end; it != end; ++it) {
            ++keys;
            EXPECT_TRUE(present.count((*it)[1])) << (*it)[1] << " in " << item.path();
        }
    }
    EXPECT_GT(keys, 0);
}
