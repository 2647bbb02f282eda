// The checker's validation rules, each run on a small model built in the test
// with its arguments; interface texts are "key|FIELD=value|..." so a finding
// shows its key and fields, and the printf-format texts carry their
// conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "foundation/data/user_data_paths.h"
#include "tags/text_format.h"
#include "tests/validation/checker_engine.h"
#include "tests/validation/checker_test_support.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"
#include "validation/validation_rules.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// One entry of the InterfaceText.txt that SetUp writes into a temporary folder.
struct KeyText {
    const char* key;
    const char* fields;  // the fields, or the whole text when it starts with '='
};

// Every key the rules below report. Field lists make each finding show its substituted fields; the
// two '=' entries keep printf conversions, and %n%x%% follows the filled ones to show that only
// the expected conversions take an argument.
const KeyText kTexts[] = {
    {"$vet_val_emptyfield", "TAG_NAME"},
    {"$vet_val_notzero", "TAG_NAME"},
    {"$vet_val_notpositive", "TAG_NAME"},
    {"$vet_val_notwithinrange", "TAG_NAME MIN MAX"},
    {"$vet_val_arraywrongsize", "TAG_NAME NUM_0 NUM_1"},
    {"$vet_val_arraybeyondmax", "=beyondmax %s holds at most %d, not %d; %n%x%%"},
    {"$vet_val_notownparent", ""},
    {"$vet_val_nocollatemeshes", "TAG_0 TAG_1"},
    {"$vet_val_not_type", "TAG_NAME KIND"},
    {"$vet_val_wrongtype", "TAG_0 KIND TAG_1"},
    {"$vet_val_notype", "TAG_0 TAG_1 KIND"},
    {"$vet_val_mustbepaired", "TAG_0 TAG_1"},
    {"$vet_val_musthavealightcontainer", ""},
    {"$vet_val_mustbeinlightcontainer", "NUM"},
    {"$vet_val_mustbeownparent", "ATT MESH"},
    {"$vet_val_file_dne", "FILE"},
    {"$vet_val_scriptfiledne", "FILE"},
    {"$vet_val_duplicatecontainername", "TAG_NAME CONT_NAME"},
    {"$vet_val_duplicatetagname", "TAG_NAME CONT_NAME"},
    {"$vet_val_texturefilenotspecified", ""},
    {"$vet_val_texturefilewrongformat", "FILE"},
    {"$vet_val_texturefiledne", "FILE"},
    {"$vet_val_no_visible_mesh", ""},
    {"$vet_val_shadow_missing", ""},
    {"$vet_val_too_many_fonts", ""},
    {"$vet_val_missing_font_dir", "DIR"},
    {"$vet_val_missing_font_file", "DIR FILE"},
    {"$vet_val_tracksound_notarget", "NAME"},
    {"$vet_container_missingtag", "=missingtag $(TAG_NAME) (%s) %d"},
    {"$vet_val_nullkuidwarn", "TAG_NAME"},
};

// Builds the marked text from the field list: "TAG_NAME MIN MAX" under $vet_val_notwithinrange
// gives "$vet_val_notwithinrange|TAG_NAME=$(TAG_NAME)|MIN=$(MIN)|MAX=$(MAX)". An empty list yields
// the bare key, since the loop never runs.
std::string MarkedText(const KeyText& entry) {
    // A text starting with '=' is used as written, without the '='.
    if (entry.fields[0] == '=')
        return entry.fields + 1;
    std::string text = entry.key;
    std::string fields = entry.fields;
    for (size_t at = 0; at < fields.size();) {
        size_t end = fields.find(' ', at);
        if (end == std::string::npos)
            end = fields.size();
        const std::string name = fields.substr(at, end - at);
        text += "|" + name + "=$(" + name + ")";
        // Steps past the space; after the last name, at becomes size + 1 and the loop ends.
        at = end + 1;
    }
    return text;
}

// Turns tag-format text into a Soup; it is used both for rule arguments and for container tag
// data.
Soup Parse(const char* text) {
    Soup soup;
    ReadTextSoup(soup, text, std::strlen(text), true);
    return soup;
}

class Rules : public ::testing::Test {
protected:
    void SetUp() override {
        // Each line is written as the key, a space and the quoted marked text.
        std::ofstream out(texts_.path() + "/InterfaceText.txt");
        for (const KeyText& entry : kTexts)
            out << entry.key << " \"" << MarkedText(entry) << "\"\n";
        out.close();
        // Maps the data root to the temporary folder so InterfaceTextDB reads the file just
        // written; Invalidate drops any texts cached by an earlier test.
        Nimb::File::Subst("data", (texts_.path() + "/").c_str(), true);
        InterfaceTextDB::SetLanguage(nullptr);
        InterfaceTextDB::Invalidate();

        // The asset folder sits one level under top_, so files written to top_ itself lie just
        // outside it for the escape rows.
        asset_ = top_.path() + "/asset";
        fs::create_directory(asset_);
        // Opened with an empty name; PackedAssetPasses reopens it under a name.
        VETLib::DataManager::Create().OpenAssetFolder(Nimb::PString(), asset_);
        // Tests that set no build run at 3.5.
        SetBuild(3.5f);
        root_ = std::make_unique<VETLib::Container>();
        root_->name = "root";
        root_->isRoot = true;
        // names_ turns owner ids into the labels that Records prints.
        names_[root_->ownerId] = "container:root";
    }
    void TearDown() override {
        // root_ is reset before the DataManager is destroyed. The data mapping is then removed and
        // the text cache dropped again, so the next test starts from nothing.
        root_.reset();
        VETLib::DataManager::Destroy();
        Nimb::File::Subst("data", nullptr, false);
        InterfaceTextDB::Invalidate();
    }

