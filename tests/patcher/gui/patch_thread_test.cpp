// The patch thread in the window, end to end: a patch container built by the
// test scripts, a stand-in VelmarUtil in the install (tests/peers/
// fake_velmarutil.py), loopback patch and repair servers, and the daemon
// peer. Message boxes are answered by the test.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "assetdb/ownership_block.h"
#include "gui_test.h"
#include "patcher/app/database_repair.h"
#include "patcher/app/gui_thread.h"
#include "patcher/app/installed_builds.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/message_table.h"
#include "patcher/app/package_unpacker.h"
#include "patcher/app/patch_engine.h"
#include "patcher/app/patch_thread.h"
#include "patcher/app/write_access.h"
#include "patcher/support/internet_transfer.h"
#include "platform/process_control.h"
#include "platform/registry.h"
#include "tests/patcher/app/patch_fixture.h"
#include "tests/patcher/support/peer_process.h"

using namespace BorinPatch;
using fixture::ReadFile;
using fixture::W;
using fixture::WriteFile;
using guitest::PumpUntil;
namespace stdfs = std::filesystem;

namespace {

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// The window with its cancel flag reachable, as a confirmed cancel sets it.
class TestFrame : public PatchMainFrame {
public:
    void SetClosing() { closing_.store(true); }
};

// Records what workers post and hands it on to the window as its own sink does.
class Recorder : public PatcherEventSink {
public:
    explicit Recorder(MainFrame* frame) : frame_(frame) {}
    void PostEvent(PatcherEvent event) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(event);
        }
        auto* command = new wxCommandEvent(wxEVT_MENU, event.id);
        command->SetInt(event.integer);
        command->SetString(wxString::FromUTF8(U8(event.text)));
        static_cast<wxEvtHandler*>(frame_)->QueueEvent(command);
    }
    std::vector<PatcherEvent> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    MainFrame* frame_;
    std::mutex lock_;
    std::vector<PatcherEvent> events_;
};

class PatchRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::fs::make_temp_directory("mendwell-run-", dir_), 0);
        tmp_.emplace(dir_ + "/tmp");
        install_ = dir_ + "/Install";
        fixture::MakeInstall(install_, {{"game.dat", "v100"}, {"old.txt", "old"}});
        stdfs::create_directories(install_ + "/UserData");
        InstallFakeTool();
        setenv("VELMAR_REGISTRY", (dir_ + "/reg/registry.ini").c_str(), 1);
        PatcherSettings* settings = GetPatcherSettings();
        *settings = PatcherSettings{};
        settings->installPath = W(install_);
        RestartLog();
        SetMessageBoxHandler(
            [this](const std::u16string& text, const std::u16string& caption, long style) {
                std::lock_guard<std::mutex> guard(lock_);
                boxes_.push_back(U8(caption) + "|" + U8(text));
                return (style & wxYES_NO) ? yesNoAnswer_ : wxID_OK;
            });
        InstallPatchThreadStarter();
        SetRepairProgressStepTime(1);
        SetTransferRetryPause(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        SetPatcherEventSink(nullptr);
        if (MainFrame* frame = MainFrameInstance.load())
            frame->Destroy();
        EXPECT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        recorder_.reset();
        ReleaseAssetDatabase();
        SetMessageBoxHandler({});
        SetPatchThreadStarter({});
        SetPatchProgramFile(u"");
        SetRepairProgressStepTime(500);
        SetTransferRetryPause(std::chrono::milliseconds(1000));
        for (const char* name :
             {"VELMAR_REGISTRY", "VELMAR_TEST_WINDOWS_VERSION", "VELMAR_TEST_NO_DIRECTX",
              "VELMAR_TEST_LOW_SPACE", "VELMAR_REPAIR_HOST", "VELMAR_REPAIR_PORT"})
            unsetenv(name);
        tmp_.reset();
        EndStartedDaemons();
        fixture::RemoveInstallObjects(install_);
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }

    // The daemon peers that the tool started, one process id a line: no
    // children of ours, and a failed assertion must not leave them running.
    std::string DaemonPidFile() const { return dir_ + "/daemons.pid"; }
    void EndStartedDaemons() {
        std::istringstream pids(ReadFile(DaemonPidFile()));
        for (int pid; pids >> pid;) {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string command{std::istreambuf_iterator<char>(cmdline), {}};
            if (command.find("vad_peer.py") == std::string::npos)
                continue;  // ended already, its id perhaps taken by another process
            ::kill(pid, SIGTERM);
            if (!PumpUntil([pid] { return !platform::IsProcessRunning(pid); }, 30000))
                (void)platform::TerminateProcessById(pid);
        }
    }

    void InstallFakeTool() {
        std::string script = ReadFile(std::string(VELMAR_PEERS) + "/fake_velmarutil.py");
        script = "#!" + std::string(VELMAR_PYTHON) + "\n" + script.substr(script.find('\n') + 1);
        WriteFile(install_ + "/bin/VelmarUtil.exe", script);
        stdfs::permissions(install_ + "/bin/VelmarUtil.exe", stdfs::perms::owner_all);
    }

    // Packs an unpacked patch folder into a package file.
    std::string Package(const fixture::PatchBuilder& patch, const std::string& name) {
        patch.Write();
        std::string out = dir_ + "/" + name;
        EXPECT_EQ(
            fixture::RunProgram({VELMAR_PYTHON,
                                 std::string(VELMAR_TEST_DATA) + "/../patcher/app/make_package.py",
                                 out, patch.root()}),
            0);
        return out;
    }
    // The two patches 100 -> 101 -> 102; the second may ask for the extended repair.
    void MakePatches(bool extended = false) {
        fixture::PatchBuilder first(dir_ + "/p1");
        first.Add("data/new.txt", "one");
        first.Delete("old.txt");
        first.Patch("game.dat", "v100", "v101");
        fixture::PatchBuilder second(dir_ + "/p2");
        second.Add("data/two.txt", "two");
        second.Patch("game.dat", "v101", "v102");
        if (extended)
            second.Params("extended-db-repair\r\n");
        pkg1_ = Package(first, "p1.pkg");
        pkg2_ = Package(second, "p2.pkg");
    }
    // A program file carrying a container with the given entries.
    void MakeContainer(const std::vector<std::array<std::string, 3>>& entries) {
        std::vector<std::string> argv{
            VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../patcher/app/make_container.py",
            dir_ + "/Mendwell", "--image-bytes", "5000"};
        for (const auto& e : entries)
            argv.insert(argv.end(), {"--entry", e[0], e[1], e[2]});
        ASSERT_EQ(fixture::RunProgram(argv), 0);
        SetPatchProgramFile(W(dir_ + "/Mendwell"));
    }

    TestFrame* Open() {
        auto* frame = new TestFrame();
        frame->Show();
        frame->SetVerbose(true);
        frame->ShowInstallPath();
        recorder_ = std::make_unique<Recorder>(frame);
        SetPatcherEventSink(recorder_.get());
        return frame;
    }
    void Query(TestFrame* frame) {
        StartPatchThread(true);
        ASSERT_TRUE(PumpUntil(
            [&] { return Count(PATCHER_EVENT_QUERY_ENDED) == 1 && !frame->WorkerThread(); },
            120000));
    }
    // Presses "Apply Update" as the user does.
    void PressApply(TestFrame* frame) {
        ASSERT_TRUE(frame->ApplyButton()->IsEnabled());
        wxCommandEvent click(wxEVT_BUTTON, ID_APPLY);
        click.SetEventObject(frame->ApplyButton());
        frame->ApplyButton()->GetEventHandler()->ProcessEvent(click);
    }
    // Presses a control with the pointer (XTest), as the user does, until
    // done() holds. A press goes to the control once it is shown and
    // enabled; one the window still loses (not yet mapped where it says) is
    // made again only after a long wait, so that a press a loaded machine
    // has merely delayed is not doubled.
    bool ClickUntil(wxWindow* control, const std::function<bool()>& done, int timeoutMs = 120000) {
        wxUIActionSimulator user;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto left = [&deadline] {
            return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        };
        const auto ready = [control] { return control->IsShownOnScreen() && control->IsEnabled(); };
        while (!done()) {
            if (left() <= 0 || !PumpUntil([&] { return done() || ready(); }, left(), 5))
                return false;
            if (done())
                break;
            const wxRect box = control->GetScreenRect();
            user.MouseMove(box.GetX() + box.GetWidth() / 2, box.GetY() + box.GetHeight() / 2);
            user.MouseClick();
            (void)PumpUntil(done, std::max(0, std::min(left(), 30000)), 5);
        }
        return true;
    }
    // Ends the window of one case of a table, so the next opens afresh.
    void CloseCase() {
        SetPatcherEventSink(nullptr);
        if (MainFrame* frame = MainFrameInstance.load())
            frame->Destroy();
        ASSERT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        ReleaseAssetDatabase();
        RestartLog();
        std::lock_guard<std::mutex> guard(lock_);
        boxes_.clear();
    }
    bool WaitRunEnd(TestFrame* frame, int timeoutMs = 120000) {
        return PumpUntil(
            [&] {
                return Count(PATCHER_EVENT_RUN_ENDED) >= 1 &&
                       frame->CancelButton()->GetLabel() == "Exit";
            },
            timeoutMs);
    }
    int Count(int id) {
        int n = 0;
        for (const PatcherEvent& e : recorder_->Events())
            n += e.id == id;
        return n;
    }
    // The messages at a level (-1: all), in order.
    std::vector<std::string> Texts(int level = -1) {
        std::vector<std::string> out;
        for (const PatcherEvent& e : recorder_->Events())
            if (e.id == PATCHER_EVENT_MESSAGE && (level < 0 || e.integer == level))
                out.push_back(U8(e.text));
        return out;
    }
    bool Has(const std::string& text, int level = -1) {
        std::vector<std::string> texts = Texts(level);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Whether a message at the level holds the text (tool output comes in chunks).
    bool Contains(const std::string& text, int level) {
        for (const std::string& t : Texts(level))
            if (t.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Position of a message, -1 when absent.
    int At(const std::string& text) {
        std::vector<std::string> texts = Texts();
        auto it = std::find(texts.begin(), texts.end(), text);
        return it == texts.end() ? -1 : static_cast<int>(it - texts.begin());
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> guard(lock_);
        return boxes_;
    }
    std::string ToolArgs() { return ReadFile(install_ + "/tool_args.log"); }
    // The temporary folder of Mendwell processes that the test starts.
    std::string TempRoot() const { return dir_ + "/children-tmp"; }
    bool StartMendwell(const std::string& program, const std::vector<std::string>& arguments,
                       platform::Process& process) {
        stdfs::create_directories(TempRoot());
        std::vector<std::string> argv = {
            "/usr/bin/env",
            "NO_AT_BRIDGE=1",
            "TMPDIR=" + TempRoot(),
            "VELMAR_REGISTRY=" + dir_ + "/reg/registry.ini",
            "VELMAR_TEST_MESSAGE_BOXES=" + dir_ + "/boxes",
            "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=" VELMAR_LSAN_SUPPRESSIONS,
            program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return platform::StartProcess(argv, {}, process);
    }
    // The run folder of a Mendwell started so (env execs it under its own pid).
    std::string RunFolderOf(const platform::Process& process) const {
        return TempRoot() + "/mendwell-" + std::to_string(geteuid()) + "/run-" +
               std::to_string(process.pid());
    }
    std::optional<std::string> Marker() {
        return platform::registry::ReadValue(kProductKey, kPatchingValue);
    }
    // The install's files without the test's steering files.
    fixture::Tree InstallTree() {
        fixture::Tree tree = fixture::Digests(install_);
        for (const char* name : {"tool_args.log", "builds.txt"})
            tree.erase(name);
        return tree;
    }
    std::string Log(TestFrame* frame) { return frame->Log()->GetValue().utf8_string(); }

    std::string dir_, install_, pkg1_, pkg2_;
    std::optional<fixture::ScopedTempDir> tmp_;
    std::unique_ptr<Recorder> recorder_;
    std::mutex lock_;
    std::vector<std::string> boxes_;
    int yesNoAnswer_ = wxID_YES;
};

}  // namespace

TEST_F(PatchRunTest, StandaloneRunAppliesBothPatchesAndRepairsTheDatabase) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}, {{"101", "102", pkg2_}}});
    WriteFile(install_ + "/builds.txt", "100,");
    fixture::Tree expected = InstallTree();
    expected.erase("old.txt");
    expected["game.dat"] = fixture::Md5Hex("v102");
    expected["data/new.txt"] = fixture::Md5Hex("one");
    expected["data/two.txt"] = fixture::Md5Hex("two");

    TestFrame* frame = Open();
    Query(frame);
    EXPECT_TRUE(Has("Querying installed Velmar versions, please wait...", PATCHER_MESSAGE_STATUS));
    EXPECT_TRUE(Has("Ready to install from local patch file.", PATCHER_MESSAGE_STATUS));
    EXPECT_TRUE(Has("Current version: 100.", PATCHER_MESSAGE_STATUS));
    EXPECT_TRUE(Texts(PATCHER_MESSAGE_ERROR).empty());
    EXPECT_TRUE(frame->ApplyButton()->IsEnabled());

    PressApply(frame);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 2);
    EXPECT_NE(At("Patching from 100 to 101...\n"), -1);
    EXPECT_LT(At("Patching from 100 to 101...\n"), At("Patching from 101 to 102...\n"));
    EXPECT_LT(At("Patching from 101 to 102...\n"), At("There are no more patches for this build."));
    EXPECT_LT(At("There are no more patches for this build."),
              At("\nUpdating Velmar asset database... (this may take several minutes)"));
    EXPECT_TRUE(Contains("Repairing asset database", PATCHER_MESSAGE_STATUS));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
    EXPECT_TRUE(Texts(PATCHER_MESSAGE_ERROR).empty()) << Log(frame);
    // The build list lives in the run's own folder, not in the install.
    EXPECT_EQ(ToolArgs(), "[\"listbuilds\", \"" + U8(PatcherRunFolder()) +
                              "/buildList.txt\", \"norender\"]\n"
                              "[\"closevaddaemon\", \"-nostartvaddaemon\", \"norender\"]\n"
                              "[\"repairdatabase\", \"patcher\"]\n");
    EXPECT_FALSE(stdfs::exists(U8(PatcherRunFolder()) + "/buildList.txt"));
    EXPECT_EQ(InstallTree(), expected);
    EXPECT_FALSE(Marker());
    EXPECT_FALSE(stdfs::exists(install_ + "/bin/buildList.txt"));
    EXPECT_EQ(frame->Gauge()->GetRange(), 1);
    EXPECT_EQ(frame->Gauge()->GetValue(), 1);
    EXPECT_FALSE(guitest::Screenshot("mendwell-standalone-done").empty());
}

TEST_F(PatchRunTest, ExtendedRepairWhenAPatchAsksForIt) {
    MakePatches(true);
    MakeContainer({{{"100", "101", pkg1_}}, {{"101", "102", pkg2_}}});
    WriteFile(install_ + "/builds.txt", "100,");
    TestFrame* frame = Open();
    Query(frame);
    PressApply(frame);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_NE(ToolArgs().find("[\"repairdatabase\", \"extended\"]\n"), std::string::npos);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
}

