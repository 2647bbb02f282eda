// Patch engine: run state, manifests, the added and deleted phases, backups,
// commit and rollback.
#include "patcher/app/patch_engine.h"

#include <future>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "patcher/app/message_table.h"
#include "patcher/app/patch_file_ops.h"
#include "patcher/app/patch_recovery.h"
#include "patcher/app/patched_files.h"
#include "patcher/app/uninstall_log.h"
#include "patcher/support/data_buffer.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/log.h"
#include "patcher/support/paths.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"
#include "platform/file_system.h"

namespace {

// A manifest longer than this is not a patch manifest.
constexpr uint64_t kMaxManifestBytes = 256u << 20;

struct EngineState {
    ProgressStartCallback start;
    ProgressStepCallback step;
    MessageCallback message;
    RetryCancelHandler retryCancel;
    OS::Handle cancelEvent = OS::kNoHandle;
    std::function<void()> checkpoint;
    std::function<void()> committed;
    std::u16string installFolder;
    std::u16string patchFolder;
    // The run's first created-file marker (disk path); later markers are
    // further names for it.
    std::string markerSource;
};

EngineState& State() {
    static EngineState state;
    return state;
}

std::u16string Concat(std::u16string_view a, std::u16string_view b) {
    std::u16string out(a);
    out += b;
    return out;
}

std::u16string Format1(std::u16string_view format, const std::u16string& text) {
    return FormatWide(format.data(), text.c_str());
}

// Whole three-line records; a partial last record is ignored with a note.
ManifestEntryList ParseRecords(const std::vector<std::u16string>& lines,
                               const std::u16string& manifest) {
    ManifestEntryList entries;
    size_t whole = lines.size() / 3 * 3;
    for (size_t i = 0; i < whole; i += 3)
        entries.push_back(ManifestEntry{lines[i], lines[i + 1], lines[i + 2], 1});
    if (whole != lines.size())
        PatchRun::Message(PATCHER_MESSAGE_INFO, Concat(PatcherText::kIncompleteRecord, manifest));
    return entries;
}

// Tells whether entries resolve inside one root. A patch names thousands of
// files in a few folders: the root and each folder are resolved once, and
// only an entry's last component is looked at on its own.
class EntryResolver {
public:
    explicit EntryResolver(const std::u16string& root) : root_(root) {
        std::string disk;
        if (PatchRun::DiskPath(root, disk))
            canonicalRoot_ = platform::fs::weakly_canonical(disk);
    }

    // The entry's place under the root, or false when its path is refused.
    bool Resolve(const std::u16string& path, std::u16string& out) {
        std::vector<std::u16string> parts;
        if (!canonicalRoot_ || !PatchRun::SplitManifestPath(path, parts))
            return false;
        const std::u16string leaf = parts.back();
        parts.pop_back();
        const std::u16string folder = PatchRun::BuildPath(root_, parts);
        out = BorinUtil::JoinPath(folder, leaf);
        std::string folderDisk, leafDisk, pathDisk;
        if (!PatchRun::DiskPath(folder, folderDisk) || !PatchRun::DiskPath(leaf, leafDisk) ||
            !PatchRun::DiskPath(out, pathDisk))
            return false;
        std::optional<std::string> resolved;
        platform::fs::Stat st;
        if (platform::fs::stat(pathDisk, st, false) == 0 && st.is_symlink) {
            resolved = platform::fs::weakly_canonical(pathDisk);
        } else if (const std::optional<std::string>& f = CanonicalFolder(folderDisk)) {
            // A component that is no link adds itself; SplitManifestPath has
            // refused "." and ".." already.
            resolved = *f == "/" ? "/" + leafDisk : *f + "/" + leafDisk;
        }
        return resolved && Inside(*resolved);
    }

private:
    const std::optional<std::string>& CanonicalFolder(const std::string& disk) {
        auto it = folders_.find(disk);
        if (it == folders_.end())
            it = folders_.emplace(disk, platform::fs::weakly_canonical(disk)).first;
        return it->second;
    }

