// File and path utilities: tests, creation, renames, copies and deletions of
// files and folder trees, relative to a named content folder or by absolute
// path; temporary folders; thinning of dated backups; path tests. Deletions by absolute path stay
// inside UserData unless a command holds an UnrestrictedDeleteScope.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/file.h"
#include "engine/kernel/path.h"
#include "engine/kernel/pstring.h"

class ResultsLog;

// Copy flags.
constexpr unsigned kCopyDeleteTarget = 0x02;  // delete the target file first
constexpr unsigned kCopySkipDotFiles = 0x04;  // skip files named ".*" in a tree

// Path tests.
// The comparison key: normalised, "\" separators, lower case, no trailing
// separator (a path of one character keeps it).
void NormaliseFolderPath(Nimb::File::Path& path);
// "X:\..." or "X:/..." longer than 3 characters, "\\...", or "/..." longer
// than 1 character. A bare root ("C:\", "/") is not.
bool IsAbsolutePath(const Nimb::File::Path& path);
// A relative path taken from outside (config text, a command line) that
// cannot leave the folder it is joined to: no leading separator, no drive,
// no ".." component ("/" and "\" both separate).
bool IsContentRelativePath(std::string_view path);
bool IsDotEntry(const char* name);
bool IsDirectoryPath(const Nimb::PString& folder, const Nimb::File::Path& path);
bool ResolveExtension(const char*& extension, const char* path);
// Keeps, in place, the part of text after its last "/", ":" or "\".
void StripPathToFileName(char* text);
bool DataFolderArchiveExists(const Nimb::PString& folder);

// File-system operations; true on success. An empty folder name means an
// absolute path. A path given with a folder name must stay inside that
// folder once links and ".." are resolved, else the operation fails.
bool PathExists(const Nimb::PString& folder, const Nimb::File::Path& path);
bool CreateFolder(const Nimb::File::Path& path, const Nimb::PString& folder);
bool RenamePath(const Nimb::File::Path& source, const Nimb::File::Path& target,
                const Nimb::PString& folder);
// Refuses, touching nothing: an empty path; a path that leaves its named
// folder; without a folder name, a path that is not absolute or (unless
// unrestricted) does not lie inside UserData once links and ".." are resolved;
// and, always, the file-system root or a folder that holds the install or
// UserData, however it is spelt.
bool DeletePath(const Nimb::File::Path& path, const Nimb::PString& folder);
bool IsFolderEmpty(const Nimb::PString& folder, const Nimb::File::Path& path);
bool CopyFileWithReport(const Nimb::PString& sourceFolder, const Nimb::File::Path& source,
                        const Nimb::PString& targetFolder, const Nimb::File::Path& target,
                        unsigned flags, ResultsLog* log);
bool CopyPathRecursive(const Nimb::PString& sourceFolder, const Nimb::File::Path& source,
                       const Nimb::PString& targetFolder, const Nimb::File::Path& target,
                       unsigned flags, ResultsLog* log);
bool CreateTemporaryFilePath(Nimb::File::Path& out, const Nimb::PString& folder);
bool ThinBackupsFolder(unsigned keep);

// Lets DeletePath remove absolute paths outside UserData for as long as the
// scope lives; the command that needs it holds one.
class UnrestrictedDeleteScope {
public:
    UnrestrictedDeleteScope();
    ~UnrestrictedDeleteScope();
    UnrestrictedDeleteScope(const UnrestrictedDeleteScope&) = delete;
    UnrestrictedDeleteScope& operator=(const UnrestrictedDeleteScope&) = delete;

private:
    bool previous_;
};
bool UnrestrictedDeletesAllowed();
