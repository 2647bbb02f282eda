// File and path utilities over the kernel's file layer.
#include "foundation/data/file_utils.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/file_find.h"
#include "foundation/data/results_log.h"
#include "foundation/data/text_helpers.h"
#include "foundation/data/tfile.h"
#include "foundation/data/user_data_paths.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/file_system.h"

using FilePath = Nimb::File::Path;

namespace {

// Copy piece of 1 MiB (1048576 bytes); a smaller file gets a buffer of its own size.
constexpr uint32_t kCopyPieceSize = 0x100000;
constexpr int kTemporaryNameTries = 100;

// Set by UnrestrictedDeleteScope; when it is set, DeletePath skips the UserData containment checks
// for absolute paths.
std::atomic<bool> gUnrestrictedDeletes{false};
// Shared across calls, so names from different calls of CreateTemporaryFilePath end differently.
std::atomic<int32_t> gTemporaryCounter{0};

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// A null path gives an empty string; backslashes become forward slashes for the platform
// file-system calls.
std::string SystemForm(const char* path) {
    std::string s(path ? path : "");
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

FilePath Join(const FilePath& base, const char* rest) {
    FilePath out(base);
    out.AddPath(rest);
    return out;
}

// Whether path stays at or below root once links and ".." are resolved.
bool StaysInside(const FilePath& root, const FilePath& path) {
    // An empty root contains nothing, so an unknown folder always fails this test.
    return !root.IsEmpty() &&
           platform::fs::is_inside(SystemForm(root.c_str()), SystemForm(path.c_str()));
}

// The named folder's path joined with path; empty when the folder has none
// or when the path would leave it (names may come from packages).
FilePath InFolder(const Nimb::PString& folder, const FilePath& path) {
    const FilePath root = GetUserDataFolderPath(folder);
    if (root.IsEmpty())
        return FilePath();
    const FilePath full = Join(root, path.c_str());
    return StaysInside(root, full) ? full : FilePath();
}

// Whether path, opened inside the named data folder, stays in that folder.
bool StaysInMount(const Nimb::PString& folder, const FilePath& path) {
    // Both ends are resolved through the kernel's mount of the folder, so ".." or links in path
    // are judged where they really lead.
    std::string root, full;
    return Nimb::File::ToSystemPath(folder.c_str(), "", root) &&
           Nimb::File::ToSystemPath(folder.c_str(), path.c_str(), full) &&
           platform::fs::is_inside(root, full);
}

// Whether deleting path would take the file-system root, or a folder that
// holds the install or UserData, with it. The path is resolved as the kernel
// will resolve it (links and ".." included); a link itself is only unlinked,
// and a path that cannot be resolved is refused.
bool WouldTakeARoot(const FilePath& path) {
    std::string sys;
    if (!Nimb::File::ToSystemPath(path.c_str(), sys))
        return false;
    platform::fs::Stat st;
    // The stat here does not follow the link, so a link is seen as a link and deleting it only
    // removes the link.
    if (platform::fs::stat(sys, st, false) == 0 && st.is_symlink)
        return false;
    const auto target = platform::fs::weakly_canonical(sys);
    if (!target)
        return true;
    if (*target == "/")
        return true;
    for (const FilePath* root : {&GetInstallPath(), &GetUserDataPath()}) {
        if (root->IsEmpty())
            continue;
        const auto held = platform::fs::weakly_canonical(SystemForm(root->c_str()));
        // Only a strict ancestor is refused: when held equals target, the install or UserData
        // folder itself passes this test.
        if (held && *held != *target && platform::fs::is_inside(*target, *held))
            return true;
    }
    return false;
}

bool DeleteResolved(const FilePath& path) {
    // Holds with or without the unrestricted scope.
    if (WouldTakeARoot(path))
        return false;
    // Tries Prune first; when it does not return kOk, a single Unlink is attempted.
    if (Nimb::File::Prune(path.c_str()) == Nimb::File::kOk)
        return true;
    return Nimb::File::Unlink(path.c_str()) == Nimb::File::kOk;
}

// Reads "year-month-day" (each number of one or more digits) from the start
// of a backup folder's name; "12-1-5" reads as (12, 1, 5).
bool ReadBackupDate(const char* name, int& year, int& month, int& day) {
    // The pointer array lets one loop fill all three outputs in order.
    int* fields[] = {&year, &month, &day};
    const char* p = name;
    for (int i = 0; i < 3; ++i) {
        // Each field after the first must follow a '-'; "12_1-5" fails at the second field.
        if (i > 0 && *p++ != '-')
            return false;
        int value = 0, digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            // More than nine digits is refused, so value stays below 1000000000 and fits in an
            // int.
            if (digits == 9)
                return false;
            value = value * 10 + (*p - '0');
        }
        if (digits == 0)
            return false;
        *fields[i] = value;
    }
    return true;
}

void Report(ResultsLog* log, const char* text, const FilePath& path) {
    if (!log)
        return;
    // Supplies the value that the message's $(FILEPATH) names.
    std::vector<ResultField> fields{{Nimb::PString("FILEPATH"), Nimb::PString(path.c_str())}};
    log->AddMessage(ResultsLog::kError, VelmarPropertyRef(), Nimb::String(text), &fields);
}

}  // namespace