    // As the root entry stores it.
    static void SetBuild(float build) {
        // Stores 0.001 above the given build, so SetBuild(3.5f) stores about 3.501 and
        // SetBuild(3.49f) about 3.491.
        VETLib::DataManager::Instance().SetAssetBuild(build + 0.001f);
    }

    // Returns a reference to the Tag that the vector's unique_ptr owns. The Tag does not move when
    // tags grows, so the reference stays valid until the tags are cleared.
    VETLib::Tag& AddTag(VETLib::Container& owner, const char* name, const char* value) {
        auto tag = std::make_unique<VETLib::Tag>();
        tag->name = name;
        tag->value = value;
        tag->owner = &owner;
        // Tags that share a name share a label; UniqueNames overrides the labels it needs to tell
        // apart.
        names_[tag->ownerId] = std::string("tag:") + name;
        owner.tags.push_back(std::move(tag));
        return *owner.tags.back();
    }
    VETLib::Container& AddChild(VETLib::Container& parent, const char* name) {
        auto child = std::make_unique<VETLib::Container>();
        child->name = name;
        child->parent = &parent;
        names_[child->ownerId] = std::string("container:") + name;
        // The reference returned is the parent's last child after the call.
        parent.AddChild(std::move(child));
        return *parent.children.back();
    }
    void WriteFile(const std::string& relative) {
        const fs::path path = fs::path(asset_) / relative;
        // Parent folders are made first, so nested paths such as Num_Alpha_Numbers/... work; each
        // file holds one byte.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    // The collector's records as "E|W owner text", then emptied.
    Lines Records() {
        Lines lines;
        VETLib::ErrorHandler& errors = VETLib::DataManager::Instance().Errors();
        for (const auto& record : errors.GetRecords()) {
            std::string owner = "-";
            // The tag id is used when set, else the container id. With neither, the owner prints
            // as "-"; an id not made through AddTag or AddChild prints as "gone".
            if (uint64_t id = record->tag ? record->tag : record->container)
                owner = names_.count(id) ? names_[id] : "gone";
            lines.push_back(std::string(record->severity == VETLib::kSeverityError ? "E " : "W ") +
                            owner + " " + record->text.c_str());
        }
        // Emptied so that the next call sees only records made after this one.
        errors.Clear();
        return lines;
    }

    static bool RunTagRule(const char* rule, VETLib::Tag& tag, const char* arguments = "") {
        VETLib::TagRuleFunction check = VETLib::FindTagRule(Nimb::PString(rule));
        // An unknown rule name fails the test here, and the && keeps a null function from being
        // called.
        EXPECT_NE(check, nullptr) << rule;
        return check && check(tag, Parse(arguments));
    }
    static bool RunContainerRule(const char* rule, VETLib::Container& container) {
        VETLib::ContainerRuleFunction check = VETLib::FindContainerRule(Nimb::PString(rule));
        EXPECT_NE(check, nullptr) << rule;
        // Container rules take no arguments here, so an empty Soup is passed.
        return check && check(container, Soup());
    }

    // Declared first, so the temporary folders are removed only after the engine, root_ and the
    // other members are destroyed.
    checker_test::TempFolder texts_;
    checker_test::TempFolder top_;
    std::string asset_;
    // Outlives the data manager, which keeps the engine until TearDown.
    std::optional<checker_test::CheckerEngine> engine_;
    std::unique_ptr<VETLib::Container> root_;
    std::map<uint64_t, std::string> names_;
};

TEST(RuleHelpers, ParseFloatList) {
    // Commas and spaces both split items, so "1, 2" yields an empty middle item read as 0. An
    // empty or unreadable item reads as 0, and a value beyond float range becomes ±HUGE_VALF.
    const struct {
        const char* text;
        std::vector<float> values;
    } rows[] = {
        {"1,2", {1, 2}},       {"1 2", {1, 2}},         {"1, 2", {1, 0, 2}}, {"", {0}},
        {"3,", {3, 0}},        {"x,2.5", {0, 2.5f}},    {"-1 4", {-1, 4}},   {",,", {0, 0, 0}},
        {"1e39", {HUGE_VALF}}, {"-1e39", {-HUGE_VALF}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VETLib::ParseFloatList(row.text), row.values) << '"' << row.text << '"';
}

// A translated text is outside input: only "%s" and "%d" in the expected
// order take an argument; anything else stays as written.
TEST(RuleHelpers, FormatInterfaceText) {
    // With the arguments "pos", 3 and 2, each conversion is filled only if it matches the next
    // unused argument. In "%d %s %d %d" the first %d meets the string and stays, %s takes pos, and
    // the last two take 3 and 2. Widths, %ls, %n and the other conversions are never filled.
    const struct {
        const char* format;
        const char* out;
    } rows[] = {
        {"%s has %d of %d", "pos has 3 of 2"},
        {"%d %s %d %d", "%d pos 3 2"},        // a "%d" where the text is due stays
        {"%s %s %d", "pos %s 3"},             // so does a second "%s"
        {"%s %d %d %d %s", "pos 3 2 %d %s"},  // surplus conversions
        {"%n%x%p%%%5d%ls", "%n%x%p%%%5d%ls"},
        {"100%", "100%"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VETLib::FormatInterfaceText(row.format, {"pos", 3LL, 2LL}), row.out)
            << row.format;
    // Inserted text is not scanned again: the "%d%s" put in by the first %s stays as written, and
    // the second %s has no argument left.
    EXPECT_EQ(VETLib::FormatInterfaceText("%s|%s", {"%d%s"}), "%d%s|%s");
}

TEST_F(Rules, TableOrderAndKinds) {
    const char* const names[] = {"uniquenames",
                                 "hasvalidtexturefile",
                                 "meshtablehasshadow",
                                 "meshtablehasvisiblemesh",
                                 "validaterunningnumberfonts",
                                 "tracksoundhastarget",
                                 "soundisvalid",
                                 "istracksidetype",
                                 "isnottraincar",
                                 "needcollatemeshes",
                                 "ispositive",
                                 "isnotzero",
                                 "scriptfileexists",
                                 "fileexists",
                                 "range",
                                 "arraysize",
                                 "arraymaxsize",
                                 "notownparent",
                                 "mustbeownparent",
                                 "mustbeinlightcontainer",
                                 "mustbepaired"};
    // The first 7 entries carry only a container rule and the other 14 only a tag rule. Each Find
    // function looks up its own kind only, so a name of the other kind gives null.
    const auto& table = VETLib::ValidationRuleTable();
    ASSERT_EQ(table.size(), std::size(names));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].name.c_str(), names[i]);
        EXPECT_EQ(table[i].container != nullptr, i < 7) << names[i];
        EXPECT_EQ(table[i].tag != nullptr, i >= 7) << names[i];
    }
    EXPECT_EQ(VETLib::ContainerRuleTable().size(), 7u);
    EXPECT_EQ(VETLib::FindTagRule(Nimb::PString("uniquenames")), nullptr);
    EXPECT_EQ(VETLib::FindContainerRule(Nimb::PString("range")), nullptr);
}