    bool Inside(const std::string& path) const {
        const std::string& r = *canonicalRoot_;
        if (path == r)
            return true;
        const std::string prefix = r == "/" ? r : r + "/";
        return path.compare(0, prefix.size(), prefix) == 0;
    }

    std::u16string root_;
    std::optional<std::string> canonicalRoot_;
    std::unordered_map<std::string, std::optional<std::string>> folders_;
};

bool CheckEntries(const ManifestEntryList& entries, bool withData,
                  const std::u16string& dataSuffix) {
    EntryResolver install(PatchRun::InstallFolder());
    EntryResolver data(BorinUtil::JoinPath(PatchRun::PatchFolder(), u"data"));
    for (const ManifestEntry& e : entries) {
        std::u16string target, source;
        if (!install.Resolve(e.path, target) ||
            (withData && !data.Resolve(e.path + dataSuffix, source))) {
            PatchRun::Message(PATCHER_MESSAGE_ERROR,
                              Concat(PatcherText::kPathOutsideFolder, e.path));
            return false;
        }
    }
    return true;
}

std::u16string DataPath(const std::u16string& entryPath) {
    std::vector<std::u16string> parts;
    PatchRun::SplitManifestPath(entryPath, parts);
    return PatchRun::BuildPath(BorinUtil::JoinPath(PatchRun::PatchFolder(), u"data"), parts);
}

std::u16string TargetPath(const std::u16string& entryPath) {
    std::vector<std::u16string> parts;
    PatchRun::SplitManifestPath(entryPath, parts);
    return PatchRun::BuildPath(PatchRun::InstallFolder(), parts);
}

std::u16string FolderOf(const std::u16string& path) {
    size_t cut = path.find_last_of(u"/\\");
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// A digest carried by a manifest line: 32 hex digits, else none.
std::string DigestOf(const std::u16string& line) {
    if (line.size() != 32)
        return {};
    std::string out;
    for (char16_t c : line) {
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return {};
        out += char(c);
    }
    return out;
}

bool RemoveIfPresent(const std::u16string& path) {
    std::string disk;
    if (!PatchRun::DiskPath(path, disk))
        return false;
    int err = platform::fs::unlink(disk);
    return err == 0 || err == ENOENT;
}

// The commit: every backup and marker goes. A read-only backup is the
// engine's own copy and goes too. False when one stays, since a backup left
// behind would be put back by the next recovery unless the commit marker
// stays as well.
bool DeleteBackups(BackupList& backups) {
    bool ok = true;
    for (const BackupPair& pair : backups) {
        for (const std::u16string* path : {&pair.backup, &pair.marker}) {
            if (path->empty() || RemoveIfPresent(*path))
                continue;
            LogPrintf("Patch> could not delete %s", ToCp1252(*path).c_str());
            ok = false;
        }
        PatchRun::Checkpoint();
    }
    return ok;
}

// An empty marker file. Linking one more name to the run's first marker
// costs far less than making a new file, and every marker stays empty; a
// file system that refuses the link (another device, too many links) gets a
// new file, which later markers then link to.
bool MakeMarkerFile(const std::string& disk) {
    std::string& source = State().markerSource;
    if (!source.empty() && platform::fs::link(source, disk) == 0)
        return true;
    if (!CreateEmptyFile(disk))
        return false;
    source = disk;
    return true;
}

// Creates an empty created-file marker, asking Retry/Cancel while that fails.
bool CreateMarker(const std::u16string& marker) {
    std::u16string text = Format1(PatcherText::kBackupFailed, marker);
    std::string disk;
    while (!PatchRun::DiskPath(marker, disk) || !MakeMarkerFile(disk)) {
        if (!AskRetryOrCancel(text)) {
            PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
            return false;
        }
    }
    return true;
}

// Creates the missing folders of an added file one level at a time, each
// recorded (marker first) so that a rollback or a recovery removes it again.
bool MakeFolders(const std::u16string& folder, BackupList& backups) {
    const std::u16string& install = PatchRun::InstallFolder();
    std::vector<std::u16string> missing;
    for (std::u16string f = folder; f.size() > install.size() && !BorinUtil::IsDirectory(f);
         f = FolderOf(f))
        missing.push_back(f);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::u16string marker = Concat(*it, kCreatedMarkerSuffix);
        if (!CreateMarker(marker))
            return false;
        backups.push_back({*it, {}, marker, true});
        PatchRun::Checkpoint();
        if (!PatchRun::EnsureFolder(*it))
            return false;
        PatchRun::Checkpoint();
    }
    return true;
}

// A folder the run created: removed once the rollback has taken out what the
// run put in it.
bool RemoveCreatedFolder(const BackupPair& pair) {
    std::string disk;
    if (!PatchRun::DiskPath(pair.file, disk))
        return false;
    int err = platform::fs::remove_directory(disk);
    return (err == 0 || err == ENOENT) && RemoveIfPresent(pair.marker);
}

}  // namespace

