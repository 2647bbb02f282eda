// The checker's entry for one asset, in process: which findings reach the
// results log and under which KUID, that the definitions are read once for
// many assets, the ANSI conversion of asset-level texts, and the checked
// export's walk over a model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "tags/text_format.h"
#include "tests/validation/checker_test_support.h"
#include "validation/asset_entry.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace fs = std::filesystem;

namespace {

// Drives the checker's one-asset entry in process against a private copy of the util/validate
// definitions. ValidateAssetConfig reads a config into a container and fills a ResultsLog, and
// only when it succeeds does ValidateAssetTextures run on that same container. Lines flattens a
// log into severity, KUID text and message, so whole findings compare with ==. The fixture creates
// the DataManager instance in SetUp and destroys it in TearDown, so the process-wide collector and
// the loaded definitions last for one test. The export tests build container models by hand with
// AddTag and call Container::Export directly, with no config read at all.
struct Line {
    int32_t severity;
    std::string kuid;
    std::string text;
    bool operator==(const Line&) const = default;
};

// Walks the log by index up to GetMessageCount and renders each message's property as a string,
// which is how the KUID a finding was filed under becomes comparable text.
std::vector<Line> Lines(ResultsLog& log) {
    std::vector<Line> lines;
    for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
        const ResultsLog::Message m = log.GetMessage(i);
        Nimb::PString kuid;
        m.property.GetValueString(kuid);
        lines.push_back({m.severity, kuid.c_str(), m.text.Text()});
    }
    return lines;
}

// Rows cover empty input, ASCII passing through unchanged, a two-byte UTF-8 sequence becoming one
// byte and a three-byte sequence becoming one byte; a null pointer must give an empty string
// rather than fail.
TEST(ConvertUtf8ToAnsiString, Table) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"Z\xC3\xBCrich", "Z\xFCrich"},
        {"\xE2\x82\xAC 5", "\x80 5"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(ConvertUtf8ToAnsiString(row.in).c_str(), row.out) << row.in;
    EXPECT_STREQ(ConvertUtf8ToAnsiString(nullptr).c_str(), "");
}

// A root check that also leaves a plain message and a warning, as checks may.
class NoisyContainer : public VETLib::Container {
public:
    // Runs the real root check first, then adds one plain message and one warning to the data
    // manager's collector, returning the base result so the entry carries on as usual.
    bool Validate(Soup& config) override {
        const bool ok = Container::Validate(config);
        VETLib::ErrorHandler& errors = VETLib::DataManager::Instance().Errors();
        errors.AddMessage(Nimb::PString("a plain note"));
        errors.AddWarning(Nimb::PString("a warning"));
        return ok;
    }
};

// Each test gets a fresh temporary folder with its own VETData copy, so a test that deletes a
// definition file changes nothing another test reads.
class AssetEntry : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = folder_.path() + "/VETData";
        checker_test::CopyFixture("util/validate/VETData", data_);
        ASSERT_TRUE(VETLib::DataManager::CreateInstance(data_ + "/"));
    }
    void TearDown() override { VETLib::DataManager::DestroyInstance(); }

    // Writes text as config.txt in a subfolder called name and returns the file's path; a second
    // call with the same name in one test overwrites the earlier config.
    std::string Config(const std::string& name, const std::string& text) {
        const std::string dir = folder_.path() + "/" + name;
        fs::create_directories(dir);
        std::ofstream(dir + "/config.txt") << text;
        return dir + "/config.txt";
    }
    // Mirrors the two-step entry: the texture step runs only if the config step succeeded, both on
    // one container; with no container given, a local one is used and destroyed on return.
    std::vector<Line> Check(const std::string& config, VETLib::Container* container = nullptr) {
        ResultsLog log;
        VETLib::Container own;
        VETLib::Container& used = container ? *container : own;
        if (ValidateAssetConfig(Nimb::PString(), config, log, &used))
            ValidateAssetTextures(used, log);
        return Lines(log);
    }

    checker_test::TempFolder folder_;
    std::string data_;
};

// The config is otherwise complete, so the single line proves the plain message was dropped while
// the warning got through, filed under the config's KUID rather than an empty one.
TEST_F(AssetEntry, PlainMessagesStayOutAndFindingsCarryTheKUID) {
    const std::string config =
        Config("a", "kuid <kuid:7:8>\nkind \"scenery\"\nvelmar-build 3.5\nusername \"x\"\n");
    NoisyContainer noisy;
    const std::vector<Line> lines = Check(config, &noisy);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Line{ResultsLog::kWarning, "<kuid:7:8>", "a warning"}));
}

