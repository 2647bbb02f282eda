// The author-name cache: user ids turned into names, with fixed names for
// reserved ids and the daemon asked once for every other id.
#pragma once

#include <cstdint>

#include "engine/kernel/pstring.h"

// Always true; fills the second id (-1 when unknown) and the name.
bool LookupAuthor(int32_t userId, int32_t& secondId, Nimb::PString& name);
// True when the name is not empty.
bool VADGetAuthorName(int32_t userId, Nimb::PString& name);
// -2 is invalid, other negative ids are valid, the rest the daemon decides
// (valid when it cannot be asked).
bool VADIsUserIdValid(int32_t userId);
// Enters an answer when at least two of its parts are known; false otherwise.
bool AddAuthor(int32_t secondId, Nimb::PString name, int32_t userId);
void ClearAuthorIndexes();
