// File-system utilities on wide paths, over the platform file-system layer.
#include "patcher/support/file_utils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "patcher/support/file_buffer.h"
#include "patcher/support/log.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"
#include "platform/file_hold.h"
#include "platform/file_system.h"
#include "platform/host_name.h"
#include "platform/local_time.h"

namespace {

namespace fs = platform::fs;

// The write permission bits for owner, group and others (octal 0222). A file with none of the
// three set is what this code treats as read-only.
constexpr unsigned kWriteBits = 0222;

// The form the wide (UTF-16) system calls received: every character kept.
std::string WideName(std::u16string path) {
    // Separators become '/' before the UTF-8 conversion, so a path built with backslashes reaches
    // the platform layer in slash form.
    BorinUtil::NormalizePathSeparators(path, u'/');
    return platform::Utf16ToUtf8(path);
}

// The form the narrow calls received; false when a character has none.
bool NarrowName(std::u16string path, std::string& out) {
    BorinUtil::NormalizePathSeparators(path, u'\\');
    return BorinUtil::ToFileSystemPath(path, out);
}

std::u16string Widen(const std::string& diskName) {
    // Turns a name read from disk back into UTF-16 by way of Windows-1252, the reverse of the
    // narrow form, so a child path joins cleanly onto its parent.
    return Cp1252ToWide(platform::Utf8ToCp1252(diskName));
}

bool IsReadOnly(const fs::Stat& st) { return (st.mode & kWriteBits) == 0; }

}  // namespace

// Recurses from the deepest missing folder up to the first existing one, then creates each level
// on the way back. An empty path fails at once.
bool MakeDirectory(std::u16string path) {
    if (path.empty())
        return false;
    BorinUtil::NormalizePathSeparators(path, u'\\');
    // A trailing separator is dropped, so "a\b\" is handled as "a\b". A lone "\" is kept, so it is
    // never cut to an empty path.
    if (path.size() > 1 && path.back() == u'\\')
        path.pop_back();
    std::string name = WideName(path);
    fs::Stat st;
    // An existing directory counts as success. Any other entry at that name fails with errno
    // EEXIST and creates nothing.
    if (fs::stat(name, st) == 0) {
        if (st.is_directory)
            return true;
        errno = EEXIST;
        return false;
    }
    // The parent is made first, from the text before the last backslash: "a\b\c" makes "a\b",
    // which makes "a". A separator at index 0 means the parent is the root, which is not created.
    size_t sep = path.rfind(u'\\');
    if (sep != std::u16string::npos && sep != 0 && !MakeDirectory(path.substr(0, sep)))
        return false;
    // A folder that appeared meanwhile counts as made.
    if (int err = fs::make_directory(name, false)) {
        LogPrintf("MakeDirectory> CreateDirectoryW returned err %d", err);
        // errno takes the platform's error code, so callers read the reason in the same place as
        // the EEXIST case.
        errno = err;
        return false;
    }
    return true;
}

