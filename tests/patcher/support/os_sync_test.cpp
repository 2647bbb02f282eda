// Tests of the OS layer: threads, mutexes, events, waits and timers.
#include "patcher/support/os_event.h"
#include "patcher/support/os_exception.h"
#include "patcher/support/os_handle.h"
#include "patcher/support/os_mutex.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/os_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock keeps wall-clock adjustments out of the measured intervals.
long ElapsedMs(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::uint32_t ReturnSeven(void*) { return 7; }

// The result 9 comes from OS::ExitThread ending the thread, not from a return.
std::uint32_t ExitWithNine(void*) { OS::ExitThread(9); }

struct Counter : OS::Thread {
    std::atomic<int> runs{0};
    // The first run increments runs to 1 and returns 1 + 40 = 41.
    std::uint32_t Run() override { return static_cast<std::uint32_t>(++runs + 40); }
};

TEST(OsThread, JoinResults) {
    OS::Thread never;
    // Joining a thread that never started gives 0.
    EXPECT_EQ(never.Join(), 0u);

    OS::Thread t;
    ASSERT_TRUE(t.Start(ReturnSeven, nullptr));
    EXPECT_EQ(t.Join(), 7u);
    EXPECT_EQ(t.Join(), 7u);                      // may be joined again
    ASSERT_TRUE(t.Start(ExitWithNine, nullptr));  // restarting releases the finished thread
    EXPECT_EQ(t.Join(), 9u);

    Counter c;
    ASSERT_TRUE(c.StartRun());
    EXPECT_EQ(c.Join(), 41u);

    OS::Handle h = OS::StartThread(64 * 1024, ReturnSeven, nullptr);
    EXPECT_EQ(OS::JoinThread(h), 7u);
    // JoinThread closes the handle, so a later wait on it throws.
    EXPECT_THROW(OS::Wait(h, 0), OSException);  // JoinThread closed the handle
}

TEST(OsMutex, RecursiveOwnershipAndErrors) {
    OS::Mutex m;
    // The mutex is recursive: two Locks need two Unlocks, and a third Unlock throws with the
    // message below.
    EXPECT_EQ(m.Lock(), 0u);
    EXPECT_EQ(m.Lock(), 0u);
    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(m.Unlock());
    try {
        m.Unlock();
        FAIL() << "unlocking a mutex the thread does not hold must raise";
    } catch (const OSException& e) {
        EXPECT_STREQ(e.what(), "Failed to release the mutex");
    }

    // Held by another thread: this thread neither takes it nor may release it.
    OS::Handle h = OS::CreateMutex();
    OS::Event locked(true), release(true);
    struct Ctx {
        OS::Handle h;
        OS::Event* locked;
        OS::Event* release;
    } ctx{h, &locked, &release};
    OS::Thread owner;
    owner.Start(
        [](void* p) -> std::uint32_t {
            auto* c = static_cast<Ctx*>(p);
            // The owner takes the mutex before setting locked, so once locked.Wait returns, the
            // mutex is held by the other thread.
            OS::Wait(c->h, OS::kInfinite);
            c->locked->Set();
            c->release->Wait();
            OS::ReleaseMutex(c->h);
            return 0;
        },
        &ctx);
    locked.Wait();
    // Releasing a mutex this thread does not own returns false here, while Mutex::Unlock throws.
    EXPECT_FALSE(OS::ReleaseMutex(h));
    EXPECT_EQ(OS::Wait(h, 20), OS::kWaitTimeout);
    release.Set();
    // After release.Set the owner releases the mutex, and this infinite wait then acquires it.
    EXPECT_EQ(OS::Wait(h, OS::kInfinite), 0u);
    EXPECT_TRUE(OS::ReleaseMutex(h));
    owner.Join();
    OS::CloseHandle(h);
}

TEST(OsMutex, AbandonedByEndedOwner) {
    OS::Handle h = OS::CreateMutex();
    OS::Handle t = OS::StartThread(
        0, [](void* p) -> std::uint32_t { return OS::Wait(p, OS::kInfinite); }, h);
    EXPECT_EQ(OS::JoinThread(t), 0u);
    // The first wait after the owner ended reports abandonment and still gives the caller
    // ownership, so a release is needed.
    EXPECT_EQ(OS::Wait(h, 1000), OS::kWaitAbandoned0);  // and the caller owns it
    EXPECT_TRUE(OS::ReleaseMutex(h));
    EXPECT_EQ(OS::Wait(h, 0), 0u);  // abandonment is reported once
    EXPECT_TRUE(OS::ReleaseMutex(h));
    OS::CloseHandle(h);
}

TEST(OsEvent, ResetModesAndWaitForAny) {
    OS::Handle manual = OS::CreateEvent(true, false, nullptr);
    // The manual event starts unset and the automatic one starts set, so the first wait reports
    // index 1.
    OS::Handle automatic = OS::CreateEvent(false, true, nullptr);
    OS::Handle both[] = {manual, automatic};
    EXPECT_EQ(OS::WaitForAny(2, both, 0), 1u);
    EXPECT_EQ(OS::WaitForAny(2, both, 0), OS::kWaitTimeout);  // the automatic one reset itself
    OS::SetEvent(manual);
    EXPECT_EQ(OS::WaitForAny(2, both, 0), 0u);
    EXPECT_EQ(OS::WaitForAny(2, both, 0), 0u);  // the manual one stays set
    OS::ResetEvent(manual);
    // An empty handle list throws instead of waiting forever.
    EXPECT_THROW(OS::WaitForAnyOf({}, OS::kInfinite), OSException);

    // Set from another thread while waiting.
    OS::Handle t = OS::StartThread(
        0,
        [](void* p) -> std::uint32_t {
            // The 30 ms sleep makes it likely the main thread is already waiting when the event is
            // set.
            OS::SleepMs(30);
            OS::SetEvent(p);
            return 0;
        },
        automatic);
    EXPECT_EQ(OS::WaitForAnyOf({manual, automatic}, 5000), 1u);
    OS::JoinThread(t);

    OS::Handle named = OS::CreateEvent(true, false, "velmar-test-event");
    // Opening by name gives a second handle to the same event, so setting it through opened
    // signals named.
    OS::Handle opened = OS::OpenEvent("velmar-test-event");
    OS::SetEvent(opened);
    EXPECT_EQ(OS::Wait(named, 0), 0u);
    EXPECT_THROW(OS::OpenEvent("velmar-no-such-event"), OSException);
    for (OS::Handle h : {manual, automatic, named, opened})
        OS::CloseEvent(h);
}

TEST(OsEvent, TooManyHandlesAnswerTimeOutAtOnce) {
    std::vector<OS::Handle> handles;
    for (int i = 0; i < 65; ++i)
        handles.push_back(OS::CreateEvent(true, true, nullptr));
    const auto t0 = Clock::now();
    // With 65 handles the call returns 0x102 immediately even though every event is set, while 64
    // handles work normally below.
    EXPECT_EQ(OS::WaitForAnyOf(handles, OS::kInfinite), 0x102u);
    // Answered without waiting; the bound only tells that from a wait without end.
    EXPECT_LT(ElapsedMs(t0), 30000);
    EXPECT_EQ(OS::WaitForAny(64, handles.data(), 0), 0u);
    for (OS::Handle h : handles)
        OS::CloseHandle(h);
    // A null handle throws.
    EXPECT_THROW(OS::Wait(nullptr, 0), OSException);
}

TEST(OsEvent, PulseReleasesWaitersAndLeavesItReset) {
    OS::Handle ev = OS::CreateEvent(true, false, nullptr);
    OS::Handle t = OS::StartThread(
        0, [](void* p) -> std::uint32_t { return OS::Wait(p, 10000); }, ev);
    // A pulse reaches only threads already waiting, so pulse until the waiter is through.
    int pulses = 0;
    // Wait on the thread handle times out while the thread still runs. About 500 pulses of roughly
    // 10 ms stay below the waiter's own 10 s timeout.
    while (OS::Wait(t, 10) == OS::kWaitTimeout && pulses < 500) {
        OS::PulseEvent(ev);
        ++pulses;
    }
    // A result of 0 means the waiter was released by a pulse rather than timing out.
    EXPECT_EQ(OS::JoinThread(t), 0u);
    EXPECT_EQ(OS::Wait(ev, 0), OS::kWaitTimeout);
    OS::CloseHandle(ev);
}

TEST(OsTimer, FiresOnceAfterDueTimeAndPeriodically) {
    OS::Handle once = OS::CreateTimer(true);
    auto t0 = Clock::now();
    OS::SetTimer(once, 0, 150000000, true, 0, 0);
    // Not signalled before its due time (a loaded machine may reach the
    // first wait only after it).
    if (OS::Wait(once, 20) != OS::kWaitTimeout) {
        EXPECT_GE(ElapsedMs(t0), 145);
    }
    EXPECT_EQ(OS::Wait(once, 30000), 0u);
    EXPECT_GE(ElapsedMs(t0), 145);
    // This timer was created with true and stays signalled after the first wait.
    EXPECT_EQ(OS::Wait(once, 0), 0u);  // manual reset: stays signalled

    // This timer was created with false, so each wait consumes one signal and the next wait needs
    // another period.
    OS::Handle periodic = OS::CreateTimer(false);
    t0 = Clock::now();
    OS::SetTimer(periodic, 0, 10000000, true, 0, 20000000);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OS::Wait(periodic, 30000), 0u);
    // The three signals together must take at least 45 ms from the start.
    EXPECT_GE(ElapsedMs(t0), 45);
    EXPECT_TRUE(OS::CancelTimer(periodic));
    // A period that ended before the cancel may have left it signalled;
    // after that it stays quiet.
    (void)OS::Wait(periodic, 0);
    EXPECT_EQ(OS::Wait(periodic, 60), OS::kWaitTimeout);
    // Cancelling a null handle returns false instead of throwing.
    EXPECT_FALSE(OS::CancelTimer(nullptr));
    OS::CloseTimer(once);
    OS::CloseTimer(periodic);
}

