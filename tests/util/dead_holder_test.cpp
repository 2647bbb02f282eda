// A process that held the asset database and was killed keeps nobody out:
// a daemon that joins the block it left is reachable by the tool.
#include <gtest/gtest.h>

#include "tool_run.h"

TEST(DeadHolder, AKilledHoldersRefusalDoesNotLockTheDatabase) {
    ToolInstall install(false);
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.endWithParent = true;
    platform::Process holder;
    ASSERT_TRUE(platform::StartProcess({std::string(VELMAR_TEST_BIN_DIR) + "/block_holder",
                                        install.Root() + "/install/userdata/assets.vdx"},
                                       options, holder));
    std::string line;
    char c;
    while (holder.ReadOutput(&c, 1) == 1 && c != '\n')
        line += c;
    ASSERT_EQ(line, "HELD");
    ASSERT_TRUE(holder.Kill());
    platform::ProcessStatus status;
    ASSERT_TRUE(holder.Wait(-1, &status));
    ASSERT_TRUE(status.signalled);

    install.StartJoiningPeer();
    ASSERT_GT(install.port(), 0);
    const ToolResult result = install.Run({"version", "-nostartvaddaemon", "norender"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("Failed to connect to asset database"), std::string::npos)
        << result.output;
}
