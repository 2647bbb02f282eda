// KUIDs gathered from tag trees into KUID lists (first-found order, no
// duplicates, no NULL KUIDs), and KUID lists turned into KUID tables: a
// container whose tags "0", "1", ... hold the KUIDs.
#pragma once

#include "foundation/data/kuid_list.h"
#include "tags/soup.h"

// Each direct child read as a KUID (NULL when it is none).
void CollectKUIDs(const Soup& soup, KUIDList& list);
// The whole tree depth-first in child order: KUID tags, text tags that hold
// a KUID in a strict text form, and the tags of nested containers.
void CollectKUIDsDeep(const Soup& soup, KUIDList& list);
// A new container of the list's non-NULL KUIDs, numbered without gaps.
void KUIDListToSoup(const KUIDList& list, Soup& out);