namespace PatchRun {

const std::u16string& InstallFolder() { return State().installFolder; }
const std::u16string& PatchFolder() { return State().patchFolder; }

void Message(int32_t level, const std::u16string& text) {
    if (State().message)
        State().message(level, text);
}

bool Step(int32_t weight) { return !State().step || State().step(weight); }

void Checkpoint() {
    if (State().checkpoint)
        State().checkpoint();
}

bool SplitManifestPath(std::u16string_view path, std::vector<std::u16string>& components) {
    components.clear();
    if (path.empty() || path[0] == u'/' || path[0] == u'\\')
        return false;
    if (path.size() >= 2 && path[1] == u':')
        return false;
    size_t begin = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'/' && path[i] != u'\\') {
            if (path[i] == 0)
                return false;
            continue;
        }
        std::u16string_view part = path.substr(begin, i - begin);
        begin = i + 1;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..")
            return false;
        components.emplace_back(part);
    }
    return !components.empty();
}

std::u16string BuildPath(const std::u16string& root,
                         const std::vector<std::u16string>& components) {
    std::u16string out = root;
    for (const std::u16string& part : components)
        out = BorinUtil::JoinPath(out, part);
    return out;
}

bool ReadTextLines(const std::u16string& path, std::vector<std::u16string>& lines) {
    std::string disk;
    if (!DiskPath(path, disk) || !platform::fs::is_file(disk))
        return false;
    BorinDataBufferFile file(path, BorinDataBufferFile::AccessRead);
    if (!file.IsOpen() || file.GetSize() > kMaxManifestBytes)
        return false;
    std::string text;
    if (BorinUtil::ReadAllText(text, file) != BORINRESULT_OK)
        return false;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::u16string wide = platform::Utf8ToUtf16(text);
    lines.clear();
    size_t begin = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] != u'\r' && wide[i] != u'\n')
            continue;
        lines.emplace_back(wide, begin, i - begin);
        if (wide[i] == u'\r' && i + 1 < wide.size() && wide[i + 1] == u'\n')
            ++i;
        begin = i + 1;
    }
    if (begin < wide.size())
        lines.emplace_back(wide, begin, wide.size() - begin);
    return true;
}

bool DiskPath(const std::u16string& path, std::string& out) {
    std::u16string p = path;
    BorinUtil::NormalizePathSeparators(p, u'/');
    return BorinUtil::ToFileSystemPath(p, out);
}

bool StaysInside(const std::u16string& root, const std::u16string& path) {
    std::string r, p;
    return DiskPath(root, r) && DiskPath(path, p) && platform::fs::is_inside(r, p);
}

bool MakeBackup(const std::u16string& file, const std::u16string& backup) {
    std::u16string text = Format1(PatcherText::kBackupFailed, backup);
    while (BorinUtil::FileExists(backup) && !BorinUtil::RemoveFile(backup)) {
        if (!AskRetryOrCancel(text)) {
            Message(PATCHER_MESSAGE_ERROR, text);
            return false;
        }
    }
    while (!BorinUtil::RenameFile(file, backup)) {
        if (!AskRetryOrCancel(text)) {
            Message(PATCHER_MESSAGE_ERROR, text);
            return false;
        }
    }
    Checkpoint();
    return true;
}

