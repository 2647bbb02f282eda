// The tool's English interface-text file holds a sentence for every key that
// code linked into the tool can print, and the text table reads it from
// where the build puts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "foundation/data/results_log.h"

namespace {

const std::filesystem::path kRoot = std::filesystem::path(VELMAR_TEST_DATA) / ".." / "..";

// Key -> sentence, as the file states them.
std::map<std::string, std::string> FileEntries() {
    std::map<std::string, std::string> entries;
    std::ifstream file(kRoot / "util" / "data" / "InterfaceText.txt");
    static const std::regex entry(R"re(^(\$v[a-z]*_[a-z0-9_]+)\s+"([^"]+)"\s*$)re");
    for (std::string line; std::getline(file, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            entries[m[1]] = m[2];
    }
    return entries;
}

// Every key a source of the folders the tool is built from names, with the
// file that names it.
std::map<std::string, std::string> SourceKeys() {
    static const char* const kFolders[] = {"platform", "engine", "foundation", "tags",  "assetdb",
                                           "texture",  "script", "validation", "specs", "util"};
    static const std::regex key(R"re("(\$v(?:ad|et)[a-z]*_[a-z0-9_]+)")re");
    std::map<std::string, std::string> keys;
    for (const char* folder : kFolders) {
        for (const auto& item : std::filesystem::recursive_directory_iterator(kRoot / folder)) {
            const auto ext = item.path().extension();
            if (ext != ".cpp" && ext != ".h")
                continue;
            std::ifstream in(item.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (std::sregex_iterator it(source.begin(), source.end(), key), end; it != end; ++it)
                keys.emplace((*it)[1], item.path().string());
        }
    }
    return keys;
}

}  // namespace

TEST(ToolInterfaceTexts, EveryKeyOfTheSourcesHasASentence) {
    const auto entries = FileEntries();
    const auto keys = SourceKeys();
    ASSERT_FALSE(keys.empty());
    for (const auto& [key, file] : keys)
        EXPECT_TRUE(entries.count(key)) << key << " in " << file;
}

TEST(ToolInterfaceTexts, TheTableReadsTheInstalledFile) {
    // The table reads its file from the "data" database; the build puts it in
    // the install's "Data" folder beside the program's folder.
    Nimb::File::Subst("data", VELMAR_BIN_DIR "/../Data/", true);
    InterfaceTextDB::SetLanguage("US");
    InterfaceTextDB::Invalidate();
    for (const auto& [key, sentence] : FileEntries())
        EXPECT_EQ(std::string(GetInterfaceText(Nimb::PString(key.c_str())).Text()), sentence)
            << key;

    // Fields in a sentence are filled when the message is added.
    ResultsLog log;
    const std::vector<ResultField> fields{
        {Nimb::PString("ASSET_KUID"), Nimb::PString("<kuid:1:2>")},
        {Nimb::PString("REASON_TEXT"), Nimb::PString("disk full")}};
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                   GetInterfaceText(Nimb::PString("$vad_failed_install")), &fields);
    EXPECT_STREQ(log.GetMessage(0).text.Text(), "<kuid:1:2> could not be installed: disk full");
}
