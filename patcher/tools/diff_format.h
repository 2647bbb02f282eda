// Binary diffs of the patch tools: a 56-byte header of ours ("VLMRZDF1",
// u64 old size, u64 new size, MD5 of the old and of the new file; little-
// endian) and one zstd frame compressed with the old file as its prefix
// (patch-from mode, long-distance matching, a window covering both files).
#pragma once

#include <string>

namespace VelmarDiff {

// The tools' exit codes, as the patch engine reads them.
enum ToolExit : int {
    kToolOk = 0,
    kToolBadArguments = 1,  // also: the old file is not the one the diff was made from
    kToolCannotReadOld = 2,
    kToolBadPatch = 3,  // missing, unreadable, malformed or not giving the promised file
    kToolCannotWriteOutput = 4,
};

// Files above this size are not diffed (zstd's largest window).
inline constexpr unsigned long long kMaxFileSize = 1ull << 31;

int CreateDiff(const std::string& oldPath, const std::string& newPath, const std::string& diffPath);
// Writes the new file under a partial name in its folder, syncs it and
// renames it into place; the output path never holds a half-written file.
int ApplyDiff(const std::string& oldPath, const std::string& diffPath, const std::string& newPath);

// Appends the arguments, tab-separated, as one line to the file that the
// environment variable VELMAR_DIFF_TOOL_LOG names, when it is set.
void LogInvocation(int argc, char** argv);

}  // namespace VelmarDiff