void NormaliseFolderPath(FilePath& path) {
    if (path.IsEmpty())
        return;
    path.Normalize();
    path.ReplaceForwardSlashes();
    path.ToLower();
    // A one-character path such as "/" keeps its slash.
    if (path.Length() > 1)
        path.DelSlash();
}

// "C:\x" is absolute but "C:\" (three characters) is not. "\\host" counts as absolute, and so does
// "/a", but a lone "/" does not.
bool IsAbsolutePath(const FilePath& path) {
    const char* p = path.c_str();
    const std::size_t n = std::strlen(p);
    if (n > 3 && p[1] == ':' && IsSlash(p[2]))
        return true;
    if (n >= 2 && p[0] == '\\' && p[1] == '\\')
        return true;
    return n > 1 && p[0] == '/';
}

// Refuses a leading slash, a drive letter and any ".." segment. "a/../b" is refused, while "a/..b"
// passes because its segment is "..b".
bool IsContentRelativePath(std::string_view path) {
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        return false;
    if (path.size() >= 2 && path[1] == ':')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        // When the last segment ends at size, start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return true;
}

bool IsDotEntry(const char* name) {
    return name && (!std::strcmp(name, ".") || !std::strcmp(name, ".."));
}

bool IsDirectoryPath(const Nimb::PString& folder, const FilePath& path) {
    FilePath p(path);
    if (p.Length() > 1)
        p.DelSlash();
    return Nimb::File::IsDirectory(folder.IsEmpty() ? nullptr : folder.c_str(), p.c_str());
}

// An explicit extension wins, with one leading dot skipped. Otherwise the text after the last dot
// of path is used, or the empty string at path's end when it has no dot. It returns false only
// when both are missing.
bool ResolveExtension(const char*& extension, const char* path) {
    if (extension && *extension) {
        if (*extension == '.')
            ++extension;
        return true;
    }
    if (path) {
        const char* dot = std::strrchr(path, '.');
        extension = dot ? dot + 1 : path + std::strlen(path);
        return true;
    }
    extension = "";
    return false;
}

// "a/b:c\d.txt" becomes "d.txt". memmove handles the overlap, and the +1 carries the terminator.
void StripPathToFileName(char* text) {
    if (!text)
        return;
    const char* start = text;
    for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == ':' || *p == '\\')
            start = p + 1;
    if (start != text)
        std::memmove(text, start, std::strlen(start) + 1);
}

