// The session spec lookup: a KUID resolves once per run (through the daemon)
// to the asset that answers for it, and the answer, negative ones included,
// is remembered until the process ends.
#pragma once

#include <cstdint>
#include <map>

#include "assetdb/spec_registry.h"
#include "specs/velmar_base_spec.h"

using SpecFilter = bool (*)(GizmoraSpec* spec);

AssetSpecRef VADGetSpecFromAsset(const KUID& kuid, SpecFilter filter, bool flag);
AssetSpecRef VADGetBaseSpecFromAsset(const KUID& kuid, bool flag);
AssetSpecRef VADGetSpecFromFolder(const KUID& kuid, const Nimb::PString& database,
                                  const std::string& folder, SpecFilter filter);
bool VADRevertAssetByKUID(const KUID& kuid, ResultsLog* log, int32_t mode);

// Reads "config.chump", else "config.txt", from the folder through the named
// resource database; false when neither loads.
bool LoadAssetConfigFromFolder(const Nimb::PString& database, const std::string& folder, Soup& out);

// The spec cache's clock, which stamps the last use of cached specs and of
// the script Asset objects; the host application advances it.
std::uint32_t& SpecCacheTick();

// The resolutions of this run (tests read it).
std::map<KUID, KUID, KUIDLess>& SpecResolutionCache();
