// The main window driven by a stand-in patch thread: layout, messages,
// closing, the end of the query, browsing, and progress.
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "gui_test.h"
#include "patcher/app/gui_thread.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/progress.h"
#include "patcher/support/os_handle.h"
#include "platform/codepage.h"

using namespace BorinPatch;
using guitest::PumpUntil;
using guitest::StandInWorker;

namespace {

std::string U8(const wxString& s) { return s.utf8_string(); }

// FrameTest points the patcher's hooks at itself. Each message box is recorded, with its text and
// caption at the same index of two vectors, and answered with answer_. Each request to start a
// patch thread only records its query flag, so no real patch thread runs. TearDown puts every hook
// back to empty, so no later test calls lambdas that still capture this fixture.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        PatcherSettings* settings = GetPatcherSettings();
        *settings = PatcherSettings{};
        // WindowAtStart checks that the install field shows this path, and the browse test checks
        // that choosing a file replaces it.
        settings->installPath = u"/games/velmar";
        RestartLog();
        // Tests set answer_ before the action that raises a box, and they read questions_ and
        // captions_ afterwards to learn what was asked and how often.
        SetMessageBoxHandler(
            [this](const std::u16string& text, const std::u16string& caption, long) {
                std::lock_guard<std::mutex> guard(lock_);
                questions_.push_back(platform::Utf16ToUtf8(text));
                captions_.push_back(platform::Utf16ToUtf8(caption));
                return answer_;
            });
        // A true entry means a query was requested and a false entry a patch run; the query-end
        // and browse tests compare the whole vector.
        SetPatchThreadStarter([this](bool query) { starts_.push_back(query); });
    }
    void TearDown() override {
        if (MainFrame* frame = MainFrameInstance.load())
            frame->Destroy();
        // wxWidgets destroys a frame later, during event processing, so the fixture pumps until
        // MainFrameInstance is cleared before the next test opens a window.
        EXPECT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        SetMessageBoxHandler({});
        SetPatchThreadStarter({});
        SetFileChooser({});
    }
    // ShowInstallPath runs after Show, so the field takes its value from settings as they stand
    // when Open is called.
    PatchMainFrame* Open() {
        auto* frame = new PatchMainFrame();
        frame->Show();
        frame->ShowInstallPath();
        return frame;
    }
    // Runs body as the window's job; the window owns the worker.
    void Run(PatchMainFrame* frame, std::function<void()> body) {
        frame->StartWorker(new StandInWorker(frame, std::move(body)));
        // IsRunning must already hold when StartWorker returns, before the body has had a chance
        // to run; a failed ASSERT returns only from this helper.
        ASSERT_TRUE(frame->IsRunning());
    }
    bool RunEnded(PatchMainFrame* frame) {
        // The Cancel button's label turns to "Exit" when a run ends; this returns false if pumping
        // times out first.
        return PumpUntil([&] { return U8(frame->CancelButton()->GetLabel()) == "Exit"; });
    }

    std::mutex lock_;
    std::vector<std::string> questions_;
    std::vector<std::string> captions_;
    // The default answers No, so a question a test did not expect declines instead of cancelling
    // or deleting anything.
    int answer_ = wxID_NO;
    std::vector<bool> starts_;
};

}  // namespace

TEST_F(FrameTest, WindowAtStart) {
    PatchMainFrame* frame = Open();
    // The title ends in a space, and the caption of the cancel questions below repeats it.
    EXPECT_EQ(U8(frame->GetTitle()), "Ostik Patcher ");
    long style = frame->GetWindowStyleFlag();
    EXPECT_FALSE(style & wxRESIZE_BORDER);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
    EXPECT_FALSE(style & wxMINIMIZE_BOX);
    EXPECT_EQ(U8(frame->InstallLabel()->GetLabel()), "Patching install:");
    EXPECT_EQ(U8(frame->InstallPathField()->GetValue()), "/games/velmar");
    EXPECT_FALSE(frame->InstallPathField()->IsEnabled());
    EXPECT_EQ(U8(frame->BrowseButton()->GetLabel()), "...");
    EXPECT_FALSE(frame->BrowseButton()->IsEnabled());
    EXPECT_TRUE(frame->Log()->IsMultiLine());
    EXPECT_TRUE(frame->StatusLine()->GetLabel().empty());
    EXPECT_EQ(frame->Gauge()->GetRange(), 100);
    EXPECT_EQ(U8(frame->ApplyButton()->GetLabel()), "Apply Update");
    EXPECT_TRUE(frame->ApplyButton()->IsEnabled());
    EXPECT_EQ(U8(frame->CancelButton()->GetLabel()), "Cancel");
    EXPECT_EQ(frame->WebPane(), nullptr);  // no page configured
    // A minimum size equal to the current size, together with the missing resize and maximize
    // borders, keeps the window at one fixed size.
    EXPECT_EQ(frame->GetMinSize(), frame->GetSize());
    EXPECT_FALSE(guitest::Screenshot("mendwell-start").empty());
}

