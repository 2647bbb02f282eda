// The patch thread's body and its query, standalone, download and repair modes.
#include "patcher/app/patch_thread.h"

#include <wx/button.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>

#include "patcher/app/database_repair.h"
#include "patcher/app/gui_thread.h"
#include "patcher/app/installed_builds.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/package_unpacker.h"
#include "patcher/app/patch_container.h"
#include "patcher/app/patch_recovery.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/app/repair_settings.h"
#include "patcher/app/write_access.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/paths.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"
#include "platform/executable_path.h"
#include "platform/udp_socket.h"

namespace BorinPatch {
namespace {

// The patch run asks for this much room before installing: 16384 MiB is 16 GiB. A repair run skips
// the check.
constexpr int kRequiredSpaceMiB = 16384;
// The repair gauge's full range; the client's progress fraction is scaled onto it, so 0.25 shows
// as 250.
constexpr int kRepairGaugeUnits = 1000;
constexpr uint32_t kRepairPollMs = 1000;
// The program file's path is taken up to this many UTF-16 units.
constexpr std::size_t kMaxProgramPath = 4096;

// Shown, and also used as the dialog text, when LockInstallForRun fails without giving a reason of
// its own.
constexpr std::u16string_view kOtherMendwell =
    u"Another Mendwell is patching this Velmar install or has its asset database open. Close "
    u"that Mendwell window, then retry patching.";

std::mutex g_programLock;
std::u16string g_programFile;  // guarded by g_programLock

// A path set by SetPatchProgramFile wins. The lock is held only while it is read, not while the
// executable path is looked up.
std::u16string ProgramFile() {
    {
        std::lock_guard<std::mutex> guard(g_programLock);
        if (!g_programFile.empty())
            return g_programFile;
    }
    // A path longer than kMaxProgramPath units gives an empty string rather than a cut-off path.
    std::u16string path = platform::Utf8ToUtf16(platform::ExecutablePath());
    return path.size() > kMaxProgramPath ? std::u16string() : path;
}

// The asserted pointer is the one process-wide settings object; every mode reads and updates it in
// place.
PatcherSettings& Settings() {
    PatcherSettings* settings = GetPatcherSettings();
    assert(settings);  // made before the window, which starts the thread
    return *settings;
}

void Status(const std::u16string& text) { PostPatcherMessage(PATCHER_MESSAGE_STATUS, text); }
void Error(const std::u16string& text) { PostPatcherMessage(PATCHER_MESSAGE_ERROR, text); }
void Info(const std::u16string& text) { PostPatcherMessage(PATCHER_MESSAGE_INFO, text); }

// Lists every installed build, each followed by a space, as in "(1.2 1.3 )". The trailing space
// stays in the text.
void ReportNextVersion() {
    std::string builds;
    for (const std::string& build : Settings().installedBuilds)
        builds += build + " ";
    Info(FormatWide(u"Getting next version (%hs)", builds.c_str()));
}

// Whether the container holds a patch from one of the installed builds.
bool AnyEmbeddedPatchApplies() {
    // True as soon as one installed build has a non-empty next build in the container. With no
    // installed builds it is false.
    const auto& installed = Settings().installedBuilds;
    return std::any_of(installed.begin(), installed.end(), [](const std::string& build) {
        return !GetPatchContainer().GetNextPatchBuild(build).empty();
    });
}

std::u16string ToolPath() {
    return BorinUtil::JoinPath(Settings().installPath, u"bin/VelmarUtil.exe");
}

// In this run's private folder, so that a kill between the tool's write and
// its deletion leaves nothing in the install; in the install's "bin" folder
// only when there is no such folder.
std::u16string BuildListPath() {
    // PatcherRunFolder returning empty is the only case that falls back to the install's bin
    // folder.
    const std::u16string run = PatcherRunFolder();
    return run.empty() ? BorinUtil::JoinPath(Settings().installPath, u"bin/buildList.txt")
                       : BorinUtil::JoinPath(run, u"buildList.txt");
}

// A range of 0 or less leaves the gauge's range as it is and only moves the value. With no frame
// nothing is posted.
void SetGauge(MainFrame* frame, int range, int value) {
    if (!frame)
        return;
    if (range > 0)
        frame->PostGaugeRange(range);
    frame->PostGaugeValue(value);
}

}  // namespace

// Points the run state's progress pointer at this thread's own progress field, so code working
// through PatchRunState moves the worker's fraction.
PatchThread::PatchThread(MainFrame* owner, bool query) : APThread(owner), query_(query) {
    PatchRunState::progress = &(this->APThread::progress);
}

PatchThread::~PatchThread() = default;

bool PatchThread::PatchDownloadCallback::IsCancelled() { return frame_ && frame_->IsClosing(); }

wxThread::ExitCode PatchThread::ThreadMain() {
    UseEnglishTexts();
    // A query ends with its own event and returns without the APThread epilogue that a patch run
    // goes through.
    if (query_) {
        QueryInstalledVersions();
        PostPatcherEvent(PatcherEvent{PATCHER_EVENT_QUERY_ENDED, 0, {}});
        return nullptr;
    }
    const bool done = RunPatches();
    // Before the last line, which a user may take as leave to start another run.
    EndInstallRun();
    // The final status text depends only on whether RunPatches returned true.
    Status(LoadText(done ? 162 : 163));
    return APThread::ThreadMain();
}

bool PatchThread::RunPatches() {
    PatcherSettings& settings = Settings();
    // Every check below would pass or fail on a folder that is not there for
    // reasons of its own; the user is told the real one and may pick the
    // install with "..." (the game's bin/Velmar.exe).
    if (!InstallFolderExists(settings.installPath))
        return false;
    // The query has said so in red already; a run over no patch is no
    // success, and it claims nothing and asks nothing on its way out.
    if (settings.embeddedPatchesFound && !AnyEmbeddedPatchApplies()) {
        Error(LoadText(184));
        return false;
    }
    // Both system checks run before the write-access check but are reported after it. A read-only
    // install is therefore always named first.
    const bool windowsOk = IsWindowsVersionSupported();
    const bool directXOk = IsDirectXAvailable();
    if (!CheckInstallWriteAccess(settings.installPath)) {
        Error(LoadText(154));
        (void)ShowMessageBox(LoadText(132), LoadText(134), wxOK);
        return false;
    }
    if (!windowsOk) {
        Error(LoadText(244));
        return false;
    }
    if (!directXOk) {
        Error(LoadText(255));
        return false;
    }
    // Another Mendwell that holds this install's database would otherwise be
    // polled for ten seconds and then blamed on the game's programs.
    std::u16string unopened;
    // On failure, unopened may carry a reason text; when it stays empty the other-Mendwell text is
    // shown instead.
    if (!LockInstallForRun(settings.installPath, &unopened)) {
        const std::u16string text = unopened.empty() ? std::u16string(kOtherMendwell) : unopened;
        Error(text);
        (void)ShowMessageBox(text, u"Mendwell", wxOK);
        EnableApply();
        return false;
    }
    // The same reuse of unopened: an empty reason picks the stock texts, otherwise the returned
    // text is shown as is.
    if (!IsAssetDatabaseFree(&unopened)) {
        if (unopened.empty()) {
            Error(LoadText(157));
            (void)ShowMessageBox(LoadText(158), LoadText(159), wxOK);
        } else {
            Error(unopened);
            (void)ShowMessageBox(unopened, u"Mendwell", wxOK);
        }
        // Only the lock and database failures give Apply back here; the other early returns leave
        // it as it was.
        EnableApply();
        return false;
    }
    bool repaired = false;
    // A patch run checks disk space. A repair run replaces that check with the repair itself, and
    // the run aborts if the repair fails.
    if (!settings.repair) {
        if (!CheckDiskSpace(*this, kRequiredSpaceMiB)) {
            Error(FormatWide(LoadText(240).c_str(), kRequiredSpaceMiB));
            return false;
        }
    } else if (!RunRepairMode()) {
        return false;
    } else {
        repaired = true;
    }
    // A run that was killed midway is settled first: its backups are the
    // only copies of what it replaced, and are not old backups to delete.
    switch (RecoverInterruptedPatch(settings.installPath)) {
    // Outcomes other than these two fall through untouched, leaving the marker as it was.
    case RecoveryOutcome::kRolledForward:
        // The killed patch has been finished: nothing is under way any more.
        (void)ClearPatchingMarker();
        break;
    case RecoveryOutcome::kFailed:
        // The install is still broken (the marker stays); going on would end
        // as a success over it.
        Error(u"The Velmar installation may be corrupt and should be reinstalled.");
        return false;
    default:
        break;
    }
    // Comes after recovery, because the backups recovery reads must not be counted or deleted as
    // old ones.
    if (int count = CountOldBackups(); count > 0) {
        int answer = ShowMessageBox(FormatWide(LoadText(245).c_str(), count), u"Warning",
                                    wxYES_NO | wxICON_WARNING);
        // Any answer but Yes, including closing the dialog, ends the run as a failure with the
        // backups kept.
        if (answer != wxID_YES)
            return false;
        if (!DeleteOldBackups()) {
            Error(LoadText(246));
            return false;
        }
    }
    // The container's patches take precedence: with them present, patch servers are never
    // contacted.
    if (settings.embeddedPatchesFound) {
        Info(u"Installing local patches");
        return InstallLocalPatches();
    }
    if (settings.patchServers.empty()) {
        // A repair that succeeded is the whole of a run without patch servers.
        if (repaired)
            Status(
                u"The install has been repaired; without a patch server there is nothing "
                u"more to install.");
        return repaired;
    }
    Info(u"Installing remote patches");
    return InstallRemotePatches();
}

bool PatchThread::InstallFolderExists(const std::u16string& folder) {
    if (folder.empty())
        Error(
            u"No Velmar install folder is known. Choose the game's bin/Velmar.exe with the "
            u"\"...\" button.");
    else if (!BorinUtil::IsDirectory(folder))
        Error(
            FormatWide(u"The Velmar install folder %s does not exist. Choose the game's "
                       u"bin/Velmar.exe with the \"...\" button.",
                       folder.c_str()));
    else
        return true;
    // The Browse button is enabled through CallAfter, so the widget is touched on the GUI thread
    // rather than on this worker.
    if (auto* window = dynamic_cast<PatchMainFrame*>(frame))
        window->CallAfter([window] { window->BrowseButton()->Enable(); });
    return false;
}

void PatchThread::EnableApply() {
    if (MainFrame* window = frame)
        window->CallAfter([window] { window->ApplyButton()->Enable(); });
}

void PatchThread::QueryInstalledVersions() {
    PatcherSettings& settings = Settings();
    // Clearing these first means a failed or empty query never leaves an old target build or
    // repair request for the next run.
    settings.targetBuild.clear();
    settings.repair = false;
    PatchContainer& container = GetPatchContainer();
    // Closed before reopening, so the container reflects the program file now and not an earlier
    // query.
    container.ClosePatchContainer();
    BorinResult opened = container.OpenPatchContainer(ProgramFile());
    if (opened != BORINRESULT_OK) {
        // NOT_SUPPORTED is passed over silently; any other failure posts text 181. Both leave
        // embeddedPatchesFound false.
        if (opened != BORINRESULT_NOT_SUPPORTED)
            Error(LoadText(181));
        settings.embeddedPatchesFound = false;
        return;
    }
    settings.embeddedPatchesFound = true;
    // No build can be asked of a folder that is not there: that, and not a
    // patch that does not apply, is what the user must hear.
    if (!InstallFolderExists(settings.installPath))
        return;
    Status(u"Querying installed Velmar versions, please wait...");
    ClearInstalledBuilds();
    (void)ListInstalledBuilds(ToolPath(), BuildListPath());

    const std::vector<std::string> sources = container.ListPatchSourceBuilds();
    Info(FormatWide(u"%d patches embedded, %d installed", static_cast<int>(sources.size()),
                    static_cast<int>(settings.installedBuilds.size())));
    std::vector<std::string> applicable;
    // Keeps each source build that is installed, once. Sources {A, B, A} with installed {A, C}
    // give {A}.
    for (const std::string& source : sources) {
        const auto& installed = settings.installedBuilds;
        if (std::find(installed.begin(), installed.end(), source) != installed.end() &&
            std::find(applicable.begin(), applicable.end(), source) == applicable.end())
            applicable.push_back(source);
    }
    Info(FormatWide(u"Found %d applicable patches", static_cast<int>(applicable.size())));
    if (applicable.empty()) {
        Error(LoadText(184));
        return;
    }
    // The installed list is narrowed to the builds a patch exists for; the patch run's
    // AnyEmbeddedPatchApplies and ReportNextVersion then see only those.
    settings.installedBuilds = applicable;
    Status(LoadText(187));
    const std::string current = GetCurrentBuild();
    if (!current.empty())
        Status(FormatWide(LoadText(188).c_str(), Cp1252ToWide(current).c_str()));
    Status(u"");
}

bool PatchThread::InstallLocalPatches() {
    PatcherSettings& settings = Settings();
    PatchContainer& container = GetPatchContainer();
    for (;;) {
        ReportNextVersion();
        // With no patch from the current build, that build is dropped and the next installed one
        // is tried. The loop ends when none is left.
        const std::string next = container.GetNextPatchBuild(GetCurrentBuild());
        if (next.empty()) {
            if (!DropCurrentBuild())
                break;
            continue;
        }
        // targetBuild is set only while one patch is being applied and cleared once it succeeds.
        // On failure it stays set.
        settings.targetBuild = next;
        if (!InstallEmbeddedPatch())
            return false;
        settings.targetBuild.clear();
        (void)DropCurrentBuild();
        // The new build becomes current, so the next pass looks for a patch starting from it and
        // chains builds one patch at a time.
        MakeCurrentBuild(next);
    }
    Status(LoadText(185));
    settings.targetBuild.clear();
    return UpdateAssetDatabase();
}

bool PatchThread::UpdateAssetDatabase() {
    // extendedRepair may have been set by the engine while the patches were applied; it selects
    // the kind of database repair.
    if (RunDatabaseRepair(extendedRepair))
        return true;
    Status(
        u"The asset database update was cancelled: the installed patches stay, and the "
        u"database must be repaired from Assetdesk before Velmar is played.");
    return false;
}

bool PatchThread::InstallEmbeddedPatch() {
    std::u16string archive;
    if (!MakePatchArchivePath(archive)) {
        Error(LoadText(145));
        return false;
    }
    // The archive extracted is the one keyed by the current build, the same build
    // InstallLocalPatches asked GetNextPatchBuild about.
    if (GetPatchContainer().ExtractPatchArchive(GetCurrentBuild(), archive) != BORINRESULT_OK) {
        Error(LoadText(178));
        return false;
    }
    // Only UNPACK_APPLIED counts as success; every other unpack result stops the chain with the
    // build unchanged.
    if (UnpackAndApplyPatch(*this, archive) != UNPACK_APPLIED)
        return false;
    PostPatcherEvent(PatcherEvent{PATCHER_EVENT_PATCH_INSTALLED, 0, {}});
    return true;
}

bool PatchThread::InstallRemotePatches() {
    PatcherSettings& settings = Settings();
    Status(LoadText(141));
    if (!LoadPatchCatalogue(settings.patchServers))
        return false;
    (void)ListInstalledBuilds(ToolPath(), BuildListPath());
    // This loop has no break: it ends by returning, either through a failure or once no catalogue
    // record matches any remaining build.
    for (;;) {
        ReportNextVersion();
        const std::string current = GetCurrentBuild();
        const CatalogueRecord* found = FindCatalogueRecord(current);
        // A build with no catalogue record is dropped. When none is left, the run ends with the
        // database update, as the local path does.
        if (!found) {
            Status(LoadText(143) + Cp1252ToWide(current));
            if (!DropCurrentBuild()) {
                settings.targetBuild.clear();
                return UpdateAssetDatabase();
            }
            continue;
        }
        const CatalogueRecord record = *found;
        settings.targetBuild = record.targetBuild;
        // A failed size query is only a warning; the download is still tried.
        if (!QueryPatchSize(record.dataUrl))
            PostPatcherMessage(PATCHER_MESSAGE_WARNING, LoadText(144));
        std::u16string archive;
        if (!MakePatchArchivePath(archive)) {
            Error(LoadText(145));
            return false;
        }
        Status(LoadText(147));
        PatchDownloadCallback cancel(frame);
        if (!DownloadPatch(record.dataUrl, archive, cancel)) {
            Error(LoadText(148));
            return false;
        }
        uint64_t size = 0;
        // A file shorter than BytesTotal(), for example 900 bytes against 1000 expected, is
        // treated as a failed download.
        if (BorinUtil::GetFileSize(archive, size) != BORINRESULT_OK || size < BytesTotal()) {
            Error(LoadText(148));
            return false;
        }
        // A failed unpack deletes the downloaded archive.
        if (UnpackAndApplyPatch(*this, archive) != UNPACK_APPLIED) {
            (void)BorinUtil::RemoveFile(archive);
            return false;
        }
        settings.targetBuild.clear();
        (void)DropCurrentBuild();
        MakeCurrentBuild(record.targetBuild);
        PostPatcherEvent(PatcherEvent{PATCHER_EVENT_PATCH_INSTALLED, 0, {}});
    }
}

bool PatchThread::RunRepairMode() {
    PatcherSettings& settings = Settings();
    uint32_t network = 0;
    // The host name is resolved to one IPv4 address; if the lookup fails, the client is never
    // started.
    if (!platform::udp::LookupIPv4(GetRepairServerHost(), &network)) {
        Error(u"Unable to contact repair server; check your network connection.");
        return false;
    }
    // The lookup answers in network order; the client takes host order.
    uint8_t bytes[4];
    std::memcpy(bytes, &network, sizeof bytes);
    // Reads the four network-order bytes as big-endian. Bytes 10, 0, 0, 1 give 0x0A000001 on any
    // host.
    const uint32_t address = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                             (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
    BorinAgentClient client;
    ConfigureRepairClient(client, settings.installPath, address);
    client.Start();
    SetDownloadState(DOWNLOAD_STATE_IDLE);
    SetGauge(frame, kRepairGaugeUnits, 0);
    int counter = 0;
    // Polls once a second until the client stops or the window starts closing. Closing does not
    // stop the client here; the loop simply leaves.
    while (client.IsRunning() && !(frame && frame->IsClosing())) {
        ReportRepairStages(counter, client.GetStage());
        APThread::progress = client.GetProgress();
        // The gauge moves only once counter has reached 5, that is, once ReportRepairStages has
        // been called with a stage of 5 or more.
        if (counter >= 5)
            SetGauge(frame, 0, static_cast<int>(APThread::progress * kRepairGaugeUnits));
        OS::SleepMs(kRepairPollMs);
    }
    // A last call so that stages reached during the final sleep still get their texts.
    ReportRepairStages(counter, client.GetStage());
    if (counter > 4)
        Status(FormatWide(u"(%d / %d segments updated.)",
                          static_cast<int>(client.GetSegmentsReceived()),
                          static_cast<int>(client.GetSegmentCount())));
    // Only a successful repair clears the marker. A failure or a close leaves it, as a failed
    // patch does.
    if (client.Succeeded()) {
        (void)ClearPatchingMarker();
        APThread::progress = 1.0f;
        SetGauge(frame, 0, kRepairGaugeUnits);
        return true;
    }
    // Closing the window gives no error texts, although the run still returns false.
    if (!(frame && frame->IsClosing())) {
        const int stage = client.GetStage();
        const char16_t* text = u"Internal error occurred.";
        // Stages without a text of their own keep the internal-error text; the stage number is
        // also posted next to the client's error.
        if (stage == REPAIR_STAGE_SCANNING)
            text = u"Error while scanning local files.";
        else if (stage == REPAIR_STAGE_CONNECTING || stage == REPAIR_STAGE_SENDING_SUMMARY)
            text = u"Unable to connect to patch servers.";
        else if (stage == REPAIR_STAGE_RECEIVING)
            text = u"Error occurred while repairing files.";
        Error(text);
        Status(FormatWide(u"(Error %d in stage %d)", static_cast<int>(client.GetError()), stage));
    }
    return false;
}

void ReportRepairStages(int& counter, int stage) {
    static const char16_t* const kStageTexts[] = {
        nullptr,
        u"Scanning installed files. This may take a while.",
        u"Connecting to patch servers.",
        u"Preparing download list.",
        u"Receiving updated files.",
    };
    // Posts the text for each value the counter moves past, below stage. From 0 to stage 3 that is
    // values 0, 1 and 2, which posts texts 1 and 2. The text at index stage waits until the stage
    // advances.
    while (counter < stage) {
        const int value = counter++;
        // Index 0 has no text, and values of 5 or more fall outside the table, so they only move
        // the counter.
        if (value > 0 && value < 5)
            Status(kStageTexts[value]);
    }
}

void SetPatchProgramFile(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(g_programLock);
    g_programFile = path;
}

void InstallPatchThreadStarter() {
    SetPatchThreadStarter([](bool query) {
        auto* window = dynamic_cast<PatchMainFrame*>(MainFrameInstance.load());
        if (!window)
            return;
        // A request made while the worker still runs is ignored; a finished worker is released
        // before a new one takes its place.
        if (APThread* kept = window->WorkerThread()) {
            if (kept->IsRunning())
                return;
            window->ReleaseWorker();
        }
        window->StartWorker(new PatchThread(window, query));
        // Both buttons stay disabled until InstallFolderExists or EnableApply enables them again.
        window->BrowseButton()->Disable();
        window->ApplyButton()->Disable();
    });
}

}  // namespace BorinPatch
