// Tests of the clock, virtual memory blocks and the debugger output.
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

// 10 ms is a hundredth of a second, and sleep_for waits at least that long. So at least
// ClockFrequency()/100 ticks must pass.
TEST(Clock, CounterAdvancesAtItsFrequency) {
    ASSERT_GT(platform::ClockFrequency(), 0u);
    const auto a = platform::ClockCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto b = platform::ClockCounter();
    EXPECT_GE(b - a, platform::ClockFrequency() / 100);
}

// Both ends of the 1 MiB block must read zero. The memset then touches every byte, so the whole
// range has to be usable.
TEST(VirtualMemory, BlocksAreZeroedAndWritable) {
    const std::size_t size = 1 << 20;
    auto* p = static_cast<unsigned char*>(platform::ReserveMemory(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    std::memset(p, 1, size);
    EXPECT_TRUE(platform::ReleaseMemory(p, size));
    // Releasing null reports failure instead of succeeding.
    EXPECT_FALSE(platform::ReleaseMemory(nullptr, size));
}

TEST(DebugOutput, GoesToStandardErrorOnlyWhenAsked) {
    // Output reaches standard error only while VELMAR_DEBUG_OUTPUT is set. A null message adds
    // nothing.
    unsetenv("VELMAR_DEBUG_OUTPUT");
    testing::internal::CaptureStderr();
    platform::DebugOutput("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("VELMAR_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    platform::DebugOutput("shown\n");
    platform::DebugOutput(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
    // Unset again so that later tests see the default behaviour.
    unsetenv("VELMAR_DEBUG_OUTPUT");
}
