// The content download service through the daemon: search for the packages
// that provide an asset and its dependencies (an HTTP search the daemon
// fetches), let the daemon choose which to download (request 74), download
// and install them (request 40); and request 64, an asset folder that
// passed the local checks.
#pragma once

#include <string>

#include "engine/kernel/pstring.h"
#include "foundation/containers/chunked_list.h"
#include "foundation/cx/parsed_url.h"
#include "foundation/data/kuid.h"
#include "tags/soup.h"

class ResultsLog;

struct CrateportSearchResult {
    KUID requiresKUID = NULL_KUID;  // "requires"
    KUID latestVersion = NULL_KUID;
    ParsedURL downloadURL;
    int32_t size = 0;
    ParsedURL bannerURL;
    Nimb::PString assetName;
    Nimb::PString result;
};
using CrateportSearchList = ChunkedList<CrateportSearchResult, 13>;

// The search URL for a KUID, on the host of VADContentServiceHost (asked of
// the daemon).
std::string CrateportSearchURL(const KUID& kuid);

bool VADInstallFromCrateport(const KUID& kuid, ResultsLog* log);
void VADSelectCrateportDownloads(const Soup& reply, CrateportSearchList& list);
bool VADCheckAssetFolder(const Nimb::PString& database, const Nimb::String& folder,
                         ResultsLog* log);