// The rules that judge the numbers of a value.
TEST_F(Rules, NumberRules) {
    // Rows show the edges. "0.5, 2" holds an empty item read as 0, so isnotzero fails while
    // "0.5,2" passes. ispositive accepts 0. range includes its bounds and takes a missing max as
    // 0. arraysize is skipped at 3.4 and checked at 3.49. A missing size argument or an empty
    // value makes arraysize fail with no record.
    const struct {
        const char* rule;
        const char* value;
        const char* arguments;
        float build;
        bool ok;
        Lines records;
    } rows[] = {
        {"isnotzero", "0.5, 2", "", 3.5f, false, {"E tag:t $vet_val_notzero|TAG_NAME=t"}},
        {"isnotzero", "0.5,2", "", 3.5f, true, {}},
        {"isnotzero", "", "", 3.5f, false, {"E tag:t $vet_val_emptyfield|TAG_NAME=t"}},
        {"isnotzero", "0 0 0", "", 3.5f, false, {"E tag:t $vet_val_notzero|TAG_NAME=t"}},
        {"ispositive", "0", "", 3.5f, true, {}},
        {"ispositive", "-1 4", "", 3.5f, false, {"E tag:t $vet_val_notpositive|TAG_NAME=t"}},
        {"ispositive", "-1 -4", "", 3.5f, false, {"E tag:t $vet_val_notpositive|TAG_NAME=t"}},
        {"ispositive", "", "", 3.5f, false, {"E tag:t $vet_val_emptyfield|TAG_NAME=t"}},
        {"range", "0 10", "min 0\nmax 10\n", 3.5f, true, {}},
        {"range",
         "11",
         "min 0\nmax 10\n",
         3.5f,
         false,
         {"E tag:t $vet_val_notwithinrange|TAG_NAME=t|MIN=0.00|MAX=10.00"}},
        {"range",
         "-0.5",
         "min 0\nmax 10\n",
         3.5f,
         false,
         {"E tag:t $vet_val_notwithinrange|TAG_NAME=t|MIN=0.00|MAX=10.00"}},
        {"range",
         "2",
         "min 1\n",
         3.5f,
         false,
         {"E tag:t $vet_val_notwithinrange|TAG_NAME=t|MIN=1.00|MAX=0.00"}},
        {"range", "10.1", "min 0\nmax 10.1\n", 3.5f, true, {}},
        {"range", "", "min 0\n", 3.5f, false, {"E tag:t $vet_val_emptyfield|TAG_NAME=t"}},
        {"arraysize", "1,2,3", "size 3\n", 3.5f, true, {}},
        {"arraysize",
         "1,2",
         "size 3\n",
         3.5f,
         false,
         {"E tag:t $vet_val_arraywrongsize|TAG_NAME=t|NUM_0=3|NUM_1=2"}},
        {"arraysize", "1,2", "size 3\n", 3.4f, true, {}},
        {"arraysize",
         "1,2",
         "size 3\n",
         3.49f,
         false,
         {"E tag:t $vet_val_arraywrongsize|TAG_NAME=t|NUM_0=3|NUM_1=2"}},
        {"arraysize", "1,2", "", 3.5f, false, {}},
        {"arraysize", "", "size 3\n", 3.5f, false, {}},
        {"arraymaxsize", "1,2", "size 2\n", 3.5f, true, {}},
        {"arraymaxsize", "1", "size 2\n", 3.5f, true, {}},
        {"arraymaxsize",
         "1,2,3",
         "size 2\n",
         3.5f,
         false,
         {"E tag:t beyondmax t holds at most 2, not 3; %n%x%%"}},
        {"arraymaxsize", "1,2,3", "size 2\n", 3.4f, true, {}},
        {"arraymaxsize", "1,2,3", "", 3.5f, false, {}},
    };
    for (const auto& row : rows) {
        const std::string name = std::string(row.rule) + " \"" + row.value + "\" " + row.arguments;
        // Each row gets a fresh tag t on the root, cleared at the end, so no row sees an earlier
        // row's tag.
        SetBuild(row.build);
        VETLib::Tag& tag = AddTag(*root_, "t", row.value);
        EXPECT_EQ(RunTagRule(row.rule, tag, row.arguments), row.ok) << name;
        // arraymaxsize reports through its '=' text: %s takes the tag name, the two %d take 2 and
        // 3, and %n%x%% stay as written.
        EXPECT_EQ(Records(), row.records) << name;
        root_->tags.clear();
    }
}

