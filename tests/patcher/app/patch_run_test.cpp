// The patch thread's services without a window: installed builds and the
// utility-tool runs, the database test, the catalogue and download, the
// package unpacker, old backups, the marker and the disk check.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "assetdb/ownership_block.h"
#include "patch_fixture.h"
#include "patcher/app/installed_builds.h"
#include "patcher/app/package_unpacker.h"
#include "patcher/app/patch_catalogue.h"
#include "patcher/app/patch_run_support.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/app/write_access.h"
#include "patcher/support/chunked_stream.h"
#include "patcher/support/internet_transfer.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "tests/patcher/support/peer_process.h"

using fixture::ReadFile;
using fixture::ScratchDir;
using fixture::W;
using fixture::WriteFile;
namespace stdfs = std::filesystem;

namespace {

// UTF-16 to UTF-8, so engine texts can be compared with std::string values.
std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// Settings, registry and message sink of one test; restored afterwards.
class RunTest : public ::testing::Test {
protected:
    // Settings are reset to defaults before the install path is set, so nothing from an earlier
    // test carries over.
    void SetUp() override {
        install_ = scratch_.str("Install");
        stdfs::create_directories(install_ + "/bin");
        stdfs::create_directories(install_ + "/UserData");
        *GetPatcherSettings() = PatcherSettings{};
        GetPatcherSettings()->installPath = W(install_);
        // The registry layer uses this file in the scratch folder; the marker test writes to it
        // directly.
        setenv("VELMAR_REGISTRY", scratch_.str("reg/registry.ini").c_str(), 1);
        // Events posted during the test collect in events_, where Messages reads them.
        SetPatcherEventSink(&events_);
    }
    void TearDown() override {
        // Undone in reverse order, with both test variables cleared so they cannot leak into the
        // next test.
        SetPatcherEventSink(nullptr);
        unsetenv("VELMAR_REGISTRY");
        unsetenv("VELMAR_TEST_LOW_SPACE");
        // 2000 is the interval the database tests treat as the one a real run uses.
        SetAssetDatabasePollInterval(2000);
        // A test that held the run lock or the database block leaves named objects behind; they
        // are removed here.
        fixture::RemoveInstallObjects(install_);
    }
    // Puts the stand-in VelmarUtil into the install.
    void InstallFakeTool() {
        std::string script =
            ReadFile(std::string(VELMAR_TEST_DATA) + "/../peers/fake_velmarutil.py");
        // The script's first line is replaced with one naming the configured interpreter, so the
        // install can start it directly.
        script = "#!" + std::string(VELMAR_PYTHON) + "\n" + script.substr(script.find('\n') + 1);
        WriteFile(install_ + "/bin/VelmarUtil.exe", script);
        // owner_all includes execute permission, which the run needs to start the script.
        stdfs::permissions(install_ + "/bin/VelmarUtil.exe", stdfs::perms::owner_all);
    }
    // The tool script's record of its arguments, one line per run. Runs append to it, so a test
    // removes the file to see only later runs.
    std::string ToolArgs() { return ReadFile(install_ + "/tool_args.log"); }
    std::vector<std::string> Messages(int level) {
        std::vector<std::string> out;
        // TakeAll drains the queue, so each call sees only the events posted since the last call.
        // A negative level takes every message.
        for (const PatcherEvent& e : events_.TakeAll())
            if (e.id == PATCHER_EVENT_MESSAGE && (level < 0 || e.integer == level))
                out.push_back(U8(e.text));
        return out;
    }

    // Declared before tmp_ so tmp_ can make its folder inside it. Members are destroyed in reverse
    // order, so TMPDIR is restored before the folder is deleted.
    ScratchDir scratch_;
    fixture::ScopedTempDir tmp_{scratch_.str("tmp")};
    std::string install_;
    PatcherEventQueue events_;
};

}  // namespace

