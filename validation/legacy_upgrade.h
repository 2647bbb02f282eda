// The upgrade of asset configurations written before build 2.9 (and the
// clean-up of those before 3.5) into the current layout, in memory only, so
// that old and new assets are checked against one set of definitions.
#pragma once

#include "tags/soup.h"

// Takes the build from the checker's data manager.
void UpgradeLegacyAssetConfig(Soup& config);
void ConvertLegacyAssetConfig(Soup& config);
// True when a definition with a non-zero "top-level" lists the name in its "subpossibilities".
bool IsTopLevelTagName(const TagName& name);
void RemoveDescriptionOverflowTags(Soup& config);
void RemoveLegacyAssetTags(Soup& config);
