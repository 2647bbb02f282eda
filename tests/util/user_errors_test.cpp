// VelmarUtil against damaged, hostile or missing input, as a user meets it:
// a daemon that drops the link in the middle of a command, package paths
// and entry names that would leave their folder, and unreadable batch files.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "engine/kernel/ascii.h"

#include "tests/util/package_fixtures.h"
#include "tests/util/tool_run.h"

namespace {

// The line every command prints when the peer drops the link under it; kLost and the first test's
// CRP row build on it.
const std::string kLostLine = "- <NULL> : Lost connection to the Velmar Asset Database\n";
// Whole output of a command whose only error is the lost link.
const std::string kLost = kLostLine + "OK (1 Errors, 0 Warnings)\n";
const std::string kOk = "OK (0 Errors, 0 Warnings)\n";

// Whole output of a command that reports one error not tied to an asset, e.g. Error("x") gives "-
// <NULL> : x\nOK (1 Errors, 0 Warnings)\n".
std::string Error(const std::string& text) {
    return "- <NULL> : " + text + "\nOK (1 Errors, 0 Warnings)\n";
}

// Labels a failed expectation with its arguments in brackets, e.g. {"edit", "<kuid:100:1>"} gives
// "[edit][<kuid:100:1>]", so an empty or spaced argument stays visible.
std::string Name(const std::vector<std::string>& args) {
    std::string name;
    for (const std::string& a : args)
        name += "[" + a + "]";
    return name;
}

}  // namespace

TEST(ToolUserErrors, ALinkLostDuringACommandIsNamed) {
    // The daemon closes the link on the request each command needs first;
    // the start-up's settings request (102) is answered as usual.
    const char* const dropOn[] = {"2",  "3",  "5",  "20", "21",  "30",  "36",
                                  "40", "48", "58", "61", "100", "230", "253"};
    // Builds the body of "requests": each code gets a list with a single disconnect step, and only
    // entries after the first get a leading comma, e.g. "\"2\": [{\"disconnect\": true}], \"3\":
    // ...".
    std::string script;
    for (const char* code : dropOn)
        script +=
            std::string(script.empty() ? "" : ", ") + "\"" + code + "\": [{\"disconnect\": true}]";
    ToolInstall install(true, "{\"requests\": {" + script + "}}");
    // Port 0 means the peer never printed its READY line, so no run below would meet a daemon at
    // all.
    ASSERT_GT(install.port(), 0);
    // installcdp must find a readable file to get as far as the daemon; with a missing file it
    // fails on the read instead, as the help-table test shows.
    ToolInstall::Write(install.Start() + "/some.cdp", "package bytes");
    struct Row {
        std::vector<std::string> args;
        std::string output;
    } rows[] = {
        {{"printconfig", "<kuid:100:1>", "norender"}, kLost},
        {{"edit", "<kuid:100:1>", "norender"}, kLost},
        {{"commit", "<kuid:100:1>", "norender"}, kLost},
        {{"revert", "<kuid:100:1>", "norender"}, kLost},
        {{"delete", "<kuid:100:1>", "norender"}, kLost},
        {{"createcdp", "out.cdp", "<kuid:100:1>"}, kLost},
        {{"export-package", "dxtc", "pkg", "<kuid:100:1>"}, kLost},
        {{"installcdp", "some.cdp", "norender"}, kLost},
        // The content service's own line names the search that failed.
        {{"installfromcrp", "<kuid:100:1>", "norender"},
         "- <NULL> : Failed to query CRP for <kuid2:100:1:5>\n" + kLostLine +
             "OK (2 Errors, 0 Warnings)\n"},
        {{"authors", "norender"}, kLost},
        {{"countbuiltins", "norender"}, "0\n" + kLost},
        {{"searchbycategory", "cmp", "norender"}, kLost},
        {{"generatekuid", "norender"}, "<KUID2:-1:4294967295:127>\n" + kLost},
        {{"listbuilds", "builds.txt", "norender"}, kLost},
        {{"registeraccount", "user", "secret", "norender"}, kLost},
        {{"repairdatabase", "patcher", "norender"}, kLost},
    };
    // Each row is a fresh process on the same install and peer, and each is expected to end with
    // status 255.
    for (const Row& row : rows) {
        const ToolResult r = install.Run(row.args);
        // The retry line is stripped because rows without "norender", such as createcdp and
        // export-package, would otherwise carry it.
        EXPECT_EQ(WithoutRetryLine(r.output), row.output) << Name(row.args);
        EXPECT_EQ(r.status, 255) << Name(row.args);
    }
    // The failed createcdp row must leave no partial package behind in the start folder.
    EXPECT_FALSE(std::filesystem::exists(install.Start() + "/out.cdp"));
}

