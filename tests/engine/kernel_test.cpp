// Tests of the kernel's start-up, clock, random numbers and process helpers.
#include "engine/kernel/kernel.h"
#include "engine/kernel/packed_heap.h"
#include "engine/kernel/process.h"
#include "engine/kernel/pstring.h"
#include "engine/kernel/rand.h"
#include "engine/kernel/time.h"
#include "tests/engine/child_process.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Static objects of any unit may intern strings before main.
const Nimb::PString g_early("static-initialisation-text");

}  // namespace

TEST(Kernel, StartsOnFirstUseFromStaticObjects) {
    // g_early is built before main; the kernel must have started on that first use.
    EXPECT_STREQ(g_early.c_str(), "static-initialisation-text");
    EXPECT_EQ(Nimb::PString("static-initialisation-text"), g_early);
    // The test runs on the thread that ran static initialisation, and that thread is the one
    // reported as main.
    EXPECT_EQ(Nimb::Kernel::MainThreadId(), Nimb::ThreadInfo::GetCurrentId());
    ASSERT_NE(Nimb::Kernel::FileSubArchiveHeap(), nullptr);
    EXPECT_STREQ(Nimb::Kernel::FileSubArchiveHeap()->Name(), "FileSubArchive");
    // The kernel constant "/" stays interned.
    EXPECT_GE(Nimb::PString("/").Node()->refs, 2);
    EXPECT_FALSE(Nimb::Kernel::IsShuttingDown());
}

TEST(Kernel, ClockAndDelay) {
    const long double s0 = Nimb::GetSeconds();
    const std::uint32_t m0 = Nimb::Time::Ms();
    Nimb::Time::Delay(20);
    const long double s1 = Nimb::Time::GetSeconds();
    // Delay(20) must advance both clocks by at least 19 ms, and by well under 5 s.
    EXPECT_GE(s1 - s0, 0.019L);
    EXPECT_LT(s1 - s0, 5.0L);
    // The unsigned subtraction gives the right elapsed count even if Ms wraps between the two
    // readings.
    EXPECT_GE(Nimb::Time::Ms() - m0, 19u);
}

TEST(Kernel, ThreadAndProcessIds) {
    const std::uint32_t mine = Nimb::ThreadInfo::GetCurrentId();
    std::uint32_t other = 0;
    std::thread([&] { other = Nimb::ThreadInfo::GetCurrentId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_NE(mine, other);
    EXPECT_TRUE(Nimb::ThreadInfo::IsProcessAlive(Nimb::ThreadInfo::GetProcessId()));
    // Process id 0 is never reported alive.
    EXPECT_FALSE(Nimb::ThreadInfo::IsProcessAlive(0));
}

TEST(Rand, NextIntStaysInItsInclusiveRange) {
    Nimb::Rand r(42);
    bool seen[36] = {};
    for (int i = 0; i < 5000; ++i) {
        const int v = r.NextInt(0, 35);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 35);
        seen[v] = true;
    }
    // 5000 draws over 36 values must reach every one of them.
    for (bool s : seen)
        EXPECT_TRUE(s);
    EXPECT_EQ(r.NextInt(7, 7), 7);
    // When the bounds are reversed, the first bound is returned.
    EXPECT_EQ(r.NextInt(9, 3), 9);
    // Only the full-range call returning at all is checked; its value is unused.
    const int wide = r.NextInt(INT32_MIN, INT32_MAX);
    (void)wide;
    Nimb::Rand a(5), b(5);
    // Two generators with the same seed give the same first value.
    EXPECT_EQ(a.Next(), b.Next());
}

TEST(Kernel, CodeRunningAfterTeardownStaysSafe) {
    // The child exits with 3 when code it registers to run at exit finds the kernel not torn down,
    // or finds a string made after teardown that is not empty.
    EXPECT_EQ(test::RunChild(VELMAR_TEST_BIN_DIR "/kernel_exit_peer"), 0);
}