TEST(BuildList, PiecesFollowedByACommaAreBuilds) {
    struct Row {
        std::string text;
        std::vector<std::string> builds;
    } rows[] = {
        {"100,200,", {"100", "200"}},
        {"100,", {"100"}},
        {"100", {}},
        {"", {}},
        {"100,200", {"100"}},
        {std::string("100,\0"
                     "200,",
                     9),
         {"100"}},
        {" 7 ,,x,", {" 7 ", "", "x"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseBuildList(row.text), row.builds) << row.text;
}

TEST_F(RunTest, InstalledBuildsKeepOrderAndEachOnce) {
    GetPatcherSettings()->targetBuild = "101";
    AddInstalledBuild("100");
    AddInstalledBuild("200");
    // A second add of 100 is ignored, and 100 keeps its first place.
    AddInstalledBuild("100");
    EXPECT_EQ(GetPatcherSettings()->installedBuilds, (std::vector<std::string>{"100", "200"}));
    // The archive name joins the first installed build and the target with _to_.
    EXPECT_EQ(GetPatchArchiveName(), "100_to_101");
    MakeCurrentBuild("200");
    EXPECT_EQ(GetCurrentBuild(), "200");
    // Only the first drop succeeds; afterwards no current build is left.
    EXPECT_TRUE(DropCurrentBuild());
    EXPECT_FALSE(DropCurrentBuild());
    EXPECT_FALSE(DropCurrentBuild());
    EXPECT_EQ(GetCurrentBuild(), "");
}

TEST_F(RunTest, ListBuildsRunsTheToolReadsAndDeletesTheList) {
    InstallFakeTool();
    // builds.txt holds the list the tool script writes.
    WriteFile(install_ + "/builds.txt", "100,200,");
    AddInstalledBuild("200");  // the current build from the command line stays first
    const std::string list = install_ + "/bin/buildList.txt";
    EXPECT_TRUE(ListInstalledBuilds(W(install_ + "/bin/VelmarUtil.exe"), W(list)));
    // The listed builds follow the one already there, and 200 is not repeated.
    EXPECT_EQ(GetPatcherSettings()->installedBuilds, (std::vector<std::string>{"200", "100"}));
    EXPECT_FALSE(stdfs::exists(list));
    // Two tool runs: first the list, then closing the daemon, each with norender.
    EXPECT_EQ(ToolArgs(), "[\"listbuilds\", \"" + list +
                              "\", \"norender\"]\n"
                              "[\"closevaddaemon\", \"-nostartvaddaemon\", \"norender\"]\n");
    // The info message gives the number of builds and the raw list in braces.
    EXPECT_EQ(Messages(PATCHER_MESSAGE_INFO),
              (std::vector<std::string>{"2 builds found {100,200,}"}));
}

TEST_F(RunTest, ListBuildsFailures) {
    InstallFakeTool();
    const std::u16string tool = W(install_ + "/bin/VelmarUtil.exe");
    const std::string list = install_ + "/bin/buildList.txt";
    const std::vector<std::string> unreadable{"VelmarUtil wrote no readable build list to " + list +
                                              "."};
    // No list written: false, and no daemon is closed.
    EXPECT_FALSE(ListInstalledBuilds(tool, W(list)));
    EXPECT_EQ(ToolArgs(), "[\"listbuilds\", \"" + list + "\", \"norender\"]\n");
    EXPECT_EQ(Messages(PATCHER_MESSAGE_ERROR), unreadable);
    // No comma: no build, but the list is read and deleted; that is no error.
    WriteFile(install_ + "/builds.txt", "100");
    EXPECT_FALSE(ListInstalledBuilds(tool, W(list)));
    EXPECT_FALSE(stdfs::exists(list));
    EXPECT_TRUE(Messages(PATCHER_MESSAGE_ERROR).empty());
    // Larger than 64 KiB: unreadable, left alone.
    WriteFile(install_ + "/builds.txt", "100," + std::string(64 * 1024, '9'));
    EXPECT_FALSE(ListInstalledBuilds(tool, W(list)));
    // The oversized list is neither deleted nor read, so no builds are added.
    EXPECT_TRUE(stdfs::exists(list));
    EXPECT_TRUE(GetPatcherSettings()->installedBuilds.empty());
    EXPECT_EQ(Messages(PATCHER_MESSAGE_ERROR), unreadable);
    // A relative list path is passed as an empty text.
    stdfs::remove(install_ + "/tool_args.log");
    EXPECT_FALSE(ListInstalledBuilds(tool, u"bin/buildList.txt"));
    EXPECT_EQ(ToolArgs(), "[\"listbuilds\", \"\", \"norender\"]\n");
    EXPECT_EQ(Messages(PATCHER_MESSAGE_ERROR),
              std::vector<std::string>{"VelmarUtil wrote no readable build list to "
                                       "bin/buildList.txt."});
    // A tool that does not exist, and one that cannot be run.
    for (const std::string& program : {install_ + "/bin/none.exe", install_ + "/game.dat"}) {
        // game.dat is written without execute permission, so it exists but cannot be started.
        WriteFile(install_ + "/game.dat", "data");
        EXPECT_FALSE(ListInstalledBuilds(W(program), W(list))) << program;
        EXPECT_EQ(Messages(PATCHER_MESSAGE_ERROR),
                  std::vector<std::string>{"Unable to start " + program +
                                           " to list the installed Velmar builds."})
            << program;
    }
}

// A stand-in daemon that holds the install's database block.
class DatabaseTest : public RunTest {
protected:
    // The peer gets the userdata path in lower case, as the database path is lowered before its
    // block names are derived, so both sides name the same block.
    std::unique_ptr<testutil::PeerProcess> StartDaemon() {
        std::string userdata = install_ + "/userdata";
        for (char& c : userdata)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto peer = std::make_unique<testutil::PeerProcess>(
            VELMAR_PYTHON, "vad_peer.py",
            std::vector<std::string>{"--userdata", userdata, "--record", scratch_.str("record")});
        return peer;
    }
};

TEST_F(DatabaseTest, AloneTheDatabaseIsFreeAtOnce) {
    InstallFakeTool();
    // An empty daemon program: present, but never run, because the block is already free.
    WriteFile(install_ + "/bin/VADDaemon.exe", "");
    EXPECT_TRUE(IsAssetDatabaseFree());
    // The free test stays attached to the block, and the count is 1 until the release.
    EXPECT_EQ(VADGetAttachCount(), 1);
    ReleaseAssetDatabase();
    // No tool was run.
    EXPECT_FALSE(stdfs::exists(install_ + "/tool_args.log"));
}

TEST_F(DatabaseTest, HeldBlockIsBusyAndAClosedDaemonFreesIt) {
    InstallFakeTool();
    // A 50 ms interval keeps the five polls short.
    SetAssetDatabasePollInterval(50);
    auto daemon = StartDaemon();
    // No VADDaemon.exe: no closing run, five polls, busy.
    EXPECT_FALSE(IsAssetDatabaseFree());
    EXPECT_FALSE(stdfs::exists(install_ + "/tool_args.log"));
    EXPECT_EQ(VADGetAttachCount(), 0) << "a busy test leaves the block";

    // With the daemon's program present the tool is asked once to close it,
    // and the block is free at the second try (two seconds on, as in a run:
    // a loaded machine may take a while to start the tool).
    SetAssetDatabasePollInterval(2000);
    WriteFile(install_ + "/bin/VADDaemon.exe", "");
    WriteFile(install_ + "/daemon.pid", std::to_string(daemon->pid()));
    EXPECT_TRUE(IsAssetDatabaseFree());
    // One tool run, with only closevaddaemon and nostartvaddaemon as arguments.
    EXPECT_EQ(ToolArgs(), "[\"closevaddaemon\", \"nostartvaddaemon\"]\n");
    ReleaseAssetDatabase();
}

// The run lock and the database block that a finished run of another user
// left (root's, with a user's run after it): each is named with its file
// and owner at once, as the run meets it, and is taken neither for another
// Mendwell nor for a database in use. Once they are gone the run goes on.
TEST_F(DatabaseTest, ObjectsOfAnotherUserAreNamedWithTheirOwner) {
    // The run lock's name is derived from the install path.
    const std::string lockName = "MENDWELL_RUN_" + BorinUtil::ApplicationMutexName(W(install_));
    std::string database = install_ + "/UserData/assets.vdx";
    // The block names are derived from the lowered database path.
    for (char& c : database)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Buffers for the two names that VADOwnershipBlockNames fills in.
    char mutex[260], memory[260];
    ASSERT_TRUE(VADOwnershipBlockNames(database.c_str(), mutex, memory));
    {
        // Another Mendwell of this user that holds the lock is one.
        platform::InstanceLock other;
        // This process holds the lock as another instance would.
        ASSERT_EQ(other.Open(lockName, true), platform::InstanceLock::Result::First);
        std::u16string unopened;
        EXPECT_FALSE(LockInstallForRun(W(install_), &unopened));
        // A lock held by another instance is not an open failure, so no owner text is given.
        EXPECT_TRUE(unopened.empty()) << U8(unopened);
    }
    // The objects as the finished run leaves them; the install open to all.
    ASSERT_TRUE(LockInstallForRun(W(install_)));
    ASSERT_TRUE(IsAssetDatabaseFree());
    ReleaseAssetDatabase();
    EndInstallRun();
    // The folders are opened for reading and searching by everyone, so a child running as another
    // user can reach the files.
    for (const std::string& folder : {scratch_.str(), install_, install_ + "/UserData"})
        stdfs::permissions(folder, stdfs::perms::owner_all | stdfs::perms::group_read |
                                       stdfs::perms::group_exec | stdfs::perms::others_read |
                                       stdfs::perms::others_exec);

    // The run's two tests in the other user's process, with what they posted.
    const auto run = [&] {
        // A 1 ms poll keeps a failing block test fast.
        SetAssetDatabasePollInterval(1);
        std::u16string unopened;
        // The lock is tried first; the database is tried only when the lock was taken.
        std::string out = !LockInstallForRun(W(install_), &unopened) ? "lock: " + U8(unopened)
                          : !IsAssetDatabaseFree(&unopened)          ? "database: " + U8(unopened)
                                                                     : "free";
        for (const std::string& message : Messages(-1))
            out += "\n" + message;
        return out;
    };
    const std::string block =
        "database: Cannot open the ownership block of the Velmar asset database";
    const struct {
        std::string file, said;
    } rows[] = {
        {testutil::LockFile(lockName), "lock: Cannot open the run lock of this Velmar install"},
        {testutil::LockFile(mutex), block},
        {testutil::MemoryFile(memory), block},
    };
    // Each object file in turn is made to belong to another user, and the run must name that file
    // and its owner.
    for (const auto& row : rows) {
        ASSERT_TRUE(testutil::MakeForeign(row.file)) << row.file;
        // InChild runs the lambda in a child process and returns the text it built.
        EXPECT_EQ(testutil::InChild(true, run),
                  row.said + ", " + row.file + ", owned by " + testutil::TestUserText() +
                      ": Permission denied. Run Mendwell as its owner, or have the file removed.");
        // As the user who read the message has it done.
        stdfs::remove(row.file);
    }
    // With every foreign object gone, both the lock test and the database test pass.
    EXPECT_EQ(testutil::InChild(true, run), "free");
}

namespace {

// any is ParseCatalogue's result, and records flattens each accepted record so it can be compared.
struct Parsed {
    bool any;
    std::map<std::string, std::string> records;  // source -> "target|program|data"
};

// The text goes into a memory buffer, which is then rewound to position 0, because the writes
// leave the position at the end.
Parsed ParseText(const std::string& text, const std::u16string& server) {
    OstikPatchTask task;
    BorinDataBufferMemoryDynamic buffer;
    EXPECT_EQ(buffer.Write(text.data(), static_cast<uint32_t>(text.size())), BORINRESULT_OK);
    EXPECT_EQ(buffer.SetPosition(0), BORINRESULT_OK);
    Parsed parsed;
    parsed.any = task.ParseCatalogue(buffer, server);
    for (const auto& [source, record] : task.Catalogue())
        parsed.records[source] =
            record.targetBuild + "|" + U8(record.programUrl) + "|" + U8(record.dataUrl);
    return parsed;
}

// A complete record except for patch-data-url, which each row adds itself.
const std::string kRecord = "source-version: 100\ntarget-version: 101\npatch-exe-url: p.exe\n";

}  // namespace

TEST(Catalogue, RecordRules) {
    struct Row {
        const char* name;
        std::string text;
        std::u16string server;
        bool any;
        std::map<std::string, std::string> records;
    } rows[] = {
        {"record without patch-exe-url",
         "source-version: 100\ntarget-version: 101\npatch-data-url: d.pkg\n",
         u"http://s",
         false,
         {}},
        {"mixed-case key, quoted relative value, server without separator",
         kRecord + "Patch-Data-URL: \"patches/100.pkg\"\n",
         u"http://s/base",
         true,
         {{"100", "101|p.exe|http://s/base/patches/100.pkg"}}},
        {"server with a separator",
         kRecord + "patch-data-url: d.pkg\n",
         u"http://s/",
         true,
         {{"100", "101|p.exe|http://s/d.pkg"}}},
        {"HTTP in capitals is absolute",
         kRecord + "patch-data-url: HTTP://other/d.pkg\n",
         u"http://s",
         true,
         {{"100", "101|p.exe|HTTP://other/d.pkg"}}},
        {"https is absolute too",
         kRecord + "patch-data-url: https://other/d.pkg\n",
         u"http://s",
         true,
         {{"100", "101|p.exe|https://other/d.pkg"}}},
        {"ftp is absolute",
         kRecord + "patch-data-url: ftp://f/d.pkg\n",
         u"",
         true,
         {{"100", "101|p.exe|ftp://f/d.pkg"}}},
        {"relative without server", kRecord + "patch-data-url: d.pkg\n", u"", false, {}},
        {"the later record for a source wins",
         kRecord + "patch-data-url: a\n\n\n" +
             "source-version: 100\ntarget-version: 102\n"
             "patch-exe-url: q\npatch-data-url: b\r\n",
         u"http://s",
         true,
         {{"100", "102|q|http://s/b"}}},
        {"a line without ':' drops its record only",
         kRecord + "patch-data-url: a\nbroken line\n\n" +
             "source-version: 200\ntarget-version: 201\n"
             "patch-exe-url: q\npatch-data-url: b",
         u"http://s",
         true,
         {{"200", "201|q|http://s/b"}}},
        {"CR and LF CR line ends, a blank line inside a record, later key wins",
         "\r\r source-version : 100 \rtarget-version:9\n\rtarget-version:101\r   \r"
         "patch-exe-url:\"\"x\"\"\rpatch-data-url:\"d\"\r",
         u"http://s",
         true,
         {{"100", "101|\"x\"|http://s/d"}}},
        {"a value that is empty once unquoted",
         kRecord + "patch-data-url: \"\"\n",
         u"http://s",
         false,
         {}},
        {"tabs are not trimmed; one quote pair goes",
         "source-version:\t100\ntarget-version: \"101\"\npatch-exe-url: \"\"p\"\"\npatch-data-url: "
         "d\n",
         u"http://s",
         true,
         {{"\t100", "101|\"p\"|http://s/d"}}},
        {"empty value", kRecord + "patch-data-url:\n", u"http://s", false, {}},
        {"empty text", "", u"http://s", false, {}},
    };
    // Keys match in any case, and spaces but not tabs are trimmed. One pair of quotes is taken off
    // a value. A relative data URL is joined to the server with one slash, while http, https and
    // ftp URLs in any case stand alone. Records without a non-empty data URL, or with a relative
    // one and no server, are dropped, and a later record for a source replaces the earlier one.
    for (const Row& row : rows) {
        Parsed parsed = ParseText(row.text, row.server);
        EXPECT_EQ(parsed.any, row.any) << row.name;
        EXPECT_EQ(parsed.records, row.records) << row.name;
    }
}

TEST(Catalogue, TextHelpers) {
    std::string s = "  a b  ";
    TrimSpaces(s);
    EXPECT_EQ(s, "a b");
    s = "   ";
    TrimSpaces(s);
    EXPECT_EQ(s, "");
    s = "AbC-1";
    ToLowerInPlace(s);
    EXPECT_EQ(s, "abc-1");
    // Only a matched outer pair is removed; a lone quote at either end stays.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"\"x\"", "x"}, {"\"\"", ""}, {"\"", "\""}, {"\"x", "\"x"}, {"x\"", "x\""}}) {
        s = in;
        StripQuotes(s);
        EXPECT_EQ(s, out) << in;
    }
}

// Patch servers on the loopback: one serving a catalogue, one answering 404.
class DownloadTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        // A 1 ms pause between transfer retries keeps failing downloads short; TearDown puts 1000
        // ms back.
        SetTransferRetryPause(std::chrono::milliseconds(1));
        stdfs::create_directories(scratch_.str("www/good"));
        stdfs::create_directories(scratch_.str("www/empty"));
        WriteFile(scratch_.str("www/good/patches.txt"), kRecord + "patch-data-url: pkg/100.pkg\n");
        // A catalogue with no valid record in it.
        WriteFile(scratch_.str("www/empty/patches.txt"), "nothing: here\n");
        // 5000 bytes, so sizes and percentages have a known total.
        WriteFile(scratch_.str("www/good/pkg/100.pkg"), std::string(5000, 'p'));
        http_ = std::make_unique<testutil::PeerProcess>(
            VELMAR_PYTHON, "http_peer.py", std::vector<std::string>{"--root", scratch_.str("www")});
    }
    void TearDown() override {
        // The server stops before the base class clears the settings.
        http_.reset();
        SetTransferRetryPause(std::chrono::milliseconds(1000));
        RunTest::TearDown();
    }
    // When login is given it goes before the host, in the form user:password@.
    std::string Url(const std::string& path, const std::string& login = "") {
        return "http://" + login + "127.0.0.1:" + std::to_string(http_->port()) + "/" + path;
    }
    std::unique_ptr<testutil::PeerProcess> http_;
};

