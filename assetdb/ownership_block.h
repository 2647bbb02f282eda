// The asset-database ownership block: a 36-byte shared block per database
// folder, guarded by a named lock, through which the daemon publishes its
// port and the patch installer learns whether the database is in use.
#pragma once

#include <cstdint>

#include "platform/named_object.h"

// Layout of the shared block: nine 32-bit words; a process id of -1 is none.
struct VADOwnershipWords {
    int32_t masterProcess;
    int32_t ownerProcess;
    int32_t requesterProcess;
    int32_t reserved;
    int32_t version;
    int32_t attachCount;
    int32_t refuseProcess;
    int32_t refuseOverride;
    int32_t daemonPort;
};
static_assert(sizeof(VADOwnershipWords) == 36);

// True at once when already attached. The patch installer may ask to pass a
// refusal that the block's override word allows. When the block's lock or
// memory cannot be opened, *unopened, when given, says which, why and whose
// it is; other failures leave it alone.
bool VADAttachOwnershipBlock(const char* databasePath, bool ignoreRefusal = false,
                             platform::NamedObjectError* unopened = nullptr);
void VADDetachOwnershipBlock();
// The clean-up step: takes the master role from a dead master, and as master
// clears dead owners and requesters.
void VADOwnershipIdle();
// 0 when not attached or when this process owns the database.
int32_t VADOwnershipDaemonPort();

// Operations of the patch installer.
int32_t VADGetAttachCount();
bool VADAcquireOwnership(bool becomeRequester);
bool VADRefuseOthers();
void VADReleaseRefusal();

// The named lock's and the shared memory's names for a database path;
// false when the path is refused.
bool VADOwnershipBlockNames(const char* databasePath, char mutexName[260], char memoryName[260]);
