// closevaddaemon with a daemon process that does not end when asked: the
// tool waits the full minute, ends it, warns, and ends normally itself. Its
// own test program, so that CTest can start it first and let it overlap the
// rest of the suite.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/patcher/support/peer_process.h"
#include "tests/util/tool_run.h"

TEST(ToolCloseDaemon, EndsALingeringDaemonAfterItsTimeOut) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    // /proc/<pid>/exe of the dummy must name bin/VADDaemon.exe: a copy of a
    // compiled program, not a script run by an interpreter.
    const std::string daemon = install.Bin() + "/VADDaemon.exe";
    std::filesystem::copy_file(std::string(VELMAR_TEST_BIN_DIR) + "/sleeper", daemon);
    std::filesystem::permissions(daemon, std::filesystem::perms::owner_all);
    testutil::ScopedProcess dummy;
    ASSERT_TRUE(platform::StartProcess({daemon}, platform::ProcessStartOptions(), dummy));

    const auto start = std::chrono::steady_clock::now();
    const ToolResult r =
        install.Run({"closevaddaemon", "-nostartvaddaemon", "norender"}, "", 180000);
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(r.output,
              "! <NULL> : WARNING: VADDaemon was terminated\nOK (0 Errors, 1 Warnings)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(60000));
    platform::ProcessStatus status;
    ASSERT_TRUE(dummy.Wait(5000, &status)) << "the dummy daemon still runs";
    EXPECT_FALSE(status.exited);
    bool asked = false;
    for (const auto& f : install.Frames())
        asked = asked || f.code == 270;
    EXPECT_TRUE(asked);
}