// Never cancels, so every download runs to its end.
struct NeverCancel : DownloadURLCallback {
    bool IsCancelled() override { return false; }
};

// Reports like the patch thread does.
struct ReportingTask : PatchRunState {};

TEST_F(DownloadTest, FirstServerWithAValidRecordWinsAndPasswordsAreHidden) {
    ReportingTask task;
    // Only the missing catalogue posts a message; the catalogue without a record gives nothing,
    // and the good server wins.
    EXPECT_TRUE(task.LoadPatchCatalogue(
        {u"", W(Url("missing", "mel:secret@")), W(Url("empty")), W(Url("good"))}));
    EXPECT_EQ(U8(task.CatalogueServer()), Url("good"));
    ASSERT_NE(task.FindCatalogueRecord("100"), nullptr);
    EXPECT_EQ(U8(task.FindCatalogueRecord("100")->dataUrl), Url("good/pkg/100.pkg"));
    EXPECT_EQ(task.FindCatalogueRecord("101"), nullptr);
    // The login in the failed URL is masked as user:***@, which hides both the name and the
    // password.
    EXPECT_EQ(Messages(PATCHER_MESSAGE_STATUS),
              (std::vector<std::string>{"Unable to download patch file: " +
                                        Url("missing/patches.txt", "user:***@")}));
}