TEST_F(Rules, NeighbourTagRules) {
    VETLib::Container& mesh = AddChild(*root_, "mesh");
    VETLib::Tag& own = AddTag(mesh, "mesh", "x");
    VETLib::Tag& other = AddTag(mesh, "other", "x");
    // A tag named like its owner container fails; the record is owned by that tag.
    EXPECT_FALSE(RunTagRule("notownparent", own));
    EXPECT_TRUE(RunTagRule("notownparent", other));
    EXPECT_EQ(Records(), Lines{"E tag:mesh $vet_val_notownparent"});

    // needcollatemeshes passes only once a collate-meshes tag sits beside the checked tag; the
    // failed call's record names both tags.
    EXPECT_FALSE(RunTagRule("needcollatemeshes", other));
    AddTag(mesh, "collate-meshes", "1");
    EXPECT_TRUE(RunTagRule("needcollatemeshes", other));
    EXPECT_EQ(Records(),
              Lines{"E tag:other $vet_val_nocollatemeshes|TAG_0=other|TAG_1=collate-meshes"});

    // The kind is read from the owner's tag data; the finding has no owner.
    EXPECT_TRUE(RunTagRule("isnottraincar", other));
    // The kind comes from this tag data, not from a tag in mesh.tags.
    mesh.SetTagContainer(Parse("kind \"traincar\"\n"));
    EXPECT_FALSE(RunTagRule("isnottraincar", other));
    EXPECT_EQ(Records(), Lines{"E - $vet_val_not_type|TAG_NAME=other|KIND=traincar"});

    // Without a type tag, the record goes to the checked tag. With type "scenery" it goes to the
    // type tag, and "trackside" passes. Both failures appear in call order in the next Records.
    EXPECT_FALSE(RunTagRule("istracksidetype", other));
    VETLib::Tag& type = AddTag(mesh, "type", "scenery");
    EXPECT_FALSE(RunTagRule("istracksidetype", other));
    type.value = "trackside";
    EXPECT_TRUE(RunTagRule("istracksidetype", other));
    EXPECT_EQ(Records(),
              (Lines{"E tag:other $vet_val_notype|TAG_0=other|TAG_1=type|KIND=trackside",
                     "E tag:type $vet_val_wrongtype|TAG_0=type|KIND=trackside|TAG_1=other"}));
}

TEST_F(Rules, MustBePaired) {
    // Argument 0 names the checked tag and argument 1 its partner; a value of 0 needs no partner,
    // while 2 does.
    const char arguments[] = "0 \"initial-count\"\n1 \"queue\"\n";
    VETLib::Tag& count = AddTag(*root_, "initial-count", "0");
    EXPECT_TRUE(RunTagRule("mustbepaired", count, arguments));
    count.value = "2";
    EXPECT_FALSE(RunTagRule("mustbepaired", count, arguments));
    EXPECT_EQ(Records(),
              Lines{"E tag:initial-count $vet_val_mustbepaired|TAG_0=initial-count|TAG_1=queue"});
    VETLib::Tag& lone = AddTag(*root_, "lone", "1");
    // A tag named in neither argument gets one record for each direction, b before a.
    EXPECT_FALSE(RunTagRule("mustbepaired", lone, "0 \"a\"\n1 \"b\"\n"));
    EXPECT_EQ(Records(), (Lines{"E tag:lone $vet_val_mustbepaired|TAG_0=b|TAG_1=a",
                                "E tag:lone $vet_val_mustbepaired|TAG_0=a|TAG_1=b"}));
    AddTag(*root_, "queue", "q");
    // With a queue tag on the same container, the pair is complete.
    EXPECT_TRUE(RunTagRule("mustbepaired", count, arguments));
    EXPECT_TRUE(Records().empty());
}

// The lights live two levels above the tag's owner: root > effects > corona.
TEST_F(Rules, MustBeInLightContainer) {
    VETLib::Container& corona = AddChild(AddChild(*root_, "effects"), "corona");
    VETLib::Tag& tag = AddTag(corona, "light", "1, 3");
    EXPECT_FALSE(RunTagRule("mustbeinlightcontainer", tag));
    EXPECT_EQ(Records(), Lines{"E tag:light $vet_val_musthavealightcontainer"});
    VETLib::Container& lights = AddChild(*root_, "lights");
    AddChild(lights, "0");
    AddChild(lights, "1");
    // "1, 3" splits into 1, 0 and 3.
    EXPECT_FALSE(RunTagRule("mustbeinlightcontainer", tag));
    EXPECT_EQ(Records(), Lines{"E tag:light $vet_val_mustbeinlightcontainer|NUM=3"});
    // A number too big for an int is clamped to 2147483647 and reported as missing; the 1 after it
    // exists.
    tag.value = "99999999999999999999 1";
    EXPECT_FALSE(RunTagRule("mustbeinlightcontainer", tag));
    EXPECT_EQ(Records(), Lines{"E tag:light $vet_val_mustbeinlightcontainer|NUM=2147483647"});
    // Lights 0 and 1 both exist, so the rule passes.
    tag.value = "0,1";
    EXPECT_TRUE(RunTagRule("mustbeinlightcontainer", tag));
}