bool DataFolderArchiveExists(const Nimb::PString& folder) {
    FilePath path = GetUserDataFolderPath(folder);
    if (path.IsEmpty())
        return false;
    path.Add(".na");
    const std::string sys = SystemForm(path.c_str());
    return platform::fs::is_file(sys);
}

// With no folder, a relative path is reported as existing without a check; only absolute paths are
// looked up.
bool PathExists(const Nimb::PString& folder, const FilePath& path) {
    if (!folder.IsEmpty())
        return Nimb::File::Exists(folder.c_str(), path.c_str()) == Nimb::File::kOk;
    if (!IsAbsolutePath(path))
        return true;
    return Nimb::File::Exists(path.c_str()) == Nimb::File::kOk;
}

// With a folder, a path that climbs out of it gives an empty result and is refused; without one,
// only absolute paths are created.
bool CreateFolder(const FilePath& path, const Nimb::PString& folder) {
    FilePath full;
    if (!folder.IsEmpty())
        full = InFolder(folder, path);
    else if (IsAbsolutePath(path))
        full = path;
    if (full.IsEmpty())
        return false;
    return Nimb::File::Md(full.c_str()) == Nimb::File::kOk;
}

bool RenamePath(const FilePath& source, const FilePath& target, const Nimb::PString& folder) {
    FilePath from, to;
    if (!folder.IsEmpty()) {
        from = InFolder(folder, source);
        to = InFolder(folder, target);
    } else if (IsAbsolutePath(source) && IsAbsolutePath(target)) {
        from = source;
        to = target;
    }
    if (from.IsEmpty() || to.IsEmpty())
        return false;
    return Nimb::File::Rename(from.c_str(), to.c_str()) == Nimb::File::kOk;
}

// With a folder, the path is resolved inside it. Without one, the path must be absolute and,
// unless the unrestricted scope is active, lie inside UserData both by key and once resolved.
bool DeletePath(const FilePath& path, const Nimb::PString& folder) {
    if (path.IsEmpty())
        return false;
    if (!folder.IsEmpty()) {
        // A relative path may not climb out of its folder.
        const FilePath full = InFolder(folder, path);
        return !full.IsEmpty() && DeleteResolved(full);
    }
    if (!IsAbsolutePath(path))
        return false;
    if (!UnrestrictedDeletesAllowed()) {
        // The key-form test alone would pass "UserData/../x" or a link
        // leading out; the canonical test catches both.
        if (!IsInsideUserData(path) || !StaysInside(GetUserDataPath(), path))
            return false;
    }
    return DeleteResolved(path);
}

// A listing that cannot be opened counts as not empty. Otherwise any entry other than "." and ".."
// makes the folder non-empty.
bool IsFolderEmpty(const Nimb::PString& folder, const FilePath& path) {
    Nimb::File::Find find;
    const FilePath pattern = Join(path, "*");
    if (!find.Open(folder.IsEmpty() ? nullptr : folder.c_str(), pattern.c_str()))
        return false;
    do {
        if (!IsDotEntry(find.Name()))
            return false;
    } while (find.Next());
    return true;
}

