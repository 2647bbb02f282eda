// The checker's entry for one asset: the asset-level checks (future build,
// obsolete kinds, the KUID's user id) and the container check of its config,
// then the texture checks, the checked export and the container rules. Each
// step moves the collector's errors and warnings into the caller's results
// log, tagged with the asset's KUID. The caller holds the checker lock.
#pragma once

#include <string>

#include "engine/kernel/pstring.h"

class ResultsLog;

namespace VETLib {
class Container;
}

// Checks the config file at configPath of an asset in the named resource
// database; a null container is made for the call. False when the asset
// must not be checked further (a future build, or the container check failed).
bool ValidateAssetConfig(const Nimb::PString& database, const std::string& configPath,
                         ResultsLog& log, VETLib::Container* container);
// The texture checks, the export and the container rules of a container
// that ValidateAssetConfig checked; true at once when it holds no tags.
bool ValidateAssetTextures(VETLib::Container& container, ResultsLog& log);
// The UTF-8 text in the ANSI code page, interned; null gives the empty string.
Nimb::PString ConvertUtf8ToAnsiString(const char* text);
