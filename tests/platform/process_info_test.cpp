// Tests of process identities, liveness and debugger detection.
#include "platform/process_info.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TEST(ProcessInfo, LivenessFollowsAChild) {
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<std::uint32_t>(getpid()));
    EXPECT_NE(platform::CurrentThreadId(), 0u);
    EXPECT_TRUE(platform::IsProcessAlive(platform::CurrentProcessId()));
    // pid 1 belongs to another user or to us: alive either way.
    EXPECT_TRUE(platform::IsProcessAlive(1));
    EXPECT_FALSE(platform::IsProcessAlive(0));
    EXPECT_FALSE(platform::IsProcessAlive(0xFFFFFFFFu));

    char prog[] = "/bin/true";
    char* argv[] = {prog, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(platform::IsProcessAlive(static_cast<std::uint32_t>(pid)));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(platform::IsProcessAlive(static_cast<std::uint32_t>(pid)));
}

TEST(ProcessInfo, NoDebuggerUnderTest) {
    // The suite does not run under a tracer.
    EXPECT_FALSE(platform::IsDebuggerAttached());
}