TEST_F(DownloadTest, NoServerAnswering) {
    ReportingTask task;
    // Port 1 refuses connections, and the catalogue without a record gives no usable server.
    EXPECT_FALSE(task.LoadPatchCatalogue({u"http://127.0.0.1:1/", W(Url("empty"))}));
    EXPECT_EQ(U8(task.CatalogueServer()), "");
    std::vector<std::string> status = Messages(PATCHER_MESSAGE_STATUS);
    // Exactly two status lines, the last one being the closing status.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status.back(), "Unable to connect to any patch servers.");
}

TEST_F(DownloadTest, SizeQueryDownloadAndProgress) {
    ReportingTask task;
    EXPECT_EQ(task.GetPercent(), 0u) << "no total yet";
    EXPECT_TRUE(task.QueryPatchSize(W(Url("good/pkg/100.pkg"))));
    EXPECT_EQ(task.BytesTotal(), 5000u);
    EXPECT_FALSE(task.QueryPatchSize(W(Url("good/pkg/none.pkg"))));
    // A failed size query sets the total back to 0.
    EXPECT_EQ(task.BytesTotal(), 0u);

    NeverCancel never;
    const std::string archive = scratch_.str("100_to_101.zip");
    EXPECT_TRUE(task.DownloadPatch(W(Url("good/pkg/100.pkg")), W(archive), never));
    EXPECT_EQ(ReadFile(archive), std::string(5000, 'p'));
    // A finished download leaves the state at running. The caller marks it complete, and only then
    // is the percent 100.
    EXPECT_EQ(task.GetDownloadState(), DOWNLOAD_STATE_RUNNING);
    task.SetDownloadState(DOWNLOAD_STATE_COMPLETE);
    EXPECT_EQ(task.GetPercent(), 100u);

    EXPECT_FALSE(task.DownloadPatch(W(Url("good/pkg/none.pkg")), W(archive), never));
    EXPECT_EQ(task.GetSnapshot().percent, 0u) << "a failed download reads no destination";
    EXPECT_EQ(
        Messages(PATCHER_MESSAGE_ERROR),
        (std::vector<std::string>{"Unable to download patch file: " + Url("good/pkg/none.pkg")}));
    // A destination whose folder is missing fails before anything is downloaded, with its own
    // error.
    EXPECT_FALSE(
        task.DownloadPatch(W(Url("good/pkg/100.pkg")), W(scratch_.str("no/such/file")), never));
    EXPECT_EQ(Messages(PATCHER_MESSAGE_ERROR),
              (std::vector<std::string>{"Unable to open the patch file for writing: " +
                                        scratch_.str("no/such/file")}));
}

