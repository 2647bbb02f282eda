// The process-wide data lock: attempts, the polling wait with back-off and
// the main thread's housekeeping while it waits.
#include "foundation/data/data_lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/kernel/process.h"
#include "engine/kernel/pstring_cache.h"
#include "foundation/data/blocking_screen.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"

namespace {

// Milliseconds between housekeeping rounds of a waiting main thread. It is atomic so the test
// setter can change it while another thread is waiting.
std::atomic<int64_t> g_housekeepingMs{15000};

// Monotonic milliseconds, so a change of the wall clock neither shortens nor stretches the
// housekeeping interval.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Zero or a negative value gives up the time slice instead of sleeping; the early rounds of the
// back-off use this.
void DelayMs(int ms) {
    if (ms <= 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

bool IsHolder(const DataLockState& s, uint32_t t) { return !s.holders.Find(t).IsEnd(); }

// True when every recorded hold belongs to t. An empty holder list also gives true.
bool OnlyHolder(const DataLockState& s, uint32_t t) {
    for (auto it = s.holders.Begin(); !it.IsEnd(); it.Next()) {
        if (*it != t) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t DataLockState::FirstExclusiveHolder() {
    if (!exclusive) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(lock);
    return holders.IsEmpty() ? 0 : *holders.Begin();
}

// Drops one hold and clears the exclusive flag without touching the holder list, then signals the
// change.
void DataLockState::ReleaseStep() {
    std::lock_guard<std::mutex> guard(lock);
    --holdCount;
    exclusive = false;
    changed.Set();
}

DataLockState& DataLock() {
    static DataLockState state;
    return state;
}

// Constructs the lock state during static initialisation instead of at first use.
[[maybe_unused]] static DataLockState& g_dataLockAtStart = DataLock();

bool TryAcquireDataLock(uint32_t t, bool exclusive) {
    DataLockState& s = DataLock();
    std::lock_guard<std::mutex> guard(s.lock);
    bool granted;
    // A free lock goes at once to an exclusive request, but to a shared one only while no writer
    // waits, so waiting writers come first.
    if (s.holdCount == 0) {
        granted = exclusive || s.waitingExclusive == 0;
    } else if (IsHolder(s, t)) {
        // A shared hold never turns exclusive, even for the only holder.
        granted = !exclusive || (s.exclusive && OnlyHolder(s, t));
    } else {
        // Another thread's shared request joins only a shared lock that no writer is waiting for.
        granted = !exclusive && !s.exclusive && s.waitingExclusive == 0;
    }
    // Each grant adds one hold and one holders element, so a re-entrant thread appears once per
    // hold and each release removes one.
    if (granted) {
        ++s.holdCount;
        if (exclusive) {
            s.exclusive = true;
        }
        s.holders.Insert(t);
        s.changed.Reset();
    }
    return granted;
}

bool AcquireDataLock(uint32_t t, bool exclusive) {
    if (TryAcquireDataLock(t, exclusive)) {
        return true;
    }
    DataLockState& s = DataLock();
    if (exclusive) {
        std::lock_guard<std::mutex> guard(s.lock);
        // Its own holds never go while it waits: the request can never be granted.
        if (IsHolder(s, t)) {
            VelmarLog(
                "AcquireDataLock> thread %u holds the data lock shared and cannot take it "
                "exclusive",
                t);
            return false;
        }
        // Counted before the wait, so shared requests from other threads are refused until this
        // writer gets in.
        ++s.waitingExclusive;
    }
    const bool mainThread = IsMainThread();
    int64_t mark = NowMs();
    bool shown = false;
    // Back-off: k/10 truncates toward zero, so k from -100 to 9 gives 0 and yields 110 times. Then
    // the sleep grows by 1 ms every ten tries and stays at 20 ms from k = 200 onward.
    for (int k = -100;; ++k) {
        if (TryAcquireDataLock(t, exclusive)) {
            break;
        }
        DelayMs(std::clamp(k / 10, 0, 20));
        if (!mainThread) {
            continue;
        }
        // Only the main thread gets here. Once per interval it shows the blocking screen the first
        // time and redraws it afterwards.
        if (NowMs() - mark > g_housekeepingMs.load()) {
            mark = NowMs();
            if (!shown) {
                BlockingScreen::Instance().Show();
                shown = true;
            } else {
                BlockingScreen::Instance().Redraw();
            }
            // The engine resource system is not started by this program: only the
            // interned strings are collected.
            Nimb::PStringCache::CollectGarbage();
        }
        // Work that the holder waits for on the main thread can still complete.
        VelmarWorker::Instance().RunNextCallback(0);
    }
    if (shown) {
        BlockingScreen::Instance().Hide();
    }
    // Dropped only after the grant, so shared requests stay blocked until the writer holds the
    // lock.
    if (exclusive) {
        std::lock_guard<std::mutex> guard(s.lock);
        --s.waitingExclusive;
    }
    return true;
}

bool ReleaseDataLock(uint32_t t) {
    DataLockState& s = DataLock();
    std::lock_guard<std::mutex> guard(s.lock);
    // One hold goes per call; a thread that acquired twice is still a holder after its first
    // release.
    --s.holdCount;
    auto it = s.holders.Find(t);
    if (!it.IsEnd()) {
        s.holders.Erase(it);
    }
    // The exclusive flag is cleared only with the last hold, so a re-entrant exclusive holder
    // keeps it between its own releases.
    const bool free = s.holdCount == 0;
    if (free) {
        s.exclusive = false;
    }
    s.changed.Set();
    return free;
}

bool AcquireDataLockForCurrentThread(bool exclusive) {
    return AcquireDataLock(Nimb::ThreadInfo::GetCurrentId(), exclusive);
}

bool ReleaseDataLockForCurrentThread() { return ReleaseDataLock(Nimb::ThreadInfo::GetCurrentId()); }

void SetDataLockHousekeepingIntervalForTest(int64_t ms) { g_housekeepingMs.store(ms); }
