// The ownership block's attach, clean-up, detach and ownership steps.
//
// Windows named objects vanish with their last handle; the shared memory and
// lock file here outlive their processes. So "the block already existed" is
// decided under the named lock from the block itself: it exists when it has
// been initialised and a live process is its master or owner. A block left
// by dead processes is initialised afresh, and dead ids in a live block are
// cleared by the clean-up step; a refusal by a dead process is dropped by the
// next attach.
#include "assetdb/ownership_block.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/kernel/file.h"
#include "engine/kernel/path.h"
#include "engine/kernel/shared_memory.h"
#include "engine/kernel/thread.h"
#include "foundation/diagnostics/log.h"
#include "platform/file_system.h"
#include "platform/named_mutex.h"

namespace {

constexpr char kBlockKey[] = "09731AC6-B611-4e2a-B181-578073F64F24";
constexpr char kDatabaseFile[] = "assets.vdx";

struct Attachment {
    platform::NamedMutex mutex;
    char memoryName[Nimb::FilePath::Capacity] = {};
    std::unique_ptr<Nimb::SharedMemory> memory;
    volatile VADOwnershipWords* words = nullptr;
    int32_t self = 0;
    bool isMaster = false;
    // This process added itself to attachCount and takes itself off again.
    bool counted = false;
};

Attachment* gAttachment = nullptr;

bool Alive(int32_t pid) {
    return pid != -1 && pid != 0 && Nimb::Thread::IsProcessAlive(static_cast<uint32_t>(pid));
}

// The path is the block's key, lower-cased by the caller; the folder on disk
// keeps its case, so an absent exact name is looked up without regard to case.
bool FolderExists(const std::string& folder) {
    if (Nimb::File::Exists(folder.c_str()) == 0)
        return true;
    if (folder.empty() || folder[0] != '/')
        return false;
    const auto found = platform::fs::resolve_case_insensitive("/", folder.substr(1));
    return found && platform::fs::is_directory(*found);
}

class BlockLock {
public:
    explicit BlockLock(Attachment& a) : a_(a) { locked_ = a_.mutex.Lock(-1); }
    ~BlockLock() {
        if (locked_)
            a_.mutex.Unlock();
    }

private:
    Attachment& a_;
    bool locked_;
};

void Initialise(Attachment& a) {
    volatile VADOwnershipWords* w = a.words;
    w->masterProcess = a.self;
    w->ownerProcess = -1;
    w->requesterProcess = -1;
    w->reserved = 0;
    w->version = 3;
    w->attachCount = 1;
    w->refuseProcess = 0;
    w->refuseOverride = 0;
    w->daemonPort = 0;
    a.isMaster = true;
    a.counted = true;
}

void Release(Attachment* a) {
    if (a->memory) {
        if (a->words)
            a->memory->ProcessDetach();
        a->memory.reset();
    }
    a->words = nullptr;
    a->mutex.Close();
    delete a;
}

}  // namespace

bool VADOwnershipBlockNames(const char* databasePath, char mutexName[260], char memoryName[260]) {
    if (!databasePath)
        return false;
    const char* found = std::strstr(databasePath, kDatabaseFile);
    const size_t length = std::strlen(databasePath);
    if (!found || static_cast<size_t>(found - databasePath) + sizeof kDatabaseFile - 1 != length ||
        length < sizeof kDatabaseFile)
        return false;
    // The folder is the path without the separator and the file name.
    std::string folder(databasePath, length - sizeof kDatabaseFile);
    Nimb::FilePath mutex(kBlockKey);
    mutex.AddPath(folder.c_str());
    mutex.ReplaceBackSlashes();
    Nimb::FilePath memory(mutex);
    memory.AddPath("-ipc2");
    memory.ReplaceBackSlashes();
    if (mutex.IsEmpty() || memory.IsEmpty())
        return false;
    std::strcpy(mutexName, mutex.c_str());
    std::strcpy(memoryName, memory.c_str());
    return true;
}

