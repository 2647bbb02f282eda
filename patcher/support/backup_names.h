// The names a patch run leaves beside the files it changes, all ending in
// ".pbk" so that a crash recovery finds every one of them: the backup of a
// replaced file, the marker of a created one, a file still being written,
// and the commit marker in the install folder. Wide for the patch engine's
// paths; the "Disk" forms for narrow disk paths.
#pragma once

#include <string_view>

inline constexpr std::u16string_view kBackupSuffix = u".pbk";
inline constexpr std::u16string_view kCreatedMarkerSuffix = u".~pnew.pbk";
inline constexpr std::u16string_view kPartialSuffix = u".~ptmp.pbk";
inline constexpr std::u16string_view kCommitMarkerName = u"~pcommit.pbk";

inline constexpr std::string_view kBackupSuffixDisk = ".pbk";
inline constexpr std::string_view kCreatedMarkerSuffixDisk = ".~pnew.pbk";
inline constexpr std::string_view kPartialSuffixDisk = ".~ptmp.pbk";
inline constexpr std::string_view kCommitMarkerNameDisk = "~pcommit.pbk";
