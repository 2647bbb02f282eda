// Tests of the kernel's synchronisation objects and counters.
#include "engine/kernel/sync.h"
#include "engine/kernel/counted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Nimb::CriticalSection;
using Nimb::SingleLock;

// The owning thread may lock again. Other threads fail both with no wait and with a 50 ms limit,
// and only succeed after both locks are undone.
TEST(CriticalSection, ReentrantAndNonBlockingAttempt) {
    CriticalSection cs("unused");
    EXPECT_TRUE(cs.Lock());
    EXPECT_TRUE(cs.Lock(0));  // re-entrant for the owner
    std::atomic<int> result{-1};
    std::thread([&] { result = cs.Lock(0) ? 1 : 0; }).join();
    EXPECT_EQ(result, 0);
    // A finite time-out never waits either.
    std::thread([&] { result = cs.Lock(50) ? 1 : 0; }).join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(cs.Unlock());
    EXPECT_TRUE(cs.Unlock());
    // The other thread unlocks what it took, so the section is not left held once the thread is
    // joined.
    std::thread([&] {
        result = cs.Lock(0) ? 1 : 0;
        if (result)
            cs.Unlock();
    }).join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(static_cast<void*>(cs), nullptr);
    // With every lock already undone, a further Unlock(1) returns false.
    EXPECT_FALSE(cs.Unlock(1));
}

// Constructing with true locks the section, and leaving the scope unlocks it, which the second
// thread's success shows.
TEST(SingleLock, HoldsForItsScope) {
    CriticalSection cs;
    std::atomic<int> result{-1};
    {
        SingleLock lock(&cs, true);
        EXPECT_TRUE(lock.IsLocked());
        std::thread([&] { result = cs.Lock(0) ? 1 : 0; }).join();
        EXPECT_EQ(result, 0);
    }
    std::thread([&] {
        result = cs.Lock(0) ? 1 : 0;
        cs.Unlock();
    }).join();
    EXPECT_EQ(result, 1);

    // The base object has nothing to wait on.
    Nimb::SyncObject base;
    SingleLock none(&base, true);
    // Nothing was locked, yet Unlock still reports success.
    EXPECT_FALSE(none.IsLocked());
    EXPECT_TRUE(none.Unlock());
}

namespace {

// The destructor sets the flag, so the test can see exactly which Release deleted the object.
struct Counted : Nimb::ReferenceCount {
    explicit Counted(bool* gone) : gone_(gone) {}
    ~Counted() override { *gone_ = true; }
    bool* gone_;
};

}  // namespace

TEST(ReferenceCount, LastReleaseDeletes) {
    bool gone = false;
    auto* c = new Counted(&gone);
    // new leaves a count of 1 and AddRef makes 2. Release returns what remains, 1 and then 0, and
    // deletes at 0.
    c->AddRef();
    EXPECT_EQ(c->Release(), 1);
    EXPECT_FALSE(gone);
    EXPECT_EQ(c->Release(), 0);
    EXPECT_TRUE(gone);

    // Each operation returns the new value: 5 becomes 6, back to 5, and Add(-7) gives -2.
    Nimb::ProtectedLong n(5);
    EXPECT_EQ(n.Increment(), 6);
    EXPECT_EQ(n.Decrement(), 5);
    EXPECT_EQ(n.Add(-7), -2);
}