TEST_F(PatchRunTest, QueryWithoutAContainerReportsNoErrorAndARunAborts) {
    WriteFile(dir_ + "/Mendwell", std::string(10000, 'x'));
    SetPatchProgramFile(W(dir_ + "/Mendwell"));
    TestFrame* frame = Open();
    Query(frame);
    EXPECT_TRUE(
        Texts(PATCHER_MESSAGE_ERROR).empty() ||
        Texts(PATCHER_MESSAGE_ERROR) ==
            std::vector<std::string>{"No valid patch operation was specified. Patching aborted."})
        << "the window's own line comes after the query";
    EXPECT_FALSE(GetPatcherSettings()->embeddedPatchesFound);
    EXPECT_FALSE(stdfs::exists(install_ + "/tool_args.log")) << "no container, no tool run";
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
}

TEST_F(PatchRunTest, QueryCases) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}, {{"101", "102", pkg2_}}});
    struct Row {
        const char* name;
        std::string builds;
        std::vector<std::string> after;
        bool applicable;
    } rows[] = {
        {"no entry matches", "300,400,", {"300", "400"}, false},
        {"only the second build has patches", "90,101,", {"101"}, true},
    };
    // Build 101 installed: the first patch is in.
    WriteFile(install_ + "/game.dat", "v101");
    for (const Row& row : rows) {
        WriteFile(install_ + "/builds.txt", row.builds);
        TestFrame* frame = Open();
        Query(frame);
        EXPECT_EQ(GetPatcherSettings()->installedBuilds, row.after) << row.name;
        EXPECT_EQ(Has(U8(LoadText(184)), PATCHER_MESSAGE_ERROR), !row.applicable) << row.name;
        if (row.applicable) {
            EXPECT_TRUE(Has("Current version: 101.", PATCHER_MESSAGE_STATUS)) << row.name;
            PressApply(frame);
            ASSERT_TRUE(WaitRunEnd(frame)) << row.name;
            EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 1) << row.name;
            EXPECT_TRUE(Has("Patching from 101 to 102...\n")) << row.name;
            EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.") << row.name;
        }
        SetPatcherEventSink(nullptr);
        frame->Destroy();
        ASSERT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        ReleaseAssetDatabase();
        RestartLog();
    }
}

// Without a usable tool the query cannot learn the installed builds: it says
// so, naming the tool or the list file, and then finds that no patch applies
// as before. A list that names no build is no such fault.
TEST_F(PatchRunTest, AQueryWithoutAUsableToolNamesItsPath) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}});
    const std::string tool = install_ + "/bin/VelmarUtil.exe";
    const std::string notApplicable = U8(LoadText(184));
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> errors;
    } rows[] = {
        {"no tool",
         [&] { stdfs::remove(tool); },
         {"Unable to start " + tool + " to list the installed Velmar builds.", notApplicable}},
        {"a tool that writes no list",
         [&] { InstallFakeTool(); },
         {"VelmarUtil wrote no readable build list to " + U8(PatcherRunFolder()) +
              "/buildList.txt.",
          notApplicable}},
        {"a list of no build", [&] { WriteFile(install_ + "/builds.txt", ""); }, {notApplicable}},
    };
    for (const auto& row : rows) {
        row.arrange();
        TestFrame* frame = Open();
        Query(frame);
        EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), row.errors) << row.name;
        EXPECT_TRUE(Has("1 patches embedded, 0 installed", PATCHER_MESSAGE_INFO)) << row.name;
        CloseCase();
    }
}

namespace {

// Runs a patch run without a query; the container is absent, so a run that
// passes every check aborts for want of a patch source.
struct CheckRow {
    const char* name;
    std::function<void(const std::string& install)> arrange;
    std::string error;  // the level-3 text, or empty
    std::vector<std::string> boxes;
};

}  // namespace

TEST_F(PatchRunTest, RunChecksInOrder) {
    const std::string adminBox = U8(LoadText(134)) + "|" + U8(LoadText(132));
    CheckRow rows[] = {
        {"no write access",
         [](const std::string& install) {
             WriteFile(install + "/bin/Velmar.exe", "program");
             stdfs::permissions(install + "/bin/Velmar.exe", stdfs::perms::owner_read);
             setenv("VELMAR_TEST_WINDOWS_VERSION", "5.1.2", 1);  // checked after access
         },
         U8(LoadText(154)),
         {adminBox}},
        {"Windows XP before its third service pack",
         [](const std::string&) {
             setenv("VELMAR_TEST_WINDOWS_VERSION", "5.1.2", 1);
             setenv("VELMAR_TEST_NO_DIRECTX", "1", 1);
         },
         U8(LoadText(244)),
         {}},
        {"Windows 5.2 is not checked; DirectX missing",
         [](const std::string&) {
             setenv("VELMAR_TEST_WINDOWS_VERSION", "5.2.0", 1);
             setenv("VELMAR_TEST_NO_DIRECTX", "1", 1);
         },
         U8(LoadText(255)),
         {}},
        {"low disk space",
         [](const std::string& install) { setenv("VELMAR_TEST_LOW_SPACE", install.c_str(), 1); },
         "Insufficient disk space available for patching. Please ensure that at least 16384MB "
         "are available.",
         {}},
        {"every check passes", [](const std::string&) {}, "", {}},
    };
    for (const CheckRow& row : rows) {
        row.arrange(install_);
        TestFrame* frame = Open();
        StartPatchThread(false);
        ASSERT_TRUE(WaitRunEnd(frame)) << row.name;
        std::vector<std::string> errors = Texts(PATCHER_MESSAGE_ERROR);
        EXPECT_EQ(errors, row.error.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{row.error})
            << row.name;
        EXPECT_EQ(Boxes(), row.boxes) << row.name;
        EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.") << row.name;
        EXPECT_FALSE(frame->ApplyButton()->IsEnabled()) << row.name;
        SetPatcherEventSink(nullptr);
        frame->Destroy();
        ASSERT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        ReleaseAssetDatabase();
        RestartLog();
        {
            std::lock_guard<std::mutex> guard(lock_);
            boxes_.clear();
        }
        std::error_code ec;
        stdfs::permissions(install_ + "/bin/Velmar.exe", stdfs::perms::owner_all, ec);
        stdfs::remove(install_ + "/bin/Velmar.exe", ec);
        for (const char* name :
             {"VELMAR_TEST_WINDOWS_VERSION", "VELMAR_TEST_NO_DIRECTX", "VELMAR_TEST_LOW_SPACE"})
            unsetenv(name);
    }
}

TEST_F(PatchRunTest, DatabaseInUseIsReportedAfterTenSecondsAndApplyComesBack) {
    std::string userdata = install_ + "/userdata";
    for (char& c : userdata)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    testutil::PeerProcess daemon(VELMAR_PYTHON, "vad_peer.py",
                                 {"--userdata", userdata, "--record", dir_ + "/record"});
    TestFrame* frame = Open();
    auto start = std::chrono::steady_clock::now();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame));
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GE(seconds, 9);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), std::vector<std::string>{U8(LoadText(157))});
    // The ten seconds are not silent.
    EXPECT_LT(At("The Velmar asset database is in use; waiting for it to be closed..."),
              At(U8(LoadText(157))));
    EXPECT_NE(At("The Velmar asset database is in use; waiting for it to be closed..."), -1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{U8(LoadText(159)) + "|" + U8(LoadText(158))});
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
    EXPECT_TRUE(PumpUntil([&] { return frame->ApplyButton()->IsEnabled(); }));
}

