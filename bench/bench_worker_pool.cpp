// Worker pool throughput: asynchronous posts to workers and synchronous
// main-thread calls, each against a plain std::thread + queue baseline.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/workers/worker_pool.h"

namespace {

// Each pool and baseline async iteration posts this many jobs, and the reported items are
// iterations times this count, so three iterations report 3,000,000.
constexpr int kAsyncPosts = 1000000;
constexpr int kSyncCalls = 100000;

// The shared callback treats the call's argument as the std::atomic<int> counter of the current
// iteration and adds one per invocation, which is how the benchmark learns that every call has
// run.
struct Count : TCXCallbackBase {
    int Invoke(void* argument) override {
        static_cast<std::atomic<int>*>(argument)->fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
};

// Spins until the counter reaches target, yielding between loads, so the timed region ends only
// after the last job has run; if fewer than target increments ever happen, it never returns.
void WaitFor(const std::atomic<int>& counter, int target) {
    while (counter.load() < target) {
        std::this_thread::yield();
    }
}

// The baseline: one mutex-guarded queue of std::function and consumers that
// sleep on a condition variable.
class PlainQueue {
public:
    // With zero consumers no thread starts, and jobs are taken only by RunOne on the thread that
    // calls it.
    explicit PlainQueue(int consumers) {
        for (int i = 0; i < consumers; ++i) {
            threads_.emplace_back([this] { Consume(); });
        }
    }
    // stop_ is set under the mutex so that a consumer between its predicate check and its sleep
    // cannot miss the wakeup; the join then waits for each consumer to drain the queue and return.
    ~PlainQueue() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    // The notify comes after the lock is released, so the woken consumer does not immediately
    // block on the mutex; one job wakes one consumer.
    void Post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }
    // Runs queued jobs on the calling thread (the baseline's main thread).
    bool RunOne(std::chrono::milliseconds wait) {
        // The job is moved out under the lock but run after the lock is released, so posts can
        // continue while it runs.
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With the predicate, wait_for returns false only when the queue stayed empty for the
            // whole wait, and then nothing runs.
            if (!cv_.wait_for(lock, wait, [this] { return !jobs_.empty(); })) {
                return false;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        return true;
    }

private:
    void Consume() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Once stop_ is set, the consumer still takes jobs until the deque is empty, so
                // destruction runs every job posted before it.
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    // Read and written only under mutex_.
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// One callback object serves every post; each post passes the address of that iteration's counter,
// and WaitFor keeps the counter alive until every post has incremented it.
void BM_PoolAsyncPosts(benchmark::State& state) {
    InitialiseApplication("bench_worker_pool");
    VelmarWorker& pool = VelmarWorker::Instance();
    const TCXCallback callback(new Count);
    for (auto _ : state) {
        std::atomic<int> done{0};
        for (int i = 0; i < kAsyncPosts; ++i) {
            pool.Call(&done, callback, kCallNeverMain | kCallAsync);
        }
        WaitFor(done, kAsyncPosts);
    }
    state.SetItemsProcessed(state.iterations() * kAsyncPosts);
}

void BM_BaselineAsyncPosts(benchmark::State& state) {
    PlainQueue queue(4);  // the pool starts at most four workers without delay
    for (auto _ : state) {
        std::atomic<int> done{0};
        for (int i = 0; i < kAsyncPosts; ++i) {
            // The lambda holds a reference to done, which stays valid because WaitFor keeps the
            // iteration open until every job has incremented it.
            queue.Post([&done] { done.fetch_add(1, std::memory_order_relaxed); });
        }
        WaitFor(done, kAsyncPosts);
    }
    state.SetItemsProcessed(state.iterations() * kAsyncPosts);
}

// A second thread makes the calls while this thread plays the main thread, waiting for work and
// pumping it until the caller reports that it has made every call.
void BM_PoolSyncMainThreadCalls(benchmark::State& state) {
    InitialiseApplication("bench_worker_pool");
    VelmarWorker& pool = VelmarWorker::Instance();
    const TCXCallback callback(new Count);
    for (auto _ : state) {
        std::atomic<int> done{0};
        // Atomic because the caller thread writes it while this thread's loop reads it.
        std::atomic<bool> finished{false};
        std::thread caller([&] {
            for (int i = 0; i < kSyncCalls; ++i) {
                pool.Call(&done, callback, kCallMainOnly);
            }
            finished = true;
        });
        while (!finished.load()) {
            pool.WaitForMainThreadWork(1);
            PumpMainThread();
        }
        caller.join();
    }
    state.SetItemsProcessed(state.iterations() * kSyncCalls);
}

// Each call posts a job onto the main thread's queue and blocks on its own mutex and condition
// variable until that job has run, giving a synchronous round trip per call.
void BM_BaselineSyncMainThreadCalls(benchmark::State& state) {
    PlainQueue mainQueue(0);  // consumed by this thread
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::atomic<bool> finished{false};
        std::thread caller([&] {
            for (int i = 0; i < kSyncCalls; ++i) {
                std::mutex m;
                std::condition_variable cv;
                bool ran = false;
                mainQueue.Post([&] {
                    done.fetch_add(1, std::memory_order_relaxed);
                    // ran is set and the notify is issued while m is held, so the caller cannot
                    // wake, leave the loop body and destroy m and cv until the job releases the
                    // guard.
                    std::lock_guard<std::mutex> guard(m);
                    ran = true;
                    cv.notify_one();
                });
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return ran; });
            }
            finished = true;
        });
        while (!finished.load()) {
            // The 1 ms wait lets the loop recheck finished at least once per millisecond when no
            // job arrives, so it exits soon after the last call.
            mainQueue.RunOne(std::chrono::milliseconds(1));
        }
        caller.join();
    }
    state.SetItemsProcessed(state.iterations() * kSyncCalls);
}

}  // namespace

// UseRealTime measures wall time, because the work runs on other threads whose processor time the
// benchmark thread's clock would not count.
BENCHMARK(BM_PoolAsyncPosts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BaselineAsyncPosts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The synchronous benchmarks run once each, since a single iteration already makes 100,000 round
// trips.
BENCHMARK(BM_PoolSyncMainThreadCalls)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BaselineSyncMainThreadCalls)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