TEST_F(FrameTest, RepairModeLabels) {
    // The repair flag must be set before Open, because the label texts are checked right after the
    // window is shown.
    GetPatcherSettings()->repair = true;
    PatchMainFrame* frame = Open();
    EXPECT_EQ(U8(frame->InstallLabel()->GetLabel()), "Repairing install:");
    EXPECT_EQ(U8(frame->ApplyButton()->GetLabel()), "Repair");
    EXPECT_FALSE(guitest::Screenshot("mendwell-repair").empty());
}

// The message is posted while no window exists; after pumping the new window's log is still empty,
// so the message was dropped, not queued.
TEST(FrameMessages, MessageBeforeTheWindowIsDropped) {
    RestartLog();
    PostPatcherMessage(PATCHER_MESSAGE_ERROR, u"too early");
    auto* frame = new PatchMainFrame();
    guitest::Pump();
    EXPECT_TRUE(frame->Log()->GetValue().empty());
    frame->Destroy();
    EXPECT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
}

TEST_F(FrameTest, WorkerMessagesArriveInOrderAndColoured) {
    struct Row {
        int level;
        const char* text;
        wxColour colour;  // expected; invalid when not shown
    };
    const Row rows[] = {
        {1, "status", wxColour(0, 0, 0)},  {2, "warning", wxColour(128, 128, 128)},
        {3, "error", wxColour(255, 0, 0)}, {0, "info", wxColour()},
        {7, "level seven", wxColour()},    {1, "back to black", wxColour(0, 0, 0)},
    };
    // Each row is checked twice, because level 0 is shown only in verbose mode.
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "debug" : "no debug");
        RestartLog();
        PatchMainFrame* frame = Open();
        frame->SetVerbose(verbose);
        Run(frame, [&] {
            for (const Row& row : rows)
                PostPatcherMessage(row.level, platform::Utf8ToUtf16(row.text));
        });
        ASSERT_TRUE(RunEnded(frame));
        std::string expected;
        // For example, with verbose off the expected text is "status\nwarning\nerror\nlevel
        // seven\nback to black".
        for (const Row& row : rows) {
            if (row.level == 0 && !verbose)
                continue;
            expected += (expected.empty() ? "" : "\n") + std::string(row.text);
        }
        EXPECT_EQ(U8(frame->Log()->GetValue()), expected);
        // position follows the start of each shown line: the line's length plus one for the
        // newline, so "status" starts at 0 and "warning" at 7.
        long position = 0;
        wxColour previous;
        for (const Row& row : rows) {
            if (row.level == 0 && !verbose)
                continue;
            wxTextAttr attr;
            ASSERT_TRUE(frame->Log()->GetStyle(position, attr)) << row.text;
            // Level 0 is navy; a level above 3 keeps the colour before it.
            wxColour want = row.level == 0  ? wxColour(0, 0, 128)
                            : row.level > 3 ? previous
                                            : row.colour;
            // previous counts only shown rows, because skipped rows continue above. With verbose
            // off, "level seven" follows "error" and is expected red; with verbose on it follows
            // "info" and is expected navy.
            previous = want;
            EXPECT_EQ(attr.GetTextColour().GetRGB(), want.GetRGB()) << row.text;
            position += static_cast<long>(wxString::FromUTF8(row.text).length()) + 1;
        }
        if (!verbose) {
            EXPECT_FALSE(guitest::Screenshot("mendwell-messages").empty());
        }
        // Each pass destroys its window and waits for MainFrameInstance to clear, so the next pass
        // opens a fresh one.
        frame->Destroy();
        ASSERT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
    }
}

TEST_F(FrameTest, ClosingWithoutARunClosesAtOnce) {
    PatchMainFrame* frame = Open();
    frame->Close();
    EXPECT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
    // With no run in progress, closing asks nothing.
    EXPECT_TRUE(questions_.empty());
}

