// Tests of the kernel's threads, events, mutex, assertion path and
// dynamic libraries.
#include "engine/kernel/thread.h"
#include "engine/kernel/dynamic_library.h"
#include "engine/kernel/event.h"
#include "engine/kernel/exception_handler.h"
#include "engine/kernel/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using Nimb::SyncObject;

namespace {

// runs counts entries, id keeps the id of the thread that ran, and go, when set, is an event the
// entry waits on before counting.
struct Shared {
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> id{0};
    Nimb::WEvent* go = nullptr;
};

// The 7 returned here becomes the thread's exit code.
unsigned Count(void* p) {
    auto* s = static_cast<Shared*>(p);
    s->id = Nimb::Thread::GetCurrentId();
    if (s->go)
        s->go->Lock();
    ++s->runs;
    return 7;
}

// A thread created to start at once runs on its own id. Lock waits for it to end, after which
// IsDone holds and ExitCode is 7.
TEST(KernelThread, RunsAtOnceOrAfterResume) {
    Shared s;
    {
        Nimb::Thread t(Count, &s, true);
        ASSERT_TRUE(t.StartedOk());
        EXPECT_TRUE(t.Lock());
        EXPECT_TRUE(t.IsDone());
        EXPECT_EQ(t.ExitCode(), 7u);
        EXPECT_EQ(s.runs, 1);
        EXPECT_NE(s.id, 0u);
        EXPECT_NE(s.id, Nimb::Thread::GetCurrentId());
    }
    {
        // Created held, the thread does not run in 20 ms. It only runs after Resume, raising runs
        // to 2.
        Nimb::Thread t(Count, &s, false, 1024);  // the stack is raised to the minimum
        ASSERT_TRUE(t.StartedOk());
        EXPECT_TRUE(t.SetPriority(Nimb::Thread::PriorityBelowNormal));
        EXPECT_FALSE(t.Lock(20)) << "held until resumed";
        EXPECT_EQ(s.runs, 1);
        EXPECT_TRUE(t.Resume());
        EXPECT_TRUE(t.Lock(SyncObject::Infinite));
        EXPECT_EQ(s.runs, 2);
    }
    {
        // Terminated or destroyed before it runs: the entry never runs.
        Nimb::Thread t(Count, &s, false);
        // Terminating a held thread ends it without running the entry. Resume then fails, and u is
        // destroyed unresumed.
        EXPECT_TRUE(t.Terminate());
        EXPECT_TRUE(t.Lock(30000));
        EXPECT_FALSE(t.Resume());
        Nimb::Thread u(Count, &s, false);
    }
    EXPECT_EQ(s.runs, 2);
    EXPECT_NE(Nimb::Thread::GetProcessId(), 0u);
    EXPECT_TRUE(Nimb::Thread::IsProcessAlive(Nimb::Thread::GetProcessId()));
}

// Terminate on a running thread only raises StopRequested. The entry waits on go, then finishes
// normally, so runs becomes 1.
TEST(KernelThread, RunningThreadSeesTheStopRequest) {
    Nimb::WEvent go(true, false);
    Shared s;
    s.go = &go;
    Nimb::Thread t(Count, &s, true);
    EXPECT_FALSE(t.Lock(0));
    EXPECT_TRUE(t.Terminate());
    EXPECT_TRUE(t.StopRequested());
    go.Set();
    EXPECT_TRUE(t.Lock());
    EXPECT_EQ(s.runs, 1) << "a running entry ends by itself";
}

// The first argument selects manual reset and the second the initial state. A manual event stays
// set until Reset, while an automatic one clears after one successful wait.
TEST(KernelEvent, ManualAndAutoReset) {
    Nimb::WEvent manual(true, true);
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0)) << "stays set";
    EXPECT_TRUE(manual.Unlock());
    manual.Reset();
    EXPECT_FALSE(manual.Lock(0));
    EXPECT_FALSE(manual.Lock(10));

    Nimb::WEvent automatic(false, false);
    EXPECT_FALSE(automatic.Lock(0));
    automatic.Set();
    EXPECT_TRUE(automatic.Lock(0));
    EXPECT_FALSE(automatic.Lock(0)) << "released one wait";

    // A set from another thread wakes an unlimited wait.
    Nimb::WEvent wake(true, false);
    Nimb::Thread setter(
        [](void* e) -> unsigned { return static_cast<Nimb::WEvent*>(e)->Set() ? 0 : 1; }, &wake,
        true);
    // The wait has no limit, so it holds until the setter thread sets the event.
    EXPECT_TRUE(wake.Lock(SyncObject::Infinite));
    EXPECT_TRUE(setter.Lock());
}

