// Kernel semaphores and the all-or-none wait over several objects.
#include "engine/kernel/semaphore.h"
#include "engine/kernel/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

using Nimb::Mutex;
using Nimb::Semaphore;
using Nimb::SyncObject;

TEST(Semaphore, CountsUpToItsMaximum) {
    Semaphore s(1, 2);
    EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
    long previous = -1;
    EXPECT_TRUE(s.Unlock(2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(s.Unlock(1));  // past the maximum: nothing changes
    EXPECT_EQ(s.Count(), 2);
    EXPECT_FALSE(s.Unlock(0));
    // A waiter is released by a count given from another thread.
    EXPECT_TRUE(s.Lock());
    EXPECT_TRUE(s.Lock());
    std::thread giver([&] { EXPECT_TRUE(s.Unlock()); });
    EXPECT_TRUE(s.Lock(SyncObject::Infinite));
    giver.join();
    EXPECT_EQ(s.Count(), 0);
}

TEST(WaitForAll, TakesEverythingOrNothing) {
    Semaphore count(1, 10);
    Mutex a, b;
    SyncObject* const all[] = {&count, &a, &b};
    std::latch held(1), release(1), done(1);
    std::thread holder([&] {
        ASSERT_TRUE(b.Lock());
        held.count_down();
        release.wait();
        b.Unlock();
        done.wait();
    });
    held.wait();
    // b is busy: the wait times out holding neither the count nor a.
    EXPECT_FALSE(Nimb::WaitForAll(all, 3, 20));
    EXPECT_EQ(count.Count(), 1);
    std::atomic<int> aFree{-1};
    std::thread probe([&] {
        aFree = a.Lock(0) ? 1 : 0;
        if (aFree)
            a.Unlock();
    });
    probe.join();
    EXPECT_EQ(aFree, 1);
    // Once b is given up, a waiter without limit takes all three.
    std::thread releaser([&] { release.count_down(); });
    EXPECT_TRUE(Nimb::WaitForAll(all, 3));
    releaser.join();
    EXPECT_EQ(count.Count(), 0);
    EXPECT_TRUE(a.Unlock());
    EXPECT_TRUE(b.Unlock());
    done.count_down();
    holder.join();
}
