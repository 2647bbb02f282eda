// The worker pool: where callbacks run, the main thread's queue and its pump
// bound, the single wake-up, cancelling, worker growth and idle end, and the
// failure policy for callbacks that throw (in child processes).
#include "foundation/workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tests/patcher/support/peer_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short worker timings for the whole program, set before any worker exists.
const bool g_shortTimings = (VelmarWorker::Instance().SetTimingForTest(300, 0.3), true);

// Wraps any std::function as a pool callback. Invoke forwards the argument and returns the
// function's int unchanged.
struct Lambda : TCXCallbackBase {
    std::function<int(void*)> body;
    explicit Lambda(std::function<int(void*)> b) : body(std::move(b)) {}
    int Invoke(void* argument) override { return body(argument); }
};

TCXCallback Make(std::function<int(void*)> body) {
    return TCXCallback(new Lambda(std::move(body)));
}

// Polls pred every 2 ms until it is true or the limit passes. It returns false on timeout, so
// ASSERT_TRUE turns a hang into a failure, and pred is always called at least once.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 30000ms) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class WorkerPool : public ::testing::Test {
protected:
    // The pool is one shared instance, so entries left over from an earlier test are pumped away
    // first.
    void SetUp() override {
        ASSERT_TRUE(g_shortTimings);
        InitialiseApplication("test_foundation");
        // Nothing left over from an earlier test.
        while (pool.HasWork()) {
            PumpMainThread();
            std::this_thread::sleep_for(1ms);
        }
    }

    VelmarWorker& pool = VelmarWorker::Instance();
    // Captured as the fixture is built, on the thread running the tests. That thread is the main
    // thread that PumpMainThread serves.
    const std::thread::id mainId = std::this_thread::get_id();
};

}  // namespace

TEST_F(WorkerPool, SynchronousCallsRunInlineOrOnTheMainThreadAndReturnTheResult) {
    // On the main thread without flags: inline, with the callback's own result.
    EXPECT_FALSE(pool.Call(nullptr, Make([](void*) { return 0; }), 0));
    EXPECT_TRUE(pool.Call(nullptr, Make([](void*) { return 3; }), 0));

    std::thread::id inlineOn;
    std::thread::id mainOnlyOn;
    bool inlineResult = true;
    bool mainResult = false;
    std::atomic<bool> finished{false};
    // From a thread other than the main one, a call without flags runs on that calling thread and
    // returns at once. A kCallMainOnly call blocks that thread until the main thread pumps its
    // entry.
    std::thread other([&] {
        inlineResult = pool.Call(nullptr, Make([&](void*) {
                                     inlineOn = std::this_thread::get_id();
                                     return 0;
                                 }),
                                 0);
        mainResult = pool.Call(nullptr, Make([&](void*) {
                                   mainOnlyOn = std::this_thread::get_id();
                                   return 7;
                               }),
                               kCallMainOnly);
        finished = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return pool.HasWork(); }));
    EXPECT_FALSE(finished.load());  // waits for the main thread
    // Pumps until the helper thread has seen its main-only call return.
    while (!finished.load()) {
        pool.WaitForMainThreadWork(10);
        PumpMainThread();
    }
    other.join();
    EXPECT_FALSE(inlineResult);
    EXPECT_NE(inlineOn, mainId);
    EXPECT_EQ(mainOnlyOn, mainId);
    EXPECT_TRUE(mainResult);
}

// With kCallNeverMain the callback runs off the main thread, even for a synchronous call. Async
// entries are also never picked up by the main thread's pump, which runs here after every post.
TEST_F(WorkerPool, NeverMainEntriesRunOnWorkersEvenWhileTheMainThreadPumps) {
    std::thread::id syncOn;
    EXPECT_TRUE(pool.Call(nullptr, Make([&](void*) {
                              syncOn = std::this_thread::get_id();
                              return 1;
                          }),
                          kCallNeverMain));
    EXPECT_NE(syncOn, mainId);

    std::atomic<int> onMain{0};
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        pool.Call(nullptr, Make([&](void*) {
                      onMain += std::this_thread::get_id() == mainId;
                      ++ran;
                      return 1;
                  }),
                  kCallNeverMain | kCallAsync);
        PumpMainThread();
    }
    // Pumping inside the predicate keeps the main thread's queue moving while the wait goes on.
    ASSERT_TRUE(WaitUntil([&] {
        PumpMainThread();
        return ran.load() == 20;
    }));
    EXPECT_EQ(onMain.load(), 0);
}

