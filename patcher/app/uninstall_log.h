// Appends one delete-file record per added file to the uninstaller's log
// "unins000.dat" (a 448-byte header with the record count at 324, the end
// offset at 328 and the header's CRC-32 at 444, then blocks of u32 size,
// u32 ~size, u32 CRC-32 and up to 4096 bytes of the record stream). The
// log's last 28 stream bytes stay last; the new log is written whole to
// "unins000_temp.dat", synced, and renamed over the old one.
#pragma once

#include <cstdint>
#include <string>

#include "patcher/app/patch_engine.h"

// False only when the new log cannot be written or put in place; true also
// when there is nothing to do (no added files, no log that opens). With
// backups given, the old log is kept as "unins000.dat.pbk" and recorded.
bool UpdateUninstallLog(const std::u16string& installFolder, const std::u16string& patchFolder,
                        BackupList* backups = nullptr);

// Line 1 of every record of the patch's addedFiles.txt.
ManifestEntryList ReadAddedFilePaths(const std::u16string& patchFolder);

// zlib's CRC-32 (reflected 0xEDB88320). value starts at 0xFFFFFFFF; the
// update complements it at its end.
void Crc32Update(uint32_t& value, const uint8_t* bytes, size_t count);
