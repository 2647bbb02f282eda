// Mendwell's one window. MainFrame is a frame for one threaded job with a
// log, a status line, a gauge and the buttons "Apply Update" and "Cancel";
// PatchMainFrame adds the web page pane, the install-folder row with its
// browse button, and the patcher's own handlers. Worker threads reach the
// window only through posted command events (ids of PatcherEventId) and the
// Post* calls below, which run on the GUI thread.
#pragma once

#include <wx/frame.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "patcher/app/patcher_settings.h"
#include "patcher/support/os_handle.h"

class wxButton;
class wxBoxSizer;
class wxGauge;
class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;
class wxIEHtmlWin;

namespace BorinPatch {

class APThread;

// Window and control ids.
enum MainFrameId : int {
    ID_APPLY = 0,
    ID_CANCEL = 1,
    ID_BROWSE = 15,
    ID_WEB_PANE = 501,
    ID_INSTALL_LABEL = 5105,
};

class MainFrame : public wxFrame {
public:
    MainFrame();
    ~MainFrame() override;

    void SetVerbose(bool verbose) { verbose_ = verbose; }
    bool IsRunning() const { return running_; }
    // Read by workers between their steps; a late read only delays a stop.
    bool IsClosing() const { return closing_.load(); }
    int InstalledCount() const { return installedCount_; }

    // Starts thread as the window's job (the thread becomes workerThread
    // and is owned by the window from here on).
    void StartWorker(APThread* thread);
    APThread* WorkerThread() const { return workerThread_; }
    // Waits for the kept worker's end and frees it (GUI thread).
    void ReleaseWorker();

    // From any thread; the gauge changes on the GUI thread in posting order.
    void PostGaugeRange(int range);
    void PostGaugeValue(int value);

    wxTextCtrl* Log() const { return log_; }
    wxGauge* Gauge() const { return gauge_; }
    wxButton* ApplyButton() const { return applyButton_; }
    wxButton* CancelButton() const { return cancelButton_; }
    wxStaticText* StatusLine() const { return statusLine_; }

protected:
    // The start action of "Apply Update": starts workerThread.
    virtual void OnStart(wxCommandEvent& event);
    // Creates the log, status line, gauge and buttons below what the derived
    // class put into mainSizer_, and fits the frame to them.
    void CreateControls();

    bool verbose_ = false;
    bool running_ = false;
    int installedCount_ = 0;
    wxTextCtrl* log_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxStaticText* statusLine_ = nullptr;
    wxButton* applyButton_ = nullptr;
    wxButton* cancelButton_ = nullptr;
    APThread* workerThread_ = nullptr;
    wxScrolledWindow* panel_ = nullptr;
    wxBoxSizer* mainSizer_ = nullptr;
    std::atomic<bool> closing_{false};

private:
    class EventSink;

    void OnApply(wxCommandEvent& event);
    void OnCancelButton(wxCommandEvent& event);
    void OnRunDone(wxCommandEvent& event);
    void OnLogMessage(wxCommandEvent& event);
    void OnPatchInstalled(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    std::unique_ptr<EventSink> sink_;
};

class PatchMainFrame : public MainFrame {
public:
    PatchMainFrame();
    ~PatchMainFrame() override;

    // Shows the settings' install folder in the path field.
    void ShowInstallPath();
    // The same from any thread.
    void PostShowInstallPath();
    // The web pane's progress: shown once progress == progressMax > 0; the
    // page's scroll bars are hidden after every report.
    void OnPageProgress(long progress, long progressMax);

    wxTextCtrl* InstallPathField() const { return installPathField_; }
    wxButton* BrowseButton() const { return browseButton_; }
    wxIEHtmlWin* WebPane() const { return webPane_; }
    wxStaticText* InstallLabel() const { return installLabel_; }

protected:
    void OnStart(wxCommandEvent& event) override;

private:
    void FinishControls();
    void OnBrowse(wxCommandEvent& event);
    void OnQueryDone(wxCommandEvent& event);

    wxTextCtrl* installPathField_ = nullptr;
    wxIEHtmlWin* webPane_ = nullptr;
    wxButton* browseButton_ = nullptr;
    wxStaticText* installLabel_ = nullptr;
};

// The one frame, or null; workers do nothing with a null frame.
extern std::atomic<MainFrame*> MainFrameInstance;
// The cancel event (auto-reset) set when the user confirms cancelling;
// OS::kNoHandle while no frame exists.
extern std::atomic<OS::Handle> PatchCancelEvent;

// Clears the log from any thread.
void ClearLog();
// The next message starts the log without a line break again, as the first
// of the process does (a fresh window in tests).
void RestartLog();
bool HasPatchServers();

// The folder of a chosen "Velmar.exe" with its trailing separator: the
// folder of the file, or its parent when that folder is "bin".
std::u16string InstallFolderFromChosenFile(const std::u16string& file);

// The patch thread's starter (query run or patch run), registered by the
// patch thread's code; without one nothing starts.
using PatchThreadStarter = std::function<void(bool query)>;
void SetPatchThreadStarter(PatchThreadStarter starter);
void StartPatchThread(bool query);

// Chooses "Velmar.exe" for the browse button: true with the chosen path.
// Tests replace the dialog; an empty chooser brings it back.
using FileChooser = std::function<bool(std::u16string& path)>;
void SetFileChooser(FileChooser chooser);

// The web page the pane shows: VELMAR_PATCHER_PAGE, empty when unset (then
// the pane is not created and stays hidden).
std::string PatcherPageUrl();

}  // namespace BorinPatch
