// Settings soups and script local data kept by the daemon, read and written
// through requests; soups travel in the binary "OCS$" form.
#pragma once

#include <cstdint>

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "tags/soup.h"

// The named soup, or a null soup when the daemon gave none.
Soup VADLoadSettings(const Nimb::PString& name);
// Takes over the soup (the caller's handle is cleared in every case); a null
// or empty soup stores an empty soup under the name.
bool VADSaveSettings(const Nimb::PString& name, Soup& soup);
// The value, or the empty string when it is empty or the request fails.
Nimb::PString VADGetSettingString(const Nimb::PString& name, const Nimb::PString& key);
bool VADSetSettingInt(const Nimb::PString& name, const Nimb::PString& key, int32_t value);

// Local data of a script, under its owner's KUID and a key that is sent in
// lower case. An empty key sends nothing (null soup; nothing stored).
Soup VADGetLocalData(const KUID& owner, const Nimb::PString& key);
void VADSetLocalData(const KUID& owner, const Nimb::PString& key, const Soup& soup);
