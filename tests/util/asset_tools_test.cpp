// VelmarUtil's status, validate, installfrompath, keyword, authors and
// importconsists commands against the daemon test peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "foundation/data/kuid.h"
#include "tests/util/package_fixtures.h"
#include "tests/util/tool_run.h"
#include "tests/util/validate_fixture.h"

namespace {

// The closing summary line of a run with no errors. Failing runs end with "OK (1 Errors, 0
// Warnings)" after a line starting "- ".
const std::string kOk = "OK (0 Errors, 0 Warnings)\n";

// A script whose request `code` is answered with the replies in turn; the
// text "handler" leaves one request to the peer's own handler.
std::string Replies(const std::string& code, const std::vector<std::string>& replies) {
    // Each reply becomes a one-element list holding its hex form, and the entries are joined with
    // commas. The word "handler" is kept as a bare string, so it is never hex-encoded.
    std::string steps;
    for (const std::string& r : replies)
        steps +=
            std::string(steps.empty() ? "" : ", ") +
            (r == "handler" ? std::string("\"handler\"") : R"([{"reply": ")" + Hex(r) + R"("}])");
    return "\"" + code + "\": [" + steps + "]";
}

// Runs the tool, checks its exit status and returns its output with the retry line removed. A
// wrong status is reported without stopping the test, so the caller still compares the output.
std::string RunTool(const ToolInstall& install, const std::vector<std::string>& args, int status) {
    const ToolResult r = install.Run(args);
    EXPECT_EQ(r.status, status) << WithoutRetryLine(r.output);
    return WithoutRetryLine(r.output);
}

// Reads the whole file. A missing file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the peer's recorded frames that carry this message code, in their recorded order.
std::vector<ToolInstall::Frame> FramesOf(const ToolInstall& install, int code) {
    std::vector<ToolInstall::Frame> out;
    for (const auto& f : install.Frames())
        if (f.code == code)
            out.push_back(f);
    return out;
}

// The upper-case KUID tag and the form without angle brackets are both printed in the lower-case
// "<kuid:a:b>" form. The letters, kind and name fields come from the peer's records.
TEST(ToolAssetStatus, PrintsTheSevenLettersFromTheRecord) {
    ToolInstall install;
    const struct {
        const char* kuid;
        const char* line;
    } rows[] = {
        {"<kuid:100:1>", "+ <kuid:100:1> : eIadlmf : loco : Alpha\n"},
        {"<KUID:100:2>", "+ <kuid:100:2> : EIADLMF : track : Beta\n"},
        {"kuid:100:3", "+ <kuid:100:3> : eiadlmf :  : Gamma\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RunTool(install, {"status", row.kuid, "norender"}, 0), row.line + kOk)
            << row.kuid;
    // An unknown KUID, "norender" with no KUID, and no arguments at all each exit with 255.
    EXPECT_EQ(RunTool(install, {"status", "<kuid:9:9>", "norender"}, 255),
              "- <kuid:9:9> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n");
    // When "norender" is the only argument, no asset line starting "+ " may appear.
    EXPECT_EQ(RunTool(install, {"status", "norender"}, 255).find("+ "), std::string::npos);
    EXPECT_EQ(RunTool(install, {"status"}, 255),
              "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n");
}

TEST(ToolAssetStatus, FailedDependencyAndFaultQuestionsCountAsSet) {
    // The record comes from the peer; the two questions after it get empty
    // replies, which carry no valid record.
    ToolInstall install(true, "{\"requests\": {" + Replies("21", {"handler", "", ""}) + "}}");
    // The peer's own record is the one the first row of the previous test used. With empty answers
    // to the two following questions, the last two letters become upper case, M and F.
    EXPECT_EQ(RunTool(install, {"status", "<kuid:100:1>", "norender"}, 0),
              "+ <kuid:100:1> : eIadlMF : loco : Alpha\n" + kOk);
}

TEST(ToolAssetValidate, UploadChecksThenValidation) {
    ToolInstall install(true, validate_fixture::kScript);
    validate_fixture::Install(install);
    const std::string editing = validate_fixture::Editing(install);
    // Clean configs for the assets that pass the upload checks.
    for (const char* asset : {"100-11", "100-12"}) {
        std::filesystem::create_directories(editing + "/" + asset);
        ToolInstall::Write(editing + "/" + asset + "/config.txt",
                           "kind \"scenery\"\nvelmar-build 3.5\nusername \"Upload\"\n");
    }
    const std::string obsolete =
        " cannot be uploaded: assets older than build 2.8 are not accepted.\n";
    const struct {
        const char* kuid;
        std::string output;
        int status;
        bool validated;
    } rows[] = {
        {"<kuid:100:10>",
         "- <kuid:100:10> : <kuid:100:10>" + obsolete + "OK (1 Errors, 0 Warnings)\n", 0, false},
        {"<kuid:100:11>", kOk, 0, true},
        {"<kuid:100:12>", kOk, 0, true},
        {"<kuid:100:13>",
         "- <kuid:100:13> : <kuid:100:13>" + obsolete + "OK (1 Errors, 0 Warnings)\n", 0, false},
        {"<kuid:100:15>",
         "- <kuid:100:15> : <kuid:100:15> cannot be uploaded: it is payware.\nOK (1 Errors, 0 "
         "Warnings)\n",
         0, false},
        {"<kuid:100:9>", "- <kuid:100:9> : Unknown AssetID\nOK (1 Errors, 0 Warnings)\n", 255,
         false},
        {"<kuid:100:14>",
         "- <kuid:100:14> : Could not find asset filepath\nOK (1 Errors, 0 Warnings)\n", 255,
         false},
    };
    // Code-64 frames are counted before and after each run, so only the frames added by that run
    // are compared.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kuid);
        const size_t before = FramesOf(install, 64).size();
        EXPECT_EQ(RunTool(install, {"validate", row.kuid, "norender"}, row.status), row.output);
        // The checker ran on the folder and reported it to the daemon.
        const auto checked = FramesOf(install, 64);
        KUID kuid;
        kuid.Parse(row.kuid, true);
        // A validated asset adds exactly one code-64 frame. An asset stopped by the upload checks
        // or the lookup adds none.
        EXPECT_EQ(checked.size() - before, row.validated ? 1u : 0u);
        if (row.validated && checked.size() > before) {
            // The newest frame's payload must contain the hex of "100-<content id>", for example
            // "100-11" for <kuid:100:11>.
            EXPECT_NE(checked.back().payload.find(Hex("100-" + std::to_string(kuid.contentId))),
                      std::string::npos);
        }
    }
    // Every handle opened was closed again, not for editing.
    const auto opens = FramesOf(install, 30);
    EXPECT_EQ(opens.size(), std::size(rows));
    for (const auto& f : opens)
        EXPECT_EQ(f.payload.substr(16), "00");
    // Code-31 frames number one fewer than the rows.
    EXPECT_EQ(FramesOf(install, 31).size(),
              std::size(rows) - 1);  // the unknown asset had no handle
    // The peer's record must contain no "error" key.
    EXPECT_EQ(install.Record().find("\"error\""), std::string::npos) << install.Record();
}

TEST(ToolInstallFromPath, SubmitsEachAssetFolderOnce) {
    ToolInstall install;
    namespace fs = std::filesystem;
    const std::string tree = install.Start() + "/Tree";
    // Of these folders, only A, b/C, b/d/e/F and G receive a config file. G/sub is nested inside
    // G, and b/d/Empty and H hold none.
    for (const char* folder : {"A", "b/C", "b/d/e/F", "b/d/Empty", "G/sub", "H"})
        fs::create_directories(tree + "/" + folder);
    ToolInstall::Write(tree + "/A/config.txt", "kind \"scenery\"\n");
    ToolInstall::Write(tree + "/b/C/config.chump", "x");
    ToolInstall::Write(tree + "/b/d/e/F/config.txt", "kind \"scenery\"\n");
    ToolInstall::Write(tree + "/b/d/e/F/config.chump", "x");
    // An asset folder whose subfolder holds a configuration as well.
    ToolInstall::Write(tree + "/G/config.txt", "x");
    ToolInstall::Write(tree + "/G/sub/config.txt", "x");
    // A file that is not a config, placed in b. The folder b itself must not be submitted.
    ToolInstall::Write(tree + "/b/readme.txt", "x");
    // A link back up the tree is not followed.
    fs::create_directory_symlink(tree, tree + "/H/loop");

    EXPECT_EQ(RunTool(install, {"installfrompath", "Tree", "norender"}, 0), kOk);
    // A set ignores order. The size check that follows catches duplicates that the set would hide.
    std::set<std::string> submitted;
    for (const auto& f : FramesOf(install, 39))
        submitted.insert(f.payload);
    std::set<std::string> expected;
    for (const char* folder : {"A", "b/C", "b/d/e/F", "G"})
        expected.insert(Hex(Str(tree + "/" + folder) + I32(0) + std::string(1, '\0')));
    EXPECT_EQ(submitted, expected);
    EXPECT_EQ(FramesOf(install, 39).size(), 4u);

    // Folders are visited 64 levels deep, no deeper.
    std::string deep = "Deep";
    // Sixty-four "/d" segments below Deep put the config one level further down, beyond the depth
    // the tool visits, so the first run finds nothing.
    for (int i = 0; i < 64; ++i)
        deep += "/d";
    fs::create_directories(install.Start() + "/" + deep + "/d");
    ToolInstall::Write(install.Start() + "/" + deep + "/d/config.txt", "x");
    EXPECT_EQ(RunTool(install, {"installfrompath", "Deep", "norender"}, 255),
              "- <NULL> : No asset folder was found in \"" + install.Start() +
                  "/Deep\"\nOK (1 Errors, 0 Warnings)\n");
    // A config at the deepest visited level is found, and submissions rise from 4 to 5.
    ToolInstall::Write(install.Start() + "/" + deep + "/config.txt", "x");
    EXPECT_EQ(RunTool(install, {"installfrompath", "Deep", "norender"}, 0), kOk);
    EXPECT_EQ(FramesOf(install, 39).size(), 5u);

    // A tree without any configuration, a missing folder, no argument.
    EXPECT_EQ(RunTool(install, {"installfrompath", "Tree/b/d/Empty", "norender"}, 255),
              "- <NULL> : No asset folder was found in \"" + install.Start() +
                  "/Tree/b/d/Empty\"\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(RunTool(install, {"installfrompath", "Nowhere", "norender"}, 255),
              "- <NULL> : Invalid input path. \"" + install.Start() +
                  "/Nowhere\" does not exist.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(RunTool(install, {"installfrompath"}, 255),
              "- <NULL> : Missing input path parameter.\nOK (1 Errors, 0 Warnings)\n");
    // None of the failing runs submitted anything, so the count stays at 5.
    EXPECT_EQ(FramesOf(install, 39).size(), 5u);
}

TEST(ToolKeywords, BackupThenImportSendsTheSameKeywords) {
    // A search answer with three KUIDs. The third is a kuid2 with version 2.
    const std::string found = I32(3) + Kuid(100, 1) + Kuid(100, 2) + Kuid(100, 3, 2);
    ToolInstall install(true, "{\"requests\": {" + Replies("2", {found}) + "}}");
    EXPECT_EQ(RunTool(install, {"backupkeywords"}, 0), kOk);
    const std::string backup = ReadFile(install.Start() + "/KeywordsBackup.dat");
    // The file starts with a UTF-8 byte order mark and CRLF. Each line holds a KUID padded with
    // spaces to a fixed column, then its quoted keyword. The asset without a keyword keeps only
    // the padding.
    EXPECT_EQ(backup,
              "\xEF\xBB\xBF\r\n"
              "<kuid:100:1>                            \"steam\"\r\n"
              "<kuid:100:2>                            \"diesel\"\r\n"
              "<kuid2:100:3:2>                         \r\n");

    // importkeywords reads KeywordsDump.dat in the start folder, so the backup is copied under
    // that name.
    std::filesystem::copy_file(install.Start() + "/KeywordsBackup.dat",
                               install.Start() + "/KeywordsDump.dat");
    EXPECT_EQ(RunTool(install, {"importkeywords"}, 0), kOk);
    std::vector<std::string> sent;
    for (const auto& f : FramesOf(install, 54))
        sent.push_back(f.payload);
    // Each code-54 payload is the KUID followed by its keyword as Str. The empty keyword is sent
    // as well.
    const std::vector<std::string> expected = {Hex(Kuid(100, 1) + Str("steam")),
                                               Hex(Kuid(100, 2) + Str("diesel")),
                                               Hex(Kuid(100, 3, 2) + Str(""))};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(FramesOf(install, 54)[0].id, 0);  // one-way
}

TEST(ToolKeywords, EdgeCases) {
    // The default peer answers with no assets, so the backup below holds only the header bytes.
    ToolInstall install;
    // An empty database writes a file without tags.
    EXPECT_EQ(RunTool(install, {"backupkeywords", "Empty Backup.txt"}, 0), kOk);
    EXPECT_EQ(ReadFile(install.Start() + "/Empty Backup.txt"), "\xEF\xBB\xBF\r\n");
    // A name that is no KUID sends one keyword message for the NULL KUID.
    ToolInstall::Write(install.Start() + "/KeywordsDump.dat", "no-kuid \"misc\"\r\n");
    EXPECT_EQ(RunTool(install, {"importkeywords"}, 0), kOk);
    ASSERT_EQ(FramesOf(install, 54).size(), 1u);
    // The NULL KUID is sent as eight 0xff bytes, followed by the keyword.
    EXPECT_EQ(FramesOf(install, 54)[0].payload, Hex(std::string(8, '\xff') + Str("misc")));
    // No file to import; a backup that cannot be written.
    std::filesystem::remove(install.Start() + "/KeywordsDump.dat");
    EXPECT_EQ(RunTool(install, {"importkeywords"}, 255),
              "- <NULL> : Unable to read keyword file \"" + install.Start() +
                  "/KeywordsDump.dat\"\nOK (1 Errors, 0 Warnings)\n");
    // "No Folder" does not exist under the start folder, so the write fails and the tool exits
    // with 255.
    EXPECT_EQ(RunTool(install, {"backupkeywords", "No Folder/k.txt"}, 255),
              "- <NULL> : Unable to write keyword file \"" + install.Start() +
                  "/No Folder/k.txt\"\nOK (1 Errors, 0 Warnings)\n");
}

TEST(ToolAuthors, AsksTheDaemonOncePerAuthor) {
    // Two assets of author 1000 (Alice) and one of 1001 (Bob).
    const std::string found = I32(3) + Kuid(500, 1000) + Kuid(100, 1) + Kuid(500, 1001);
    ToolInstall install(true, "{\"requests\": {" + Replies("2", {found}) + "}}");
    EXPECT_EQ(RunTool(install, {"authors"}, 0), "alice\nbob\n" + kOk);
    std::vector<std::string> asked;
    for (const auto& f : FramesOf(install, 90))
        asked.push_back(f.payload);
    // Each author is asked once with a code-90 frame whose payload is its int32 number, in order
    // of first appearance. The printed names come from the peer's answers.
    EXPECT_EQ(asked, (std::vector<std::string>{Hex(I32(1000)), Hex(I32(1001))}));
}

class ToolImportConsists : public ::testing::Test {
protected:
    // The peer places created assets under the install's editing folder. Both consist files are
    // copied into the start folder, where the tool resolves relative paths.
    ToolImportConsists() : install(true, R"({"asset_root": "@ROOT@/install/UserData/editing"})") {
        for (const char* name : {"Trains.txt", "unnamed.txt"})
            std::filesystem::copy_file(std::string(VELMAR_TEST_DATA) + "/util/consists/" + name,
                                       install.Start() + "/" + name);
    }

    // The folders of the assets created so far, in order.
    std::vector<std::string> Created() const {
        // Reads the peer's record line by line and keeps each line holding a "created" entry. The
        // folder is the text between the first quote after the first "]" and the last quote on the
        // line.
        std::vector<std::string> out;
        std::istringstream lines(install.Record());
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("{\"created\": [[");
            if (at == std::string::npos)
                continue;
            const size_t quote = line.find('"', line.find("]", at) + 1);
            out.push_back(line.substr(quote + 1, line.rfind('"') - quote - 1));
        }
        return out;
    }

    ToolInstall install;
};

TEST_F(ToolImportConsists, ImportsEachNamedTrainOnce) {
    EXPECT_EQ(RunTool(install, {"importconsists", "Trains.txt", "norender"}, 0), kOk);
    // A single run creates exactly one asset, and its config must match the stored expected config
    // byte for byte.
    const std::vector<std::string> created = Created();
    ASSERT_EQ(created.size(), 1u) << install.Record();
    EXPECT_EQ(ReadFile(created[0] + "/config.txt"),
              ReadFile(std::string(VELMAR_TEST_DATA) + "/util/consists/express-config.txt"));
    // Created with the NULL KUID, an empty name and 1; committed with 0.
    ASSERT_EQ(FramesOf(install, 35).size(), 1u);
    // The create frame (code 35) carries eight 0xff bytes, then int32 0 for the empty name, then
    // int32 1.
    EXPECT_EQ(FramesOf(install, 35)[0].payload, Hex(std::string(8, '\xff') + I32(0) + I32(1)));
    ASSERT_EQ(FramesOf(install, 34).size(), 1u);
    // The commit frame (code 34) carries, after its 8 leading bytes, the int32 value 0.
    EXPECT_EQ(FramesOf(install, 34)[0].payload.substr(16), Hex(I32(0)));

    // The search of the second run finds the first run's consist by name.
    EXPECT_EQ(RunTool(install, {"importconsists", "Trains.txt", "norender"}, 0), kOk);
    // The second run finds the existing consist and creates nothing new, so the count stays at
    // one.
    EXPECT_EQ(Created().size(), 1u);
    EXPECT_EQ(install.Record().find("\"error\""), std::string::npos) << install.Record();
}

TEST_F(ToolImportConsists, SkipsATrainWithoutName) {
    EXPECT_EQ(RunTool(install, {"importconsists", "unnamed.txt", "norender"}, 0), kOk);
    const std::vector<std::string> created = Created();
    ASSERT_EQ(created.size(), 1u);
    // One asset is created from this file, and its config holds the quoted name "Local".
    EXPECT_NE(ReadFile(created[0] + "/config.txt").find("\"Local\""), std::string::npos);
}

TEST_F(ToolImportConsists, ArgumentErrors) {
    // The path is used as typed: "trains.txt" is another file.
    EXPECT_EQ(RunTool(install, {"importconsists", "trains.txt", "norender"}, 255),
              "- <NULL> : Invalid input path. \"" + install.Start() +
                  "/trains.txt\" does not exist.\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(RunTool(install, {"importconsists"}, 255),
              "- <NULL> : Missing input path parameter.\nOK (1 Errors, 0 Warnings)\n");
    // Neither failing run creates an asset.
    EXPECT_TRUE(Created().empty());
}

}  // namespace
