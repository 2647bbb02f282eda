// Named objects outlive their processes here: a mutex's lock file and a
// shared memory block stay in /dev/shm until removed. Tests that make them
// under names of their own (a scratch folder's path in the name) remove them
// when they end, so that test runs do not pile them up.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "assetdb/ownership_block.h"
#include "platform/named_object.h"
#include "platform/shared_memory.h"

namespace testutil {

// Removes the named object's lock file and shared memory block; either may
// be absent.
inline void RemoveNamedObject(std::string_view name) {
    (void)platform::RemoveSharedMemory(name);
    (void)std::remove(("/dev/shm/" + platform::MapObjectName(name) + ".lock").c_str());
}

// Removes the ownership block of a database ("<UserData>/assets.vdx"), keyed
// by its lower-cased path as the tool and the daemon form it. A daemon that
// ends on SIGTERM removes its own; a tool that waited for none leaves it.
inline void RemoveOwnershipBlock(std::string database) {
    for (char& c : database)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char mutex[260];
    char memory[260];
    if (VADOwnershipBlockNames(database.c_str(), mutex, memory)) {
        RemoveNamedObject(mutex);
        RemoveNamedObject(memory);
    }
}

}  // namespace testutil