// A named object of the install that cannot be opened (here a folder in
// its place, which no user can open) is named with its owner at once, in
// the log and a message box, and "Apply Update" comes back as for a
// database in use.
TEST_F(PatchRunTest, AnUnopenableObjectOfTheInstallIsNamedAndApplyComesBack) {
    std::string database = install_ + "/UserData/assets.vdx";
    for (char& c : database)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char mutex[260], memory[260];
    ASSERT_TRUE(VADOwnershipBlockNames(database.c_str(), mutex, memory));
    const std::string block = "the ownership block of the Velmar asset database";
    // shm_open reports a folder as an invalid name.
    const struct {
        std::string file, what, error;
    } rows[] = {
        {testutil::LockFile("MENDWELL_RUN_" + BorinUtil::ApplicationMutexName(W(install_))),
         "the run lock of this Velmar install", "Is a directory"},
        {testutil::LockFile(mutex), block, "Is a directory"},
        {testutil::MemoryFile(memory), block, "Invalid argument"},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(stdfs::create_directory(row.file)) << row.file;
        TestFrame* frame = Open();
        StartPatchThread(false);
        const bool ended = WaitRunEnd(frame);
        stdfs::remove(row.file);
        ASSERT_TRUE(ended) << Log(frame);
        const std::string text = "Cannot open " + row.what + ", " + row.file + ", owned by " +
                                 testutil::TestUserText() + ": " + row.error +
                                 ". Run Mendwell as its owner, or have the file removed.";
        EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), std::vector<std::string>{text}) << Log(frame);
        EXPECT_EQ(Boxes(), std::vector<std::string>{"Mendwell|" + text});
        EXPECT_EQ(At("The Velmar asset database is in use; waiting for it to be closed..."), -1);
        EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
        EXPECT_TRUE(PumpUntil([&] { return frame->ApplyButton()->IsEnabled(); })) << row.file;
        CloseCase();
    }
}

TEST_F(PatchRunTest, OldBackupsAreOfferedForDeletion) {
    struct Row {
        const char* name;
        int answer;
        bool readOnly;
        bool deleted;
        std::string error;
    } rows[] = {
        {"No keeps them", wxID_NO, false, false, ""},
        {"Yes deletes them", wxID_YES, false, true, ""},
        {"one cannot be deleted", wxID_YES, true, false, U8(LoadText(246))},
    };
    const std::string backup = install_ + "/sub/dir/old.PBK";
    for (const Row& row : rows) {
        WriteFile(backup, "old");
        if (row.readOnly)
            stdfs::permissions(backup, stdfs::perms::owner_read);
        yesNoAnswer_ = row.answer;
        TestFrame* frame = Open();
        StartPatchThread(false);
        ASSERT_TRUE(WaitRunEnd(frame)) << row.name;
        EXPECT_EQ(Boxes(),
                  std::vector<std::string>{
                      "Warning|Warning: 1 old patch backup files were found in the target "
                      "directory.\n\nThese files may interfere with the patch process and "
                      "will be deleted if you choose to continue.\nWould you still like "
                      "to continue?"})
            << row.name;
        EXPECT_EQ(stdfs::exists(backup), !row.deleted) << row.name;
        EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), row.error.empty()
                                                    ? std::vector<std::string>{}
                                                    : std::vector<std::string>{row.error})
            << row.name;
        EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.") << row.name;
        SetPatcherEventSink(nullptr);
        frame->Destroy();
        ASSERT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        ReleaseAssetDatabase();
        RestartLog();
        {
            std::lock_guard<std::mutex> guard(lock_);
            boxes_.clear();
        }
        std::error_code ec;
        stdfs::permissions(backup, stdfs::perms::owner_all, ec);
        stdfs::remove(backup, ec);
    }
}

TEST_F(PatchRunTest, LowSpaceOnTheTemporaryFolderUnpacksUnderTheInstall) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}, {{"101", "102", pkg2_}}});
    WriteFile(install_ + "/builds.txt", "100,");
    setenv("VELMAR_TEST_LOW_SPACE", U8(PatcherTempFolder()).c_str(), 1);
    TestFrame* frame = Open();
    Query(frame);
    PressApply(frame);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
    // The second unpack folder was made inside the place of the first, whose
    // parent stays behind empty.
    int folders = 0;
    for (auto& e : stdfs::directory_iterator(install_))
        folders += e.is_directory() && e.path().filename().string().rfind("file", 0) == 0;
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v102");
}

TEST_F(PatchRunTest, UnpackCancelAndFailedApply) {
    MakePatches();
    TestFrame* frame = Open();
    GetPatcherSettings()->installedBuilds = {"100"};
    GetPatcherSettings()->targetBuild = "101";

    // Cancelled before unpacking: 10, no message, the unpack folder removed.
    frame->SetClosing();
    PatchRunState cancelled;
    cancelled.workingTempFolder = W(dir_ + "/work");
    EXPECT_EQ(UnpackAndApplyPatch(cancelled, W(pkg1_)), UNPACK_FAILED);
    EXPECT_FALSE(stdfs::exists(U8(cancelled.workingTempFolder)));
    EXPECT_TRUE(stdfs::is_empty(dir_ + "/work"));
    guitest::Pump();
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v100");
}

TEST_F(PatchRunTest, FailedApplyFillsTheGaugeAndKeepsTheMarker) {
    fixture::PatchBuilder bad(dir_ + "/bad");
    bad.Patch("game.dat", "v099", "v101");  // the install holds v100
    const std::string package = Package(bad, "bad.pkg");
    TestFrame* frame = Open();
    GetPatcherSettings()->installedBuilds = {"100"};
    GetPatcherSettings()->targetBuild = "101";
    PatchRunState state;
    EXPECT_EQ(UnpackAndApplyPatch(state, W(package)), UNPACK_FAILED);
    EXPECT_TRUE(Has("\nFailed to apply the patch: 100_to_101", PATCHER_MESSAGE_ERROR));
    EXPECT_TRUE(Has("Unpacking patch file...", PATCHER_MESSAGE_STATUS));
    EXPECT_FALSE(stdfs::exists(U8(state.workingTempFolder)));
    EXPECT_EQ(Marker(), "1");
    EXPECT_TRUE(PumpUntil([&] { return frame->Gauge()->GetRange() == 1; }));
    EXPECT_EQ(frame->Gauge()->GetValue(), 1);
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v100");

    // A package that does not unpack: text 150, and nothing is applied.
    WriteFile(dir_ + "/broken.pkg", std::string("\2\0\0\0garbage", 11));
    EXPECT_EQ(UnpackAndApplyPatch(state, W(dir_ + "/broken.pkg")), UNPACK_FAILED);
    EXPECT_TRUE(Has(U8(LoadText(150)), PATCHER_MESSAGE_ERROR));
}

// Download mode against a loopback HTTP server.
class DownloadRunTest : public PatchRunTest {
protected:
    void SetUp() override {
        PatchRunTest::SetUp();
        MakePatches();
        stdfs::create_directories(dir_ + "/www/srv/pkg");
        stdfs::copy_file(pkg1_, dir_ + "/www/srv/pkg/100_to_101.pkg");
    }
    void Serve(const std::string& catalogue, std::vector<std::string> options = {}) {
        WriteFile(dir_ + "/www/srv/patches.txt", catalogue);
        options.insert(options.begin(), {"--root", dir_ + "/www"});
        http_ = std::make_unique<testutil::PeerProcess>(VELMAR_PYTHON, "http_peer.py", options);
        server_ = "http://127.0.0.1:" + std::to_string(http_->port());
    }
    void TearDown() override {
        http_.reset();
        PatchRunTest::TearDown();
    }
    std::string Record(const std::string& source, const std::string& target,
                       const std::string& data) {
        return "source-version: " + source + "\ntarget-version: " + target +
               "\npatch-exe-url: unused.exe\npatch-data-url: " + data + "\n\n";
    }
    std::unique_ptr<testutil::PeerProcess> http_;
    std::string server_;
};