TEST_F(Rules, MustBeOwnParent) {
    // The engine is attached so that the DataManager can load the mesh file written next, a mesh
    // with the points a.light and a.door.
    engine_.emplace().Attach(VETLib::DataManager::Instance());
    checker_test::WriteBytes(asset_ + "/Mesh/body.im",
                             checker_test::ImWithPoints({"a.light", "a.door"}));
    VETLib::Container& body = AddChild(*root_, "body");
    // The lamp sits two levels below body, the container that gets the mesh.
    VETLib::Container& attachment = AddChild(AddChild(body, "effects"), "lamp");
    VETLib::Tag& tag = AddTag(attachment, "att", "a.door");
    EXPECT_FALSE(RunTagRule("mustbeownparent", tag));  // no mesh: silently false
    EXPECT_TRUE(Records().empty());
    // Loading the mesh for body is what lets the rule find a.door.
    ASSERT_NE(VETLib::DataManager::Instance().LoadMeshForContainer("Mesh/body.im", &body), nullptr);
    EXPECT_TRUE(RunTagRule("mustbeownparent", tag));
    // Point names are compared with case, unlike file names: a.Door fails, and the record names
    // the mesh path.
    tag.value = "a.Door";
    EXPECT_FALSE(RunTagRule("mustbeownparent", tag));
    EXPECT_EQ(Records(), Lines{"E tag:att $vet_val_mustbeownparent|ATT=a.Door|MESH=Mesh/body.im"});
}

// Files named by a config are found without regard to case inside the asset
// folder; a name that could leave it is missing and never looked up.
TEST_F(Rules, FileExists) {
    WriteFile("Sub/Horn.WAV");
    WriteFile("sound/bell.wav");
    std::ofstream(top_.path() + "/outside.wav") << "x";
    const std::string outside = top_.path() + "/outside.wav";
    // Sub/Horn.WAV is found as sub/horn.wav and with backslashes. A missing file is an error at
    // 3.5 and 3.4 but a warning at 3.3, and an empty value fails with no record. In a map, a tag
    // inside a sound container also finds sound/bell.wav; scenery or another container does not.
    // Every path leading outside the asset folder, relative or absolute, is reported missing.
    const struct {
        const char* owner;
        const char* type;
        std::string value;
        float build;
        bool ok;
        const char* severity;
    } rows[] = {
        {"root", "", "sub/horn.wav", 3.5f, true, nullptr},
        {"root", "", "Sub\\HORN.wav", 3.5f, true, nullptr},
        {"root", "", "gone.wav", 3.5f, false, "E"},
        {"root", "", "gone.wav", 3.4f, false, "E"},
        {"root", "", "gone.wav", 3.3f, false, "W"},
        {"root", "", "", 3.5f, false, nullptr},
        {"sound", "map", "bell.wav", 3.5f, true, nullptr},
        {"sound", "scenery", "bell.wav", 3.5f, false, "E"},
        {"other", "map", "bell.wav", 3.5f, false, "E"},
        {"root", "", "../outside.wav", 3.5f, false, "E"},
        {"root", "", "Sub/../../outside.wav", 3.5f, false, "E"},
        {"root", "", outside, 3.5f, false, "E"},
        {"sound", "map", "../../outside.wav", 3.5f, false, "E"},
    };
    for (const auto& row : rows) {
        const std::string name = std::string(row.owner) + " " + row.value;
        SetBuild(row.build);
        // The root's type is reset on every row; it is empty for most.
        root_->SetTagContainer(Parse((std::string("type \"") + row.type + "\"\n").c_str()));
        VETLib::Container& owner =
            std::strcmp(row.owner, "root") == 0 ? *root_ : AddChild(*root_, row.owner);
        VETLib::Tag& tag = AddTag(owner, "file", row.value.c_str());
        EXPECT_EQ(RunTagRule("fileexists", tag), row.ok) << name;
        Lines expected;
        if (row.severity)
            expected.push_back(std::string(row.severity) +
                               " tag:file $vet_val_file_dne|FILE=" + row.value);
        EXPECT_EQ(Records(), expected) << name;
        // Cleared so that each row adds its owner afresh along with only its own file tag.
        root_->children.clear();
        root_->tags.clear();
    }
}

