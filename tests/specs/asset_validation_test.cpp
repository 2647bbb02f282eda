// The local validation entry against the daemon test peer: which config is
// checked, the missing-config message and when the folder goes to the daemon.
#include <filesystem>
#include <fstream>

#include "assetdb/install_paths.h"
#include "foundation/data/results_log.h"
#include "specs/asset_validation.h"
#include "tags/text_format.h"
#include "tests/assetdb/peer_fixture.h"
#include "validation/data_manager.h"

namespace fs = std::filesystem;

namespace {

class AssetValidation : public peer::PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        install_ = fs::path(dir_) / "install";
        fs::create_directories(install_ / "UserData");
        ASSERT_TRUE(SetInstallPath(Nimb::File::Path(install_.c_str())));
        // The checker's definitions: a scenery kind whose tags kClean has.
        fs::create_directories(fs::path(dir_) / "VETData");
        std::ofstream(fs::path(dir_) / "VETData" / "kind.txt")
            << "scenery\n{\n  top-level 1\n  subpossibilities\n  {\n"
               "    kind\n    {\n      kind \"value\"\n      type \"string\"\n    }\n"
               "    velmar-build\n    {\n      kind \"value\"\n      type \"float\"\n    }\n"
               "  }\n}\n";
        VETLib::DataManager::Create().SetDataFolder((fs::path(dir_) / "VETData").string());
    }
    void TearDown() override {
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        VETLib::DataManager::Destroy();
        PeerTest::TearDown();
    }
    // An asset folder in a UserData database, with the given config files.
    std::string Asset(const char* database,
                      std::initializer_list<std::pair<const char*, const char*>> files) {
        fs::path folder = install_ / "UserData" / database / "asset";
        fs::create_directories(folder);
        for (const auto& [name, text] : files) {
            Soup config;
            ReadTextSoup(config, text, std::strlen(text), true);
            EXPECT_TRUE(config.SaveToFile(nullptr, (folder / name).string()));
        }
        return folder.string();
    }
    size_t Count(int32_t code) {
        Barrier();
        return FramesWithCode(code).size();
    }
    fs::path install_;
};

// A legacy scenery config names a mesh that no loader can read: a checker error.
const char kBroken[] = "kind \"scenery\"\nasset-filename \"shed\"\n";
const char kClean[] = "kind \"scenery\"\nvelmar-build 3.5\n";

TEST_F(AssetValidation, ChumpIsPreferredAndErrorsKeepTheFolderFromTheDaemon) {
    ResultsLog clean;
    ValidateAssetConfigAtPath(
        clean, Asset("editing", {{"config.chump", kClean}, {"config.txt", kBroken}}));
    EXPECT_EQ(clean.GetErrorCount(), 0);
    EXPECT_EQ(Count(64), 1u);

    fs::remove_all(install_ / "UserData" / "editing");
    ResultsLog broken;
    EXPECT_FALSE(ValidateAssetConfigAtPath(broken, Asset("editing", {{"config.txt", kBroken}})));
    EXPECT_GT(broken.GetErrorCount(), 0);
    EXPECT_EQ(Count(64), 1u);
}

TEST_F(AssetValidation, MissingConfigIsReported) {
    ResultsLog log;
    std::string folder = Asset("local", {});
    EXPECT_FALSE(ValidateAssetConfigAtPath(log, folder));
    ASSERT_EQ(log.GetMessageCount(), 1u);
    EXPECT_EQ(log.GetMessage(0).severity, ResultsLog::kError);
    EXPECT_EQ(Count(64), 0u);
}

// Packages are never checked locally; an archive beside any database,
// "editing" and "local" included, makes both paths report its assets valid
// without checking them.
TEST_F(AssetValidation, ArchiveBesideTheFolderSkipsTheChecks) {
    ResultsLog log;
    EXPECT_TRUE(ValidateAssetConfigAtPath(log, Asset("packages", {{"config.txt", kBroken}})));
    EXPECT_EQ(log.GetMessageCount(), 0u);
    for (const char* database : {"editing", "local"}) {
        std::ofstream(install_ / "UserData" / (std::string(database) + ".na")) << "archive";
        ResultsLog unchecked;
        EXPECT_TRUE(
            ValidateAssetConfigAtPath(unchecked, Asset(database, {{"config.txt", kBroken}})))
            << database;
        EXPECT_EQ(unchecked.GetMessageCount(), 0u) << database;
        ResultsLog remote;
        EXPECT_TRUE(VADValidateAsset(Asset(database, {}), remote)) << database;
    }
    EXPECT_EQ(Count(38), 0u);
    EXPECT_EQ(Count(64), 0u);
    ResultsLog outside;
    EXPECT_FALSE(VADValidateAsset("/nowhere/asset", outside));
    ASSERT_EQ(outside.GetMessageCount(), 1u);
    EXPECT_STREQ(outside.GetMessage(0).text.Text(),
                 "VADValidateAsset> unable to determine relative path for asset '/nowhere/asset'");
}

}  // namespace
