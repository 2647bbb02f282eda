// Moving whole assets in and out of the asset database: install from a
// folder (39) or a package file (40), an asset as a package entry (48),
// export to a device package (61), and the client-side install of one
// package entry through the asset-handle requests.
#pragma once

#include <vector>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid_list.h"
#include "tags/cdp_archive.h"

class ResultsLog;
class VADPromptHandler;

// Install flags of VADInstallAssetWithPrompts.
enum : int32_t {
    kVADInstallCommit = 2,       // save config.chump and commit
    kVADInstallChecksumOk = 4,   // set from the entry's "dsid"
    kVADInstallCommitFlag8 = 8,  // passed on to the commit
};

KUID VADInstallFromPath(const Nimb::String& folder, ResultsLog* log, int32_t flags, bool& ok,
                        VADPromptHandler* handler);
int32_t VADInstallArchive(const Nimb::String& path, ResultsLog* log, int32_t flags, bool& ok,
                          VADPromptHandler* handler);
// The entry holds only "compression" = "LZSS" when no reply came, and is
// null when the reply holds no tag file.
CDPAsset VADGetAssetArchive(const KUID& kuid, ResultsLog* log, int32_t mode);
// textureFormats: the target list's text form ("a; b"), which callers take
// from TextureFormatList::ToString (the texture layer sits above this one).
bool VADExportPackage(const Nimb::String& textureFormats, const Nimb::String& packagePath,
                      const std::vector<Nimb::PString>& dependencyPackages, const KUIDList& kuids,
                      ResultsLog* log);
// Writes the entry into the database as an asset; the NULL KUID on failure.
// The results log is required.
KUID VADInstallAssetWithPrompts(CDPAsset& entry, ResultsLog& log, int32_t flags, bool& committed);