bool EnsureFolder(const std::u16string& folder) {
    if (folder.empty())
        return true;
    std::u16string text = Concat(PatcherText::kCannotCreateDirectory, folder);
    while (!BorinUtil::IsDirectory(folder)) {
        if (MakeDirectory(folder))
            break;
        if (!AskRetryOrCancel(text)) {
            Message(PATCHER_MESSAGE_ERROR, text);
            return false;
        }
    }
    return true;
}

}  // namespace PatchRun

namespace {

void SendRollbackFailed() {
    PatchRun::Message(PATCHER_MESSAGE_ERROR, u"");
    PatchRun::Message(PATCHER_MESSAGE_ERROR, u"Failed to rollback one or more file backups.");
    PatchRun::Message(PATCHER_MESSAGE_ERROR,
                      u"The Velmar installation may be corrupt and should be reinstalled.");
}

}  // namespace

bool SetPatcherCallbacks(ProgressStartCallback start, ProgressStepCallback step,
                         MessageCallback message) {
    State().start = std::move(start);
    State().step = std::move(step);
    State().message = std::move(message);
    return true;
}

void SetRetryCancelHandler(RetryCancelHandler handler) { State().retryCancel = std::move(handler); }

void SetPatchCancelEvent(OS::Handle event) { State().cancelEvent = event ? event : OS::kNoHandle; }

OS::Handle GetPatchCancelEvent() { return State().cancelEvent; }

void SetPatchCheckpointHook(std::function<void()> hook) { State().checkpoint = std::move(hook); }

void SetPatchCommittedHook(std::function<void()> hook) { State().committed = std::move(hook); }

bool AskRetryOrCancel(const std::u16string& text) {
    if (!State().retryCancel)
        return false;
    return State().retryCancel(Concat(text, PatcherText::kRetryOrCancel),
                               std::u16string(PatcherText::kPatchOperationFailed));
}

bool ApplyAddedFiles(const ManifestEntryList& entries, BackupList& backups) {
    // The folder of the last file, known to exist: a patch adds many files
    // to each folder.
    std::u16string madeFolder;
    for (const ManifestEntry& entry : entries) {
        if (!PatchRun::Step(int32_t(entry.weight)))
            return false;
        std::u16string source = DataPath(entry.path);
        std::u16string target = TargetPath(entry.path);
        std::u16string folder = FolderOf(target);
        if (folder != madeFolder) {
            if (!MakeFolders(folder, backups))
                return false;
            madeFolder = folder;
        }
        if (BorinUtil::FileExists(target)) {
            std::u16string backup = Concat(target, kBackupSuffix);
            if (!PatchRun::MakeBackup(target, backup))
                return false;
            backups.push_back({target, backup, {}});
        } else {
            // Recorded before the file appears, so a killed run still shows
            // that the file is new.
            std::u16string marker = Concat(target, kCreatedMarkerSuffix);
            if (!CreateMarker(marker))
                return false;
            backups.push_back({target, {}, marker});
            PatchRun::Checkpoint();
        }
        std::string sourceDisk, targetDisk;
        PatchRun::DiskPath(source, sourceDisk);
        PatchRun::DiskPath(target, targetDisk);
        std::string digest = DigestOf(entry.hashAfter);
        std::u16string text = Concat(PatcherText::kCannotCopy, source);
        for (;;) {
            // Written under its own name: the name is recorded above, so a
            // rollback or a recovery takes whatever is there away, and the
            // one file-system sync before the commit marker puts it on disk.
            CopyOutcome outcome = CopyFileInPlace(sourceDisk, targetDisk, digest);
            if (outcome == CopyOutcome::kFailed) {
                RemoveIfPresent(target);
                outcome = CopyFileInPlace(sourceDisk, targetDisk, digest);
            }
            if (outcome == CopyOutcome::kCopied)
                break;
            if (outcome == CopyOutcome::kDigestMismatch) {
                PatchRun::Message(PATCHER_MESSAGE_ERROR,
                                  Concat(PatcherText::kAddedChecksumMismatch, source));
                return false;
            }
            if (!AskRetryOrCancel(text)) {
                PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
                return false;
            }
        }
        PatchRun::Checkpoint();
    }
    return true;
}

