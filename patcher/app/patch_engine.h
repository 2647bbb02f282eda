// The patch engine: applies one unpacked patch folder (patchParams.txt, the
// added, deleted and patched manifests and the data folder) to the install
// folder as one step, keeping a ".pbk" backup of every file it replaces or
// removes, and commits (deletes the backups) or rolls back at the end.
//
// Files left on disk by a run that is killed midway, all ending in ".pbk" so
// that the old-backup search finds them:
//   <file>.pbk          the file's content before the patch
//   <file>.~pnew.pbk    <file> did not exist before the patch (empty marker)
//   <file>.~ptmp.pbk    a new file being written; never complete content
//   ~pcommit.pbk        (install folder) the run had decided to commit; it is
//                       on disk before the first backup is deleted
// A folder the run creates gets a created-file marker beside it too, made
// before the folder. An added file is written under its own name once that
// name is recorded (its backup or its marker is there), so whatever a killed
// run left there goes again; the diff tools write a patched file under the
// partial name and rename it into place.
// RecoverInterruptedPatch (patch_recovery.h) reads these files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "patcher/app/patcher_settings.h"
#include "patcher/support/backup_names.h"
#include "patcher/support/os_handle.h"

struct ManifestEntry {
    std::u16string path;        // relative to the install folder, "\" or "/" separated
    std::u16string hashAfter;   // MD5 after patching
    std::u16string hashBefore;  // MD5 before patching
    uint32_t weight = 1;        // share of the progress
};
using ManifestEntryList = std::vector<ManifestEntry>;

struct BackupPair {
    std::u16string file;
    // The saved copy; empty when the file did not exist before.
    std::u16string backup;
    // The created-file marker when backup is empty and one was made.
    std::u16string marker;
    // file is a folder the run created; a rollback removes it once empty.
    bool folder = false;
};
using BackupList = std::vector<BackupPair>;

inline constexpr std::u16string_view kLauncherName = u"BorinLauncher.exe";

using ProgressStartCallback = std::function<void(uint32_t entries, uint32_t totalWeight)>;
// False asks the engine to stop; the weight -1 ends the progress display.
using ProgressStepCallback = std::function<bool(int32_t weight)>;
using MessageCallback = std::function<void(int32_t level, const std::u16string& text)>;
// Shows text under caption with Retry and Cancel; true for Retry.
using RetryCancelHandler =
    std::function<bool(const std::u16string& text, const std::u16string& caption)>;

bool SetPatcherCallbacks(ProgressStartCallback start, ProgressStepCallback step,
                         MessageCallback message);
// The GUI answers from its own thread; without a handler every question is
// answered Cancel, since nobody can be asked.
void SetRetryCancelHandler(RetryCancelHandler handler);
// The main window's cancel event (auto-reset); kNoHandle or null for none.
void SetPatchCancelEvent(OS::Handle event);
OS::Handle GetPatchCancelEvent();
// Called after every change the engine makes on disk; test programs use it
// to stop the process at a chosen point.
void SetPatchCheckpointHook(std::function<void()> hook);
// Called once a run has deleted its backups, just before its commit marker:
// the caller ends its own record of a patch under way there.
void SetPatchCommittedHook(std::function<void()> hook);

// A patch folder's "patchParams.txt": "extended-db-repair" sets extendedRepair.
void ReadPatchParams(const std::u16string& patchFolder, bool& extendedRepair);
// A patch folder's three manifests; false (with the message) when one cannot
// be read.
bool ReadManifests(const std::u16string& patchFolder, ManifestEntryList& added,
                   ManifestEntryList& deleted, ManifestEntryList& patched);

bool ApplyPatchFromFolder(const std::u16string& installFolder, const std::u16string& patchFolder,
                          bool& extendedRepair, const std::u16string& launcherName);

bool ApplyAddedFiles(const ManifestEntryList& entries, BackupList& backups);
bool ApplyDeletedFiles(const ManifestEntryList& entries, BackupList& backups);
bool ApplyPatchedFiles(const ManifestEntryList& entries, BackupList& backups);
bool FinishAddedFiles(bool success, BackupList& backups);
bool FinishDeletedFiles(bool success, BackupList& backups);
bool FinishPatchedFiles(bool success, BackupList& backups);
bool RestoreBackups(BackupList& backups);
bool AskRetryOrCancel(const std::u16string& text);

// Shared by the phases of a run.
namespace PatchRun {

const std::u16string& InstallFolder();
const std::u16string& PatchFolder();
// Sends through the message callback when one is registered; level is a
// PatcherMessageLevel.
void Message(int32_t level, const std::u16string& text);
bool Step(int32_t weight);
void Checkpoint();

// Splits a manifest path into its components; false when it is empty,
// rooted, names a drive or has a ".." component.
bool SplitManifestPath(std::u16string_view path, std::vector<std::u16string>& components);
// root joined with the components one by one.
std::u16string BuildPath(const std::u16string& root, const std::vector<std::u16string>& components);
// False when path, resolved through the symbolic links that exist, leaves root.
bool StaysInside(const std::u16string& root, const std::u16string& path);
// A UTF-8 text file's lines (CR LF, LF or CR end a line; a final line end
// adds no empty line); false when it is missing, too large or unreadable.
bool ReadTextLines(const std::u16string& path, std::vector<std::u16string>& lines);
// The name the file system sees ("/" separated, Windows-1252 range).
bool DiskPath(const std::u16string& path, std::string& out);

// Moves file to its ".pbk" name, asking Retry/Cancel while that fails;
// false when the user cancelled (the message is sent).
bool MakeBackup(const std::u16string& file, const std::u16string& backup);
// Creates the folder and its parents, asking Retry/Cancel while that fails.
bool EnsureFolder(const std::u16string& folder);

}  // namespace PatchRun
