// The patch thread in the window, end to end: a patch container built by the
// test scripts, a stand-in VelmarUtil in the install (tests/peers/
// fake_velmarutil.py), loopback patch and repair servers, and the daemon
// peer. Message boxes are answered by the test.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "gui_test.h"
#include "patcher/app/database_repair.h"
#include "patcher/app/gui_thread.h"
#include "patcher/app/installed_builds.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/package_unpacker.h"
#include "patcher/app/patch_thread.h"
#include "patcher/app/write_access.h"
#include "patcher/support/internet_transfer.h"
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
        install_ = dir_ + "/Install";
        fixture::MakeInstall(install_, {{"game.dat", "v100"}, {"old.txt", "old"}});
        stdfs::create_directories(install_ + "/UserData");
        InstallFakeTool();
        setenv("VELMAR_REGISTRY", (dir_ + "/reg/registry.ini").c_str(), 1);
        PatcherSettings* settings = GetPatcherSettings();
        *settings = PatcherSettings{};
        settings->installPath = W(install_);
        RestartLog();
        SetMessageBoxHandler([this](const std::u16string& text, const std::u16string& caption,
                                    long style) {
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
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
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
        EXPECT_EQ(fixture::RunProgram({VELMAR_PYTHON,
                                       std::string(VELMAR_TEST_DATA) +
                                           "/../patcher/app/make_package.py",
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
        std::vector<std::string> argv{VELMAR_PYTHON,
                                      std::string(VELMAR_TEST_DATA) +
                                          "/../patcher/app/make_container.py",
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
        ASSERT_TRUE(PumpUntil([&] { return Count(PATCHER_EVENT_QUERY_ENDED) == 1 && !frame->WorkerThread(); }, 120000));
    }
    // Presses "Apply Update" as the user does.
    void PressApply(TestFrame* frame) {
        ASSERT_TRUE(frame->ApplyButton()->IsEnabled());
        wxCommandEvent click(wxEVT_BUTTON, ID_APPLY);
        click.SetEventObject(frame->ApplyButton());
        frame->ApplyButton()->GetEventHandler()->ProcessEvent(click);
    }
    bool WaitRunEnd(TestFrame* frame, int timeoutMs = 120000) {
        return PumpUntil([&] { return Count(PATCHER_EVENT_RUN_ENDED) >= 1 && frame->CancelButton()->GetLabel() == "Exit"; },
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
    EXPECT_EQ(ToolArgs(), "[\"listbuilds\", \"" + install_ +
                              "/bin/buildList.txt\", \"norender\"]\n"
                              "[\"closevaddaemon\", \"-nostartvaddaemon\", \"norender\"]\n"
                              "[\"repairdatabase\", \"patcher\"]\n");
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