namespace {

// The chunked compressed stream of raw, made by the support layer.
std::string Stream(std::string raw) {
    BorinDataBufferMemoryDynamic out;
    BorinDataBufferMemoryStatic in(raw.data(), static_cast<uint32_t>(raw.size()));
    EXPECT_EQ(BorinUtil::CompressData(out, in), BORINRESULT_OK);
    return std::string(reinterpret_cast<const char*>(out.Data()), out.GetSize());
}

// Little-endian, so 258 gives the bytes 02 01 00 00.
std::string U32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char(v >> 24)};
}

// An entry header; flag < 0 leaves the is_file byte out.
std::string Header(const std::string& name, int flag) {
    // The name length in characters, then each character as two bytes with the low byte first,
    // which only holds for ASCII names; then the is_file byte.
    std::string raw = U32(static_cast<uint32_t>(name.size()));
    for (char c : name)
        raw += std::string{c, '\0'};
    if (flag >= 0)
        raw += char(flag);
    return Stream(raw);
}

// Version-1 packages carry no is_file byte, so folder and file headers look alike.
std::string Dir(const std::string& name, int version = 2) {
    return Header(name, version == 2 ? 0 : -1);
}
// The file's content follows its header as a second stream.
std::string File(const std::string& name, const std::string& bytes, int version = 2) {
    return Header(name, version == 2 ? 1 : -1) + Stream(bytes);
}

}  // namespace

