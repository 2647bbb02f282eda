// Roll-back and roll-forward of an interrupted patch run from its ".pbk" files.
#include "patcher/app/patch_recovery.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "patcher/app/message_table.h"
#include "patcher/app/patch_engine.h"
#include "patcher/support/log.h"
#include "patcher/support/paths.h"
#include "patcher/support/printf_format.h"
#include "platform/codepage.h"
#include "platform/file_system.h"

namespace fs = platform::fs;

namespace {

// Deeper folders than this are not searched; no install nests so far.
constexpr size_t kMaxDepth = 256;

constexpr std::string_view kUninstallTemp = "unins000_temp.dat";

struct Leftovers {
    std::string commitMarker;          // empty when the run had not decided to commit
    std::vector<std::string> partial;  // "<file>.~ptmp.pbk"
    std::vector<std::string> created;  // "<name>.~pnew.pbk"
    std::vector<std::string> backups;  // "<file>.pbk"
    std::string uninstallTemp;         // the uninstall log's stale temporary file

    bool Empty() const {
        return commitMarker.empty() && partial.empty() && created.empty() && backups.empty() &&
               uninstallTemp.empty();
    }
};

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() > tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Strip(const std::string& path, std::string_view suffix) {
    return path.substr(0, path.size() - suffix.size());
}

// Every leftover below root; links are listed, never followed into.
void Search(const std::string& root, Leftovers& found) {
    const std::string commitName(kCommitMarkerNameDisk);
    std::vector<std::pair<std::string, size_t>> folders{{root, 0}};
    while (!folders.empty()) {
        auto [folder, depth] = folders.back();
        folders.pop_back();
        fs::DirReader reader;
        if (reader.open(folder) != 0)
            continue;
        fs::DirEntry entry;
        while (reader.next(entry)) {
            const std::string path = folder + "/" + entry.name;
            if (entry.is_directory && !entry.is_symlink) {
                if (depth + 1 < kMaxDepth)
                    folders.emplace_back(path, depth + 1);
                else
                    LogPrintf("RecoverInterruptedPatch> not searched, too deep: %s", path.c_str());
                continue;
            }
            if (depth == 0 && entry.name == commitName && !entry.is_symlink)
                found.commitMarker = path;
            else if (depth == 0 && entry.name == kUninstallTemp)
                found.uninstallTemp = path;
            else if (EndsWith(entry.name, kPartialSuffixDisk))
                found.partial.push_back(path);
            else if (EndsWith(entry.name, kCreatedMarkerSuffixDisk))
                found.created.push_back(path);
            else if (EndsWith(entry.name, kBackupSuffixDisk))
                found.backups.push_back(path);
        }
    }
}

bool Failed(const std::string& path) {
    LogPrintf("RecoverInterruptedPatch> could not settle %s", path.c_str());
    std::u16string wide = platform::Utf8ToUtf16(path);
    PatchRun::Message(PATCHER_MESSAGE_ERROR,
                      FormatWide(PatcherText::kRestoreFailed.data(), wide.c_str()));
    return false;
}

// Removes a file or link; one already gone is fine.
bool Remove(const std::string& path) {
    int err = fs::unlink(path);
    return err == 0 || err == ENOENT || Failed(path);
}

bool RollForward(const Leftovers& found) {
    bool ok = true;
    for (const std::string& path : found.partial)
        ok = Remove(path) && ok;
    if (!found.uninstallTemp.empty())
        ok = Remove(found.uninstallTemp) && ok;
    for (const std::string& path : found.backups)
        ok = Remove(path) && ok;
    for (const std::string& path : found.created)
        ok = Remove(path) && ok;
    // Only once nothing else is left: until then the next recovery must
    // still know to finish forward.
    return ok && Remove(found.commitMarker);
}

bool RollBack(const Leftovers& found) {
    bool ok = true;
    for (const std::string& path : found.partial)
        ok = Remove(path) && ok;
    if (!found.uninstallTemp.empty())
        ok = Remove(found.uninstallTemp) && ok;
    for (const std::string& backup : found.backups) {
        // Replacing in one step: the file is never missing in between.
        if (fs::rename(backup, Strip(backup, kBackupSuffixDisk)) != 0)
            ok = Failed(backup);
    }
    // Created files first, then the created folders from the deepest up, so
    // each folder is empty when its turn comes. The marker goes after what
    // it stands for.
    std::vector<std::string> folders;
    for (const std::string& marker : found.created) {
        const std::string name = Strip(marker, kCreatedMarkerSuffixDisk);
        fs::Stat st;
        if (fs::stat(name, st, false) == 0 && st.is_directory) {
            folders.push_back(marker);
            continue;
        }
        ok = Remove(name) && Remove(marker) && ok;
    }
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& marker : folders) {
        const std::string name = Strip(marker, kCreatedMarkerSuffixDisk);
        int err = fs::remove_directory(name);
        if (err != 0 && err != ENOENT) {
            ok = Failed(name);
            continue;
        }
        ok = Remove(marker) && ok;
    }
    return ok;
}

}  // namespace

RecoveryOutcome RecoverInterruptedPatch(const std::u16string& installFolder) {
    std::string root;
    if (!PatchRun::DiskPath(installFolder, root) || !fs::is_directory(root))
        return RecoveryOutcome::kNothingFound;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    Leftovers found;
    Search(root, found);
    if (found.Empty())
        return RecoveryOutcome::kNothingFound;
    const bool forward = !found.commitMarker.empty();
    LogPrintf("RecoverInterruptedPatch> %s an interrupted patch in %s",
              forward ? "finishing" : "rolling back", root.c_str());
    if (!(forward ? RollForward(found) : RollBack(found)))
        return RecoveryOutcome::kFailed;
    return forward ? RecoveryOutcome::kRolledForward : RecoveryOutcome::kRolledBack;
}