bool ApplyDeletedFiles(const ManifestEntryList& entries, BackupList& backups) {
    for (const ManifestEntry& entry : entries) {
        if (!PatchRun::Step(int32_t(entry.weight)))
            return false;
        std::u16string target = TargetPath(entry.path);
        std::u16string backup = Concat(target, kBackupSuffix);
        for (;;) {
            if (BorinUtil::RenameFile(target, backup)) {
                backups.push_back({target, backup, {}});
                PatchRun::Checkpoint();
                break;
            }
            if (!BorinUtil::FileExists(target)) {
                PatchRun::Message(PATCHER_MESSAGE_WARNING,
                                  Concat(PatcherText::kAlreadyRemoved, target));
                break;
            }
            std::u16string text = Concat(PatcherText::kCannotDelete, target);
            if (!AskRetryOrCancel(text)) {
                PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
                return false;
            }
        }
    }
    return true;
}

bool RestoreBackups(BackupList& backups) {
    bool result = true;
    std::vector<const BackupPair*> folders;
    for (const BackupPair& pair : backups) {
        if (pair.folder) {
            folders.push_back(&pair);
            continue;
        }
        for (;;) {
            bool failed;
            if (BorinUtil::FileExists(pair.file) && !BorinUtil::RemoveFile(pair.file)) {
                failed = true;
            } else if (!pair.backup.empty() && !BorinUtil::FileExists(pair.backup)) {
                failed = true;
            } else if (pair.backup.empty()) {
                // A marker left behind would make the next recovery delete
                // a file of that name.
                failed = !pair.marker.empty() && !RemoveIfPresent(pair.marker);
            } else {
                failed = !BorinUtil::RenameFile(pair.backup, pair.file);
            }
            PatchRun::Checkpoint();
            if (!failed)
                break;
            std::u16string text = Format1(PatcherText::kRestoreFailed, pair.file);
            if (!AskRetryOrCancel(text)) {
                result = false;
                PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
                break;
            }
        }
    }
    // Created folders go last, deepest first, once the files in them are gone.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        while (!RemoveCreatedFolder(**it)) {
            std::u16string text = Format1(PatcherText::kRestoreFailed, (*it)->file);
            if (!AskRetryOrCancel(text)) {
                result = false;
                PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
                break;
            }
        }
        PatchRun::Checkpoint();
    }
    return result;
}

bool FinishAddedFiles(bool success, BackupList& backups) {
    return success ? DeleteBackups(backups) : RestoreBackups(backups);
}

bool FinishDeletedFiles(bool success, BackupList& backups) {
    return success ? DeleteBackups(backups) : RestoreBackups(backups);
}

bool FinishPatchedFiles(bool success, BackupList& backups) {
    return success ? DeleteBackups(backups) : RestoreBackups(backups);
}

// The patch's parameters: "extended-db-repair" asks for the extended repair.
void ReadPatchParams(const std::u16string& patchFolder, bool& extendedRepair) {
    std::vector<std::u16string> lines;
    if (PatchRun::ReadTextLines(BorinUtil::JoinPath(patchFolder, PatcherText::kPatchParamsFile),
                                lines)) {
        for (const std::u16string& line : lines) {
            if (line == u"extended-db-repair") {
                extendedRepair = true;
                PatchRun::Message(PATCHER_MESSAGE_INFO,
                                  u"The current patch is specifying an extended database repair");
            }
        }
    }
}