TEST_F(Rules, ScriptFileExists) {
    WriteFile("Scripts/Crane.GSE");
    WriteFile("plain.gs");
    WriteFile("inside.gs");
    std::ofstream(top_.path() + "/outside.gs") << "x";
    // A .gs name or a bare name matches the compiled Crane.GSE, whatever its case. A leading slash
    // marks a global script that passes unchecked. A leading backslash or a drive makes an
    // absolute path that fails, as does any path leaving the asset folder.
    const struct {
        std::string value;
        bool ok;
    } rows[] = {
        {"scripts/crane.gs", true},  // the compiled ".gse" first
        {"scripts/crane", true},
        {"plain.gs", true},
        {"PLAIN", true},
        {"/global/script", true},  // a global script: never looked up
        {"", false},
        {"missing.gs", false},
        {"../outside.gs", false},
        {"inside.gs", true},
        {"\\inside.gs", false},  // absolute: not joined to the asset folder
        {"Scripts/../../outside", false},
        {"C:\\inside.gs", false},
    };
    for (const auto& row : rows) {
        VETLib::Tag& tag = AddTag(*root_, "script", row.value.c_str());
        EXPECT_EQ(RunTagRule("scriptfileexists", tag), row.ok) << row.value;
        Lines expected;
        // An empty value fails without a record.
        if (!row.ok && !row.value.empty())
            expected.push_back("E tag:script $vet_val_scriptfiledne|FILE=" + row.value);
        EXPECT_EQ(Records(), expected) << row.value;
        root_->tags.clear();
    }
}

TEST_F(Rules, HasValidTextureFile) {
    WriteFile("Wood.TGA");
    WriteFile("Maps/Stone.texture");
    WriteFile("brick.texture.txt");
    const std::string outside = top_.path() + "/outside.texture";
    std::ofstream(outside) << "x";
    // Only the root's texture or asset-filename tag is judged; texture2 is added on every row and
    // never reported. Wood.TGA is an error that fails from 3.5 and a warning that passes at 3.4,
    // while pine.bmp fails even at 3.4. maps/stone.png passes with Maps/Stone.texture in the
    // folder, and Brick matches brick.texture.txt. With neither tag, the record has no owner.
    const struct {
        const char* tag;
        std::string value;
        float build;
        bool ok;
        Lines records;
    } rows[] = {
        {"texture",
         "Wood.TGA",
         3.5f,
         false,
         {"E tag:texture $vet_val_texturefilewrongformat|FILE=Wood.TGA"}},
        {"texture",
         "Wood.TGA",
         3.4f,
         true,
         {"W tag:texture $vet_val_texturefilewrongformat|FILE=Wood.TGA"}},
        {"texture",
         "pine.bmp",
         3.4f,
         false,
         {"E tag:texture $vet_val_texturefilewrongformat|FILE=pine.bmp"}},
        {"texture", "maps/stone.png", 3.5f, true, {}},
        {"asset-filename", "Brick", 3.5f, true, {}},
        {"texture",
         "gone.texture",
         3.5f,
         false,
         {"E tag:texture $vet_val_texturefiledne|FILE=gone.texture"}},
        {"texture",
         "../outside.texture",
         3.5f,
         false,
         {"E tag:texture $vet_val_texturefiledne|FILE=../outside.texture"}},
        {"image", "Wood.TGA", 3.5f, false, {"E - $vet_val_texturefilenotspecified"}},
    };
    for (const auto& row : rows) {
        SetBuild(row.build);
        AddTag(*root_, "name", "x");
        AddTag(*root_, row.tag, row.value.c_str());
        AddTag(*root_, "texture2", "other.tga");
        EXPECT_EQ(RunContainerRule("hasvalidtexturefile", *root_), row.ok) << row.value;
        EXPECT_EQ(Records(), row.records) << row.value;
        root_->tags.clear();
    }
}

// A packed asset's files are not looked at: its scripts and textures pass.
TEST_F(Rules, PackedAssetPasses) {
    const std::string install = top_.path() + "/install";
    fs::create_directories(install + "/UserData");
    // UserData under this install path is where the packed file is looked for.
    StoreInstallPath(Nimb::File::Path(install.c_str()));
    VETLib::DataManager::Instance().OpenAssetFolder(Nimb::PString("local"), asset_);
    AddTag(*root_, "texture", "gone.texture");
    VETLib::Tag& script = AddTag(*root_, "script", "gone.gs");
    // Before local.na exists, both rules look at the files and fail, with one record each.
    EXPECT_FALSE(RunContainerRule("hasvalidtexturefile", *root_));
    EXPECT_FALSE(RunTagRule("scriptfileexists", script));
    EXPECT_EQ(Records().size(), 2u);
    // With UserData/local.na present, the asset named local counts as packed, and both rules pass
    // without a record.
    std::ofstream(install + "/UserData/local.na") << "x";
    EXPECT_TRUE(RunContainerRule("hasvalidtexturefile", *root_));
    EXPECT_TRUE(RunTagRule("scriptfileexists", script));
    EXPECT_TRUE(Records().empty());
    // Cleared so later tests see no install path.
    StoreInstallPath(Nimb::File::Path());
}

