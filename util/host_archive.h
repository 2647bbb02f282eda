// The command host's asset work: validating one asset folder on the main
// thread, and the archive file through which the daemon moves assets.
//
// Archive file (little-endian, offsets from the start of the file):
//   0  int32  magic 0x6b617263 ("crak")
//   4  int32  format: 1 when written; 0 and 1 are read
//   8  float  protocol version 3.7 (format 1 only; format 0 moves the rest up by 4)
//  12  u32    total length of the file
//  16  int32  archive stamp, which an install must match
//  20  entries, each {KUID record (8), u32 end offset of the entry, binary tag
//      file of the asset's archive container}, then the NULL KUID record
//      (eight 0xFF bytes) as terminator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assetdb/daemon_link.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"

class CDPAsset;
class ResultsLog;
class TStream;

constexpr int32_t kArchiveMagic = 0x6b617263;
constexpr int32_t kArchiveFormat = 1;
// The tool's protocol version as the archive stores it (370 is 3.7).
constexpr float kArchiveProtocolVersion = kVADProtocolVersion / 100.0f;
// Install modes of an archive entry: a writer of the same protocol, or not.
constexpr int32_t kArchiveInstallMatched = 10;
constexpr int32_t kArchiveInstallOther = 2;

// Installs one archive entry with the mode; the NULL KUID on failure. The
// default installs through the daemon.
using ArchiveEntryInstaller = KUID (*)(CDPAsset& entry, ResultsLog& log, int32_t mode);
KUID InstallArchiveEntryThroughDaemon(CDPAsset& entry, ResultsLog& log, int32_t mode);

// Runs the asset checker over the folder on the main thread (queued there and
// waited for when called elsewhere); true when the asset is valid.
bool CommandHostValidate(const Nimb::PString& database, const std::string& folder, ResultsLog& log);

// Writes one entry per KUID whose archive container the daemon delivers with
// its "kuid" tag, then the terminator; false when any asset was left out.
bool CommandHostSaveArchive(const std::vector<KUID>& kuids, TStream& out, ResultsLog& log);
// The whole file: header, CommandHostSaveArchive and the patched length.
// False when an asset was left out or the file could not be written.
bool CommandHostWriteArchive(int32_t stamp, const std::string& path, const std::vector<KUID>& kuids,
                             ResultsLog& log);
// Installs the listed assets that the file holds and removes each installed
// one from `kuids`; false when the file was refused or ended in a broken entry.
bool CommandHostInstallArchive(int32_t stamp, std::vector<KUID>& kuids, const std::string& path,
                               ResultsLog& log,
                               ArchiveEntryInstaller install = InstallArchiveEntryThroughDaemon);
