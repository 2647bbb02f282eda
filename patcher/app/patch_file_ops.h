// File operations of the patch engine: a copy that lands under the target's
// name only once it is whole and on disk, a copy into a target that the run
// has recorded (and so can take away again), both with their MD5 taken on the
// way, and MD5 of a file.
#pragma once

#include <string>

enum class CopyOutcome { kCopied, kFailed, kDigestMismatch };

// Whether a copy is put on disk before it is renamed into place, or left to
// one file-system sync that the caller makes later (before it relies on it).
enum class CopySync { kNow, kCaller };

// Copies source to target through partial (same folder): written, synced
// (with CopySync::kNow), given the source's permission bits, then renamed
// over target. When expectedMd5 is not empty and differs from the copy's MD5
// (compared without regard to case), nothing is renamed and the partial file
// is removed. Disk paths.
[[nodiscard]] CopyOutcome CopyFileAtomic(const std::string& source, const std::string& target,
                                         const std::string& partial, const std::string& expectedMd5,
                                         CopySync sync = CopySync::kNow);

// Copies source to a new file at target, created exclusively (whatever is
// there is removed first) and given the source's permission bits, for a
// target whose rollback removes it: the copy is not synced, and a file cut
// short by a crash stays under the target's name. When expectedMd5 is not
// empty and differs from the copy's MD5 (compared without regard to case),
// the copy is removed. Disk paths.
[[nodiscard]] CopyOutcome CopyFileInPlace(const std::string& source, const std::string& target,
                                          const std::string& expectedMd5);

// The file's MD5 as 32 lower-case hex digits; false when it cannot be read.
[[nodiscard]] bool FileMd5(const std::string& path, std::string& hex);

// Creates an empty file (or empties one). Not synced unless durable: a
// journalled file system commits a created-file marker's entry no later than
// the entry of the file created after it, and the engine's file-system sync
// before its commit marker puts both on disk. A durable file and its folder
// entry are on disk when this returns true.
[[nodiscard]] bool CreateEmptyFile(const std::string& path, bool durable = false);
// Puts the entries of the folder holding path on disk.
[[nodiscard]] bool SyncFolderOf(const std::string& path);