TEST(ToolUserErrors, EveryBatchLineThatMeetsTheLostLinkNamesIt) {
    // Only request 20 is scripted to drop the link; every other request is answered as usual.
    ToolInstall install(true, R"({"requests": {"20": [{"disconnect": true}]}})");
    ToolInstall::Write(
        install.Start() + "/lines.txt",
        "printconfig <kuid:100:1> norender\necho x\ndelete <kuid:100:1>\nsetmaxbackupfolders 5\n");
    // "@lines.txt" is read relative to the start folder and runs one command per line; each
    // command's output is followed by an empty line.
    const ToolResult r = install.Run({"@lines.txt", "norender"});
    // A command that needs no daemon is not touched by the lost link; the
    // next request fails on the dead link, and the one after it connects anew.
    EXPECT_EQ(WithoutRetryLine(r.output),
              kLost + "\n" + "x \n" + kOk + "\n" + kLost + "\n" + kOk + "\n");
    // The batch as a whole ends with 255 here, where two of its four lines report the lost link.
    EXPECT_EQ(r.status, 255);
}

TEST(ToolUserErrors, ExportPackageKeepsThePackageInsideItsFolder) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    // Counts the recorded frames with code 61; the comparison adds 1 for each match and 0
    // otherwise, and the count covers every run so far on this install.
    auto exports = [&] {
        int n = 0;
        for (const auto& f : install.Frames())
            n += f.code == 61;
        return n;
    };
    // Refused forms: ".." components with either separator, a POSIX absolute path, a backslash
    // root, a UNC path, and drive letters with or without a separator.
    for (const char* path :
         {"../../../../elsewhere/evil", "..", "sub/../../evil", "sub\\..\\..\\evil", "..\\evil",
          "/tmp/evil", "\\evil", "\\\\server\\share\\evil", "C:\\evil", "c:/evil", "C:evil"}) {
        const ToolResult r = install.Run({"export-package", "dxtc", path, "<kuid:100:1>"});
        // The error repeats the path exactly as typed, not a resolved form.
        EXPECT_EQ(WithoutRetryLine(r.output),
                  Error(std::string("Invalid package path \"") + path +
                        "\": a package must stay inside UserData/packages"))
            << path;
        EXPECT_EQ(r.status, 255) << path;
    }
    // No refused path produced an export request, so the check happens before anything is sent to
    // the daemon.
    EXPECT_EQ(exports(), 0);
    // Subfolders of the packages folder stay allowed; ".." inside a name is
    // no component.
    const std::string packages =
        install.Bin().substr(0, install.Bin().size() - 3) + "UserData/packages/";
    for (const char* path : {"sub/pkg", "sub\\deeper\\pkg", "a..b", "./pkg"}) {
        const ToolResult r = install.Run({"export-package", "dxtc", path, "<kuid:100:1>"});
        EXPECT_EQ(WithoutRetryLine(r.output), kOk) << path;
        EXPECT_EQ(r.status, 0) << path;
    }
    // Exactly the four accepted paths reached the peer, since the refused runs above added none.
    EXPECT_EQ(exports(), 4);
    // The peer records the path it was sent, which must be resolved against UserData/packages,
    // e.g. ".../install/UserData/packages/sub/pkg".
    EXPECT_NE(install.Record().find("\"path\": \"" + packages + "sub/pkg\""), std::string::npos)
        << install.Record();
}