bool CopyFileWithReport(const Nimb::PString& sourceFolder, const FilePath& source,
                        const Nimb::PString& targetFolder, const FilePath& target, unsigned flags,
                        ResultsLog* log) {
    const char* sourceRoot = sourceFolder.IsEmpty() ? nullptr : sourceFolder.c_str();
    const char* targetRoot = targetFolder.IsEmpty() ? nullptr : targetFolder.c_str();
    unsigned mode = Nimb::File::kReadAny;
    // Reads plain files only when the source folder has a ".na" archive, except for paths with the
    // gse extension.
    if (!source.IsExt("gse") && DataFolderArchiveExists(sourceFolder))
        mode = Nimb::File::kReadPlain;
    TFile in(sourceRoot, source.c_str(), mode);
    if (!in.IsOpen()) {
        Report(log, "Unable to open source file: $(FILEPATH)", source);
        return false;
    }
    // Checked before anything is deleted or created, so a target that leaves its mount changes
    // nothing.
    if (targetRoot && !StaysInMount(targetFolder, target)) {
        Report(log, "Unable to open target file: $(FILEPATH)", target);
        return false;
    }
    // The result of the delete is not checked; a failed delete shows up as a failed open below.
    if (flags & kCopyDeleteTarget)
        DeletePath(target, targetFolder);
    TFile out(targetRoot, target.c_str(), 0x301);
    if (!out.IsOpen()) {
        Report(log, "Unable to open target file: $(FILEPATH)", target);
        return false;
    }
    // A negative size is treated as empty. A zero-byte source skips the loop and leaves an empty
    // target.
    int64_t left = in.GetSize();
    if (left < 0)
        left = 0;
    // For a 3 MiB file the buffer is 1 MiB and the loop runs three times; for a 10-byte file it is
    // 10 bytes and runs once.
    const std::size_t piece = static_cast<std::size_t>(std::min<int64_t>(left, kCopyPieceSize));
    std::vector<uint8_t> buffer(piece);
    while (left > 0) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece)));
        if (in.ReadBytes(buffer.data(), n) != n) {
            Report(log, "Unable to read source file: $(FILEPATH)", source);
            return false;
        }
        if (out.WriteBytes(buffer.data(), n) != n || out.GetError() != 0) {
            Report(log, "Unable to write target file: $(FILEPATH)", target);
            return false;
        }
        left -= static_cast<int64_t>(n);
    }
    in.Close();
    // A failed close of the target is reported as a write failure, since the copy is not complete
    // until then.
    if (!out.Close()) {
        Report(log, "Unable to write target file: $(FILEPATH)", target);
        return false;
    }
    return true;
}

bool CopyPathRecursive(const Nimb::PString& sourceFolder, const FilePath& source,
                       const Nimb::PString& targetFolder, const FilePath& target, unsigned flags,
                       ResultsLog* log) {
    // A missing source fails, a file is copied directly, and a folder fails when the target
    // already exists as a file.
    if (!PathExists(sourceFolder, source))
        return false;
    if (!IsDirectoryPath(sourceFolder, source))
        return CopyFileWithReport(sourceFolder, source, targetFolder, target, flags, log);
    if (PathExists(targetFolder, target) && !IsDirectoryPath(targetFolder, target))
        return false;
    // Its result is ignored, so a target folder that already exists is reused.
    CreateFolder(target, targetFolder);

    // The listing is taken whole before copying, so that a target inside
    // the source is not walked into.
    std::vector<std::pair<std::string, bool>> entries;
    {
        Nimb::File::Find find;
        const FilePath pattern = Join(source, "*");
        if (!find.Open(sourceFolder.IsEmpty() ? nullptr : sourceFolder.c_str(), pattern.c_str()))
            return false;
        do {
            if (!IsDotEntry(find.Name()))
                entries.emplace_back(find.Name(), find.IsFolder());
        } while (find.Next());
    }
    // A failed entry does not stop the walk; the result is false if any entry failed.
    bool all = true;
    for (const auto& [name, isFolder] : entries) {
        const FilePath from = Join(source, name.c_str());
        const FilePath to = Join(target, name.c_str());
        if (isFolder)
            all &= CopyPathRecursive(sourceFolder, from, targetFolder, to, flags, log);
        else if ((flags & kCopySkipDotFiles) && name[0] == '.')
            continue;
        else
            all &= CopyFileWithReport(sourceFolder, from, targetFolder, to, flags, log);
    }
    return all;
}