TEST(Unpacker, PackageTable) {
    struct Row {
        const char* name;
        std::string package;
        bool ok;
        fixture::Tree tree;  // path -> "dir" or the content
    } rows[] = {
        {"only the version word", U32(2), true, {}},
        {"version 3", U32(3) + Dir("a"), false, {}},
        {"shorter than four bytes", std::string("\2\0\0", 3), false, {}},
        {"empty file", "", false, {}},
        {"version 2 entry without is_file", U32(2) + Header("a", -1), false, {}},
        {"version 1: a dot makes a file, none a folder",
         U32(1) + Dir("data", 1) + File("data\\name.ext", "x", 1) + Dir("data\\name", 1),
         true,
         {{"data", "dir"}, {"data/name.ext", "x"}, {"data/name", "dir"}}},
        {"a file whose folder was not listed", U32(2) + File("d/f.txt", "x"), false, {}},
        {"both separators nest",
         U32(2) + Dir("a") + Dir("a/b") + File("a\\b/c.txt", "abc") + File("top", "t"),
         true,
         {{"a", "dir"}, {"a/b", "dir"}, {"a/b/c.txt", "abc"}, {"top", "t"}}},
        {"a '..' entry is not written", U32(2) + File("../escape.txt", "x"), false, {}},
        {"'..' inside a name",
         U32(2) + Dir("a") + File("a/../../escape.txt", "x"),
         false,
         {{"a", "dir"}}},
        {"a rooted name", U32(2) + File("/tmp/escape.txt", "x"), false, {}},
        {"a drive name", U32(2) + File("C:\\escape.txt", "x"), false, {}},
        {"a name longer than its header", U32(2) + Stream(U32(50) + "ab"), false, {}},
        {"a file without its data", U32(2) + Header("f.txt", 1), false, {}},
        {"a broken header stream", U32(2) + U32(1) + U32(5) + U32(5) + "xxxxx", false, {}},
        {"bytes behind the header fields are ignored",
         U32(2) + Stream(U32(1) + std::string("f\0\1extra", 8)) + Stream("data"),
         true,
         {{"f", "data"}}},
    };
    // A failing row keeps whatever was written before the failure, as the row with '..' inside a
    // name shows with its folder a.
    for (const Row& row : rows) {
        ScratchDir scratch;
        WriteFile(scratch.str("package"), row.package);
        const std::string out = scratch.str("out");
        stdfs::create_directories(out);
        EXPECT_EQ(UnpackPatchPackage(W(scratch.str("package")), W(out)), row.ok) << row.name;
        fixture::Tree tree;
        for (auto& e : stdfs::recursive_directory_iterator(out))
            tree[stdfs::relative(e.path(), out).generic_string()] =
                e.is_directory() ? "dir" : ReadFile(e.path());
        EXPECT_EQ(tree, row.tree) << row.name;
        // No escaping entry lands next to the package.
        EXPECT_FALSE(stdfs::exists(scratch.str("escape.txt"))) << row.name;
    }
    // A missing package fails.
    EXPECT_FALSE(UnpackPatchPackage(u"/no/such/package", u"/tmp"));
}