TEST_F(DownloadRunTest, DownloadsAndAppliesEachRecordInTurn) {
    stdfs::create_directories(dir_ + "/www/abs");
    stdfs::copy_file(pkg2_, dir_ + "/www/abs/101_to_102.pkg");
    WriteFile(install_ + "/builds.txt", "90,100,");
    // A relative, quoted data URL; an absolute one in capitals; a record
    // missing a key; a later record for a source replaces an earlier one.
    Serve(
        "source-version: 100\ntarget-version: 101\npatch-exe-url: x\n"
        "PATCH-DATA-URL: \"pkg/none.pkg\"\n\n" +
        Record("100", "101", "\"pkg/100_to_101.pkg\"") + Record("101", "999", "") +
        "source-version: 101\ntarget-version: 102\npatch-exe-url: y\npatch-data-url: "
        "HTTP://127.0.0.1:" +
        "PORT/abs/101_to_102.pkg\n");
    // The port is known only now: write the catalogue again with it.
    std::string text = ReadFile(dir_ + "/www/srv/patches.txt");
    text.replace(text.find("PORT"), 4, std::to_string(http_->port()));
    WriteFile(dir_ + "/www/srv/patches.txt", text);
    GetPatcherSettings()->patchServers = {W(server_ + "/srv")};

    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_TRUE(Texts(PATCHER_MESSAGE_ERROR).empty()) << Log(frame);
    EXPECT_NE(At("Searching for patches..."), -1);
    EXPECT_LT(At("Searching for patches..."), At("No (more) patches at server for version: 90"));
    EXPECT_LT(At("No (more) patches at server for version: 90"), At("Downloading patch file..."));
    EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 2);
    EXPECT_TRUE(Has("No (more) patches at server for version: 102", PATCHER_MESSAGE_STATUS));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v102");
    EXPECT_NE(ToolArgs().find("[\"repairdatabase\", \"patcher\"]"), std::string::npos);
    // Applied archives stay in the temporary folder.
    EXPECT_TRUE(stdfs::exists(U8(PatcherTempFolder()) + "/100_to_101.zip"));
    std::string requests = ReadFile(dir_ + "/http_requests.log");
    EXPECT_NE(requests.find("/srv/pkg/100_to_101.pkg"), std::string::npos);
    EXPECT_NE(requests.find("/abs/101_to_102.pkg"), std::string::npos);
    EXPECT_EQ(requests.find("none.pkg"), std::string::npos);
}

TEST_F(DownloadRunTest, NoRecordForTheBuild) {
    WriteFile(install_ + "/builds.txt", "100,");
    Serve(Record("500", "501", "pkg/x.pkg"));
    GetPatcherSettings()->patchServers = {W(server_ + "/srv/")};
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_TRUE(Has("No (more) patches at server for version: 100", PATCHER_MESSAGE_STATUS));
    EXPECT_TRUE(GetPatcherSettings()->installedBuilds.empty());
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
}

// A download run on an install folder that is not there (or was never
// found) says so at once, without the database polls or the box about
// running game programs, and lets the user pick the install with "...":
// the game's bin/Velmar.exe, whose install the next run then patches.
TEST_F(DownloadRunTest, AMissingInstallFolderIsNamedAndCanBePicked) {
    WriteFile(install_ + "/builds.txt", "100,");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    WriteFile(dir_ + "/Mendwell", std::string(5000, 'x'));  // no container
    SetPatchProgramFile(W(dir_ + "/Mendwell"));
    const std::string missing = dir_ + "/NoSuchInstall";
    const struct {
        std::string folder, error;
    } rows[] = {
        {missing, "The Velmar install folder " + missing +
                      " does not exist. Choose the game's bin/Velmar.exe with the \"...\" "
                      "button."},
        {"",
         "No Velmar install folder is known. Choose the game's bin/Velmar.exe with the "
         "\"...\" button."},
    };
    for (const auto& row : rows) {
        PatcherSettings* settings = GetPatcherSettings();
        settings->installPath = W(row.folder);
        settings->patchServers = {W(server_ + "/srv/")};
        TestFrame* frame = Open();
        StartPatchThread(true);  // with a server the run follows the query at once
        ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
        EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), std::vector<std::string>{row.error}) << Log(frame);
        EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS), std::vector<std::string>{"Patching aborted."})
            << Log(frame);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_TRUE(PumpUntil([&] { return frame->BrowseButton()->IsEnabled(); })) << row.folder;

        std::u16string offered;
        SetFileChooser([&](std::u16string& chosen) {
            offered = chosen = W(install_ + "/bin/Velmar.exe");
            return true;
        });
        ASSERT_TRUE(ClickUntil(frame->BrowseButton(), [&] { return !offered.empty(); }));
        SetFileChooser({});
        EXPECT_EQ(U8(settings->installPath), install_ + "/");
        ASSERT_TRUE(PumpUntil([&] { return Count(PATCHER_EVENT_RUN_ENDED) == 2; }, 120000))
            << Log(frame);
        EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.") << Log(frame);
        EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
        CloseCase();
        fixture::MakeInstall(install_, {{"game.dat", "v100"}, {"old.txt", "old"}});
        stdfs::remove(install_ + "/data/new.txt");
    }
}

// Started without an install folder and with nothing to do, the window
// that asks for the folder lets the user pick it.
TEST_F(PatchRunTest, AWindowWithoutAnInstallFolderLetsTheUserPickOne) {
    WriteFile(dir_ + "/Mendwell", std::string(5000, 'x'));  // no container
    SetPatchProgramFile(W(dir_ + "/Mendwell"));
    GetPatcherSettings()->installPath.clear();
    TestFrame* frame = Open();
    Query(frame);
    EXPECT_EQ(
        Texts(PATCHER_MESSAGE_ERROR),
        std::vector<std::string>{"No valid patch operation was specified. Patching aborted."});
    EXPECT_FALSE(frame->ApplyButton()->IsEnabled());
    bool asked = false;
    SetFileChooser([&](std::u16string&) { return asked = true, false; });
    EXPECT_TRUE(ClickUntil(frame->BrowseButton(), [&] { return asked; }));
    SetFileChooser({});
}

TEST_F(DownloadRunTest, NoServerAnswering) {
    GetPatcherSettings()->patchServers = {u"http://127.0.0.1:1/"};
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_TRUE(Has("Unable to connect to any patch servers.", PATCHER_MESSAGE_STATUS));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
}

TEST_F(DownloadRunTest, AFailedApplyDeletesItsArchive) {
    WriteFile(install_ + "/builds.txt", "300,");
    WriteFile(dir_ + "/www/srv/pkg/bad.pkg", "not a package");
    Serve(Record("300", "301", "pkg/bad.pkg"));
    GetPatcherSettings()->patchServers = {W(server_ + "/srv")};
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_TRUE(Has(U8(LoadText(150)), PATCHER_MESSAGE_ERROR));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
    EXPECT_FALSE(stdfs::exists(U8(PatcherTempFolder()) + "/300_to_301.zip"));
}

TEST_F(DownloadRunTest, AFailedSizeQueryWarnsAndKeepsTheDownload) {
    WriteFile(install_ + "/builds.txt", "100,");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"), {"--no-length", "srv/pkg/100_to_101.pkg"});
    GetPatcherSettings()->patchServers = {W(server_ + "/srv")};
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_WARNING), std::vector<std::string>{U8(LoadText(144))});
    EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
}

TEST_F(PatchRunTest, RepairModeEndToEnd) {
    // The reference tree is the install with one file changed and one more.
    const std::string reference = dir_ + "/reference";
    stdfs::copy(install_, reference, stdfs::copy_options::recursive);
    WriteFile(reference + "/game.dat", "repaired");
    WriteFile(reference + "/data/more.txt", "more");
    testutil::PeerProcess server(VELMAR_PYTHON, "repair_server.py", {"--root", reference});
    setenv("VELMAR_REPAIR_HOST", "127.0.0.1", 1);
    setenv("VELMAR_REPAIR_PORT", std::to_string(server.port()).c_str(), 1);
    ASSERT_TRUE(platform::registry::WriteValue(kProductKey, kPatchingValue, "1"));
    GetPatcherSettings()->repair = true;

    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    const std::vector<std::string> stages{
        "Scanning installed files. This may take a while.", "Connecting to patch servers.",
        "Preparing download list.", "Receiving updated files.", "(2 / 2 segments updated.)"};
    std::vector<std::string> status = Texts(PATCHER_MESSAGE_STATUS);
    auto first = std::find(status.begin(), status.end(), stages.front());
    ASSERT_NE(first, status.end()) << Log(frame);
    EXPECT_EQ(std::vector<std::string>(first, first + 5), stages);
    // Without a patch source the repair is the whole run, and it succeeded.
    EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()),
              (std::vector<std::string>{"The install has been repaired; without a patch server "
                                        "there is nothing more to install.",
                                        "Patching completed."}))
        << Log(frame);
    EXPECT_FALSE(Has("Patching aborted."));
    EXPECT_TRUE(Texts(PATCHER_MESSAGE_ERROR).empty()) << Log(frame);
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "repaired");
    EXPECT_EQ(ReadFile(install_ + "/data/more.txt"), "more");
    EXPECT_FALSE(Marker());
    EXPECT_EQ(frame->Gauge()->GetValue(), 1000);
}

