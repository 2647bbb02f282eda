// The checker's data manager against a small definition folder of ours
// (tests/data/validation/VETData): the merge order of the definition files,
// list files, personal details, and the process-wide instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/validation/checker_test_support.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace fs = std::filesystem;

namespace {

using VETLib::DataManager;

// Reads the whole file as bytes; a file that cannot be opened leaves the stream empty, so the
// result is an empty string and the key search in the shut-down test fails.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test runs on a private copy of the fixture: the data manager writes
// its personal details into the folder at shut-down.
class Definitions : public ::testing::Test {
protected:
    // The fixture must be copied before CreateInstance, since the instance is bound to that
    // folder; the path is passed with a trailing "/".
    void SetUp() override {
        data_ = fs::path(folder_.path()) / "VETData";
        checker_test::CopyFixture("validation/VETData", data_.string());
        ASSERT_TRUE(DataManager::CreateInstance(data_.string() + "/"));
    }
    // Destroying the instance is what writes personalDetails.txt, so it lands in the private copy
    // and the fixture stays untouched.
    void TearDown() override { DataManager::DestroyInstance(); }

    // "key=value" lines of a list.
    static std::vector<std::string> Lines(const std::vector<VETLib::ListEntry>* list) {
        std::vector<std::string> out;
        // GetList gives nullptr for a list it does not hold; that comes out as an empty vector
        // here, so a missing list compares equal to {}.
        if (list)
            for (const auto& entry : *list)
                out.push_back(std::string(entry.key.c_str()) + "=" + entry.value.c_str());
        return out;
    }
    static std::vector<std::string> Names(const Soup& definitions) {
        // Names come back in index order, so an equality check pins the order of the merged
        // definitions as well as the set.
        std::vector<std::string> out;
        for (uint32_t i = 0; i < definitions.CountTags(); ++i)
            out.push_back(definitions.GetIndexedTagName(i).c_str());
        return out;
    }
    using Strings = std::vector<std::string>;

    checker_test::TempFolder folder_;
    fs::path data_;
};

// The expected sequence fixes the merge order, and the three "origin" checks show which file's
// entry stands for a name defined in several files: traincar from container, scenery from kind,
// base from inheritance.
TEST_F(Definitions, LaterFilesOverrideAndReplacedNamesMoveToTheEnd) {
    DataManager& manager = DataManager::Instance();
    ASSERT_TRUE(manager.LoadDefinitions());
    const Soup definitions = manager.GetDefinitions();
    EXPECT_EQ(Names(definitions),
              (Strings{"base",           "scalar",       "named-object", "override-object",
                       "loop-a",         "loop-b",       "loop-c",       "self-loop",
                       "scenery",        "bridge",       "double-track", "tunnel",
                       "obsolete-track", "chunky-track", "track",        "scenery-trackside",
                       "halfkind",       "loopkind",     "traincar",     "bogey",
                       "kuid-table",     "sound",        "smoke",        "att-light",
                       "att-sign",       "holder",       "mesh-table",   "mesh-element"}));
    EXPECT_EQ(definitions.GetNamedSoup("traincar").GetNamedText("origin"), "container");
    EXPECT_EQ(definitions.GetNamedSoup("scenery").GetNamedText("origin"), "kind");
    EXPECT_EQ(definitions.GetNamedSoup("base").GetNamedText("origin"), "inheritance");
    // A child that is no container stands as an empty one.
    EXPECT_FALSE(definitions.GetNamedSoup("scalar").IsNull());
    EXPECT_EQ(definitions.GetNamedSoup("scalar").CountTags(), 0u);
}

TEST_F(Definitions, ListLines) {
    DataManager& manager = DataManager::Instance();
    ASSERT_TRUE(manager.LoadDefinitions());
    // The fixture holds exactly two list files, colours.txt and shapes.txt.
    EXPECT_EQ(manager.ListCount(), 2u);
    // A 253-character value must come through whole, and a line of 47 'v' with no space becomes a
    // key with an empty value.
    const std::string longValue(253, 'v');
    EXPECT_EQ(Lines(manager.GetList("colours.txt")),
              (Strings{"word1=word2 word3", "single=", "=", "key=", "k=" + longValue,
                       std::string(47, 'v') + "=", "last="}));
    EXPECT_EQ(Lines(manager.GetList("shapes.txt")), (Strings{"round=circle", "square="}));

    // Traced cases: the first space splits key from value ("a b c" gives "a" and "b c"); "\n" and
    // any "\r" before it are dropped; a trailing space with no newline stays in the key ("a "
    // gives "a "); a leading space gives an empty key.
    const struct {
        const char* line;
        const char* key;
        const char* value;
    } rows[] = {
        {"a b c\n", "a", "b c"}, {"a\r\n", "a", ""}, {"a \n", "a", ""},       {"a ", "a ", ""},
        {" a", "", "a"},         {"\n", "", ""},     {"a b\r\r\n", "a", "b"}, {"", "", ""},
    };
    for (const auto& row : rows) {
        VETLib::ListEntry entry = VETLib::ParseListLine(row.line);
        // The line is streamed into the failure message so the failing row can be told apart.
        EXPECT_STREQ(entry.key.c_str(), row.key) << '"' << row.line << '"';
        EXPECT_STREQ(entry.value.c_str(), row.value) << '"' << row.line << '"';
    }
}

TEST_F(Definitions, UnreadableListEndsTheLoadAndKeepsEarlierLists) {
    // Lists are read in name order: colours.txt, then the broken one, then shapes.txt.
    fs::create_symlink(data_ / "nowhere", data_ / "lists" / "m_broken.txt");
    DataManager& manager = DataManager::Instance();
    // The load reports failure, yet colours.txt, read before the broken list, is kept; shapes.txt,
    // after it, is never read.
    EXPECT_FALSE(manager.LoadDefinitions());
    EXPECT_NE(manager.GetList("colours.txt"), nullptr);
    EXPECT_EQ(manager.GetList("shapes.txt"), nullptr);
    // All 28 definition names are still present.
    EXPECT_EQ(manager.GetDefinitions().CountTags(), 28u);
}

TEST_F(Definitions, LoadedOncePerRunAndReplacedAfterRelease) {
    DataManager& manager = DataManager::Instance();
    ASSERT_TRUE(manager.LoadDefinitions());
    // The copy shares the loaded chunk, so the chunk pointer can be compared later to prove
    // nothing was reloaded.
    const Soup first = manager.GetDefinitions();

    // Changes on disk are not seen by a second validation of the run.
    std::ofstream(data_ / "lists" / "shapes.txt", std::ios::trunc) << "hex six\n";
    fs::remove(data_ / "lists" / "colours.txt");
    std::ofstream(data_ / "container.txt", std::ios::app) << "wagon\n{\n}\n";
    // Two validations of a container with a velmar-build setting run against the changed files;
    // neither may replace the loaded definitions.
    for (int i = 0; i < 2; ++i) {
        VETLib::Container container;
        Soup config;
        config.EnsureContainer();
        config.SetNamedFloat("velmar-build", 3.5f);
        container.Validate(config);
        // Comparing chunk pointers checks identity, not just equal content.
        EXPECT_EQ(manager.GetDefinitions().Chunk().get(), first.Chunk().get());
    }
    EXPECT_EQ(Lines(manager.GetList("shapes.txt")), (Strings{"round=circle", "square="}));

    // Release drops both the lists and the definitions, so the next load reads the disk again:
    // "hex six" parses to hex=six, colours.txt is gone and the appended wagon entry appears.
    manager.ReleaseDefinitions();
    EXPECT_EQ(manager.ListCount(), 0u);
    EXPECT_TRUE(manager.GetDefinitions().IsNull());
    ASSERT_TRUE(manager.LoadDefinitions());
    EXPECT_EQ(Lines(manager.GetList("shapes.txt")), (Strings{"hex=six"}));
    EXPECT_EQ(manager.GetList("colours.txt"), nullptr);
    EXPECT_TRUE(manager.GetDefinitions().HasNamedTag("wagon"));
}

TEST_F(Definitions, PersonalDetailsAreWrittenAtShutDown) {
    const fs::path file = data_ / "personalDetails.txt";
    // Creating the instance alone does not write the details file.
    ASSERT_FALSE(fs::exists(file));
    DataManager& manager = DataManager::Instance();
    EXPECT_TRUE(manager.IsLoaded());
    // With no details file the input-box flag defaults to true.
    EXPECT_TRUE(manager.GetPersonalDetails().isInputBoxOn);
    manager.GetPersonalDetails().author = "Ada";
    DataManager::DestroyInstance();

    const std::string text = ReadAll(file);
    // The search starts at the previous key's position, so the keys must appear in this order.
    size_t at = 0;
    for (const char* key :
         {"author", "organisation", "email", "website", "license", "isinputboxon"}) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in order in\n" << text;
        at = found;
    }

