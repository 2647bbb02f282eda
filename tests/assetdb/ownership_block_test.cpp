// The ownership block: names, refused paths, the first attach, a joiner
// beside the daemon peer, dead owners, refusal; and the task disk-space test.
#include <gtest/gtest.h>

#include "assetdb/ownership_block.h"
#include "assetdb/task.h"
#include "engine/kernel/shared_memory.h"
#include "foundation/diagnostics/log.h"
#include "platform/named_object.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "tests/platform/named_objects.h"
#include "vad_peer_fixture.h"

namespace {

// Each test gets its own folder under /tmp, named by this process id and the test's name, so runs
// in parallel processes do not share a block. A failed make_directory is only recorded; the path
// is returned anyway.
std::string Folder(const char* name) {
    std::string folder =
        "/tmp/velmar-vad-block-" + std::to_string(platform::CurrentProcessId()) + "-" + name;
    EXPECT_EQ(platform::fs::make_directory(folder, true), 0);
    return folder;
}

// The block as another process sees it.
struct View {
    explicit View(const std::string& folder) {
        VADOwnershipBlockNames((folder + "/assets.vdx").c_str(), mutex, name);
        memory = std::make_unique<Nimb::SharedMemory>(name, 36);
        memory->ProcessAttach();
    }
    ~View() {
        memory->ProcessDetach();
        testutil::RemoveNamedObject(name);
        testutil::RemoveNamedObject(mutex);
    }
    // The words are read through a volatile view, so each check reads memory again instead of
    // reusing an earlier load.
    volatile VADOwnershipWords& words() {
        return *static_cast<volatile VADOwnershipWords*>(memory->Data());
    }
    char mutex[260];
    char name[260];
    std::unique_ptr<Nimb::SharedMemory> memory;
};

// Starts `true` and waits for it to exit, so the returned pid belongs to a process that has
// already ended. Tests use it as an owner, master or refuser that is no longer alive.
int32_t DeadPid() {
    platform::Process p;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    platform::StartProcess({"true"}, options, p);
    p.Wait(-1);
    return p.pid();
}

TEST(OwnershipBlock, NamesFollowTheEngineJoin) {
    char mutex[260], memory[260];
    ASSERT_TRUE(VADOwnershipBlockNames("/home/u/userdata/assets.vdx", mutex, memory));
    EXPECT_STREQ(mutex, "09731AC6-B611-4e2a-B181-578073F64F24/home/u/userdata");
    EXPECT_STREQ(memory, "09731AC6-B611-4e2a-B181-578073F64F24/home/u/userdata/-ipc2");
    ASSERT_TRUE(VADOwnershipBlockNames("c:\\games\\userdata\\assets.vdx", mutex, memory));
    EXPECT_STREQ(memory, "09731AC6-B611-4e2a-B181-578073F64F24/c:/games/userdata/-ipc2");
}

TEST(OwnershipBlock, RefusedPaths) {
    const std::string folder = Folder("refused");
    const std::string cases[] = {
        folder + "/assets.vdx.bak",
        folder + "/assets.vdx/assets.vdx",
        folder + "/other.vdx",
        folder + "-missing/assets.vdx",
        "",
    };
    // Each path differs from folder/assets.vdx in one way: a suffix, a directory in place of the
    // file, another file name, a folder that does not exist, or no path at all. A refused attach
    // must leave the attach count at 0.
    for (const std::string& path : cases) {
        EXPECT_FALSE(VADAttachOwnershipBlock(path.c_str())) << path;
        EXPECT_EQ(VADGetAttachCount(), 0) << path;
    }
    (void)platform::fs::remove_tree(folder);  // scratch clean-up
}

TEST(OwnershipBlock, FirstAttachInitialisesAndDetachLeaves) {
    const std::string folder = Folder("first");
    View view(folder);
    // With no one else on the block, this process initialises it: master is self, owner -1,
    // version 3, count 1. Daemon port 0 means no daemon was found.
    ASSERT_TRUE(VADAttachOwnershipBlock((folder + "/assets.vdx").c_str()));
    const int32_t self = static_cast<int32_t>(platform::CurrentProcessId());
    EXPECT_EQ(view.words().masterProcess, self);
    EXPECT_EQ(view.words().ownerProcess, -1);
    EXPECT_EQ(view.words().version, 3);
    EXPECT_EQ(VADGetAttachCount(), 1);
    EXPECT_EQ(VADOwnershipDaemonPort(), 0);
    // Refusal succeeds only while the count is 1. It records the refuser's pid, and releasing it
    // writes 0 without touching the owner word.
    EXPECT_TRUE(VADRefuseOthers()) << "alone, the patch installer may keep others out";
    EXPECT_EQ(view.words().refuseProcess, self);
    VADReleaseRefusal();
    EXPECT_EQ(view.words().refuseProcess, 0);
    EXPECT_EQ(view.words().ownerProcess, -1);
    // Detaching the last party writes master -1 and count 0.
    VADDetachOwnershipBlock();
    EXPECT_EQ(view.words().masterProcess, -1);
    EXPECT_EQ(view.words().attachCount, 0);
    (void)platform::fs::remove_tree(folder);  // scratch clean-up
}

// The peer process already holds the block as master, so this process joins. It reads the peer's
// port from the block, and the count becomes 2.
TEST(OwnershipBlock, JoinerBesideTheDaemonCountsItselfInAndOut) {
    VADPeer peer;
    ASSERT_GT(peer.port(), 0);
    View view(peer.key());
    ASSERT_TRUE(VADAttachOwnershipBlock((peer.key() + "/assets.vdx").c_str()));
    EXPECT_EQ(VADOwnershipDaemonPort(), peer.port());
    EXPECT_EQ(VADGetAttachCount(), 2);
    EXPECT_FALSE(VADRefuseOthers()) << "somebody else is attached";
    VADDetachOwnershipBlock();
    EXPECT_EQ(view.words().attachCount, 1) << "the joiner takes itself off the count";
    EXPECT_NE(view.words().masterProcess, -1) << "the peer stays master";

    // A refusal by a live process (the peer) keeps joiners out. Passing true to ignore it works
    // only once the block's refuseOverride word is 1.
    view.words().refuseProcess = view.words().masterProcess;
    EXPECT_FALSE(VADAttachOwnershipBlock((peer.key() + "/assets.vdx").c_str()));
    EXPECT_FALSE(VADAttachOwnershipBlock((peer.key() + "/assets.vdx").c_str(), true))
        << "ignoring refusal needs the override word";
    view.words().refuseOverride = 1;
    EXPECT_TRUE(VADAttachOwnershipBlock((peer.key() + "/assets.vdx").c_str(), true));
    VADDetachOwnershipBlock();

    view.words().refuseOverride = 0;
    // A refusal left by an ended process is treated as void, and the attach writes refuseProcess
    // back to 0.
    view.words().refuseProcess = DeadPid();
    EXPECT_TRUE(VADAttachOwnershipBlock((peer.key() + "/assets.vdx").c_str()))
        << "a refusal by a process that has ended keeps nobody out";
    EXPECT_EQ(view.words().refuseProcess, 0);
    VADDetachOwnershipBlock();
}

TEST(OwnershipBlock, MasterClearsDeadOwnerAndRequesterOnce) {
    const std::string folder = Folder("dead");
    View view(folder);
    const int32_t self = static_cast<int32_t>(platform::CurrentProcessId());
    const int32_t dead = DeadPid();
    // A block left by dead processes is taken over as new.
    view.words().version = 3;
    view.words().masterProcess = dead;
    view.words().attachCount = 7;
    ASSERT_TRUE(VADAttachOwnershipBlock((folder + "/assets.vdx").c_str()));
    EXPECT_EQ(view.words().masterProcess, self);
    EXPECT_EQ(view.words().attachCount, 1);

    view.words().ownerProcess = dead;
    view.words().requesterProcess = dead;
    // Program log output is routed to stdout so it can be captured.
    RouteProgramLog(true);
    testing::internal::CaptureStdout();
    // Idle runs twice, yet the owner message must appear once: the first call writes -1, so the
    // second call finds no dead owner left to clear.
    VADOwnershipIdle();
    VADOwnershipIdle();
    const std::string out = testing::internal::GetCapturedStdout();
    RouteProgramLog(false);
    EXPECT_EQ(view.words().ownerProcess, -1);
    EXPECT_EQ(view.words().requesterProcess, -1);
    const std::string owner =
        "IPCIdle> clearing dead database owner (owner processID was " + std::to_string(dead) + ")";
    const size_t at = out.find(owner);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(owner, at + 1), std::string::npos) << "logged once";
    EXPECT_NE(out.find("IPCIdle> clearing dead database requester"), std::string::npos);
    VADDetachOwnershipBlock();
    (void)platform::fs::remove_tree(folder);  // scratch clean-up
}