TEST_F(PatchRunTest, RepairModeWithAnUnresolvableHost) {
    // A label longer than 63 characters cannot be asked of a name server, so
    // the lookup fails here without any traffic.
    setenv("VELMAR_REPAIR_HOST", (std::string(70, 'x') + ".invalid").c_str(), 1);
    GetPatcherSettings()->repair = true;
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR),
              std::vector<std::string>{
                  "Unable to contact repair server; check your network connection."});
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
}

TEST_F(PatchRunTest, DatabaseRepairGaugeOutputAndCancel) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}});
    WriteFile(install_ + "/builds.txt", "100,");
    WriteFile(install_ + "/repair_hold", "");
    TestFrame* frame = Open();
    Query(frame);
    PressApply(frame);
    // The gauge starts at three quarters and, on the shortened clock, is
    // full while the tool still runs.
    ASSERT_TRUE(PumpUntil([&] { return frame->Gauge()->GetRange() == kRepairGaugeRange; }, 120000))
        << Log(frame);
    EXPECT_GE(frame->Gauge()->GetValue(), kRepairGaugeStart);
    ASSERT_TRUE(PumpUntil(
        [&] { return frame->Gauge()->GetRange() == 1 && frame->Gauge()->GetValue() == 1; },
        120000));
    EXPECT_TRUE(Contains("Repairing asset database", PATCHER_MESSAGE_STATUS));
    EXPECT_TRUE(Has("Beginning patcher repair", PATCHER_MESSAGE_INFO));

    // Cancel: the tool is ended within about a second and prints no more.
    auto start = std::chrono::steady_clock::now();
    frame->SetClosing();
    ASSERT_TRUE(WaitRunEnd(frame, 30000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(Contains("Repair finished", -1));
    EXPECT_EQ(frame->Gauge()->GetRange(), 1);
    EXPECT_EQ(frame->Gauge()->GetValue(), 1);
}

// A container with no patch for the installed build: the query says so in
// red, and "Apply Update" pressed all the same ends the run aborted, with
// neither a database repair nor a change to the install.
TEST_F(PatchRunTest, AContainerThatDoesNotApplyNeverEndsCompleted) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}, {{"101", "102", pkg2_}}});
    WriteFile(install_ + "/builds.txt", "99,");
    const fixture::Tree before = InstallTree();
    TestFrame* frame = Open();
    Query(frame);
    const std::string notApplicable = U8(LoadText(184));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), std::vector<std::string>{notApplicable});

    ASSERT_TRUE(ClickUntil(frame->ApplyButton(), [&] { return frame->WorkerThread(); }));
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR),
              (std::vector<std::string>{notApplicable, notApplicable}));
    EXPECT_FALSE(Has("Patching completed.")) << Log(frame);
    EXPECT_TRUE(Log(frame).ends_with("\n" + notApplicable + "\nPatching aborted.")) << Log(frame);
    EXPECT_EQ(ToolArgs().find("repairdatabase"), std::string::npos) << ToolArgs();
    EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 0);
    EXPECT_EQ(InstallTree(), before);
    EXPECT_EQ(VADGetAttachCount(), 0) << "the run left the asset database claimed";
}

// The same container on an install folder that is not there: the query and
// the run name the folder, not a patch that does not apply.
TEST_F(PatchRunTest, AContainerOnAMissingFolderNamesTheFolder) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}});
    const std::string missing = dir_ + "/NoSuchInstall";
    GetPatcherSettings()->installPath = W(missing);
    const std::string error = "The Velmar install folder " + missing +
                              " does not exist. Choose the game's bin/Velmar.exe with the "
                              "\"...\" button.";
    TestFrame* frame = Open();
    Query(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), std::vector<std::string>{error});
    EXPECT_TRUE(frame->BrowseButton()->IsEnabled());
    ASSERT_TRUE(ClickUntil(frame->ApplyButton(), [&] { return frame->WorkerThread(); }));
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR), (std::vector<std::string>{error, error}));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
    EXPECT_TRUE(Boxes().empty());
}

// "Cancel" pressed while the database is repaired, answered Yes: the tool
// is ended and the run ends aborted, saying what is left to do; the patch
// that was installed stays.
TEST_F(PatchRunTest, CancelDuringTheDatabaseRepairEndsAborted) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}});
    WriteFile(install_ + "/builds.txt", "100,");
    WriteFile(install_ + "/repair_hold", "");
    TestFrame* frame = Open();
    Query(frame);
    ASSERT_TRUE(ClickUntil(frame->ApplyButton(), [&] { return frame->WorkerThread(); }));
    ASSERT_TRUE(PumpUntil(
        [&] { return Contains("Repairing asset database", PATCHER_MESSAGE_STATUS); }, 120000))
        << Log(frame);
    ASSERT_TRUE(ClickUntil(frame->CancelButton(), [&] { return frame->IsClosing(); }));
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{"Ostik Patcher |" +
                                       platform::Utf16ToUtf8(PatcherText::kCancelAfterInstall)});
    EXPECT_FALSE(Has("Patching completed.")) << Log(frame);
    EXPECT_FALSE(Contains("Repair finished", -1));
    const std::vector<std::string> status = Texts(PATCHER_MESSAGE_STATUS);
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(status.end() - 3, status.end()),
              (std::vector<std::string>{
                  "Cancelling patch process...",
                  "The asset database update was cancelled: the installed patches stay, and "
                  "the database must be repaired from Assetdesk before Velmar is played.",
                  "Patching aborted."}))
        << Log(frame);
    EXPECT_TRUE(Log(frame).ends_with("Patching aborted.")) << Log(frame);
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
}

TEST_F(PatchRunTest, ARepairToolThatCannotStartStillCompletes) {
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}});
    WriteFile(install_ + "/builds.txt", "100,");
    TestFrame* frame = Open();
    Query(frame);
    // The tool goes away between the query and the repair.
    stdfs::remove(install_ + "/bin/VelmarUtil.exe");
    PressApply(frame);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR),
              std::vector<std::string>{"Failed to launch VelmarUtil to repair the Velmar asset "
                                       "database.\nPlease repair the database manually from "
                                       "Assetdesk."});
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
    EXPECT_EQ(frame->Gauge()->GetValue(), 1);
}

