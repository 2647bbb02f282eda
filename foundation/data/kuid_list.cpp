// KUID lists in first-found order.
#include "foundation/data/kuid_list.h"

void AddUniqueKUID(const KUID& kuid, KUIDList& list) {
    if (kuid == NULL_KUID)
        return;
    // A linear scan per call; a repeated KUID is dropped and its first entry keeps its place.
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        if (*it == kuid)
            return;
    list.PushBack(kuid);
}