// Each element is compared with every later one; the collector drops the
// second identical report for the third element. Reports follow the pairs'
// order, earlier first element first: name0-name3 and name0-name4 come
// before b1-b2, though b2 stands before name3.
TEST_F(Rules, UniqueNames) {
    // An empty root has nothing to compare.
    EXPECT_TRUE(RunContainerRule("uniquenames", *root_));
    for (int i = 0; i < 3; ++i)
        AddChild(*root_, "light");
    AddChild(*root_, "other");
    for (const char* name : {"name", "b", "b", "name", "name"})
        AddTag(*root_, name, "x");
    // The later duplicates get their own labels, so each record shows which element it names; a
    // pair's report goes to its later element.
    names_[root_->children[2]->ownerId] = "container:light#3";
    names_[root_->tags[2]->ownerId] = "tag:b#2";
    names_[root_->tags[3]->ownerId] = "tag:name#2";
    names_[root_->tags[4]->ownerId] = "tag:name#3";
    EXPECT_FALSE(RunContainerRule("uniquenames", *root_));
    // Containers are reported before tags. Light pair 1-2 repeats the record for light#3 and name
    // pair 3-4 repeats the one for name#3; both repeats are dropped.
    EXPECT_EQ(
        Records(),
        (Lines{"E container:light $vet_val_duplicatecontainername|TAG_NAME=light|CONT_NAME=root",
               "E container:light#3 "
               "$vet_val_duplicatecontainername|TAG_NAME=light|CONT_NAME=root",
               "E tag:name#2 $vet_val_duplicatetagname|TAG_NAME=name|CONT_NAME=root",
               "E tag:name#3 $vet_val_duplicatetagname|TAG_NAME=name|CONT_NAME=root",
               "E tag:b#2 $vet_val_duplicatetagname|TAG_NAME=b|CONT_NAME=root"}));
}

TEST_F(Rules, MeshTable) {
    // Without a mesh-table, both rules pass.
    EXPECT_TRUE(RunContainerRule("meshtablehasvisiblemesh", *root_));
    EXPECT_TRUE(RunContainerRule("meshtablehasshadow", *root_));
    VETLib::Container& table = AddChild(*root_, "mesh-table");
    VETLib::Container& body = AddChild(table, "body");
    VETLib::Container& hidden = AddChild(table, "hidden");
    AddTag(hidden, "auto-create", "0");
    // Neither body, which has no auto-create tag, nor hidden, with auto-create 0, counts as
    // visible, and no child is named shadow. Both rules warn and return false.
    EXPECT_FALSE(RunContainerRule("meshtablehasvisiblemesh", *root_));
    EXPECT_FALSE(RunContainerRule("meshtablehasshadow", *root_));
    EXPECT_EQ(Records(), (Lines{"W container:root $vet_val_no_visible_mesh",
                                "W container:root $vet_val_shadow_missing"}));
    // Only the root is judged.
    EXPECT_TRUE(RunContainerRule("meshtablehasvisiblemesh", table));
    // auto-create 1 on body makes a visible mesh, and a child named shadow satisfies the shadow
    // rule.
    AddTag(body, "auto-create", "1");
    AddChild(table, "shadow");
    EXPECT_TRUE(RunContainerRule("meshtablehasvisiblemesh", *root_));
    EXPECT_TRUE(RunContainerRule("meshtablehasshadow", *root_));
    EXPECT_TRUE(Records().empty());
}

TEST_F(Rules, RunningNumberFonts) {
    // The ten digit files of each font: alphanumber_0.tga and so on for a single font, otherwise
    // alphanumber_0a.tga, alphanumber_0b.tga and so on, with one letter per font.
    auto fontFiles = [&](int fonts) {
        Lines files;
        for (int font = 0; font < fonts; ++font)
            for (int digit = 0; digit < 10; ++digit)
                files.push_back("alphanumber_" + std::to_string(digit) +
                                (fonts == 1 ? "" : std::string(1, char('a' + font))) + ".tga");
        return files;
    };
    auto missing = [](const Lines& files) {
        Lines lines;
        for (const std::string& file : files)
            lines.push_back(
                "E container:root $vet_val_missing_font_file|DIR=num_alpha_numbers|FILE=" + file);
        return lines;
    };
    const char config[] = "fonts %d\nfonts-path \"num\"\n";
    // Sets fonts and fonts-path on the root, then the build, and runs the rule.
    auto run = [&](int fonts, float build) {
        char text[64];
        std::snprintf(text, sizeof text, config, fonts);
        root_->SetTagContainer(Parse(text));
        SetBuild(build);
        return RunContainerRule("validaterunningnumberfonts", *root_);
    };

    EXPECT_TRUE(run(2, 3.5f));  // checked from 3.59
    // A count of 0 passes with no record, even at 3.6.
    EXPECT_TRUE(run(0, 3.6f));
    EXPECT_TRUE(Records().empty());
    EXPECT_FALSE(run(2, 3.59f));
    // The folder looked for is fonts-path followed by _alpha_numbers.
    EXPECT_EQ(Records(), Lines{"E container:root $vet_val_missing_font_dir|DIR=num_alpha_numbers"});
    // The folder is found whatever its case once it exists; the rule then reports each missing
    // file instead.
    fs::create_directory(asset_ + "/Num_Alpha_Numbers");
    EXPECT_FALSE(run(2, 3.59f));
    EXPECT_EQ(Records(), missing(fontFiles(2)));
    EXPECT_FALSE(run(1, 3.59f));
    EXPECT_EQ(Records(), missing(fontFiles(1)));
    for (const std::string& file : fontFiles(2))
        WriteFile("Num_Alpha_Numbers/" + file);
    EXPECT_TRUE(run(2, 3.59f));
    // The two lettered fonts exist, but a single font expects the unlettered names.
    EXPECT_FALSE(run(1, 3.59f));
    EXPECT_EQ(Records(), missing(fontFiles(1)));
    // More than five fonts warn; a negative count checks the 26 lettered fonts.
    EXPECT_FALSE(run(-1, 3.59f));
    Lines expected = {"W container:root $vet_val_too_many_fonts"};
    Lines lettered = missing(fontFiles(26));
    // Fonts a and b are present, so the 20 records for their files are left out and the other 240
    // follow the warning.
    expected.insert(expected.end(), lettered.begin() + 20, lettered.end());
    EXPECT_EQ(Records(), expected);
    // Not the root: nothing to check.
    VETLib::Container& child = AddChild(*root_, "child");
    // Nine fonts, which would warn on the root, pass here.
    child.SetTagContainer(Parse("fonts 9\n"));
    EXPECT_TRUE(RunContainerRule("validaterunningnumberfonts", child));
    EXPECT_TRUE(Records().empty());
}

