// Legacy configurations, upgraded and written as text, against expected texts
// made by a generator of their own; the fixtures' meshes list their
// attachment points one per line and become real meshes in a private copy.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tags/tag_names.h"
#include "tags/text_format.h"
#include "tests/validation/checker_engine.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/legacy_mesh_conversion.h"
#include "validation/legacy_upgrade.h"
#include "validation/mesh_data.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(VELMAR_TEST_DATA) + "/legacy";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LegacyUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy: the data manager writes its personal details there at shut-down.
        std::string dir;
        ASSERT_EQ(platform::fs::make_temp_directory("legacy-vet-", dir), 0);
        dataFolder = dir;
        fs::copy(fs::path(kData) / "definitions", dataFolder);
        VETLib::DataManager& manager = VETLib::DataManager::Create();
        manager.SetDataFolder(dataFolder.string());
        manager.LoadDefinitions();
        // The cases in a copy whose point lists are real meshes; beside the
        // cases, meshes that a name leaving its asset folder would reach.
        ASSERT_EQ(platform::fs::make_temp_directory("legacy-assets-", dir), 0);
        assets = dir;
        fs::copy(kData, assets, fs::copy_options::recursive);
        for (const char* outside : {"shed.im", "xing/xing.im", "inner/inner.im"})
            checker_test::WriteBytes((assets / outside).string(), checker_test::ImWithPoints({}));
        checker_test::ConvertPointLists(assets.string());
        engine.Attach(manager);
    }
    void TearDown() override {
        VETLib::DataManager::Destroy();
        std::error_code error;
        fs::remove_all(dataFolder, error);
        fs::remove_all(assets, error);
    }

    // Runs the checker's container entry on the case's config.txt.
    std::string Upgrade(const std::string& name) {
        fs::path folder = assets / name;
        VETLib::DataManager::Instance().OpenAssetFolder(Nimb::PString(), folder.string());
        Soup config;
        EXPECT_TRUE(config.LoadFromFile(nullptr, (folder / "config.txt").string())) << name;
        VETLib::Container container;
        container.Validate(config);
        std::string text;
        WriteTextSoup(config, text);
        return text;
    }

    checker_test::CheckerEngine engine;
    fs::path dataFolder;
    fs::path assets;
};

// The expected texts come from tests/data/legacy/make_expected.py, written
// from the upgrade rules apart from this code; rerun it after changing a case.
TEST_F(LegacyUpgrade, GoldenFiles) {
    const char* cases[] = {
        "full_conversion", "traincar",       "bogey",     "junction",
        "interior",        "scenery",        "turntable", "turntable_missing_mesh",
        "crossing",        "sounds_and_map", "build_3_0", "build_3_5"};
    for (const char* name : cases) {
        std::string got = Upgrade(name);
        fs::path expected = fs::path(kData) / name / "expected.txt";
        EXPECT_EQ(ReadFile(expected), got) << name;
    }
}

Soup ParseConfig(const char* text) {
    Soup config;
    ReadTextSoup(config, text, std::strlen(text), true);
    return config;
}

// The build gates: below 2.9 the full conversion (which drops "rem"), below
// 3.5 only empty region and era tags go.
TEST_F(LegacyUpgrade, BuildGates) {
    const struct {
        const char* build;
        bool converted;
        bool cleaned;
    } rows[] = {{nullptr, true, true},
                {"2.85", true, true},
                {"2.9", false, true},
                {"3.49", false, true},
                {"3.5", false, false},
                {"4.2", false, false},
                // Builds whose hundredfold lies outside an int's range.
                {"177777778", false, false},
                {"-177777778", true, true}};
    for (const auto& row : rows) {
        std::string text = "kind \"scenery\"\nrem \"x\"\ncategory-era \"\"\n";
        if (row.build)
            text += std::string("velmar-build ") + row.build + "\n";
        Soup config = ParseConfig(text.c_str());
        VETLib::Container container;
        container.Validate(config);
        const char* name = row.build ? row.build : "none";
        EXPECT_EQ(!config.HasNamedTag(TagName("rem")), row.converted) << name;
        EXPECT_EQ(config.GetNamedTagType(AssetTags::CategoryEra) == TagNull,
                  row.cleaned && !row.converted)
            << name;
        if (row.converted) {
            EXPECT_EQ(config.GetIndexedTagName(config.CountTags() - 1), TagName("velmar-build"))
                << name;
            EXPECT_FLOAT_EQ(config.GetNamedFloat(AssetTags::VelmarBuild, 0), 2.9f) << name;
        }
    }
}

