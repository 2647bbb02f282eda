// Background resource jobs: withdrawal by a waiting thread, completion once
// for several waiters, cancellation, oldest-first order, the full queue.
// Every wait here is on a latch or a state with a generous deadline; the
// ThreadSanitizer build (scripts/build.sh tsan test_mesh) runs them too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/time.h"
#include "mesh/overlapped_resource.h"

namespace {

using Velmar::Overlapped;
using Velmar::OverlappedResource;
using Velmar::OverlappedResourceCallback;
using Velmar::OverlappedResourceSystem;

// Polls a condition with a generous deadline; true once it holds.
template <class F>
bool Eventually(F done) {
    // The deadline is 60 seconds, and the thread yields between checks so the worker can run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A job that records where and in which order it ran and completed.
class Probe : public OverlappedResource {
public:
    explicit Probe(std::string label = {}, bool result = true)
        : label_(std::move(label)), result_(result) {}
    // Run records the thread and the run count, and appends the label under orderLock when an
    // order list is attached.
    bool Run() override {
        ranOn = std::this_thread::get_id();
        ++runs;
        if (order != nullptr) {
            std::lock_guard<std::mutex> guard(*orderLock);
            order->push_back(label_);
        }
        return result_;
    }
    // When both latches are set, Complete signals inComplete and then parks on leaveComplete,
    // holding the job inside its completion while other threads start waiting on it.
    bool Complete() override {
        completedOn = std::this_thread::get_id();
        ++completions;
        if (inComplete != nullptr) {
            inComplete->count_down();
            leaveComplete->wait();
        }
        return true;
    }
    // These fields are atomic because the worker writes them while the test thread reads them.
    std::atomic<std::thread::id> ranOn{};
    std::atomic<std::thread::id> completedOn{};
    std::atomic<int> runs{0};
    std::atomic<int> completions{0};
    std::vector<std::string>* order = nullptr;
    std::mutex* orderLock = nullptr;
    std::latch* inComplete = nullptr;
    std::latch* leaveComplete = nullptr;

private:
    std::string label_;
    bool result_;
};

// Occupies the worker until released.
class Blocker : public OverlappedResource {
public:
    // Run signals started and then waits on release, so the worker stays busy and jobs queued
    // after Block stay on the queue.
    bool Run() override {
        started.count_down();
        release.wait();
        return true;
    }
    std::latch started{1};
    std::latch release{1};
};

class Jobs : public ::testing::Test {
protected:
    // While it exists, the new system is the one that Get returns; TearDown checks that Get
    // returns null after the reset.
    void SetUp() override { system = std::make_unique<OverlappedResourceSystem>(); }
    void TearDown() override {
        // The blocker is released and waited on before the system is destroyed, so the worker is
        // not left inside Run.
        if (blocker != nullptr) {
            blocker->release.count_down();
            EXPECT_TRUE(system->Wait(blocker.get()));
        }
        system.reset();
        EXPECT_EQ(OverlappedResourceSystem::Get(), nullptr);
    }
    void Queue(OverlappedResource* job) {
        // The job has to name its system before Enqueue is called.
        job->system = system.get();
        ASSERT_TRUE(system->Enqueue(job));
    }
    // Starts a job that keeps the worker busy until TearDown or Unblock.
    void Block() {
        blocker = std::make_unique<Blocker>();
        Queue(blocker.get());
        // Waiting on started guarantees that the worker has taken the blocker, so anything queued
        // afterwards stays queued.
        blocker->started.wait();
    }
    void Unblock() { blocker->release.count_down(); }

    std::unique_ptr<OverlappedResourceSystem> system;
    std::unique_ptr<Blocker> blocker;
};

TEST_F(Jobs, QueuedJobIsWithdrawnAndRunByTheWaiter) {
    EXPECT_EQ(OverlappedResourceSystem::Get(), system.get());
    Block();
    Probe a, b;
    Queue(&a);
    Queue(&b);
    EXPECT_EQ(system->QueuedCount(), 2u);
    EXPECT_EQ(system->PendingSignals(), 2);
    // Waiting on a job that is still queued takes it off the queue and runs both Run and Complete
    // on the calling thread.
    EXPECT_TRUE(system->Wait(&a));
    EXPECT_EQ(a.GetState(), OverlappedResource::kComplete);
    EXPECT_EQ(a.ranOn.load(), std::this_thread::get_id());
    EXPECT_EQ(a.completedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(a.runs, 1);
    // The withdrawn job's signal went with it.
    EXPECT_EQ(system->QueuedCount(), 1u);
    EXPECT_EQ(system->PendingSignals(), 1);
    Unblock();
    // b runs on the worker and stops at kFinished; it reaches kComplete only through a Wait.
    ASSERT_TRUE(Eventually([&] { return b.GetState() == OverlappedResource::kFinished; }));
    EXPECT_NE(b.ranOn.load(), std::this_thread::get_id());
    EXPECT_EQ(a.runs, 1);         // the worker never saw a
    EXPECT_EQ(b.completions, 0);  // completion waits for a waiter
    EXPECT_TRUE(system->Wait(&b));
    EXPECT_EQ(b.completedOn.load(), std::this_thread::get_id());
}

TEST_F(Jobs, SeveralWaitersOnAFinishedJobCompleteItOnce) {
    Probe job;
    std::latch inComplete(1), leaveComplete(1);
    job.inComplete = &inComplete;
    job.leaveComplete = &leaveComplete;
    Queue(&job);
    // The job first finishes on the worker. Its Complete then blocks the first waiter, so the
    // other five arrive while completion is under way.
    ASSERT_TRUE(Eventually([&] { return job.GetState() == OverlappedResource::kFinished; }));
    std::atomic<int> answeredTrue{0};
    std::thread first([&] { answeredTrue += system->Wait(&job) ? 1 : 0; });
    inComplete.wait();  // the first waiter holds the job's slot
    std::vector<std::thread> others;
    for (int i = 0; i < 5; ++i)
        others.emplace_back([&] { answeredTrue += system->Wait(&job) ? 1 : 0; });
    leaveComplete.count_down();
    first.join();
    for (auto& t : others)
        t.join();
    // All six Waits return true, although Complete ran only once.
    EXPECT_EQ(answeredTrue, 6);
    EXPECT_EQ(job.completions, 1);
    EXPECT_EQ(job.runs, 1);
}

TEST_F(Jobs, CancelledQueuedJobIsWithdrawnAndNotRun) {
    Block();
    Probe job;
    Queue(&job);
    // Cancelling while the job is queued makes Wait withdraw it without running it; Wait returns
    // false and the job goes back to kIdle.
    job.cancel = true;
    EXPECT_FALSE(system->Wait(&job));
    EXPECT_EQ(job.GetState(), OverlappedResource::kIdle);
    EXPECT_EQ(job.runs, 0);
    EXPECT_EQ(system->QueuedCount(), 0u);
    EXPECT_EQ(system->PendingSignals(), 0);
}

int g_works = 0;
// The callback counts its calls in g_works, which each test resets, and writes 42 into the result
// it is given.
bool CountWork(void* result) {
    ++g_works;
    *static_cast<int*>(result) = 42;
    return true;
}

TEST_F(Jobs, DestroyingTheOwnerCancelsItsQueuedJob) {
    // The blocker keeps the job queued, so destroying the owner finds it still on the queue.
    Block();
    g_works = 0;
    int result = 0;
    auto owner = std::make_unique<Overlapped>();
    OverlappedResourceCallback* job = OverlappedResourceCallback::Start(
        owner.get(), "mesh.im", system.get(), &result, &CountWork, nullptr);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(owner->job, job);
    EXPECT_STREQ(job->name.Text(), "mesh.im");
    EXPECT_EQ(job->GetState(), OverlappedResource::kQueued);
    // Destroying the owner withdraws its queued job together with its signal; the callback never
    // runs and result stays 0.
    owner.reset();
    EXPECT_EQ(g_works, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(system->QueuedCount(), 0u);
    EXPECT_EQ(system->PendingSignals(), 0);
}

TEST_F(Jobs, OwnerWaitsForItsJobAndCompletesIt) {
    g_works = 0;
    int result = 0;
    Overlapped owner;
    EXPECT_TRUE(owner.IsFinished());  // no job
    OverlappedResourceCallback* job = OverlappedResourceCallback::Start(
        &owner, nullptr, system.get(), &result, &CountWork, nullptr);
    ASSERT_NE(job, nullptr);
    // A null name is stored as "unknown".
    EXPECT_STREQ(job->name.Text(), "unknown");
    EXPECT_TRUE(system->Wait(job));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(g_works, 1);
    // Once completed, the job is deleted and the owner's job pointer is cleared, so IsFinished is
    // true again.
    EXPECT_TRUE(owner.IsFinished());  // complete: deleted
    EXPECT_EQ(owner.job, nullptr);
    // Start with a null system returns null.
    EXPECT_EQ(OverlappedResourceCallback::Start(&owner, "x", nullptr, &result, &CountWork, nullptr),
              nullptr);
}

TEST_F(Jobs, OldestJobRunsFirst) {
    Block();
    std::vector<std::string> order;
    std::mutex orderLock;
    std::vector<std::unique_ptr<Probe>> jobs;
    for (const char* label : {"oldest", "middle", "newest"}) {
        // Created at clearly different times.
        const long double before = Nimb::Time::GetSeconds();
        ASSERT_TRUE(Eventually([&] { return Nimb::Time::GetSeconds() - before > 0.002L; }));
        jobs.push_back(std::make_unique<Probe>(label));
        jobs.back()->order = &order;
        jobs.back()->orderLock = &orderLock;
    }
    // The jobs are queued newest first, yet the recorded order is oldest first, so the worker
    // picks by creation time rather than by queue order.
    for (int i = 2; i >= 0; --i)
        Queue(jobs[size_t(i)].get());
    Unblock();
    for (auto& job : jobs)
        ASSERT_TRUE(Eventually([&] { return job->GetState() == OverlappedResource::kFinished; }));
    EXPECT_EQ(order, (std::vector<std::string>{"oldest", "middle", "newest"}));
    for (auto& job : jobs)
        EXPECT_TRUE(system->Wait(job.get()));
}

TEST_F(Jobs, FailedRunEndsIdleAndIsNotRunAgain) {
    Probe job("failing", false);
    Queue(&job);
    // A failed Run leaves the job kIdle without Complete, and Wait returns false without running
    // it again.
    ASSERT_TRUE(Eventually([&] { return job.GetState() == OverlappedResource::kIdle; }));
    EXPECT_FALSE(system->Wait(&job));
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(job.completions, 0);
}

TEST_F(Jobs, FullQueueRefusesAndTheWaiterRunsTheRefusedJob) {
    Block();
    std::vector<std::unique_ptr<Probe>> queued;
    // With the worker blocked, the queue fills to kMaxQueued.
    for (uint32_t i = 0; i < OverlappedResourceSystem::kMaxQueued; ++i) {
        queued.push_back(std::make_unique<Probe>());
        Queue(queued.back().get());
    }
    Probe refused;
    refused.system = system.get();
    // Enqueue refuses when the queue is full and leaves the job kIdle; Wait then runs it on the
    // calling thread.
    EXPECT_FALSE(system->Enqueue(&refused));
    EXPECT_EQ(refused.GetState(), OverlappedResource::kIdle);
    EXPECT_TRUE(system->Wait(&refused));
    EXPECT_EQ(refused.ranOn.load(), std::this_thread::get_id());
    // The queued ones are left as they are when the system goes.
    Unblock();
    // The blocker is waited on and reset here, so TearDown finds no blocker left to release.
    EXPECT_TRUE(system->Wait(blocker.get()));
    blocker.reset();
    system.reset();
}

}  // namespace