TEST(Unpacker, LinksOutOfTheFolderAreRefused) {
    ScratchDir scratch;
    stdfs::create_directories(scratch.str("out"));
    stdfs::create_directories(scratch.str("outside"));
    // out/link leads out of the output folder.
    stdfs::create_directory_symlink(scratch.str("outside"), scratch.str("out/link"));
    WriteFile(scratch.str("package"), U32(2) + File("link/f.txt", "x"));
    EXPECT_FALSE(UnpackPatchPackage(W(scratch.str("package")), W(scratch.str("out"))));
    EXPECT_FALSE(stdfs::exists(scratch.str("outside/f.txt")));
}

TEST(Unpacker, PythonPackerAgrees) {
    ScratchDir scratch;
    // 3 MiB of a single byte, packed by the Python packer.
    WriteFile(scratch.str("tree/data/sub/a.bin"), std::string(3 << 20, 'a'));
    WriteFile(scratch.str("tree/patchParams.txt"), "p");
    ASSERT_EQ(fixture::RunProgram(
                  {VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../patcher/app/make_package.py",
                   scratch.str("package"), scratch.str("tree")}),
              0);
    stdfs::create_directories(scratch.str("out"));
    EXPECT_TRUE(UnpackPatchPackage(W(scratch.str("package")), W(scratch.str("out"))));
    // Same files with the same contents in both trees.
    EXPECT_EQ(fixture::Digests(scratch.str("out")), fixture::Digests(scratch.str("tree")));
}

