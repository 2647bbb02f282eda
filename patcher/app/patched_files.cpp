// Patched-file phase of the patch engine.
#include "patcher/app/patched_files.h"

#include <functional>
#include <optional>
#include <unordered_map>

#include "patcher/app/message_table.h"
#include "patcher/app/patch_file_ops.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/paths.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

// A cancel is noticed within this time while a tool runs; the tool's own
// end is seen at once.
constexpr int kCancelPollMs = 20;

// The largest next file (KiB, an entry's weight) read while a tool runs.
constexpr uint32_t kMostKiBReadAhead = 16 * 1024;

std::u16string Concat(std::u16string_view a, std::u16string_view b) {
    std::u16string out(a);
    out += b;
    return out;
}

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::u16string Quoted(const std::u16string& path) { return u"\"" + path + u"\""; }

std::u16string ToolErrorText(int code, bool archive, const std::u16string& path) {
    switch (code) {
    case 1:
        return archive ? FormatWide(PatcherText::kToolContentMismatch.data(), path.c_str())
                       : std::u16string(PatcherText::kToolMissingArguments);
    case 2:
        return FormatWide(PatcherText::kToolCannotOpenData.data(), path.c_str());
    case 3:
        return FormatWide(PatcherText::kToolCannotOpenPatch.data(), path.c_str());
    case 4:
        return std::u16string(PatcherText::kToolCannotOpenOutput);
    default:
        return FormatWide(PatcherText::kToolUnknownError.data(), code, path.c_str());
    }
}

enum class ToolRun { kExited, kNotStarted, kCancelled };

// Runs the tool to its end, or until the main window's cancel event fires;
// whileRunning is called once the tool has started.
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& folder, int& exitCode,
                const std::function<void()>& whileRunning) {
    platform::ProcessStartOptions options;
    options.workingDirectory = folder;
    // The tool writes into the install: it must not outlive the engine.
    options.endWithParent = true;
    platform::Process process;
    if (!platform::StartProcess(argv, options, process))
        return ToolRun::kNotStarted;
    whileRunning();
    OS::Handle cancel = GetPatchCancelEvent();
    platform::ProcessStatus status;
    for (;;) {
        if (process.Wait(cancel == OS::kNoHandle ? -1 : kCancelPollMs, &status))
            break;
        if (cancel != OS::kNoHandle && OS::Wait(cancel, 0) == OS::kWaitObject0) {
            process.Kill();
            process.Wait(-1);
            return ToolRun::kCancelled;
        }
    }
    exitCode = status.exited ? status.code : -1;
    return ToolRun::kExited;
}

}  // namespace

bool ComputeFileMD5(const std::u16string& path, std::u16string& digest) {
    std::string disk, hex;
    if (!PatchRun::DiskPath(path, disk) || !FileMd5(disk, hex))
        return false;
    digest.assign(hex.begin(), hex.end());
    return !digest.empty();
}

void SetEntryWeightFromSize(ManifestEntry& entry, const std::u16string& target) {
    uint64_t size = 0;
    if (BorinUtil::GetFileSize(target, size) != BORINRESULT_OK)
        return;
    int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(size));
    if (bytes >= 0)
        entry.weight = uint32_t(bytes) / 1024;
}

std::u16string ToolFolderOf(const std::u16string& installFolder) {
    std::u16string folder = installFolder;
    if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\'))
        folder += u'/';
    return folder + u"bin/";
}