TEST_F(LegacyUpgrade, ObsoleteBuildIsReportedBeforeTheUpgrade) {
    for (const char* build : {"2.5", "2.9"}) {
        Soup config = ParseConfig((std::string("velmar-build ") + build + "\n").c_str());
        VETLib::Container container;
        container.Validate(config);
        // The check then stops at the missing kind.
        const auto& messages = VETLib::DataManager::Instance().Errors().GetRecords();
        const Nimb::PString obsolete =
            VETLib::FillInterfaceText("$vet_obsolete_asset", {{"LOWEST_VELMARBUILD", "2.9"}});
        ASSERT_FALSE(messages.empty());
        if (std::string(build) == "2.5") {
            EXPECT_EQ(messages[0]->severity, VETLib::kSeverityWarning);
            EXPECT_EQ(messages[0]->text, obsolete);
        } else {
            for (const auto& message : messages)
                EXPECT_NE(message->text, obsolete);
        }
        VETLib::DataManager::Instance().Errors().Clear();
    }
}

// A legacy class the category table knows for the kind stays; any other becomes "ZX".
TEST_F(LegacyUpgrade, CategoryClassDefaults) {
    const struct {
        const char* kind;
        const char* cls;
        const char* expected;
    } rows[] = {{"traincar", "AS", "AS"},
                {"traincar", "as", "as"},
                {"scenery", "QQ", "ZX"},
                {"scenery", "", "ZX"}};
    for (const auto& row : rows) {
        Soup config = ParseConfig(
            (std::string("kind \"") + row.kind + "\"\ncategory-class \"" + row.cls + "\"\n")
                .c_str());
        ConvertLegacyAssetConfig(config);
        EXPECT_EQ(config.GetNamedText(AssetTags::CategoryClass), row.expected)
            << row.kind << " " << row.cls;
    }
}

// Names a definition can never hold go, whatever their value.
TEST_F(LegacyUpgrade, NameFilter) {
    Soup config = ParseConfig("kind \"scenery\"\nkeep_1 1\n");
    for (const char* bad : {"{x}", "a\"b", "it's", "___", "0042"})
        config.SetNamedInt(TagName(bad), 1);
    ConvertLegacyAssetConfig(config);
    for (const char* bad : {"{x}", "a\"b", "it's", "___", "0042"})
        EXPECT_FALSE(config.HasNamedTag(TagName(bad))) << bad;
    EXPECT_TRUE(config.HasNamedTag(TagName("keep_1")));
}

// Mesh and animation names from config text never open a file outside the asset folder.
TEST_F(LegacyUpgrade, UnsafeMeshPathsAreNotOpened) {
    const char* configs[] = {
        "kind \"scenery\"\nasset-filename \"../shed\"\n",
        "kind \"scenery\"\nasset-filename \"/etc/shed\"\n",
        "kind \"mocrossing\"\nasset-filename \"x\"\nmode0 \"..\\\\xing\"\n",
        "kind \"turntable\"\nasset-filename \"x\"\nmode0 \"/outer\"\nmode1 \"../inner\"\n",
    };
    VETLib::DataManager::Instance().OpenAssetFolder(Nimb::PString(), (assets / "scenery").string());
    for (const char* text : configs) {
        Soup config = ParseConfig(text);
        VETLib::DataManager::Instance().SetAssetBuild(1.3f);
        UpgradeLegacyAssetConfig(config);
        // A mesh that was opened stays in the resource system's cache.
        EXPECT_EQ(engine.resources.CachedCount(), 0u) << text;
        EXPECT_TRUE(config.HasNamedTag(AssetTags::MeshTable)) << text;
    }

    const struct {
        const char* path;
        bool inside;
    } rows[] = {{"a/b.im", true},    {"a..b/c.im", true}, {"..", false},     {"a/../b", false},
                {"a\\..\\b", false}, {"/a.im", false},    {"\\a.im", false}, {"C:\\a.im", false}};
    for (const auto& row : rows)
        EXPECT_EQ(IsContentRelativePath(row.path), row.inside) << row.path;
}

using LegacyUpgradeDeathTest = LegacyUpgrade;
TEST_F(LegacyUpgradeDeathTest, NeedsTheDataManager) {
    VETLib::DataManager::Destroy();
    Soup config = ParseConfig("kind \"scenery\"\n");
    EXPECT_EXIT(UpgradeLegacyAssetConfig(config), ::testing::ExitedWithCode(1),
                "datamanger not initialised");
}

}  // namespace
