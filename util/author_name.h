// The creator's name of an asset, for the authors command.
#pragma once

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"

// The name the author-name cache holds for the user id of the asset's
// information record; empty when it has none.
Nimb::PString GetAssetAuthorName(const KUID& kuid);