bool VADAttachOwnershipBlock(const char* databasePath, bool ignoreRefusal,
                             platform::NamedObjectError* unopened) {
    if (gAttachment)
        return true;
    char mutexName[Nimb::FilePath::Capacity];
    auto a = std::make_unique<Attachment>();
    if (!VADOwnershipBlockNames(databasePath, mutexName, a->memoryName))
        return false;
    const std::string folder(databasePath, std::strlen(databasePath) - sizeof kDatabaseFile);
    if (!FolderExists(folder))
        return false;
    a->self = static_cast<int32_t>(Nimb::Thread::GetProcessId());
    if (!a->mutex.Open(mutexName, unopened))
        return false;
    bool refused = false;
    {
        // Every step that reads and writes the block runs under the lock,
        // the joiner's as well as the creator's.
        BlockLock hold(*a);
        a->memory = std::make_unique<Nimb::SharedMemory>(a->memoryName, sizeof(VADOwnershipWords));
        if (a->memory->ProcessAttach(unopened)) {
            a->words = static_cast<volatile VADOwnershipWords*>(a->memory->Data());
            volatile VADOwnershipWords* w = a->words;
            const bool existed =
                w->version != 0 && (Alive(w->masterProcess) || Alive(w->ownerProcess));
            if (existed && w->refuseProcess != 0 && !Alive(w->refuseProcess)) {
                // A refusal outlives its process here, not on Windows, where the
                // block goes with its last handle: a dead refuser keeps nobody out.
                w->refuseProcess = 0;
            }
            if (!existed) {
                Initialise(*a);
            } else if (w->refuseProcess != 0 && (!ignoreRefusal || w->refuseOverride == 0)) {
                refused = true;
            } else {
                w->attachCount = w->attachCount + 1;
                a->counted = true;
            }
        } else {
            a->memory.reset();
            refused = true;
        }
    }
    if (refused) {
        Release(a.release());
        return false;
    }
    gAttachment = a.release();
    VADOwnershipIdle();
    VADOwnershipIdle();
    return true;
}

void VADOwnershipIdle() {
    Attachment* a = gAttachment;
    if (!a)
        return;
    volatile VADOwnershipWords* w = a->words;
    if (!a->isMaster) {
        const int32_t master = w->masterProcess;
        if (master == -1 || !Alive(master)) {
            BlockLock hold(*a);
            const int32_t again = w->masterProcess;
            if (again == -1 || !Alive(again)) {
                w->masterProcess = a->self;
                a->isMaster = true;
            }
        }
        return;
    }
    const int32_t owner = w->ownerProcess;
    const int32_t requester = w->requesterProcess;
    if (owner != -1 && owner != a->self && !Alive(owner)) {
        BlockLock hold(*a);
        if (w->ownerProcess == owner) {
            VelmarLog("IPCIdle> clearing dead database owner (owner processID was %lu)\n",
                      static_cast<unsigned long>(static_cast<uint32_t>(owner)));
            w->ownerProcess = -1;
        }
    }
    if (requester != -1 && requester != a->self && !Alive(requester)) {
        BlockLock hold(*a);
        if (w->requesterProcess == requester) {
            VelmarLog("IPCIdle> clearing dead database requester (requester processID was %lu)\n",
                      static_cast<unsigned long>(static_cast<uint32_t>(requester)));
            w->requesterProcess = -1;
        }
    }
    if (owner == a->self && requester == a->self) {
        BlockLock hold(*a);
        w->requesterProcess = -1;
    }
}

void VADDetachOwnershipBlock() {
    Attachment* a = gAttachment;
    if (!a)
        return;
    volatile VADOwnershipWords* w = a->words;
    {
        BlockLock hold(*a);
        if (w->ownerProcess == a->self)
            w->ownerProcess = -1;
        if (a->isMaster && w->masterProcess == a->self)
            w->masterProcess = -1;
        // Whoever added itself to the count takes itself off, master or not;
        // the patch installer's "attached alone" test depends on it.
        if (a->counted && w->version != 0 && w->attachCount > 0)
            w->attachCount = w->attachCount - 1;
    }
    a->isMaster = false;
    gAttachment = nullptr;
    Release(a);
}

int32_t VADOwnershipDaemonPort() {
    Attachment* a = gAttachment;
    if (!a || a->words->ownerProcess == a->self)
        return 0;
    return a->words->daemonPort;
}

int32_t VADGetAttachCount() { return gAttachment ? gAttachment->words->attachCount : 0; }

bool VADAcquireOwnership(bool becomeRequester) {
    Attachment* a = gAttachment;
    if (!a)
        return false;
    volatile VADOwnershipWords* w = a->words;
    if (w->ownerProcess == a->self)
        return true;
    BlockLock hold(*a);
    if (w->ownerProcess == -1 && (w->requesterProcess == -1 || w->requesterProcess == a->self)) {
        w->ownerProcess = a->self;
        w->requesterProcess = -1;
        return true;
    }
    if (w->requesterProcess == -1 && becomeRequester)
        w->requesterProcess = a->self;
    return false;
}

bool VADRefuseOthers() {
    Attachment* a = gAttachment;
    if (!a)
        return false;
    volatile VADOwnershipWords* w = a->words;
    if (w->refuseProcess != 0 || w->attachCount > 1)
        return false;
    if (!VADAcquireOwnership(true))
        return false;
    w->refuseProcess = a->self;
    return true;
}

void VADReleaseRefusal() {
    Attachment* a = gAttachment;
    if (!a)
        return;
    volatile VADOwnershipWords* w = a->words;
    if (w->refuseProcess == a->self) {
        w->refuseProcess = 0;
        if (w->ownerProcess == a->self)
            w->ownerProcess = -1;
    }
}