TEST(OsTimer, TickClockAndMarks) {
    // At 10^9 ticks per second, a 20 ms sleep must measure between 0.015 s and 2 s.
    EXPECT_EQ(OS::GetTickFrequency(), 1000000000u);
    const std::uint64_t a = OS::GetTicks();
    OS::SleepMs(20);
    const double s = OS::TicksToSeconds(a, OS::GetTicks());
    EXPECT_GT(s, 0.015);
    EXPECT_LT(s, 2.0);

    OS::MarkCurrentThread();
    EXPECT_TRUE(OS::IsMarkedThread());
    OS::Handle t = OS::StartThread(
        0,
        [](void*) -> std::uint32_t {
            // The mark is per thread: the new thread starts unmarked (before 0), PushThreadMark
            // marks it (during 1), so it returns 0 * 10 + 1 = 1, and the main thread's mark is
            // untouched.
            std::uint32_t before = OS::IsMarkedThread();
            OS::PushThreadMark();
            std::uint32_t during = OS::IsMarkedThread();
            OS::PopThreadMark();
            return before * 10 + during;
        },
        nullptr);
    EXPECT_EQ(OS::JoinThread(t), 1u);
    EXPECT_TRUE(OS::IsMarkedThread());
    OS::PopThreadMark();  // empty stack: unchanged
    EXPECT_TRUE(OS::IsMarkedThread());
}

TEST(OsException, MessagesAndErrorTexts) {
    OSException e("first");
    // Append adds text to the existing message.
    e.Append(" second");
    EXPECT_STREQ(e.what(), "first second");
    EXPECT_EQ(OSException().GetMessage(), "");
    // Error code 2 is ENOENT, whose system text contains "No such file".
    EXPECT_NE(OS::GetSystemErrorText(2).find("No such file"), std::string::npos);
}

}  // namespace