TEST_F(FrameTest, ClosingDuringARunAsksOnceAndCancels) {
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "after a patch" : "before any patch");
        questions_.clear();
        PatchMainFrame* frame = Open();
        // The cancel handle is taken before the run starts, so the test can check whether it was
        // signalled without touching the window.
        OS::Handle cancel = PatchCancelEvent.load();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> posted;
        // The worker gets its own copy of the shared future. It signals posted once any event is
        // posted, then blocks until released, so the run stays in progress while Cancel and Close
        // are tried.
        Run(frame, [&, released] {
            if (installed)
                PostPatcherEvent(PatcherEvent{PATCHER_EVENT_PATCH_INSTALLED, 0, {}});
            posted.set_value();
            released.wait();
        });
        posted.get_future().wait();
        if (installed) {
            // The question text depends on the window having counted the installed patch, so the
            // test waits until the event has been handled on this thread.
            ASSERT_TRUE(PumpUntil([&] { return frame->InstalledCount() == 1; }));
        }

        // Answered No: the window stays open, Cancel stays enabled, it is not closing, and a
        // zero-timeout wait on the cancel handle times out.
        answer_ = wxID_NO;
        wxCommandEvent cancelClick(wxEVT_BUTTON, ID_CANCEL);
        frame->CancelButton()->GetEventHandler()->ProcessEvent(cancelClick);  // a forced close
        guitest::Pump();
        ASSERT_EQ(questions_.size(), 1u);
        EXPECT_EQ(questions_[0], installed ? "Warning: One or more patches have been successfully "
                                             "installed cancelling now will not revert these "
                                             "changes.\nFurthermore the asset database will still "
                                             "need to be updated before Velmar can be played.\nAre "
                                             "you sure you want to cancel?"
                                           : "Do you really want to cancel?");
        EXPECT_EQ(captions_[0], "Ostik Patcher ");
        EXPECT_EQ(MainFrameInstance.load(), frame);
        EXPECT_TRUE(frame->CancelButton()->IsEnabled());
        EXPECT_FALSE(frame->IsClosing());
        EXPECT_EQ(OS::Wait(cancel, 0), OS::kWaitTimeout);

        // Answered Yes: the log says it is cancelling, Cancel is disabled, the window is closing,
        // IsRunning is false and the cancel handle is signalled.
        answer_ = wxID_YES;
        frame->Close();
        ASSERT_TRUE(PumpUntil(
            [&] { return frame->Log()->GetValue().Contains("Cancelling patch process..."); }));
        EXPECT_EQ(questions_.size(), 2u);
        EXPECT_FALSE(frame->CancelButton()->IsEnabled());
        EXPECT_TRUE(frame->IsClosing());
        EXPECT_FALSE(frame->IsRunning());
        EXPECT_EQ(OS::Wait(cancel, 0), OS::kWaitObject0);

        // Once closing, a second Close asks nothing and does not end the window while the worker
        // is still running.
        frame->Close();  // asks nothing now
        guitest::Pump();
        EXPECT_EQ(questions_.size(), 2u);
        EXPECT_EQ(MainFrameInstance.load(), frame);

        // After the worker is released the run ends, Cancel comes back as "Exit", and clicking it
        // closes the window with no third question.
        release.set_value();
        ASSERT_TRUE(RunEnded(frame));
        EXPECT_TRUE(frame->CancelButton()->IsEnabled());
        wxCommandEvent click(wxEVT_BUTTON, ID_CANCEL);
        frame->CancelButton()->GetEventHandler()->ProcessEvent(click);
        EXPECT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
        EXPECT_EQ(questions_.size(), 2u);
    }
}