bool CreateTemporaryFilePath(FilePath& out, const Nimb::PString& folder) {
    // Taken first, so each call uses one counter value for all its candidate names.
    const int32_t counter = ++gTemporaryCounter;
    const FilePath root = folder.IsEmpty() ? GetUserDataPath() : GetUserDataFolderPath(folder);
    if (root.IsEmpty())
        return false;
    CreateFolder(root, Nimb::PString());

    FilePath candidate(root);
    Nimb::String safe = MakeSafeFileName("test-write-access");
    candidate.AddPath(safe.Text());
    candidate.Add("tmp");
    // A candidate is claimed by creating it as a folder; the fixed name is used only while it does
    // not already exist.
    if (!PathExists(Nimb::PString(), candidate) && CreateFolder(candidate, Nimb::PString())) {
        out = candidate;
        return true;
    }
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        char name[64];
        std::memcpy(name, "temp-", 5);
        // Each of the eight characters is a digit when r is below 10, and otherwise a letter
        // counted from 'a'.
        for (int i = 0; i < 8; ++i) {
            const int32_t r = LockedRandomInt(35);
            name[5 + i] = static_cast<char>(r < 10 ? '0' + r : 'a' + (r - 10));
        }
        // The counter follows the five-character prefix and eight random characters at offset 13;
        // counter 7 gives "temp-" plus eight characters plus "7.tmp".
        std::snprintf(name + 13, sizeof(name) - 13, "%d.tmp", counter);
        candidate = Join(root, name);
        if (!PathExists(Nimb::PString(), candidate) && CreateFolder(candidate, Nimb::PString())) {
            out = candidate;
            return true;
        }
    }
    VelmarLog(
        "CreateTemporaryFilePath> unable to form valid temp path in 100 tries, at path '%s' with "
        "prefix '%s'",
        root.c_str(), "temp-");
    return false;
}

bool ThinBackupsFolder(unsigned keep) {
    static const Nimb::PString backups("backups");
    struct Dated {
        uint32_t date;
        uint32_t time;
    };
    std::vector<Dated> dates;
    Nimb::File::Find find;
    const FilePath root = GetUserDataFolderPath(backups);
    if (root.IsEmpty() || !find.Open(Join(root, "*").c_str()))
        return false;
    do {
        if (!find.IsFolder() || IsDotEntry(find.Name()))
            continue;
        int year = 0, month = 0, day = 0;
        if (!ReadBackupDate(find.Name(), year, month, day))
            continue;
        // Packs the date into one ordered key, year above month above day. (12, 1, 5) gives 49152
        // + 256 + 40 = 49448.
        const uint32_t date = ((static_cast<uint32_t>(year) << 12) & 0xFFFFFF) |
                              ((static_cast<uint32_t>(month) << 8) & 0xFFF) |
                              ((static_cast<uint32_t>(day) << 3) & 0xFF);
        // The time field is always 0, so ordering is by date alone.
        dates.push_back({date, 0});
    } while (find.Next());
    find.Close();
    std::sort(dates.begin(), dates.end(), [](const Dated& a, const Dated& b) {
        return a.date != b.date ? a.date < b.date : a.time < b.time;
    });
    // Deletes from the oldest end until keep remain: with five dated folders and keep 2, entries
    // 0, 1 and 2 go. When keep is at least the count, nothing is deleted.
    for (std::size_t i = 0; dates.size() - i > keep; ++i) {
        const uint32_t d = dates[i].date;
        char name[48];
        std::snprintf(name, sizeof(name), "%02d-%02d-%02d", static_cast<int>((d >> 12) & 0xFFF),
                      static_cast<int>((d >> 8) & 0xF), static_cast<int>((d >> 3) & 0x1F));
        VelmarLog("ThinBackupsFolder> Deleting backup folder '%s'", name);
        DeletePath(FilePath(name), backups);
    }
    return true;
}

// Saves the previous flag and restores it in the destructor, so nested scopes leave the outer
// setting in place.
UnrestrictedDeleteScope::UnrestrictedDeleteScope()
    : previous_(gUnrestrictedDeletes.exchange(true)) {}

UnrestrictedDeleteScope::~UnrestrictedDeleteScope() { gUnrestrictedDeletes.store(previous_); }

bool UnrestrictedDeletesAllowed() { return gUnrestrictedDeletes.load(); }
