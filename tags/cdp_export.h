// Turning a package entry into an installed asset: the configuration to
// save (MakeInstallConfig, MergeKUIDTable) and the files written under the
// asset's folder, with the rules for which names and kinds may be written.
#pragma once

#include <string>

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid_list.h"
#include "tags/cdp_archive.h"

class ResultsLog;

// Completes the configuration's "kuid-table" with the listed KUIDs and moves
// it to the end of the configuration.
void MergeKUIDTable(Soup& config, const KUIDList& list);

// Writes a files tree under folder (relative to the named resource database,
// or absolute when the name is empty). Names and kinds that do not belong in
// an asset folder are skipped; a target that would leave the folder (through
// a link) is refused. "filepath" entries copy local files and are honoured
// only with allowLocalFiles, for entries the daemon handed out in-process.
// Returns the text of the last failure, empty when all went well.
Nimb::PString ExportFileTree(const Soup& files, const Nimb::PString& database, const char* folder,
                             const Nimb::PString& compression, ResultsLog* log,
                             bool allowLocalFiles = false);
// Writes one file from a file tag's bytes.
Nimb::PString CDPExtractFile(const OCSRawData& bytes, const Nimb::PString& database,
                             const char* target, const Nimb::PString& compression, ResultsLog* log,
                             bool allowLocalFiles = false);

bool IsValidAssetFileName(const char* name);
// Whether a files tree holds a name that ExportFileTree would refuse; the
// first such name is given as its path below the tree ("folder/name"). A tree
// nested deeper than ExportFileTree walks is refused at that depth.
bool FindRefusedFileName(const Soup& files, std::string& refused);
bool IsContentFileType(const char* path);

namespace Path {
// False for a leading separator, two separators in a row, or a component of
// dots followed by a separator.
bool IsPlainRelative(const char* path);
}  // namespace Path
