// The container check seen from outside: the container_probe helper runs the
// check of one asset against the VETData fixture and prints the model, the
// collector's records, the export and the program log; each test looks for
// the lines its case must (and must not) produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tags/text_format.h"
#include "tests/validation/checker_test_support.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace fs = std::filesystem;

namespace {

// Runs the container_probe program as a child process on an asset folder and the validation
// VETData fixture, keeping its output as lines. The lines show the model (container and tag lines
// with type, value, saving name and index), collector records with severity, target and key
// fields, out lines for the export and log lines for the program log. Table tests write a config
// into a temporary folder through ConfigCase, probe it and require listed lines to be present or
// absent, with runs of spaces squeezed. ContainerInProcess instead creates the DataManager on a
// private VETData copy and calls Container::Validate and Export directly, for soups the text
// reader could not produce.
const std::string kDefinitions = std::string(VELMAR_TEST_DATA) + "/validation/VETData";
const std::string kAssets = std::string(VELMAR_TEST_DATA) + "/validation/assets";

// code stays -1 when the child could not start, was not waited for or did not exit normally, so a
// test asserting code 0 fails and prints whatever was captured.
struct ProbeOutput {
    int code = -1;
    std::vector<std::string> lines;

    // Compared with runs of inner blanks (the text writer's columns) squeezed.
    bool Has(const std::string& line) const {
        // For example, out flag followed by many spaces and 0 matches out flag 0 with one space,
        // while the leading indentation must match exactly, so nesting depth still counts.
        const std::string want = Squeeze(line);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& got) { return Squeeze(got) == want; });
    }
    // Keeps the leading blanks unchanged, copies the rest dropping any blank that follows a blank,
    // then strips trailing blanks; a line of only blanks is returned as it is.
    static std::string Squeeze(const std::string& text) {
        size_t start = text.find_first_not_of(' ');
        if (start == std::string::npos)
            return text;
        std::string out = text.substr(0, start);
        for (size_t i = start; i < text.size(); ++i)
            if (text[i] != ' ' || out.back() != ' ')
                out += text[i];
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }
    // Counts lines containing part, not occurrences: a line holding part twice counts once.
    size_t Count(const std::string& part) const {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    // Position of the first line that, trimmed of leading blanks, is line.
    long IndexOf(const std::string& line) const {
        // Compares exactly after the leading blanks, with no squeezing, and returns -1 when no
        // line matches.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].substr(lines[i].find_first_not_of(' ')) == line)
                return long(i);
        return -1;
    }
    std::string Text() const {
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
};

// Drains all output until ReadOutput returns zero or less before waiting, so a child filling the
// pipe can finish; it then waits with no timeout and splits what it read on newlines.
ProbeOutput Probe(const std::string& assetFolder) {
    ProbeOutput result;
    std::vector<std::string> args{VELMAR_TEST_BIN_DIR "/container_probe", kDefinitions,
                                  assetFolder};
    platform::ProcessStartOptions start;
    start.captureOutput = true;
    platform::Process child;
    if (!platform::StartProcess(args, start, child))
        return result;
    std::string out;
    char buffer[4096];
    long n;
    while ((n = child.ReadOutput(buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    platform::ProcessStatus status;
    if (!child.Wait(-1, &status) || !status.exited)
        return result;
    result.code = status.code;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        result.lines.push_back(line);
    return result;
}

// Probes a config written into a fresh asset folder.
class ConfigCase {
public:
    // Only config.txt is written; tests add any other files through path() before calling Run.
    explicit ConfigCase(const std::string& config) {
        std::ofstream(folder_.path() + "/config.txt") << config;
    }
    ProbeOutput Run() const { return Probe(folder_.path()); }
    const std::string& path() const { return folder_.path(); }

private:
    checker_test::TempFolder folder_;
};

// Config("track", "2.9") gives the kind line and then velmar-build 2.9; a null build leaves out
// the build line, and rest is appended unchanged.
std::string Config(const std::string& kind, const char* build, const std::string& rest = "") {
    std::string text = "kind \"" + kind + "\"\n";
    if (build)
        text += std::string("velmar-build ") + build + "\n";
    return text + rest;
}

// The warning naming the lowest accepted build, 2.9; the rows expect it below that build and when
// no build is given.
const char kObsoleteAsset[] = "record W - $vet_obsolete_asset|LOWEST_VELMARBUILD=2.9";

// Rows trace kind selection: track at 2.89 becomes obsolete-track with the warning and build 289,
// at 2.9 stays track; chunky_mesh selects chunky-track; a bridge height of -0.0005 gives
// double-track, -0.002 bridge and 0.002 tunnel.
TEST(ContainerCheck, BuildKindSelectionAndRootEntry) {
    const struct {
        const char* name;
        std::string config;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {"track 2.89",
         Config("track", "2.89"),
         {kObsoleteAsset, "container obsolete-track type=obsolete-track saving= index=0 root",
          "build 289"},
         {}},
        {"track 2.9",
         Config("track", "2.9"),
         {"container track type=track saving= index=0 root", "build 290"},
         {kObsoleteAsset}},
        {"chunky track",
         Config("track", "2.5", "chunky_mesh \"x.im\"\n"),
         {"container chunky-track type=chunky-track saving= index=0 root"},
         {}},
        // No build: checked as 1.3 with the full upgrade, which drops "rem"
        // and stamps the upgraded build.
        {"no build",
         Config("scenery", nullptr, "rem \"note\"\n"),
         {kObsoleteAsset, "build 130", "  tag velmar-build type=0 value=2.9"},
         {"  tag rem type=23 value=note"}},
        {"bridge -0.0005",
         Config("bridge", "3.5", "height -0.0005\n"),
         {"container double-track type=double-track saving= index=0 root"},
         {}},
        {"bridge -0.002",
         Config("bridge", "3.5", "height -0.002\n"),
         {"container bridge type=bridge saving= index=0 root"},
         {}},
        {"bridge 0.002",
         Config("bridge", "3.5", "height 0.002\n"),
         {"container tunnel type=tunnel saving= index=0 root"},
         {}},
        // The selection compares the exact text; the definition lookup lower-cases.
        {"Scenery trackside",
         Config("Scenery", "3.5", "trackside 1\n"),
         {"container Scenery type=Scenery saving= index=0 root"},
         {}},
        {"scenery trackside",
         Config("scenery", "3.5", "trackside 1\n"),
         {"container scenery-trackside type=scenery-trackside saving= index=0 root"},
         {}},
        {"no top-level",
         Config("halfkind", "3.5"),
         {"result 0", "record E - $vet_container_nokindspecification"},
         {}},
        {"unknown kind",
         Config("nosuchkind", "3.5"),
         {"result 0", "record E - $vet_container_nokindspecification"},
         {}},
        {"no kind", "velmar-build 3.5\n", {"result 0", "record E - $vet_container_nokindtag"}, {}},
        {"alias",
         Config("scenery", "3.5", "needed \"x\"\nalias <kuid:1:1>\n"),
         {"result 1", "alias 1", "record W - $vet_container_alias"},
         {}},
    };
    // Every row must exit with code 0 even when the check fails; the check's own outcome is the
    // result line.
    for (const auto& row : rows) {
        ProbeOutput out = ConfigCase(row.config).Run();
        ASSERT_EQ(out.code, 0) << row.name << "\n" << out.Text();
        for (const std::string& line : row.present)
            EXPECT_TRUE(out.Has(line)) << row.name << ": " << line << "\n" << out.Text();
        for (const std::string& line : row.absent)
            EXPECT_FALSE(out.Has(line)) << row.name << ": " << line << "\n" << out.Text();
    }
}

// The fixture asset "full" holds one case of every tag-by-tag and typed rule.
TEST(ContainerCheck, FullAssetModelRecordsAndExport) {
    ProbeOutput out = Probe(kAssets + "/full");
    ASSERT_EQ(out.code, 0) << out.Text();
    const std::string text = out.Text();
    // Lines are compared squeezed, so the export lines' column padding need not match exactly.
    for (const char* line : {
             "result 1",
             // Priority tags first; localised names keep their names.
             "  tag kuid type=16 value=<kuid:100:1>",
             "  tag username type=1 value=Probe",
             "  tag description-de type=1 value=Beschreibung",
             "  tag username-fr type=1 value=Nom",
             // Numbered names fall back to their sequence entry.
             "  tag track12 type=1 value=twelve",
             "  tag ab5 type=1 value=five",
             "  tag a5 type=23 value=five",
             "  tag track123 type=4 value=123",
             "record E tag:a5 $vet_container_nodefinition|TAG_NAME=a5|CONT_NAME=scenery",
             // Typed creation.
             "  tag flag type=5 value=true",
             "record W tag:flag $vet_container_notboolean|TAG_NAME=flag|CONT_NAME=scenery|"
             "TAG_NAME=$(TAG_NAME)|tag_name=$(tag_name)",
             "  tag shape type=14 value=hex;square",
             "  tag pick type=12 value=",
             "      tag kuid type=16 value=<NULL>",
             // Compulsory tags: created with the default and an error; a
             // smoke container with "file" needs no "rate".
             "  tag needed type=1 value=filled",
             "record E tag:needed $vet_container_missingtag|TAG_NAME=needed",
             "record E tag:rate $vet_container_missingtag|TAG_NAME=rate",
             "  container smoke0 type=smoke saving= index=2",
             // Nested containers.
             "record E container:scenery $vet_container_nodefinition|TAG_NAME=.cache|"
             "CONT_NAME=scenery",
             "record E - $vet_container_oldcontainer",
             "record E container:scenery $vet_container_notacontainer|TAG_NAME=bad-value|"
             "TYPE=string",
             "record E container:scenery $vet_container_errorintemplate|KIND=other",
             "record W - $vet_container_obsoletetag|TAG_NAME=old-box|CONT_NAME=scenery",
             "  container attachments type=att-light saving=light index=4",
             "record E tag:category-era-1850s $vet_container_obsoletetag|"
             "TAG_NAME=category-era-1850s|CONT_NAME=scenery",
             // The mesh is looked for under the lower-cased name; a script is not loaded.
             "record E container:scenery $vet_mesh_load_mesh|FILE=meshes/gone.im",
             // Export.
             "out flag                                    0",
             "out shape                                   \"hex;square\"",
             "out light",
             "out     kuid                                <NULL>",
             "record E tag:pick $vet_container_emptycombobox|TAG_NAME=pick|CONT_NAME=scenery",
             "record E tag:name $vet_container_emptystringerr|TAG_NAME=name|CONT_NAME=sound",
         })
        EXPECT_TRUE(out.Has(line)) << line << "\n" << text;
    // The root's kuid tag must be the line right after the root container line, which puts the
    // priority tags ahead of all others.
    EXPECT_EQ(out.IndexOf("tag kuid type=16 value=<kuid:100:1>"),
              out.IndexOf("container scenery type=scenery saving= index=0 root") + 1);
    // One tag for two config tags of one name, and no message about it.
    EXPECT_EQ(out.Count("tag rated "), 1u) << text;
    EXPECT_EQ(out.Count("rated|"), 0u) << text;
    // No finding may name the script file and no mesh load may be tried below scripts, and the
    // smoke container with file but no rate raises nothing naming smoke0.
    EXPECT_EQ(out.Count("Scripts/Main.gs|"), 0u) << text;
    EXPECT_EQ(out.Count("mesh-load <asset>/scripts"), 0u) << text;
    EXPECT_EQ(out.Count("smoke0|"), 0u) << text;
    // The image exists in its own case: no finding.
    EXPECT_EQ(out.Count("Wall.BMP|"), 0u) << text;
    EXPECT_EQ(out.Count("TAG_NAME=image"), 0u) << text;
}

// Each pair of rows sits just below and at the build where a rule starts: needed is a warning
// without its default at 3.4 but a created tag and an error at 3.5; old-box turns obsolete from
// 3.0; an empty sound name is an error from 3.1; the era category is a warning at 2.89 and an
// error from 2.9.
TEST(ContainerCheck, BuildGatedFindings) {
    const struct {
        const char* name;
        std::string config;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {"compulsory 3.5 in 3.4",
         Config("scenery", "3.4"),
         {"record W - $vet_container_missingtag|TAG_NAME=needed"},
         {"  tag needed type=1 value=filled"}},
        {"compulsory 3.5 in 3.5",
         Config("scenery", "3.5"),
         {"  tag needed type=1 value=filled",
          "record E tag:needed $vet_container_missingtag|TAG_NAME=needed"},
         {}},
        {"obsolete-version 3.0 in 2.9",
         Config("scenery", "2.9", "old-box\n{\n}\n"),
         {"  container old-box type=sound saving= index=0"},
         {"record W - $vet_container_obsoletetag|TAG_NAME=old-box|CONT_NAME=scenery"}},
        {"obsolete-version 3.0 in 3.0",
         Config("scenery", "3.0", "old-box\n{\n}\n"),
         {"record W - $vet_container_obsoletetag|TAG_NAME=old-box|CONT_NAME=scenery"},
         {"  container old-box type=sound saving= index=0"}},
        {"empty sound name 3.05",
         Config("scenery", "3.05", "sound\n{\n  name \"\"\n}\n"),
         {"    tag name type=1 value="},
         {"record E tag:name $vet_container_emptystringerr|TAG_NAME=name|CONT_NAME=sound"}},
        {"empty sound name 3.1",
         Config("scenery", "3.1", "sound\n{\n  name \"\"\n}\n"),
         {"record E tag:name $vet_container_emptystringerr|TAG_NAME=name|CONT_NAME=sound"},
         {}},
        {"era 2.89",
         Config("scenery", "2.89", "category-era-1850s \"x\"\n"),
         {"record W tag:category-era-1850s $vet_container_obsoletetag|"
          "TAG_NAME=category-era-1850s|CONT_NAME=scenery"},
         {}},
        {"era 2.9",
         Config("scenery", "2.9", "category-era-1850s \"x\"\n"),
         {"record E tag:category-era-1850s $vet_container_obsoletetag|"
          "TAG_NAME=category-era-1850s|CONT_NAME=scenery"},
         {}},
        // A registered combobox value nobody defined; a root tag has no
        // container path, so its field is removed.
        {"unknown mesh-table name",
         Config("scenery", "3.5", "needed \"x\"\ntable-pick \"body\"\n"),
         {"record E tag:table-pick $vet_container_notavalidpossibility2|TAG_NAME=table-pick|"
          "TAG_VAL=body|CONT_NAME="},
         {}},
        {"child kind selects the container type",
         Config("scenery", "3.5", "attachments\n{\n  kind \"sign\"\n}\n"),
         {"  container attachments type=att-sign saving= index=0"},
         {}},
    };
    // Same loop as the selection table: exit code 0 always, then each listed line present or
    // absent.
    for (const auto& row : rows) {
        ProbeOutput out = ConfigCase(row.config).Run();
        ASSERT_EQ(out.code, 0) << row.name << "\n" << out.Text();
        for (const std::string& line : row.present)
            EXPECT_TRUE(out.Has(line)) << row.name << ": " << line << "\n" << out.Text();
        for (const std::string& line : row.absent)
            EXPECT_FALSE(out.Has(line)) << row.name << ": " << line << "\n" << out.Text();
    }
}

TEST(ContainerCheck, FileReferencesStayInsideTheAssetFolder) {
    // An existing mesh is found without regard to case.
    ProbeOutput found = Probe(kAssets + "/meshcase");
    ASSERT_EQ(found.code, 0) << found.Text();
    // The load line shows the on-disk spelling Meshes/Body.im, and no load finding is filed.
    EXPECT_TRUE(found.Has("mesh-load <asset>/Meshes/Body.im")) << found.Text();
    EXPECT_EQ(found.Count("$vet_mesh_load_mesh"), 0u) << found.Text();

    // Names that leave the folder are never loaded, and reported as not found.
    ConfigCase escape(Config("scenery", "3.5",
                             "needed \"x\"\nmesh \"../../outside/body.im\"\n"
                             "image \"../Textures/Wall.BMP\"\n"));
    // A real Textures/Wall.BMP inside the folder means the not-found record comes from refusing
    // the ../ name, not from the file being missing.
    fs::create_directories(escape.path() + "/Textures");
    std::ofstream(escape.path() + "/Textures/Wall.BMP") << "BM";
    ProbeOutput out = escape.Run();
    ASSERT_EQ(out.code, 0) << out.Text();
    // No mesh-load line at all: the ../../outside mesh is never even tried.
    EXPECT_EQ(out.Count("mesh-load"), 0u) << out.Text();
    EXPECT_TRUE(
        out.Has("record E tag:image $vet_container_filenotfound|TAG_NAME=image|"
                "CONT_NAME=scenery|FILENAME=../Textures/Wall.BMP"))
        << out.Text();

    // An absolute name is refused the same way and reported exactly as written.
    ConfigCase absolute(Config("scenery", "3.5", "needed \"x\"\nimage \"/etc/hostname.bmp\"\n"));
    out = absolute.Run();
    EXPECT_TRUE(
        out.Has("record E tag:image $vet_container_filenotfound|TAG_NAME=image|"
                "CONT_NAME=scenery|FILENAME=/etc/hostname.bmp"))
        << out.Text();

    // Inside the folder, in another case: found.
    ConfigCase inside(Config("scenery", "3.5", "needed \"x\"\nimage \"textures/wall.bmp\"\n"));
    // The same file named textures/wall.bmp in lower case is found, so no filenotfound line
    // appears.
    fs::create_directories(inside.path() + "/Textures");
    std::ofstream(inside.path() + "/Textures/Wall.BMP") << "BM";
    out = inside.Run();
    EXPECT_EQ(out.Count("filenotfound"), 0u) << out.Text();
}

// Attachment names of a mesh table's elements are checked against the mesh
// of the element that "att-parent" names.
TEST(ContainerCheck, AttachmentPointsOfTheParentMesh) {
    // default's mesh is Body.im; lamp and flag name default as their att-parent, while loose names
    // none.
    ConfigCase asset(Config("scenery", "3.5",
                            "needed \"x\"\nmesh-table\n{\n"
                            "  default\n  {\n    mesh \"Body.im\"\n  }\n"
                            "  lamp\n  {\n    att \"a.light1\"\n    att-parent \"default\"\n  }\n"
                            "  flag\n  {\n    att \"a.flag\"\n    att-parent \"default\"\n  }\n"
                            "  loose\n  {\n    att \"a.flag\"\n  }\n}\n"));
    // Two attachment-point names, one a line, in body.im, while the config names Body.im; the load
    // below is expected under the lower-case name.
    std::ofstream(asset.path() + "/body.im") << "a.light0\na.light1\n";
    ProbeOutput out = asset.Run();
    ASSERT_EQ(out.code, 0) << out.Text();
    EXPECT_TRUE(out.Has("mesh-load <asset>/body.im")) << out.Text();
    EXPECT_TRUE(out.Has("    container flag type=mesh-element saving= index=2")) << out.Text();
    // flag asks for a.flag, which body.im lacks, so it is not a valid possibility; lamp's a.light1
    // is present, so nothing names lamp.
    EXPECT_TRUE(
        out.Has("record E tag:att $vet_container_notavalidpossibility|TAG_NAME=att|"
                "CONT_NAME=flag|MESH_NAME=body.im"))
        << out.Text();
    // loose has an att but no att-parent, which is its own error.
    EXPECT_TRUE(out.Has("record E tag:att $vet_container_noattparent|CONT_NAME=loose"))
        << out.Text();
    EXPECT_EQ(out.Count("CONT_NAME=lamp"), 0u) << out.Text();
    // With these errors the export reports failure.
    EXPECT_TRUE(out.Has("export 0")) << out.Text();
}

TEST(ContainerCheck, InheritanceOrderAndCycles) {
    // Templates apply in order: the later one's "colour" replaces the earlier one's.
    ProbeOutput out = ConfigCase(Config("scenery", "3.5", "needed \"x\"\n")).Run();
    // colour is listed with type 1 and rated with type 5, the types the later templates give them.
    EXPECT_TRUE(out.Has("  optional colour type=1")) << out.Text();
    EXPECT_TRUE(out.Has("  optional rated type=5")) << out.Text();

    // loopkind inherits loop-a (-> loop-b -> loop-c -> loop-a) and self-loop.
    out = ConfigCase(Config("loopkind", "3.5")).Run();
    // The loop-a cycle and the self-loop are each logged once, giving exactly two log lines, and
    // the check still succeeds.
    ASSERT_EQ(out.code, 0) << out.Text();
    EXPECT_TRUE(out.Has("result 1")) << out.Text();
    EXPECT_EQ(out.Count("log "), 2u) << out.Text();
    EXPECT_EQ(out.Count("\"loop-a\" inherits itself"), 1u) << out.Text();
    EXPECT_EQ(out.Count("\"self-loop\" inherits itself"), 1u) << out.Text();
}

TEST(ContainerCheck, NestingDepthIsBounded) {
    std::string nested = "needed \"x\"\n";
    // kMaxContainerDepth + 6 holder blocks are opened and then closed; were the limit 16, only 16
    // of the 22 become containers, one log line reports the cut and the check still returns 1.
    const int levels = VETLib::kMaxContainerDepth + 6;
    for (int i = 0; i < levels; ++i)
        nested += "holder\n{\n";
    for (int i = 0; i < levels; ++i)
        nested += "}\n";
    ProbeOutput out = ConfigCase(Config("scenery", "3.5", nested)).Run();
    ASSERT_EQ(out.code, 0) << out.Text();
    EXPECT_TRUE(out.Has("result 1"));
    EXPECT_EQ(out.Count("container holder type=holder"), size_t(VETLib::kMaxContainerDepth));
    EXPECT_EQ(out.Count("log VETLib::Container::CheckTags> containers nested deeper than"), 1u)
        << out.Text();
}

// Every undefined tag of a long config is its own finding, each found once.
TEST(ContainerCheck, ManyUndefinedTagsAreEachReported) {
    std::string tags;
    // 3000 distinct undefined names; each must give exactly one nodefinition record, and
    // undefined2999 followed by its field separator must appear once, so none is dropped or
    // doubled.
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        tags += "undefined" + std::to_string(i) + " 1\n";
    ProbeOutput out = ConfigCase(Config("scenery", "3.5", "needed \"x\"\n" + tags)).Run();
    ASSERT_EQ(out.code, 0) << out.Text();
    EXPECT_EQ(out.Count("$vet_container_nodefinition|TAG_NAME=undefined"), size_t(count));
    EXPECT_EQ(out.Count("$vet_container_nodefinition|TAG_NAME=undefined2999|"), 1u);
}

// In-process: names that the text reader would lower-case on reading.
class ContainerInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = fs::path(folder_.path()) / "VETData";
        checker_test::CopyFixture("validation/VETData", data_.string());
        ASSERT_TRUE(VETLib::DataManager::CreateInstance(data_.string() + "/"));
        // The temporary folder itself is opened as the asset folder, with an empty first argument,
        // before any container is checked.
        VETLib::DataManager::Instance().OpenAssetFolder(Nimb::PString(), folder_.path());
    }
    void TearDown() override { VETLib::DataManager::DestroyInstance(); }

    checker_test::TempFolder folder_;
    fs::path data_;
};

// A soup built in code keeps names the text reader would lower-case: Username must come first
// among root tags with its case kept, the kuid-table becomes the single child, and the export
// writes its entry lower-cased.
TEST_F(ContainerInProcess, PriorityTagsAndFreeNames) {
    Soup config;
    config.EnsureContainer();
    config.SetNamedText("kind", "scenery");
    config.SetNamedFloat("velmar-build", 3.5f);
    config.SetNamedText("needed", "x");
    Soup table;
    table.EnsureContainer();
    table.SetNamedKUID(Nimb::PString("Some-Asset"), KUID(1, 2, 0));
    config.SetNamedSoup("kuid-table", table);
    config.SetNamedText(Nimb::PString("Username"), "Probe");
    VETLib::Container root;
    ASSERT_TRUE(root.Validate(config));
    ASSERT_FALSE(root.tags.empty());
    EXPECT_STREQ(root.tags[0]->name.c_str(), "Username");
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_EQ(root.children[0]->tags.size(), 1u);
    EXPECT_STREQ(root.children[0]->tags[0]->name.c_str(), "Some-Asset");

    Soup output;
    root.Export(output);
    Soup exported = output.GetNamedSoup("kuid-table");
    EXPECT_TRUE(exported.HasNamedTag(Nimb::PString("some-asset")));
    EXPECT_FALSE(exported.HasNamedTag(Nimb::PString("Some-Asset")));
    EXPECT_EQ(exported.GetNamedKUID(Nimb::PString("some-asset"), NULL_KUID), KUID(1, 2, 0));
}

// Comment tags are silent below build 2.5 (the legacy upgrade drops them from
// a config, so they are typed here directly).
TEST_F(ContainerInProcess, CommentTagsBelowBuild25) {
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    // Each build is raised by 0.001 so neither lands exactly on a boundary; comment tags are
    // untyped at both, and findings appear only from 2.5: none at 2.401, one a tag, three in all,
    // at 2.501.
    for (const float build : {2.4f, 2.5f}) {
        // Cleared so the second build does not count the first build's records.
        manager.Errors().Clear();
        manager.SetAssetBuild(build + 0.001f);
        VETLib::Container root;
        root.name = "scenery";
        for (const char* name : {"!", "rem", ";"}) {
            auto tag = root.AddTagDefinition(root, Nimb::PString(name), Soup(), nullptr);
            ASSERT_TRUE(tag);
            EXPECT_EQ(tag->typeCode, VETLib::kTypeUntyped);
            root.AddTag(std::move(tag));  // a tag takes its findings with it
        }
        EXPECT_EQ(manager.Errors().GetRecords().size(), build < 2.45f ? 0u : 3u) << build;
    }
}

}  // namespace

namespace {

// A minimal current config: kind, build 3.5 and needed, the tag that is compulsory from 3.5.
Soup BuildConfig(const char* kind) {
    Soup config;
    config.EnsureContainer();
    config.SetNamedText("kind", kind);
    config.SetNamedFloat("velmar-build", 3.5f);
    config.SetNamedText("needed", "x");
    return config;
}

// Container rules come from the templates in order, a later rule replacing
// an earlier one of the same name; names of no container rule are skipped.
TEST_F(ContainerInProcess, InheritedContainerRules) {
    // Two rules survive from the scenery templates; the second's from argument shows the
    // override-object template's copy replaced an earlier rule of that name.
    VETLib::Container root;
    Soup config = BuildConfig("scenery");
    ASSERT_TRUE(root.Validate(config));
    ASSERT_EQ(root.ruleFunctions.size(), 2u);
    ASSERT_EQ(root.ruleArguments.size(), 2u);
    EXPECT_EQ(root.ruleArguments[1].GetNamedText("from"), "override-object");
    EXPECT_TRUE(root.ruleArguments[0].IsNull());  // soundisvalid has no arguments
    // Both run; soundisvalid fails, the config having no "distance".
    EXPECT_FALSE(root.RunContainerRules());
}

// A chain of templates longer than the limit is followed to the limit.
TEST_F(ContainerInProcess, LongInheritChainIsCut) {
    // Appends to the private container.txt copy a kind deep inheriting d0, each d_i inheriting
    // d_i+1, kMaxInheritDepth + 10 links in all.
    std::ofstream out(data_ / "container.txt", std::ios::app);
    const int length = VETLib::kMaxInheritDepth + 10;
    out << "deep\n{\n  top-level 1\n  inherit\n  {\n    d0 1\n  }\n}\n";
    for (int i = 0; i < length; ++i)
        out << "d" << i << "\n{\n  inherit\n  {\n    d" << i + 1 << " 1\n  }\n}\n";
    out.close();
    VETLib::Container root;
    Soup config = BuildConfig("deep");
    // Validation still succeeds at the cut; were the limit 8, inheritedNames would hold 9 names.
    EXPECT_TRUE(root.Validate(config));
    // The names met: the chain to the limit and the one refused there.
    EXPECT_EQ(root.inheritedNames.size(), size_t(VETLib::kMaxInheritDepth) + 1);
}

}  // namespace