TEST_F(FrameTest, QueryEndDecidesWhatHappensNext) {
    struct Row {
        const char* name;
        bool servers, repair, embedded;
        bool startsRun, applyEnabled, aborted;
    } rows[] = {
        {"servers start the download", true, false, false, true, false, false},
        {"repair starts the repair", false, true, false, true, false, false},
        {"a container waits for Apply", false, false, true, false, true, false},
        {"nothing to do", false, false, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PatcherSettings* settings = GetPatcherSettings();
        settings->patchServers.clear();
        if (row.servers)
            settings->patchServers.push_back(u"ftp://127.0.0.1/");
        settings->repair = row.repair;
        settings->embeddedPatchesFound = row.embedded;
        // starts_ and the log are reset for each row, so every row checks only its own start
        // request and abort line.
        starts_.clear();
        RestartLog();
        PatchMainFrame* frame = Open();
        frame->StartWorker(new StandInWorker(frame, {}, true));
        ASSERT_TRUE(PumpUntil([&] { return frame->WorkerThread() == nullptr; }));
        guitest::Pump();
        // Only a server list or repair mode makes the window request a run, which is a false
        // entry; a container alone waits for Apply.
        EXPECT_EQ(starts_, row.startsRun ? std::vector<bool>{false} : std::vector<bool>{});
        EXPECT_FALSE(frame->IsRunning());
        // Apply and Browse are checked only when no run was requested, and both must match
        // applyEnabled.
        if (!row.startsRun) {
            EXPECT_EQ(frame->ApplyButton()->IsEnabled(), row.applyEnabled);
            EXPECT_EQ(frame->BrowseButton()->IsEnabled(), row.applyEnabled);
        }
        const char* abort = "No valid patch operation was specified. Patching aborted.";
        if (row.aborted) {
            ASSERT_TRUE(PumpUntil([&] { return frame->Log()->GetValue().Contains(abort); }));
            wxTextAttr attr;
            // The abort line is the first text in the log, at position 0, and it is red.
            ASSERT_TRUE(frame->Log()->GetStyle(0, attr));
            EXPECT_EQ(attr.GetTextColour().GetRGB(), wxColour(255, 0, 0).GetRGB());
        } else {
            EXPECT_FALSE(frame->Log()->GetValue().Contains(abort));
        }
        frame->Destroy();
        ASSERT_TRUE(PumpUntil([] { return MainFrameInstance.load() == nullptr; }));
    }
}

// The rows strip the file name, and also a parent folder spelled exactly "bin". "Bin" stays
// because the match is case-sensitive, and "cabin" stays because only a whole folder name counts.
TEST(InstallFolder, FromTheChosenFile) {
    struct Row {
        std::u16string file, folder;
    } rows[] = {
        {u"/games/velmar/bin/Velmar.exe", u"/games/velmar/"},
        {u"/games/velmar/Velmar.exe", u"/games/velmar/"},
        {u"C:\\Games\\Velmar\\bin\\Velmar.exe", u"C:\\Games\\Velmar\\"},
        {u"C:\\Games\\Velmar\\Velmar.exe", u"C:\\Games\\Velmar\\"},
        {u"/games/velmar/Bin/Velmar.exe", u"/games/velmar/Bin/"},  // case-sensitive
        {u"/games/cabin/Velmar.exe", u"/games/cabin/"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::Utf16ToUtf8(InstallFolderFromChosenFile(row.file)),
                  platform::Utf16ToUtf8(row.folder))
            << platform::Utf16ToUtf8(row.file);
}

TEST_F(FrameTest, BrowseSetsTheFolderAndStartsAQuery) {
    PatchMainFrame* frame = Open();
    frame->BrowseButton()->Enable();
    // A chooser that returns false leaves everything as it was: Browse stays enabled and no query
    // is requested.
    SetFileChooser([](std::u16string&) { return false; });
    wxCommandEvent click(wxEVT_BUTTON, ID_BROWSE);
    frame->BrowseButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(frame->BrowseButton()->IsEnabled());
    EXPECT_TRUE(starts_.empty());

    SetFileChooser([](std::u16string& path) {
        path = u"/other/velmar/bin/Velmar.exe";
        return true;
    });
    frame->BrowseButton()->GetEventHandler()->ProcessEvent(click);
    // The chosen file's folder, with its trailing separator, becomes both the setting and the
    // field text; Browse is disabled and a query is requested.
    EXPECT_EQ(platform::Utf16ToUtf8(GetPatcherSettings()->installPath), "/other/velmar/");
    EXPECT_EQ(U8(frame->InstallPathField()->GetValue()), "/other/velmar/");
    EXPECT_FALSE(frame->BrowseButton()->IsEnabled());
    EXPECT_EQ(starts_, std::vector<bool>{true});
}

TEST_F(FrameTest, ProgressPhasesMoveTheGauge) {
    PatchMainFrame* frame = Open();
    // A 1 ms tick interval lets the ticker move within the test; the usual 1000 is set back at the
    // end.
    SetProgressTickInterval(1);
    std::promise<void> ticking;
    std::shared_future<void> ticked = ticking.get_future().share();
    std::vector<bool> answers;
    std::promise<void> rangeSet, singleDone;
    Run(frame, [&, ticked] {
        BeginProgress(4, 3000);
        rangeSet.set_value();
        // A later BeginProgress replaces the earlier range: 80 units give 80 × 1.33333, about
        // 106.67, truncated to 106.
        BeginProgress(1, 80);
        answers.push_back(StepProgress(80));  // one step: no ticker
        singleDone.set_value();
        // The worker waits here until the test has seen range 106 and value 0, so the ticker's
        // phase starts only after that check.
        ticked.wait();
        BeginProgress(3, 100000);
        answers.push_back(StepProgress(100000));
        answers.push_back(StepProgress(-1));  // stops the ticker
    });
    rangeSet.get_future().wait();
    singleDone.get_future().wait();
    // Both futures are waited on first, so the single-step phase has finished before the gauge is
    // examined.
    ASSERT_TRUE(PumpUntil([&] { return frame->Gauge()->GetRange() == 106; }));
    EXPECT_EQ(frame->Gauge()->GetValue(), 0);
    ticking.set_value();
    // The ticker heads for 100000 and stops where it is told to: the target.
    ASSERT_TRUE(RunEnded(frame));
    EXPECT_TRUE(PumpUntil([&] { return frame->Gauge()->GetValue() == 100000; }));
    EXPECT_EQ(frame->Gauge()->GetRange(), 133333);  // 100000 * 1.33333f rounds up in float
    // Both StepProgress calls with units return true, and the -1 call returns false.
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    SetProgressTickInterval(1000);
}

TEST_F(FrameTest, GaugeRangeIsFourThirdsOfTheUnits) {
    PatchMainFrame* frame = Open();
    Run(frame, [] { BeginProgress(4, 3000); });
    ASSERT_TRUE(RunEnded(frame));
    // 3000 × 1.33333 gives about 3999.99, which truncates to 3999, not 4000.
    EXPECT_TRUE(PumpUntil([&] { return frame->Gauge()->GetRange() == 3999; }));
}

// After a confirmed cancel, the StepProgress that follows returns false, while the one before the
// cancel returned true.
TEST_F(FrameTest, ConfirmedCancelStopsTheNextStep) {
    PatchMainFrame* frame = Open();
    std::promise<void> began, cancelled;
    std::shared_future<void> go = cancelled.get_future().share();
    std::vector<bool> answers;
    Run(frame, [&, go] {
        BeginProgress(3, 30);
        answers.push_back(StepProgress(10));
        began.set_value();
        go.wait();
        answers.push_back(StepProgress(10));
    });
    began.get_future().wait();
    answer_ = wxID_YES;
    frame->Close();
    ASSERT_TRUE(frame->IsClosing());
    cancelled.set_value();
    ASSERT_TRUE(RunEnded(frame));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// The rows fit a step of a five-hundredth of the gap, truncated. For example, 200 toward 100000
// moves by 99800 / 500 = 199 to 399, a gap under 500 does not move, and a value below base moves
// up from base.
TEST(Ticker, MovesAFractionOfTheGap) {
    struct Row {
        int32_t value, base, target, next;
    } rows[] = {
        {0, 0, 100000, 200}, {200, 0, 100000, 399}, {399, 0, 100000, 598},
        {0, 0, 499, 0},      {100, 0, 599, 100},    {0, 50, 1000, 51},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NextTickValue(row.value, row.base, row.target), row.next)
            << row.value << " " << row.target;
}

TEST(GuardedThread, EscapingExceptionEndsTheProcess) {
    // The threadsafe style runs the death test in a freshly started process, which is needed
    // because the body starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetMessageBoxHandler(
                [](const std::u16string& text, const std::u16string& caption, long) {
                    // The box text goes to stderr because EXPECT_EXIT matches stderr against "box
                    // Unhandled Exception / Fatal Error". Exit code 255 must come from the escaped
                    // exception, since std::exit(0) would fail the check.
                    std::fprintf(stderr, "box %s / %s\n", platform::Utf16ToUtf8(text).c_str(),
                                 platform::Utf16ToUtf8(caption).c_str());
                    return wxID_OK;
                });
            StandInWorker worker(nullptr, [] { throw std::runtime_error("escaped"); });
            if (worker.Create() == wxTHREAD_NO_ERROR && worker.Run() == wxTHREAD_NO_ERROR)
                worker.Wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "box Unhandled Exception / Fatal Error");
}
