// Interface texts: language files, the ".txt" twin, misses and the cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "foundation/diagnostics/log.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh folder that holds the interface files.
class InterfaceTextTest : public ::testing::Test {
protected:
    // Each test works in a fresh temp folder that is also the current folder and the "data"
    // mapping, with language, loaded table and miss count reset so nothing carries over.
    void SetUp() override {
        std::string dir;
        ASSERT_EQ(platform::fs::make_temp_directory("f5-text-", dir), 0);
        dir_ = dir;
        previous_ = platform::fs::current_directory();
        ASSERT_EQ(platform::fs::change_directory(dir), 0);
        Nimb::File::Subst("data", (dir + "/").c_str(), true);
        InterfaceTextDB::SetLanguage(nullptr);
        InterfaceTextDB::Invalidate();
        InterfaceTextDB::ResetMissCountForTest();
    }
    // The mapping is removed and the previous folder restored before the temp folder is deleted.
    void TearDown() override {
        RouteProgramLog(false);
        Nimb::File::Subst("data", nullptr, false);
        EXPECT_EQ(platform::fs::change_directory(previous_), 0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void Write(const char* name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    static std::string Text(const char* key) { return GetInterfaceText(Nimb::PString(key)).Text(); }
    // Counts occurrences, resuming one past each match so overlapping ones count too: "aa" occurs
    // twice in "aaa".
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }

    fs::path dir_;
    std::string previous_;
};

}  // namespace

// Codes choose files without regard to case: "de", "CH" and the unknown "XX" all give German, "ZA"
// Afrikaans, "uk" and null the default InterfaceText.chump.
TEST_F(InterfaceTextTest, LanguageCodesChooseFiles) {
    struct {
        const char* code;
        const char* file;
    } cases[] = {
        {"de", "InterfaceGerman.chump"},  {"CH", "InterfaceGerman.chump"},
        {"XX", "InterfaceGerman.chump"},  {"ZA", "InterfaceAfrikaans.chump"},
        {"uk", "InterfaceText.chump"},    {"Jp", "InterfaceJapanese.chump"},
        {nullptr, "InterfaceText.chump"},
    };
    for (const auto& c : cases) {
        InterfaceTextDB::SetLanguage(c.code);
        EXPECT_STREQ(InterfaceTextDB::CurrentFileName().c_str(), c.file)
            << (c.code ? c.code : "null");
    }
}

// German is a binary soup saved as .chump; French exists only as its .txt twin, which is read in
// its place.
TEST_F(InterfaceTextTest, BinaryFileOrItsTextTwinIsRead) {
    Soup german;
    german.EnsureContainer();
    german.SetNamedText(TagName::Intern("$vad_hello"), "Hallo");
    ASSERT_TRUE(german.SaveToFile(nullptr, (dir_ / "InterfaceGerman.chump").string()));
    // Only the ".txt" twin of the French file exists; it is UTF-8.
    Write("InterfaceFrench.txt",
          "$vad_hello \"Bonjour \xC3\xA0 tous\"\n"
          "scenario_text\n{\n  intro \"Salut\"\n}\n");

    InterfaceTextDB::SetLanguage("de");
    EXPECT_EQ(Text("$vad_hello"), "Hallo");
    const std::size_t cached = InterfaceTextDB::Instance().CacheSize();
    // "DE" names the same file as "de", so the table and its cache are left as they were.
    InterfaceTextDB::SetLanguage("DE");  // the same file: no reload
    EXPECT_EQ(InterfaceTextDB::Instance().CacheSize(), cached);

    // Switching to French reloads, so the cache holds only the one lookup made since.
    InterfaceTextDB::SetLanguage("fr");
    EXPECT_EQ(Text("$vad_hello"), "Bonjour \xC3\xA0 tous");
    EXPECT_EQ(InterfaceTextDB::Instance().CacheSize(), 1u);
    EXPECT_STREQ(InterfaceTextDB::Instance().GetScenarioText(Nimb::PString("intro")).c_str(),
                 "Salut");
    // Texts inside the scenario_text block are found by their inner name; an empty name gives an
    // empty text.
    EXPECT_TRUE(InterfaceTextDB::Instance().GetScenarioText(Nimb::PString()).IsEmpty());
}

// A missing or empty text returns its own key. Logging stops after ten misses: $vad_blank logs
// once (its second lookup is cached), then $vad_missing_0 to _8 make ten, so _9 to _11 write
// nothing.
TEST_F(InterfaceTextTest, MissesGiveTheKeyAndAreLoggedTenTimesAtMost) {
    Write("InterfaceText.txt", "$vad_present \"here\"\n$vad_blank \"\"\n");
    RouteProgramLog(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Text("$vad_present"), "here");
    EXPECT_EQ(Text("$vad_blank"), "$vad_blank");
    EXPECT_EQ(Text("$vad_blank"), "$vad_blank");  // cached: logged once
    // Passing false makes a miss return an empty text instead of the key, and nothing is logged
    // for it.
    EXPECT_TRUE(
        InterfaceTextDB::Instance().GetString(Nimb::PString("$vad_quiet"), false).IsEmpty());
    for (int i = 0; i < 12; ++i) {
        const std::string key = "$vad_missing_" + std::to_string(i);
        EXPECT_EQ(Text(key.c_str()), key);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "InterfaceTextDB::GetString> Tag '"), 10) << out;
    EXPECT_EQ(Count(out, "Tag '$vad_blank' not found in 'InterfaceText.chump'"), 1) << out;
    EXPECT_EQ(Count(out, "$vad_quiet"), 0);
    EXPECT_EQ(Count(out, "$vad_missing_10"), 0);
}

TEST_F(InterfaceTextTest, MissingFileLeavesAnEmptyTableAndTheCacheIsBounded) {
    RouteProgramLog(true);
    testing::internal::CaptureStdout();
    // The first Instance() call reads the file; with none present it logs the failure and keeps an
    // empty table.
    InterfaceTextDB& table = InterfaceTextDB::Instance();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("InterfaceTextDB> Unable to read interface file 'InterfaceText.chump'"),
              std::string::npos);
    RouteProgramLog(false);

    // kCacheLimit + 1 distinct lookups fill the cache to that size; the next lookup clears it and
    // stores only itself, leaving 1.
    for (std::size_t i = 0; i <= InterfaceTextDB::kCacheLimit; ++i)
        table.GetString(Nimb::PString(("$vad_k" + std::to_string(i)).c_str()), false);
    EXPECT_EQ(table.CacheSize(), InterfaceTextDB::kCacheLimit + 1);
    table.GetString(Nimb::PString("$vad_one_more"), false);
    EXPECT_EQ(table.CacheSize(), 1u);
}
