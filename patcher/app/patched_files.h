// The patched-file phase: MD5 checks against the manifest, ".pbk" backups
// and the outside binary-diff tools of the install's bin folder
// ("jpatchl-w32.exe" old diff new; "NAConverter.exe" patchapply old diff
// new for ".na" archives), read only through their exit codes.
#pragma once

#include <string>

#include "patcher/app/patch_engine.h"

inline constexpr std::u16string_view kDiffToolName = u"jpatchl-w32.exe";

// The file's MD5 as 32 lower-case hex digits; false when it cannot be read.
bool ComputeFileMD5(const std::u16string& path, std::u16string& digest);
// The installed file's size in KiB (as a signed 32-bit byte count); 1 when
// it cannot be read or is negative.
void SetEntryWeightFromSize(ManifestEntry& entry, const std::u16string& target);
// The install folder's "bin" folder with a trailing separator.
std::u16string ToolFolderOf(const std::u16string& installFolder);