// The mutex is recursive for its owner. Result bit 2 means another thread unlocked it and bit 1
// means it took it: 0 while the test owns it, and 1 once it is fully released.
TEST(KernelMutex, RecursiveOwnedAndTimed) {
    Nimb::Mutex m;
    EXPECT_TRUE(m.Lock());
    EXPECT_TRUE(m.Lock(0)) << "recursive";
    struct Probe {
        Nimb::Mutex* m;
        std::atomic<int> result{-1};
    } probe{&m};
    auto tryLock = [](void* p) -> unsigned {
        auto* pr = static_cast<Probe*>(p);
        const bool unlockedForeign = pr->m->Unlock();
        const bool got = pr->m->Lock(0);
        if (got)
            pr->m->Unlock();
        pr->result = (unlockedForeign ? 2 : 0) | (got ? 1 : 0);
        return 0;
    };
    {
        Nimb::Thread t(tryLock, &probe, true);
        t.Lock();
    }
    EXPECT_EQ(probe.result, 0) << "neither unlocked nor taken by another thread";
    EXPECT_TRUE(m.Unlock());
    EXPECT_TRUE(m.Unlock());
    EXPECT_FALSE(m.Unlock()) << "not owned any more";
    {
        Nimb::Thread t(tryLock, &probe, true);
        t.Lock();
    }
    EXPECT_EQ(probe.result, 1);

    // Constructing with true leaves the calling thread as owner, so its Unlock succeeds.
    Nimb::Mutex owned(true);
    EXPECT_TRUE(owned.Unlock());
}

// The assertion is raised between CriticalShutdown and CriticalStartup. Break runs only when
// Assert asks to stop. The report reads file(line) : condition : message.
TEST(KernelExceptionHandler, ReportsConditionAndMessage) {
    Nimb::ExceptionHandler::CriticalShutdown();
    Nimb::ExceptionHandler::AssertInit("cxarray.cpp", 31, "ASSERT( nelem )");
    const bool stop = Nimb::ExceptionHandler::Assert("%s", "new failed.");
    if (stop)
        Nimb::ExceptionHandler::Break();
    Nimb::ExceptionHandler::CriticalStartup();
    EXPECT_STREQ(Nimb::ExceptionHandler::LastReport(),
                 "cxarray.cpp(31) : ASSERT( nelem ) : new failed.");
}

// The library is released through reference counting: AddRef then two Releases return 1 and 0. A
// missing symbol gives null, and a failed Load gives null with a non-empty LastError.
TEST(KernelDynamicLibrary, LoadsLooksUpAndReleases) {
    Nimb::DynamicLibrary* lib = Nimb::DynamicLibrary::Load("libm.so.6");
    ASSERT_NE(lib, nullptr) << Nimb::DynamicLibrary::LastError();
    auto* cosine = reinterpret_cast<double (*)(double)>(lib->GetSymbol("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib->GetSymbol("no_such_symbol_here"), nullptr);
    lib->AddRef();
    EXPECT_EQ(lib->Release(), 1);
    EXPECT_EQ(lib->Release(), 0);

    EXPECT_EQ(Nimb::DynamicLibrary::Load("/nonexistent/libnothing.so"), nullptr);
    EXPECT_NE(std::string(Nimb::DynamicLibrary::LastError()), "");
}

}  // namespace
