// Marker, disk space, temporary paths, old backups and the engine call.
#include "patcher/app/patch_run_support.h"

#include <memory>

#include "patcher/app/installed_builds.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/patch_engine.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/app/write_access.h"
#include "patcher/support/ascii.h"
#include "patcher/support/backup_names.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/paths.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace fs = platform::fs;

namespace {

// Disk space is compared in bytes as a MiB count times this, in 64 bits; the low-space test
// setting reports exactly one MiB free.
constexpr uint64_t kMiB = 1048576;
// Deeper trees than this are not an install's.
constexpr int kMaxBackupDepth = 64;

// An empty path when no settings object exists, which WalkInstall treats as a failed walk.
std::u16string InstallPath() {
    PatcherSettings* settings = GetPatcherSettings();
    return settings ? settings->installPath : std::u16string();
}

// Matches ".pbk" in any letter case, and the name must be longer than the suffix, so a file named
// just ".pbk" never counts.
bool HasPbkExtension(std::string_view name) {
    const std::string_view suffix = kBackupSuffixDisk;
    return name.size() > suffix.size() &&
           BorinUtil::EqualsIgnoreCaseASCII(name.substr(name.size() - suffix.size()), suffix);
}

// The names the crash recovery settles: every exact ".pbk" suffix (backups,
// created-file markers, partial files, the commit marker).
bool IsRecoveryFile(std::string_view name) { return name.ends_with(kBackupSuffixDisk); }

// Walks the folder without following links; deletes old backups when asked.
void WalkBackups(const std::string& folder, int depth, bool remove, int& found, int& deleted) {
    // The install folder is depth 0, so folders down to depth 64 are listed and anything deeper is
    // silently skipped.
    if (depth > kMaxBackupDepth)
        return;
    std::vector<fs::DirEntry> entries;
    if (fs::list_directory(folder, entries) != 0)
        return;
    for (const fs::DirEntry& entry : entries) {
        if (entry.is_symlink)
            continue;  // a link may lead out of the install
        const std::string path = folder + "/" + entry.name;
        if (entry.is_directory) {
            WalkBackups(path, depth + 1, remove, found, deleted);
            continue;
        }
        // Exact lower-case ".pbk" names belong to the crash recovery and are left alone; only
        // other spellings count as old backups, e.g. "map.PBK" is counted while "map.pbk" is
        // skipped.
        if (!HasPbkExtension(entry.name) || IsRecoveryFile(entry.name))
            continue;
        ++found;
        // found counts every old backup, deleted only those actually removed; DeleteOldBackups
        // compares the two.
        if (remove && BorinUtil::RemoveFile(platform::Utf8ToUtf16(path)))
            ++deleted;
    }
}

// Resets both counters first; false only when the install path is empty or cannot be turned into a
// disk path.
bool WalkInstall(bool remove, int& found, int& deleted) {
    found = deleted = 0;
    std::string root;
    if (!BorinUtil::ToFileSystemPath(InstallPath(), root) || root.empty())
        return false;
    // Trailing slashes are dropped, keeping a lone "/", so children join as folder + "/" + name
    // without doubled separators.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    WalkBackups(root, 0, remove, found, deleted);
    return true;
}

// The test setting is a ":" separated list of folders; true when folder, made canonical, lies
// inside any of them. E.g. "/a:/b" with folder "/b/c" gives true. Empty items are skipped, and the
// "<=" bound also visits the item after a trailing colon.
bool ReportsLowSpace(const std::string& folder) {
    std::optional<std::string> setting = platform::GetEnvironment("VELMAR_TEST_LOW_SPACE");
    if (!setting || setting->empty())
        return false;
    std::optional<std::string> self = fs::weakly_canonical(folder);
    std::size_t start = 0;
    while (start <= setting->size()) {
        std::size_t end = setting->find(':', start);
        if (end == std::string::npos)
            end = setting->size();
        std::optional<std::string> listed =
            fs::weakly_canonical(setting->substr(start, end - start));
        if (self && listed && !listed->empty() && fs::is_inside(*listed, *self))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void PatchRunState::ReportMessage(int32_t level, const std::string& text) {
    PostPatcherMessage(level, Cp1252ToWide(text));
}

void PatchRunState::ReportMessage(int32_t level, const std::u16string& text) {
    PostPatcherMessage(level, text);
}

// Set before a patch is applied and set again when it fails; cleared once the engine reaches its
// commit.
bool SetPatchingMarker() {
    return platform::registry::WriteValue(kProductKey, kPatchingValue, "1");
}

bool ClearPatchingMarker() { return platform::registry::DeleteValue(kProductKey, kPatchingValue); }

bool ApplyUnpackedPatch(PatchRunState& state, const std::u16string& unpackFolder) {
    (void)SetPatchingMarker();
    if (state.progress)
        *state.progress = 0.0f;
    state.SetDownloadState(DOWNLOAD_STATE_IDLE);
    if (auto* frame =
            dynamic_cast<BorinPatch::PatchMainFrame*>(BorinPatch::MainFrameInstance.load()))
        frame->PostShowInstallPath();
    // The hook clears the marker as soon as the backups are gone, so a run killed between that
    // point and its return does not leave the marker set.
    SetPatchCommittedHook([] { (void)ClearPatchingMarker(); });
    const bool applied = ApplyPatchFromFolder(InstallPath(), unpackFolder, state.extendedRepair,
                                              std::u16string(kLauncherName));
    SetPatchCommittedHook({});
    if (applied) {
        (void)ClearPatchingMarker();
    } else {
        // Range 1 with value 1 shows the gauge as full after a failed run.
        if (BorinPatch::MainFrame* frame = BorinPatch::MainFrameInstance.load()) {
            frame->PostGaugeRange(1);
            frame->PostGaugeValue(1);
        }
        (void)SetPatchingMarker();
    }
    return applied;
}

// A walk that cannot start leaves found at 0.
int CountOldBackups() {
    int found = 0, deleted = 0;
    (void)WalkInstall(false, found, deleted);
    return found;
}

// True only when the walk ran and every old backup it found was deleted; an install with none
// gives true.
bool DeleteOldBackups() {
    int found = 0, deleted = 0;
    return WalkInstall(true, found, deleted) && found == deleted;
}

// Needed bytes are mib times one MiB, e.g. 100 gives 104857600. When the run folder's free space
// is known and too small, unpacking moves to the install folder. False only when the install's
// free space is known and too small; when either figure is unknown, text 242 is posted and the
// check passes.
bool CheckDiskSpace(PatchRunState& state, int mib) {
    PostPatcherMessage(PATCHER_MESSAGE_STATUS, LoadText(241));
    // Unpacked patches go to this run's own folder, which cannot outlive it.
    const std::u16string temp = PatcherRunFolder();
    state.workingTempFolder = temp;
    const uint64_t needed = static_cast<uint64_t>(mib) * kMiB;
    uint64_t tempFree = 0;
    const bool tempKnown = GetFreeDiskSpace(temp, tempFree);
    if (tempKnown && tempFree < needed)
        state.workingTempFolder = InstallPath();
    uint64_t installFree = 0;
    if (GetFreeDiskSpace(InstallPath(), installFree)) {
        if (installFree < needed)
            return false;
        if (tempKnown)
            return true;
    }
    PostPatcherMessage(PATCHER_MESSAGE_STATUS, LoadText(242));
    return true;
}

// bytes stays 0 on every failure.
bool GetFreeDiskSpace(const std::u16string& folder, uint64_t& bytes) {
    bytes = 0;
    std::string path;
    if (folder.empty() || !BorinUtil::ToFileSystemPath(folder, path))
        return false;
    if (ReportsLowSpace(path)) {
        bytes = kMiB;
        return true;
    }
    return fs::free_space(path, bytes) == 0;
}

// The archive goes in the temporary folder, which is created if needed; path is cleared when that
// fails.
bool MakePatchArchivePath(std::u16string& path) {
    const std::u16string temp = PatcherTempFolder();
    if (temp.empty() || !MakeDirectory(temp)) {
        path.clear();
        return false;
    }
    const std::string name = GetPatchArchiveName() + ".zip";
    path = BorinUtil::JoinPath(temp, Cp1252ToWide(name));
    return true;
}

// An empty folder defaults to the run folder; a unique name is then chosen and created, and folder
// is cleared when creation fails.
bool MakeUnpackFolder(std::u16string& folder) {
    if (folder.empty())
        folder = PatcherRunFolder();
    if (folder.empty())
        return false;
    folder = BorinUtil::MakeUniqueFileName(folder);
    if (!MakeDirectory(folder)) {
        folder.clear();
        return false;
    }
    return true;
}

// Without the setting, or with fewer than two numbers, the version counts as supported. "5.1.2" is
// refused, and so is "5.1", whose service pack reads as 0.
bool IsWindowsVersionSupported() {
    std::optional<std::string> version = platform::GetEnvironment("VELMAR_TEST_WINDOWS_VERSION");
    if (!version || version->empty())
        return true;
    int major = 0, minor = 0, servicePack = 0;
    if (std::sscanf(version->c_str(), "%d.%d.%d", &major, &minor, &servicePack) < 2)
        return true;
    // Windows XP needs its third service pack; 5.2 is not checked.
    return !(major == 5 && minor == 1 && servicePack < 3);
}

// Reported missing only when the test setting is present and non-empty.
bool IsDirectXAvailable() {
    std::optional<std::string> missing = platform::GetEnvironment("VELMAR_TEST_NO_DIRECTX");
    return !missing || missing->empty();
}
