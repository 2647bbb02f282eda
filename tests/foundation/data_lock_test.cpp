// The data lock: shared and exclusive holds, re-entry by thread, writer
// preference, the refused shared-to-exclusive request, and a waiting main
// thread that keeps running its queued callbacks and housekeeping.
#include "foundation/data/data_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/data/blocking_screen.h"
#include "foundation/workers/worker_pool.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kA = 1001;
constexpr uint32_t kB = 1002;
constexpr uint32_t kC = 1003;

// Polls with a generous deadline, for a loaded machine.
template <typename Pred>
bool WaitUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int32_t WaitingWriters() {
    std::lock_guard<std::mutex> guard(DataLock().lock);
    return DataLock().waitingExclusive;
}

struct Flag : TCXCallbackBase {
    std::atomic<bool>* ran;
    explicit Flag(std::atomic<bool>* r) : ran(r) {}
    int Invoke(void*) override {
        *ran = true;
        return 1;
    }
};

// On the main thread: whether the blocking screen was redrawn since.
struct ScreenRedrawn : TCXCallbackBase {
    int32_t since;
    std::atomic<bool>* redrawn;
    ScreenRedrawn(int32_t s, std::atomic<bool>* r) : since(s), redrawn(r) {}
    int Invoke(void*) override {
        *redrawn = BlockingScreen::Instance().RedrawRequests() > since;
        return 1;
    }
};

class DataLockTest : public ::testing::Test {
protected:
    void SetUp() override { InitialiseApplication("test_foundation"); }
    void TearDown() override { EXPECT_EQ(DataLock().holdCount, 0); }
};

}  // namespace

TEST_F(DataLockTest, SharedHoldsReenterButNeverTurnExclusive) {
    ASSERT_TRUE(TryAcquireDataLock(kA, false));
    EXPECT_TRUE(TryAcquireDataLock(kA, false));
    EXPECT_FALSE(TryAcquireDataLock(kA, true));  // also as the only holder
    EXPECT_TRUE(TryAcquireDataLock(kB, false));
    EXPECT_FALSE(TryAcquireDataLock(kC, true));

    // Waiting could never succeed: the request fails at once.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(AcquireDataLock(kA, true));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(DataLock().waitingExclusive, 0);

    EXPECT_FALSE(ReleaseDataLock(kB));
    EXPECT_FALSE(ReleaseDataLock(kA));
    EXPECT_TRUE(ReleaseDataLock(kA));
}

TEST_F(DataLockTest, ExclusiveHoldsReenterAndFreeAfterAsManyReleases) {
    ASSERT_TRUE(AcquireDataLock(kA, true));
    EXPECT_TRUE(TryAcquireDataLock(kA, true));
    EXPECT_TRUE(TryAcquireDataLock(kA, false));
    EXPECT_FALSE(TryAcquireDataLock(kB, false));
    EXPECT_FALSE(TryAcquireDataLock(kB, true));
    EXPECT_EQ(DataLock().FirstExclusiveHolder(), kA);
    EXPECT_FALSE(ReleaseDataLock(kA));
    EXPECT_FALSE(ReleaseDataLock(kA));
    EXPECT_TRUE(ReleaseDataLock(kA));
    EXPECT_FALSE(DataLock().exclusive);
    EXPECT_EQ(DataLock().FirstExclusiveHolder(), 0u);
}

TEST_F(DataLockTest, AWaitingWriterShutsOutNewReadersButNotHolders) {
    ASSERT_TRUE(TryAcquireDataLock(kA, false));
    std::atomic<bool> granted{false};
    std::thread writer([&] {
        AcquireDataLock(kB, true);
        granted = true;
    });
    ASSERT_TRUE(WaitUntil([] { return WaitingWriters() == 1; }));
    EXPECT_FALSE(TryAcquireDataLock(kC, false));  // a new reader waits behind the writer
    EXPECT_TRUE(TryAcquireDataLock(kA, false));   // a holder still re-enters
    EXPECT_FALSE(ReleaseDataLock(kA));
    // A still holds once: the writer is still waiting, not granted.
    EXPECT_EQ(WaitingWriters(), 1);
    EXPECT_FALSE(granted.load());
    EXPECT_TRUE(ReleaseDataLock(kA));
    writer.join();
    EXPECT_TRUE(granted.load());
    EXPECT_FALSE(TryAcquireDataLock(kC, false));
    EXPECT_TRUE(ReleaseDataLock(kB));
    EXPECT_TRUE(TryAcquireDataLock(kC, false));
    EXPECT_TRUE(ReleaseDataLock(kC));
}

TEST_F(DataLockTest, WaitingMainThreadRunsItsQueueAndHousekeeping) {
    SetDataLockHousekeepingIntervalForTest(40);
    BlockingScreen& screen = BlockingScreen::Instance();
    const int shows = screen.ShowRequests();
    const int redraws = screen.RedrawRequests();
    const int hides = screen.HideRequests();

    std::atomic<bool> held{false};
    std::atomic<bool> mainRan{false};
    std::atomic<bool> callResult{false};
    std::thread holder([&] {
        AcquireDataLockForCurrentThread(true);
        held = true;
        // Needs the main thread, which is itself waiting for the lock.
        callResult =
            VelmarWorker::Instance().Call(nullptr, TCXCallback(new Flag(&mainRan)), kCallMainOnly);
        // Held until the waiting main thread has shown the screen and redrawn
        // it; the screen's counts are read on the main thread, which keeps them.
        std::atomic<bool> redrawn{false};
        WaitUntil([&] {
            VelmarWorker::Instance().Call(
                nullptr, TCXCallback(new ScreenRedrawn(redraws, &redrawn)), kCallMainOnly);
            return redrawn.load();
        });
        ReleaseDataLockForCurrentThread();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    EXPECT_TRUE(AcquireDataLockForCurrentThread(false));
    holder.join();
    EXPECT_TRUE(mainRan.load());
    EXPECT_TRUE(callResult.load());
    EXPECT_TRUE(ReleaseDataLockForCurrentThread());
    SetDataLockHousekeepingIntervalForTest(15000);

    EXPECT_EQ(screen.ShowRequests(), shows + 1);
    EXPECT_GE(screen.RedrawRequests(), redraws + 1);
    EXPECT_EQ(screen.HideRequests(), hides + 1);
    EXPECT_EQ(screen.ShowCount(), 0);  // no window: nothing was shown
}

TEST(CountedMutex, GuardReleasesWhenAnExceptionLeavesItsScope) {
    CountedMutex m;
    try {
        CXLockGuard guard(m);
        EXPECT_EQ(m.Count(), 1);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(m.Count(), 0);
    std::thread other([&] {
        m.Lock();  // would block forever if the guard had kept it
        m.Unlock();
    });
    other.join();
}
