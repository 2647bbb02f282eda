// The worker call chain: steps run strictly in order, one at a time, and a
// step that needs the main thread completes while the main thread waits.
#include "foundation/workers/call_chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Step : TCXCallbackBase {
    int index;
    std::vector<int>* order;
    std::vector<std::thread::id>* threads;
    std::mutex* lock;
    std::atomic<int>* active;
    std::atomic<int>* overlaps;
    Step(int i, std::vector<int>* o, std::vector<std::thread::id>* t, std::mutex* l,
         std::atomic<int>* a, std::atomic<int>* v)
        : index(i), order(o), threads(t), lock(l), active(a), overlaps(v) {}
    int Invoke(void*) override {
        if (++*active != 1) {
            ++*overlaps;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard<std::mutex> guard(*lock);
            order->push_back(index);
            threads->push_back(std::this_thread::get_id());
        }
        --*active;
        return 1;
    }
};

}  // namespace

TEST(VelmarWorkerCallChain, EmptyChainIsDoneAtOnce) {
    InitialiseApplication("test_foundation");
    VelmarWorkerCallChain chain;
    chain.Start(&VelmarWorker::Instance());
    EXPECT_FALSE(chain.IsRunning());
    const auto t0 = std::chrono::steady_clock::now();
    chain.Wait();
    // Without its first poll (10 ms) the wait is all but instant; the bound
    // leaves room for a loaded machine and still catches a wait that polls on.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(VelmarWorkerCallChain, StepsRunInOrderOneAtATimeAndMainStepsRunInsideWait) {
    InitialiseApplication("test_foundation");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::mutex lock;
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};
    const uint32_t flags[] = {0, kCallNeverMain, kCallMainOnly, 0, kCallMainOnly, kCallNeverMain};
    VelmarWorkerCallChain chain;
    for (int i = 0; i < 6; ++i) {
        chain.Add(flags[i], TCXCallback(new Step(i, &order, &threads, &lock, &active, &overlaps)));
    }
    chain.Start(&VelmarWorker::Instance());
    chain.Wait();  // the main thread never pumps otherwise
    EXPECT_FALSE(chain.IsRunning());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(threads.size(), 6u);
    const std::thread::id mainId = std::this_thread::get_id();
    EXPECT_EQ(threads[2], mainId);
    EXPECT_EQ(threads[4], mainId);
    EXPECT_NE(threads[1], mainId);
    EXPECT_NE(threads[5], mainId);
}