// The same standalone run with the real VelmarUtil against the daemon peer:
// the peer sees the build-list request, the shutdown request and, once the
// tool has started the daemon again for the repair, the patcher repair.
TEST_F(PatchRunTest, StandaloneRunWithTheRealVelmarUtil) {
    fixture::CopyProgram(std::string(VELMAR_BIN_DIR) + "/VelmarUtil",
                         install_ + "/bin/VelmarUtil.exe");
    stdfs::create_directories(install_ + "/Data");
    stdfs::copy_file(std::string(VELMAR_BIN_DIR) + "/../Data/InterfaceText.txt",
                     install_ + "/Data/InterfaceText.txt");
    std::string userdata = install_ + "/userdata";
    for (char& c : userdata)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string record = dir_ + "/record";
    // The first daemon lists build 100 and ends when asked to shut down.
    WriteFile(dir_ + "/first.json",
              "{\"requests\": {\"253\": [{\"reply\": \"050000003130302c00\"}]},"
              " \"exit_on_shutdown\": true}");
    WriteFile(dir_ + "/second.json", "{}");
    // The daemon the tool starts for the repair: the peer again, detached
    // from the tool's output pipe, ending with this test at the latest. The
    // tool may start it more than once: each start adds its process id.
    WriteFile(install_ + "/bin/VADDaemon.exe",
              "#!" VELMAR_PYTHON "\nimport os\nopen('" + DaemonPidFile() +
                  "', 'a').write('%d\\n' % os.getpid())\n"
                  "null = os.open(os.devnull, os.O_RDWR)\n"
                  "for fd in (0, 1, 2):\n    os.dup2(null, fd)\n"
                  "os.execv('" VELMAR_PYTHON "', ['" VELMAR_PYTHON "', '" VELMAR_PEERS
                  "/vad_peer.py', '--userdata', '" +
                  userdata + "', '--record', '" + record + "', '--script', '" + dir_ +
                  "/second.json', '--end-with', '" + std::to_string(getpid()) + "'])\n");
    stdfs::permissions(install_ + "/bin/VADDaemon.exe", stdfs::perms::owner_all);
    auto first = std::make_unique<testutil::PeerProcess>(
        VELMAR_PYTHON, "vad_peer.py",
        std::vector<std::string>{"--userdata", userdata, "--record", record, "--script",
                                 dir_ + "/first.json"});
    MakePatches();
    MakeContainer({{{"100", "101", pkg1_}}});

    TestFrame* frame = Open();
    Query(frame);
    EXPECT_TRUE(Has("Current version: 100.", PATCHER_MESSAGE_STATUS)) << Log(frame);
    PressApply(frame);
    ASSERT_TRUE(WaitRunEnd(frame, 240000)) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.") << Log(frame);
    EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
    EXPECT_FALSE(stdfs::exists(install_ + "/bin/buildList.txt"));

    const std::string requests = ReadFile(record);
    const std::size_t list = requests.find("\"code\": 253");
    const std::size_t shutdown = requests.find("\"code\": 270");
    const std::size_t repair = requests.find("\"code\": 3,");
    EXPECT_NE(list, std::string::npos) << requests;
    EXPECT_NE(shutdown, std::string::npos) << requests;
    EXPECT_NE(repair, std::string::npos) << requests;
    EXPECT_LT(list, shutdown);
    EXPECT_LT(shutdown, repair);
}

// What a killed run left is restored before old backups are looked for, so
// the only copy of a replaced file is never offered for deletion.
TEST_F(PatchRunTest, AKilledRunIsRecoveredBeforeTheBackupSearch) {
    WriteFile(install_ + "/game.dat", "half-patched");
    WriteFile(install_ + "/game.dat.pbk", "v100");
    WriteFile(install_ + "/data/added.bin.~pnew.pbk", "");
    WriteFile(install_ + "/data/added.bin", "new");
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v100");
    EXPECT_FALSE(stdfs::exists(install_ + "/game.dat.pbk"));
    EXPECT_FALSE(stdfs::exists(install_ + "/data/added.bin"));
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
}

TEST_F(DownloadRunTest, WithAServerTheRunStartsAtOnceAfterTheQuery) {
    WriteFile(install_ + "/builds.txt", "100,");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    GetPatcherSettings()->patchServers = {W(server_ + "/srv/")};
    WriteFile(dir_ + "/Mendwell", std::string(5000, 'x'));  // no container
    SetPatchProgramFile(W(dir_ + "/Mendwell"));
    TestFrame* frame = Open();
    StartPatchThread(true);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    EXPECT_EQ(Count(PATCHER_EVENT_QUERY_ENDED), 1);
    EXPECT_EQ(Count(PATCHER_EVENT_PATCH_INSTALLED), 1);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.");
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
}

// Mendwell itself carrying the container behind its program image: the query
// finds it there and asks the install's tool for the installed builds.
TEST_F(PatchRunTest, MendwellReadsTheContainerItCarries) {
    MakePatches();
    const std::string program = dir_ + "/Mendwell";
    ASSERT_EQ(
        fixture::RunProgram({VELMAR_PYTHON,
                             std::string(VELMAR_TEST_DATA) + "/../patcher/app/make_container.py",
                             program, "--image", std::string(VELMAR_BIN_DIR) + "/Mendwell",
                             "--entry", "100", "101", pkg1_}),
        0);
    stdfs::permissions(program, stdfs::perms::owner_all);
    WriteFile(install_ + "/builds.txt", "100,");
    platform::Process process;
    ASSERT_TRUE(StartMendwell(program, {"--admin", install_}, process));
    const std::string list = RunFolderOf(process) + "/buildList.txt";
    const std::string expected = "[\"listbuilds\", \"" + list +
                                 "\", \"norender\"]\n"
                                 "[\"closevaddaemon\", \"-nostartvaddaemon\", \"norender\"]\n";
    EXPECT_TRUE(PumpUntil([&] { return ToolArgs() == expected; }, 120000)) << ToolArgs();
    EXPECT_TRUE(PumpUntil([&] { return !stdfs::exists(list); }));
    process.Kill();
    EXPECT_TRUE(process.Wait(60000));
}

// A second Mendwell on an install whose first window still holds the asset
// database (its run stopped at the old-backup question) names the first
// Mendwell at once, instead of blaming the game's programs after the polls.
TEST_F(DownloadRunTest, ASecondMendwellOnTheInstallNamesTheFirst) {
    WriteFile(install_ + "/builds.txt", "100,");
    WriteFile(install_ + "/sub/old.PBK", "old");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    GetPatcherSettings()->patchServers = {W(server_ + "/srv/")};
    yesNoAnswer_ = wxID_NO;
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    ASSERT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");

    platform::Process second;
    ASSERT_TRUE(StartMendwell(std::string(VELMAR_BIN_DIR) + "/Mendwell",
                              {"--admin", "--server=" + server_ + "/srv/", install_}, second));
    const bool told = PumpUntil([&] { return ReadFile(dir_ + "/boxes").ends_with("\n"); }, 120000);
    second.Kill();
    EXPECT_TRUE(second.Wait(60000));
    ASSERT_TRUE(told);
    EXPECT_EQ(ReadFile(dir_ + "/boxes"),
              "Mendwell|Another Mendwell is patching this Velmar install or has its asset "
              "database open. Close that Mendwell window, then retry patching.\n");
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v100");
}

// The first run has given the database up to its repair but is not over: a
// second Mendwell on the install still names the first at once, and neither
// applies the patch again nor starts a second repair.
TEST_F(DownloadRunTest, ASecondMendwellDuringTheDatabaseRepairNamesTheFirst) {
    WriteFile(install_ + "/builds.txt", "100,");
    WriteFile(install_ + "/repair_hold", "");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    GetPatcherSettings()->patchServers = {W(server_ + "/srv/")};
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(PumpUntil(
        [&] { return Contains("Repairing asset database", PATCHER_MESSAGE_STATUS); }, 120000))
        << Log(frame);

    platform::Process second;
    ASSERT_TRUE(StartMendwell(std::string(VELMAR_BIN_DIR) + "/Mendwell",
                              {"--admin", "--server=" + server_ + "/srv/", install_}, second));
    const bool told = PumpUntil([&] { return ReadFile(dir_ + "/boxes").ends_with("\n"); }, 120000);
    second.Kill();
    EXPECT_TRUE(second.Wait(60000));
    WriteFile(install_ + "/repair_release", "");
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    ASSERT_TRUE(told);
    EXPECT_EQ(ReadFile(dir_ + "/boxes"),
              "Mendwell|Another Mendwell is patching this Velmar install or has its asset "
              "database open. Close that Mendwell window, then retry patching.\n");
    const std::string tools = ToolArgs();
    EXPECT_EQ(tools.find("repairdatabase"), tools.rfind("repairdatabase")) << tools;
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.") << Log(frame);
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
}