// The unknown kind still gives exactly one error, and a LiveCount of zero afterwards shows the
// container the entry made for the call did not outlive it.
TEST_F(AssetEntry, ANullContainerIsMadeForTheCall) {
    ResultsLog log;
    EXPECT_FALSE(
        ValidateAssetConfig(Nimb::PString(), Config("b", "kind \"nosuchkind\"\n"), log, nullptr));
    EXPECT_EQ(log.GetErrorCount(), 1);
    EXPECT_EQ(VETLib::Container::LiveCount(), 0);
}

// Both spellings, differing in case, must yield exactly one warning under the KUID; the stray tag,
// which would otherwise be checked, produces nothing because the check stops there.
TEST_F(AssetEntry, ObsoleteKindsStopAtOneWarning) {
    for (const char* kind : {"Water", "HUESHOP-SKIN"}) {
        const std::string config = Config(kind, std::string("kuid <kuid:7:9>\nkind \"") + kind +
                                                    "\"\nvelmar-build 3.5\nstray 1\n");
        const std::vector<Line> lines = Check(config);
        ASSERT_EQ(lines.size(), 1u) << kind;
        EXPECT_EQ(lines[0].severity, ResultsLog::kWarning);
        EXPECT_EQ(lines[0].kuid, "<kuid:7:9>");
    }
}

// A config nested past the tag reader's limit is an error naming where the
// reading stopped; what came before it is still checked.
TEST_F(AssetEntry, NestingPastTheReaderLimitIsAnError) {
    // Opens kMaxTagDepth + 4 nested blocks and closes none of them.
    std::string nested;
    for (int i = 0; i < kMaxTagDepth + 4; ++i)
        nested += "level" + std::to_string(i) + "\n{\n";
    // A current kind and the obsolete water kind must both put the depth error first, so the
    // obsolete-kind stop does not hide it.
    for (const char* kind : {"scenery", "water"}) {
        SCOPED_TRACE(kind);
        const std::string config =
            Config(kind, std::string("kuid <kuid:7:10>\nkind \"") + kind +
                             "\"\nvelmar-build 3.5\nusername \"x\"\n" + nested);
        const std::vector<Line> lines = Check(config);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].severity, ResultsLog::kError);
        EXPECT_EQ(lines[0].kuid, "<kuid:7:10>");
        // The error text carries the path of block names read so far; were the limit 8, it would
        // start level0/level1/level2/ and end with /level7 is nested.
        EXPECT_NE(lines[0].text.find("level0/level1/level2/"), std::string::npos) << lines[0].text;
        const std::string last = "/level" + std::to_string(kMaxTagDepth - 1) + " is nested";
        EXPECT_NE(lines[0].text.find(last), std::string::npos) << lines[0].text;
    }
    // Within the limit nothing of the kind is reported.
    std::string shallow;
    // Three levels stay well under the limit; water may still report other findings, so only the
    // absence of the nesting text is checked.
    for (int i = 0; i < 3; ++i)
        shallow += "level" + std::to_string(i) + "\n{\n";
    for (const Line& line :
         Check(Config("shallow", "kuid <kuid:7:11>\nkind \"water\"\n" + shallow)))
        EXPECT_EQ(line.text.find("nested deeper"), std::string::npos) << line.text;
}

// The second step leaves an empty container, and the collector, alone.
TEST_F(AssetEntry, TexturesOfAContainerWithoutTagsDoNothing) {
    // A record already in the collector must survive: the texture step on a tagless container
    // neither logs anything nor clears the collector.
    VETLib::DataManager::Instance().Errors().AddError(Nimb::PString("left over"));
    VETLib::Container empty;
    ResultsLog log;
    EXPECT_TRUE(ValidateAssetTextures(empty, log));
    EXPECT_EQ(log.GetMessageCount(), 0u);
    EXPECT_EQ(VETLib::DataManager::Instance().Errors().GetRecords().size(), 1u);
}

// The first check loads kind.txt with the other definitions; deleting it and still getting
// identical lines shows the second check reuses the definitions already loaded.
TEST_F(AssetEntry, DefinitionsAreReadOnceForManyAssets) {
    const std::string config =
        Config("c", "kuid <kuid:7:10>\nkind \"scenery\"\nvelmar-build 3.5\nimage \"gone.bmp\"\n");
    const std::vector<Line> first = Check(config);
    ASSERT_FALSE(first.empty());
    // Without the file the kind would be unknown, were it read again.
    fs::remove(data_ + "/kind.txt");
    EXPECT_EQ(Check(config), first);
}

// ---- the checked export

bool Fail(VETLib::Tag&, const Soup&) { return false; }