// The three manifests; false (with the message) when one cannot be read.
bool ReadManifests(const std::u16string& patchFolder, ManifestEntryList& added,
                   ManifestEntryList& deleted, ManifestEntryList& patched) {
    const std::u16string_view names[3] = {PatcherText::kAddedFilesFile,
                                          PatcherText::kDeletedFilesFile,
                                          PatcherText::kPatchedFilesFile};
    std::vector<std::u16string> manifestLines[3];
    for (int i = 0; i < 3; ++i) {
        std::u16string path = BorinUtil::JoinPath(patchFolder, names[i]);
        if (!PatchRun::ReadTextLines(path, manifestLines[i])) {
            PatchRun::Message(
                3, Concat(Concat(PatcherText::kCouldNotOpen, path), PatcherText::kForReading));
            return false;
        }
    }
    added = ParseRecords(manifestLines[0], BorinUtil::JoinPath(patchFolder, names[0]));
    deleted = ParseRecords(manifestLines[1], BorinUtil::JoinPath(patchFolder, names[1]));
    patched = ParseRecords(manifestLines[2], BorinUtil::JoinPath(patchFolder, names[2]));
    return true;
}

namespace {

// Weighs each patched file by its size and moves the first that names the
// launcher to the end, so that it is replaced last.
ManifestEntryList LauncherLast(ManifestEntryList& patchedInOrder,
                               const std::u16string& launcherName) {
    ManifestEntryList patched;
    ManifestEntry launcher;
    bool heldBack = false;
    for (ManifestEntry& entry : patchedInOrder) {
        SetEntryWeightFromSize(entry, TargetPath(entry.path));
        if (!heldBack && !launcherName.empty() &&
            entry.path.find(launcherName) != std::u16string::npos) {
            launcher = std::move(entry);
            heldBack = true;
        } else {
            patched.push_back(std::move(entry));
        }
    }
    if (heldBack)
        patched.push_back(std::move(launcher));
    return patched;
}

// Tells the progress display how many files and how much weight follow.
void AnnounceStart(const ManifestEntryList& added, const ManifestEntryList& deleted,
                   const ManifestEntryList& patched) {
    uint32_t count = uint32_t(added.size() + deleted.size() + patched.size());
    uint32_t weight = 0;
    for (const ManifestEntryList* list : {&added, &deleted, &patched})
        for (const ManifestEntry& e : *list)
            weight += e.weight;
    if (State().start)
        State().start(count, weight);
}

// Puts everything written to the install's file system on disk.
bool SyncInstall(const std::string& installDisk) {
    return !installDisk.empty() && platform::fs::sync_file_system(installDisk) == 0;
}

// Starts the sync of the added files (not synced one by one) in the
// background, so that it overlaps the deleted and patched files, whose own
// writes are synced where they are made (the diff tool, the uninstall log).
std::future<bool> StartSyncOfAddedFiles(const std::u16string& installFolder) {
    std::string disk;
    if (!PatchRun::DiskPath(installFolder, disk))
        disk.clear();
    try {
        return std::async(std::launch::async, [disk] { return SyncInstall(disk); });
    } catch (const std::system_error&) {
        return {};  // no thread: the commit syncs by itself
    }
}

// From here on a killed run is finished forward: the marker says so. It
// must be on disk before the first backup goes; without it the run
// cannot commit safely and rolls back instead. The added files are on
// disk first (the sync started after they were copied, or a new one), so
// that a commit never keeps a file the disk lacks.
bool WriteCommitMarker(const std::u16string& installFolder, std::future<bool>& addedSynced,
                       std::string& commitMarker) {
    bool written = true;
    const std::u16string marker = BorinUtil::JoinPath(installFolder, kCommitMarkerName);
    const std::u16string text = Concat(PatcherText::kCommitMarkerFailed, marker);
    std::string installDisk;
    bool synced = addedSynced.valid() && addedSynced.get();
    while (!(synced || (synced = PatchRun::DiskPath(installFolder, installDisk) &&
                                 SyncInstall(installDisk))) ||
           !PatchRun::DiskPath(marker, commitMarker) || !CreateEmptyFile(commitMarker, true)) {
        if (!AskRetryOrCancel(text)) {
            PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
            (void)RemoveIfPresent(marker);  // a part-made marker must not finish a rollback forward
            commitMarker.clear();
            written = false;
            break;
        }
    }
    PatchRun::Checkpoint();
    return written;
}

// Deletes the backups of a run that succeeded, then its commit marker.
void CommitRun(BackupList& addedBackups, BackupList& deletedBackups, BackupList& patchedBackups,
               const std::string& commitMarker) {
    // A backup that could not be deleted keeps the marker, so that the
    // next run finishes this commit instead of undoing part of it.
    bool committed = FinishAddedFiles(true, addedBackups);
    committed = FinishDeletedFiles(true, deletedBackups) && committed;
    committed = FinishPatchedFiles(true, patchedBackups) && committed;
    if (committed) {
        // Before the marker goes: a kill in between is finished forward
        // again, and after it nothing is left to say a patch is under way.
        if (State().committed)
            State().committed();
        if (platform::fs::unlink(commitMarker) != 0)
            LogPrintf("Patch> could not delete the commit marker %s", commitMarker.c_str());
    }
    PatchRun::Checkpoint();
}

// Puts back what a failed run changed.
void RollBackRun(BackupList& addedBackups, BackupList& deletedBackups, BackupList& patchedBackups) {
    bool restoredAdded = FinishAddedFiles(false, addedBackups);
    bool restoredDeleted = FinishDeletedFiles(false, deletedBackups);
    bool restoredPatched = FinishPatchedFiles(false, patchedBackups);
    if (!restoredAdded || !restoredDeleted || !restoredPatched)
        SendRollbackFailed();
}

}  // namespace