// A download run asks the tool for the installed builds as well, and names
// it when it cannot be started; the rest of the run is as it was.
TEST_F(DownloadRunTest, ARunWithoutTheToolNamesIt) {
    stdfs::remove(install_ + "/bin/VelmarUtil.exe");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    GetPatcherSettings()->patchServers = {W(server_ + "/srv/")};
    TestFrame* frame = Open();
    StartPatchThread(false);
    ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
    const std::string error =
        "Unable to start " + install_ + "/bin/VelmarUtil.exe to list the installed Velmar builds.";
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR),
              (std::vector<std::string>{error,
                                        "Failed to launch VelmarUtil to repair the Velmar asset "
                                        "database.\nPlease repair the database manually from "
                                        "Assetdesk."}))
        << Log(frame);
    EXPECT_LT(At("Installing remote patches"), At(error));
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v100");
}

// An unknown option is set aside and reported; the server, the install
// folder and the other options still count, so the run patches the install.
TEST_F(DownloadRunTest, AnUnknownOptionLeavesTheOthersInForce) {
    WriteFile(install_ + "/builds.txt", "100,");
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    platform::Process process;
    ASSERT_TRUE(StartMendwell(
        std::string(VELMAR_BIN_DIR) + "/Mendwell",
        {"--bogus", "--admin", "-x", "--server=" + server_ + "/srv/", install_}, process));
    EXPECT_TRUE(
        PumpUntil([&] { return ToolArgs().find("repairdatabase") != std::string::npos; }, 120000))
        << ToolArgs();
    process.Kill();
    EXPECT_TRUE(process.Wait(60000));
    EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
}

// Patch runs killed once their commit marker is on disk, at every later
// checkpoint of the engine, each followed by a new run: that run finishes
// the commit, and the patch-in-progress marker goes with it. A recovery
// that cannot settle the install keeps the marker and ends aborted.
TEST_F(DownloadRunTest, ARunFinishedAfterAKillClearsThePatchingMarker) {
    const std::string helper = std::string(VELMAR_TEST_BIN_DIR) + "/patch_apply_helper";
    auto reset = [&] {
        stdfs::remove_all(install_);
        fixture::MakeInstall(install_, {{"game.dat", "v100"}, {"old.txt", "old"}});
        stdfs::create_directories(install_ + "/UserData");
        InstallFakeTool();
        // What the tool reports once the patch is in: the server has none for it.
        WriteFile(install_ + "/builds.txt", "101,");
    };
    // Applies the unpacked first patch as Mendwell does, killed at a checkpoint (0: never).
    auto apply = [&](int stop, std::string& printed) {
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        platform::Process process;
        platform::ProcessStatus status;
        if (!platform::StartProcess(
                {helper, install_, dir_ + "/p1", std::to_string(stop), "marked"}, options, process))
            return false;
        char buffer[256];
        for (long n; (n = process.ReadOutput(buffer, sizeof buffer)) > 0;)
            printed.append(buffer, static_cast<std::size_t>(n));
        return process.Wait(-1, &status) &&
               (stop == 0 ? status.exited && status.code == 0 : status.signalled);
    };
    reset();
    std::string printed;
    ASSERT_TRUE(apply(0, printed)) << printed;
    const int checkpoints = std::stoi(printed);
    const fixture::Tree finished = InstallTree();
    EXPECT_FALSE(Marker());
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));

    int killedAfterCommit = 0;
    for (int stop = checkpoints; stop > 0; --stop) {
        reset();
        printed.clear();
        ASSERT_TRUE(apply(stop, printed)) << "stop " << stop << ": " << printed;
        const bool committing = stdfs::exists(install_ + "/~pcommit.pbk");
        if (!committing && stop < checkpoints)
            break;  // killed before the run decided to commit
        ++killedAfterCommit;
        GetPatcherSettings()->patchServers = {W(server_ + "/srv/")};
        TestFrame* frame = Open();
        StartPatchThread(false);
        ASSERT_TRUE(WaitRunEnd(frame)) << Log(frame);
        EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching completed.") << "stop " << stop;
        EXPECT_EQ(InstallTree(), finished) << "stop " << stop;
        EXPECT_FALSE(Marker()) << "stop " << stop;
        CloseCase();
    }
    EXPECT_GE(killedAfterCommit, 3);

    // A backup that cannot be put back: its file's name is now a folder.
    reset();
    WriteFile(install_ + "/game.dat.pbk", "v100");
    stdfs::remove(install_ + "/game.dat");
    WriteFile(install_ + "/game.dat/inside", "x");
    ASSERT_TRUE(SetPatchingMarker());
    // The recovery reports through the engine's message callback, as in Mendwell.
    SetPatcherCallbacks(nullptr, nullptr, PostPatcherMessage);
    TestFrame* frame = Open();
    StartPatchThread(false);
    const bool ended = WaitRunEnd(frame);
    SetPatcherCallbacks(nullptr, nullptr, nullptr);
    ASSERT_TRUE(ended) << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_ERROR),
              (std::vector<std::string>{
                  "Failed to restore backup file " + install_ + "/game.dat.pbk",
                  "The Velmar installation may be corrupt and should be reinstalled."}))
        << Log(frame);
    EXPECT_EQ(Texts(PATCHER_MESSAGE_STATUS).back(), "Patching aborted.");
    EXPECT_EQ(Marker(), "1");
}

// Ten runs of Mendwell itself in download mode, every one ended by SIGKILL
// (the window stays open after a run), one of them while the tool holds the
// build list it has just written: what they leave in the temporary folder is
// the user's one folder with the archive and the last run's folder, and the
// install holds no build list.
TEST_F(DownloadRunTest, TenKilledRunsLeaveOneRunsFiles) {
    Serve(Record("100", "101", "pkg/100_to_101.pkg"));
    const std::string program = std::string(VELMAR_BIN_DIR) + "/Mendwell";
    const std::string user = TempRoot() + "/mendwell-" + std::to_string(geteuid());
    for (int run = 0; run < 10; ++run) {
        fixture::MakeInstall(install_, {{"game.dat", "v100"}, {"old.txt", "old"}});
        stdfs::remove(install_ + "/data/new.txt");
        WriteFile(install_ + "/builds.txt", "100,");
        stdfs::remove(install_ + "/tool_args.log");
        const bool killedEarly = run == 4;
        if (killedEarly)
            WriteFile(install_ + "/listbuilds_hold", "");
        platform::Process process;
        ASSERT_TRUE(StartMendwell(program, {"--admin", "--server=" + server_ + "/srv/", install_},
                                  process));
        const std::string folder = RunFolderOf(process);
        if (killedEarly) {
            EXPECT_TRUE(PumpUntil([&] { return stdfs::exists(folder + "/buildList.txt"); }, 120000))
                << ToolArgs();
        } else {
            EXPECT_TRUE(PumpUntil(
                [&] { return ToolArgs().find("repairdatabase") != std::string::npos; }, 120000))
                << ToolArgs();
            EXPECT_EQ(ReadFile(install_ + "/game.dat"), "v101");
        }
        process.Kill();
        EXPECT_TRUE(process.Wait(60000));
        stdfs::remove(install_ + "/listbuilds_hold");
        EXPECT_FALSE(stdfs::exists(install_ + "/bin/buildList.txt"));
    }
    std::vector<std::string> top, inside;
    for (const auto& entry : stdfs::directory_iterator(TempRoot()))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{stdfs::path(user).filename().string()});
    int runFolders = 0, archives = 0, others = 0;
    for (const auto& entry : stdfs::directory_iterator(user)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("run-", 0) == 0)
            runFolders += entry.is_directory();
        else if (name == "100_to_101.zip")
            ++archives;
        else
            ++others;
    }
    EXPECT_EQ(runFolders, 1);
    EXPECT_EQ(archives, 1);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(stdfs::status(user).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
}