TEST(ToolUserErrors, CreatePackageRefusesEntryNamesThePackageReaderRefuses) {
    const std::string raw = Chunk("readme.txt", 4, "text");
    // One scripted reply per row; the refused text is the name as the error quotes it, with a
    // nested name shown as "ok/..".
    struct Row {
        std::string files;  // chunks of the entry's "files" container
        std::string refused;
    } rows[] = {
        {Chunk("../evil.txt", 4, "x"), "../evil.txt"},
        {Chunk("..", 0, raw), ".."},
        {Chunk("/abs.txt", 4, "x"), "/abs.txt"},
        {Chunk("C:x.txt", 4, "x"), "C:x.txt"},
        {Chunk("a\\b.txt", 4, "x"), "a\\b.txt"},
        {Chunk("sub/x.txt", 4, "x"), "sub/x.txt"},
        {Chunk(".hidden", 4, "x"), ".hidden"},
        {Chunk("ok", 0, raw + Chunk("..", 4, "x")), "ok/.."},
    };
    // Replies for request 48 are listed in row order and the loop below expects them in that same
    // order, one per run.
    std::string replies;
    for (const Row& row : rows)
        replies += std::string(replies.empty() ? "" : ", ") + R"({"reply": ")" +
                   Hex(ArchiveEntry(100, 1, "scenery", row.files)) + R"("})";
    // The final reply holds a folder "ok" with raw inside it plus raw at the top level, and it is
    // the one the last run must accept.
    replies += R"(, {"reply": ")" +
               Hex(ArchiveEntry(100, 1, "scenery", Chunk("ok", 0, raw) + raw)) + R"("})";
    ToolInstall install(true, R"({"requests": {"48": [)" + replies + "]}}");
    ASSERT_GT(install.port(), 0);
    for (const Row& row : rows) {
        // Every run uses the same arguments; only the scripted reply differs from one run to the
        // next.
        const ToolResult r = install.Run({"createcdp", "out.cdp", "<kuid:100:1>"});
        EXPECT_EQ(WithoutRetryLine(r.output),
                  "- <kuid:100:1> : Unable to add content as its file name \"" + row.refused +
                      "\" is not allowed in a package\n" + "OK (1 Errors, 0 Warnings)\n")
            << row.refused;
        EXPECT_EQ(r.status, 255) << row.refused;
        // A refused entry must stop the package from being written at all, not leave a partial
        // file.
        EXPECT_FALSE(std::filesystem::exists(install.Start() + "/out.cdp")) << row.refused;
    }
    // Plain names, in folders too, go into the package.
    const ToolResult good = install.Run({"createcdp", "out.cdp", "<kuid:100:1>"});
    // The final run writes the package and reports no error.
    EXPECT_EQ(WithoutRetryLine(good.output), kOk);
    EXPECT_EQ(good.status, 0);
    EXPECT_TRUE(std::filesystem::exists(install.Start() + "/out.cdp"));
}

TEST(ToolUserErrors, ARefusedOrDamagedPackageEntryGivesOneMessage) {
    // The daemon's refusal comes as a results note under the transaction's
    // id (the third: after the language setting and the asset's information).
    const std::string text = "The asset is being edited";
    // The note's payload is built from the fixtures' field helpers, and it carries the daemon's
    // text, which the first expected output repeats as the error.
    const std::string note = I32(3) + I32(0) + I32(1) + I32(3) + Str(text) + I32(0);
    // Four answers for request 48, one per run: the note followed by an empty reply, the bytes
    // "deadbeef", an empty reply alone, and a disconnect.
    ToolInstall install(true,
                        R"({"requests": {"48": [[{"note": 3, "payload": ")" + Hex(note) +
                            R"("}, {"reply": ""}], [{"reply": "deadbeef"}], [{"reply": ""}], )"
                            R"([{"disconnect": true}]]}})");
    ASSERT_GT(install.port(), 0);
    const std::string damaged =
        "- <kuid:100:1> : Unable to add content as the asset database sent no readable package "
        "entry\n"
        "OK (1 Errors, 0 Warnings)\n";
    // The note run yields only the refusal, even though an empty reply follows it; the unreadable
    // and empty replies each give the single damaged-entry line.
    const std::string outputs[] = {Error(text), damaged, damaged, kLost};
    for (const std::string& output : outputs) {
        const ToolResult r = install.Run({"createcdp", "out.cdp", "<kuid:100:1>"});
        EXPECT_EQ(WithoutRetryLine(r.output), output);
        EXPECT_EQ(r.status, 255);
    }
    // No run in this test leaves a package behind.
    EXPECT_FALSE(std::filesystem::exists(install.Start() + "/out.cdp"));
}

