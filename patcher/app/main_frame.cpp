// The main window: construction, the worker events, closing, the query end,
// browsing for the install folder, and the helpers workers call.
#include "patcher/app/main_frame.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <mutex>

#include "patcher/app/borin_icon.h"
#include "patcher/app/gui_thread.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/message_table.h"
#include "patcher/app/patch_engine.h"
#include "patcher/app/progress.h"
#include "patcher/app/web_pane.h"
#include "platform/codepage.h"
#include "platform/environment.h"

namespace BorinPatch {

// Set by the frame's constructor. The destructor clears it only while it still points at that
// frame, so a frame destroyed late cannot wipe the registration of a newer one. ClearLog reads it
// on the GUI thread to find the log.
std::atomic<MainFrame*> MainFrameInstance{nullptr};
// Created by the constructor and handed to the patch engine through SetPatchCancelEvent. OnClose
// sets it when the user confirms cancelling a running worker.
std::atomic<OS::Handle> PatchCancelEvent{OS::kNoHandle};

namespace {

// The very first message of the process starts the log without a line break.
std::atomic<bool> g_firstLine{true};

// Guards both hooks below. Readers copy a hook under the lock and call the copy after releasing
// it, so a hook may itself call SetPatchThreadStarter or SetFileChooser without deadlocking on
// this non-recursive mutex.
std::mutex g_hookLock;
PatchThreadStarter g_starter;  // guarded by g_hookLock
FileChooser g_chooser;         // guarded by g_hookLock

wxString ToWx(std::u16string_view text) { return wxString::FromUTF8(platform::Utf16ToUtf8(text)); }

std::u16string FromWx(const wxString& text) { return platform::Utf8ToUtf16(text.utf8_string()); }

// Maps a message level to the log colour; any other level gets nullptr, which leaves the log's
// current colour in use. The colours are function statics, so the returned pointers stay valid for
// the whole process.
const wxColour* LevelColour(int level) {
    static const wxColour kNavy(0, 0, 128), kBlack(0, 0, 0), kGrey(128, 128, 128), kRed(255, 0, 0);
    switch (level) {
    case PATCHER_MESSAGE_INFO:
        return &kNavy;
    case PATCHER_MESSAGE_STATUS:
        return &kBlack;
    case PATCHER_MESSAGE_WARNING:
        return &kGrey;
    case PATCHER_MESSAGE_ERROR:
        return &kRed;
    default:
        return nullptr;
    }
}

}  // namespace

// Turns the workers' posted events into the frame's command events.
class MainFrame::EventSink : public PatcherEventSink {
public:
    // Holds the frame without owning it. The frame owns this sink and unhooks it in its
    // destructor.
    explicit EventSink(MainFrame* frame) : frame_(frame) {}
    // May be called from any thread. The event is allocated here and its ownership passes to
    // QueueEvent. The event id becomes the command id, which selects among the handlers the
    // constructor binds with wxEVT_MENU.
    void PostEvent(PatcherEvent event) override {
        auto* command = new wxCommandEvent(wxEVT_MENU, event.id);
        command->SetInt(event.integer);
        command->SetString(ToWx(event.text));
        frame_->QueueEvent(command);  // thread-safe; delivered in posting order
    }

private:
    MainFrame* frame_;
};

// Registers the frame, creates the cancel event and hands it to the engine before the handlers are
// bound and the sink is installed. The sink goes in last, so worker events are routed here only
// once every handler is bound.
MainFrame::MainFrame()
    : wxFrame(nullptr, wxID_ANY, "Ostik Patcher ", wxDefaultPosition, wxSize(900, 800),
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN),
      sink_(std::make_unique<EventSink>(this)) {
    MainFrameInstance.store(this);
    PatchCancelEvent.store(OS::CreateEvent(false, false, nullptr));
    SetPatchCancelEvent(PatchCancelEvent.load());

    Bind(wxEVT_BUTTON, &MainFrame::OnApply, this, ID_APPLY);
    Bind(wxEVT_BUTTON, &MainFrame::OnCancelButton, this, ID_CANCEL);
    Bind(wxEVT_MENU, &MainFrame::OnRunDone, this, PATCHER_EVENT_RUN_ENDED);
    Bind(wxEVT_MENU, &MainFrame::OnLogMessage, this, PATCHER_EVENT_MESSAGE);
    Bind(wxEVT_MENU, &MainFrame::OnPatchInstalled, this, PATCHER_EVENT_PATCH_INSTALLED);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    SetPatcherEventSink(sink_.get());
}

// Unhooks the sink before joining the worker, so the frame stops being the target of worker events
// before it goes. The engine is likewise unhooked from the cancel event before that event is
// closed.
MainFrame::~MainFrame() {
    SetPatcherEventSink(nullptr);
    if (workerThread_) {
        // A joinable thread: wait for its end before its object goes.
        workerThread_->Delete();
        delete workerThread_;
        workerThread_ = nullptr;
    }
    SetPatchCancelEvent(OS::kNoHandle);
    OS::CloseEvent(PatchCancelEvent.exchange(OS::kNoHandle));
    MainFrame* self = this;
    MainFrameInstance.compare_exchange_strong(self, nullptr);
}

// Expects panel_ and mainSizer_ to have been created already by a derived constructor, such as
// PatchMainFrame's. The log gets proportion 1 and so takes any extra height. SetSizeHints then
// sizes the frame to fit the controls.
void MainFrame::CreateControls() {
    log_ = new wxTextCtrl(panel_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(50, 250),
                          wxTE_RICH | wxTE_MULTILINE | wxTE_READONLY);
    mainSizer_->Add(log_, 1, wxEXPAND | wxALL, 10);
    statusLine_ = new wxStaticText(panel_, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxSize(-1, 20), wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
    mainSizer_->Add(statusLine_, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    gauge_ = new wxGauge(panel_, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 25), wxGA_HORIZONTAL);
    mainSizer_->Add(gauge_, 0, wxFIXED_MINSIZE | wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    applyButton_ = new wxButton(panel_, ID_APPLY, ToWx(PatcherText::kApplyUpdate),
                                wxDefaultPosition, wxSize(120, 28));
    cancelButton_ = new wxButton(panel_, ID_CANCEL, ToWx(PatcherText::kCancel), wxDefaultPosition,
                                 wxSize(120, 28));
    buttons->Add(applyButton_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    buttons->Add(cancelButton_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    mainSizer_->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    panel_->SetSizer(mainSizer_, true);
    mainSizer_->SetSizeHints(this);
    Centre(wxBOTH);
    applyButton_->Enable();
}

// The frame takes ownership of the thread. The qualified call runs MainFrame's own OnStart, which
// creates and starts this thread, even where a derived frame overrides OnStart.
void MainFrame::StartWorker(APThread* thread) {
    workerThread_ = thread;
    wxCommandEvent start(wxEVT_NULL, 0);
    MainFrame::OnStart(start);
}

// Does nothing when no worker is held. Otherwise it blocks until the worker has finished.
void MainFrame::ReleaseWorker() {
    if (!workerThread_)
        return;
    workerThread_->Delete();  // joinable: waits for the end, leaves the object to us
    delete workerThread_;
    workerThread_ = nullptr;
}

// A thread that cannot be created or started is deleted at once, and running_ stays false. The
// Apply button is disabled only when a run really starts.
void MainFrame::OnStart(wxCommandEvent&) {
    if (workerThread_) {
        if (workerThread_->Create() == wxTHREAD_NO_ERROR &&
            workerThread_->Run() == wxTHREAD_NO_ERROR) {
            running_ = true;
            applyButton_->Disable();
        } else {
            workerThread_->Delete();
            delete workerThread_;  // joinable: Delete leaves the object to us
            workerThread_ = nullptr;
        }
    }
    log_->SetFocus();
}

// Safe to call from a worker thread: CallAfter runs the change later on the GUI thread.
void MainFrame::PostGaugeRange(int range) {
    CallAfter([this, range] { gauge_->SetRange(range); });
}

// A value above the current range is dropped rather than set. The range is read when the lambda
// runs, so a PostGaugeRange posted earlier has already taken effect.
void MainFrame::PostGaugeValue(int value) {
    CallAfter([this, value] {
        if (value <= gauge_->GetRange())
            gauge_->SetValue(value);
    });
}

void MainFrame::OnApply(wxCommandEvent& event) { OnStart(event); }

void MainFrame::OnCancelButton(wxCommandEvent&) { Close(true); }

// Only relabels and re-enables the Cancel button. Pressing it then forces a close, which finds no
// running worker and destroys the frame.
void MainFrame::OnRunDone(wxCommandEvent&) {
    running_ = false;
    cancelButton_->SetLabel(ToWx(PatcherText::kExit));
    cancelButton_->Enable();
}

// Messages can arrive before CreateControls has made the log; they are dropped. Info-level
// messages appear only in verbose mode.
void MainFrame::OnLogMessage(wxCommandEvent& event) {
    if (!log_)
        return;
    int level = event.GetInt();
    if (level == PATCHER_MESSAGE_INFO && !verbose_)
        return;
    log_->SetInsertionPointEnd();
    // The default style colours what is appended next; GTK cannot style a
    // range that does not exist yet. Other levels keep the current colour.
    if (const wxColour* colour = LevelColour(level))
        log_->SetDefaultStyle(wxTextAttr(*colour));
    // Every message after the first is preceded by a line break, so the log never ends with an
    // empty line. RestartLog sets the flag again, and the next message then starts without a
    // break.
    if (!g_firstLine.exchange(false))
        log_->AppendText("\n");
    log_->AppendText(event.GetString());
}

// The count only chooses which cancel question OnClose asks.
void MainFrame::OnPatchInstalled(wxCommandEvent&) { ++installedCount_; }

// The frame stays unless it is destroyed; a forced close (the Cancel button's)
// cannot be vetoed, and needs not be.
static void KeepOpen(wxCloseEvent& event) {
    if (event.CanVeto())
        event.Veto();
}

// While a worker runs, the first close asks for confirmation. A Yes sets the cancel event, and the
// frame then stays until the worker ends. A later close, with closing_ already set, asks nothing.
// Once no worker runs, the frame is destroyed. Each close that is not refused posts the cancelling
// status message again.
void MainFrame::OnClose(wxCloseEvent& event) {
    bool workerRuns = workerThread_ && workerThread_->IsRunning();
    if (workerRuns && !closing_.load()) {
        std::u16string_view question =
            installedCount_ == 0 ? PatcherText::kReallyCancel : PatcherText::kCancelAfterInstall;
        int answer = ShowMessageBox(std::u16string(question), FromWx(GetTitle()),
                                    wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION, this);
        if (answer != wxID_YES) {
            KeepOpen(event);
            return;
        }
        OS::SetEvent(PatchCancelEvent.load());
        running_ = false;
    }
    cancelButton_->Disable();
    closing_.store(true);
    PostPatcherMessage(PATCHER_MESSAGE_STATUS, std::u16string(PatcherText::kCancelling));
    // The frame is kept open until the worker ends, so it is never destroyed while the worker can
    // still post to it.
    if (workerThread_ && workerThread_->IsRunning()) {
        KeepOpen(event);  // the run-done event brings the "Exit" button
        return;
    }
    Destroy();
}

// Builds the optional web pane and the install row, then the shared controls. The install field
// and the browse button start disabled; OnQueryDone decides which controls to enable.
PatchMainFrame::PatchMainFrame() {
    PatcherSettings* settings = GetPatcherSettings();
    bool repair = settings && settings->repair;

    panel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxVSCROLL | wxHSCROLL);
    mainSizer_ = new wxBoxSizer(wxVERTICAL);

    // An empty URL (the variable unset) means the frame gets no web pane at all, and webPane_
    // stays null.
    std::string page = PatcherPageUrl();
    if (!page.empty()) {
        webPane_ = new wxIEHtmlWin(panel_, ID_WEB_PANE, wxDefaultPosition, wxSize(450, 100),
                                   wxBORDER_NONE | wxWANTS_CHARS);
        webPane_->Bind(wxEVT_IE_PROGRESS,
                       [this](wxCommandEvent& e) { OnPageProgress(e.GetInt(), e.GetExtraLong()); });
        mainSizer_->Add(webPane_, 0, wxEXPAND | wxALL, 5);
    }

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Text 172 labels a repair run and 171 a patch run.
    installLabel_ = new wxStaticText(panel_, ID_INSTALL_LABEL, ToWx(LoadText(repair ? 172 : 171)),
                                     wxDefaultPosition, wxSize(80, 20), 0);
    row->Add(installLabel_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    installPathField_ =
        new wxTextCtrl(panel_, wxID_ANY, settings ? ToWx(settings->installPath) : wxString(),
                       wxDefaultPosition, wxSize(215, 20), 0);
    row->Add(installPathField_, 1, wxEXPAND | wxALL, 5);
    browseButton_ =
        new wxButton(panel_, ID_BROWSE, "...", wxDefaultPosition, wxSize(25, 20), wxBU_EXACTFIT);
    row->Add(browseButton_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    // GTK's fonts and button frames outgrow the nominal sizes: never smaller
    // than the text needs.
    for (wxWindow* control :
         {static_cast<wxWindow*>(installLabel_), static_cast<wxWindow*>(browseButton_)}) {
        wxSize size = control->GetBestSize();
        size.IncTo(control->GetSize());
        control->SetMinSize(size);
    }
    mainSizer_->Add(row, 0, wxEXPAND | wxALL, 5);

    CreateControls();
    FinishControls();

    installPathField_->Disable();
    browseButton_->Disable();
    if (webPane_) {
        // The page loads while the pane is hidden. OnPageProgress shows the pane once loading
        // reports completion.
        webPane_->OpenUrl(page);
        webPane_->Hide();
    }
    Bind(wxEVT_BUTTON, &PatchMainFrame::OnBrowse, this, ID_BROWSE);
    Bind(wxEVT_MENU, &PatchMainFrame::OnQueryDone, this, PATCHER_EVENT_QUERY_ENDED);
}

PatchMainFrame::~PatchMainFrame() = default;

// In repair mode the Apply button gets text 173 as its label.
void PatchMainFrame::FinishControls() {
    SetIcon(BorinIcon());
    applyButton_->Enable();
    PatcherSettings* settings = GetPatcherSettings();
    if (settings && settings->repair)
        applyButton_->SetLabel(ToWx(LoadText(173)));
}

void PatchMainFrame::ShowInstallPath() {
    PatcherSettings* settings = GetPatcherSettings();
    if (installPathField_ && settings)
        installPathField_->ChangeValue(ToWx(settings->installPath));
}

// Safe to call from a worker: the field is updated later on the GUI thread.
void PatchMainFrame::PostShowInstallPath() {
    CallAfter([this] { ShowInstallPath(); });
}

void PatchMainFrame::OnPageProgress(long progress, long progressMax) {
    if (!webPane_)
        return;
    // The pane is shown only when progress has reached a positive maximum, and only once. The
    // panel layout is redone so the other controls make room for it.
    if (progress == progressMax && progressMax > 0 && !webPane_->IsShown()) {
        webPane_->Show();
        panel_->Layout();
    }
    webPane_->SetPageScroll(true);
}

// Apply starts a patch run rather than a query.
void PatchMainFrame::OnStart(wxCommandEvent&) { StartPatchThread(false); }

// Patch servers or repair mode start the run at once. Without either, patches found embedded in
// the file let the user apply them or browse for a folder. In any other case, Apply is disabled
// and an error is logged.
void PatchMainFrame::OnQueryDone(wxCommandEvent&) {
    PatcherSettings* settings = GetPatcherSettings();
    bool startNow = settings && (!settings->patchServers.empty() || settings->repair);
    APThread* query = workerThread_;
    // The query thread has posted its last event: wait for its end so the run
    // that may start next gets the worker slot.
    running_ = false;
    workerThread_ = nullptr;
    if (query) {
        query->Delete();
        delete query;
    }
    if (startNow) {
        wxCommandEvent start(wxEVT_NULL, 0);
        OnStart(start);
    } else if (settings && settings->embeddedPatchesFound) {
        applyButton_->Enable();
        browseButton_->Enable();
    } else {
        applyButton_->Disable();
        // A window that asked for the install folder lets the user pick it.
        if (settings && settings->installPath.empty())
            browseButton_->Enable();
        PostPatcherMessage(PATCHER_MESSAGE_ERROR,
                           u"No valid patch operation was specified. Patching aborted.");
    }
}

// Outside verbose mode the previous output is cleared; in verbose mode it is kept and separated
// from what follows. Cancelling the chooser re-enables the browse button. A pick stores the
// derived folder in the settings, shows it, and starts a new query run.
void PatchMainFrame::OnBrowse(wxCommandEvent&) {
    if (!verbose_) {
        ClearLog();
    } else {
        PostPatcherMessage(PATCHER_MESSAGE_INFO, u"");
        PostPatcherMessage(PATCHER_MESSAGE_INFO, u"-------------------------");
        PostPatcherMessage(PATCHER_MESSAGE_INFO, u"");
    }
    browseButton_->Disable();
    FileChooser chooser;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        chooser = g_chooser;
    }
    std::u16string chosen;
    bool picked = false;
    // An installed chooser hook replaces the file dialog entirely.
    if (chooser) {
        picked = chooser(chosen);
    } else {
        wxFileDialog dialog(this, "Locate Velmar.exe...", wxEmptyString, wxEmptyString,
                            "Velmar.exe|Velmar.exe", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        picked = dialog.ShowModal() == wxID_OK;
        if (picked)
            chosen = FromWx(dialog.GetPath());
    }
    if (!picked) {
        browseButton_->Enable();
        return;
    }
    if (PatcherSettings* settings = GetPatcherSettings())
        settings->installPath = InstallFolderFromChosenFile(chosen);
    ShowInstallPath();
    StartPatchThread(true);
}

void RestartLog() { g_firstLine.store(true); }

void ClearLog() {
    RunOnGuiThread([] {
        MainFrame* frame = MainFrameInstance.load();
        if (frame && frame->Log())
            frame->Log()->Clear();
    });
}

bool HasPatchServers() {
    PatcherSettings* settings = GetPatcherSettings();
    return settings && !settings->patchServers.empty();
}

// Returns the chosen file's folder with its trailing separator. If that folder is a "bin" folder,
// its parent is returned instead. Example: "C:\Game\bin\game.exe" gives "C:\Game\bin\", which is a
// bin folder, so the result is "C:\Game\". A path with no separator gives "".
std::u16string InstallFolderFromChosenFile(const std::u16string& file) {
    auto folderOf = [](std::u16string path) {
        // Trailing separators are stripped first, so when folderOf is applied to "C:\Game\bin\" it
        // cuts at the separator before "bin" and yields "C:\Game\".
        while (!path.empty() && (path.back() == u'\\' || path.back() == u'/'))
            path.pop_back();
        std::size_t cut = path.find_last_of(u"\\/");
        return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
    };
    std::u16string folder = folderOf(file);
    auto endsWith = [&](std::u16string_view tail) {
        return folder.size() >= tail.size() &&
               folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The whole last component: a folder such as "cabin" is no "bin".
    if (folder.size() == 4 ? endsWith(u"bin\\") || endsWith(u"bin/")
                           : endsWith(u"\\bin\\") || endsWith(u"/bin/"))
        folder = folderOf(folder);
    return folder;
}

void SetPatchThreadStarter(PatchThreadStarter starter) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_starter = std::move(starter);
}

// Copies the hook under the lock and calls the copy after releasing it. With no starter installed,
// nothing happens.
void StartPatchThread(bool query) {
    PatchThreadStarter starter;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        starter = g_starter;
    }
    if (starter)
        starter(query);
}

void SetFileChooser(FileChooser chooser) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_chooser = std::move(chooser);
}

// Taken from an environment variable; unset gives "".
std::string PatcherPageUrl() {
    return platform::GetEnvironment("VELMAR_PATCHER_PAGE").value_or("");
}

}  // namespace BorinPatch