namespace {

// Where one patched file's parts live: the file, its folder and backup, and
// its diff in the patch's data (an archive's diff named "<name>-diff.<ext>").
struct PatchedFilePaths {
    std::u16string target;
    std::u16string folder;
    std::u16string backup;
    std::u16string diff;
    bool archive = false;
};

PatchedFilePaths PathsOf(const ManifestEntry& entry, const std::u16string& dataRoot,
                         bool haveArchiveTool) {
    PatchedFilePaths paths;
    std::vector<std::u16string> parts;
    PatchRun::SplitManifestPath(entry.path, parts);
    const std::u16string fileName = parts.back();
    parts.pop_back();
    paths.target =
        BorinUtil::JoinPath(PatchRun::BuildPath(PatchRun::InstallFolder(), parts), fileName);
    paths.folder = PatchRun::BuildPath(PatchRun::InstallFolder(), parts);
    paths.backup = Concat(paths.target, kBackupSuffix);
    paths.archive = EndsWith(fileName, PatcherText::kArchiveExtension) && haveArchiveTool;
    std::u16string diffName = Concat(fileName, u".diff");
    if (paths.archive) {
        size_t dot = fileName.rfind(u'.');
        diffName = fileName.substr(0, dot) + u"-diff." + fileName.substr(dot + 1);
    }
    paths.diff = BorinUtil::JoinPath(PatchRun::BuildPath(dataRoot, parts), diffName);
    return paths;
}

enum class FileState { kToPatch, kAlreadyPatched, kFailed };

// A file's digest, taken ahead of its turn.
struct KnownDigest {
    std::u16string path;
    bool read = false;
    std::u16string digest;
};

// Whether the file on disk is the one the diff applies to, or already the
// result; anything else is damage.
FileState StateBeforePatch(const ManifestEntry& entry, const std::u16string& target,
                           const KnownDigest& known) {
    std::u16string digest = known.digest;
    const bool read = known.path == target ? known.read : ComputeFileMD5(target, digest);
    if (!read) {
        PatchRun::Message(PATCHER_MESSAGE_ERROR, Concat(PatcherText::kChecksumFailed, target));
        return FileState::kFailed;
    }
    if (digest == entry.hashAfter) {
        if (entry.hashAfter != entry.hashBefore)
            PatchRun::Message(PATCHER_MESSAGE_WARNING,
                              Concat(PatcherText::kAlreadyPatched, target));
        return FileState::kAlreadyPatched;
    }
    if (digest != entry.hashBefore) {
        PatchRun::Message(PATCHER_MESSAGE_ERROR, Concat(PatcherText::kFileDamaged, target));
        return FileState::kFailed;
    }
    return FileState::kToPatch;
}

// Runs the diff tool (or the archive tool) from the backup and the diff to
// the target; false, with the message, unless it ran and reported success.
bool RunPatchTool(const ManifestEntry& entry, const PatchedFilePaths& paths,
                  const std::u16string& toolFolder, const std::u16string& archiveTool,
                  const std::function<void()>& whileRunning) {
    const bool archive = paths.archive;
    const std::u16string program =
        archive ? archiveTool : toolFolder + std::u16string(kDiffToolName);
    std::u16string commandLine = Quoted(program);
    if (archive)
        commandLine += u" patchapply";
    commandLine +=
        u" " + Quoted(paths.backup) + u" " + Quoted(paths.diff) + u" " + Quoted(paths.target);

    std::vector<std::string> argv(1);
    std::string toolFolderDisk;
    bool named =
        PatchRun::DiskPath(program, argv[0]) && PatchRun::DiskPath(toolFolder, toolFolderDisk);
    if (archive)
        argv.push_back("patchapply");
    for (const std::u16string* path : {&paths.backup, &paths.diff, &paths.target}) {
        argv.emplace_back();
        named = named && PatchRun::DiskPath(*path, argv.back());
    }
    int code = 0;
    ToolRun run = named ? RunTool(argv, toolFolderDisk, code, whileRunning) : ToolRun::kNotStarted;
    if (run == ToolRun::kNotStarted) {
        PatchRun::Message(PATCHER_MESSAGE_STATUS,
                          Concat(PatcherText::kPatchCommandFailed, commandLine));
        return false;
    }
    if (run == ToolRun::kCancelled)
        return false;
    PatchRun::Checkpoint();
    if (code != 0) {
        PatchRun::Message(PATCHER_MESSAGE_ERROR, ToolErrorText(code, archive, entry.path));
        return false;
    }
    return true;
}

}  // namespace