bool ApplyPatchFromFolder(const std::u16string& installFolder, const std::u16string& patchFolder,
                          bool& extendedRepair, const std::u16string& launcherName) {
    EngineState& state = State();
    state.installFolder = installFolder;
    state.patchFolder = patchFolder;
    state.markerSource.clear();

    ReadPatchParams(patchFolder, extendedRepair);
    ManifestEntryList added, deleted, patchedInOrder;
    if (!ReadManifests(patchFolder, added, deleted, patchedInOrder))
        return false;
    if (!CheckEntries(added, true, u"") || !CheckEntries(deleted, false, u"") ||
        !CheckEntries(patchedInOrder, true, u".diff"))
        return false;

    // What an interrupted run left is settled before anything new is applied:
    // its backups would otherwise be taken for this run's.
    if (RecoverInterruptedPatch(installFolder) == RecoveryOutcome::kFailed) {
        SendRollbackFailed();
        return false;
    }

    ManifestEntryList patched = LauncherLast(patchedInOrder, launcherName);
    AnnounceStart(added, deleted, patched);

    BackupList addedBackups, deletedBackups, patchedBackups;
    bool addedOk = ApplyAddedFiles(added, addedBackups);
    // Waited for by the commit, or when it goes out of scope.
    std::future<bool> addedSynced;
    if (addedOk)
        addedSynced = StartSyncOfAddedFiles(installFolder);
    bool deletedOk = addedOk && ApplyDeletedFiles(deleted, deletedBackups);
    bool patchedOk = deletedOk && ApplyPatchedFiles(patched, patchedBackups);
    if (patchedOk)
        patchedOk = UpdateUninstallLog(installFolder, patchFolder, &patchedBackups);
    PatchRun::Step(-1);
    bool success = addedOk && deletedOk && patchedOk;

    std::string commitMarker;
    if (success)
        success = WriteCommitMarker(installFolder, addedSynced, commitMarker);
    if (success) {
        CommitRun(addedBackups, deletedBackups, patchedBackups, commitMarker);
        return true;
    }
    RollBackRun(addedBackups, deletedBackups, patchedBackups);
    return false;
}
