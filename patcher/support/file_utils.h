// File-system utilities on wide paths: queries, attribute changes, deletion,
// renaming, directory creation, removal and listing, generated names and
// the claim of a fresh log file. Functions that the installer reaches the
// disk with through narrow names see the path's Windows-1252 form: a
// character outside it makes them fail.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "patcher/support/data_buffer.h"

// Creates the directory and its missing parents. A file in the way fails
// with errno EEXIST.
[[nodiscard]] bool MakeDirectory(std::u16string path);

namespace BorinUtil {

bool IsDirectory(std::u16string path);
// Read-only means no write permission bits.
[[nodiscard]] bool SetReadOnly(std::u16string path);
[[nodiscard]] bool ClearReadOnly(std::u16string path);
bool FileExists(std::u16string path);
[[nodiscard]] BorinResult GetFileSize(std::u16string path, uint64_t& size);
// Seconds since 1970-01-01 UTC.
[[nodiscard]] BorinResult GetFileModificationTime(std::u16string path, int64_t& time);

// What a tree walk asks of each entry, in one query: a link is followed and
// also reported.
struct FileStatus {
    bool isDirectory = false;
    bool isLink = false;
    uint64_t size = 0;
    int64_t time = 0;  // seconds since 1970-01-01 UTC
};
[[nodiscard]] BorinResult GetFileStatus(std::u16string path, FileStatus& status);
// A read-only file is not deleted.
[[nodiscard]] bool RemoveFile(std::u16string path);
// Fails when another program holds the source open or the target exists.
[[nodiscard]] bool RenameFile(std::u16string from, std::u16string to);
// Fails, leaving what it could not delete, when a read-only file is inside.
[[nodiscard]] bool RemoveDirectoryTree(std::u16string path);
[[nodiscard]] BorinResult ListDirectory(std::u16string directory,
                                        std::set<std::u16string>& entries);
// Calls action with the full path of each writable file older than age
// seconds; stops with false when the action does.
[[nodiscard]] bool DeleteOldFiles(const std::string& directory, uint32_t age,
                                  const std::function<bool(const std::string&)>& action);
// directory joined with "file<n>", n counting up from the tick count of the
// first call; nothing is created.
std::u16string MakeUniqueFileName(const std::u16string& directory);
// Host name, local date and time and a random number, reduced to
// [A-Za-z0-9 _-].
std::string MakeMachineTag();
// Claims a path that does not exist yet: creates it holding CR LF.
[[nodiscard]] bool CreateNewLogFile(std::u16string path);

}  // namespace BorinUtil
