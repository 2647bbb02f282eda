// VelmarUtil's package commands against the daemon test peer: installing a
// package file or from the content service, creating a package, exporting a
// device package, and the author list.
#include <gtest/gtest.h>

#include <cstdint>

#include "tags/cdp_archive.h"
#include "tests/util/package_fixtures.h"
#include "tests/util/tool_run.h"

namespace {

const std::string kOk = "OK (0 Errors, 0 Warnings)\n";

std::string Error(const std::string& what, const std::string& text) {
    return "- " + what + " : " + text + "\nOK (1 Errors, 0 Warnings)\n";
}

// A finished transfer (reply of request 230) whose file is path.
std::string TransferDone(int64_t id, const std::string& path) {
    return I64(id) + std::string(1, '\1') + I32(200) + I32(4) + I32(0) + Str(path) + Str("");
}

std::string Script(const std::string& code, const std::vector<std::string>& replies) {
    std::string steps;
    for (const std::string& r : replies)
        steps += std::string(steps.empty() ? "" : ", ") + R"([{"reply": ")" + Hex(r) + R"("}])";
    return "\"" + code + "\": [" + steps + "]";
}

void ExpectRun(const ToolInstall& install, const std::vector<std::string>& args,
               const std::string& output, int status) {
    std::string name;
    for (const std::string& a : args)
        name += "[" + a + "]";
    // No "norender" here: these commands read every argument as theirs.
    const ToolResult r = install.Run(args);
    EXPECT_EQ(WithoutRetryLine(r.output), output) << name;
    EXPECT_EQ(r.status, status) << name;
}

}  // namespace

TEST(ToolPackages, InstallPackageFile) {
    ToolInstall install;
    ToolInstall::Write(install.Start() + "/Pkg One.CDP", "package bytes");
    ToolInstall::Write(install.Start() + "/empty.cdp", "");
    ExpectRun(install, {"installcdp", "Pkg One.CDP"}, kOk, 0);
    // The path goes to the daemon as typed below the start directory, with
    // install flags 2 and no prompt handler.
    EXPECT_NE(install.Record().find(R"({"install_archive": {"path": ")" + install.Start() +
                                    R"(/Pkg One.CDP", "flags": 2, "prompts": false}})"),
              std::string::npos)
        << install.Record();
    // Nothing installed is a failure, whatever the reason, and says which file.
    ExpectRun(install, {"installcdp", "empty.cdp"},
              Error("<NULL>", "No asset was installed from \"" + install.Start() + "/empty.cdp\""),
              255);
    ExpectRun(install, {"installcdp", "absent.cdp"},
              Error("<NULL>", "Unable to read package file \"" + install.Start() + "/absent.cdp\""),
              255);
}

TEST(ToolPackages, InstallFromTheContentService) {
    // The daemon fetches the search answer (a tag file naming one package),
    // picks entry 0, fetches the package and installs it.
    const std::string dir = "/tmp/velmar-crp-" + std::to_string(platform::CurrentProcessId());
    EXPECT_EQ(platform::fs::make_directory(dir, true), 0);
    ToolInstall::Write(
        dir + "/search.txt",
        "0\n{\n  requires <kuid:100:1>\n  latest-version <kuid2:100:1:5>\n"
        "  latest-version-path \"http://127.0.0.1/get/pkg.cdp\"\n  latest-version-size 13\n}\n");
    ToolInstall::Write(dir + "/nothing.txt", "none 1\n");
    ToolInstall::Write(dir + "/pkg.cdp", "package bytes");
    const std::string choose = I32(1) + I32(0);
    {
        ToolInstall install(true, "{\"requests\": {" +
                                      Script("230", {TransferDone(7, dir + "/search.txt"),
                                                     TransferDone(8, dir + "/pkg.cdp")}) +
                                      ", " + Script("74", {choose}) + "}}");
        ExpectRun(install, {"installfromcrp", "<KUID:100:1>"}, kOk, 0);
        EXPECT_NE(install.Record().find(R"({"install_archive": {"path": ")" + dir +
                                        R"(/pkg.cdp", "flags": 6)"),
                  std::string::npos)
            << install.Record();
    }
    {
        // A search that finds nothing installs nothing: a failure.
        ToolInstall install(
            true,
            "{\"requests\": {" + Script("230", {TransferDone(7, dir + "/nothing.txt")}) + "}}");
        ExpectRun(install, {"installfromcrp", "<kuid:100:1>"},
                  Error("<kuid:100:1>", "Nothing was installed from the Crateport."), 255);
        EXPECT_EQ(install.Record().find("install_archive"), std::string::npos);
    }
    (void)platform::fs::remove_tree(dir);  // scratch clean-up
}