TEST_F(RunTest, OldBackupsAreFoundInAnyCaseButNeverThroughLinks) {
    WriteFile(install_ + "/a/b/old.PBK", "1");
    WriteFile(install_ + "/.hidden/x.Pbk", "2");
    WriteFile(install_ + "/keep.pbk.txt", "3");
    WriteFile(install_ + "/recovery.pbk", "4");  // the crash recovery's name: left to it
    WriteFile(scratch_.str("outside/far.PBK"), "5");
    stdfs::create_directory_symlink(scratch_.str("outside"), install_ + "/link");
    // A link named like a backup is neither counted nor removed, and neither is the file it leads
    // to.
    stdfs::create_symlink(scratch_.str("outside/far.PBK"), install_ + "/direct.PBK");
    // The count is two, old.PBK and x.Pbk: the suffix matches in any case, hidden folders are
    // searched, links are not followed, and keep.pbk.txt does not end in the suffix.
    EXPECT_EQ(CountOldBackups(), 2);
    EXPECT_TRUE(DeleteOldBackups());
    EXPECT_FALSE(stdfs::exists(install_ + "/a/b/old.PBK"));
    EXPECT_FALSE(stdfs::exists(install_ + "/.hidden/x.Pbk"));
    EXPECT_TRUE(stdfs::exists(install_ + "/keep.pbk.txt"));
    EXPECT_TRUE(stdfs::exists(install_ + "/recovery.pbk"));
    EXPECT_TRUE(stdfs::exists(scratch_.str("outside/far.PBK")));
    EXPECT_TRUE(stdfs::is_symlink(install_ + "/direct.PBK"));
    EXPECT_EQ(CountOldBackups(), 0);

    // A read-only backup cannot be deleted: the others still go.
    WriteFile(install_ + "/ro.PBK", "6");
    WriteFile(install_ + "/rw.PBK", "7");
    stdfs::permissions(install_ + "/ro.PBK", stdfs::perms::owner_read);
    // Returns false because one backup stayed, yet rw.PBK is still deleted.
    EXPECT_FALSE(DeleteOldBackups());
    EXPECT_TRUE(stdfs::exists(install_ + "/ro.PBK"));
    EXPECT_FALSE(stdfs::exists(install_ + "/rw.PBK"));
}

TEST_F(RunTest, PatchingMarkerIsSetAndClearedBesideOtherValues) {
    const std::string reg = scratch_.str("reg/registry.ini");
    // A comment line and an unrelated value, both of which must survive the writes.
    WriteFile(reg,
              "; keep\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\VelmarSimulator\\1]\n"
              "ProductInstallPath=/games/v\n");
    EXPECT_TRUE(SetPatchingMarker());
    EXPECT_EQ(platform::registry::ReadValue(kProductKey, kPatchingValue), "1");
    // Setting the marker a second time also succeeds.
    EXPECT_TRUE(SetPatchingMarker());
    EXPECT_TRUE(ClearPatchingMarker());
    EXPECT_FALSE(platform::registry::ReadValue(kProductKey, kPatchingValue));
    EXPECT_EQ(platform::registry::ReadValue(
                  "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\VelmarSimulator\\1",
                  "ProductInstallPath"),
              "/games/v");
    // The comment is still the first line of the file.
    EXPECT_EQ(ReadFile(reg).rfind("; keep\n", 0), 0u);
    EXPECT_TRUE(ClearPatchingMarker()) << "nothing to clear";
}

TEST_F(RunTest, DiskCheckAndTemporaryPaths) {
    PatchRunState state;
    // When one byte is needed, the run folder serves as the working folder.
    EXPECT_TRUE(CheckDiskSpace(state, 1));
    EXPECT_EQ(state.workingTempFolder, PatcherRunFolder());
    EXPECT_EQ(Messages(PATCHER_MESSAGE_STATUS),
              (std::vector<std::string>{"Checking for available disk space for patching."}));

    // Low space on the temporary folder only: unpack folders go to the install.
    setenv("VELMAR_TEST_LOW_SPACE", U8(PatcherTempFolder()).c_str(), 1);
    EXPECT_TRUE(CheckDiskSpace(state, 16384));
    // When only the temporary folder is low, the install becomes the working folder.
    EXPECT_EQ(U8(state.workingTempFolder), install_);
    std::u16string unpack = state.workingTempFolder;
    // MakeUnpackFolder creates a new folder under the given one whose name starts with file, and
    // writes its path back into the argument.
    EXPECT_TRUE(MakeUnpackFolder(unpack));
    EXPECT_EQ(U8(unpack).rfind(install_ + "/file", 0), 0u);
    EXPECT_TRUE(stdfs::is_directory(U8(unpack)));
    stdfs::remove(U8(unpack));

    // Colon-separated: the scratch folder and another path are both low, so no folder will do.
    setenv("VELMAR_TEST_LOW_SPACE", (scratch_.str() + ":/nowhere").c_str(), 1);
    EXPECT_FALSE(CheckDiskSpace(state, 16384));
    uint64_t bytes = 7;
    // An empty path fails and sets bytes to 0.
    EXPECT_FALSE(GetFreeDiskSpace(u"", bytes));
    EXPECT_EQ(bytes, 0u);

    GetPatcherSettings()->installedBuilds = {"100"};
    GetPatcherSettings()->targetBuild = "101";
    std::u16string archive;
    // The archive goes into the temporary folder, named from the first installed build and the
    // target.
    EXPECT_TRUE(MakePatchArchivePath(archive));
    EXPECT_EQ(archive, PatcherTempFolder() + u"/100_to_101.zip");
    std::u16string empty;
    // Given an empty path, the folder is made in the run folder.
    EXPECT_TRUE(MakeUnpackFolder(empty));
    EXPECT_EQ(empty.rfind(PatcherRunFolder() + u"/file", 0), 0u);
    stdfs::remove(U8(empty));
}