TEST(ToolUserErrors, ABatchFileThatCannotBeReadFails) {
    ToolInstall install;
    // A folder named as the batch file has to fail as an unreadable batch, not as an empty one.
    ASSERT_EQ(platform::fs::make_directory(install.Start() + "/Batch Folder", true), 0);
    // "@Batch Folder" is passed as a single argument, so the space stays part of the name.
    const ToolResult folder = install.Run({"@Batch Folder", "norender"});
    EXPECT_EQ(
        WithoutRetryLine(folder.output),
        "-The file \"Batch Folder\" could not be read, please specify a readable batch file\n");
    EXPECT_EQ(folder.status, 255);
    // An empty file is read and runs nothing.
    ToolInstall::Write(install.Start() + "/empty.txt", "");
    const ToolResult empty = install.Run({"@empty.txt", "norender"});
    // An empty batch prints nothing at all, not even a summary line, and ends with 0.
    EXPECT_EQ(WithoutRetryLine(empty.output), "");
    EXPECT_EQ(empty.status, 0);
}

// Every command of the help text, given an argument it cannot work with: a
// command that fails says why in at least one error line, naming the file,
// folder, package or KUID it could not use.
TEST(ToolUserErrors, NoCommandOfTheHelpFailsInSilence) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    const std::string start = install.Start();
    // Same derivation as in the export test: the install folder plus "UserData/packages/".
    const std::string packages =
        install.Bin().substr(0, install.Bin().size() - 3) + "UserData/packages/";
    // Inputs for the rows: a folder with a space in its name, an empty package, a script with an
    // unclosed class, and a valid script.
    ASSERT_EQ(platform::fs::make_directory(start + "/Sub Folder", true), 0);
    ToolInstall::Write(start + "/empty.cdp", "");
    ToolInstall::Write(start + "/bad.gs", "class Broken {\n");
    ToolInstall::Write(start + "/good.gs", "class Good {\n};\n");
    struct Row {
        std::vector<std::string> args;
        std::string output;  // empty: only the rule is checked
        int status;
    } rows[] = {
        {{"help", "bogus"}, "", 0},
        {{"version", "bogus"}, "", 0},
        {{"echo"}, "", 0},
        {{"installcdp", "missing.cdp"},
         Error("Unable to read package file \"" + start + "/missing.cdp\""),
         255},
        {{"installcdp", "Sub Folder"},
         Error("Unable to read package file \"" + start + "/Sub Folder\""),
         255},
        {{"installcdp", "empty.cdp"},
         Error("No asset was installed from \"" + start + "/empty.cdp\""),
         255},
        {{"installfrompath", "Sub Folder"},
         Error("No asset folder was found in \"" + start + "/Sub Folder\""),
         255},
        {{"installfrompath", "missing"},
         Error("Invalid input path. \"" + start + "/missing\" does not exist."),
         255},
        {{"installfromcrp", "<kuid:500:3>"},
         "- <kuid:500:3> : Asset is already local.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"installfromcrp", "<kuid:100:3>"},
         "- <kuid:100:3> : Nothing was installed from the Crateport.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"edit", "<kuid:100:999>"}, "", 255},
        {{"printconfig", "<kuid:100:999>"}, "", 255},
        {{"backupkeywords", "no/such/folder/keywords.txt"},
         Error("Unable to write keyword file \"" + start + "/no/such/folder/keywords.txt\""),
         255},
        {{"importkeywords"},
         Error("Unable to read keyword file \"" + start + "/KeywordsDump.dat\""),
         255},
        {{"commit", "<kuid:100:999>"},
         "- <kuid:100:999> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"revert", "<kuid:100:999>"},
         "- <kuid:100:999> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"delete", "<kuid:100:999>"},
         "- <kuid:100:999> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"generatekuid", "bogus"}, "", 0},
        {{"createcdp", "out.cdp", "<kuid:100:999>"}, "", 255},
        {{"repairdatabase", "bogus"}, "", 255},
        {{"authors", "bogus"}, "", 0},
        {{"searchbycategory", "-a"}, "", 255},
        {{"importconsists", "missing.txt"}, "", 255},
        {{"status", "<kuid:100:999>"}, "", 255},
        {{"validate", "<kuid:100:999>"}, "", 255},
        {{"compile", "missing.gs"},
         "Could not read file " + start + " : missing.gs.\n.. while compiling 'missing.gs'\n" +
             Error("Failed to compile \"" + start + "/missing.gs\""),
         255},
        {{"compile", "bad.gs"}, "", 255},
        {{"compile", "-s"}, "", 255},
        {{"compile", "-p" + start + "/no/such/folder", "good.gs"},
         "Unable to open output file. '" + start + "/no/such/folder/good.gsl'\n\n" +
             Error("Failed to compile \"" + start + "/good.gs\""),
         255},
        {{"encrypt", "missing.gs"}, "", 255},
        {{"export-package", "dxtc", "pkg", "<kuid:100:999>"},
         Error("The asset database refused to export package \"" + packages + "pkg\""),
         255},
        {{"listbuilds", "no/such/folder/builds.txt"},
         Error("Failed to open output file. \"" + start + "/no/such/folder/builds.txt\""),
         255},
        {{"compresstexture"}, Error("Missing input path parameter."), 255},
        {{"compresstexture", "missing"}, "", 255},
        {{"@missing.txt"}, "", 255},
    };
    // Lower-cased first arguments of every row, checked against the help text at the end.
    std::set<std::string> tried;
    for (const Row& row : rows) {
        // The whole first argument is stored, so the batch row is kept as "@missing.txt", which
        // the help check looks up.
        tried.insert(Nimb::AsciiLowered(row.args[0]));
        const ToolResult r = install.Run(row.args);
        const std::string output = WithoutRetryLine(r.output);
        // Rows with an empty output only check the status and the failure rule.
        if (!row.output.empty()) {
            EXPECT_EQ(output, row.output) << Name(row.args);
        }
        EXPECT_EQ(r.status, row.status) << Name(row.args) << output;
        // A failing run must not claim zero errors and must print at least one error line, either
        // "- ..." or "-The file ...".
        if (r.status != 0) {
            EXPECT_EQ(output.find("OK (0 Errors"), std::string::npos) << Name(row.args) << output;
            EXPECT_TRUE(output.find("- ") != std::string::npos ||
                        output.find("-The file") != std::string::npos)
                << Name(row.args) << output;
        }
    }
    // The table holds every command the help text names.
    std::ifstream help(std::string(VELMAR_TEST_DATA) + "/util/help.txt");
    const std::string text((std::istreambuf_iterator<char>(help)),
                           std::istreambuf_iterator<char>());
    // Captures the word after "VelmarUtil " when it follows a newline or "file": either "@" or a
    // name of letters and hyphens.
    static const std::regex command(R"((?:\n|file)VelmarUtil (@|[a-zA-Z-]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), command);
         it != std::sregex_iterator(); ++it) {
        const std::string word = Nimb::AsciiLowered((*it)[1].str());
        // "@" stands for the batch form, which the table covers with "@missing.txt"; any other
        // command named in the help but missing from the table fails here.
        EXPECT_TRUE(word == "@" ? tried.count("@missing.txt") : tried.count(word)) << word;
    }
}

// A search for an asset whose version the daemon cannot resolve names the
// asset that was asked for.
TEST(ToolUserErrors, AFailedSearchNamesTheAssetAskedFor) {
    // The peer is scripted with a content-service host on local port 1, and request 27 is answered
    // with the bytes given.
    ToolInstall install(true,
                        R"({"settings": {"internet": {"content-service-host": "127.0.0.1:1"}},)"
                        R"( "requests": {"27": [{"reply": "ffffffffffffffff"}]}})");
    ASSERT_GT(install.port(), 0);
    const ToolResult r = install.Run({"installfromcrp", "<kuid:100:1>", "norender"});
    // The error names the KUID as typed, <kuid:100:1>, where the lost-link test's CRP line names
    // <kuid2:100:1:5>.
    EXPECT_EQ(WithoutRetryLine(r.output), Error("Failed to query CRP for <kuid:100:1>"));
    EXPECT_EQ(r.status, 255);
}

// A path or a word the command cannot use is named in its error, with why:
// the file system's answer for a path, the valid words for a mode, and
// for a KUID the text that could not be read.
TEST(ToolUserErrors, ErrorsNameThePathOrWordTheyRefuse) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    const std::string start = install.Start();
    // A plain folder and a folder with a .gs name, so that the "is a folder" errors can be
    // reached.
    ASSERT_EQ(platform::fs::make_directory(start + "/afolder", true), 0);
    ASSERT_EQ(platform::fs::make_directory(start + "/folder.gs", true), 0);
    ToolInstall::Write(start + "/notes.txt", "text\n");
    // Shared tail of the KUID errors, appended after the quoted text that could not be read.
    const std::string unread =
        "\": write it as <kuid:USER:CONTENT> or <kuid2:USER:CONTENT:VERSION>.";
    struct Row {
        std::vector<std::string> args;
        std::string error;
    } rows[] = {
        {{"encrypt"}, "Invalid file path. No script file was named."},
        {{"encrypt", "nothere.gs"},
         "Invalid file path. \"" + start + "/nothere.gs\" does not exist."},
        {{"encrypt", "folder.gs"}, "Invalid file path. \"" + start + "/folder.gs\" is a folder."},
        {{"encrypt", "notes.txt"},
         "Invalid file path. \"" + start + "/notes.txt\" is not a .gs script."},
        {{"installfrompath", "nothere"},
         "Invalid input path. \"" + start + "/nothere\" does not exist."},
        {{"importconsists", "nothere.txt"},
         "Invalid input path. \"" + start + "/nothere.txt\" does not exist."},
        {{"importconsists", "afolder"},
         "Invalid input path. \"" + start + "/afolder\" is a folder."},
        {{"repairdatabase", "Quick"},
         "Unknown parameter. \"Quick\" is no repair mode: give extended, patcher or base, or "
         "none for the standard repair."},
        {{"edit", "100-1"}, "Could not read a KUID from \"100-1" + unread},
        {{"status", "abc"}, "Could not read a KUID from \"abc" + unread},
        {{"installfromcrp", "kuid100"}, "Could not read a KUID from \"kuid100" + unread},
        // The NULL KUID is read, and is no asset to install.
        {{"installfromcrp", "<NULL>"}, "Missing AssetID parameter."},
    };
    // Every row is expected to fail with exactly one error and status 255.
    for (const Row& row : rows) {
        const ToolResult r = install.Run(row.args);
        EXPECT_EQ(WithoutRetryLine(r.output), Error(row.error)) << Name(row.args);
        EXPECT_EQ(r.status, 255) << Name(row.args);
    }
    // Nothing that could not be read went to the daemon as a request.
    for (const auto& f : install.Frames())
        EXPECT_EQ(f.code, 102) << "request " << f.code;
}