    // Read back by the next run, the flag as written.
    ASSERT_TRUE(DataManager::CreateInstance(data_.string() + "/"));
    EXPECT_EQ(DataManager::Instance().GetPersonalDetails().author, "Ada");
    EXPECT_TRUE(DataManager::Instance().GetPersonalDetails().isInputBoxOn);
    // Clearing the flag must survive a write and a fresh read, not only the default true.
    DataManager::Instance().GetPersonalDetails().isInputBoxOn = false;
    DataManager::DestroyInstance();
    ASSERT_TRUE(DataManager::CreateInstance(data_.string() + "/"));
    EXPECT_FALSE(DataManager::Instance().GetPersonalDetails().isInputBoxOn);
}

TEST(DataManagerWithoutFolder, MissingDataFolderLeavesEmptyDefinitions) {
    // The folder does not exist, but creating the instance still succeeds.
    ASSERT_TRUE(DataManager::CreateInstance("/nonexistent-velmar/VETData/"));
    DataManager& manager = DataManager::Instance();
    EXPECT_FALSE(manager.LoadData());
    // Failed data loading leaves the default personal details in place.
    EXPECT_TRUE(manager.GetPersonalDetails().isInputBoxOn);
    EXPECT_FALSE(manager.LoadDefinitions());
    EXPECT_EQ(manager.GetDefinitions().CountTags(), 0u);
    EXPECT_EQ(manager.ListCount(), 0u);
    DataManager::DestroyInstance();
    // Writing the personal details at shut-down does not create the missing folder.
    EXPECT_FALSE(fs::exists("/nonexistent-velmar"));
}

TEST(DataManagerDeathTest, InstanceBeforeCreateInstanceIsFatal) {
    // No instance may exist yet, or Instance() would not reach its fatal path.
    ASSERT_EQ(DataManager::Current(), nullptr);
    // Instance() without an instance ends the process with code 1 and this message on stderr.
    EXPECT_EXIT(DataManager::Instance(), ::testing::ExitedWithCode(1),
                "DataManager::Instance> datamanger not initialised");
}

}  // namespace