TEST(TaskThread, FreeSpaceTest) {
    VADTaskThread thread;
    // Free space is reported for an existing folder and not for a path that does not exist.
    EXPECT_TRUE(thread.HasFreeDiskSpace("/tmp"));
    EXPECT_FALSE(thread.HasFreeDiskSpace("/tmp/velmar-no-such-folder/below"));
    VADTask task;  // without a worker it only goes away
}

TEST(TaskThread, RunReportsToItsTask) {
    struct Task : VADTask {
        void RunEnded() override { ended = true; }
        bool ended = false;
    };
    struct Thread : VADTaskThread {
        // Run records the id the thread had while running. This is checked after Lock to be
        // non-zero, and runningThreadId to be 0 again.
        void Run() override { ranOn = runningThreadId; }
        uint32_t ranOn = 0;
    };
    Task task;
    auto* thread = new Thread;
    thread->task = &task;
    task.worker = thread;
    task.running = true;
    ASSERT_TRUE(thread->Resume());
    // The checks below expect the run to have finished once Lock returns: RunEnded was called and
    // the task's running flag was cleared.
    thread->Lock();
    EXPECT_NE(thread->ranOn, 0u);
    EXPECT_EQ(thread->runningThreadId, 0u);
    EXPECT_TRUE(task.ended);
    EXPECT_FALSE(task.running);
}

}  // namespace