TEST(ToolPackages, CreatePackage) {
    ToolInstall install(
        true, "{\"requests\": {" +
                  Script("48", {ArchiveEntry(100, 1, "traincar"), ArchiveEntry(100, 2, "track"),
                                ArchiveEntry(100, 1, "traincar")}) +
                  "}}");
    ExpectRun(install, {"createcdp", "Two.CDP", "<kuid:100:1>", "100:2"}, kOk, 0);
    // The package reads back as one with both entries.
    CDPArchive package;
    EXPECT_STREQ(package.Open(Nimb::PString(), install.Start() + "/Two.CDP").c_str(), "");
    EXPECT_EQ(package.CountAssets(), 2u);
    EXPECT_EQ(package.FindAsset(KUID(100, 2, 0)), 1);
    // Each asset is asked for with option 3.
    int asked = 0;
    for (const auto& f : install.Frames())
        if (f.code == 48) {
            EXPECT_EQ(f.payload.substr(16), "03000000");
            ++asked;
        }
    EXPECT_EQ(asked, 2);

    // An asset that is not local, or a word that is no KUID, stops the
    // command before anything is written.
    ExpectRun(install, {"createcdp", "Bad.cdp", "<kuid:100:1>", "<kuid:100:3>", "<kuid:100:2>"},
              Error("<kuid:100:3>", "Asset is not local."), 255);
    ExpectRun(install, {"createcdp", "Bad.cdp", "<kuid:100:1>", "junk"},
              Error("<NULL>", "Invalid AssetID."), 255);
    EXPECT_FALSE(std::filesystem::exists(install.Start() + "/Bad.cdp"));

    // A package that cannot be written says why on standard error.
    const ToolResult unwritable = install.Run({"createcdp", "No Folder/Out.cdp", "<kuid:100:1>"});
    const std::string out = WithoutRetryLine(unwritable.output);
    EXPECT_EQ(out.rfind("Unable to write archive file. ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - kOk.size()), kOk) << out;
    EXPECT_EQ(unwritable.status, 255);
}

TEST(ToolPackages, ExportDevicePackage) {
    ToolInstall install;
    ExpectRun(install,
              {"export-package", "DXTC ; PVRTC", "abcdefgh", "base", "ui", "<kuid:100:1>",
               "<kuid:100:2>"},
              kOk, 0);
    EXPECT_NE(
        install.Record().find(R"({"export_package": {"formats": "dxtc; pvrtc", "path": ")" +
                              install.Bin().substr(0, install.Bin().size() - 3) +
                              R"(UserData/packages/abcdefgh", "dependencies": ["base", "ui"], )"
                              R"("kuids": [[100, 1, 0], [100, 2, 0]]}})"),
        std::string::npos)
        << install.Record();
    // The daemon refuses (it does not know the asset): the command fails and
    // names the package.
    ExpectRun(install, {"export-package", "dxtc", "pkg", "<kuid:100:9>"},
              Error("<NULL>", "The asset database refused to export package \"" +
                                  install.Bin().substr(0, install.Bin().size() - 3) +
                                  "UserData/packages/pkg\""),
              255);
}

TEST(ToolPackages, AuthorsListsEachNameOnceInOrder) {
    // Found: Twin, Alice, Bob, Twin again (another user id), an asset of
    // user 0, one whose author has no name. The cache keeps names in lower case
    // and calls user 0 "-"; an empty name is left out.
    const std::string found = I32(6) + Kuid(500, 2000) + Kuid(100, 1) + Kuid(500, 1001) +
                              Kuid(500, 2001) + Kuid(100, 3) + Kuid(500, 1002);
    ToolInstall install(true, "{\"requests\": {" + Script("2", {found}) + "}}");
    ExpectRun(install, {"authors"}, "-\nalice\nbob\ntwin\n" + kOk, 0);
    // The search asks for local, locally available and locally enabled assets.
    bool searched = false;
    for (const auto& f : install.Frames())
        if (f.code == 2) {
            searched = true;
            EXPECT_NE(f.payload.find("6c6f6f62000000006c6f6f62040000006c6f6f620b000000"),
                      std::string::npos)
                << f.payload;
        }
    EXPECT_TRUE(searched);
}