namespace BorinUtil {

bool IsDirectory(std::u16string path) { return fs::is_directory(WideName(std::move(path))); }

bool SetReadOnly(std::u16string path) {
    std::string name = WideName(std::move(path));
    fs::Stat st;
    if (fs::stat(name, st) != 0)
        return false;
    // Clears all three write bits. A path that is already read-only returns true without a
    // permission change.
    return IsReadOnly(st) || fs::set_permissions(name, st.mode & ~kWriteBits) == 0;
}

bool ClearReadOnly(std::u16string path) {
    std::string name = WideName(std::move(path));
    fs::Stat st;
    if (fs::stat(name, st) != 0)
        return false;
    // Only the owner write bit (0200) is added back. Group and other bits stay as they were, which
    // is enough to stop IsReadOnly matching.
    return !IsReadOnly(st) || fs::set_permissions(name, st.mode | 0200) == 0;
}

bool FileExists(std::u16string path) {
    std::string name;
    return NarrowName(std::move(path), name) && fs::access_error(name) == 0;
}

BorinResult GetFileSize(std::u16string path, uint64_t& size) {
    size = 0;
    std::string name;
    fs::Stat st;
    if (!NarrowName(std::move(path), name) || fs::stat(name, st) != 0)
        return BORINRESULT_IO_ERROR;
    size = st.size;
    return BORINRESULT_OK;
}

BorinResult GetFileModificationTime(std::u16string path, int64_t& time) {
    time = 0;
    std::string name;
    fs::Stat st;
    if (!NarrowName(std::move(path), name) || fs::stat(name, st) != 0)
        return BORINRESULT_IO_ERROR;
    time = st.modified;
    return BORINRESULT_OK;
}

BorinResult GetFileStatus(std::u16string path, FileStatus& status) {
    status = FileStatus{};
    std::string name;
    fs::Stat st;
    // The first stat does not follow a link, so a link is detected. The second stat follows it and
    // reports the target. If the target is missing, IsReadOnly-free isLink stays set while the
    // result is an I/O error.
    if (!NarrowName(std::move(path), name) || fs::stat(name, st, false) != 0)
        return BORINRESULT_IO_ERROR;
    if (st.is_symlink) {
        status.isLink = true;
        if (fs::stat(name, st) != 0)
            return BORINRESULT_IO_ERROR;
    }
    status.isDirectory = st.is_directory;
    status.size = st.size;
    status.time = st.modified;
    return BORINRESULT_OK;
}

bool RemoveFile(std::u16string path) {
    std::string name;
    if (path.empty() || !NarrowName(std::move(path), name))
        return false;
    // Deleting a read-only file fails, as the installer's callers expect.
    fs::Stat st;
    // Only a read-only entry that is not a link is refused, with errno EACCES. A link to a
    // read-only file is unlinked like any other entry.
    if (fs::stat(name, st, false) == 0 && !st.is_symlink && IsReadOnly(st)) {
        errno = EACCES;
        return false;
    }
    return fs::unlink(name) == 0;
}

bool RenameFile(std::u16string from, std::u16string to) {
    std::string source, target;
    if (!NarrowName(std::move(from), source) || !NarrowName(std::move(to), target))
        return false;
    // Moving a symbolic link moves the link alone: a program holding what it
    // points at is not disturbed, so only a file is probed.
    fs::Stat st;
    bool link = fs::stat(source, st, false) == 0 && st.is_symlink;
    // Any hold state other than kFree refuses the rename before it is tried.
    if (!link && platform::ProbeFileHold(source) != platform::FileHold::kFree)
        return false;
    return fs::rename(source, target, true) == 0;
}

bool RemoveDirectoryTree(std::u16string path) {
    if (path.empty())
        return false;
    NormalizePathSeparators(path, u'\\');
    std::string name;
    if (!NarrowName(path, name))
        return false;
    fs::DirReader reader;
    // A folder that cannot be opened is not walked, but removing it is still tried.
    if (reader.open(name) == 0) {
        fs::DirEntry entry;
        while (reader.next(entry)) {
            std::u16string child = JoinPath(path, Widen(entry.name));
            // A link is removed, never followed into what it points at.
            if (entry.is_directory && !entry.is_symlink) {
                // A failed subfolder returns false at once, so siblings listed after it are left
                // unvisited and in place.
                if (!RemoveDirectoryTree(child))
                    return false;
            } else {
                // What cannot go (a read-only file) stays, and keeps its folder.
                (void)RemoveFile(child);
            }
        }
    }
    return fs::remove_directory(name) == 0;
}

BorinResult ListDirectory(std::u16string directory, std::set<std::u16string>& entries) {
    // The set is cleared first, so a missing or unreadable directory returns NOT_FOUND with an
    // empty set.
    entries.clear();
    NormalizePathSeparators(directory, u'\\');
    std::string name;
    fs::DirReader reader;
    if (!NarrowName(directory, name) || reader.open(name) != 0)
        return BORINRESULT_NOT_FOUND;
    fs::DirEntry entry;
    while (reader.next(entry))
        entries.insert(Cp1252ToWide(ToCp1252(JoinPath(directory, Widen(entry.name)))));
    return BORINRESULT_OK;
}

bool DeleteOldFiles(const std::string& directory, uint32_t age,
                    const std::function<bool(const std::string&)>& action) {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    std::u16string dir = Cp1252ToWide(directory);
    std::string name;
    fs::DirReader reader;
    if (!NarrowName(dir, name) || reader.open(name) != 0)
        return true;
    fs::DirEntry entry;
    while (reader.next(entry)) {
        if (entry.is_directory)
            continue;
        std::u16string child = JoinPath(dir, Widen(entry.name));
        std::string childName;
        fs::Stat st;
        // Subfolders are skipped above, with no recursion. Read-only files and links are skipped
        // here, so the action never sees them.
        if (!NarrowName(child, childName) || fs::stat(childName, st) != 0 || IsReadOnly(st) ||
            entry.is_symlink)
            continue;
        // Age is measured from the entry's modification time. With age 86400, a file changed 90000
        // seconds ago is passed to the action. An action that returns false ends the walk with
        // false.
        if (now - entry.modified > static_cast<int64_t>(age) && !action(ToCp1252(child)))
            return false;
    }
    return true;
}

std::u16string MakeUniqueFileName(const std::u16string& directory) {
    // Seeded once, from the steady clock's milliseconds cut to 32 bits. fetch_add gives concurrent
    // callers in this process distinct values, and the counter wraps after 2^32 names.
    static std::atomic<uint32_t> counter{
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count())};
    uint32_t n = counter.fetch_add(1);
    std::string leaf = "file" + std::to_string(n);
    return JoinPath(directory, std::u16string(leaf.begin(), leaf.end()));
}

std::string MakeMachineTag() {
    platform::LocalTime t = platform::CurrentLocalTime();
    char when[32];
    // No separator is written between the two-digit year and the hour. The random number is
    // appended directly after the seconds. The filter below turns each '/' and ':' into '-'.
    std::snprintf(when, sizeof when, "%02d/%02d/%02d%02d:%02d:%02d", t.month, t.day, t.year % 100,
                  t.hour, t.minute, t.second);
    std::string tag = platform::HostName().substr(0, 64) + " " + when +
                      std::to_string(std::random_device{}() % 1000000);
    for (char& c : tag) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '_';
        if (!keep)
            c = '-';
    }
    return tag;
}

bool CreateNewLogFile(std::u16string path) {
    // Checking existence first, and then requiring size 0 after an open that keeps existing
    // content, means a file that appeared in between with data is not claimed.
    if (FileExists(path))
        return false;
    BorinDataBufferFile file(path, BorinDataBufferFile::AccessUpdateOrCreate);
    if (!file.IsOpen() || file.GetSize() != 0)
        return false;
    // Only the write's result is returned. The destructor closes the file without reporting
    // whether the bytes arrived.
    return file.Write("\r\n", 2) == BORINRESULT_OK;
}

}  // namespace BorinUtil