// Counts calls of CountChildRule; it is global, so a test must reset it before the export it
// measures.
int gChildRules = 0;
bool CountChildRule(VETLib::Container&, const Soup&) {
    ++gChildRules;
    return true;
}

// Builds a tag with name, value and type code, points its owner at c and moves it into c's tag
// list; the returned reference lives as long as c holds the tag.
VETLib::Tag& AddTag(VETLib::Container& c, const char* name, int32_t type, const char* value) {
    auto tag = std::make_unique<VETLib::Tag>();
    tag->name = Nimb::PString(name);
    tag->value = Nimb::PString(value);
    tag->typeCode = type;
    tag->owner = &c;
    VETLib::Tag& added = *tag;
    c.tags.push_back(std::move(tag));
    return added;
}

// Export tests reuse the AssetEntry fixture only for its DataManager instance and definitions.
class Export : public AssetEntry {};

// The failing rule on flag makes Export return false and drops the float, string and string-token
// tags that follow, while bool, int and KUID tags are still written.
TEST_F(Export, AFailedTagStopsOnlyTheFloatAndStringTypes) {
    VETLib::DataManager::Instance().SetAssetBuild(3.5f);
    VETLib::Container root;
    root.name = Nimb::PString("scenery");
    VETLib::Tag& flag = AddTag(root, "flag", VETLib::kTypeBool, "1");
    flag.ruleFunctions.push_back(&Fail);
    flag.ruleArguments.push_back(Soup());
    AddTag(root, "height", VETLib::kTypeFloat, "2.5");
    AddTag(root, "username", VETLib::kTypeString, "name");
    AddTag(root, "label", VETLib::kTypeStringToken, "");
    AddTag(root, "count", VETLib::kTypeInt, "4");
    AddTag(root, "kuid", VETLib::kTypeKUID, "<kuid:1:2>");
    Soup out;
    EXPECT_FALSE(root.Export(out));
    // flag is written as the integer 1 even though its own rule failed.
    EXPECT_EQ(out.GetNamedInt("flag", -1), 1);
    for (const char* skipped : {"height", "username", "label"})
        EXPECT_FALSE(out.HasNamedTag(skipped)) << skipped;
    EXPECT_EQ(out.GetNamedInt("count", 0), 4);
    EXPECT_EQ(out.GetNamedKUID("kuid", NULL_KUID), KUID(1, 2, 0));
    // The skipped string-token would have been an error: it was never checked.
    EXPECT_TRUE(VETLib::DataManager::Instance().Errors().GetRecords().empty());
}

// Each kind is exported as its config kind: the tunnel and double-track kinds as bridge, the track
// variants as track, scenery-trackside as scenery; TUNNEL and Scenery show case is folded too.
TEST_F(Export, SelectedKindsGoBackToTheirConfigKind) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"TUNNEL", "bridge"},        {"Double-Track", "bridge"},       {"chunky-track", "track"},
        {"obsolete-track", "track"}, {"scenery-trackside", "scenery"}, {"Scenery", "scenery"}};
    for (const auto& row : rows) {
        VETLib::Container root;
        AddTag(root, "kind", VETLib::kTypeString, row.in);
        Soup out;
        EXPECT_TRUE(root.Export(out)) << row.in;
        EXPECT_EQ(out.GetNamedText("kind"), row.out) << row.in;
    }
}

// The child is named lights but saves as light, so its soup must appear only under the saving
// name, and its container rule must run once during the export.
TEST_F(Export, ChildrenGoUnderTheirSavingNameAndRunTheirRules) {
    VETLib::Container root;
    root.name = Nimb::PString("scenery");
    // parent is set by hand before AddChild takes ownership of the child.
    auto child = std::make_unique<VETLib::Container>();
    child->name = Nimb::PString("lights");
    child->savingName = Nimb::PString("light");
    child->parent = &root;
    AddTag(*child, "count", VETLib::kTypeInt, "3");
    child->AddContainerRule(&CountChildRule, Soup());
    root.AddChild(std::move(child));
    // Reset right before the export so only the calls it makes are counted.
    gChildRules = 0;
    Soup out;
    EXPECT_TRUE(root.Export(out));
    EXPECT_EQ(gChildRules, 1);
    EXPECT_FALSE(out.HasNamedTag("lights"));
    EXPECT_EQ(out.GetNamedSoup("light").GetNamedInt("count", 0), 3);
}

// A default root with no tags and no children exports successfully and leaves the prepared soup
// with no tags.
TEST_F(Export, AnEmptyModelWritesNothing) {
    VETLib::Container root;
    Soup out;
    out.EnsureContainer();
    EXPECT_TRUE(root.Export(out));
    EXPECT_EQ(out.CountTags(), 0u);
}

}  // namespace