TEST_F(Rules, SoundRules) {
    VETLib::Container& sound = AddChild(*root_, "sound");
    // A sound with neither track nor bogey warns but still passes.
    EXPECT_TRUE(RunContainerRule("tracksoundhastarget", sound));
    EXPECT_EQ(Records(), Lines{"W container:sound $vet_val_tracksound_notarget|NAME=sound"});
    AddTag(sound, "track", "");
    AddTag(sound, "bogey", "front");
    EXPECT_TRUE(RunContainerRule("tracksoundhastarget", sound));
    EXPECT_TRUE(Records().empty());

    // The text is both a printf format and a "$(TAG_NAME)" template.
    AddTag(sound, "ambient", "0");
    SetBuild(3.4f);
    // ambient 0 without a distance tag fails at 3.4.
    EXPECT_FALSE(RunContainerRule("soundisvalid", sound));
    SetBuild(3.3f);
    EXPECT_TRUE(RunContainerRule("soundisvalid", sound));
    // $(TAG_NAME) and %s both become distance, while %d stays as written.
    EXPECT_EQ(Records(), Lines{"E container:sound missingtag distance (distance) %d"});
    sound.tags.clear();
    SetBuild(3.3f);
    // With no ambient tag at 3.3, the same text is only a warning.
    EXPECT_TRUE(RunContainerRule("soundisvalid", sound));
    EXPECT_EQ(Records(), Lines{"W container:sound missingtag distance (distance) %d"});
    SetBuild(3.5f);
    AddTag(sound, "ambient", "1");
    // ambient 1 needs no distance, and a distance tag on its own passes as well.
    EXPECT_TRUE(RunContainerRule("soundisvalid", sound));
    sound.tags.clear();
    AddTag(sound, "distance", "5");
    EXPECT_TRUE(RunContainerRule("soundisvalid", sound));
    EXPECT_TRUE(Records().empty());
}

TEST_F(Rules, WarnNullKUID) {
    const struct {
        const char* owner;
        const char* value;
        bool warns;
    } rows[] = {
        {"root", "<kuid:1:2>", false},       {"root", "<NULL>", true},
        {"root", "garbage", true},           {"root", "", true},
        {"obsolete-table", "<NULL>", false},
    };
    for (const auto& row : rows) {
        VETLib::Container& owner =
            std::strcmp(row.owner, "root") == 0 ? *root_ : AddChild(*root_, row.owner);
        VETLib::Tag& tag = AddTag(owner, "asset", row.value);
        // WarnNullKUID returns true on every row; it warns for <NULL>, unreadable or empty values,
        // but not for a kuid and not inside an obsolete-table container.
        EXPECT_TRUE(tag.WarnNullKUID()) << row.value;
        EXPECT_EQ(Records(),
                  row.warns ? Lines{"W tag:asset $vet_val_nullkuidwarn|TAG_NAME=asset"} : Lines{})
            << row.value;
        root_->tags.clear();
        // Both are cleared so the next row starts from a bare root.
        root_->children.clear();
    }
}

// Rules reach a tag and a container through their definitions and run, all
// of them, through the two runners.
TEST_F(Rules, RunnersFromDefinitions) {
    VETLib::Tag& tag = AddTag(*root_, "speed", "-1");
    // Of the three rules in the block, only ispositive and range are tag rules, so two functions
    // are kept; range reads min and max from its nested block.
    tag.ReadValidationRules(
        Parse("validation\n{\n  ispositive 1\n  range\n  {\n    min 0\n"
              "    max 5\n  }\n  uniquenames 1\n}\n"));
    ASSERT_EQ(tag.ruleFunctions.size(), 2u);
    // Both rules run even after the first fails, giving two records in order.
    EXPECT_FALSE(VETLib::RunTagRules(tag));
    EXPECT_EQ(Records(), (Lines{"E tag:speed $vet_val_notpositive|TAG_NAME=speed",
                                "E tag:speed $vet_val_notwithinrange|TAG_NAME=speed|MIN=0.00|"
                                "MAX=5.00"}));
    tag.value = "3";
    EXPECT_TRUE(VETLib::RunTagRules(tag));

    // Here isnotzero is the one left out: it is a tag rule among container rules.
    root_->AddContainerRules(
        Parse("validation\n{\n  tracksoundhastarget 1\n  uniquenames 1\n  isnotzero 1\n}\n"),
        *root_);
    ASSERT_EQ(root_->ruleFunctions.size(), 2u);
    AddTag(*root_, "speed", "4");
    // The second speed tag fails uniquenames, and the warning from tracksoundhastarget comes
    // first, in definition order.
    EXPECT_FALSE(root_->RunContainerRules());
    EXPECT_EQ(Records(),
              (Lines{"W container:root $vet_val_tracksound_notarget|NAME=root",
                     "E tag:speed $vet_val_duplicatetagname|TAG_NAME=speed|CONT_NAME=root"}));
}

}  // namespace