TEST_F(WorkerPool, PumpRunsOnlyTheEntriesQueuedWhenItStartedAndWakesOnce) {
    std::atomic<int> ran{0};
    // Each run of this callback queues one more main-only entry while it is still running.
    std::function<int(void*)> reposting = [&](void*) {
        ++ran;
        pool.Call(nullptr, Make([&](void*) {
                      ++ran;
                      return 1;
                  }),
                  kCallMainOnly | kCallAsync);
        return 1;
    };
    PumpMainThread();  // the main thread clears the posted mark when it looks for work
    const uint64_t before = pool.WakeupMessagesPosted();
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) {
            pool.Call(nullptr, Make(reposting), kCallMainOnly | kCallAsync);
        }
    });
    poster.join();
    // Five posts from another thread cost exactly one wake-up message.
    EXPECT_EQ(pool.WakeupMessagesPosted(), before + 1);

    // The first pump runs only the five entries queued when it started. The five queued during
    // that pump wait for the second pump, which brings the count to 10.
    PumpMainThread();
    EXPECT_EQ(ran.load(), 5);
    PumpMainThread();
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(pool.HasWork());
}

// CancelCallbacks matches entries by the key pointer. The blocked synchronous caller is released
// with false, and its callback never runs.
TEST_F(WorkerPool, CancellingReleasesASynchronousCallerAndWaitsForRunningOnes) {
    int key = 0;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread caller([&] {
        result = pool.Call(&key, Make([&](void*) {
            ran = true;
            return 1;
        }),
                           kCallMainOnly)
                     ? 1
                     : 0;
    });
    ASSERT_TRUE(WaitUntil([&] { return pool.HasWork(); }));
    pool.CancelCallbacks(&key, false);
    caller.join();  // would hang if the caller's status were left untouched
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());

    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    pool.Call(&key, Make([&](void*) {
        started = true;
        std::this_thread::sleep_for(100ms);
        finished = true;
        return 1;
    }),
              kCallNeverMain | kCallAsync);
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // Passing true waits for the key's running callback, so finished is already set when the call
    // returns.
    pool.CancelCallbacks(&key, true);
    EXPECT_TRUE(finished.load());
}

TEST_F(WorkerPool, WorkersStartOnDemandUpToFourThenOnlyAfterTheDelayAndEndWhenIdle) {
    ASSERT_TRUE(WaitUntil([&] { return pool.RunningWorkerCount() == 0; }));
    const auto beforePump = Clock::now();
    PumpMainThread();  // the clock the start decision reads

    std::atomic<bool> release{false};
    std::atomic<int> busy{0};
    auto blocker = [&](void*) {
        ++busy;
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
        return 1;
    };
    for (int i = 0; i < 4; ++i) {
        pool.Call(nullptr, Make(blocker), kCallNeverMain | kCallAsync);
    }
    ASSERT_TRUE(WaitUntil([&] { return busy.load() == 4; }));
    EXPECT_EQ(pool.WorkerCount(), 4u);

    std::atomic<bool> fifthRan{false};
    pool.Call(nullptr, Make([&](void*) {
                  fifthRan = true;
                  return 1;
              }),
              kCallNeverMain | kCallAsync);
    // The call decides at once, and only the main thread's pump decides again.
    EXPECT_EQ(pool.WorkerCount(), 4u);
    EXPECT_FALSE(fifthRan.load());

    // Once the pump's clock is past the delay it hands the entry to a fifth
    // worker, and not before.
    ASSERT_TRUE(WaitUntil([&] {
        PumpMainThread();
        return fifthRan.load();
    }));
    EXPECT_GE(Clock::now() - beforePump, 300ms);
    EXPECT_EQ(pool.WorkerCount(), 5u);

    release = true;
    ASSERT_TRUE(WaitUntil([&] { return pool.RunningWorkerCount() == 0; }));
    EXPECT_EQ(pool.WorkerCount(), 5u);  // ended, reaped at the next wake-up
    EXPECT_TRUE(pool.Call(nullptr, Make([](void*) { return 1; }), kCallNeverMain));
    EXPECT_EQ(pool.WorkerCount(), 1u);
}

// Each mode runs a helper binary in a child process whose callback throws. Unattended, the child
// must exit with code 156. Attended, it must die from SIGABRT.
TEST(WorkerPoolFailure, ACallbackThatThrowsEndsTheProcess) {
    struct Row {
        const char* mode;
        bool exited;
        int code;
        int signal;
    };
    const Row rows[] = {
        {"unattended", true, 156, 0},
        {"attended", false, 0, SIGABRT},
    };
    for (const Row& r : rows) {
        testutil::ScopedProcess child;
        ASSERT_TRUE(platform::StartProcess({VELMAR_TEST_BIN_DIR "/pool_throw_helper", r.mode}, {},
                                           child, nullptr))
            << r.mode;
        platform::ProcessStatus status;
        // Waits up to 30000 for the child, so a child that never ends fails the test instead of
        // hanging it.
        ASSERT_TRUE(child.Wait(30000, &status)) << r.mode;
        EXPECT_EQ(status.exited, r.exited) << r.mode;
        if (r.exited) {
            EXPECT_EQ(status.code, r.code) << r.mode;
        } else {
            EXPECT_TRUE(status.signalled) << r.mode;
            EXPECT_EQ(status.signal, r.signal) << r.mode;
        }
    }
}