bool ApplyPatchedFiles(const ManifestEntryList& entries, BackupList& backups) {
    const std::u16string toolFolder = ToolFolderOf(PatchRun::InstallFolder());
    const std::u16string archiveTool = toolFolder + std::u16string(PatcherText::kArchiveTool);
    const bool haveArchiveTool = BorinUtil::FileExists(archiveTool);
    const std::u16string dataRoot = BorinUtil::JoinPath(PatchRun::PatchFolder(), u"data");

    // Folders resolved through their links, to tell two names of one file apart.
    std::unordered_map<std::u16string, std::optional<std::string>> resolved;
    auto resolve = [&](const std::u16string& folder) -> const std::optional<std::string>& {
        auto it = resolved.find(folder);
        if (it == resolved.end()) {
            std::string disk;
            std::optional<std::string> real;
            if (PatchRun::DiskPath(folder, disk))
                real = platform::fs::canonical(disk);
            it = resolved.emplace(folder, std::move(real)).first;
        }
        return it->second;
    };
    // Whether a file can be read while the tool makes target: a plain file
    // under another name than target's (a link could name target itself).
    auto apart = [&](const PatchedFilePaths& file, const PatchedFilePaths& target) {
        std::string disk;
        platform::fs::Stat st;
        if (!PatchRun::DiskPath(file.target, disk) || platform::fs::stat(disk, st, false) != 0 ||
            !st.is_file || st.is_symlink)
            return false;
        auto name = [](const std::u16string& path) {
            return std::u16string_view(path).substr(path.find_last_of(u"/\\") + 1);
        };
        const std::optional<std::string>& a = resolve(file.folder);
        const std::optional<std::string>& b = resolve(target.folder);
        // The tool's partial file is never complete.
        if (name(file.target) ==
            std::u16string(name(target.target)) + std::u16string(kPartialSuffix))
            return false;
        return a && b && (*a != *b || name(file.target) != name(target.target));
    };
    KnownDigest next;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestEntry& entry = entries[i];
        if (!PatchRun::Step(int32_t(entry.weight)))
            return false;
        const PatchedFilePaths paths = PathsOf(entry, dataRoot, haveArchiveTool);
        // The next file is read while this one's tool runs, which writes
        // nothing but this file and its partial name; only a small one, so
        // that a cancel still stops the tool at once.
        auto readNext = [&] {
            if (i + 1 == entries.size() || entries[i + 1].weight > kMostKiBReadAhead)
                return;
            const PatchedFilePaths after = PathsOf(entries[i + 1], dataRoot, haveArchiveTool);
            if (after.archive || !apart(after, paths))
                return;
            next.path = after.target;
            next.read = ComputeFileMD5(after.target, next.digest);
        };
        if (!paths.archive) {
            const FileState state = StateBeforePatch(entry, paths.target, next);
            if (state == FileState::kFailed)
                return false;
            if (state == FileState::kAlreadyPatched)
                continue;
        }

        if (!PatchRun::MakeBackup(paths.target, paths.backup))
            return false;
        backups.push_back({paths.target, paths.backup, {}});
        if (!PatchRun::EnsureFolder(paths.folder))
            return false;
        next = KnownDigest{};
        if (!RunPatchTool(entry, paths, toolFolder, archiveTool, readNext))
            return false;
        // A tool that reports success must still have produced the file the
        // manifest describes.
        if (!paths.archive) {
            std::u16string digest;
            if (!ComputeFileMD5(paths.target, digest) || digest != entry.hashAfter) {
                PatchRun::Message(PATCHER_MESSAGE_ERROR,
                                  Concat(PatcherText::kPatchedChecksumMismatch, paths.target));
                return false;
            }
        }
    }
    return true;
}
