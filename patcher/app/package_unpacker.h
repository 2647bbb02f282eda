// The patch package reader and the unpack-apply-remove step of one patch.
//
// Patch package (integers little-endian):
//   u32 version, 1 or 2
//   entries to the end of the file, each:
//     header: one chunked compressed stream (chunked_stream.h) holding
//       u32 N, N UTF-16LE units of the entry's path ("\" or "/" separated),
//       version 2 only: u8 is_file (non-zero = file); bytes behind are ignored
//     a file entry's data: the next chunked compressed stream
// In version 1 an entry is a file when its last path component holds a '.'.
// A folder must come before the files inside it: unpacking a file creates
// no folders. Names are canonicalised and must stay inside the destination.
#pragma once

#include <cstdint>
#include <string>

class PatchRunState;

// A decompressed entry header larger than this is refused.
inline constexpr uint64_t kMaxEntryHeaderSize = 1 << 20;

// Unpacks every entry below destination; true when all were written.
bool UnpackPatchPackage(const std::u16string& package, const std::u16string& destination);

enum UnpackResult : int32_t {
    UNPACK_APPLIED = 0,
    UNPACK_NO_FOLDER = 2,
    UNPACK_FAILED = 10,  // cancelled, not unpacked or not applied
};

// Unpacks the package into a new folder inside the run's working temp
// folder, applies it and removes the folder again.
int32_t UnpackAndApplyPatch(PatchRunState& state, const std::u16string& package);
