// KUIDList: the KUIDs an operation collects, each once.
#pragma once

#include "foundation/containers/chunked_list.h"
#include "foundation/data/kuid.h"

// KUID lists keep the order in which KUIDs were first found.
using KUIDList = ChunkedList<KUID, 128>;
// Appends a KUID that is not NULL and not yet listed.
void AddUniqueKUID(const KUID& kuid, KUIDList& list);
